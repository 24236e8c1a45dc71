// Commands of lower layers that run on after their line (PING, TRACERT):
// the current session enters their state, runs their step on each pass
// and comes back to the command state when they are done.
#include "base/output.h"
#include "ip/ip_cmd.h"
#include "session/session.h"

namespace {
int number() {
    return g_cur_session ? g_cur_session->number : 0;
}

int enter(bool trace, int (*step)(void*), void (*cleanup)(void*), void* data) {
    Session* s = g_cur_session;
    if (!s) return -1;
    sess_app_end(s);
    s->app_data = data;
    s->poll_hook = step;
    s->close_hook = cleanup;
    s->kind = trace ? KD_TRCT : KD_PING;
    sess_wake(s);
    return 0;
}

bool line() {
    return g_cur_session && sess_getline(g_cur_session) >= 0;
}

void leave() {
    Session* s = g_cur_session;
    if (!s) return;
    sess_app_end(s);
    s->kind = KD_CMD;
}
} // namespace

void sess_cmd_app_install() {
    g_ip_session_ops = IpSessionOps{number, enter, line, leave};
}
