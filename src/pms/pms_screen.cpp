#include "pms/pms_screen.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_file.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_unproto.h"

PmsHeld* g_pms_held;

namespace {
constexpr const char* HELD_FILE = "HELD.DAT";
bool s_held_changed;

bool matches(const char* pattern, const char* text) {
    return util_wild_match(pattern, text) == 0;
}

bool type_matches(const char* pattern, char type) {
    return pattern[0] == '*' || std::toupper(static_cast<unsigned char>(pattern[0])) ==
                                    std::toupper(static_cast<unsigned char>(type));
}

// The words of one line of a rule file, upper-cased.
template <std::size_t N> int rule_words(char* line, char* (&w)[N]) {
    return util_parse_args(util_strupr(util_rtrim(line)), w);
}

// Bad words of BADWORDS.SYS, read for each check.
constexpr int BADWORDS_MAX = 256;
struct BadWords {
    char word[BADWORDS_MAX][32];
    int count;
};

bool load_badwords(BadWords* b) {
    FILE* f = pms_sysfile_open("BADWORDS.SYS");
    if (!f) return false;
    char line[256];
    b->count = 0;
    while (b->count < BADWORDS_MAX && pms_read_conf_line(line, sizeof line, f)) {
        ArgWords<1> w;
        if (rule_words(line, w) < 1) continue;
        util_strncpy(b->word[b->count++], w[0], 31);
    }
    std::fclose(f);
    return b->count > 0;
}

// The first word of a text that a bad word matches, copied to found.
bool find_bad_word(const BadWords* b, const char* text, char* found) {
    const char* p = text;
    char word[16];
    while (*(p = util_skip_space(p))) {
        p = util_get_word(p, 14, word);
        p = util_skip_word(p);
        util_rtrim(word);
        for (int i = 0; i < b->count; i++)
            if (matches(b->word[i], word)) {
                std::strcpy(found, word);
                return true;
            }
    }
    return false;
}

void hold_reason(PmsMessage* msg, const char* format, ...) __attribute__((format(printf, 2, 3)));
void hold_reason(PmsMessage* msg, const char* format, ...) {
    char reason[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(reason, sizeof reason, format, ap);
    va_end(ap);
    pms_msg_hold(msg, reason);
}
} // namespace

int pms_reject_check(char type, const char* to, const char* from, const char* at, int size) {
    FILE* f = pms_sysfile_open("REJECT.SYS");
    if (!f) return 0;
    char line[256];
    int result = 0;
    while (pms_read_conf_line(line, sizeof line, f)) {
        ArgWords<6> w;
        if (rule_words(line, w) != 5) continue;
        bool except = w[3][0] == '^';
        if (!type_matches(w[0], type) || !matches(w[1], to ? to : "") ||
            !matches(w[2], from ? from : "") || !matches(except ? w[3] + 1 : w[3], at ? at : ""))
            continue;
        long line_size = std::atol(w[4]);
        if (size == 0 || line_size == 0 || line_size < size) {
            result = except ? 0 : 1;
            break;
        }
    }
    std::fclose(f);
    return result;
}

void pms_badwords_check(PmsMessage* msg) {
    if (strcasecmp(msg->from, pms_call_base()) == 0 || strcasecmp(msg->from, "SYSTEM") == 0) return;
    BadWords* b = static_cast<BadWords*>(mem_alloc(sizeof(BadWords)));
    if (!b) return;
    if (load_badwords(b)) {
        char found[16];
        if (find_bad_word(b, msg->subject, found)) hold_reason(msg, "[%s] in subject\n", found);
        int n = 0;
        for (const Mbuf* l = msg->body; l; l = list_next(l)) {
            n++;
            char text[256];
            util_strncpy(text, reinterpret_cast<const char*>(l->data), sizeof text - 1);
            size_t len = std::strlen(text);
            while (len && (text[len - 1] == '\n' || text[len - 1] == '\r'))
                text[--len] = 0;
            if (find_bad_word(b, text, found))
                hold_reason(msg, "[%s] in line %d: \"%s\"\n", found, n, text);
        }
    }
    mem_free(b);
    if (msg->status == PMS_ST_HELD) pms_held_save();
}

void pms_hold_check(PmsMessage* msg, int local) {
    FILE* f = pms_sysfile_open("HOLD.SYS");
    if (!f) return;
    char line[256];
    while (pms_read_conf_line(line, sizeof line, f)) {
        ArgWords<6> w;
        if (rule_words(line, w) != 5) continue;
        if (!matches(w[0], local ? "L" : " ") || !type_matches(w[1], msg->type) ||
            !matches(w[2], msg->to) || !matches(w[3], msg->from) || !matches(w[4], msg->at))
            continue;
        hold_reason(msg, "Matched [%s]", w[0]);
        break;
    }
    std::fclose(f);
}

void pms_msg_hold(PmsMessage* msg, const char* reason) {
    if (pms_msg_find(msg->number) == msg)
        pms_msg_set_status(msg, PMS_ST_HELD);
    else
        msg->status = PMS_ST_HELD;
    // A message screened before it is stored has no number yet: its entry
    // is logged and saved when the store gives it one (pms_held_settle).
    if (msg->number)
        log_printf(pms_log_system(), LVL_INFO, "Msg %d held - %s", msg->number, reason);
    PmsHeld* h = static_cast<PmsHeld*>(mem_alloc(sizeof(PmsHeld)));
    if (!h) return;
    h->number = msg->number;
    util_strncpy(h->reason, reason, sizeof h->reason - 1);
    util_rtrim(h->reason);
    list_append(&g_pms_held, h);
    s_held_changed = true;
}

void pms_held_settle(const PmsMessage* msg, bool stored) {
    bool held = stored && msg->number && msg->status == PMS_ST_HELD;
    for (PmsHeld* h = g_pms_held; h;) {
        PmsHeld* next = list_next(h);
        if (h->number == 0) {
            if (held) {
                h->number = msg->number;
                log_printf(pms_log_system(), LVL_INFO, "Msg %d held - %s", h->number, h->reason);
            } else {
                list_remove(&g_pms_held, h);
                mem_free(h);
            }
            s_held_changed = true;
        }
        h = next;
    }
    pms_held_save();
}

void pms_held_load() {
    FILE* f = pms_fopen(HELD_FILE, "r");
    if (!f) return;
    char line[128];
    while (pms_read_line(line, sizeof line, f)) {
        ArgWords<2> w;
        int n = util_parse_args(line, w);
        if (n < 1) continue;
        int number = std::atoi(w[0]);
        if (number <= 0) continue;
        PmsHeld* h = static_cast<PmsHeld*>(mem_alloc(sizeof(PmsHeld)));
        if (!h) break;
        h->number = number;
        util_strncpy(h->reason, n >= 2 ? w[1] : "", sizeof h->reason - 1);
        list_append(&g_pms_held, h);
    }
    std::fclose(f);
    s_held_changed = false;
}

void pms_held_save() {
    if (!s_held_changed) return;
    if (!g_pms_held) {
        pms_unlink(HELD_FILE);
        s_held_changed = false;
        return;
    }
    PmsRewrite w;
    if (pms_rewrite_begin(&w, HELD_FILE) < 0) return;
    for (const PmsHeld* h = g_pms_held; h; h = list_next(h))
        pms_rewrite_printf(&w, "%d %s\n", h->number, h->reason);
    if (pms_rewrite_commit(&w) == 0) s_held_changed = false;
}

void pms_held_free() {
    list_free_all(&g_pms_held);
    s_held_changed = false;
}

void pms_held_remove(int number) {
    for (PmsHeld* h = g_pms_held; h;) {
        PmsHeld* next = list_next(h);
        if (h->number == number) {
            list_remove(&g_pms_held, h);
            mem_free(h);
            s_held_changed = true;
        }
        h = next;
    }
}

void pms_held_renumber(int old_number, int new_number) {
    for (PmsHeld* h = g_pms_held; h; h = list_next(h))
        if (h->number == old_number) {
            h->number = new_number;
            s_held_changed = true;
        }
}

int pms_held_count() {
    int n = 0;
    for (const PmsHeld* h = g_pms_held; h; h = list_next(h)) {
        bool seen = false;
        for (const PmsHeld* e = g_pms_held; e != h && !seen; e = list_next(e))
            seen = e->number == h->number;
        n += !seen;
    }
    return n;
}

// ---- export ----

int pms_msg_export(PmsMessage* msg, const char* path, const char* mode, const char* format,
                   int start) {
    char m = static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0])));
    const char* stdio_mode = m == 'O' || m == 'W' ? "w" : mode;
    if (m == 'W' && plat_file_exists(path)) return 1004;
    FILE* f = std::fopen(path, stdio_mode);
    if (!f) return 6017;
    bool message_format = std::toupper(static_cast<unsigned char>(format[0])) == 'M';
    if (message_format) {
        std::fprintf(f, "S%c %s", msg->type, msg->to);
        if (msg->at[0]) std::fprintf(f, " @ %s", msg->at);
        std::fprintf(f, " < %s $%s\n%s\n", msg->from, msg->mid, msg->subject);
    }
    if (!pms_msg_load_body(msg)) {
        std::fclose(f);
        return 1;
    }
    const Mbuf* first = msg->body;
    if (start == 0) {
        first = pms_body_skip_rlines(msg->body);
    } else if (start == 1) {
        for (const Mbuf* b = msg->body; b && pms_line_is_rline(b); b = list_next(b))
            first = b;
    }
    int last = '\n';
    for (const Mbuf* b = first; b; b = list_next(b)) {
        const char* t = reinterpret_cast<const char*>(b->data);
        size_t n = std::strlen(t);
        if (!n) continue;
        std::fwrite(t, 1, n, f);
        last = static_cast<unsigned char>(t[n - 1]);
    }
    if (message_format) std::fprintf(f, "%s/EX\n", last == '\n' ? "" : "\n");
    std::fclose(f);
    pms_msg_release_body(msg);
    log_printf(pms_log_system(), LVL_DEBUG, "Msg %d exported to file '%s'", msg->number, path);
    return 0;
}

