// General node commands of the session layer: leaving, colour, date and
// time, killing sessions, the version banner, echo and discard, paging the
// sysop, notifications, packet capture, the linked-callsign announcement and
// a few that only answer.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/log.h"
#include "base/runtime.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/session.h"

namespace {

struct tm local_now() {
    struct tm t {};
    plat_localtime(plat_time_now(), &t);
    return t;
}

// DATE and TIME with a value: only trusted sysops and the console may ask,
// and the clock is left as it is.
void refuse_clock_change(Out* os, const Session* s) {
    bool may = s->level == LEVEL_TRUSTED || s->level == LEVEL_CONSOLE;
    txt_printf(os, may ? TXT_FACILITY_DISABLED : TXT_SYSOP_ONLY);
}

} // namespace

// B[ye], Q[uit]
int cmd_bye(CmdCtx& ctx, int, char**) {
    Session* s = ctx.caller;
    if (!s) return 0;
    txt_printf(ctx.out, TXT_GOODBYE);
    out_flush(ctx.out);
    sess_set_kind(s, KD_CLOS);
    if (util_bell_hour()) {
        util_tone(1200, 50);
        util_tone(880, 50);
    }
    return 0;
}

// AN[si] [ON | OFF]
int cmd_ansi(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc > 1) {
        if (strcasecmp(argv[1], "OFF") == 0) {
            out_set_colour(ctx.out, 15);
            s->flags &= ~SF_ANSI;
        } else if (strcasecmp(argv[1], "ON") == 0) {
            s->flags |= SF_ANSI;
        } else {
            txt_printf(ctx.out, TXT_SYNTAX, "AN[si] [ON | OFF]");
        }
    }
    txt_printf(ctx.out, TXT_ANSI, (s->flags & SF_ANSI) ? "ON" : "OFF");
    return 0;
}

// D[ate] [dd/mm/yy]: the clock is never set from here.
int cmd_date(CmdCtx& ctx, int argc, char**) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc < 2) {
        struct tm t = local_now();
        char text[40];
        std::snprintf(text, sizeof text, "%d/%d/%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
        txt_printf(ctx.out, TXT_DATE, text);
        if (s->level >= LEVEL_SYSOP) txt_printf(ctx.out, TXT_DATE_HINT);
        return 0;
    }
    refuse_clock_change(ctx.out, s);
    return 0;
}

// TI[me] [nodecall | hh:mm]
int cmd_time(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc < 2) {
        struct tm t = local_now();
        char text[24];
        std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
        txt_printf(ctx.out, TXT_TIME, text);
        txt_printf(ctx.out, s->level < LEVEL_SYSOP ? TXT_TIME_QUERY_HINT : TXT_TIME_HINT);
        return 0;
    }
    if (std::strlen(argv[1]) >= 3 && argv[1][2] == ':') {
        refuse_clock_change(ctx.out, s);
        return 0;
    }
    if (sess_connect_node(s, argv[1], 13) == 0) { // the daytime service
        s->flags |= SF_RETURN_TO_NODE;
        sess_set_kind(s, KD_DLO);
    }
    return 0;
}

// K[ill] [all | <session> [session] ...]
int cmd_kill(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || s->level < LEVEL_SYSOP || argc < 2) return 0;
    if (strcasecmp(argv[1], "all") == 0) {
        sess_kill_all(ctx.out);
        return 0;
    }
    for (int i = 1; i < argc; i++)
        sess_kill_report(ctx.out, std::atoi(argv[i]));
    return 0;
}

// V[ersion]
int cmd_version(CmdCtx& ctx, int, char**) {
    out_printf(ctx.out, "%s multi-protocol router, %d-bit version %s (%s)\r", PROGRAM_NAME, 32,
               PROGRAM_VERSION, PROGRAM_DATE);
    out_puts(ctx.out, "Quarnel packet-radio network node for Linux\r");
    return 0;
}

// EC[ho] / DIS[card] [nodecall | nodealias | node]
int cmd_echo(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    bool echo = std::tolower(static_cast<unsigned char>(argv[0][0])) == 'e';
    if (argc < 2 || util_is_own_call(argv[1])) {
        txt_printf(ctx.out, TXT_SERVICE_BANNER, echo ? "Echo" : "Discard");
        s->flags |= SF_RETURN_TO_NODE;
        sess_set_kind(s, echo ? KD_ECHO : KD_DSCD);
        return 0;
    }
    if (sess_connect_node(s, argv[1], echo ? 7 : 9) == 0) {
        s->flags |= SF_RETURN_TO_NODE;
        sess_set_kind(s, KD_DLO);
    }
    return 0;
}

