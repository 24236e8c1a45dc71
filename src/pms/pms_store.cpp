// Message records, their files, numbering, bodies and status.
#include "pms/pms_store.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_file.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_wp.h"

PmsStore g_pms{nullptr, 0, 0, 0, 0, LOG_PMS, nullptr, 0};

namespace {
// The records by number: one slot per possible number, so finding a
// message does not walk the list however many there are.
PmsMessage* s_by_number[PMS_NUMBER_MAX + 1];
// Never reset, not even with the store: a place kept across a reset must
// not find the count it was kept at.
uint32_t s_body_generation;
// The last record of the list: start-up appends tens of thousands.
PmsMessage* s_tail;
// The texts readers hold (one entry per reader).
PmsTextHold* s_holds;

// The holds on a body's lines; with let_go, each is told that its message
// no longer has them (and that message keeps no load of them).
int holders(const Mbuf* body, bool let_go) {
    int n = 0;
    for (PmsTextHold* h = s_holds; h; h = list_next(h)) {
        if (h->body != body) continue;
        n++;
        if (let_go && h->msg) {
            h->msg->load_count = 0;
            h->msg = nullptr;
        }
    }
    return n;
}

ListNode* node_of(void* p) {
    return static_cast<ListNode*>(p);
}
} // namespace

int pms_log_system() {
    return g_pms.log_system;
}

uint32_t pms_now() {
    return static_cast<uint32_t>(node_time_now());
}

char* pms_msg_path(unsigned number, char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s/%05u", PMS_DIR, number);
    return buffer;
}

void pms_errlog_append(const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    FILE* f = pms_fopen("PmsErrMsg", "a");
    if (!f) return;
    std::fprintf(f, "%s %s\n", util_fmt_date_time(pms_now()), text);
    std::fclose(f);
}

// ---- records ----

PmsMessage* pms_msg_new() {
    return static_cast<PmsMessage*>(mem_alloc(sizeof(PmsMessage)));
}

PmsMessage* pms_msg_find(unsigned number) {
    return number <= PMS_NUMBER_MAX ? s_by_number[number] : nullptr;
}

PmsMessage* pms_msg_after(unsigned number) {
    for (unsigned n = number + 1; n <= PMS_NUMBER_MAX; n++)
        if (s_by_number[n]) return s_by_number[n];
    return nullptr;
}

void pms_body_free(Mbuf** body) {
    if (!*body) return;
    s_body_generation++;
    if (holders(*body, true) > 0)
        *body = nullptr; // the last holder frees them
    else
        mbuf_free_chain(body);
}

uint32_t pms_body_generation() {
    return s_body_generation;
}

void pms_msg_free(PmsMessage* msg) {
    if (!msg) return;
    pms_body_free(&msg->body);
    // Its readers learn that it is gone, whatever text they hold.
    for (PmsTextHold* h = s_holds; h; h = list_next(h))
        if (h->of == msg) h->of = h->msg = nullptr;
    mem_free(msg);
}

void pms_msg_discard(PmsMessage* msg) {
    if (!msg) return;
    pms_event(msg, "killed");
    pms_msg_free(msg);
}

void pms_msg_unlink(PmsMessage* msg) {
    if (s_tail == msg) s_tail = static_cast<PmsMessage*>(static_cast<void*>(msg->links.prev));
    list_remove(&g_pms.messages, msg);
    if (s_by_number[msg->number] == msg) s_by_number[msg->number] = nullptr;
    g_pms.count--;
}

void pms_msg_set_number(PmsMessage* msg, unsigned number) {
    if (s_by_number[msg->number] == msg) s_by_number[msg->number] = nullptr;
    msg->number = static_cast<uint16_t>(number);
    s_by_number[number] = msg;
}

namespace {
// Lists a record in number order (nearly always at the end).
void list_insert(PmsMessage* msg) {
    if (!s_tail || s_tail->number < msg->number) {
        msg->links.next = nullptr;
        msg->links.prev = node_of(s_tail);
        if (s_tail)
            s_tail->links.next = node_of(msg);
        else
            g_pms.messages = msg;
        s_tail = msg;
    } else {
        list_insert_before(&g_pms.messages, msg, pms_msg_after(msg->number));
    }
    s_by_number[msg->number] = msg;
    g_pms.count++;
}
} // namespace

