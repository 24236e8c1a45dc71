// APRS server sessions on scripted TCP connections: logins, what a client
// may send, the queue cap, line lengths and the decoding monitor; on real
// host connections, how the feed's lines are sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs_fixture.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "net/hsock.h"
#include "net/net.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/free_port.h"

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
    // A client's line is forwarded whole up to the APRS-IS bound of 512
    // characters, the long ones of 80 and more too, which APRS-IS clients
    // send; a longer one goes whole, and the line after it is kept.
    struct Length {
        size_t chars;
        bool forwarded;
    };
    const Length lengths[] = {{79, true},  {80, true},  {81, true},   {200, true},
                              {511, true}, {512, true}, {513, false}, {600, false}};
    for (const Length& l : lengths) {
        std::string line = "Q1GW>APRS:>" + std::string(l.chars - 11, 'x');
        send(a, line + "\r\nQ1GW>APRS:>next\r\n");
        EXPECT_EQ(received(b), (l.forwarded ? line + "\r\n" : "") + "Q1GW>APRS:>next\r\n")
            << l.chars;
    }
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

// APRS server clients on real host TCP connections: the node's end is a
// host handle, the client's a plain socket the test reads.
class AprsServerHost : public AprsServer {
  protected:
    struct Client {
        Session* session;
        int fd; // the client's end, non-blocking
    };
    int listener = -1;
    uint16_t port = 0;
    void SetUp() override {
        AprsServer::SetUp();
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        port = testsupport::free_port(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    }
    void TearDown() override {
        AprsServer::TearDown();
        tsock_host_close_all();
        close(listener);
    }
    // A connection whose node end is a local stream socket of `buffer`
    // bytes: unlike loopback TCP, it takes part of a send when it fills.
    Client connect_local(int buffer) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        for (int fd : fds)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return adopt(fds[0], fds[1]);
    }
    Client adopt(int fd, int node) {
        int handle = tsock_host_adopt(node, 2);
        // The session's uplink runs on the host TCP row, as a listener's.
        const StreamOps* fake = g_stream_ops[SK_TCP];
        stream_register_ops(SK_TCP, &g_tsock_ops);
        Session* s = sess_create(SV_APRS, SK_TCP, handle);
        stream_register_ops(SK_TCP, fake);
        EXPECT_NE(s, nullptr);
        return Client{s, fd};
    }
    // buffer: the socket buffers of both ends (0: the system's).
    Client connect_host(int buffer = 0) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        int node = accept(listener, nullptr, nullptr);
        if (buffer) setsockopt(node, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        fcntl(node, F_SETFL, fcntl(node, F_GETFL) | O_NONBLOCK);
        return adopt(fd, node);
    }
    // What the client can read now.
    static std::string read_all(const Client& c) {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = read(c.fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Passes of the sessions while the client reads, until nothing more
    // comes (what the node's socket still holds may take the system a
    // moment to move once the client has read).
    static std::string drain(const Client& c) {
        std::string out;
        for (int quiet = 0; quiet < 3;) {
            sess_poll_all();
            pollfd p{c.fd, POLLIN, 0};
            poll(&p, 1, 100);
            std::string more = read_all(c);
            quiet = more.empty() ? quiet + 1 : 0;
            out += more;
        }
        return out;
    }
    // The system calls that sent on host TCP connections since `before`
    // (each adds its bytes and 20 to the counter) for the given bytes.
    static uint64_t sends(const NodeStats& before, size_t bytes) {
        return (g_stats.host_tcp_out - before.host_tcp_out - bytes) / 20;
    }
    // One pass of the sessions: the bytes the node has read from c so far.
    static uint32_t a_pass_of(const Client& c) {
        sess_poll_all();
        return c.session->uplink.bytes_received;
    }
    static std::string feed_line(int i) {
        return "Q1ABC-" + std::to_string(i % 16) + ">APRS,WIDE2-1:>feed line " + std::to_string(i);
    }
};

// A pass's lines reach a client that keeps up whole and in order, in one
// send for all of them rather than one per buffer of the connection; the
// byte counters count them once.
TEST_F(AprsServerHost, APassOfLinesGoesInOneSend) {
    Client a = connect_host();
    Client b = connect_host();
    for (const Client& c : {a, b}) {
        EXPECT_EQ(drain(c), std::string("# Quarnel APRS Server v") + PROGRAM_VERSION + " #\r\r");
        EXPECT_TRUE(client(c.session)->direct);
    }
    uint32_t stream_before = a.session->uplink.bytes_sent;
    HostTcpInfo info_before{};
    ASSERT_TRUE(tsock_host_info(a.session->uplink.handle, &info_before));
    NodeStats before = g_stats;
    std::string expect;
    // About 10 KB: three of the connection's buffers.
    for (int i = 0; i < 250; i++) {
        aprs_server_broadcast(feed_line(i).c_str());
        expect += feed_line(i) + "\r\n";
    }
    ASSERT_GT(expect.size(), 2u * TSOCK_HOST_PACLEN);
    ASSERT_LT(expect.size(), static_cast<size_t>(APRS_SERVER_SEND_BYTES));
    EXPECT_EQ(read_all(a), "") << "held for the pass's end";
    sess_poll_all();
    EXPECT_EQ(sends(before, 2 * expect.size()), 2u) << "one for each client";
    for (const Client& c : {a, b})
        EXPECT_EQ(drain(c), expect);
    EXPECT_EQ(a.session->uplink.bytes_sent - stream_before, expect.size());
    HostTcpInfo info{};
    ASSERT_TRUE(tsock_host_info(a.session->uplink.handle, &info));
    EXPECT_EQ(info.bytes_sent.units - info_before.bytes_sent.units, expect.size());
    // More than the connection may hold in one pass: a send each time it
    // is full, nothing lost while the client keeps up.
    before = g_stats;
    expect.clear();
    for (int i = 0; i < 1000; i++) {
        aprs_server_broadcast(feed_line(i).c_str());
        expect += feed_line(i) + "\r\n";
    }
    sess_poll_all();
    EXPECT_LE(sends(before, 2 * expect.size()),
              2 * (expect.size() / (APRS_SERVER_SEND_BYTES - APRS_SERVER_LINE_MAX) + 1));
    for (const Client& c : {a, b})
        EXPECT_EQ(drain(c), expect);
    close(a.fd);
    close(b.fd);
}

// A client that does not read: the node holds its 20 waiting lines and what
// its connection may hold, drops the rest, and frees every line once sent.
// Read later, what it gets is whole feed lines in the feed's order.
TEST_F(AprsServerHost, ASlowClientGetsItsBoundAndTheRestIsDropped) {
    Client slow = connect_host(4096);
    Client fast = connect_host();
    drain(slow);
    drain(fast);
    int32_t live = g_mem.live;
    constexpr int LINES = 5000;
    std::string fast_got;
    for (int i = 0; i < LINES; i++) {
        aprs_server_broadcast(feed_line(i).c_str());
        if (i % 100 == 99) {
            sess_poll_all();
            fast_got += read_all(fast);
        }
    }
    fast_got += drain(fast);
    AprsServerClient* c = client(slow.session);
    EXPECT_LE(c->queued, APRS_SERVER_QUEUE_MAX);
    EXPECT_LE(c->send_bytes, APRS_SERVER_SEND_BYTES);
    EXPECT_GT(c->send_count, 0);
    // The lines it holds, no copies; at most the rest of a line the socket
    // cut waits in the connection's queue.
    EXPECT_GE(g_mem.live - live, c->queued + c->send_count);
    EXPECT_LE(g_mem.live - live, c->queued + c->send_count + 1);
    // Whole feed lines in the feed's order; which ones depends on when the
    // system moved bytes on towards the client, the rest were dropped.
    std::string got = drain(slow);
    int lines = 0, last = -1;
    for (size_t at = 0; at < got.size();) {
        size_t end = got.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a cut line at the end";
        std::string line = got.substr(at, end - at);
        int k = last + 1;
        while (k < LINES && feed_line(k) != line)
            k++;
        ASSERT_LT(k, LINES) << "not a feed line, or out of order: " << line;
        last = k;
        lines++;
        at = end + 2;
    }
    EXPECT_GT(lines, 0);
    EXPECT_LT(lines, LINES / 4) << "dropped: " << LINES - lines;
    std::string all;
    for (int i = 0; i < LINES; i++)
        all += feed_line(i) + "\r\n";
    EXPECT_TRUE(fast_got == all) << "the other client lost nothing";
    EXPECT_EQ(g_mem.live, live) << "every line freed";
    close(slow.fd);
    close(fast.fd);
}

// Text written to a client whose socket has just cut a line in two goes
// out after the rest of that line, never inside it.
TEST_F(AprsServerHost, OtherTextFollowsALineTheSocketCut) {
    Client slow = connect_local(4096);
    drain(slow);
    const std::string note = "# a note for this client";
    // More lines in one pass than the socket takes: it takes what fits,
    // which ends inside a line; then the note.
    for (int i = 0; i < 1000; i++)
        aprs_server_broadcast(feed_line(i).c_str());
    sess_poll_all();
    ASSERT_GT(client(slow.session)->send_count, 0) << "the socket never filled";
    sess_puts_to((note + "\r\n").c_str(), slow.session);
    std::string got = drain(slow);
    int notes = 0;
    size_t at = 0;
    while (at < got.size()) {
        size_t end = got.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a cut line at the end";
        std::string line = got.substr(at, end - at);
        if (line == note)
            notes++;
        else
            EXPECT_EQ(line.rfind("Q1ABC-", 0), 0u) << "a feed line broken by other text: " << line;
        at = end + 2;
    }
    EXPECT_EQ(notes, 1);
    close(slow.fd);
}

// Feed lines of lengths that vary, so that the ring's ends fall inside
// lines and are skipped.
std::string ring_line(int i) {
    return "Q1RNG-" + std::to_string(i % 16) + ">APRS:>ring line " + std::to_string(i) + " " +
           std::string(static_cast<size_t>(i * 7 % 90), 'r');
}

// The feed's lines reach clients that keep up whole and in order however
// many the ring has held before and however many a pass makes: a pass of
// more than the ring holds has them send before it writes over a line they
// still need, and a send from where the ring starts again joins its two
// parts.
TEST_F(AprsServerHost, TheRingLosesNothingForClientsThatKeepUp) {
    struct Case {
        const char* what;
        int lines;
        int per_pass; // lines made between two passes of the sessions
    };
    const Case cases[] = {
        {"passes of a few lines, several times round", 3 * APRS_SERVER_RING_LINES, 50},
        {"one pass of more than the ring holds", 3 * APRS_SERVER_RING_LINES,
         3 * APRS_SERVER_RING_LINES},
    };
    for (const Case& k : cases) {
        // Buffers that take what the ring holds at once.
        Client a = connect_host(1 << 18);
        Client b = connect_host(1 << 18);
        drain(a);
        drain(b);
        std::string expect, got_a, got_b;
        for (int i = 0; i < k.lines; i++) {
            aprs_server_broadcast(ring_line(i).c_str());
            expect += ring_line(i) + "\r\n";
            if ((i + 1) % k.per_pass == 0) sess_poll_all();
            // The clients read on their own; the node sends only in passes
            // or when the ring is full.
            if (i % 64 == 63) {
                got_a += read_all(a);
                got_b += read_all(b);
            }
        }
        got_a += drain(a);
        got_b += drain(b);
        EXPECT_TRUE(got_a == expect) << k.what << ": " << got_a.size() << " of " << expect.size();
        EXPECT_TRUE(got_b == expect) << k.what << ": " << got_b.size() << " of " << expect.size();
        EXPECT_EQ(client(a.session)->lost, 0) << k.what;
        EXPECT_EQ(client(b.session)->lost, 0) << k.what;
        close(a.fd);
        close(b.fd);
    }
}

// A client that connects gets the lines made from then on, none of those
// the ring held before.
TEST_F(AprsServerHost, ANewClientStartsAtTheRingsHead) {
    Client old = connect_host();
    drain(old);
    for (int i = 0; i < 10; i++)
        aprs_server_broadcast(ring_line(i).c_str());
    Client late = connect_host();
    aprs_server_broadcast(ring_line(10).c_str());
    EXPECT_EQ(drain(late), std::string("# Quarnel APRS Server v") + PROGRAM_VERSION + " #\r\r" +
                               ring_line(10) + "\r\n");
    std::string all;
    for (int i = 0; i <= 10; i++)
        all += ring_line(i) + "\r\n";
    EXPECT_EQ(drain(old), all);
    close(old.fd);
    close(late.fd);
}

// A client that does not read loses lines and counts them: what it reads
// later and what it lost are every line made, and it lost the most.
TEST_F(AprsServerHost, AClientThatFallsBehindCountsWhatItLost) {
    Client slow = connect_local(4096);
    drain(slow);
    constexpr int LINES = 3 * APRS_SERVER_RING_LINES;
    for (int i = 0; i < LINES; i++) {
        aprs_server_broadcast(ring_line(i).c_str());
        if (i % 100 == 99) sess_poll_all();
    }
    // Whole lines in the order made, each known by its number.
    std::string got = drain(slow);
    int lines = 0, last = -1;
    size_t at = 0;
    for (size_t end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2) {
        int k = -1;
        std::sscanf(got.c_str() + got.find(">ring line ", at), ">ring line %d", &k);
        ASSERT_GT(k, last);
        ASSERT_EQ(got.substr(at, end - at), ring_line(k));
        last = k;
        lines++;
    }
    EXPECT_EQ(at, got.size()) << "a cut line at the end";
    int lost = client(slow.session)->lost;
    EXPECT_EQ(lines + lost, LINES);
    EXPECT_GT(lost, LINES / 2);
    close(slow.fd);
}

// A line a client sends goes to every other client but never back to it,
// wherever it falls among the lines of the feed.
TEST_F(AprsServerHost, AClientsOwnLineIsSkippedInTheRing) {
    Client gw = connect_host();
    Client other = connect_host();
    drain(gw);
    drain(other);
    // What gw sends counts once the node has read it.
    auto gw_says = [&](const std::string& line) {
        ASSERT_EQ(::write(gw.fd, (line + "\r\n").data(), line.size() + 2),
                  static_cast<ssize_t>(line.size() + 2));
        uint32_t want = gw.session->uplink.bytes_received + static_cast<uint32_t>(line.size()) + 2;
        for (int i = 0; i < 100 && a_pass_of(gw) < want; i++)
            usleep(10000);
    };
    gw_says("user Q1GW pass 25988");
    const std::string own = "Q1GW>APRS,TCPIP*:>from the gateway";
    std::string all, without;
    for (int i = 0; i < 6; i++) {
        if (i == 3) {
            gw_says(own);
            all += own + "\r\n";
        }
        aprs_server_broadcast(ring_line(i).c_str());
        all += ring_line(i) + "\r\n";
        without += ring_line(i) + "\r\n";
    }
    EXPECT_EQ(drain(gw), without);
    EXPECT_EQ(drain(other), all);
    close(gw.fd);
    close(other.fd);
}

} // namespace
