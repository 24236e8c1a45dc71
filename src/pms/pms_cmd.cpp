// The mailbox command table, its dispatcher and the commands that are not
// about particular messages: help, info and the white-pages queries, the
// connection histories, the user's own settings and off-line-reader mode.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_cmds.h"
#include "pms/pms_file.h"
#include "pms/pms_session.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "session/help.h"
#include "session/session.h"

namespace {
constexpr int TXT_HELP_BRIEF = 6012, TXT_HELP_DETAIL = 6013, TXT_HELP_WILD = 6014;
constexpr int TXT_SYNTAX_OF = 54;
constexpr int LIST_DEFAULT_MAX = 10;
} // namespace

const PmsCommandEntry g_pms_commands[] = {
    {"?", 1, 0, pms_cmd_query, "? [cmd | *]", "Brief / syntax help"},
    {"Bye", 1, 0, pms_cmd_bye, "B[ye]", "Exit the mailbox"},
    {"CB", 3, 1, pms_cmd_copy, "CB <num> <cat>", "Copy msg <num> to bulletin <cat>egory"},
    {"CP", 3, 1, pms_cmd_copy, "CP <num> <call>", "Copy msg <num> as Pmail to <call>"},
    {"EC", 2, 2, pms_cmd_ec, "EC <callsign>", "Edit WP details for <callsign>"},
    {"EH", 2, 2, pms_cmd_eh, "EH <msgnum>", "Edit header fields for <msgnum>"},
    {"EXport", 3, 2, pms_cmd_export, "EX[port] <n> <file>", "Export msg to file in MBL format"},
    {"Help", 1, 0, pms_cmd_help, "H[elp] [cmd]", "Display PMS help [for cmd]"},
    {"Hold", 2, 2, pms_cmd_hold, "HO[ld] <msg>", "Hold a message"},
    {"FF", 1, 2, pms_cmd_ff, "FF [fwdlist]", "Force a forwarding run"},
    {"FP", 1, 2, pms_cmd_ff, "FP [fwdlist]", "Force a polling run"},
    {"Info", 1, 0, pms_cmd_info, "I[nfo] [call]", "Display BBS info / WP info for <call>"},
    {"I@", 2, 0, pms_cmd_info, "I@ <bbs>", "List users with <bbs> as their 'home' BBS"},
    {"IC", 2, 0, pms_cmd_info, "IC <call>", "List users matching <call>"},
    {"IH", 2, 0, pms_cmd_info, "IH <haddr>", "List users at hierarchical address <haddr>"},
    {"IMport", 2, 2, pms_cmd_import, "IM[port] <file>", "Import messages from MBL-format file"},
    {"IN", 2, 0, pms_cmd_info, "IN <name>", "List users called <name>"},
    {"IQ", 2, 0, pms_cmd_info, "IQ <qth>", "List users at <qth>"},
    {"IZ", 2, 0, pms_cmd_info, "IZ <zip>", "List users at <zip> / locator"},
    {"Jlist", 1, 0, pms_cmd_jlist, "J[list] [max]", "List [max] recent PMS users"},
    {"JKlist", 1, 0, pms_cmd_jklist, "JK[list] [max]", "List last [max] PMS connections"},
    {"Kill", 2, 1, pms_cmd_kill, "K[ill] <n ...>", "Kill message(s) by number"},
    {"K>", 2, 1, pms_cmd_kill, "K> <to>", " Kill messages TO destination (wildcards OK)"},
    {"K<", 2, 1, pms_cmd_kill, "K< <from>", "Kill messages FROM a callsign"},
    {"K@", 2, 2, pms_cmd_kat, "K@ <at>", "Kill messages AT a distribution"},
    {"KF", 1, 2, pms_cmd_kf, "KF [to]", "Kill forwarded mail (wildcards ok)"},
    {"KH", 1, 2, pms_cmd_kh, "KH [to]", "KIll Held mail (wildcards ok)"},
    {"KM", 1, 1, pms_cmd_km, "KM", "Kill mail addressed to you that has been read"},
    {"KR", 1, 2, pms_cmd_kr, "KR [to]", "Kill mail that has been read (wildcards ok)"},
    {"List", 1, 0, pms_cmd_list, "L[ist]", "List messages and bulletins"},
    {"L$", 2, 0, pms_cmd_lmid, "L$ <mid>", "List messages by Message ID (mid)"},
    {"L>", 2, 0, pms_cmd_list_addr, "L> <to>", "List messages TO callsign or category"},
    {"L<", 2, 0, pms_cmd_list_addr, "L< <from>", "List messages FROM callsign"},
    {"L@", 2, 0, pms_cmd_list_addr, "L@ <at>", "List messages AT a distribution"},
    {"LA", 2, 0, pms_cmd_list, "LA <n>", "List oldest <n> messages"},
    {"LB", 1, 0, pms_cmd_list, "LB [n]", "List most recent [n] bulletins"},
    {"LC", 1, 0, pms_cmd_lc, "LC", "List bulletin categories"},
    {"LF", 1, 0, pms_cmd_list_status, "LF [to]", "List succesfully Forwarded messages"},
    {"LH", 1, 2, pms_cmd_list_status, "LH [to]", "List held messages"},
    {"LL", 2, 0, pms_cmd_list, "LL <n>", "List Last (most recent) <n> messages"},
    {"LM", 1, 0, pms_cmd_lm, "LM", "List Mail addresed to you"},
    {"LN", 1, 0, pms_cmd_ln, "LN", "List New (unread) mail addressed to you"},
    {"LO", 1, 0, pms_cmd_list, "LO <n>", "List Oldest <n> messages"},
    {"LP", 1, 0, pms_cmd_list, "LP[riv] [n]", "List Private mail"},
    {"LQ", 1, 0, pms_cmd_list_status, "L$ [to]", "List messages waiting to be forwarded"},
    {"LR", 1, 0, pms_cmd_list_status, "LR [to]", "List priivate mail that has been read"},
    {"LS", 2, 0, pms_cmd_ls, "LS[ubj] <text>", "List mail whose subject contains <text>"},
    {"LT", 2, 0, pms_cmd_lt, "LT[ext] <text>", "List mail containing <text>"},
    {"LU", 1, 0, pms_cmd_list_status, "LU [to]", "List unread / unforwarded messages"},
    {"LUP", 1, 0, pms_cmd_lup, "LUP", "List and count unread private mail"},
    {"Mine", 1, 0, pms_cmd_mine, "M[ine]", "List mail sent by you"},
    {"Man", 1, 2, pms_cmd_man, "MA[n] [topic]", "Display Sysop's manual pages"},
    {"MB", 3, 2, pms_cmd_make, "MB <file> <to> [@..]", "Make Bulletin from file"},
    {"MF", 3, 2, pms_cmd_mf, "MF <msg> <file>", "Msg to File, no routing headers"},
    {"MFH", 3, 2, pms_cmd_mf, "MFH <msg> <file>", "Msg ro File, including headers"},
    {"MP", 3, 2, pms_cmd_make, "MP <file> <to> [@..]", "Make Personal from file"},
    {"Name", 1, 1, pms_cmd_name, "N[ame] [name]", "Display or set your name"},
    {"NC", 1, 1, pms_cmd_name, "NC(olor) [on | off]", "Display / set colour choice"},
    {"NH", 1, 1, pms_cmd_name, "NH [homebbs]", "Display or set your Home BBS"},
    {"NI", 1, 1, pms_cmd_name, "NI", "Summary of your user record"},
    {"NP", 1, 1, pms_cmd_name, "NP [pagelen]", "Display or set pagination"},
    {"NQ", 1, 1, pms_cmd_name, "NQ [qth]", "Display or set your QTH"},
    {"NZ", 1, 1, pms_cmd_name, "NZ [zip]", "Display or set your Zip / Locator"},
    {"OLR", 1, 1, pms_cmd_olr, "OLR", "Switch to Off-Line-Reader mode"},
    {"Read", 2, 1, pms_cmd_read, "R[ead] <n [...]>", "Read one or more messages"},
    {"R>", 2, 0, pms_cmd_read_addr, "R> <to>", "Read messages TO callsign or category"},
    {"R<", 2, 0, pms_cmd_read_addr, "R< <from>", "Read messages FROM callsign"},
    {"R@", 2, 0, pms_cmd_read_addr, "R@ <at>", "Read messages AT a distribution"},
    {"RH", 2, 1, pms_cmd_read, "RH <n [...]", "Read message(s), showing headers"},
    {"RM", 1, 1, pms_cmd_rm, "RM", "Read Mail addresed to you"},
    {"RN", 1, 1, pms_cmd_rm, "RN", "Read New (unread) mail addressed to you"},
    {"ROute", 2, 1, pms_cmd_route, "RO[ute] <dest>", "Display Routing to a Destination"},
    {"SF", 1, 2, pms_cmd_sf, "SF", "Stop Forwarding run"},
    {"Unread", 2, 1, pms_cmd_unread, "U[nread] <msgnum>", "Mark a message as 'not read'"},
    {"UH", 2, 2, pms_cmd_uh, "UH <n [n...]>", "Un-Hold held message(s)"},
    {"VF", 1, 2, pms_cmd_vf, "VF [bbscall]", "View forwarding queue"},
    {"VU", 1, 2, pms_cmd_vu, "VU", "View unroutable destinations"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

namespace {
// The first row whose name begins with the typed word: a word longer than
// a name never matches it, so the optional letters of a syntax text are
// not part of the command.
const PmsCommandEntry* find_row(const char* word) {
    size_t n = std::strlen(word);
    for (const PmsCommandEntry* row = g_pms_commands; row->name; row++)
        if (n <= std::strlen(row->name) && strncasecmp(row->name, word, n) == 0) return row;
    return nullptr;
}

void print_syntax(Out* os, const PmsCommandEntry* row) {
    if (row->syntax)
        txt_printf(os, TXT_SYNTAX, row->syntax);
    else
        txt_printf(os, TXT_SYNTAX_ERROR);
}

int number_or(const char* text, int fallback) {
    if (!text) return fallback;
    int n = std::atoi(text);
    return n > 0 ? n : fallback;
}

void list_heading(Out* os) {
    out_putc(os, '\r');
    out_printf_colour(os, -5, "  %-10s %-20s %s\r", "Command", "Syntax", "Description");
    char line[80];
    for (int i = 0; i < 78; i++)
        line[i] = (i == 0 || i == 1 || i == 12 || i == 33) ? ' ' : '-';
    line[78] = 0;
    out_puts_colour(os, -5, line);
    out_set_colour(os, -1);
    out_putc(os, '\r');
}

int fwd_partner_count() {
    FILE* f = pms_sysfile_open("FWD.SYS");
    if (!f) return 0;
    int n = 0;
    char line[256];
    while (pms_read_line(line, sizeof line, f))
        if (line[0] == '@') n++;
    std::fclose(f);
    return n;
}

void info_summary(Out* os) {
    out_puts_colour(os, -3, "Information about this mailbox:\r\r");
    out_puts(os, "This mailbox is an integral part of Quarnel. ");
    if (pms_is_bbs())
        out_puts(os, "It has been configured as\ra full 'BBS' (Bulletin Board System),\r\r");
    else
        out_puts(os,
                 "Although called a PMS\r(Personal Mailbox System) for historical reasons, it "
                 "is more or less\ra conventional 'BBS'. Whether or not it can exchange mail "
                 "(a generic term\rfor private mail and 'bulletins') with other systems depends "
                 "on how the\rsysop has set it up...\r\r");
    int bulletins = 0, priv = 0;
    uint32_t oldest = pms_now(), newest = 0;
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m)) {
        if (m->type == PMS_TYPE_B)
            bulletins++;
        else
            priv++;
        if (m->received < oldest) oldest = m->received;
        if (m->received > newest) newest = m->received;
    }
    out_printf(os, "There are currently %d messages: %d private and %d bulletins\r\r",
               bulletins + priv, priv, bulletins);
    if (bulletins + priv > 0) {
        time_t t = oldest;
        if (oldest < newest) out_printf(os, "  The oldest is dated %s\r", util_fmt_rfc822_date(&t));
        t = newest;
        out_printf(os, "  The newest is dated %s\r\r", util_fmt_rfc822_date(&t));
    }
    out_printf(os, "The 'White Pages' directory of BBS's & users contains %d records\r\r",
               list_count(g_pms_wp));
    out_printf(os, "Mail is forwarded to %d other systems (excludes reverse fwding)\r\r",
               fwd_partner_count());
    if (g_pmsalias[0] && g_cfg.pms_qual > 0)
        out_printf(os, "The mailbox has its own NetRom identity as %s:%s, quality %d\r\r",
                   g_pmsalias, g_pmscall, g_cfg.pms_qual);
    else if (g_pmscall[0] && strcasecmp(g_pmscall, g_nodecall) != 0)
        out_printf(os, "The mailbox can be accessed via its own AX25 callsign: %s\r\r", g_pmscall);
    else
        out_printf(os, "This mailbox can only be accessed using the 'PMS' %s",
                   pms_is_bbs() ? "and 'BBS' commands.\r\r" : "command\r\r");
    out_puts(os, "Use '?' by itself to list all the commands in brief, '? cmd' for syntax\rof "
                 "'cmd', or '? *' to list the commands in more detail. Wildcards may be\rused, for "
                 "example use '? I*' to reveal the other 'I' commands\r");
}

void show_setting(Out* os, const char* caption, const char* value, const char* command,
                  const char* hint) {
    out_printf(os, "Your %s is registered as '%s'\r", caption, value);
    out_printf(os, "Use \"%s %s\" to change it\r", command, hint);
}
} // namespace

