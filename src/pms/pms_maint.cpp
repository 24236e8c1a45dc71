// Mailbox commands that change the store: kill, hold and release, unread,
// the header and white-pages edit dialogues, copies and replies, messages
// to and from files, and the forwarding controls. Who may do what is
// decided by the rules of pms_access.h.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_access.h"
#include "pms/pms_cmds.h"
#include "pms/pms_entry.h"
#include "pms/pms_file.h"
#include "pms/pms_fwd.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_route.h"
#include "pms/pms_screen.h"
#include "pms/pms_session.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"
#include "pms/pms.h"
#include "session/session.h"

namespace {
constexpr int TXT_NOT_FOUND_MSG = 6002, TXT_DELETED = 6003, TXT_READ_FIRST = 6004,
              TXT_SUBJECT = 6005, TXT_ENTER_TEXT = 6006, TXT_ACCESS_DENIED = 6009,
              TXT_NOTHING_QUEUED = 6011, TXT_RELEASED = 6018;

int session_number(const PmsSession* ps) {
    return ps && ps->session ? ps->session->number : 0;
}

// Calls each number in the words from the second on (the last word may
// hold the rest of the line).
template <typename Fn> void for_each_number(int argc, char** argv, Fn fn) {
    for (int i = 1; i < argc; i++) {
        char copy[CMD_LINE_MAX];
        util_strncpy(copy, argv[i], sizeof copy - 1);
        char* save = nullptr;
        for (char* t = strtok_r(copy, " \t,", &save); t; t = strtok_r(nullptr, " \t,", &save))
            fn(static_cast<unsigned>(std::strtoul(t, nullptr, 10)));
    }
}

void kill_one(PmsSession* ps, PmsMessage* m) {
    Out* os = pms_out(ps);
    unsigned number = m->number;
    pms_msg_kill(m);
    txt_printf(os, TXT_DELETED, number);
    if (ps->current == static_cast<int32_t>(number)) ps->current = 0;
}

void print_killed(Out* os, int n) {
    out_printf(os, "\r%d messages killed\r", n);
}

// ---- the header edit dialogue ----

void hdr_edit_show(Out* os, const PmsMessage* m) {
    pms_list_line(os, m, 0);
    out_printf(os, "\tMsg ID: <%s>", m->mid);
    if (m->at[0]) out_printf(os, "  Haddr: %s", m->at);
    out_puts_colour(os, -3,
                    "\r\r  t<Y>pe  <S>tatus  <T>o  <F>rom  <A>t  s<U>bject  <M>id  <CR> = "
                    "done\r>");
}

// A header field holds one word of printable characters: the header line
// is split at blanks.
bool known_status(char c) {
    return std::strchr("NR$FHDX", c) != nullptr;
}

// ---- the white-pages edit dialogue ----

void wp_edit_show(PmsSession* ps, const PmsWpEntry* e) {
    Out* os = pms_out(ps);
    if (!e) {
        txt_printf(os, TXT_ERROR);
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
        return;
    }
    char line[160];
    out_putc(os, '\r');
    out_puts(os, pms_wp_format_line(e, line, sizeof line));
    out_puts_colour(os, -3,
                    "\r <H>omebbs    <N>ame    <Q>th    <Z>ip    <G>uess    <U>ser    "
                    "<I>s-bbs\r <D>elete     <R>edate  <L>ock");
    out_puts_colour(os, -4, "    Or <cr> to accept >");
    out_set_colour(os, -1);
}

void wp_edit_end(PmsSession* ps, bool save) {
    Out* os = pms_out(ps);
    if (save) pms_wp_save();
    out_puts_colour(os, -4, "\rEdit done.\r");
    ps->state = PMS_IN_COMMAND;
    pms_prompt(ps);
}

// ---- copies ----

// The at of a copy: after an '@' in the destination, else the first
// non-empty following word (a lone "@" is skipped).
void copy_address(int argc, char** argv, char* to, char* at) {
    char dest[80];
    util_strncpy(dest, argv[2], sizeof dest - 1);
    at[0] = 0;
    if (char* sign = std::strchr(dest, '@')) {
        *sign = 0;
        pms_first_word(sign + 1, PMS_AT_MAX, at);
    } else {
        for (int i = 3; i < argc && !at[0]; i++)
            pms_first_word(argv[i][0] == '@' ? argv[i] + 1 : argv[i], PMS_AT_MAX, at);
    }
    util_strupr(dest);
    pms_first_word(dest, PMS_CALL_MAX, to);
    util_strupr(at);
}

bool add_line(PmsMessage* m, const char* text, Mbuf** tail) {
    return pms_body_add(&m->body, text, static_cast<int>(std::strlen(text)), tail);
}
} // namespace

