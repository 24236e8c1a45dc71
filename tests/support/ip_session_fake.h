// A stand-in for the session PING and TRACERT run in: its number (5), the
// step and clean-up they enter with, a RETURN the test types, and whether
// the session has left.
#pragma once
#include "base/mem.h"
#include "ip/ip_cmd.h"

namespace iptest {

struct FakeApp {
    int (*step)(void*);
    void (*cleanup)(void*);
    void* data;
    bool line, left;
};
inline FakeApp g_app;

inline int fake_number() {
    return 5;
}
inline int fake_enter(bool, int (*step)(void*), void (*cleanup)(void*), void* data) {
    g_app = FakeApp{step, cleanup, data, false, false};
    return 0;
}
inline bool fake_line() {
    bool l = g_app.line;
    g_app.line = false;
    return l;
}
inline void fake_leave() {
    if (g_app.cleanup) g_app.cleanup(g_app.data);
    mem_free(g_app.data);
    g_app = FakeApp{};
    g_app.left = true;
}
inline IpSessionOps fake_session_ops() {
    return IpSessionOps{fake_number, fake_enter, fake_line, fake_leave};
}

} // namespace iptest