void pms_store_reset() {
    while (PmsMessage* m = static_cast<PmsMessage*>(list_pop(&g_pms.messages))) {
        s_by_number[m->number] = nullptr;
        pms_msg_free(m);
    }
    s_tail = nullptr;
    pms_mids_free();
    g_pms.count = 0;
    g_pms.highest = 0;
    g_pms.sysop_unread = 0;
    g_pms.activity = 0;
    g_pms.log_system = LOG_PMS;
}

// ---- bodies ----

bool pms_body_add(Mbuf** body, const char* text, int length, Mbuf** tail) {
    Mbuf* b = mbuf_alloc(length + 1);
    if (!b) return false;
    if (length > 0) std::memcpy(b->data, text, static_cast<size_t>(length));
    b->data[length] = 0;
    b->count = length + 1;
    if (tail && *tail) {
        (*tail)->next = b;
        b->prev = *tail;
        *tail = b;
        return true;
    }
    list_append(body, b);
    if (tail) *tail = b;
    return true;
}

bool pms_line_is_rline(const Mbuf* line) {
    const char* t = reinterpret_cast<const char*>(line->data);
    return line->count >= 3 && t[0] == 'R' && t[1] == ':' && std::strlen(t) >= 2;
}

const Mbuf* pms_body_skip_rlines(const Mbuf* first) {
    const Mbuf* b = first;
    while (b && pms_line_is_rline(b))
        b = list_next(b);
    return b;
}

int32_t pms_body_size(const Mbuf* body) {
    int32_t n = 0;
    for (const Mbuf* b = body; b; b = list_next(b))
        n += static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(b->data)));
    return n;
}

int pms_msg_load_body(PmsMessage* msg) {
    if (!msg) return 0;
    if (msg->body) {
        msg->load_count++;
        return 1;
    }
    char path[PMS_PATH_MAX];
    FILE* f = std::fopen(pms_msg_path(msg->number, path, sizeof path), "rb");
    if (!f) {
        log_printf(pms_log_system(), LVL_ERROR, "Can't load msg %d!", msg->number);
        return 0;
    }
    // Each line whole, however long: a reader that goes by lines (the mail
    // a POP3 client fetches) must not see a long line as several.
    char* line = nullptr;
    size_t capacity = 0;
    int skipped = 0;
    bool ok = true;
    Mbuf* tail = nullptr;
    size_t bytes = 0, lines = 0;
    for (ssize_t n; (n = getline(&line, &capacity, f)) > 0;) {
        if (skipped < 2) {
            skipped++;
            continue;
        }
        if (n > INT32_MAX - 1 || !pms_body_add(&msg->body, line, static_cast<int>(n), &tail)) {
            ok = false;
            break;
        }
        bytes += sizeof(Mbuf) + static_cast<size_t>(n) + 1;
        lines++;
    }
    ok = ok && std::feof(f); // else memory or the file failed mid-way
    std::free(line);
    std::fclose(f);
    if (!ok) {
        pms_body_free(&msg->body);
        log_printf(pms_log_system(), LVL_ERROR, "Can't load msg %d!", msg->number);
        return 0;
    }
    // A text of megabytes is loaded again at each reading (a reader's
    // session ends, and with it every text): its memory stays with the
    // heap in between.
    plat_heap_keep_at_least(bytes, lines);
    msg->load_count = 1;
    return 1;
}

void pms_msg_release_body(PmsMessage* msg) {
    if (!msg) return;
    if (msg->load_count > 0) msg->load_count--;
    if (msg->load_count == 0) pms_body_free(&msg->body);
}

void pms_activity_end() {
    if (g_pms.activity > 0) g_pms.activity--;
    if (g_pms.activity > 0) return;
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        // A text being read stays the message's, loaded once for all its
        // readers.
        int held = m->body ? holders(m->body, false) : 0;
        if (!held) pms_body_free(&m->body);
        m->load_count = held;
    }
}

