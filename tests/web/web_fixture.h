// Web server tests: HTTP sessions over a scripted TCP transport in a fresh
// working directory, the node configured, the web server's start-up done.
// request() runs one connection from the first bytes to its close and
// returns what the client received.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/node_identity.h"
#include "support/work_dir.h"
#include "web/html.h"
#include "web/web.h"

struct WebTest : ::testing::Test {
    WorkDir dir;
    FakeTransport tcp{SK_TCP};
    FakeTransport l4{SK_L4};
    testsupport::NodeIdentity node{"Q1ABC", "QNTEST"};
    uint8_t saved_configured = g_configured;

    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 40;
        g_cfg.sess_limit = 32767;
        g_cfg.sess_idle_time = 900;
        g_node_time = 1700000000;
        ASSERT_EQ(sess_pool_init(), 0);
        web_init();
        g_configured = 1;
    }
    void TearDown() override {
        form_vars_clear();
        sess_shutdown();
        g_configured = saved_configured;
    }

    // One connection: the bytes arrive (in the pieces given), the session
    // runs until it ends or stops producing output; what was sent back.
    std::string request(const std::vector<std::string>& pieces,
                        const std::string& peer = "127.0.0.1:40000", int kind = SK_TCP,
                        Session** kept = nullptr) {
        int h = FakeTransport::add(peer);
        EXPECT_GE(h, 0);
        for (const std::string& p : pieces)
            FakeTransport::conns[h].input.push_back(p);
        Session* s = sess_create(SV_HTTP, kind, h);
        if (!s) return "(refused)";
        for (int i = 0; i < 50 && s->kind != KD_DEAD && sess_find(s->number) == s; i++)
            sess_poll_all();
        if (kept) *kept = sess_find(s->number) == s ? s : nullptr;
        return FakeTransport::conns[h].sent;
    }
    std::string request(const std::string& raw, const std::string& peer = "127.0.0.1:40000",
                        int kind = SK_TCP) {
        return request(std::vector<std::string>{raw}, peer, kind);
    }

    // What a writer call (or a command) produces, written to a plain
    // session of the level: the call is handed the session's target, or
    // the session itself.
    template <typename F> std::string html_of(F write, int level = LEVEL_USER) {
        int h = FakeTransport::add("Q1XYZ");
        Session* s = sess_create(SV_AX25, SK_TCP, h);
        if (!s) {
            ADD_FAILURE() << "no session";
            return "";
        }
        s->level = static_cast<uint8_t>(level);
        if constexpr (std::is_invocable_v<F, Out*>)
            write(sess_out(s));
        else
            write(s);
        stream_flush(&s->uplink);
        std::string out = FakeTransport::conns[h].sent;
        sess_close(s);
        sess_poll_all();
        return out;
    }

    static std::string status_line(const std::string& reply) {
        return reply.substr(0, reply.find("\r\n"));
    }
    static std::string body_of(const std::string& reply) {
        size_t at = reply.find("\r\n\r\n");
        return at == std::string::npos ? reply : reply.substr(at + 4);
    }
};