// ---- kill ----

PmsMessage* pms_msg_by_arg(Out* os, int argc, char** argv) {
    if (argc < 2 || !util_is_number(argv[1])) {
        switch (argv[0][0]) {
        case 'K':
            txt_printf(os, TXT_SYNTAX, "K[>|<|F|M|R|ill] <number> [number ...]");
            break;
        case 'R':
            txt_printf(os, TXT_SYNTAX, "R[ead] <number> [number ...]");
            break;
        case 'S':
            txt_printf(os, TXT_SYNTAX, "SR <number>");
            break;
        default:
            txt_printf(os, TXT_SYNTAX_ERROR);
            break;
        }
        return nullptr;
    }
    unsigned number = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    PmsMessage* m = pms_msg_find(number);
    if (!m) txt_printf(os, TXT_NOT_FOUND_MSG, number);
    return m;
}

int pms_kill_matching(const char* to, const char* from, const char* at) {
    int n = 0;
    for (PmsMessage *m = g_pms.messages, *next; m; m = next) {
        next = list_next(m);
        if (util_wild_match(to, m->to) != 0 || util_wild_match(from, m->from) != 0 ||
            !pms_at_pattern_match(at, m->at))
            continue;
        pms_msg_kill(m);
        n++;
    }
    if (n) pms_held_save();
    return n;
}

int pms_kill_by_status(const char* to, char status) {
    int n = 0;
    for (PmsMessage *m = g_pms.messages, *next; m; m = next) {
        next = list_next(m);
        if (m->status != status || util_wild_match(to, m->to) != 0) continue;
        pms_msg_kill(m);
        n++;
    }
    if (n) pms_held_save();
    return n;
}

int pms_cmd_kill(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    char kind = argv[0][1];
    int level = pms_level(ps);
    if (kind == '<' || kind == '>') {
        if (!pms_may_kill_pattern(argv[1], ps->user.call, level)) {
            txt_printf(os, TXT_DENIED);
            return 0;
        }
        print_killed(os, kind == '<' ? pms_kill_matching("*", argv[1], "*")
                                     : pms_kill_matching(argv[1], "*", "*"));
        return 0;
    }
    if (argc == 2) {
        PmsMessage* m = pms_msg_by_arg(os, argc, argv);
        if (!m) return 0;
        if (!pms_msg_access(m, ps->user.call, level)) {
            txt_printf(os, TXT_DENIED);
            return 0;
        }
        kill_one(ps, m);
        pms_held_save();
        return 0;
    }
    for_each_number(argc, argv, [&](unsigned number) {
        PmsMessage* m = pms_msg_find(number);
        if (!m)
            txt_printf(os, TXT_NOT_FOUND_MSG, number);
        else if (pms_msg_access(m, ps->user.call, level))
            kill_one(ps, m);
    });
    pms_held_save();
    return 0;
}

int pms_cmd_kat(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    print_killed(os, pms_kill_matching("*", "*", argv[1]));
    return 0;
}

int pms_cmd_kf(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    print_killed(os, pms_kill_by_status(argc >= 2 ? argv[1] : "*", PMS_ST_DONE));
    return 0;
}

int pms_cmd_kh(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    print_killed(os, pms_kill_by_status(argc >= 2 ? argv[1] : "*", PMS_ST_HELD));
    return 0;
}

int pms_cmd_km(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    print_killed(os, pms_kill_by_status(ps->user.call, PMS_ST_READ));
    return 0;
}

int pms_cmd_kr(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    print_killed(os, pms_kill_by_status(argc >= 2 ? argv[1] : "*", PMS_ST_READ));
    return 0;
}

// ---- hold and release ----