bool pms_text_hold(PmsTextHold* hold, PmsMessage* msg) {
    pms_text_release(hold);
    if (!pms_msg_load_body(msg)) return false;
    hold->body = msg->body; // null for a text of no lines (a file cut to its header)
    hold->msg = hold->of = msg;
    hold->held = true;
    list_push_front(&s_holds, hold);
    return true;
}

void pms_text_release(PmsTextHold* hold) {
    if (!hold->held) return;
    list_remove(&s_holds, hold);
    Mbuf* body = hold->body;
    PmsMessage* msg = hold->msg;
    *hold = PmsTextHold{};
    if (msg && msg->body == body)
        pms_msg_release_body(msg);
    else if (body && holders(body, false) == 0)
        mbuf_free_chain(&body);
}

// ---- header line ----

void pms_header_fields_cut(PmsMessage* msg) {
    for (char* field : {msg->to, msg->from, msg->at, msg->mid, msg->origin})
        for (char* p = field; *p; p++)
            if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F) {
                *p = 0;
                break;
            }
}

char* pms_header_line(const PmsMessage* msg, char* buffer, int size) {
    int n = 0;
    util_appendf(buffer, size, &n, "%u %c%c %s %lu %s", msg->number, msg->type,
                 msg->status ? msg->status : PMS_ST_NEW, msg->from,
                 static_cast<unsigned long>(msg->received), msg->to);
    if (msg->at[0]) util_appendf(buffer, size, &n, "@%s", msg->at);
    if (msg->mid[0]) util_appendf(buffer, size, &n, " %s", msg->mid);
    if (msg->origin[0]) util_appendf(buffer, size, &n, " &:%s", msg->origin);
    return buffer;
}

int pms_header_parse(const char* line, PmsMessage* msg) {
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", line);
    ArgWords<10> w;
    int n = util_parse_args(util_rtrim(copy), w);
    if (n < 5) return -1;
    long number = std::strtol(w[0], nullptr, 10);
    if (number < 1 || number > PMS_NUMBER_MAX) return -1;
    msg->number = static_cast<uint16_t>(number);
    msg->type = w[1][0];
    msg->status = w[1][1];
    if (msg->status == 0 || msg->status == ' ' || msg->status == 'U') msg->status = PMS_ST_NEW;
    util_strncpy(msg->from, w[2], PMS_CALL_MAX);
    msg->received = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
    char* at = util_split_at(w[4], '@');
    util_strncpy(msg->to, w[4], PMS_CALL_MAX);
    if (at) util_strncpy(msg->at, at, PMS_AT_MAX);
    auto origin_of = [&](const char* word) {
        util_strncpy(msg->origin, std::strlen(word) > 2 ? word + 2 : "", PMS_CALL_MAX);
    };
    if (n == 6) {
        if (w[5][0] == '&' || (w[5][0] && w[5][1] == ':'))
            origin_of(w[5]);
        else
            util_strncpy(msg->mid, w[5], PMS_MID_MAX);
    } else if (n >= 7) {
        util_strncpy(msg->mid, w[5], PMS_MID_MAX);
        origin_of(w[6]);
    }
    // Fields are words without control characters, and a message has an
    // addressee and a sender: what is read is written back the same.
    pms_header_fields_cut(msg);
    return msg->to[0] && msg->from[0] ? 0 : -1;
}

namespace {
bool write_lines(FILE* f, const Mbuf* body) {
    for (const Mbuf* b = body; b; b = list_next(b)) {
        const char* t = reinterpret_cast<const char*>(b->data);
        size_t n = std::strlen(t);
        if (n && std::fwrite(t, 1, n, f) != n) return false;
    }
    return true;
}

void rewrite_lines(PmsRewrite* w, const Mbuf* body) {
    for (const Mbuf* b = body; b; b = list_next(b)) {
        const char* t = reinterpret_cast<const char*>(b->data);
        pms_rewrite_write(w, t, std::strlen(t));
    }
}

void message_file_name(unsigned number, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%05u", number);
}
} // namespace

