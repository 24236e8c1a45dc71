// Ending what runs in a session, ending the session, killing sessions by
// number and returning the user to the node shell.
#include <cstdint>

#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "session/session.h"

namespace {
void downlink_drop(Session* s) {
    if (!s->downlink.ops) return;
    stream_disconnect(&s->downlink);
    stream_detach(&s->downlink);
}
} // namespace

void sess_app_end(Session* s) {
    if (!s) return;
    if (s->kind == KD_DLO || s->kind == KD_CCT) downlink_drop(s);
    if (s->close_hook) s->close_hook(s->app_data);
    sess_app_free(s);
}

int sess_disconnect(Session* s) {
    if (!s || s->kind == KD_DEAD) return -1;
    sess_wake(s); // the next pass frees it
    int rc = stream_disconnect(&s->uplink);
    stream_detach(&s->uplink);
    s->kind = KD_DEAD;
    return rc;
}

void sess_close(Session* s) {
    if (!s) return;
    sess_app_end(s);
    sess_disconnect(s);
}

int sess_kill(Session* caller, int number, int expected_kind) {
    Session* s = sess_find(number);
    if (!s) return -10;
    if (s->uplink.kind == SK_CON || s == caller || (expected_kind > 0 && s->kind != expected_kind))
        return -6;
    sess_close(s);
    return 0;
}

void sess_kill_report(Out* os, int number) {
    switch (sess_kill(out_sess(os), number, 0)) {
    case 0:
        out_printf_colour(os, -4, "Session %d killed\r", number);
        break;
    case -6:
        out_printf_colour(os, -2, "Session %d can't be killed!\r", number);
        break;
    default:
        txt_printf(os, 73, number);
        break;
    }
}

void sess_kill_all(Out* os) {
    for (Session* s = g_sessions; s; s = list_next(s))
        if (s->kind != KD_DEAD) sess_kill_report(os, s->number);
}

void sess_back_to_node(Session* s) {
    if (!s) return;
    sess_wake(s);
    sess_app_end(s);
    if (!(s->flags & SF_RETURN_TO_NODE)) {
        s->kind = KD_CLOS;
        return;
    }
    Out* os = sess_out(s);
    out_puts_colour(os, -3, g_node_prompt);
    txt_printf(os, 23);
    out_set_colour(os, -1);
    s->flags &= ~SF_RETURN_TO_NODE;
    s->kind = KD_CMD;
    stream_status(&s->uplink, STATUS_NOTE_TEXT, const_cast<char*>("SWITCH"));
}

void sess_downlink_ended(Session* s) {
    if (!s) return;
    downlink_drop(s);
    sess_log(s, "DD");
    sess_back_to_node(s);
}

void sess_uplink_flush(Session* s) {
    if (s) stream_flush(&s->uplink);
}
