// Listing and reading mailbox messages. The list engine filters what the
// user may see, prints one line per message and pauses long listings; the
// read engine works through a reading list, prints a header block and the
// body page by page, hides routing headers unless asked, and marks the
// user's own mail read when it has been shown to its end.
//
// The session keeps message numbers, never record pointers: a message may
// be killed elsewhere (another user, REST, housekeeping) while this user
// waits at a pause, and is then simply not found any more.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/command.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_cmds.h"
#include "pms/pms_session.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "session/session.h"

namespace {
constexpr int TXT_NEW_MESSAGES = 6001, TXT_NOT_FOUND_MSG = 6002, TXT_NO_MESSAGES = 6008,
              TXT_ACCESS_DENIED = 6009;
constexpr int LIST_DEFAULT = 25;
constexpr int LIST_ALL = 1000000;
constexpr int LC_MAX = 100;
// A message received longer ago than this lists its date, else its time.
constexpr uint32_t LIST_DATE_AFTER = 59999;

bool hide_bulletins(const PmsSession* ps) {
    return (ps->mode & PMS_MODE_NO_BULLETINS) != 0;
}

bool sysop_reader(const PmsSession* ps) {
    return pms_level(ps) > LEVEL_USER;
}

// New mail of the user (or, for a sysop, to SYSOP).
bool is_users_new_mail(const PmsSession* ps, const PmsMessage* m) {
    if (m->status != PMS_ST_NEW) return false;
    return strcasecmp(m->to, ps->user.call) == 0 ||
           (strcasecmp(m->to, "SYSOP") == 0 && sysop_reader(ps));
}

const PmsMessage* last_message() {
    const PmsMessage* m = g_pms.messages;
    while (m && list_next(m))
        m = list_next(m);
    return m;
}

const PmsMessage* prev_message(const PmsMessage* m) {
    return reinterpret_cast<const PmsMessage*>(reinterpret_cast<const ListNode*>(m)->prev);
}

bool matches(const PmsMessage* m, const char* to, const char* from, const char* at) {
    return util_wild_match(from, m->from) == 0 && util_wild_match(to, m->to) == 0 &&
           pms_at_pattern_match(at, m->at);
}

// Selector-value pairs of L> L< L@ R> R< R@: ">Q8ABC", "> Q8ABC", "@GBR".
bool parse_selectors(Out* os, int argc, char** argv, const char** to, const char** from,
                     const char** at) {
    *to = *from = *at = "*";
    const char* w = argv[0] + 1;
    int i = 0;
    while (i < argc && w[0]) {
        char selector = w[0];
        const char* value;
        if (w[1]) {
            value = w + 1;
            i += 1;
        } else if (i + 1 < argc) {
            value = argv[i + 1];
            i += 2;
        } else {
            break;
        }
        switch (selector) {
        case '>':
            *to = value;
            break;
        case '<':
            *from = value;
            break;
        case '@':
            *at = value;
            break;
        default:
            txt_printf(os, TXT_SYNTAX_ERROR);
            return false;
        }
        if (i < argc) w = argv[i];
    }
    return true;
}

void reading_list_clear(PmsSession* ps) {
    ps->list_pos = 0;
    ps->list_remaining = 0;
}

bool reading_list_add(PmsSession* ps, int number) {
    if (ps->list_remaining >= PMS_READING_LIST_MAX) return false;
    ps->reading_list[ps->list_remaining++] = number;
    return true;
}

void reading_list_start(PmsSession* ps) {
    Out* os = pms_out(ps);
    if (ps->list_remaining == 0) {
        txt_printf(os, TXT_NO_MESSAGES);
        return;
    }
    pms_read_next(ps);
}

// A line of the routing block: an R: line, a mail header ("Word: ...") or
// a header's continuation line (beginning with a blank).
bool routing_line(const char* text) {
    if (text[0] == 'R' && text[1] == ':') return true;
    if (text[0] == ' ' || text[0] == '\t') return true;
    const char* p = text;
    while (*p && *p != ':' && *p != ' ' && *p != '\t' && *p != '\n')
        p++;
    return *p == ':' && p != text;
}

// Filters a walk of the body: hides the routing block at its start unless
// the reader wants it. The block begins with an R: or Received: line and
// ends at an empty line (which is shown); a line that is not a header also
// ends it, so a text written straight after the R: lines is never hidden.
struct RoutingFilter {
    int state = 0; // 0 before the block, 1 inside, 2 after
    bool hide(const char* text) {
        if (state == 0) {
            if (std::strncmp(text, "R:", 2) == 0 || strncasecmp(text, "Received:", 9) == 0) {
                state = 1;
                return true;
            }
            return false;
        }
        if (state == 1) {
            if (text[0] == '\n' || text[0] == '\r' || !routing_line(text)) {
                state = 2;
                return false;
            }
            return true;
        }
        return false;
    }
};

// A reading that stopped inside a message (a page ended, or the text waits
// for room on the connection): the message's body stays loaded.
constexpr uint32_t READ_STOPPED = PMS_MODE_READ_PAUSED | PMS_MODE_READ_WAITING;

// A stopped message the user leaves: its body is no longer needed.
void read_abandon(PmsSession* ps) {
    if (ps->mode & READ_STOPPED)
        pms_msg_release_body(pms_msg_find(static_cast<unsigned>(ps->reading_number)));
    ps->mode &= ~READ_STOPPED;
    ps->page_lines = 0;
}

// The user's connection takes more output now.
bool has_room(const PmsSession* ps) {
    return !ps->session || (stream_poll(&ps->session->uplink) & SP_ROOM) != 0;
}
} // namespace