int pms_msg_write_header(PmsMessage* msg) {
    char name[16];
    message_file_name(msg->number, name, sizeof name);
    FILE* in = pms_fopen(name, "rb");
    if (!in) return -1;
    PmsRewrite w;
    if (pms_rewrite_begin(&w, name) < 0) {
        std::fclose(in);
        return -1;
    }
    // The old header line is skipped whatever its length; the rest is
    // copied byte for byte.
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }
    char header[256];
    pms_rewrite_printf(&w, "%s\n", pms_header_line(msg, header, sizeof header));
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        pms_rewrite_write(&w, chunk, n);
    if (std::ferror(in)) w.failed = true;
    std::fclose(in);
    return pms_rewrite_commit(&w);
}

int pms_msg_rewrite(PmsMessage* msg) {
    char name[16];
    message_file_name(msg->number, name, sizeof name);
    PmsRewrite w;
    if (pms_rewrite_begin(&w, name) < 0) return -1;
    char header[256];
    pms_rewrite_printf(&w, "%s\n%s\n", pms_header_line(msg, header, sizeof header), msg->subject);
    rewrite_lines(&w, msg->body);
    return pms_rewrite_commit(&w);
}

// ---- numbering and saving ----

namespace {
// Takes the next free number and creates its file exclusively: the open
// file, or null when no number is free or files cannot be made here.
FILE* take_number(PmsMessage* msg) {
    int n = g_pms.highest;
    for (int tries = 0; tries < PMS_NUMBER_MAX; tries++) {
        n = n >= PMS_NUMBER_MAX ? 1 : n + 1;
        if (s_by_number[n]) continue;
        char path[PMS_PATH_MAX];
        bool exists = false;
        FILE* f =
            plat_fopen_new(pms_msg_path(static_cast<unsigned>(n), path, sizeof path), &exists);
        if (f) {
            msg->number = static_cast<uint16_t>(n);
            g_pms.highest = n;
            return f;
        }
        if (!exists) {
            log_printf(pms_log_system(), LVL_ERROR, "Can't open '%s' for mode '%s'", path, "w");
            return nullptr;
        }
    }
    log_printf(pms_log_system(), LVL_ERROR, "No free message number");
    return nullptr;
}

// The lines a message made here carries in front of its text.
bool add_mail_headers(Mbuf** head, const PmsMessage* msg) {
    char line[320];
    time_t now = pms_now();
    bool ok = true;
    auto add = [&](bool lower) {
        size_t n = std::strlen(line);
        if (lower && n > 1) util_strlwr(line + 1);
        line[n] = '\n';
        ok = ok && pms_body_add(head, line, static_cast<int>(n + 1));
    };
    std::snprintf(line, sizeof line - 1, "Date: %s", util_fmt_rfc822_date(&now));
    add(false);
    int n = std::snprintf(line, sizeof line - 1, "From: %s@%s%s", msg->from, pms_call_base(),
                          g_pmshaddr);
    if (g_cfg.domain[0] && n > 0 && n < static_cast<int>(sizeof line) - 1)
        std::snprintf(line + n, sizeof line - 1 - static_cast<size_t>(n), " <%s@%s>", msg->from,
                      g_cfg.domain);
    add(true);
    n = std::snprintf(line, sizeof line - 1, "To: %s", msg->to);
    if (msg->at[0] && n > 0 && n < static_cast<int>(sizeof line) - 1)
        std::snprintf(line + n, sizeof line - 1 - static_cast<size_t>(n), "@%s", msg->at);
    add(true);
    std::snprintf(line, sizeof line - 1, "Subject: %s", msg->subject);
    add(false);
    std::snprintf(line, sizeof line - 1, "Message-ID: <%s>", msg->mid);
    add(false);
    line[0] = 0;
    add(false);
    return ok;
}

bool add_rline(Mbuf** head, const PmsMessage* msg) {
    struct tm t {};
    plat_gmtime(static_cast<time_t>(pms_now()), &t);
    char line[256];
    int n = std::snprintf(line, sizeof line, "R:%02d%02d%02d/%02d%02dZ @:%s%s [%s] #:%d %s%s\n",
                          t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                          pms_call_base(), g_pmshaddr, g_cfg.qth, msg->number, PROGRAM_NAME,
                          PROGRAM_VERSION);
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        n = static_cast<int>(sizeof line) - 1;
        line[n - 1] = '\n';
    }
    return pms_body_add(head, line, n);
}
} // namespace