int pms_cmd_dispatch(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    const PmsCommandEntry* row = find_row(argv[0]);
    if (!row) {
        // "@<password>" typed here is repeated without the password.
        char masked[32];
        txt_printf(os, TXT_INVALID_COMMAND, util_echoable_command(argv[0], masked, sizeof masked),
                   "?");
        return 0;
    }
    if (pms_level(ps) < row->min_level) {
        txt_printf(os, TXT_SYSOP_ONLY);
        return 0;
    }
    if (argc < row->min_words || (argc >= 2 && argv[1][0] == '?')) {
        print_syntax(os, row);
        return 0;
    }
    return row->handler(ps, argc, argv);
}

// ---- help ----

int pms_cmd_query(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int level = pms_level(ps);
    if (argc < 2) {
        txt_printf(os, TXT_HELP_HEAD);
        txt_printf(os, TXT_HELP_BRIEF, "? *");
        txt_printf(os, TXT_HELP_DETAIL, "? **");
        txt_printf(os, TXT_SYNTAX_OF, "?");
        txt_printf(os, TXT_HELP_WILD, "? I*");
        return 0;
    }
    const char* arg = argv[1];
    if (arg[0] == '?') return 0;
    if (arg[0] == '*' || std::strpbrk(arg, "*?")) {
        txt_printf(os, arg[0] == '*' ? static_cast<int>(TXT_FULL_COMMANDS)
                                     : static_cast<int>(TXT_HELP_HEAD));
        bool brief = std::strlen(arg) == 1;
        int i = 0;
        for (const PmsCommandEntry* row = g_pms_commands; row->name; row++) {
            if (row->min_level > level) continue;
            if (brief) {
                if (i % 7 == 0) out_puts(os, "\r  ");
                out_printf(os, "%-10s", row->name);
            } else {
                if (util_wild_match(arg, row->name) != 0) continue;
                if (i % 20 == 0) list_heading(os);
                out_printf(os, "  %-10s %-20s %s\r", row->name, row->syntax, row->help);
            }
            i++;
        }
        if (i % 7 != 0) out_putc(os, '\r');
        char word[32];
        util_strncpy(word, argv[0], sizeof word - 1);
        util_strupr(word);
        txt_printf(os, TXT_HELP_HINT, word);
        return 0;
    }
    for (const PmsCommandEntry* row = g_pms_commands; row->name; row++) {
        if (strcasecmp(row->name, arg) == 0) {
            print_syntax(os, row);
            return 0;
        }
    }
    if (pms_query_send_syntax(os, arg)) return 0;
    txt_printf(os, TXT_NO_SYNTAX, arg);
    pms_query_abbreviation(os, arg, level);
    return 0;
}