bool pms_at_pattern_match(const char* pattern, const char* at) {
    if (!at[0]) return pattern[0] == '*';
    return util_wild_match(pattern, at) == 0;
}

// ---- list engine ----

void pms_list_line(Out* os, const PmsMessage* m, uint32_t mode) {
    // The subject is whatever the sender wrote, mail from the Internet too.
    char subject[sizeof m->subject * 2];
    util_visible(m->subject, subject, sizeof subject, false);
    if (mode & PMS_MODE_OLR) {
        out_printf(os, "%6u %c%c %6u %-6.6s %-6.6s %-6.6s %s %s\n", m->number, m->type, m->status,
                   static_cast<unsigned>(m->size), m->to, m->at[0] ? m->at : pms_call_base(),
                   m->from, util_fmt_ddmm_hhmm(m->received), subject);
        return;
    }
    char size[16], when[16];
    if (m->size > 9999)
        std::snprintf(size, sizeof size, "%3dK", m->size / 1000);
    else
        std::snprintf(size, sizeof size, "%4d", m->size);
    uint32_t now = pms_now();
    time_t t = m->received;
    util_strncpy(when,
                 now > m->received && now - m->received > LIST_DATE_AFTER ? util_fmt_ddmm(t)
                                                                          : util_fmt_hhmm(t),
                 sizeof when - 1);
    out_printf(os, "%5u %c%c %s %s  %-6s %c%-6.6s %-6s %.34s\r", m->number, m->type, m->status,
               when, size, m->to, m->at[0] ? '@' : ' ', m->at, m->from, subject);
}

int pms_list_one(PmsSession* ps, const PmsMessage* m, int* counter) {
    Out* os = pms_out(ps);
    if (!pms_msg_listable(m, ps->user.call, pms_level(ps), hide_bulletins(ps))) return 0;
    int page = ps->user.page_length;
    if ((page != 0 && *counter == 0) || (page == 0 && *counter % 20 == 0)) {
        if (ps->mode & PMS_MODE_OLR)
            out_puts(os, "  Msg# TS   Size To     At     From   Date  Time  Subject\r");
        else
            out_puts_colour(os, -5, " Msg# TS Rcvd  Size  To      At     From   Subject\r");
    }
    pms_list_line(os, m, ps->mode);
    (*counter)++;
    return 1;
}

void pms_list_continue(PmsSession* ps) {
    Out* os = pms_out(ps);
    int a = ps->user.last_listed, b = ps->list_bound, c = ps->list_max;
    int d = ps->user.page_length > 2 ? ps->user.page_length - 2 : ps->user.page_length;
    ps->mode &= ~PMS_MODE_LIST_PAUSED;
    ps->page_lines = 0;
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (static_cast<int>(m->number) <= a) continue;
        if (static_cast<int>(m->number) > b) break;
        ps->user.last_listed = m->number;
        if (!pms_list_one(ps, m, &shown)) continue;
        ps->page_lines = shown;
        ps->list_count++;
        if (c != 0 && ps->list_count >= c) break;
        if (d != 0 && shown >= d) {
            ps->mode |= PMS_MODE_LIST_PAUSED;
            ps->page_lines = 0;
            break;
        }
    }
    if (shown == 0) {
        ps->mode &= ~PMS_MODE_LIST_PAUSED;
        txt_printf(os, TXT_NO_MESSAGES);
    }
}