int pms_cmd_hold(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int n = 0;
    for_each_number(argc, argv, [&](unsigned number) {
        PmsMessage* m = pms_msg_find(number);
        if (!m) {
            txt_printf(os, TXT_NOT_FOUND_MSG, number);
            return;
        }
        if (m->status == PMS_ST_HELD) return;
        pms_msg_set_status(m, PMS_ST_HELD);
        log_printf(LOG_PMS, LVL_INFO, "[%d] Msg %d held", session_number(ps), m->number);
        n++;
    });
    out_printf_colour(os, -4, "\r%d Messages Held\r", n);
    return 0;
}

void pms_msg_unhold(PmsMessage* m, int session) {
    pms_held_remove(m->number);
    pms_msg_set_status(m, pms_msg_initial_status(m));
    pms_route(m, LOG_PMS, session);
    log_printf(LOG_PMS, LVL_INFO, "[%d] Msg %d released", session, m->number);
}

int pms_cmd_uh(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int n = 0;
    auto release = [&](PmsMessage* m) {
        if (m->status != PMS_ST_HELD) return;
        pms_msg_unhold(m, session_number(ps));
        txt_printf(os, TXT_RELEASED, static_cast<unsigned>(m->number));
        n++;
    };
    if (strcasecmp(argv[1], "ALL") == 0) {
        for (PmsMessage* m = g_pms.messages; m; m = list_next(m))
            release(m);
    } else {
        for_each_number(argc, argv, [&](unsigned number) {
            PmsMessage* m = pms_msg_find(number);
            if (m)
                release(m);
            else
                txt_printf(os, TXT_NOT_FOUND_MSG, number);
        });
    }
    if (n == 0) return 0;
    pms_held_save();
    if (g_pms_cfg.fwd_kick_on_rcv) pms_fwd_kick();
    return 0;
}

int pms_cmd_unread(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    PmsMessage* m = pms_msg_by_arg(os, argc, argv);
    if (!m) return 0;
    if (!pms_msg_access(m, ps->user.call, pms_level(ps))) {
        txt_printf(os, TXT_DENIED);
        return 0;
    }
    // Only a read message becomes unread: held, awaiting forwarding or
    // failed mail keeps its status.
    if (m->status == PMS_ST_READ) pms_msg_mark_unread(m);
    ps->current = m->number;
    txt_printf(os, TXT_OK);
    return 0;
}

// ---- header edit ----

namespace {
// A word of the index line (an addressee, a sender, a message id): no
// control byte, which the line's reader would take for a gap.
bool index_word(const char* word) {
    for (const char* p = word; *p; p++)
        if (static_cast<unsigned char>(*p) <= ' ' || static_cast<unsigned char>(*p) == 0x7F)
            return false;
    return word[0] != 0;
}
} // namespace

int pms_cmd_eh(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    PmsMessage* m = pms_msg_by_arg(os, argc, argv);
    if (!m) return 0;
    ps->current = m->number;
    hdr_edit_show(os, m);
    ps->state = PMS_IN_HDR_EDIT;
    return 0;
}

