#include "pms/pms_wp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "pms/pms_file.h"
#include "pms/pms_route.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

PmsWpEntry* g_pms_wp;

namespace {
constexpr const char* WP_FILE = "WP.DAT";
constexpr uint32_t DAY = 86400;
bool s_changed;

// A longer text is cut to the field.
void set_text(char* field, size_t size, const char* text) {
    if (size == 0) return;
    util_strncpy(field, text && text[0] ? text : "?", size - 1);
}

// A field read from WP.DAT: control characters become `fill` (a word has
// no blanks; the QTH may), what is left is trimmed, and nothing reads "?",
// so that what is written reads back the same.
void clean_field(char* field, size_t size, char fill) {
    for (char* p = field; *p; p++)
        if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7F) *p = fill;
    util_rtrim(field);
    const char* start = util_skip_space(field);
    std::memmove(field, start, std::strlen(start) + 1);
    if (!field[0]) set_text(field, size, nullptr);
}

void capitalise(char* text) {
    util_strlwr(text);
    if (text[0]) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

int compare_calls(const void* a, const void* b) {
    return strcasecmp(static_cast<const PmsWpEntry*>(a)->call,
                      static_cast<const PmsWpEntry*>(b)->call);
}

int wp_class(const PmsWpEntry* e) {
    int c = e->flags & 3;
    return c == 3 ? 2 : c;
}

constexpr int CLASS_G = 0, CLASS_I = 1, CLASS_U = 2;

int class_of_letter(int letter) {
    letter = std::toupper(letter);
    return letter == 'I' ? CLASS_I : letter == 'U' ? CLASS_U : CLASS_G;
}

// A remote update (a WP message line or an NCMP record) changes an entry
// only with newer information, and user-given information only by more
// user-given information.
bool remote_update_allowed(const PmsWpEntry* e, int update_class, uint32_t time) {
    if (!e) return true;
    if (time <= e->last_update) return false;
    return !(wp_class(e) == CLASS_U && update_class != CLASS_U);
}
} // namespace

// ---- the table ----

PmsWpEntry* pms_wp_find(const char* call) {
    if (!call) return nullptr;
    for (PmsWpEntry* e = g_pms_wp; e; e = list_next(e)) {
        int c = strcasecmp(e->call, call);
        if (c == 0) return e;
        if (c > 0) break;
    }
    return nullptr;
}

PmsWpEntry* pms_wp_new(const char* call) {
    PmsWpEntry* e = static_cast<PmsWpEntry*>(mem_alloc(sizeof(PmsWpEntry)));
    if (!e) return nullptr;
    util_strncpy(e->call, call, sizeof e->call - 1);
    util_strupr(e->call);
    set_text(e->home_node, sizeof e->home_node, nullptr);
    set_text(e->name, sizeof e->name, nullptr);
    set_text(e->home, sizeof e->home, nullptr);
    set_text(e->route, sizeof e->route, nullptr);
    set_text(e->zip, sizeof e->zip, nullptr);
    set_text(e->qth, sizeof e->qth, nullptr);
    list_insert_sorted(&g_pms_wp, e, compare_calls);
    s_changed = true;
    return e;
}

PmsWpEntry* pms_wp_get(const char* call) {
    PmsWpEntry* e = pms_wp_find(call);
    return e ? e : pms_wp_new(call);
}

void pms_wp_delete(PmsWpEntry* e) {
    list_remove(&g_pms_wp, e);
    mem_free(e);
    s_changed = true;
}

void pms_wp_free() {
    list_free_all(&g_pms_wp);
    s_changed = false;
}

PmsWpEntry* pms_wp_find_info(const char* call) {
    PmsWpEntry* e = pms_wp_find(call);
    return e && wp_class(e) == CLASS_I ? e : nullptr;
}

void pms_wp_fill_route(PmsWpEntry* e) {
    const PmsWpEntry* h = pms_wp_find_info(e->home);
    if (h && std::strcmp(h->route, "?") != 0)
        std::snprintf(e->route, sizeof e->route, "%s", h->route);
}

