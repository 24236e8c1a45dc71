// Node sessions of an application over a scripted AX.25 transport, in a
// fresh working directory: start one for a service and callsign, type a
// line and read what the session was sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/runtime.h"
#include "base/settings.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/work_dir.h"

struct AppSessions : ::testing::Test {
    WorkDir dir;
    FakeTransport l2{SK_L2};

    void SetUp() override {
        g_node_time = 1700000000;
        std::snprintf(g_nodecall, sizeof g_nodecall, "Q7QRN");
        sess_shutdown();
        g_cfg.max_sessions = 20;
        ASSERT_EQ(sess_pool_init(), 0);
    }
    void TearDown() override { sess_shutdown(); }
    // A session of the service, its greeting read and dropped.
    static Session* open(int service, const char* call, int level = LEVEL_USER) {
        int h = FakeTransport::add(call);
        Session* s = sess_create(service, SK_L2, h);
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        s->level = static_cast<uint8_t>(level);
        sess_poll_all();
        FakeTransport::conns[h].sent.clear();
        return s;
    }
    static std::string say(Session* s, const std::string& line) {
        FakeConn& c = FakeTransport::conns[s->uplink.handle];
        c.sent.clear();
        c.input.push_back(line + "\r");
        for (int i = 0; i < 3; i++)
            sess_poll_all();
        return c.sent;
    }
};

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