void pms_hdr_edit_input(PmsSession* ps, char* line) {
    Out* os = pms_out(ps);
    PmsMessage* m = pms_msg_find(static_cast<unsigned>(ps->current));
    if (!m || ps->current == 0) {
        txt_printf(os, TXT_ERROR);
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
        return;
    }
    if (!line[0]) {
        if (pms_msg_load_body(m)) {
            pms_msg_rewrite(m);
            pms_msg_release_body(m);
        }
        pms_held_save();
        if (m->status == PMS_ST_FWD) pms_route(m, LOG_PMS, session_number(ps));
        out_puts(os, "\rEdit done.\r");
        ps->state = PMS_IN_COMMAND;
        pms_prompt(ps);
        return;
    }
    char field = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    const char* rest = line[1] == ' ' ? line + 1 : nullptr;
    while (rest && *rest == ' ')
        rest++;
    if (rest && *rest) {
        char value[128];
        util_strncpy(value, rest, sizeof value - 1);
        if (field != 'U') util_strupr(value);
        char word[PMS_AT_MAX + 1];
        switch (field) {
        case '@':
        case 'A':
            pms_msg_edit_at(m, value);
            break;
        case 'F':
            pms_first_word(value, PMS_CALL_MAX, word);
            if (index_word(word)) util_strncpy(m->from, word, PMS_CALL_MAX);
            break;
        case 'M':
            pms_first_word(value, PMS_MID_MAX, word);
            if (index_word(word)) util_strncpy(m->mid, word, PMS_MID_MAX);
            break;
        case 'S':
            pms_msg_edit_status(m, value[0]);
            break;
        case 'T': {
            // "T Q8ABC@QB7XYZ" gives the addressee and where it is, as
            // when a message is sent: an "@" kept in the addressee would
            // be read back from the index as the start of its place.
            char* at = std::strchr(value, '@');
            if (at) *at++ = 0;
            pms_first_word(value, PMS_CALL_MAX, word);
            if (index_word(word)) util_strncpy(m->to, word, PMS_CALL_MAX);
            if (at && *util_skip_space(at)) pms_msg_edit_at(m, util_skip_space(at));
            break;
        }
        case 'U':
            util_rtrim(value);
            for (char* p = value; *p; p++)
                if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
            util_strncpy(m->subject, value, PMS_SUBJECT_MAX);
            break;
        case 'Y':
            if (value[0] == PMS_TYPE_P || value[0] == PMS_TYPE_B) m->type = value[0];
            break;
        default:
            break;
        }
    }
    hdr_edit_show(os, m);
}

// ---- white-pages edit ----

int pms_cmd_ec(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    util_strncpy(ps->edit_call, util_call_base(argv[1]), sizeof ps->edit_call - 1);
    util_strupr(ps->edit_call);
    ps->state = PMS_IN_WP_EDIT;
    if (const PmsWpEntry* e = pms_wp_find(ps->edit_call))
        wp_edit_show(ps, e);
    else
        out_printf_colour(os, -3, "\r%s not in WP database.. Create y/n ?\r", ps->edit_call);
    return 0;
}

void pms_wp_edit_input(PmsSession* ps, char* line) {
    Out* os = pms_out(ps);
    ArgWords<2> words;
    int argc = util_parse_args(line, words);
    if (argc == 0) return wp_edit_end(ps, true);
    PmsWpEntry* e = pms_wp_find(ps->edit_call);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][0])));
    if (!e) {
        if (c != 'Y') return wp_edit_end(ps, false);
        e = pms_wp_new(ps->edit_call);
        if (e) e->last_update = pms_now();
        return wp_edit_show(ps, e);
    }
    if (argc >= 2) {
        char value[33];
        util_strncpy(value, words[1], 32);
        switch (c) {
        case 'H':
            if (char* dot = std::strchr(value, '.')) {
                *dot = 0;
                pms_wp_set_home(e, value);
                pms_wp_set_route(e, dot + 1);
            } else {
                pms_wp_set_home(e, value);
                pms_wp_fill_route(e);
            }
            break;
        case 'N':
            pms_wp_set_name(e, value);
            break;
        case 'Q':
            pms_wp_set_qth(e, value);
            break;
        case 'Z':
            pms_wp_set_zip(e, value);
            break;
        default:
            break;
        }
    } else {
        switch (c) {
        case 'D':
            pms_wp_delete(e);
            pms_wp_save();
            out_printf_colour(os, -4, "\r%s deleted\r", ps->edit_call);
            ps->state = PMS_IN_COMMAND;
            pms_prompt(ps);
            return;
        case 'G':
        case 'I':
        case 'U':
            pms_wp_set_class(e, c);
            break;
        case 'R':
            e->last_update = pms_now();
            break;
        default:
            break;
        }
    }
    wp_edit_show(ps, e);
}

// ---- copy and reply ----