int pms_cmd_help(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    if (argc < 2) {
        txt_printf(os, TXT_HELP_USAGE, "?", "H");
        txt_printf(os, TXT_TOPICS_HINT, "H *");
        return 0;
    }
    char topic[64];
    util_strncpy(topic, argv[1], sizeof topic - 1);
    util_strupr(topic);
    if (help_show_topic(os, "HELP/PMS/", "HLP", topic)) txt_printf(os, TXT_TOPIC_HINT, "H");
    return 0;
}

int pms_cmd_man(PmsSession* ps, int argc, char** argv) {
    // The mailbox's pages are section 4 of the sysop's manual.
    constexpr int SECTION = 4;
    Out* os = pms_out(ps);
    if (argc < 2) {
        man_list_section(os, SECTION, "*");
    } else if (argc == 2 && util_is_number(argv[1])) {
        man_list_section(os, std::strlen(argv[1]) > 2 ? 0 : std::atoi(argv[1]), "*");
    } else if (argc == 2 && strcasecmp(argv[1], "sections") != 0) {
        man_show(os, SECTION, argv[1]);
    } else if (argc == 2) {
        char* words[2] = {argv[0], argv[1]};
        CmdCtx ctx = cmd_ctx_session(ps->session);
        cmd_man(ctx, 2, words);
    } else {
        int section = util_is_number(argv[1]) && std::strlen(argv[1]) <= 2 ? std::atoi(argv[1]) : 0;
        man_show(os, section, argv[2]);
    }
    return 0;
}

