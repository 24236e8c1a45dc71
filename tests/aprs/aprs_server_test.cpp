// APRS server sessions on scripted TCP connections: logins, what a client
// may send, the queue cap, line lengths and the decoding monitor.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs_fixture.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "session/session.h"
#include "support/fake_stream.h"

namespace {

class AprsServer : public aprstest::AprsSessions {
  protected:
    static Session* connect() {
        Session* s = sess_create(SV_APRS, SK_TCP, FakeTransport::add("127.0.0.1"));
        EXPECT_NE(s, nullptr);
        return s;
    }
    static void send(Session* s, const std::string& text) { input(s, text); }
    static std::string received(Session* s) { return output(s); }
    static AprsServerClient* client(Session* s) {
        return static_cast<AprsServerClient*>(s->app_data);
    }
    // A user at the node prompt over AX.25 who gives the APRS command.
    static Session* monitor(const char* call) {
        Session* s = sess_create(SV_AX25, SK_L2, FakeTransport::add(call));
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        received(s);
        char word[] = "aprs";
        char* argv[] = {word};
        CmdCtx ctx = cmd_ctx_session(s);
        aprs_cmd_aprs(ctx, 1, argv);
        return s;
    }
};

TEST_F(AprsServer, GreetingAndLogins) {
    Session* a = connect();
    EXPECT_EQ(received(a), std::string("# Quarnel APRS Server v") + PROGRAM_VERSION + " #\r\r");
    EXPECT_STREQ(aprs_server_user(a), "unlogged");
    struct Case {
        const char* line;
        int state;
        const char* call;
    };
    const Case cases[] = {
        {"user Q1GW pass -1 vers test 1.0\r\n", APRS_LOGIN_RECEIVE_ONLY, "Q1GW"},
        {"user Q1GW pass 25988 vers test 1.0\r\n", APRS_LOGIN_VERIFIED, "Q1GW"},
        {"USER q1gw-10 PASS 25988\r\n", APRS_LOGIN_VERIFIED, "Q1GW-10"}, // the passcode of the base
        {"user Q1GW pass 25989\r\n", APRS_LOGIN_NONE, "Q1GW"},
        {"user Q1GW\r\n", APRS_LOGIN_NONE, "Q1GW"},
    };
    for (const Case& c : cases) {
        send(a, c.line);
        EXPECT_EQ(client(a)->login, c.state) << c.line;
        EXPECT_STREQ(aprs_server_user(a), c.call) << c.line;
    }
    EXPECT_EQ(igate_passcode("Q1GW"), 25988);
}

TEST_F(AprsServer, WhatClientsMaySend) {
    Session* a = connect();
    Session* b = connect();
    received(a);
    received(b);
    // Nothing counts before a login.
    send(a, "Q1GW>APRS:>before login\r\n");
    EXPECT_EQ(received(b), "");
    send(a, "user Q1GW pass -1\r\n");
    // A receive-only login passes its own packets, marked so that they are
    // never gated to radio; other sources and packets without TCPIP* in the
    // path are refused.
    send(a, "Q1GW>APRS,TCPIP*:>own\r\n");
    send(a, "Q1XYZ>APRS,TCPIP*:>spoofed\r\n");
    send(a, "Q1GW-1>APRS,TCPIP*:>another ssid\r\n");
    send(a, "Q1GW>APRS:>no tcpip\r\n");
    send(a, "Q1GW>APRS::Q1XYZ    :TCPIP* in the text\r\n");
    EXPECT_EQ(received(b), "Q1GW>APRS,TCPXX*:>own\r\n");
    // A verified login passes any line.
    send(a, "user Q1GW pass 25988\r\n");
    send(a, "Q1XYZ>APRS,TCPIP*:>relayed\r\n");
    EXPECT_EQ(received(b), "Q1XYZ>APRS,TCPIP*:>relayed\r\n");
    EXPECT_EQ(received(a), ""); // never back to the sender
}

TEST_F(AprsServer, QueueCapAndLineLengths) {
    Session* a = connect();
    Session* b = connect();
    received(a);
    received(b);
    send(a, "user Q1GW pass 25988\r\n");
    // A line of exactly 500 characters passes whole; one over 512 goes
    // whole, the line after it is kept.
    std::string line500 = "Q1GW>APRS:>" + std::string(489, 'x');
    ASSERT_EQ(line500.size(), 500u);
    std::string line600 = "Q1GW>APRS:>" + std::string(589, 'y');
    send(a, line500 + "\r\n" + line600 + "\nQ1GW>APRS:>next\r");
    EXPECT_EQ(received(b), line500 + "\r\n" + "Q1GW>APRS:>next\r\n");
    // A client that does not take its lines keeps 20 of them.
    conn(b).room = false;
    for (int i = 0; i < 25; i++)
        aprs_server_broadcast(("Q1ABC>APRS:>line " + std::to_string(i)).c_str());
    EXPECT_EQ(client(b)->queued, APRS_SERVER_QUEUE_MAX);
    conn(b).room = true;
    std::string out = received(b);
    EXPECT_NE(out.find(">line 19\r\n"), std::string::npos);
    EXPECT_EQ(out.find(">line 20"), std::string::npos);
    // One that keeps up takes a burst heard within one pass whole.
    for (int i = 0; i < 2 * APRS_SERVER_QUEUE_MAX; i++)
        aprs_server_broadcast(("Q1ABC>APRS:>burst " + std::to_string(i)).c_str());
    out = received(b);
    EXPECT_NE(out.find(">burst 0\r\n"), std::string::npos);
    EXPECT_NE(out.find(">burst 39\r\n"), std::string::npos);
}

// A line waiting for several clients is stored once; it goes when the
// last of them has sent it.
TEST_F(AprsServer, WaitingLinesAreSharedByTheClients) {
    Session* a = connect();
    Session* b = connect();
    Session* c = connect();
    for (Session* s : {a, b, c})
        received(s);
    for (Session* s : {a, b, c})
        conn(s).room = false;
    int32_t before = g_mem.live;
    aprs_server_broadcast("Q1ABC>APRS:>shared");
    EXPECT_EQ(g_mem.live, before + 1) << "one stored line for three clients";
    for (Session* s : {a, b, c})
        EXPECT_EQ(client(s)->queued, 1);
    conn(a).room = true;
    EXPECT_EQ(received(a), "Q1ABC>APRS:>shared\r\n");
    EXPECT_EQ(g_mem.live, before + 1) << "still waiting for two clients";
    conn(b).room = true;
    EXPECT_EQ(received(b), "Q1ABC>APRS:>shared\r\n");
    EXPECT_EQ(g_mem.live, before + 1) << "still waiting for one client";
    conn(c).room = true;
    EXPECT_EQ(received(c), "Q1ABC>APRS:>shared\r\n");
    EXPECT_EQ(g_mem.live, before) << "sent by all: freed";
}

TEST_F(AprsServer, DecodingMonitorDecodesOncePerPacket) {
    // Two users at the node prompt give the APRS command.
    Session* d1 = monitor("Q1AAA");
    Session* d2 = monitor("Q1BBB");
    ASSERT_NE(d1, nullptr);
    ASSERT_NE(d2, nullptr);
    for (Session* s : {d1, d2}) {
        EXPECT_EQ(s->kind, KD_ASRV);
        EXPECT_EQ(s->service, SV_AX25);
    }
    Session* raw = connect();
    EXPECT_NE(received(d1).find(" # Use B[ye] to exit\r\r"), std::string::npos);
    received(d2);
    received(raw);
    aprs_server_broadcast("Q1ABC>APRS:>status one");
    aprs_server_broadcast("Q1ABC>APRS,DIGI*:>status one"); // a repeat
    aprs_server_broadcast("Q1ABC>APRS:no colon-less");
    std::string one = received(d1), two = received(d2);
    EXPECT_EQ(one, two);
    EXPECT_NE(one.find("Q1ABC > APRS : [Status] status one\r"), std::string::npos) << one;
    EXPECT_EQ(one.find("status one", one.find("status one") + 1), std::string::npos) << one;
    EXPECT_EQ(received(raw), "Q1ABC>APRS:>status one\r\nQ1ABC>APRS,DIGI*:>status one\r\n"
                             "Q1ABC>APRS:no colon-less\r\n");
    // B leaves the monitor for the node prompt.
    send(d1, "bye\r");
    EXPECT_EQ(d1->kind, KD_CMD);
    EXPECT_EQ(client(d1), nullptr);
}

TEST_F(AprsServer, DecodingMonitorShowsEveryPathDecoded) {
    Session* d = monitor("Q1AAA");
    ASSERT_NE(d, nullptr);
    Session* gw = connect();
    received(d);
    received(gw);
    send(gw, "user Q1GW pass 25988\r\n");
    // A line a client sends reaches the monitor as text, like one heard on
    // radio; both show and neither shows raw.
    send(gw, "Q1XYZ-8>APRS,TCPIP*:>from a client\r\n");
    Port* p = add_port(1);
    aprstest::receive(p, aprstest::header("Q1XYZ-9", "APRS", {"WIDE2-2"}),
                      "!5130.00N/00005.00W-from radio");
    std::string out = received(d);
    EXPECT_NE(out.find("Q1XYZ-8 > APRS : [Status] from a client\r"), std::string::npos) << out;
    EXPECT_NE(out.find("Q1XYZ-9 > APRS : [House (VHF)] 51.5000N 0.0833W"), std::string::npos)
        << out;
    EXPECT_EQ(out.find(">APRS"), std::string::npos) << out;
}

} // namespace
