#include "session/session.h"

#include <cstdio>

#include "core/mbuf.h"

Session* g_cur_session;
Session* g_watched_session;
void (*g_sess_echo_hook)(int ch);

void sess_console_echo(int ch) {
    if (g_sess_echo_hook) g_sess_echo_hook(ch);
}

int sess_colour(const Session* s, int colour_class) {
    if (colour_class >= 0) return colour_class;
    int i = -colour_class - 1;
    if (!s || i >= 5) return 0x07;
    return s->colours[i];
}

// No application is built yet, so no session can be started: every accepted
// connection is refused and released by its transport.
int sess_pool_init() {
    return 0;
}
void sess_service() {}
void sess_close_all() {
    g_cur_session = nullptr;
    g_watched_session = nullptr;
}
Session* sess_create(int, int, int) {
    return nullptr;
}