char pms_wp_class_letter(const PmsWpEntry* e) {
    static constexpr char LETTERS[] = {'G', 'I', 'U'};
    return LETTERS[wp_class(e)];
}

void pms_wp_set_class(PmsWpEntry* e, int letter) {
    e->flags = (e->flags & ~3) | class_of_letter(letter);
    s_changed = true;
}

void pms_wp_set_home(PmsWpEntry* e, const char* text) {
    set_text(e->home, sizeof e->home, text && text[0] ? util_call_base(text) : nullptr);
    util_strupr(e->home);
    s_changed = true;
}

void pms_wp_set_route(PmsWpEntry* e, const char* text) {
    char word[32] = "";
    if (text) util_get_word(text[0] == '.' ? text + 1 : text, 25, word);
    if (!word[0]) {
        set_text(e->route, sizeof e->route, nullptr);
    } else {
        std::snprintf(e->route, sizeof e->route, ".%.25s", word);
        util_strupr(e->route);
    }
    s_changed = true;
}

void pms_wp_set_name(PmsWpEntry* e, const char* text) {
    char word[16] = "";
    if (text) util_get_word(text, 12, word);
    set_text(e->name, sizeof e->name, word);
    if (word[0]) capitalise(e->name);
    s_changed = true;
}

void pms_wp_set_qth(PmsWpEntry* e, const char* text) {
    char qth[32] = "";
    if (text) util_strncpy(qth, util_skip_space(text), 28);
    // WP.DAT holds an entry per line, the QTH last: a line end in it would
    // start an entry of its own.
    for (char* p = qth; *p; p++)
        if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7F) *p = ' ';
    util_rtrim(qth);
    set_text(e->qth, sizeof e->qth, qth);
    if (qth[0]) capitalise(e->qth);
    s_changed = true;
}

void pms_wp_set_zip(PmsWpEntry* e, const char* text) {
    char word[10] = "";
    if (text) util_get_word(text, 7, word);
    set_text(e->zip, sizeof e->zip, word);
    util_strupr(e->zip);
    s_changed = true;
}

void pms_wp_apply(PmsWpEntry* e, const PmsWpUpdate* u) {
    if (u->time) e->last_update = u->time;
    if (u->cls) pms_wp_set_class(e, u->cls[0]);
    if (u->home) pms_wp_set_home(e, u->home);
    if (u->route) pms_wp_set_route(e, u->route);
    if (u->name) pms_wp_set_name(e, u->name);
    if (u->qth) pms_wp_set_qth(e, u->qth);
    if (u->zip) pms_wp_set_zip(e, u->zip);
    s_changed = true;
}

int pms_wp_update(const char* call, const PmsWpUpdate* u) {
    PmsWpEntry* e = pms_wp_find(call);
    if (!e) {
        if (!u->home || !u->home[0] || !u->route || !u->route[0]) return -1;
        e = pms_wp_new(call);
        if (!e) return -1;
    }
    pms_wp_apply(e, u);
    return 0;
}

// ---- WP.DAT ----

void pms_wp_load() {
    FILE* f = pms_fopen(WP_FILE, "r");
    if (!f) return;
    char line[256];
    PmsWpEntry* tail = nullptr;
    while (pms_read_line(line, sizeof line, f)) {
        ArgWords<10> w;
        if (util_parse_args(util_rtrim(line), w) != 10) continue;
        PmsWpEntry* e = static_cast<PmsWpEntry*>(mem_alloc(sizeof(PmsWpEntry)));
        if (!e) break;
        util_strncpy(e->call, w[0], sizeof e->call - 1);
        util_strupr(e->call);
        util_strncpy(e->home_node, w[1], sizeof e->home_node - 1);
        e->last_update = static_cast<uint32_t>(std::strtoul(w[2], nullptr, 10));
        e->last_sent = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
        e->flags = std::atoi(w[4]);
        util_strncpy(e->home, w[5], sizeof e->home - 1);
        util_strncpy(e->route, w[6], sizeof e->route - 1);
        util_strncpy(e->zip, w[7], sizeof e->zip - 1);
        util_strncpy(e->name, w[8], sizeof e->name - 1);
        util_strncpy(e->qth, w[9], sizeof e->qth - 1);
        for (auto [field, size] : {std::pair{e->call, sizeof e->call},
                                   {e->home_node, sizeof e->home_node},
                                   {e->home, sizeof e->home},
                                   {e->route, sizeof e->route},
                                   {e->zip, sizeof e->zip},
                                   {e->name, sizeof e->name}})
            clean_field(field, size, '?');
        clean_field(e->qth, sizeof e->qth, ' ');
        // The file is written in order; a line out of order is sorted in.
        if (tail && strcasecmp(tail->call, e->call) < 0) {
            tail->links.next = &e->links;
            e->links.prev = &tail->links;
        } else {
            list_insert_sorted(&g_pms_wp, e, compare_calls);
        }
        if (!list_next(e)) tail = e;
    }
    std::fclose(f);
    s_changed = false;
}

