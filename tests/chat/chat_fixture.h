// A running chat server over scripted transports: users connect as AX.25,
// NET/ROM, TCP, web-terminal or console sessions of service 10, type lines
// and read what the server sends them, in a fresh working directory.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/ax25_addr.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/work_dir.h"

struct ChatFixture : ::testing::Test {
    WorkDir dir;
    FakeTransport l2{SK_L2};
    FakeTransport l4{SK_L4};
    FakeTransport tcp{SK_TCP};
    FakeTransport trm{SK_TRM};
    uint32_t saved_mode = g_mode;
    void (*saved_yield)() = g_chat_yield;

    static constexpr uint32_t START = 1700000000;

    void SetUp() override {
        g_mode |= MODE_CHAT;
        g_node_time = START;
        set_call(g_nodecall, g_nodecall_addr, "Q7QRN");
        set_call(g_nodealias, g_nodealias_addr, "QNDEMO");
        set_call(g_chatcall, g_chatcall_addr, "Q7QRN");
        set_call(g_chatalias, g_chatalias_addr, "QNDEMO");
        g_cfg.max_sessions = 40;
        g_cfg.sess_limit = 32767;
        g_chat_yield = nullptr;
        sess_shutdown();
        g_cfg.max_sessions = 40;
        ASSERT_EQ(sess_pool_init(), 0);
        ASSERT_EQ(chat_init(), 0);
    }
    void TearDown() override {
        sess_shutdown();
        chat_cleanup();
        chat_sysop_free();
        chat_monitor_free();
        mbuf_free_chain(&g_chat_links);
        g_mode = saved_mode;
        g_chat_yield = saved_yield;
    }
    static void set_call(char* text, uint8_t* addr, const char* call) {
        std::snprintf(text, 10, "%s", call);
        ax25_addr_from_text(addr, call);
    }
    // A connection of the transport kind with that name, started as a chat
    // session; null when the server refused it.
    Session* open(int kind, const std::string& name) {
        int h = FakeTransport::add(name);
        return h < 0 ? nullptr : sess_create(SV_CHAT, kind, h);
    }
    Session* user(const std::string& call, int kind = SK_L2) { return open(kind, call); }
    static FakeConn& conn(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    static void type(Session* s, const std::string& line) { conn(s).input.push_back(line + "\r"); }
    static void poll(int n = 3) {
        for (int i = 0; i < n; i++)
            sess_poll_all();
    }
    // Types a line, runs the server and returns what the session was sent.
    static std::string say(Session* s, const std::string& line) {
        conn(s).sent.clear();
        type(s, line);
        poll();
        return take(s);
    }
    static std::string take(Session* s) {
        std::string out = conn(s).sent;
        conn(s).sent.clear();
        return out;
    }
    static bool live(Session* s, int number) {
        return sess_find(number) == s && s->kind != KD_DEAD;
    }
    static ChatUser* record(Session* s) { return static_cast<ChatUser*>(s->app_data); }
    // A user with a name, logged in and welcomed.
    Session* named(const std::string& call, const std::string& name, int kind = SK_L2) {
        Session* s = user(call, kind);
        if (!s) return nullptr;
        poll();
        if (kind == SK_TCP) say(s, "/U " + call);
        say(s, "/N " + name);
        take(s);
        return s;
    }
};