void pms_list_matching(PmsSession* ps, const char* to, const char* from, const char* at) {
    Out* os = pms_out(ps);
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (matches(m, to, from, at)) pms_list_one(ps, m, &shown);
    if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
}

int pms_cmd_list(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    char kind = argv[0][1];
    int n = argc >= 2 ? std::atoi(argv[1]) : LIST_DEFAULT;
    if (n <= 0) n = LIST_DEFAULT;
    ps->list_count = 0;
    if (!kind) {
        if (argc >= 2) {
            int c = std::atoi(argv[1]);
            int e = argc >= 3 ? std::atoi(argv[2]) : LIST_ALL;
            ps->user.last_listed = (c < e ? c : e) - 1;
            ps->list_bound = c > e ? c : e;
        } else {
            ps->list_bound = LIST_ALL;
        }
        ps->list_max = 0;
        pms_list_continue(ps);
        return 0;
    }
    if (kind == 'B' || kind == 'L' || kind == 'P') {
        int shown = 0;
        for (const PmsMessage* m = last_message(); m && shown < n; m = prev_message(m)) {
            if (kind == 'B' && m->type != PMS_TYPE_B) continue;
            if (kind == 'P' && m->type != PMS_TYPE_P) continue;
            if (pms_list_one(ps, m, &shown)) ps->user.last_listed = m->number;
        }
        if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
        return 0;
    }
    ps->user.last_listed = -1;
    ps->list_bound = 100000;
    ps->list_max = n;
    pms_list_continue(ps);
    return 0;
}

int pms_cmd_list_addr(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    const char *to, *from, *at;
    if (parse_selectors(os, argc, argv, &to, &from, &at)) pms_list_matching(ps, to, from, at);
    return 0;
}

int pms_cmd_lm(PmsSession* ps, int, char**) {
    pms_list_matching(ps, ps->user.call, "*", "*");
    return 0;
}

int pms_cmd_mine(PmsSession* ps, int, char**) {
    pms_list_matching(ps, "*", ps->user.call, "*");
    return 0;
}

int pms_cmd_ln(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (is_users_new_mail(ps, m)) pms_list_one(ps, m, &shown);
    if (shown == 0) txt_printf(os, TXT_NEW_MESSAGES, 0, 's');
    return 0;
}

int pms_cmd_lmid(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (util_wild_match(argv[1], m->mid) == 0) pms_list_one(ps, m, &shown);
    if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
    return 0;
}

int pms_cmd_list_status(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    char status = argv[0][1];
    if (status == 'U') status = PMS_ST_NEW;
    if (status == 'Q') status = PMS_ST_FWD;
    const char* to = argc >= 2 ? argv[1] : "*";
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (m->status == status && util_wild_match(to, m->to) == 0) pms_list_one(ps, m, &shown);
    if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
    return 0;
}

int pms_cmd_ls(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    int shown = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (util_stristr(m->subject, argv[1])) pms_list_one(ps, m, &shown);
    if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
    return 0;
}

int pms_cmd_lt(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    int shown = 0, level = pms_level(ps);
    for (PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (!pms_msg_text_visible(m, ps->user.call, level) || !pms_msg_load_body(m)) continue;
        bool found = false;
        for (const Mbuf* b = m->body; b && !found; b = list_next(b))
            found = util_stristr(reinterpret_cast<const char*>(b->data), argv[1]) != nullptr;
        pms_msg_release_body(m);
        if (found) pms_list_one(ps, m, &shown);
    }
    if (shown == 0) txt_printf(os, TXT_NO_MESSAGES);
    return 0;
}