int pms_cmd_copy(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    unsigned number = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    PmsMessage* src = pms_msg_find(number);
    if (!src) {
        txt_printf(os, TXT_NOT_FOUND_MSG, number);
        return 0;
    }
    if (!pms_msg_text_visible(src, ps->user.call, pms_level(ps))) {
        txt_printf(os, TXT_ACCESS_DENIED, static_cast<int>(number));
        return 0;
    }
    char to[PMS_CALL_MAX + 1], at[PMS_AT_MAX + 1];
    copy_address(argc, argv, to, at);
    if (!to[0]) {
        txt_printf(os, TXT_SYNTAX_ERROR);
        return 0;
    }
    if (!pms_msg_load_body(src)) {
        txt_printf(os, TXT_ERROR);
        return 0;
    }
    PmsMessage* m = pms_msg_new();
    if (!m) {
        pms_msg_release_body(src);
        txt_printf(os, TXT_NO_MEMORY);
        return 0;
    }
    char type[2] = {argv[0][1] == 'B' ? PMS_TYPE_B : PMS_TYPE_P, 0};
    pms_msg_fill(m, type, to, at, ps->user.call, "", ps->user.call);
    if (m->type == PMS_TYPE_P) pms_address_complete(m);
    util_strncpy(m->subject, src->subject, PMS_SUBJECT_MAX);
    m->status = pms_msg_initial_status(m);
    char line[200];
    int n = std::snprintf(line, sizeof line, "Copy of message, originally from %s to %s", src->from,
                          src->to);
    if (src->at[0] && n > 0 && n < static_cast<int>(sizeof line))
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " @ %s", src->at);
    std::strncat(line, " :-\n", sizeof line - std::strlen(line) - 1);
    Mbuf* tail = nullptr;
    bool ok = add_line(m, line, &tail) && add_line(m, "\n", &tail);
    for (const Mbuf* b = pms_body_skip_rlines(src->body); b && ok; b = list_next(b))
        ok = add_line(m, reinterpret_cast<const char*>(b->data), &tail);
    pms_msg_release_body(src);
    if (!ok) {
        pms_msg_free(m);
        txt_printf(os, TXT_NO_MEMORY);
        return 0;
    }
    pms_entry_abort(ps);
    ps->draft = m;
    pms_entry_save(ps, 0);
    return PMS_CMD_PROMPTED;
}

void pms_show_to(Out* os, const PmsMessage* m) {
    out_printf(os, "To: %s @ %s\r", m->to, m->at[0] ? m->at : pms_call_base());
}

int pms_reply_start(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    PmsMessage* src;
    if (argc >= 2) {
        src = pms_msg_by_arg(os, argc, argv);
        if (!src) return 0;
        ps->current = src->number;
    } else {
        src = ps->current ? pms_msg_find(static_cast<unsigned>(ps->current)) : nullptr;
        if (!src) {
            txt_printf(os, TXT_READ_FIRST);
            return 0;
        }
    }
    int level = pms_level(ps);
    // A reply shows the message's sender and subject: only to one the
    // user may read.
    if (!pms_msg_text_visible(src, ps->user.call, level)) {
        txt_printf(os, TXT_ACCESS_DENIED, src->number);
        return 0;
    }
    if (level == LEVEL_GUEST && strcasecmp(src->from, pms_call_base()) != 0 &&
        strcasecmp(src->from, "SYSOP") != 0) {
        txt_printf(os, TXT_DENIED);
        return 0;
    }
    PmsMessage* m = pms_msg_new();
    if (!m) {
        txt_printf(os, TXT_NO_MEMORY);
        return 0;
    }
    char to[PMS_CALL_MAX + 1];
    util_strncpy(to, util_call_base(src->from), PMS_CALL_MAX);
    pms_msg_fill(m, "P", to, "", ps->user.call, "", ps->user.call);
    pms_address_complete(m);
    m->status = pms_msg_initial_status(m);
    if (!pms_entry_route_known(os, m)) {
        pms_msg_free(m);
        return 0;
    }
    pms_entry_abort(ps);
    ps->draft = m;
    if (src->subject[0]) {
        if (strncasecmp(src->subject, "Re:", 3) == 0)
            util_strncpy(m->subject, src->subject, PMS_SUBJECT_MAX);
        else
            std::snprintf(m->subject, sizeof m->subject, "Re: %.56s", src->subject);
        pms_show_to(os, m);
        txt_printf(os, TXT_ENTER_TEXT);
        ps->state = PMS_IN_BODY;
    } else {
        pms_show_to(os, m);
        txt_printf(os, TXT_SUBJECT);
        ps->state = PMS_IN_SUBJECT;
    }
    return 0;
}

// ---- files ----