namespace {
bool header_fields_fit(PmsMessage* msg) {
    pms_header_fields_cut(msg);
    return msg->to[0] && msg->from[0];
}
} // namespace

namespace {
int store_message(PmsMessage* msg, int received, int log_system, int session) {
    if (!header_fields_fit(msg)) {
        log_printf(log_system, LVL_NOTICE, "[%d] Msg without addressee or sender refused", session);
        return -1;
    }
    int saved_log = g_pms.log_system;
    g_pms.log_system = log_system;
    FILE* f = take_number(msg);
    if (!f) {
        g_pms.log_system = saved_log;
        return -1;
    }
    if (!msg->mid[0]) {
        pms_mid_generate(msg);
        log_printf(log_system, LVL_DEBUG, "[%d] Allocated mid %s to msg %d", session, msg->mid,
                   msg->number);
    } else if (pms_mid_find(msg->mid)) {
        msg->status = PMS_ST_DUP;
    }
    msg->received = pms_now();
    if (!msg->status) msg->status = PMS_ST_NEW;
    // The lines this mailbox adds go in front of the text.
    Mbuf* head = nullptr;
    bool ok = add_rline(&head, msg) && (received || add_mail_headers(&head, msg));
    if (ok) {
        list_append_chain(&head, msg->body);
        msg->body = head;
        head = nullptr;
    }
    char header[256];
    ok = ok &&
         std::fprintf(f, "%s\n%s\n", pms_header_line(msg, header, sizeof header), msg->subject) > 0;
    ok = ok && write_lines(f, msg->body);
    ok = (std::fflush(f) == 0) && ok && !std::ferror(f);
    ok = (std::fclose(f) == 0) && ok;
    pms_body_free(&head);
    char path[PMS_PATH_MAX];
    if (!ok) {
        std::remove(pms_msg_path(msg->number, path, sizeof path));
        log_printf(log_system, LVL_ERROR, "[%d] Can't write msg %d", session, msg->number);
        g_pms.log_system = saved_log;
        return -1;
    }
    msg->size = pms_body_size(msg->body);
    msg->load_count = 0;
    list_insert(msg);
    if (msg->status == PMS_ST_NEW && pms_msg_for_sysop(msg)) g_pms.sysop_unread++;
    if (msg->status != PMS_ST_DUP) pms_mid_add(msg->type, msg->mid);
    pms_wp_learn_message(msg);
    pms_event(msg, "newmsg");
    log_printf(log_system, LVL_DEBUG, "[%d] Msg %d, size %d saved", session, msg->number,
               msg->size);
    g_pms.log_system = saved_log;
    return 0;
}
} // namespace

int pms_msg_save(PmsMessage* msg, int received, int log_system, int session) {
    int rc = store_message(msg, received, log_system, session);
    // Screening ran before the message had a number.
    pms_held_settle(msg, rc == 0);
    return rc;
}

// ---- start-up ----

int pms_msg_load_header(const char* path, unsigned file_number) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    char line[512];
    PmsMessage* msg = nullptr;
    if (pms_read_line(line, sizeof line, f)) {
        msg = pms_msg_new();
        if (msg && pms_header_parse(line, msg) < 0) {
            mem_free(msg);
            msg = nullptr;
        }
    }
    if (msg && (msg->number != file_number || s_by_number[msg->number])) {
        // A file whose header names another number (or a number already
        // read) would be written over by that message's next rewrite.
        log_printf(LOG_PMS, LVL_WARNING, "%s holds msg %d: skipped", path, msg->number);
        mem_free(msg);
        msg = nullptr;
    }
    if (!msg) {
        std::fclose(f);
        return -1;
    }
    if (pms_read_line(line, sizeof line, f)) {
        util_rtrim(line);
        util_strncpy(msg->subject, line, PMS_SUBJECT_MAX);
    }
    long body_start = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::fclose(f);
    msg->size = body_start >= 0 && end > body_start ? static_cast<int32_t>(end - body_start) : 0;
    if (static_cast<int>(msg->number) > g_pms.highest) g_pms.highest = msg->number;
    list_insert(msg);
    if (msg->status == PMS_ST_NEW && pms_msg_for_sysop(msg)) g_pms.sysop_unread++;
    pms_route(msg, LOG_PMS, 0);
    return 0;
}