int pms_cmd_lc(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    const char* pattern = argc >= 2 ? argv[1] : "*";
    out_printf(os, "Bulletin Categories matching '%s':\r\r", pattern);
    struct Category {
        char name[PMS_CALL_MAX + 1];
        int count;
    };
    Category table[LC_MAX];
    int n = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (m->type != PMS_TYPE_B || util_wild_match(pattern, m->to) != 0) continue;
        int i = 0;
        while (i < n && strcasecmp(table[i].name, m->to) != 0)
            i++;
        if (i == n) {
            if (n == LC_MAX) break;
            util_strncpy(table[n].name, m->to, PMS_CALL_MAX);
            table[n++].count = 0;
        }
        table[i].count++;
    }
    if (n > 1)
        std::qsort(table, static_cast<size_t>(n), sizeof table[0],
                   [](const void* x, const void* y) {
                       return strcasecmp(static_cast<const Category*>(x)->name,
                                         static_cast<const Category*>(y)->name);
                   });
    for (int i = 0; i < n; i++) {
        out_printf(os, " %-6s %-3d", table[i].name, table[i].count);
        if (i % 7 == 6) out_putc(os, '\r');
    }
    if (n % 7 != 0) out_putc(os, '\r');
    return 0;
}

int pms_cmd_lup(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    struct Count {
        char call[PMS_CALL_MAX + 1];
        int count;
    };
    std::vector<Count> table;
    int n = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (m->type != PMS_TYPE_P || m->status != PMS_ST_NEW) continue;
        int i = 0;
        while (i < n && strcasecmp(table[i].call, m->to) != 0)
            i++;
        if (i == n) {
            table.push_back(Count{});
            util_strncpy(table[i].call, m->to, PMS_CALL_MAX);
            n++;
        }
        table[i].count++;
    }
    if (n == 0) {
        txt_printf(os, TXT_NONE);
        return 0;
    }
    out_puts(os, "Unread mail Totals:\r\r");
    out_puts_colour(os, -5, "  Callsign  Unread\r");
    for (int i = 0; i < n; i++)
        out_printf(os, "%10s    %d\r", table[i].call, table[i].count);
    return 0;
}

// ---- read engine ----

int pms_cmd_read(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int first;
    if (util_is_number(argv[0])) {
        ps->show_headers = 0;
        first = 0;
    } else if (argc < 2 || argv[1][0] == '?') {
        txt_printf(os, TXT_SYNTAX,
                   ps->show_headers ? "RH <number> [number ...]" : "R[ead] <number> [number ...]");
        return 0;
    } else {
        ps->show_headers = argv[0][1] == 'H';
        first = 1;
    }
    read_abandon(ps);
    reading_list_clear(ps);
    // The last word may hold the rest of a long line: every number in it counts.
    for (int i = first; i < argc; i++) {
        char copy[CMD_LINE_MAX];
        util_strncpy(copy, argv[i], sizeof copy - 1);
        char* save = nullptr;
        for (char* t = strtok_r(copy, " \t", &save); t; t = strtok_r(nullptr, " \t", &save))
            if (!reading_list_add(ps, std::atoi(t))) break;
    }
    reading_list_start(ps);
    return 0;
}

void pms_read_matching(PmsSession* ps, const char* to, const char* from, const char* at) {
    read_abandon(ps);
    reading_list_clear(ps);
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (matches(m, to, from, at) && !reading_list_add(ps, m->number)) break;
    reading_list_start(ps);
}

int pms_cmd_read_addr(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    const char *to, *from, *at;
    if (parse_selectors(os, argc, argv, &to, &from, &at)) pms_read_matching(ps, to, from, at);
    return 0;
}

int pms_cmd_rm(PmsSession* ps, int, char** argv) {
    bool only_new = argv[0][1] == 'N';
    read_abandon(ps);
    reading_list_clear(ps);
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (strcasecmp(m->to, ps->user.call) != 0) continue;
        if (only_new && m->status != PMS_ST_NEW) continue;
        if (!reading_list_add(ps, m->number)) break;
    }
    reading_list_start(ps);
    return 0;
}