int pms_wp_save() {
    PmsRewrite w;
    if (pms_rewrite_begin(&w, WP_FILE) < 0) {
        log_printf(pms_log_system(), LVL_ERROR, "Can't open '%s' for mode '%s'", WP_FILE, "w");
        return -1;
    }
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e))
        pms_rewrite_printf(&w, "%s %s %lu %lu %d %s %s %s %s %s\n", e->call, e->home_node,
                           static_cast<unsigned long>(e->last_update),
                           static_cast<unsigned long>(e->last_sent), e->flags, e->home, e->route,
                           e->zip, e->name, e->qth);
    if (pms_rewrite_commit(&w) < 0) return -1;
    s_changed = false;
    return 0;
}

void pms_wp_flush() {
    if (s_changed) pms_wp_save();
}

// ---- learning ----

uint32_t pms_rline_time(const char* line) {
    if (!line || std::strncmp(line, "R:", 2) != 0 || std::strlen(line) < 13) return 0;
    for (int i = 2; i <= 12; i++) {
        bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (i == 8 ? !(digit || line[i] == '/') : !digit) return 0;
    }
    time_t date = util_parse_yymmdd(line + 2);
    if (!date) return 0;
    int hour = (line[9] - '0') * 10 + (line[10] - '0');
    int minute = (line[11] - '0') * 10 + (line[12] - '0');
    if (hour > 23 || minute > 59) return 0;
    return static_cast<uint32_t>(date) + static_cast<uint32_t>(hour * 3600 + minute * 60);
}

void pms_wp_learn_rline(const char* line, const char* sender) {
    uint32_t t = pms_rline_time(line);
    if (!t || t > pms_now() + DAY) return;
    const char* at = std::strchr(line, '@');
    if (!at) return;
    at++;
    if (*at == ':') at++;
    char address[40];
    util_get_word(at, 32, address);
    util_strupr(address);
    const char* dot = std::strchr(address, '.');
    if (!dot) return;
    char mailbox[8];
    util_strncpy(mailbox, util_call_base(address), PMS_CALL_MAX);
    if (!mailbox[0]) return;
    if (sender && strcasecmp(sender, mailbox) == 0) return;
    PmsWpEntry* e = pms_wp_get(sender ? sender : mailbox);
    if (!e || t < e->last_update) return;
    if (sender ? wp_class(e) != CLASS_G : wp_class(e) == CLASS_U) return;
    e->last_update = t;
    set_text(e->home, sizeof e->home, mailbox);
    set_text(e->route, sizeof e->route, dot);
    s_changed = true;
    if (sender) {
        e->flags &= ~3;
        if (const char* n = util_stristr(address, "N:")) pms_wp_set_name(e, n + 2);
        if (const char* z = util_stristr(address, "Z:")) pms_wp_set_zip(e, z + 2);
        return;
    }
    e->flags = (e->flags & ~3) | CLASS_I;
    if (const char* open = std::strchr(line, '[')) {
        char qth[32];
        util_get_token(open + 1, qth, 28, "]");
        pms_wp_set_qth(e, qth);
    }
}