void pms_export_rules(PmsMessage* msg) {
    pms_unproto_new_message(msg);
    FILE* f = pms_sysfile_open("EXPORT.SYS");
    if (!f) return;
    char target[261] = "";
    char mode[4] = "a";
    char line[512];
    while (pms_read_conf_line(line, sizeof line, f)) {
        util_rtrim(line);
        if (line[0] == '@') {
            ArgWords<2> w;
            int n = util_parse_args(line + 1, w);
            util_strncpy(target, n >= 1 ? w[0] : "", sizeof target - 1);
            bool overwrite = n >= 2 && std::toupper(static_cast<unsigned char>(w[1][0])) == 'O';
            std::strcpy(mode, overwrite ? "O" : "a");
            continue;
        }
        if (!target[0]) continue;
        ArgWords<7> w;
        if (util_parse_args(line, w) != 7) continue;
        char format = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0][0])));
        char how = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0][1])));
        if (!type_matches(w[1], msg->type) || !matches(w[2], msg->to) ||
            !matches(w[3], msg->from) || !matches(w[4], msg->at) || !matches(w[5], msg->mid))
            continue;
        if (std::strcmp(w[6], "*") != 0 && !util_stristr(msg->subject, w[6])) continue;
        int start = how == 'R' ? 1 : how == 'H' ? 2 : 0;
        char fmt[2] = {format == 'M' ? 'M' : 'T', 0};
        pms_msg_export(msg, target, mode, fmt, start);
    }
    std::fclose(f);
}
