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
#include "base/mem.h"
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
// for room on the connection): its text stays held.
constexpr uint32_t READ_STOPPED = PMS_MODE_READ_PAUSED | PMS_MODE_READ_WAITING;

// A stopped message the user leaves: its text is no longer needed.
void read_abandon(PmsSession* ps) {
    pms_text_release(&ps->reading_text);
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

namespace {
// A listing that goes on as the user's connection takes it. It keeps the
// number of the last message it looked at, never a pointer into the store
// (a message may go meanwhile), and stops where it is when the mailbox
// has ended in its session.
struct ListFeed;
using ListSelect = bool (*)(const ListFeed* l, PmsMessage* m);
struct ListFeed {
    Session* session;
    PmsSession* ps;
    ListSelect selects;
    char to[CMD_LINE_MAX], from[CMD_LINE_MAX], at[CMD_LINE_MAX];
    char status;
    bool newest_first; // LB, LL, LP: from the newest back, at most `left`
    int left;
    int after;         // the last number looked at (-1 none; newest first: 65536 none)
    int bound;         // oldest first: numbers above it end the listing
    bool counted;      // L, LA, LO: counts in ps->list_count, ends at list_max
    bool marks_listed; // the user's last listed number follows the listing
    int shown;
    int none_text;
};

// Bytes a listed line is taken to be, for the piece a step writes.
constexpr int LIST_LINE_BYTES = 80;

bool select_matching(const ListFeed* l, PmsMessage* m) {
    return matches(m, l->to, l->from, l->at);
}
bool select_new_mail(const ListFeed* l, PmsMessage* m) {
    return is_users_new_mail(l->ps, m);
}
bool select_mid(const ListFeed* l, PmsMessage* m) {
    return util_wild_match(l->to, m->mid) == 0;
}
bool select_status(const ListFeed* l, PmsMessage* m) {
    return m->status == l->status && util_wild_match(l->to, m->to) == 0;
}
bool select_subject(const ListFeed* l, PmsMessage* m) {
    return util_stristr(m->subject, l->to) != nullptr;
}
bool select_text(const ListFeed* l, PmsMessage* m) {
    if (!pms_msg_text_visible(m, l->ps->user.call, pms_level(l->ps)) || !pms_msg_load_body(m))
        return false;
    bool found = false;
    for (const Mbuf* b = m->body; b && !found; b = list_next(b))
        found = util_stristr(reinterpret_cast<const char*>(b->data), l->to) != nullptr;
    pms_msg_release_body(m);
    return found;
}
bool select_type(const ListFeed* l, PmsMessage* m) {
    return !l->status || m->type == l->status;
}
bool select_all(const ListFeed*, PmsMessage*) {
    return true;
}

// The first message the listing has not looked at yet, or null at its end.
// Found by number: a message may have gone since the last step. The last
// one looked at, found by the store's index while it is still there, is
// the place to go on from; only when it has gone is the list walked.
PmsMessage* list_resume(const ListFeed* l) {
    if (PmsMessage* last = l->after >= 0 ? pms_msg_find(static_cast<unsigned>(l->after)) : nullptr)
        return l->newest_first ? const_cast<PmsMessage*>(prev_message(last)) : list_next(last);
    if (l->newest_first) {
        const PmsMessage* m = last_message();
        while (m && static_cast<int>(m->number) >= l->after)
            m = prev_message(m);
        return const_cast<PmsMessage*>(m);
    }
    PmsMessage* m = g_pms.messages;
    while (m && static_cast<int>(m->number) <= l->after)
        m = list_next(m);
    return m;
}

// The message after m in the listing's order, within its bounds.
PmsMessage* list_following(const ListFeed* l, PmsMessage* m) {
    if (l->newest_first) return l->left > 0 ? const_cast<PmsMessage*>(prev_message(m)) : nullptr;
    m = list_next(m);
    return m && static_cast<int>(m->number) <= l->bound ? m : nullptr;
}

bool list_feed_step(Out* os, void* state, int bytes) {
    ListFeed* l = static_cast<ListFeed*>(state);
    PmsSession* ps = l->ps;
    if (l->session->app_data != ps) return false;
    PmsMessage* m = list_resume(l);
    if (m && (l->newest_first ? l->left <= 0 : static_cast<int>(m->number) > l->bound)) m = nullptr;
    // The store does not change within a step: the walk goes on from m.
    for (int written = 0; m && written < bytes; m = list_following(l, m)) {
        l->after = m->number;
        if (l->marks_listed && !l->newest_first) ps->user.last_listed = m->number;
        if (!l->selects(l, m) || !pms_list_one(ps, m, &l->shown)) continue;
        written += LIST_LINE_BYTES;
        if (l->newest_first) {
            ps->user.last_listed = m->number;
            l->left--;
        }
        if (l->counted) {
            ps->page_lines = l->shown;
            ps->list_count++;
            if (ps->list_max != 0 && ps->list_count >= ps->list_max) return false;
        }
    }
    if (m) return true;
    if (l->shown == 0) txt_printf(os, l->none_text, 0, 's');
    return false;
}

void list_feed_done(void* state) {
    mem_free(state);
}

// A listing of what selects picks, oldest first; the rest of the record
// (patterns, limits) is the caller's to fill in *made.
ListFeed* list_feed_new(PmsSession* ps, ListSelect selects) {
    ListFeed* l = mem_new<ListFeed>();
    if (!l) {
        txt_printf(pms_out(ps), TXT_NO_MEMORY);
        return nullptr;
    }
    *l = ListFeed{};
    l->session = ps->session;
    l->ps = ps;
    l->selects = selects;
    l->after = -1;
    l->bound = LIST_ALL;
    l->none_text = TXT_NO_MESSAGES;
    return l;
}

// The listing goes out as the connection takes it.
void list_feed_start(PmsSession* ps, ListFeed* l) {
    if (l) out_feed(pms_out(ps), OutFeed{list_feed_step, list_feed_done, l});
}

void copy_pattern(char* to, const char* from) {
    util_strncpy(to, from, CMD_LINE_MAX - 1);
}
} // namespace

void pms_list_continue(PmsSession* ps) {
    Out* os = pms_out(ps);
    int a = ps->user.last_listed, b = ps->list_bound, c = ps->list_max;
    int d = ps->user.page_length > 2 ? ps->user.page_length - 2 : ps->user.page_length;
    ps->mode &= ~PMS_MODE_LIST_PAUSED;
    ps->page_lines = 0;
    if (d == 0) {
        // Without pages nothing stops the listing: however long, it goes
        // out as the connection takes it.
        ListFeed* l = list_feed_new(ps, select_all);
        if (!l) return;
        l->after = a;
        l->bound = b;
        l->counted = l->marks_listed = true;
        list_feed_start(ps, l);
        return;
    }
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
    ListFeed* l = list_feed_new(ps, select_matching);
    if (!l) return;
    copy_pattern(l->to, to);
    copy_pattern(l->from, from);
    copy_pattern(l->at, at);
    list_feed_start(ps, l);
}

int pms_cmd_list(PmsSession* ps, int argc, char** argv) {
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
        ListFeed* l = list_feed_new(ps, select_type);
        if (!l) return 0;
        l->status = kind == 'B' ? PMS_TYPE_B : kind == 'P' ? PMS_TYPE_P : 0;
        l->newest_first = true;
        l->left = n;
        l->after = LIST_ALL;
        list_feed_start(ps, l);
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
    ListFeed* l = list_feed_new(ps, select_new_mail);
    if (!l) return 0;
    l->none_text = TXT_NEW_MESSAGES;
    list_feed_start(ps, l);
    return 0;
}

int pms_cmd_lmid(PmsSession* ps, int, char** argv) {
    ListFeed* l = list_feed_new(ps, select_mid);
    if (!l) return 0;
    copy_pattern(l->to, argv[1]);
    list_feed_start(ps, l);
    return 0;
}

int pms_cmd_list_status(PmsSession* ps, int argc, char** argv) {
    ListFeed* l = list_feed_new(ps, select_status);
    if (!l) return 0;
    char status = argv[0][1];
    if (status == 'U') status = PMS_ST_NEW;
    if (status == 'Q') status = PMS_ST_FWD;
    l->status = status;
    copy_pattern(l->to, argc >= 2 ? argv[1] : "*");
    list_feed_start(ps, l);
    return 0;
}

int pms_cmd_ls(PmsSession* ps, int, char** argv) {
    ListFeed* l = list_feed_new(ps, select_subject);
    if (!l) return 0;
    copy_pattern(l->to, argv[1]);
    list_feed_start(ps, l);
    return 0;
}

int pms_cmd_lt(PmsSession* ps, int, char** argv) {
    ListFeed* l = list_feed_new(ps, select_text);
    if (!l) return 0;
    copy_pattern(l->to, argv[1]);
    list_feed_start(ps, l);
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
    if (!pms_text_hold(&ps->reading_text, m)) {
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
    ps->reading_at = ps->reading_text.body;
    ps->reading_filter = 0;
    ps->reading_offset = 0;
    ps->reading_number = number;
    ps->current = number;
    ps->read_count++;
    ps->user.msgs_read++;
    pms_read_page(ps);
}

namespace {
// Keeps where the reading goes on after it stopped.
void read_keep(PmsSession* ps, const Mbuf* next, const RoutingFilter& filter) {
    ps->reading_at = next;
    ps->reading_filter = filter.state;
}

// The most of one line written before the connection is asked for room
// again: a line longer than all a connection and its stream keep goes out
// in parts as the reader takes them.
constexpr int READ_PIECE = 4096;

// Writes the line from where it stopped, a part at a time while the
// connection has room: true once its end has gone.
bool write_line(PmsSession* ps, Out* os, const char* text) {
    for (;;) {
        if (!has_room(ps)) return false;
        const char* from = text + ps->reading_offset;
        // Enough beyond the part for its last character to be whole.
        int length = static_cast<int>(strnlen(from, READ_PIECE + UTIL_VISIBLE_MAX));
        ps->reading_offset += out_write_visible_part(os, from, length, READ_PIECE);
        if (!text[ps->reading_offset]) return true;
    }
}
} // namespace

void pms_read_page(PmsSession* ps) {
    Out* os = pms_out(ps);
    bool waited = (ps->mode & PMS_MODE_READ_WAITING) != 0;
    ps->mode &= ~READ_STOPPED;
    // What has begun to go out, the page or the whole text when pages are
    // off, goes whole from the text held, also when the message is edited
    // or killed while it waits for room: a reader never gets a cut line. A
    // message killed while its reading sat at a page's end ends the reading
    // there with an error, whatever message has its number since; one
    // edited goes on with the text it began.
    PmsMessage* m = ps->reading_text.of;
    if (!m && !waited) {
        pms_text_release(&ps->reading_text);
        txt_printf(os, TXT_ERROR);
        return;
    }
    bool paging = !(ps->mode & PMS_MODE_OLR) && ps->user.page_length > 2;
    RoutingFilter filter;
    filter.state = ps->reading_filter;
    for (const Mbuf* b = ps->reading_at; b; b = list_next(b)) {
        const char* text = reinterpret_cast<const char*>(b->data);
        RoutingFilter before = filter;
        bool hidden = filter.hide(text) && !ps->show_headers;
        if (!hidden && !write_line(ps, os, text)) {
            // A long text goes out as the connection takes it.
            ps->mode |= PMS_MODE_READ_WAITING;
            read_keep(ps, b, before);
            return;
        }
        ps->reading_offset = 0;
        if (hidden || !paging) continue;
        ps->page_lines++;
        if (ps->page_lines >= ps->user.page_length - 2 && list_next(b)) {
            ps->mode |= PMS_MODE_READ_PAUSED;
            ps->page_lines = 0;
            read_keep(ps, list_next(b), filter);
            return;
        }
    }
    out_printf(os, "\r[ end of message %d ]\r", ps->reading_number);
    if (m && is_users_new_mail(ps, m)) pms_msg_mark_read(m);
    pms_text_release(&ps->reading_text);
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
