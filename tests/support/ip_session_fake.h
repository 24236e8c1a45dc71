// A stand-in for the session PING and TRACERT run in: its number (5), the
// step and clean-up they enter with, a RETURN the test types, and whether
// the session has left. Every call must name the session that entered.
#pragma once
#include <gtest/gtest.h>

#include "base/mem.h"
#include "ip/ip_cmd.h"

namespace iptest {

constexpr int FAKE_SESSION = 5;

struct FakeApp {
    int session;
    int (*step)(Session*, void*);
    void (*cleanup)(void*);
    void* data;
    bool line, left;
};
inline FakeApp g_app;

inline int fake_enter(int session, bool, int (*step)(Session*, void*), void (*cleanup)(void*),
                      void* data) {
    if (session != FAKE_SESSION) return -1;
    g_app = FakeApp{session, step, cleanup, data, false, false};
    return 0;
}
inline bool fake_line(int session) {
    EXPECT_EQ(session, g_app.session);
    bool l = g_app.line;
    g_app.line = false;
    return l;
}
inline void fake_leave(int session) {
    EXPECT_EQ(session, g_app.session);
    if (g_app.cleanup) g_app.cleanup(g_app.data);
    mem_free(g_app.data);
    g_app = FakeApp{};
    g_app.left = true;
}
inline IpAppHooks fake_app_hooks() {
    return IpAppHooks{fake_enter, fake_line, fake_leave};
}

} // namespace iptest
