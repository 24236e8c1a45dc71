// Commands of lower layers that run on after their line (PING, TRACERT):
// the session they name enters their state, runs their step on each pass
// and comes back to the command state when they are done.
#include "base/output.h"
#include "ip/ip_cmd.h"
#include "session/session.h"

namespace {
int enter(int number, bool trace, int (*step)(Session*, void*), void (*cleanup)(void*),
          void* data) {
    Session* s = sess_find(number);
    if (!s) return -1;
    sess_app_end(s);
    s->app_data = data;
    s->poll_hook = step;
    s->close_hook = cleanup;
    s->kind = trace ? KD_TRCT : KD_PING;
    sess_wake(s);
    return 0;
}

bool line(int number) {
    Session* s = sess_find(number);
    return s && sess_getline(s) >= 0;
}

void leave(int number) {
    Session* s = sess_find(number);
    if (!s) return;
    sess_app_end(s);
    s->kind = KD_CMD;
}
} // namespace

void sess_cmd_app_install() {
    g_ip_app_hooks = IpAppHooks{enter, line, leave};
}