void pms_wp_learn_message(PmsMessage* msg) {
    if (msg->type == PMS_TYPE_P && strcasecmp(msg->to, "WP") == 0 &&
        strcasecmp(msg->from, pms_call_base()) != 0 && msg->status != PMS_ST_READ)
        pms_wp_apply_wp_lines(msg);
    const char* last = nullptr;
    for (const Mbuf* b = msg->body; b; b = list_next(b)) {
        const char* t = reinterpret_cast<const char*>(b->data);
        if (std::strncmp(t, "R:", 2) != 0 || !std::isdigit(static_cast<unsigned char>(t[2])) ||
            std::strlen(t) < 9 || t[8] != '/' || !std::strchr(t, '@'))
            break;
        pms_wp_learn_rline(t, nullptr);
        last = t;
    }
    if (last) pms_wp_learn_rline(last, msg->from);
    if (s_changed) pms_wp_save();
}

void pms_wp_apply_wp_lines(PmsMessage* msg) {
    bool applied = false;
    for (const Mbuf* b = msg->body; b; b = list_next(b)) {
        char line[160];
        util_strncpy(line, reinterpret_cast<const char*>(b->data), 159);
        util_rtrim(line);
        if (std::strncmp(line, "On", 2) != 0) continue;
        ArgWords<8> w;
        if (util_parse_args(line + 2, w) != 8) continue;
        char* slash = std::strchr(w[1], '/');
        if (!slash || std::strcmp(w[2], "@") != 0 || strcasecmp(w[4], "zip") != 0) continue;
        uint32_t t = static_cast<uint32_t>(util_parse_yymmdd(w[0]));
        if (!t || t > pms_now() + DAY) continue;
        *slash = 0;
        if (!ax25_callsign_valid(w[1])) continue;
        char* route = util_split_at(w[3], '.');
        // The filter keeps lines whose home mailbox is a callsign.
        if (g_pms_cfg.wp_filter && !ax25_callsign_valid(w[3])) continue;
        PmsWpUpdate u{slash + 1, w[3], route ? route : "", w[6], w[7], w[5], t};
        if (!remote_update_allowed(pms_wp_find(w[1]), class_of_letter(slash[1]), t)) continue;
        if (pms_wp_update(w[1], &u) < 0) return;
        applied = true;
    }
    if (applied) pms_wp_save();
    // A WP message passing through on its way elsewhere is forwarded as
    // any other; only one for this mailbox is done with once read.
    if (msg->status == PMS_ST_NEW && pms_msg_is_local(msg)) pms_msg_set_status(msg, PMS_ST_READ);
}

char* pms_wp_format_line(const PmsWpEntry* e, char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "On %s %s/%c @ %s%s zip %s %s %s\r",
                  util_fmt_yymmdd(e->last_update), e->call, pms_wp_class_letter(e), e->home,
                  std::strcmp(e->route, "?") != 0 ? e->route : "", e->zip, e->name, e->qth);
    return buffer;
}

void pms_wp_search(Out* os, int selector, const char* pattern) {
    int found = 0;
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e)) {
        bool match;
        switch (selector) {
        case 0:
        case 'C':
            match = util_wild_match(pattern, e->call) == 0;
            break;
        case '@':
            match = util_wild_match(pattern, e->home) == 0;
            break;
        case 'N':
            match = util_wild_match(pattern, e->name) == 0;
            break;
        case 'Q':
            match = util_wild_match(pattern, e->qth) == 0;
            break;
        case 'Z':
            match = util_wild_match(pattern, e->zip) == 0;
            break;
        case 'H':
            match = util_stristr(e->route, pattern) != nullptr;
            break;
        default:
            match = true;
            break;
        }
        if (!match) continue;
        char line[160];
        out_puts(os, pms_wp_format_line(e, line, sizeof line));
        found++;
    }
    out_printf_colour(os, -4, "\r%d records found\r", found);
}

void pms_wp_show(Out* os, const char* call) {
    const PmsWpEntry* e = pms_wp_find(call);
    if (!e) {
        out_printf_colour(os, -2, "\rNo packet address for %s\r", call);
        return;
    }
    out_printf(os, "\r%s last seen on %s at %s", e->call, util_fmt_ddmmyy(e->last_update), e->home);
    if (std::strcmp(e->route, "?") != 0) out_puts(os, e->route);
    out_putc(os, '\r');
    out_printf(os, "Name: %s   QTH: %s   Zip: %s   Src: %c\r", e->name, e->qth, e->zip,
               pms_wp_class_letter(e));
}