namespace {
struct NumberList {
    uint32_t* numbers;
    int count, size;
    bool failed;
};

void collect_number(const char* name, void* ctx) {
    NumberList* list = static_cast<NumberList*>(ctx);
    // Only names of digits are messages: "00012.BAK" and the like are a
    // sysop's copies, and reading them would store message 12 twice.
    size_t len = std::strlen(name);
    if (len == 0 || len > 5 || !util_is_digits(name)) return;
    long n = std::strtol(name, nullptr, 10);
    if (n < 1 || n > PMS_NUMBER_MAX) return;
    if (list->count == list->size) {
        int size = list->size ? list->size * 2 : 1024;
        uint32_t* grown = static_cast<uint32_t*>(mem_alloc(static_cast<size_t>(size) * 4));
        if (!grown) {
            list->failed = true;
            return;
        }
        if (list->count) std::memcpy(grown, list->numbers, static_cast<size_t>(list->count) * 4);
        mem_free(list->numbers);
        list->numbers = grown;
        list->size = size;
    }
    list->numbers[list->count++] = static_cast<uint32_t>(n);
}

int compare_numbers(const void* a, const void* b) {
    uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y;
}
} // namespace

void pms_store_scan() {
    g_pms.log_system = LOG_PMS;
    NumberList list{};
    plat_dir_names(PMS_DIR, collect_number, &list);
    if (list.failed) log_printf(LOG_PMS, LVL_ERROR, "No memory to list the messages");
    if (list.count > 1)
        std::qsort(list.numbers, static_cast<size_t>(list.count), sizeof(uint32_t),
                   compare_numbers);
    char path[PMS_PATH_MAX];
    for (int i = 0; i < list.count; i++)
        pms_msg_load_header(pms_msg_path(list.numbers[i], path, sizeof path), list.numbers[i]);
    mem_free(list.numbers);
}

// ---- status ----

int pms_msg_for_sysop(const PmsMessage* msg) {
    if (msg->type != PMS_TYPE_P) return 0;
    if (msg->at[0] && strcasecmp(msg->at, pms_call_base()) != 0) return 0;
    return strcasecmp(msg->to, pms_call_base()) == 0 ||
           strcasecmp(msg->to, g_pms_cfg.sysop_callsign) == 0 || strcasecmp(msg->to, "SYSOP") == 0;
}

void pms_msg_set_status(PmsMessage* msg, char status) {
    if (msg->status == status) return;
    bool sysop = pms_msg_for_sysop(msg);
    if (sysop && msg->status == PMS_ST_NEW) g_pms.sysop_unread--;
    if (sysop && status == PMS_ST_NEW) g_pms.sysop_unread++;
    msg->status = status;
    pms_msg_write_header(msg);
}

void pms_msg_mark_read(PmsMessage* msg) {
    pms_msg_set_status(msg, PMS_ST_READ);
    pms_event(msg, "read");
}

void pms_msg_mark_unread(PmsMessage* msg) {
    pms_msg_set_status(msg, PMS_ST_NEW);
}

void pms_msg_forwarded(unsigned number) {
    PmsMessage* msg = pms_msg_find(number);
    if (!msg || msg->status != PMS_ST_FWD) return;
    // A bulletin goes to several partners: it stays awaiting forwarding
    // (and its file stays) until the last of them has taken it, so that a
    // restart still routes it to those that have not.
    if (pms_fwd_jobs_pending(number) > 0) return;
    if (g_cfg.kill_on_fwd) {
        pms_msg_kill(msg);
        return;
    }
    pms_msg_set_status(msg, PMS_ST_DONE);
    pms_event(msg, "fwded");
}