namespace {
// A sysop-typed path: without surrounding quotes, '\' as '/'.
void file_argument(int argc, char** argv, char* path, size_t size) {
    char* text = argc < 4 ? argv[2] : util_join_args(argv + 2, argc - 2);
    char copy[CMD_LINE_MAX];
    util_strncpy(copy, text, sizeof copy - 1);
    char* p = copy;
    if (argc < 4) util_unquote(&p);
    util_strncpy(path, p, size - 1);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
}

int msg_to_file(Out* os, int argc, char** argv, const char* mode, const char* kind, int start) {
    unsigned number = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    PmsMessage* m = pms_msg_find(number);
    if (!m) {
        txt_printf(os, TXT_NOT_FOUND_MSG, number);
        return 0;
    }
    char path[PMS_PATH_MAX];
    file_argument(argc, argv, path, sizeof path);
    int rc = pms_msg_export(m, path, mode, kind, start);
    if (rc == 0)
        txt_printf(os, TXT_OK);
    else
        txt_printf(os, rc, path);
    return 0;
}
} // namespace

int pms_cmd_export(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    return msg_to_file(os, argc, argv, "a", "m", 2);
}

int pms_cmd_mf(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    return msg_to_file(os, argc, argv, "w", "t", argv[0][2] == 'H' ? 2 : 0);
}

int pms_cmd_make(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    char path[PMS_PATH_MAX];
    util_strncpy(path, argv[1], sizeof path - 1);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
    if (!plat_file_exists(path)) {
        txt_printf(os, TXT_NOT_FOUND, argv[1]);
        return 0;
    }
    mem_free(ps->import_source);
    size_t n = std::strlen(path) + 1;
    ps->import_source = static_cast<char*>(mem_alloc(n));
    if (!ps->import_source) {
        txt_printf(os, TXT_NO_MEMORY);
        return 0;
    }
    std::memcpy(ps->import_source, path, n);
    char word[3] = {'S', argv[0][1], 0};
    ArgWords<10> words = {}; // the entries past the last word stay null
    int count = 0;
    words[count++] = word;
    for (int i = 2; i < argc && count < 10; i++)
        words[count++] = argv[i];
    pms_entry_proposal(ps, count, words);
    if (ps->state == PMS_IN_COMMAND) {
        mem_free(ps->import_source);
        ps->import_source = nullptr;
    }
    return 0;
}

int pms_cmd_import(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    char path[PMS_PATH_MAX];
    util_strncpy(path, argv[1], sizeof path - 1);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
    int r = pms_import_file(path, session_number(ps));
    if (r >= 0)
        out_printf_colour(os, -4, "%d message(s) imported", r);
    else if (r == -2)
        txt_printf(os, TXT_NO_MEMORY);
    else
        txt_printf(os, TXT_NOT_FOUND, argv[1]);
    return 0;
}

// ---- forwarding controls ----