// Y[ell]: pages the sysop on the (first) console session.
int cmd_yell(CmdCtx& ctx, int, char**) {
    Session* s = ctx.caller;
    if (!s) return 0;
    Session* con = nullptr;
    for (Session* x = g_sessions; x && !con; x = list_next(x))
        if (x->uplink.kind == SK_CON && x->kind != KD_DEAD) con = x;
    if (!con) {
        txt_printf(ctx.out, TXT_FACILITY_DISABLED);
        return 0;
    }
    char call[16];
    out_user_call(ctx.out, call);
    txt_sprintf(con, TXT_TALK_CALLING, util_fmt_ddmm_hhmm(plat_time_now()), s->number, call, s->number);
    sess_uplink_flush(con);
    util_alert_tones();
    txt_printf(ctx.out, TXT_SYSOP_PAGED);
    return 0;
}

// NOTify [ON | OFF]: one session at a time receives the notifications.
int cmd_notify(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc > 1) {
        if (strcasecmp(argv[1], "OFF") == 0)
            g_notify_session = nullptr;
        else if (g_notify_session && g_notify_session != s)
            txt_printf(ctx.out, TXT_NOTIFY_TAKEN);
        else
            g_notify_session = s;
    }
    txt_printf(ctx.out, TXT_NOTIFY, g_notify_session ? "ON" : "OFF");
    return 0;
}

// PC[ap] [ON | OFF]
int cmd_pcap(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        if (strcasecmp(argv[1], "ON") == 0)
            g_log_flags |= LOGF_CAPTURE;
        else
            g_log_flags &= ~LOGF_CAPTURE;
    }
    txt_printf(ctx.out, TXT_CAPTURE, (g_log_flags & LOGF_CAPTURE) ? "ON" : "OFF");
    return 0;
}

// MOT[d] < @ | days> [text]
int cmd_motd(CmdCtx& ctx, int argc, char** argv) {
    out_puts_colour(ctx.out, COL_PROMPT, "MOTD: ");
    if (argc > 1 && std::strcmp(argv[1], "@") == 0) {
        g_motd_text[0] = 0;
        txt_printf(ctx.out, TXT_DELETED);
        out_putc(ctx.out, '\r');
        return 0;
    }
    if (argc > 1) {
        if (!util_is_digits(argv[1])) {
            txt_printf(ctx.out, TXT_SYNTAX, "MOT[d] < @ | days> [text]");
            return 0;
        }
        g_motd_days = std::atoi(argv[1]);
        if (argc > 2) cmd_join_words(g_motd_text, sizeof g_motd_text, 2, argc, argv); // cut at 127
    }
    txt_printf(ctx.out, TXT_DAYS_LEFT, g_motd_days, g_motd_text);
    return 0;
}

// WAI[t] <secs<60 | ms>60>: the value is read and nothing waits.
int cmd_wait(CmdCtx&, int argc, char** argv) {
    if (argc > 1) (void)std::atoi(argv[1]);
    return 0;
}

// CTR[l] [0-255]
int cmd_ctrl(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_FACILITY_DISABLED);
    return 0;
}

int cmd_core(CmdCtx&, int, char**) {
    return 0;
}

// *** linked as <callsign>: another node software announces the user.
int cmd_linked(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    char policy = static_cast<char>(std::toupper(static_cast<unsigned char>(g_cfg.enable_linked)));
    if (policy == 'N' || (policy == 'A' && s->level < LEVEL_SYSOP && s->uplink.kind != SK_HST)) {
        txt_printf(ctx.out, TXT_DENIED);
        return 0;
    }
    if (argc < 4 || strcasecmp(argv[1], "linked") != 0) {
        txt_printf(ctx.out, TXT_SYNTAX_ERROR);
        return 0;
    }
    util_strncpy(s->uplink.name, argv[3], 9);
    util_strupr(s->uplink.name);
    txt_printf(ctx.out, TXT_OK);
    return 0;
}