int pms_count_unread(const char* call) {
    if (!call || !call[0]) return 0;
    bool sysop = strcasecmp(call, g_pms_cfg.sysop_callsign) == 0;
    int n = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (m->status == PMS_ST_NEW &&
            (strcasecmp(m->to, call) == 0 || (sysop && strcasecmp(m->to, "SYSOP") == 0)))
            n++;
    return n;
}

int pms_sysop_new_count() {
    return g_pms.sysop_unread;
}

// ---- making messages ----

void pms_msg_fill(PmsMessage* msg, const char* type, const char* to, const char* at,
                  const char* from, const char* mid, const char* origin) {
    msg->type = type && (type[0] == 'B' || type[0] == 'b') ? PMS_TYPE_B : PMS_TYPE_P;
    util_strncpy(msg->to, to && to[0] ? util_call_base(to) : pms_call_base(), PMS_CALL_MAX);
    util_strupr(msg->to);
    if (at && at[0]) util_strncpy(msg->at, at, PMS_AT_MAX);
    util_strncpy(msg->from, util_call_base(from ? from : ""), PMS_CALL_MAX);
    util_strupr(msg->from);
    if (mid && mid[0]) util_get_word(mid, PMS_MID_MAX, msg->mid);
    if (origin && origin[0]) {
        util_strncpy(msg->origin, util_call_base(origin), PMS_CALL_MAX);
        util_strupr(msg->origin);
    }
}

namespace {
// Text from outside into body lines: CR LF and lone CRs end lines as LF
// does, NUL bytes are dropped.
bool text_to_body(Mbuf** body, const char* text, int length) {
    char line[1024];
    int n = 0;
    Mbuf* tail = nullptr;
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == 0) continue;
        if (c == '\r') {
            if (i + 1 < length && text[i + 1] == '\n') continue;
            c = '\n';
        }
        line[n++] = c;
        if (c == '\n' || n == static_cast<int>(sizeof line)) {
            if (!pms_body_add(body, line, n, &tail)) return false;
            n = 0;
        }
    }
    return n == 0 || pms_body_add(body, line, n, &tail);
}

// A callsign from another subsystem: its base, upper case.
void call_of(char* out, const char* text) {
    util_strncpy(out, util_call_base(text ? text : ""), PMS_CALL_MAX);
    util_strupr(out);
}
} // namespace

int pms_create_message(char type, const char* to, const char* at, const char* from,
                       const char* subject, const Mbuf* text, int session) {
    PmsMessage* msg = pms_msg_new();
    if (!msg) return -1;
    util_strncpy(msg->subject, subject ? subject : "", PMS_SUBJECT_MAX);
    if (at) util_strncpy(msg->at, at, PMS_AT_MAX);
    msg->type = type;
    call_of(msg->from, from);
    call_of(msg->to, to);
    for (const Mbuf* b = text; b; b = list_next(b)) {
        int n = b->count;
        const void* z = b->data ? std::memchr(b->data, 0, static_cast<size_t>(n)) : nullptr;
        if (z) n = static_cast<int>(static_cast<const uint8_t*>(z) - b->data);
        if (!text_to_body(&msg->body, reinterpret_cast<const char*>(b->data), n)) {
            pms_msg_free(msg);
            return -1;
        }
    }
    msg->status = pms_msg_initial_status(msg);
    if (pms_msg_save(msg, 0, LOG_PMS, session) < 0) {
        pms_msg_free(msg);
        return -1;
    }
    pms_export_rules(msg);
    pms_route(msg, LOG_PMS, session);
    pms_body_free(&msg->body);
    return 0;
}

int pms_post_personal(const char* from, const char* to, const char* subject, const char* text,
                      int session) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    bool add_lf = n == 0 || (text[n - 1] != '\r' && text[n - 1] != '\n');
    Mbuf* copy = mbuf_alloc(static_cast<int>(n) + 2);
    if (!copy) return util_fail("Not enough memory");
    std::memcpy(copy->data, text, n);
    if (add_lf) copy->data[n++] = '\n';
    copy->data[n] = 0;
    copy->count = static_cast<int>(n) + 1;
    int rc = pms_create_message(PMS_TYPE_P, to, nullptr, from, subject, copy, session);
    mbuf_free(copy);
    return rc < 0 ? util_fail("Message not stored") : 0;
}