namespace {
// Some partner has mail waiting: node queues are not served by forwarding.
bool partner_mail_waiting() {
    for (const PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        if (q->type == PMS_QUEUE_PARTNER && pms_fwd_queue_pending(q->call, PMS_QUEUE_PARTNER))
            return true;
    return false;
}
} // namespace

int pms_cmd_ff(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    bool poll = argv[0][1] == 'P';
    const char* call = argc >= 2 ? argv[1] : nullptr;
    if (pms_fwd_running() >= g_pms_cfg.max_fwds) {
        out_puts_colour(os, -2, "Already at MaxFwds!\r");
        return 0;
    }
    if (!poll && (call ? !pms_fwd_queue_find(call, PMS_QUEUE_PARTNER) : !partner_mail_waiting())) {
        txt_printf(os, TXT_NOTHING_QUEUED);
        log_printf(LOG_PMS, LVL_DEBUG, "[%d] No Fwd Jobs", session_number(ps));
        return 0;
    }
    int mode = poll ? PMS_FWD_POLL : PMS_FWD_FORWARD;
    if (!call) {
        int started = 0;
        while (started < g_pms_cfg.max_fwds && pms_fwd_start(nullptr, mode) == 0)
            started++;
        if (started == 0) {
            txt_printf(os, TXT_ERROR);
            return 0;
        }
    } else if (pms_fwd_start(call, mode) != 0) {
        txt_printf(os, TXT_ERROR);
        return 0;
    }
    out_printf_colour(os, -4, "%s run initiated\r", poll ? "Polling" : "Forwarding");
    return 0;
}

int pms_cmd_sf(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    if (pms_fwd_stop_all() > 0)
        out_puts_colour(os, -4, "Forwarding stopped\r");
    else
        out_puts_colour(os, -2, "No forwarding to stop!\r");
    return 0;
}

int pms_cmd_vf(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    if (pms_fwd_running() == 0) pms_fwd_queues_purge();
    if (!g_pms_queues) {
        txt_printf(os, TXT_NOTHING_QUEUED);
        return 0;
    }
    for (const PmsFwdQueue* q = g_pms_queues; q; q = list_next(q)) {
        out_printf_colour(os, -5, "\rMessages queued for %s%s:\r", q->call, q->busy ? "*" : "");
        out_set_colour(os, -1);
        for (const PmsFwdJob* j = q->jobs; j; j = list_next(j)) {
            if (j->state == PMS_JOB_DONE) continue;
            if (j->state != PMS_JOB_QUEUED)
                out_printf(os, " %5d(%d)", static_cast<int>(j->number), j->state);
            else
                out_printf(os, " %5d", static_cast<int>(j->number));
        }
    }
    return 0;
}

int pms_cmd_vu(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    Mbuf* list = nullptr;
    if (pms_unroutable_list(&list) < 0) {
        txt_printf(os, TXT_NONE);
        return 0;
    }
    out_puts_colour(os, -3, "Unroutable Destinations:\r\r");
    out_puts_colour(os, -5, " Type  At\r");
    for (const Mbuf* b = list; b; b = list_next(b)) {
        const char* item = reinterpret_cast<const char*>(b->data);
        out_printf(os, "   %c   %s\r", item[0], item[0] ? item + 2 : "");
    }
    mbuf_free_chain(&list);
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

int pms_cmd_route(PmsSession* ps, int, char** argv) {
    Out* os = pms_out(ps);
    out_printf(os, "Routing to '%s' is via: ", argv[1]);
    FILE* f = pms_sysfile_open("DISTRIB.SYS");
    if (!f) {
        txt_printf(os, TXT_NONE);
        return 0;
    }
    char buffer[256];
    ArgWords<5> words;
    char seen[32][10];
    int n = 0;
    while (pms_distrib_read_line(f, buffer, words) >= 4) {
        if (pms_at_match(words[2], argv[1]) != 0) continue;
        bool known = false;
        for (int i = 0; i < n && !known; i++)
            known = strcasecmp(seen[i], words[3]) == 0;
        if (known) continue;
        out_printf(os, "%s %s", n ? "," : "", words[3]);
        if (n < 32) util_strncpy(seen[n++], words[3], sizeof seen[0] - 1);
    }
    std::fclose(f);
    if (n)
        out_putc(os, '\r');
    else
        txt_printf(os, TXT_NONE);
    return 0;
}

// ---- header fields ----

void pms_first_word(const char* value, int max, char* out) {
    util_get_word(value, max, out);
    for (char* p = out; *p; p++)
        if (static_cast<unsigned char>(*p) < ' ') *p = 0;
}

void pms_msg_edit_status(PmsMessage* m, char status) {
    if (status == 'U') status = PMS_ST_NEW;
    if (!known_status(status)) return;
    if (status == PMS_ST_HELD) {
        if (m->status != PMS_ST_HELD) pms_msg_hold(m, "Held by sysop");
        return;
    }
    if (m->status == PMS_ST_HELD) pms_held_remove(m->number);
    pms_msg_set_status(m, status);
}

void pms_msg_edit_at(PmsMessage* m, const char* value) {
    char at[PMS_AT_MAX + 1];
    pms_first_word(value, PMS_AT_MAX, at);
    if (at[0] && !index_word(at)) return;
    // The hierarchical route of a bare callsign, when the white pages
    // know it (the route keeps its leading dot).
    if (at[0] && !std::strchr(at, '.')) {
        const PmsWpEntry* e = pms_wp_find(at);
        if (e && std::strcmp(e->route, "?") != 0 && e->route[0])
            std::strncat(at, e->route, PMS_AT_MAX - std::strlen(at));
    }
    util_strncpy(m->at, at, PMS_AT_MAX);
}