void pms_read_next(PmsSession* ps) {
    Out* os = pms_out(ps);
    if (ps->list_remaining <= 0) {
        txt_printf(os, TXT_NO_MESSAGES);
        return;
    }
    int number = ps->reading_list[ps->list_pos++];
    ps->list_remaining--;
    PmsMessage* m = pms_msg_find(static_cast<unsigned>(number));
    if (!m) {
        txt_printf(os, TXT_NOT_FOUND_MSG, static_cast<unsigned>(number));
        return;
    }
    if (!pms_msg_text_visible(m, ps->user.call, pms_level(ps))) {
        txt_printf(os, TXT_ACCESS_DENIED, number);
        return;
    }
    if (!pms_msg_load_body(m)) {
        txt_printf(os, TXT_ERROR);
        return;
    }
    out_puts_colour(os, -5, "Msg#: ");
    out_printf(os, "%u  ", m->number);
    out_puts_colour(os, -5, "Type: ");
    out_printf(os, "%c%c  ", m->type, m->status);
    out_puts_colour(os, -5, "Size: ");
    out_printf(os, "%d", m->size);
    time_t t = m->received;
    out_puts_colour(os, -5, "\rRcvd: ");
    out_puts(os, util_fmt_ddmmyy(t));
    out_puts(os, " at ");
    out_puts(os, util_fmt_hhmm(t));
    out_puts_colour(os, -5, "\rFrom: ");
    out_puts_visible(os, m->from);
    out_puts_colour(os, -5, "\rTo:   ");
    out_puts_visible(os, m->to);
    if (m->at[0]) out_printf(os, " @ %s", m->at);
    out_putc(os, '\r');
    ps->page_lines = 4;
    if (m->mid[0]) {
        out_printf_colour(os, -5, "%cID:  ", m->type == PMS_TYPE_B ? 'B' : 'M');
        out_printf(os, "%s\r", m->mid);
        ps->page_lines++;
    }
    out_puts_colour(os, -5, "Subj: ");
    out_puts_visible(os, m->subject);
    out_puts(os, "\r\r");
    ps->page_lines += 2;
    ps->reading_number = number;
    ps->reading_line = 1;
    ps->current = number;
    ps->read_count++;
    ps->user.msgs_read++;
    pms_read_page(ps);
}

void pms_read_page(PmsSession* ps) {
    Out* os = pms_out(ps);
    PmsMessage* m = pms_msg_find(static_cast<unsigned>(ps->reading_number));
    ps->mode &= ~READ_STOPPED;
    if (!m) {
        txt_printf(os, TXT_ERROR);
        return;
    }
    // Something let go of every loaded text while the reading waited.
    if (!m->body && !pms_msg_load_body(m)) {
        txt_printf(os, TXT_ERROR);
        return;
    }
    bool paging = !(ps->mode & PMS_MODE_OLR) && ps->user.page_length > 2;
    RoutingFilter filter;
    int index = 0;
    for (const Mbuf* b = m->body; b; b = list_next(b)) {
        index++;
        const char* text = reinterpret_cast<const char*>(b->data);
        bool hidden = filter.hide(text) && !ps->show_headers;
        if (index < ps->reading_line) continue;
        if (!hidden && !has_room(ps)) {
            // A long text goes out as the connection takes it.
            ps->mode |= PMS_MODE_READ_WAITING;
            return;
        }
        ps->reading_line++;
        if (hidden) continue;
        out_puts_visible(os, text);
        if (!paging) continue;
        ps->page_lines++;
        if (ps->page_lines >= ps->user.page_length - 2 && list_next(b)) {
            ps->mode |= PMS_MODE_READ_PAUSED;
            ps->page_lines = 0;
            return;
        }
    }
    out_printf(os, "\r[ end of message %d ]\r", m->number);
    if (is_users_new_mail(ps, m)) pms_msg_mark_read(m);
    pms_msg_release_body(m);
    ps->page_lines = 0;
}

// ---- pause answers (the input router's) ----

void pms_read_pause_answer(PmsSession* ps, const char* line) {
    Out* os = pms_out(ps);
    bool paused = (ps->mode & PMS_MODE_READ_PAUSED) != 0;
    switch (std::toupper(static_cast<unsigned char>(line[0]))) {
    case 'A':
        read_abandon(ps);
        txt_printf(os, TXT_ABORTED);
        if (ps->list_remaining > 0) pms_read_next(ps);
        break;
    case 'C':
        ps->user.page_length = 0;
        [[fallthrough]];
    case 0:
        // At the end of a message the next one follows; inside one, its
        // next page.
        if (paused)
            pms_read_page(ps);
        else if (ps->list_remaining > 0)
            pms_read_next(ps);
        break;
    case 'N':
        read_abandon(ps);
        if (ps->list_remaining > 0) pms_read_next(ps);
        break;
    case 'Q':
        read_abandon(ps);
        reading_list_clear(ps);
        break;
    case 'R':
        if (!paused) {
            char word[] = "SR";
            char* words[1] = {word};
            pms_reply_start(ps, 1, words);
        }
        break;
    default:
        break;
    }
}