int pms_cmd_bye(PmsSession* ps, int, char**) {
    Out* os = pms_out(ps);
    out_puts_colour(os, -4, "  - Logged off\r");
    ps->state = PMS_IN_STOPPED;
    return 0;
}

int pms_cmd_olr(PmsSession* ps, int, char**) {
    ps->mode |= PMS_MODE_OLR;
    if (ps->session) sess_set_ansi(ps->session, 0);
    return 0;
}

// ---- info and the white pages ----

int pms_cmd_info(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    if (argc < 2) {
        info_summary(os);
        return 0;
    }
    char selector = argv[0][1];
    if (selector || std::strpbrk(argv[1], "*?"))
        pms_wp_search(os, std::toupper(static_cast<unsigned char>(selector)), argv[1]);
    else
        pms_wp_show(os, argv[1]);
    return 0;
}

// ---- connection histories ----

char* pms_fmt_minsec(uint32_t seconds, char* buffer) {
    std::snprintf(buffer, 16, "%um%02us", seconds / 60, seconds % 60);
    return buffer;
}

int pms_cmd_jlist(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int max = number_or(argc >= 2 ? argv[1] : nullptr, LIST_DEFAULT_MAX);
    txt_printf(os, TXT_RECENT_TITLE);
    out_puts(os, "\r\r");
    int i = 0;
    for (const PmsJlistEntry* e = g_pms_jlist; e && i < max; e = list_next(e), i++) {
        if (i == 0)
            out_puts_colour(os, -5,
                            "  Callsign   Last-seen  TimeOn  Times  TotalTm  MsgR  MsgS  "
                            "BytesTo BytsFrom\r");
        char on[16], total[16];
        out_printf(os, "  %-6s   %s  %6s  %5d", e->call, util_fmt_ddmm_hhmm(e->last_on),
                   pms_fmt_minsec(e->last_duration, on), static_cast<int>(e->sessions));
        out_printf(os, " %8s %5u %5u %8lu %8lu\r", pms_fmt_minsec(e->total_time, total),
                   e->msgs_read, e->msgs_sent, static_cast<unsigned long>(e->bytes_sent),
                   static_cast<unsigned long>(e->bytes_received));
    }
    out_putc(os, '\r');
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

int pms_cmd_jklist(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    int max = number_or(argc >= 2 ? argv[1] : nullptr, LIST_DEFAULT_MAX);
    out_puts_colour(os, -3, "Recent connections:\r\r");
    int i = 0;
    for (const PmsJklistEntry* e = g_pms_jklist; e && i < max; e = list_next(e), i++) {
        if (i == 0)
            out_puts_colour(os, -5,
                            "  Callsign  Start-time     End-time  TimeOn  MsgR MsgS  "
                            "BytesTo BytsFrom\r");
        char on[16], end[24];
        util_strncpy(end, util_fmt_ddmm_hhmm(e->end), sizeof end - 1);
        out_printf(os, "  %-6s   %s", e->call, util_fmt_ddmm_hhmm(e->start));
        out_printf(os, "  %s  %6s  %4d %4d %8lu %8lu\r", end, pms_fmt_minsec(e->duration, on),
                   static_cast<int>(e->msgs_read), static_cast<int>(e->msgs_sent),
                   static_cast<unsigned long>(e->bytes_sent),
                   static_cast<unsigned long>(e->bytes_received));
    }
    out_putc(os, '\r');
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

// ---- the user's own settings ----

int pms_home_bbs_set(Out* os, PmsWpEntry* e, const char* text) {
    char value[80];
    util_strncpy(value, text, sizeof value - 1);
    util_strupr(value);
    char* rest = std::strchr(value, '.');
    if (rest) *rest++ = 0;
    char call[PMS_CALL_MAX + 1];
    util_get_word(value, PMS_CALL_MAX, call);
    if (const PmsWpEntry* bbs = pms_wp_find_info(call)) {
        pms_wp_set_home(e, bbs->home);
        pms_wp_set_route(e, bbs->route);
        return 1;
    }
    out_printf_colour(os, -2, "Unable to verify '%s'!\r", call);
    if (!rest) return 0;
    pms_wp_set_home(e, call);
    pms_wp_set_route(e, rest);
    return 1;
}

void pms_user_info(Out* os, const PmsUserData* u) {
    const PmsWpEntry* e = pms_wp_find(u->call);
    out_puts_colour(os, -3, "User info:-\r\r");
    out_printf(os, "Call [%-6s]  Name [%-12s]  QTH [%-18s]  HomeBBs [%-6s]\r", u->call,
               e ? e->name : "?", e ? e->qth : "?", e ? e->home : "?");
    time_t t = u->last_on;
    char date[16];
    util_strncpy(date, util_fmt_ddmmyy(t), sizeof date - 1);
    out_printf(os, "Last seen on %s at %s, connected %u times.\r", date, util_fmt_hhmm(t),
               u->times_on);
    out_printf(os, "Messages read = %-5u   Messages sent = %-5u  Colour %s\r", u->msgs_read,
               u->msgs_sent, (u->flags & PMS_USER_COLOUR) ? "ON" : "OFF");
    out_printf(os, "Pagination is %s", u->page_length ? "ON" : "OFF");
    if (u->page_length) out_printf(os, " Pagelength = %d lines", u->page_length);
    out_putc(os, '\r');
}

int pms_cmd_name(PmsSession* ps, int argc, char** argv) {
    Out* os = pms_out(ps);
    PmsWpEntry* e = pms_wp_find(ps->user.call);
    if (!e) e = pms_wp_new(ps->user.call);
    if (!e) {
        txt_printf(os, TXT_ERROR);
        return 0;
    }
    // The value is the rest of the line: a QTH or a name may have blanks.
    char* value = argc >= 2 ? util_join_args(argv + 1, argc - 1) : nullptr;
    bool changed = false;
    switch (argv[0][1]) {
    case 'C':
        if (value) {
            if (util_parse_on_off(value) == 0)
                ps->user.flags &= ~PMS_USER_COLOUR;
            else
                ps->user.flags |= PMS_USER_COLOUR;
            if (ps->session) sess_set_ansi(ps->session, (ps->user.flags & PMS_USER_COLOUR) != 0);
        }
        show_setting(os, "ANSI colour preference",
                     (ps->user.flags & PMS_USER_COLOUR) ? "ON" : "OFF", "NC", "{on | off}");
        return 0;
    case 'H':
        if (value && pms_home_bbs_set(os, e, value)) {
            pms_wp_set_class(e, 'U');
            changed = true;
        }
        {
            char home[48];
            std::snprintf(home, sizeof home, "%s%s", e->home, e->route);
            show_setting(os, "Home BBS", home, "NH", "{bbs}");
        }
        break;
    case 'I':
        pms_user_info(os, &ps->user);
        return 0;
    case 'P':
        if (value) {
            int n = std::atoi(value);
            ps->user.page_length = n <= 2 ? 0 : (n > 255 ? 255 : n);
        }
        out_puts(os, "Pagination is ");
        if (ps->user.page_length)
            out_printf(os, "ON, %d lines per page", ps->user.page_length);
        else
            out_puts(os, "OFF");
        out_putc(os, '\r');
        return 0;
    case 'Q':
        if (value) {
            pms_wp_set_qth(e, value);
            changed = true;
        }
        show_setting(os, "QTH", e->qth, "NQ", "{qth}");
        break;
    case 'Z':
        if (value) {
            pms_wp_set_zip(e, value);
            changed = true;
        }
        show_setting(os, "Zip", e->zip, "NZ", "{zip / locator}");
        break;
    default:
        if (value) {
            pms_wp_set_name(e, value);
            changed = true;
        }
        show_setting(os, "name", e->name, "N", "{name}");
        break;
    }
    if (changed) {
        e->last_update = pms_now();
        pms_wp_save();
    }
    return 0;
}
