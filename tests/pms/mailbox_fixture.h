// A mailbox session over a scripted AX.25 transport: a station connects,
// types lines and the test reads what it received.
#pragma once
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_session.h"
#include "session/session.h"
#include "support/fake_stream.h"

struct MailboxTest : PmsTest {
    FakeTransport ax{SK_L2};

    void SetUp() override {
        PmsTest::SetUp();
        sess_shutdown();
        g_cfg.max_sessions = 4;
        ASSERT_EQ(sess_pool_init(), 0);
    }
    void TearDown() override {
        sess_shutdown();
        PmsTest::TearDown();
    }
    // A station connected to the mailbox service (or the node's shell),
    // its greeting sent.
    Session* connect(const char* call, int service = SV_PMS) {
        int h = FakeTransport::add(call);
        Session* s = h < 0 ? nullptr : sess_create(service, SK_L2, h);
        sess_poll_all();
        return s;
    }
    static bool ended(const Session* s) { return s->app_data == nullptr && s->kind != KD_PMS; }
    static FakeConn& conn(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    // What the station received since the last look.
    static std::string out(Session* s) {
        std::string text = conn(s).sent;
        conn(s).sent.clear();
        return text;
    }
    // Lines typed by the station, each ended with CR, worked through.
    static void type(Session* s, const std::string& lines) {
        size_t start = 0;
        int n = 0;
        if (lines.empty()) conn(s).input.push_back("\r");
        while (start < lines.size()) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            conn(s).input.push_back(lines.substr(start, end - start) + "\r");
            start = end + 1;
            n++;
        }
        for (int i = 0; i < n + 2; i++)
            sess_poll_all();
    }
    static PmsSession* mailbox(Session* s) { return static_cast<PmsSession*>(s->app_data); }
};
