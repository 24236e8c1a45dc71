// The ttylink service: a caller pages the sysop at the console, who may
// pick the call up with TALK; otherwise the caller leaves a one-line
// message for the sysop's mailbox.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "session/login.h"
#include "session/session.h"
#include "session/talk.h"

SysopPager g_sysop_pager;

namespace {
constexpr int CALLSIGN_WAIT_S = 60;
constexpr int RING_WAIT_S = 90;
constexpr int BELL_EVERY_S = 4;

struct TtylinkState;
using TtylinkStep = int (*)(TtylinkState* t, Session* s);

struct TtylinkState {
    int32_t session;
    int32_t start;
    int32_t last_bell;
    TtylinkStep step;
    int32_t box;
};

int32_t now() {
    return static_cast<int32_t>(g_node_time);
}

void alert() {
    if (g_sysop_pager.alert) g_sysop_pager.alert();
}

void close_box(TtylinkState* t) {
    if (t->box >= 0 && g_sysop_pager.box_close) g_sysop_pager.box_close(t->box);
    t->box = -1;
}

int step_message(TtylinkState* t, Session* s);
int step_waiting(TtylinkState* t, Session* s);
int step_picked_up(TtylinkState* t, Session* s);

void start_message(Out* os, TtylinkState* t) {
    close_box(t);
    txt_printf(os, TXT_TTYLINK_MESSAGE);
    t->start = now();
    t->step = step_message;
}

int step_ringing(TtylinkState* t, Session* s) {
    char call[16];
    sess_user_call_of(s, call);
    if (g_sysop_pager.box_open) {
        char text[160];
        std::snprintf(text, sizeof text, "*** %s: Session %d (%s) calling ***\r\nAnswer Y/n?",
                      util_fmt_ddmm_hhmm(g_node_time), s->number, call);
        t->box = g_sysop_pager.box_open("Message from TTYLink", text);
    }
    if (t->box < 0) {
        out_puts(sess_out(s), "\r### broken - report me ###\r");
        return -1;
    }
    alert();
    txt_printf(sess_out(s), TXT_SYSOP_PAGED);
    txt_printf(sess_out(s), TXT_TTYLINK_MENU);
    t->start = t->last_bell = now();
    t->step = step_waiting;
    return 0;
}

int step_callsign(TtylinkState* t, Session* s) {
    if (sess_getline(s) >= 0) {
        if (sess_login_callsign(s, s->line, LOGIN_F_VALID_CALL) < 0) return -1;
        t->step = step_ringing;
        return step_ringing(t, s);
    }
    return now() - t->start > CALLSIGN_WAIT_S ? -1 : 0;
}

int step_waiting(TtylinkState* t, Session* s) {
    if (now() - t->last_bell > BELL_EVERY_S) {
        alert();
        t->last_bell = now();
    }
    if (sess_read_command(s)) {
        if (strcasecmp(s->line, "Q") == 0) {
            txt_printf(sess_out(s), TXT_GOODBYE);
            sess_log(s, "ttylink user requested QUIT");
            return -1;
        }
        if (strcasecmp(s->line, "M") == 0) {
            start_message(sess_out(s), t);
            return 0;
        }
    }
    int answer = t->box >= 0 && g_sysop_pager.box_answer ? g_sysop_pager.box_answer(t->box) : -1;
    if (answer == 'Y' || answer == 'y') {
        close_box(t);
        char line[32];
        std::snprintf(line, sizeof line, "Talk %d\r", s->number);
        if (g_sysop_pager.console_type && g_sysop_pager.console_type(line) == 0) {
            // The console's TALK takes this session over (and ends this state).
            t->step = step_picked_up;
            return 0;
        }
    }
    if (answer >= 0 || now() - t->start >= RING_WAIT_S) {
        txt_printf(sess_out(s), TXT_NO_REPLY, "sysop");
        start_message(sess_out(s), t);
    }
    return 0;
}

// The sysop has answered; the console's TALK joins the caller shortly.
int step_picked_up(TtylinkState*, Session*) {
    return 0;
}

int step_message(TtylinkState*, Session* s) {
    if (sess_getline(s) < 0) return 0;
    const char* text = util_skip_space(s->line);
    if (!*text) {
        txt_printf(sess_out(s), TXT_ABORTED);
    } else if (std::strlen(s->line) > TTYLINK_MESSAGE_MAX) {
        // The prompt promises a limit: a longer line is refused, not cut.
        out_printf_colour(sess_out(s), COL_ERROR, "Message too long (up to %d chars)\r",
                          TTYLINK_MESSAGE_MAX);
        txt_printf(sess_out(s), TXT_TTYLINK_MESSAGE);
        return 0;
    } else {
        char from[16], subject[48];
        sess_user_call_of(s, from);
        std::snprintf(subject, sizeof subject, "TTYLink msg from %s", s->uplink.name);
        int rc = g_sysop_pager.post_message
                     ? g_sysop_pager.post_message(from, "SYSOP", subject, s->line, s->number)
                     : util_fail("No mailbox");
        if (rc == 0) {
            txt_printf(sess_out(s), TXT_MESSAGE_SENT);
            sess_log(s, "Ttylink user left a message");
        } else {
            txt_printf(sess_out(s), TXT_BUSY);
            sess_logf(s, "Failed to save: %s", g_error_text);
        }
    }
    txt_printf(sess_out(s), TXT_GOODBYE);
    return -1;
}

} // namespace

int ttylink_poll(Session*, void* app_data) {
    TtylinkState* t = static_cast<TtylinkState*>(app_data);
    Session* s = t ? sess_find(t->session) : nullptr;
    if (!s) return SESS_POLL_FAIL;
    return t->step(t, s) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

void ttylink_close(void* app_data) {
    if (app_data) close_box(static_cast<TtylinkState*>(app_data));
}

int ttylink_start(Session* s, int, const StreamStatus*) {
    TtylinkState* t = mem_new<TtylinkState>();
    if (!t) return KD_CLOS;
    t->session = s->number;
    t->box = -1;
    t->start = now();
    s->app_data = t;
    out_printf(sess_out(s), "\rTTYLINK at %s\r", g_hostname);
    if (stream_is_tcp(s->uplink.kind)) {
        txt_printf(sess_out(s), TXT_CALLSIGN_PROMPT);
        t->step = step_callsign;
    } else {
        t->step = step_ringing;
    }
    return KD_TTYL;
}