void pms_wp_send_updates() {
    if (!g_pms_cfg.wp_update_to) return;
    Mbuf* lines = nullptr;
    Mbuf* tail = nullptr;
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e)) {
        if (wp_class(e) != CLASS_U || e->last_update < e->last_sent) continue;
        char line[160];
        pms_wp_format_line(e, line, sizeof line);
        pms_body_add(&lines, line, static_cast<int>(std::strlen(line)), &tail);
    }
    if (!lines) return;
    for (const Mbuf* item = g_pms_cfg.wp_update_to; item; item = list_next(item)) {
        char address[81];
        util_strncpy(address, reinterpret_cast<const char*>(item->data), 80);
        char* at = util_split_at(address, '@');
        const char* to = at ? address : "WP";
        if (at && std::strlen(address) > PMS_CALL_MAX) continue;
        if (pms_create_message(PMS_TYPE_P, to, at ? at : address, pms_call_base(), "WP Update",
                               lines, 0) < 0)
            break;
    }
    mbuf_free_chain(&lines);
    for (PmsWpEntry* e = g_pms_wp; e; e = list_next(e))
        if (wp_class(e) == CLASS_U) e->last_sent = pms_now();
    pms_wp_save();
}

// ---- NCMP records ----

int pms_wp_infocast_build(uint8_t* buffer, int n) {
    const PmsWpEntry* e = static_cast<const PmsWpEntry*>(list_nth(g_pms_wp, n));
    if (!e) return -1;
    if (std::strcmp(e->home_node, "?") == 0) return 0;
    uint8_t call[7], home[7];
    if (ax25_addr_from_text(call, e->call) != 1 || ax25_addr_from_text(home, e->home_node) != 1)
        return 0;
    buffer[0] = 1;
    std::memcpy(buffer + 1, call, 7);
    buffer[8] = static_cast<uint8_t>(pms_wp_class_letter(e));
    buffer[9] = static_cast<uint8_t>(e->last_update >> 24);
    buffer[10] = static_cast<uint8_t>(e->last_update >> 16);
    buffer[11] = static_cast<uint8_t>(e->last_update >> 8);
    buffer[12] = static_cast<uint8_t>(e->last_update);
    std::memcpy(buffer + 13, home, 7);
    return PMS_WP_RECORD;
}

namespace {
uint32_t record_time(const uint8_t* r) {
    return static_cast<uint32_t>(r[9]) << 24 | static_cast<uint32_t>(r[10]) << 16 |
           static_cast<uint32_t>(r[11]) << 8 | r[12];
}
} // namespace

void pms_wp_infocast_apply(const uint8_t* record, int length) {
    if (!record || length != PMS_WP_RECORD || record[0] != 1) return;
    char call[12], home[12];
    ax25_addr_to_text(record + 1, call);
    ax25_addr_to_text(record + 13, home);
    uint32_t t = record_time(record);
    if (t > pms_now() + DAY) return;
    PmsWpEntry* e = pms_wp_find(call);
    if (!remote_update_allowed(e, class_of_letter(record[8]), t)) return;
    if (!e) e = pms_wp_new(call);
    if (!e) return;
    e->last_update = t;
    e->flags = (e->flags & ~3) | class_of_letter(record[8]);
    util_strncpy(e->home_node, home, sizeof e->home_node - 1);
    s_changed = true;
}

void pms_wp_infocast_trace(Out* os, const uint8_t* record, int length) {
    if (!record || length < PMS_WP_RECORD || record[0] != 1) return;
    char call[12], home[12];
    ax25_addr_to_text(record + 1, call);
    ax25_addr_to_text(record + 13, home);
    out_printf_text(os, "WP: %s/%c @ %s %s\r", call, record[8], home,
                    util_fmt_ddmmyy(record_time(record)));
}
