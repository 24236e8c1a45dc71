// RHP over a scripted TCP connection: length framing, the request and reply
// table, authorisation, handles of one connection only, binding, listening
// and accepting, stream data both ways with its flow control, the WebSocket
// upgrade and frames (hostile ones too), the AX.25 trace members, frame taps
// and their end, NET/ROM datagrams, what raw sends refuse, and the bound on
// handles in all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ax25_fixture.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "ip/ip.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "session/login_throttle.h"
#include "session/rhp.h"
#include "session/session.h"
#include "session/sock_tables.h"
#include "support/fake_stream.h"
#include "support/work_dir.h"

namespace {
using Texts = std::vector<std::string>;

std::string framed(const std::string& json) {
    std::string f;
    f += static_cast<char>(json.size() >> 8);
    f += static_cast<char>(json.size() & 0xFF);
    return f + json;
}

// A client frame: final bit, opcode, masked with the key 01 02 03 04.
std::string ws_frame(int opcode, const std::string& payload, bool masked = true) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    size_t n = payload.size();
    char mask_bit = masked ? static_cast<char>(0x80) : 0;
    if (n <= 125) {
        f += static_cast<char>(mask_bit | static_cast<char>(n));
    } else {
        f += static_cast<char>(mask_bit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    }
    const char key[4] = {1, 2, 3, 4};
    if (masked) f.append(key, 4);
    for (size_t k = 0; k < n; k++)
        f += masked ? static_cast<char>(payload[k] ^ key[k % 4]) : payload[k];
    return f;
}

constexpr const char* UPGRADE = "GET /rhp HTTP/1.1\r\n"
                                "Host: 127.0.0.1:9000\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

struct RhpTest : ::testing::Test {
    WorkDir dir;
    FakeTransport tcp{SK_TCP};
    FakeTransport l2{SK_L2};
    uint32_t saved_mode = g_mode;
    int rc = 0; // of the last feed

    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 12;
        ASSERT_EQ(sess_pool_init(), 0);
        g_mode = MODE_NETROM | MODE_IPROUTER;
        WorkDir::write("USERPASS.SYS", "Q1USR secret\n");
        login_throttle_clear();
    }
    void TearDown() override {
        sess_shutdown();
        login_throttle_clear();
        g_mode = saved_mode;
    }
    RhpConn* client(bool authorised = true) {
        int h = FakeTransport::add("127.0.0.1:4000");
        Session* s = sess_create(SV_RHPC, SK_TCP, h);
        EXPECT_NE(s, nullptr);
        auto* c = static_cast<RhpConn*>(s->app_data);
        // The sysop's client (as from a trusted address: it is in), or a
        // stranger who has proved nothing yet.
        c->authorised = c->trusted = authorised;
        if (authorised) sess_login_done(s);
        return c;
    }
    static FakeConn& wire(RhpConn* c) { return FakeTransport::conns[c->session->uplink.handle]; }
    void feed(RhpConn* c, const std::string& bytes) {
        rc = rhp_conn_feed(c, reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }
    // What the node sent, cut at the length prefixes.
    static Texts take(RhpConn* c) {
        std::string& sent = wire(c).sent;
        Texts out;
        size_t at = 0;
        while (at + 2 <= sent.size()) {
            size_t n = static_cast<uint8_t>(sent[at]) << 8 | static_cast<uint8_t>(sent[at + 1]);
            out.push_back(sent.substr(at + 2, n));
            at += 2 + n;
        }
        sent.clear();
        return out;
    }
    Texts request(RhpConn* c, const std::string& json) {
        feed(c, framed(json));
        return take(c);
    }
    std::string one(RhpConn* c, const std::string& json) {
        Texts t = request(c, json);
        EXPECT_EQ(t.size(), 1u) << json;
        return t.empty() ? "" : t[0];
    }
    // A new handle of the kind: its number.
    int socket(RhpConn* c, const char* pfam, const char* mode) {
        return opened_socket(c, std::string("{\"type\": \"socket\", \"pfam\": \"") + pfam +
                                    "\", \"mode\": \"" + mode + "\"}");
    }
    // The handle a "socket" or "open" request made: its number, or -1.
    int opened_socket(RhpConn* c, const std::string& request) {
        std::string r = one(c, request);
        size_t at = r.find("\"handle\": ");
        return at == std::string::npos ? -1 : std::atoi(r.c_str() + at + 10);
    }
    // A new tap or raw handle opened on the port: its number.
    int open_on_port(RhpConn* c, const char* pfam, const char* mode, int port, int flags) {
        return opened_socket(c, std::string("{\"type\": \"open\", \"pfam\": \"") + pfam +
                                    "\", \"mode\": \"" + mode +
                                    "\", \"port\": " + std::to_string(port) +
                                    ", \"flags\": " + std::to_string(flags) + "}");
    }
    static std::string h(const char* json, int handle) {
        std::string s = json;
        size_t at = s.find("%H");
        while (at != std::string::npos) {
            s.replace(at, 2, std::to_string(handle));
            at = s.find("%H");
        }
        return s;
    }
};

TEST_F(RhpTest, RequestsAndTheirReplies) {
    RhpConn* c = client();
    int ax = socket(c, "ax25", "stream");
    int raw = socket(c, "ax25", "raw");
    int trace = socket(c, "ax25", "trace");
    ASSERT_GT(ax, 0);
    struct Case {
        const char* request;
        const char* reply; // %H: the handle of the row
        int handle;
    } cases[] = {
        {"{\"id\": 5}",
         "{\"type\": \"errorReply\", \"id\": 5, \"errCode\": 2, \"errText\": \"Bad or missing "
         "type\"}",
         0},
        {"{\"type\": \"keepalive\"}", "{\"type\": \"keepaliveReply\"}", 0},
        {"{\"type\": \"KEEPALIVE\", \"id\": 9}", "{\"type\": \"keepaliveReply\", \"id\": 9}", 0},
        {"{\"type\": \"frob\"}",
         "{\"type\": \"frobReply\", \"errCode\": 2, \"errText\": \"Bad or missing type\"}", 0},
        {"{\"type\": \"fr\\\"ob\"}",
         "{\"type\": \"fr\\\\\\\"obReply\", \"errCode\": 2, \"errText\": \"Bad or missing type\"}",
         0},
        {"{\"type\": \"close\", \"handle\": 30000}",
         "{\"type\": \"closeReply\", \"errCode\": 3, \"errText\": \"Invalid handle\"}", 0},
        {"{\"type\": \"close\"}",
         "{\"type\": \"closeReply\", \"errCode\": 12, \"errText\": \"Missing handle\"}", 0},
        {"{\"type\": \"socket\", \"pfam\": \"inet\", \"mode\": \"seqpkt\"}",
         "{\"type\": \"socketReply\", \"errCode\": 12, \"errText\": \"Bad or missing parameter\"}",
         0},
        {"{\"type\": \"socket\", \"pfam\": \"ax25\", \"mode\": \"Stream\"}",
         "{\"type\": \"socketReply\", \"errCode\": 5, \"errText\": \"Bad or missing mode\"}", 0},
        {"{\"type\": \"socket\", \"pfam\": \"x25\", \"mode\": \"stream\"}",
         "{\"type\": \"socketReply\", \"errCode\": 8, \"errText\": \"Bad or missing family\"}", 0},
        {"{\"type\": \"listen\", \"handle\": %H}",
         "{\"type\": \"listenReply\", \"handle\": %H, \"errCode\": 12, \"errText\": \"Missing "
         "flags\"}",
         ax},
        {"{\"type\": \"listen\", \"handle\": %H, \"flags\": 0}",
         "{\"type\": \"listenReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Not bound\"}",
         ax},
        {"{\"type\": \"connect\", \"handle\": %H, \"remote\": \"Q2XYZ\"}",
         "{\"type\": \"connectReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Not bound\"}",
         ax},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC,Q2D,Q3D\"}",
         "{\"type\": \"bindReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Invalid local "
         "address\"}",
         ax},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC,Q2D\", \"port\": 0}",
         "{\"type\": \"bindReply\", \"handle\": %H, \"errCode\": 0, \"errText\": \"Ok\"}", ax},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\"}",
         "{\"type\": \"bindReply\", \"errCode\": 16, \"errText\": \"Already bound\"}", ax},
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"x\"}",
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 17, \"errText\": \"Not "
         "connected\"}",
         ax},
        {"{\"type\": \"send\", \"handle\": %H}",
         "{\"type\": \"sendReply\", \"errCode\": 12, \"errText\": \"Missing data\"}", ax},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\"}",
         "{\"type\": \"bindReply\", \"handle\": %H, \"errCode\": 16, \"errText\": \"Operation not "
         "supported\"}",
         raw},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\"}",
         "{\"type\": \"bindReply\", \"errCode\": 10, \"errText\": \"Missing port\"}", trace},
        {"{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\", \"port\": 9}",
         "{\"type\": \"bindReply\", \"errCode\": 10, \"errText\": \"No such port\"}", trace},
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"x\"}",
         "{\"type\": \"sendReply\", \"errCode\": 16, \"errText\": \"Operation not supported\"}",
         trace},
        {"{\"type\": \"sendto\", \"handle\": %H, \"data\": \"x\"}",
         "{\"type\": \"sendtoReply\", \"errCode\": 16, \"errText\": \"Operation not supported\"}",
         raw},
        {"{\"type\": \"close\", \"handle\": %H}",
         "{\"type\": \"closeReply\", \"handle\": %H, \"errCode\": 0, \"errText\": \"Ok\"}", raw},
        {"{\"type\": \"close\", \"handle\": %H}",
         "{\"type\": \"closeReply\", \"errCode\": 3, \"errText\": \"Invalid handle\"}", raw},
    };
    for (const Case& k : cases)
        EXPECT_EQ(one(c, h(k.request, k.handle)), h(k.reply, k.handle)) << k.request;
    EXPECT_TRUE(request(c, "{\"type\": \"shutdown\"}").empty());
    // An unknown type is echoed cut and escaped.
    std::string r = one(c, "{\"type\": \"" + std::string(100, 'q') + "\"}");
    EXPECT_EQ(r.find("{\"type\": \"" + std::string(32, 'q') + "Reply\""), 0u) << r;
    g_mode &= ~MODE_NETROM;
    EXPECT_EQ(
        one(c, "{\"type\": \"socket\", \"pfam\": \"netrom\", \"mode\": \"stream\"}"),
        "{\"type\": \"socketReply\", \"errCode\": 8, \"errText\": \"Bad or missing family\"}");
}

TEST_F(RhpTest, AuthGuardsEverythingElse) {
    RhpConn* c = client(false);
    c->client_addr = ip_aton("192.0.2.9"); // a stranger's, as the TCP layer reports it
    const std::string refused =
        "{\"type\": \"authReply\", \"errCode\": 14, \"errText\": \"Unauthorised\"}";
    EXPECT_EQ(one(c, "{\"type\": \"socket\", \"pfam\": \"ax25\", \"mode\": \"stream\"}"), refused);
    EXPECT_EQ(c->handle_count, 0);
    EXPECT_EQ(one(c, "{\"type\": \"frob\"}"), refused);
    EXPECT_EQ(
        one(c, "{\"type\": \"auth\", \"user\": \"Q1USR\"}"),
        "{\"type\": \"authReply\", \"errCode\": 12, \"errText\": \"Bad or missing parameter\"}");
    EXPECT_EQ(one(c, "{\"type\": \"auth\", \"user\": \"q1usr\", \"pass\": \"SECRET\", \"id\": 2}"),
              "{\"type\": \"authReply\", \"id\": 2, \"errCode\": 0, \"errText\": \"Ok\"}");
    EXPECT_GT(socket(c, "ax25", "stream"), 0);
    // A wrong password takes the authorisation back, whatever gave it.
    EXPECT_EQ(one(c, "{\"type\": \"auth\", \"user\": \"Q1USR\", \"pass\": \"guess\"}"), refused);
    EXPECT_EQ(one(c, "{\"type\": \"keepalive\"}"), refused);
    EXPECT_EQ(rc, 0);
    one(c, "{\"type\": \"auth\", \"user\": \"Q1USR\", \"pass\": \"guess2\"}");
    EXPECT_EQ(rc, 0);
    one(c, "{\"type\": \"auth\", \"user\": \"Q9NOONE\", \"pass\": \"x\"}");
    EXPECT_EQ(rc, -1); // the third failure ends the connection
    // The failures count against the address like failed telnet logins:
    // reconnecting buys no fresh guesses.
    EXPECT_GT(login_throttle_delay(c->client_addr), 0);
}

TEST_F(RhpTest, AConnectionSeesOnlyItsOwnHandles) {
    RhpConn* a = client();
    RhpConn* b = client();
    int mine = socket(a, "ax25", "stream");
    for (const char* type : {"close", "send", "bind", "status"}) {
        std::string rq = std::string("{\"type\": \"") + type +
                         "\", \"handle\": %H, \"data\": \"x\", \"local\": \"Q1ABC\", \"flags\": 0}";
        EXPECT_EQ(one(b, h(rq.c_str(), mine)),
                  std::string("{\"type\": \"") + type +
                      "Reply\", \"errCode\": 3, \"errText\": \"Invalid handle\"}")
            << type;
    }
    EXPECT_NE(rhp_handle_own(a, mine), nullptr);
    // Handles are few per connection.
    int made = 1;
    while (socket(a, "ax25", "dgram") > 0)
        made++;
    EXPECT_EQ(made, RHP_HANDLES_PER_CONN);
    EXPECT_EQ(one(a, "{\"type\": \"socket\", \"pfam\": \"ax25\", \"mode\": \"dgram\"}"),
              "{\"type\": \"socketReply\", \"errCode\": 4, \"errText\": \"No memory\"}");
    EXPECT_GT(socket(b, "ax25", "dgram"), 0);
}

TEST_F(RhpTest, HandleNumbersWrapAndSkipThoseHeld) {
    RhpConn* c = client();
    RhpHandle* kept = rhp_handle_new(c); // held across the wrap
    ASSERT_NE(kept, nullptr);
    int last = 0;
    for (int k = 0; k < 40000 && last != 32767; k++) {
        RhpHandle* h = rhp_handle_new(c);
        ASSERT_NE(h, nullptr);
        last = h->number;
        rhp_handle_release(h);
    }
    ASSERT_EQ(last, 32767);
    RhpHandle* next = rhp_handle_new(c);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->number, kept->number == 1 ? 2 : 1);
}

TEST_F(RhpTest, SwitchGivesTheNodeShellAndDataFlowsWithBusyAndHold) {
    RhpConn* c = client();
    int hd = socket(c, "ax25", "stream");
    one(c, h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\"}", hd));
    Texts t = request(c, h("{\"type\": \"connect\", \"handle\": %H, \"remote\": \"switch\"}", hd));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(
        t[0],
        h("{\"type\": \"connectReply\", \"handle\": %H, \"errCode\": 0, \"errText\": \"Ok\"}", hd));
    EXPECT_EQ(t[1], h("{\"seqno\": 0, \"type\": \"status\", \"handle\": %H, \"flags\": 2}", hd));
    EXPECT_EQ(t[2], h("{\"seqno\": 1, \"type\": \"recv\", \"handle\": %H, \"data\": \"Connected to "
                      "SWITCH\\r\"}",
                      hd));
    auto send = [&](int n) {
        return one(c, h("{\"type\": \"send\", \"handle\": %H, \"data\": \"", hd) +
                          std::string(n, 'a') + "\"}");
    };
    EXPECT_EQ(send(1500), h("{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 0, "
                            "\"errText\": \"Ok\", \"status\": 2}",
                            hd));
    EXPECT_EQ(send(600), h("{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 0, \"errText\": "
                           "\"Ok\", \"status\": 6}",
                           hd));
    Mbuf* b = rhp_stream_recv(hd); // the session takes 1500; 600 are left
    mbuf_free(b);
    EXPECT_TRUE(take(c).empty());
    mbuf_free(rhp_stream_recv(hd));
    EXPECT_EQ(take(c),
              Texts{h("{\"seqno\": 2, \"type\": \"status\", \"handle\": %H, \"flags\": 2}", hd)});
    send(2000);
    send(2000);
    send(1); // 4001 queued
    EXPECT_EQ(
        send(1),
        h("{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 13, \"errText\": \"No buffers\"}",
          hd));
    // Session data to the client: numbered, refused while the client holds.
    Mbuf* out = mbuf_from_data("hi\x01", 3);
    EXPECT_EQ(rhp_stream_send(out, hd), 0);
    EXPECT_EQ(take(c).back(),
              h("{\"seqno\": 3, \"type\": \"recv\", \"handle\": %H, \"data\": \"hi\\u0001\"}", hd));
    EXPECT_EQ(one(c, h("{\"type\": \"status\", \"handle\": %H, \"flags\": 4, \"id\": 1}", hd)),
              h("{\"type\": \"statusReply\", \"id\": 1, \"handle\": %H, \"errCode\": 0, "
                "\"errText\": \"Ok\"}",
                hd));
    out = mbuf_from_data("x", 1);
    EXPECT_EQ(rhp_stream_send(out, hd), -1);
    mbuf_free(out);
    EXPECT_EQ(rhp_stream_poll(hd) & SP_ROOM, 0);
    // No id: a notification instead of a reply (still busy: 4001 bytes wait).
    EXPECT_EQ(one(c, h("{\"type\": \"status\", \"handle\": %H, \"flags\": 0}", hd)),
              h("{\"seqno\": 4, \"type\": \"status\", \"handle\": %H, \"flags\": 6}", hd));
    EXPECT_EQ(rhp_stream_poll(hd), make_poll_word(2, SP_ROOM | SP_IDLE));
    // The session closing its stream ends the handle.
    EXPECT_EQ(rhp_stream_close(hd), 0);
    EXPECT_EQ(take(c), Texts{h("{\"seqno\": 5, \"type\": \"close\", \"handle\": %H}", hd)});
    EXPECT_EQ(rhp_stream_poll(hd), -7);
}

TEST_F(RhpTest, SeqpktDataIsQueuedAndPassiveSocketsAccept) {
    RhpConn* c = client();
    int link = FakeTransport::add("Q2XYZ");
    FakeTransport::open_result = link;
    Texts t =
        request(c, "{\"type\": \"open\", \"pfam\": \"ax25\", \"mode\": \"seqpkt\", \"port\": 0, "
                   "\"flags\": 128, \"local\": \"Q1ABC\", \"remote\": \"Q2XYZ\"}");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "{\"type\": \"openReply\", \"errCode\": 10, \"errText\": \"No such port\"}");
    Port* p = port_alloc(1);
    t = request(c, "{\"type\": \"open\", \"pfam\": \"ax25\", \"mode\": \"seqpkt\", \"port\": 1, "
                   "\"flags\": 128, \"local\": \"Q1ABC\", \"remote\": \"Q2XYZ\"}");
    ASSERT_EQ(t.size(), 1u);
    int hd = std::atoi(t[0].c_str() + t[0].find("\"handle\": ") + 10);
    EXPECT_EQ(rhp_handle_find(hd)->state, 1);
    EXPECT_EQ(one(c, h("{\"type\": \"send\", \"handle\": %H, \"data\": \"frame\"}", hd)),
              h("{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 0, \"errText\": \"Ok\", "
                "\"status\": 0}",
                hd));
    Mbuf* b = rhp_stream_recv(hd);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->count), "frame");
    mbuf_free(b);
    // A passive seqpkt socket accepts, its child a packet stream too.
    t = request(c, "{\"type\": \"open\", \"pfam\": \"ax25\", \"mode\": \"seqpkt\", \"port\": 1, "
                   "\"flags\": 0, \"local\": \"Q1ABC-4\"}");
    ASSERT_EQ(t.size(), 1u);
    int listener = std::atoi(t[0].c_str() + t[0].find("\"handle\": ") + 10);
    Ax25SockAddr local{}, remote{};
    ax25_sockaddr_from_text(&local, "Q1ABC-4", nullptr);
    ax25_sockaddr_from_text(&remote, "Q2XYZ", nullptr);
    int child = rhp_stream_open(nullptr, 0, &local, &remote, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(rhp_handle_find(child)->mode, RHPM_SEQPKT);
    t = take(c);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NE(t[0].find(h("\"type\": \"accept\", \"handle\": %H", listener)), std::string::npos);
    sess_shutdown();
    port_free(p);
}

TEST_F(RhpTest, ListenersAcceptWhileConokIsOn) {
    RhpConn* c = client();
    Port* p = port_alloc(1); // the callsign is registered on every port
    int hd = socket(c, "ax25", "stream");
    one(c, h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1APP-2\"}", hd));
    Ax25SockAddr local{}, remote{};
    ax25_sockaddr_from_text(&local, "Q1APP-2", nullptr);
    ax25_sockaddr_from_text(&remote, "Q2XYZ", nullptr);
    EXPECT_EQ(rhp_stream_open(nullptr, 0, &local, &remote, 0), -1); // not listening
    EXPECT_EQ(
        one(c, h("{\"type\": \"listen\", \"handle\": %H, \"flags\": 0}", hd)),
        h("{\"type\": \"listenReply\", \"handle\": %H, \"errCode\": 0, \"errText\": \"Ok\"}", hd));
    int child = rhp_stream_open(nullptr, 0, &local, &remote, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(take(c),
              Texts{h("{\"seqno\": 0, \"type\": \"accept\", \"handle\": %H, \"child\": ", hd) +
                    std::to_string(child) +
                    ", \"remote\": \"Q2XYZ\", \"local\": \"Q1APP-2\", \"port\": \"0\"}"});
    EXPECT_EQ(rhp_handle_find(child)->state, 2);
    ax25_sockaddr_from_text(&local, "Q1APP-3", nullptr);
    EXPECT_EQ(rhp_stream_open(nullptr, 0, &local, &remote, 0), -1); // another call
    ax25_sockaddr_from_text(&local, "Q1APP-2", nullptr);
    one(c, h("{\"type\": \"status\", \"handle\": %H, \"flags\": 0, \"id\": 3}", hd));
    EXPECT_EQ(rhp_stream_open(nullptr, 0, &local, &remote, 0), -1); // CONOK off
    ListenerCall* entry = ax25_listen_find(p->registry, local.call);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(ax25_listen_entry_find(entry->listeners, LISTEN_CONNECT, SV_RHPS), nullptr);
    one(c, h("{\"type\": \"close\", \"handle\": %H}", hd));
    entry = ax25_listen_find(p->registry, local.call);
    EXPECT_TRUE(!entry || !ax25_listen_entry_find(entry->listeners, LISTEN_CONNECT, SV_RHPS));
    sess_shutdown();
    port_free(p);
}

// A user listens under his own callsign, on one SSID or all of them, and
// no more: the registry's other flags make a call one of the node's own,
// which the node digipeats through and answers for, transmitting for
// stations that proved nothing. The sysop may give them.
TEST_F(RhpTest, AUsersListenerTakesNoFlagOfTheNodesOwnCalls) {
    Port* p = port_alloc(1);
    RhpConn* user = client();
    user->trusted = 0;
    user->client_addr = 0xC6336401;
    ax25_addr_from_text(user->user_call, "Q1USR");
    RhpConn* sysop = client();
    struct Case {
        RhpConn* c;
        const char* local;
        int flags;
        int code;
    } cases[] = {
        {user, "Q1USR", 1, 0},    {user, "Q1USR-2", 0, 0},  {user, "Q1USR-3", 4, 14},
        {user, "Q1USR-4", 5, 14}, {user, "Q1USR-5", 2, 14}, {user, "Q1USR-6", 0x0104, 14},
        {sysop, "Q1APP-5", 4, 0}, {sysop, "Q1APP-6", 6, 0},
    };
    for (const Case& k : cases) {
        for (const char* how : {"open", "listen"}) {
            char json[200];
            if (std::strcmp(how, "open") == 0) {
                std::snprintf(json, sizeof json,
                              "{\"type\": \"open\", \"pfam\": \"ax25\", \"mode\": "
                              "\"stream\", \"local\": \"%s\", \"flags\": %d}",
                              k.local, k.flags);
            } else {
                int hd = socket(k.c, "ax25", "stream");
                one(k.c,
                    h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"", hd) + k.local + "\"}");
                std::snprintf(json, sizeof json,
                              "{\"type\": \"listen\", \"handle\": %d, \"flags\": %d}", hd, k.flags);
            }
            std::string r = one(k.c, json);
            EXPECT_NE(r.find("\"errCode\": " + std::to_string(k.code) + ","), std::string::npos)
                << how << " " << k.local << " " << k.flags << ": " << r;
            uint8_t call[AX25_ADDR_LEN];
            ax25_addr_from_text(call, k.local);
            const ListenerCall* entry = ax25_listen_find(p->registry, call);
            EXPECT_EQ(entry && (entry->flags & (LISTEN_OWN_CALL | LISTEN_PORT_CALL)),
                      k.code == 0 && (k.flags & 6))
                << how << " " << k.local;
            // Closed again, so that the next way opens afresh.
            for (RhpHandle* hd = k.c->handles; hd;) {
                RhpHandle* next = list_next(hd);
                rhp_handle_release(hd);
                hd = next;
            }
        }
    }
    sess_shutdown();
    port_free(p);
}

TEST_F(RhpTest, ClosingADatagramHandleRemovesItsListener) {
    RhpConn* c = client();
    Port* p = port_alloc(1);
    std::string r =
        one(c, "{\"type\": \"socket\", \"pfam\": \"ax25\", \"mode\": \"dgram\", \"ptcl\": 5}");
    int hd = std::atoi(r.c_str() + r.find("\"handle\": ") + 10);
    one(c, h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1APP-4\", \"port\": 1}", hd));
    uint8_t call[7];
    ax25_addr_from_text(call, "Q1APP-4");
    ListenerCall* entry = ax25_listen_find(p->registry, call);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(ax25_listen_entry_find(entry->listeners, LISTEN_DATAGRAM, 0), nullptr);
    one(c, h("{\"type\": \"close\", \"handle\": %H}", hd));
    entry = ax25_listen_find(p->registry, call);
    EXPECT_TRUE(!entry || !ax25_listen_entry_find(entry->listeners, LISTEN_DATAGRAM, 0));
    sess_shutdown();
    port_free(p);
}

TEST_F(RhpTest, LengthFraming) {
    RhpConn* c = client();
    // An empty message is skipped; the next two bytes are a new length.
    feed(c, std::string("\0\0", 2) + framed("{\"type\": \"keepalive\"}"));
    EXPECT_EQ(take(c), Texts{"{\"type\": \"keepaliveReply\"}"});
    std::string big = "{\"type\": \"keepalive\", \"pad\": \"";
    big += std::string(RHP_MSG_MAX - big.size() - 2, 'x') + "\"}";
    ASSERT_EQ(big.size(), static_cast<size_t>(RHP_MSG_MAX));
    feed(c, framed(big));
    EXPECT_EQ(take(c), Texts{"{\"type\": \"keepaliveReply\"}"});
    // One byte more is skipped whole, and nothing after it is read.
    big.insert(big.size() - 2, "y");
    feed(c, framed(big) + framed("{\"type\": \"keepalive\"}"));
    EXPECT_TRUE(take(c).empty());
    EXPECT_EQ(c->state, RHP_DISCARD);
}

// Frame taps live as long as their handle and their connection: closing
// the handle or ending the connection removes them (nothing is delivered
// or kept afterwards), and a client that lost its authorisation is told
// nothing.
TEST_F(RhpTest, TapsEndWithTheirHandleAndTheirConnection) {
    Port* p = port_alloc(1);
    RhpConn* c = client();
    int trace = open_on_port(c, "ax25", "trace", 0, 3);
    int raw = open_on_port(c, "ax25", "raw", 1, 2);
    int ip = open_on_port(c, "inet", "raw", 0, 1);
    ASSERT_GT(trace, 0);
    ASSERT_GT(raw, 0);
    ASSERT_GT(ip, 0);
    ax25test::Bytes ui = ax25test::ui_frame("Q1ABC", "CQ", 0xF0, "hi", nullptr);
    auto tap_ax25 = [&](int direction) {
        sock_listener_deliver(SA_AX25, 1, direction, ui.data(), static_cast<int>(ui.size()));
        return take(c);
    };
    auto begins = [](const std::string& text, const std::string& head) {
        return text.compare(0, head.size(), head) == 0;
    };
    Texts got = tap_ax25(TAP_DIR_RECEIVED); // the raw tap takes sent frames only
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(begins(got[0], h("{\"type\": \"recv\", \"handle\": %H, \"action\": \"rcvd\", "
                                 "\"port\": 1, \"srce\": \"Q1ABC\"",
                                 trace)))
        << got[0];
    got = tap_ax25(TAP_DIR_SENT);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(begins(
        got[1], h("{\"type\": \"recv\", \"handle\": %H, \"action\": \"sent\", \"data\": \"", raw)))
        << got[1];
    // The node's IP stack feeds the inet taps: a received datagram, and
    // nothing shorter than a header.
    uint8_t datagram[28] = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    ip_tap_deliver(1, 0x01, datagram, sizeof datagram);
    ip_tap_deliver(1, 0x01, datagram, 19);
    ip_tap_deliver(1, 0x02, datagram, sizeof datagram); // received only
    got = take(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(begins(
        got[0], h("{\"type\": \"recv\", \"handle\": %H, \"action\": \"rcvd\", \"data\": \"E", ip)))
        << got[0];
    one(c, h("{\"type\": \"close\", \"handle\": %H}", trace));
    EXPECT_TRUE(tap_ax25(TAP_DIR_RECEIVED).empty());
    EXPECT_EQ(tap_ax25(TAP_DIR_SENT).size(), 1u); // the raw tap is still there
    c->authorised = 0;                            // a wrong password took it back
    EXPECT_TRUE(tap_ax25(TAP_DIR_SENT).empty());
    ip_tap_deliver(1, 0x01, datagram, sizeof datagram);
    EXPECT_TRUE(take(c).empty());
    // The connection ends: its taps go with it, another client's stay.
    RhpConn* other = client();
    int others = open_on_port(other, "ax25", "trace", 1, 2);
    sess_close(c->session);
    sess_poll_all();
    ASSERT_NE(*sock_listener_list(SA_AX25), nullptr);
    EXPECT_EQ((*sock_listener_list(SA_AX25))->next, nullptr);
    EXPECT_EQ(*sock_listener_list(SA_IPV4), nullptr);
    EXPECT_EQ(rhp_handle_total(), 1);
    sock_listener_deliver(SA_AX25, 1, TAP_DIR_SENT, ui.data(), static_cast<int>(ui.size()));
    ip_tap_deliver(1, 0x01, datagram, sizeof datagram);
    got = take(other);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(begins(got[0], h("{\"type\": \"recv\", \"handle\": %H,", others))) << got[0];
    sess_shutdown();
    EXPECT_EQ(*sock_listener_list(SA_AX25), nullptr);
    EXPECT_EQ(rhp_handle_total(), 0);
    port_free(p);
}

// NET/ROM datagrams as layer 3 hands them to the listener of a handle: a
// dgram handle takes NDP datagrams for its port whose checksum holds, and
// the client gets the data behind the NDP header with both ports; custom
// and semiraw handles get the TTL (custom ones of protocol 0 the frame's
// protocol too).
TEST_F(RhpTest, NetromDatagramsReachTheirHandles) {
    RhpConn* c = client();
    NrSockAddr from{}, to{};
    ASSERT_EQ(nr_addr_make(&from, "Q5FAR", "Q5FAR", 2), 0);
    ASSERT_EQ(nr_addr_make(&to, "Q1ABC", "Q1ABC", 2), 0);
    auto ndp = [&](int src, int dst, const std::string& text, bool sum) {
        std::vector<uint8_t> d{0x0F,
                               0x13,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(src >> 8),
                               static_cast<uint8_t>(src),
                               static_cast<uint8_t>(dst >> 8),
                               static_cast<uint8_t>(dst)};
        d.insert(d.end(), text.begin(), text.end());
        if (sum) {
            uint16_t v = ndp_checksum(from.node, to.node, d.data(), static_cast<int>(d.size()));
            d[2] = static_cast<uint8_t>(v >> 8);
            d[3] = static_cast<uint8_t>(v);
        }
        return d;
    };
    std::vector<uint8_t> bad = ndp(1024, 5000, "hi", true);
    bad[9] ^= 1;
    const int ndp_flags = NR_LISTEN_PROTEXT | PROTEXT_NDP << 8 | 7;
    const int ext_flags = NR_LISTEN_PROTEXT | 0x0F42 << 8 | 7;
    struct Case {
        const char* mode;
        int protocol;
        std::vector<uint8_t> data;
        int flags;
        const char* members; // behind the handle; null: nothing delivered
    } cases[] = {
        {"dgram", 0, ndp(1024, 5000, "hi", true), ndp_flags,
         "\"action\": \"rcvd\", \"remote\": \"Q5FAR@Q5FAR\", \"local\": \"Q1ABC@Q1ABC\", "
         "\"srcPort\": 1024, \"dstPort\": 5000, \"data\": \"hi\""},
        {"dgram", 0, ndp(1024, 5000, "", false), ndp_flags,
         "\"action\": \"rcvd\", \"remote\": \"Q5FAR@Q5FAR\", \"local\": \"Q1ABC@Q1ABC\", "
         "\"srcPort\": 1024, \"dstPort\": 5000, \"data\": \"\""},
        {"dgram", 0, ndp(1024, 13, "hi", true), ndp_flags, nullptr}, // another port
        {"dgram", 0, bad, ndp_flags, nullptr},                       // a failed checksum
        {"dgram", 0, std::vector<uint8_t>(bad.begin(), bad.begin() + 8), ndp_flags, nullptr},
        {"dgram", 0, ndp(1024, 5000, "hi", true), ext_flags, nullptr}, // no NDP
        {"dgram", 0, ndp(1024, 5000, "hi", true), 7, nullptr},         // layer 4
        {"custom",
         0,
         {'x', 'y'},
         ext_flags,
         "\"action\": \"rcvd\", \"protocol\": 3906, \"ttl\": 7, \"remote\": \"Q5FAR@Q5FAR\", "
         "\"local\": \"Q1ABC@Q1ABC\", \"data\": \"xy\""},
        {"custom",
         3906,
         {'x', 'y'},
         ext_flags,
         "\"action\": \"rcvd\", \"ttl\": 7, \"remote\": \"Q5FAR@Q5FAR\", \"local\": "
         "\"Q1ABC@Q1ABC\", \"data\": \"xy\""},
        {"semiraw",
         0,
         {1, 2, 0, 0, 5, 'x'},
         7,
         "\"action\": \"rcvd\", \"ttl\": 7, \"remote\": \"Q5FAR@Q5FAR\", \"local\": "
         "\"Q1ABC@Q1ABC\", \"data\": \"\\u0001\\u0002\\u0000\\u0000\\u0005x\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        int hd = socket(c, "netrom", k.mode);
        RhpHandle* hp = rhp_handle_own(c, hd);
        ASSERT_NE(hp, nullptr);
        hp->protocol = static_cast<int16_t>(k.protocol);
        ASSERT_EQ(rhp_addr_parse(SA_NETROM, "Q1ABC@Q1ABC:5000", &hp->local, true), 0);
        rhp_dgram_rx(&from, k.data.data(), static_cast<int>(k.data.size()), &to, nullptr,
                     static_cast<uintptr_t>(hd), k.flags);
        Texts got = take(c);
        if (!k.members) {
            EXPECT_TRUE(got.empty()) << got[0];
        } else {
            EXPECT_EQ(got, Texts{h("{\"type\": \"recv\", \"handle\": %H, ", hd) + k.members + "}"});
        }
        one(c, h("{\"type\": \"close\", \"handle\": %H}", hd));
    }
}

// What raw and datagram sends refuse before anything leaves the node.
TEST_F(RhpTest, RawAndDatagramSendsRefuseWhatTheirLayerCannotTake) {
    Port* p = port_alloc(1);
    RhpConn* c = client();
    int ax = open_on_port(c, "ax25", "raw", 1, 0);
    int any_port = open_on_port(c, "ax25", "raw", 0, 0);
    int nr = open_on_port(c, "netrom", "raw", 0, 0);
    int ip = open_on_port(c, "inet", "raw", 0, 0);
    int nr_dgram = socket(c, "netrom", "dgram");
    int custom = socket(c, "inet", "custom");
    int udp = socket(c, "inet", "dgram");
    int icmp = opened_socket(c, "{\"type\": \"socket\", \"pfam\": \"inet\", \"mode\": \"custom\", "
                                "\"ptcl\": 1}");
    one(c, h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"10.0.0.2\"}", custom));
    struct Case {
        const char* request;
        int handle;
        const char* reply;
    } cases[] = {
        // A raw AX.25 frame needs a port, and an AX.25 address field.
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"x\"}", any_port,
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 10, \"errText\": \"No such "
         "port\"}"},
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"x\"}", ax,
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 12, \"errText\": \"Bad or "
         "missing parameter\"}"},
        // Shorter than a layer 3 header.
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"0123456789abcd\"}", nr,
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 12, \"errText\": \"Bad or "
         "missing parameter\"}"},
        // An IPv4 datagram not from the node or its host: a client must
        // not borrow the trust their addresses have.
        {"{\"type\": \"send\", \"handle\": %H, \"data\": \"E\"}", ip,
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 12, \"errText\": \"Bad or "
         "missing parameter\"}"},
        {"{\"type\": \"send\", \"handle\": %H, \"data\": "
         "\"E\\u0000\\u0000\\u0014\\u0000\\u0001\\u0000\\u0000@"
         "\\u0006\\u0000\\u0000\\u007f\\u0000\\u0000\\u0001"
         "\\u0000\\u0000\\u0000\\u0000\"}",
         ip,
         "{\"type\": \"sendReply\", \"handle\": %H, \"errCode\": 14, \"errText\": "
         "\"Unauthorised\"}"},
        // A NET/ROM datagram handle has no connection and sends from its
        // own address only.
        {"{\"type\": \"connect\", \"handle\": %H, \"remote\": \"Q5FAR@Q5FAR:13\"}", nr_dgram,
         "{\"type\": \"connectReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Not "
         "bound\"}"},
        {"{\"type\": \"sendto\", \"handle\": %H, \"remote\": \"Q5FAR@Q5FAR:13\", \"data\": "
         "\"x\"}",
         nr_dgram,
         "{\"type\": \"sendtoReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Not "
         "bound\"}"},
        {"{\"type\": \"listen\", \"handle\": %H, \"flags\": 0}", nr_dgram,
         "{\"type\": \"listenReply\", \"handle\": %H, \"errCode\": 16, \"errText\": "
         "\"Operation not supported\"}"},
        // Named applications have no frames to tap.
        {"{\"type\": \"open\", \"pfam\": \"unix\", \"mode\": \"trace\", \"flags\": 1}", 0,
         "{\"type\": \"openReply\", \"errCode\": 1, \"errText\": \"Unspecified\"}"},
        // The node sends from its own addresses only: another source would
        // claim to be another host.
        {"{\"type\": \"sendto\", \"handle\": %H, \"local\": \"10.0.0.9:5000\", \"remote\": "
         "\"10.0.0.1:53\", \"data\": \"x\"}",
         udp,
         "{\"type\": \"sendtoReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Invalid "
         "local address\"}"},
        {"{\"type\": \"sendto\", \"handle\": %H, \"local\": \"10.0.0.9\", \"remote\": "
         "\"10.0.0.1\", \"data\": \"x\"}",
         icmp,
         "{\"type\": \"sendtoReply\", \"handle\": %H, \"errCode\": 6, \"errText\": \"Invalid "
         "local address\"}"},
        // A custom IP handle needs its protocol.
        {"{\"type\": \"sendto\", \"handle\": %H, \"remote\": \"10.0.0.1\", \"data\": \"x\"}",
         custom,
         "{\"type\": \"sendtoReply\", \"handle\": %H, \"errCode\": 11, \"errText\": "
         "\"Invalid protocol\"}"},
        {"{\"type\": \"open\", \"pfam\": \"inet\", \"mode\": \"semiraw\", \"local\": "
         "\"10.0.0.2\"}",
         0, "{\"type\": \"openReply\", \"errCode\": 11, \"errText\": \"Invalid protocol\"}"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(one(c, h(k.request, k.handle)), h(k.reply, k.handle)) << k.request;
    EXPECT_EQ(rhp_handle_total(), 8);
    sess_shutdown();
    port_free(p);
}

// An inet datagram handle on the node's stack is a UDP endpoint of its
// address: "connect" makes it hear its peer only, and "close" ends it.
TEST_F(RhpTest, InetDatagramHandlesAreUdpEndpoints) {
    RhpConn* c = client();
    int hd = opened_socket(c, "{\"type\": \"open\", \"pfam\": \"inet\", \"mode\": \"dgram\", "
                              "\"local\": \"10.0.0.2:5000\"}");
    ASSERT_GT(hd, 0);
    const uint32_t mine = ip_aton("10.0.0.2"), peer = ip_aton("10.0.0.1");
    auto from = [&](uint16_t port, const char* text) {
        return udp_deliver_own(mine, 5000, peer, port, reinterpret_cast<const uint8_t*>(text), 1);
    };
    EXPECT_EQ(from(7001, "x"), 1);
    EXPECT_EQ(take(c), Texts{h("{\"type\": \"recv\", \"handle\": %H, \"action\": \"rcvd\", "
                               "\"remote\": \"10.0.0.1:7001\", \"local\": \"10.0.0.2:5000\", "
                               "\"data\": \"x\"}",
                               hd)});
    EXPECT_EQ(
        one(c, h("{\"type\": \"connect\", \"handle\": %H, \"remote\": \"10.0.0.1:7000\"}", hd)),
        h("{\"type\": \"connectReply\", \"handle\": %H, \"errCode\": 0, \"errText\": "
          "\"Ok\"}",
          hd));
    EXPECT_EQ(from(7001, "x"), -1);
    EXPECT_TRUE(take(c).empty());
    EXPECT_EQ(from(7000, "y"), 1);
    EXPECT_EQ(take(c).size(), 1u);
    one(c, h("{\"type\": \"close\", \"handle\": %H}", hd));
    EXPECT_EQ(udp_find(mine, 5000, false, nullptr), -1);
    EXPECT_EQ(from(7000, "y"), 0);
}

// Handles are bounded per connection and over all connections together.
TEST_F(RhpTest, HandlesAreBoundedInAll) {
    std::vector<RhpConn*> conns;
    for (int k = 0; k * RHP_HANDLES_PER_CONN < RHP_HANDLES_MAX; k++) {
        conns.push_back(client());
        for (int n = 0; n < RHP_HANDLES_PER_CONN; n++)
            ASSERT_NE(rhp_handle_new(conns.back()), nullptr);
    }
    EXPECT_EQ(rhp_handle_total(), RHP_HANDLES_MAX);
    RhpConn* late = client();
    EXPECT_EQ(one(late, "{\"type\": \"socket\", \"pfam\": \"ax25\", \"mode\": \"dgram\"}"),
              "{\"type\": \"socketReply\", \"errCode\": 4, \"errText\": \"No memory\"}");
    rhp_handle_release(conns[0]->handles);
    EXPECT_GT(socket(late, "ax25", "dgram"), 0);
}

// A user takes at most as many handles as are still free: two users from
// two addresses cannot take them all, and each newcomer still finds some.
TEST_F(RhpTest, EveryUserLeavesHandlesForTheNext) {
    // The handles one user gets on connections of its own from its address.
    auto take = [&](const char* call, uint32_t addr) {
        int held = 0;
        for (;;) {
            RhpConn* c = client();
            c->trusted = 0;
            c->client_addr = addr;
            ax25_addr_from_text(c->user_call, call);
            int n = 0;
            while (n < RHP_HANDLES_PER_CONN && rhp_handle_new(c))
                n++;
            held += n;
            if (n < RHP_HANDLES_PER_CONN) return held;
        }
    };
    EXPECT_EQ(take("Q1USR", 0xC6336401), RHP_HANDLES_MAX / 2);
    EXPECT_EQ(take("Q2USR", 0xC6336402), RHP_HANDLES_MAX / 4);
    EXPECT_EQ(take("Q3USR", 0xCB007101), RHP_HANDLES_MAX / 8);
    // The sysop is not held to a share.
    RhpConn* sysop = client();
    EXPECT_GT(socket(sysop, "ax25", "dgram"), 0);
}

struct RhpWsTest : RhpTest {
    RhpConn* c = nullptr;
    void SetUp() override {
        RhpTest::SetUp();
        c = client();
    }
    void upgrade(const std::string& extra = "") {
        feed(c, std::string(UPGRADE) + extra + "\r\n");
        std::string answer = wire(c).sent;
        wire(c).sent.clear();
        EXPECT_NE(answer.find("HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"),
                  std::string::npos);
    }
    std::string sent() {
        std::string s = wire(c).sent;
        wire(c).sent.clear();
        return s;
    }
};

TEST_F(RhpWsTest, UpgradeAndTextFrames) {
    upgrade();
    EXPECT_EQ(c->flags, RHPC_WEBSOCKET);
    feed(c, ws_frame(1, "{\"type\": \"keepalive\"}"));
    EXPECT_EQ(sent(), std::string("\x81\x1a{\"type\": \"keepaliveReply\"}"));
    EXPECT_EQ(c->session->idle_limit, RHP_WS_IDLE);
    // A frame in the 16-bit form, larger than the receive buffer.
    std::string big = "{\"type\": \"keepalive\", \"pad\": \"" + std::string(20000, 'x') + "\"}";
    feed(c, ws_frame(2, big));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sent(), std::string("\x81\x1a{\"type\": \"keepaliveReply\"}"));
    EXPECT_EQ(c->frame, c->rx);
    feed(c, ws_frame(9, "ab"));
    EXPECT_EQ(sent(), std::string("\x8A\x02"
                                  "ab"));
    feed(c, ws_frame(5, "?"));
    EXPECT_EQ(sent(), "");
    feed(c, ws_frame(8, "\x03\xe8"
                        "bye"));
    EXPECT_EQ(sent(), std::string("\x88\x05\x03\xe8"
                                  "bye"));
    feed(c, ws_frame(8, "\x03\xe8"));
    EXPECT_EQ(sent(), ""); // a close already sent: the session ends at the next byte
    feed(c, "x");
    EXPECT_EQ(rc, -1);
}

TEST_F(RhpWsTest, RequestLineCaseAndHeaderNames) {
    feed(c, "get /RHP http/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_NE(sent().find("101 Switching Protocols"), std::string::npos);
    RhpConn* other = client();
    feed(other, "GET /rhp HTTP/1.1\r\nupgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(wire(other).sent, "HTTP/1.1 400 Bad Request\r\n\r\n");
    feed(other, "x");
    EXPECT_EQ(rc, -1);
}

TEST_F(RhpWsTest, HostileFramesEndTheConnection) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unmasked", ws_frame(1, "{}", false)},
        {"64-bit length", std::string("\x81\xff\0\0\0\0\0\0\0\x10", 10)},
        {"long control frame", std::string("\x89\xfe\x00\x80", 4)},
    };
    for (const Case& k : cases) {
        RhpConn* one = client();
        c = one;
        upgrade();
        feed(one, k.bytes);
        EXPECT_EQ(rc, -1) << k.what;
    }
}

TEST_F(RhpWsTest, APageOfAnotherSiteMustAuthenticate) {
    upgrade("Origin: http://evil.example\r\n");
    EXPECT_EQ(c->authorised, 0);
    RhpConn* own = client();
    c = own;
    upgrade("Origin: http://127.0.0.1:8080\r\n"); // the node's web port on the same host
    EXPECT_EQ(own->authorised, 1);
    RhpConn* near = client();
    c = near;
    upgrade("Origin: http://127.0.0.10\r\n");
    EXPECT_EQ(near->authorised, 0);
    RhpConn* none = client();
    c = none;
    upgrade("Origin: null\r\n");
    EXPECT_EQ(none->authorised, 0);
    // A name that merely resolves to the node (DNS rebinding) is no proof
    // either; an address, localhost or the node's HOSTNAME is.
    struct Case {
        const char* host;
        const char* origin;
        uint8_t authorised;
    } cases[] = {
        {"q1abc.example:9000", "http://q1abc.example:9000", 0},
        {"localhost:9000", "http://LOCALHOST:8080", 1},
        {"[::1]:9000", "http://[::1]:8080", 1},
        {"node.q1nod.example:9000", "https://node.q1nod.example", 1},
    };
    std::string saved_hostname = g_hostname;
    std::snprintf(g_hostname, sizeof g_hostname, "node.q1nod.example");
    for (const Case& k : cases) {
        RhpConn* one = client();
        feed(one, std::string("GET /rhp HTTP/1.1\r\nHost: ") + k.host + "\r\nOrigin: " + k.origin +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        EXPECT_EQ(one->state, RHP_WS_FRAMES) << k.host;
        EXPECT_EQ(one->authorised, k.authorised) << k.host;
    }
    std::snprintf(g_hostname, sizeof g_hostname, "%s", saved_hostname.c_str());
}

TEST_F(RhpTest, NotificationsTooLongForTheFramingAreDropped) {
    RhpConn* c = client();
    int hd = socket(c, "ax25", "stream");
    one(c, h("{\"type\": \"bind\", \"handle\": %H, \"local\": \"Q1ABC\"}", hd));
    request(c, h("{\"type\": \"connect\", \"handle\": %H, \"remote\": \"SWITCH\"}", hd));
    std::string control(11000, '\x01'); // six characters each once escaped
    Mbuf* b = mbuf_from_data(control.data(), static_cast<int>(control.size()));
    EXPECT_LT(rhp_stream_send(b, hd), 0); // kept by the session
    mbuf_free(b);
    EXPECT_TRUE(take(c).empty());
}

TEST(RhpTrace, Ax25MembersOfAFrame) {
    using ax25test::make_frame;
    RhpHandle h{};
    h.mode = RHPM_TRACE;
    ax25test::Bytes ui = ax25test::ui_frame("Q1ABC", "CQ", 0xF0, "hi", "Q3AAA,Q4BBB");
    ui[20] |= AX25_SSID_CH; // only the first digipeater has repeated it
    char out[1024];
    int data_at = 0;
    ASSERT_GT(
        rhp_ax25_trace_json(&h, ui.data(), static_cast<int>(ui.size()), out, sizeof out, &data_at),
        0);
    EXPECT_STREQ(out,
                 ", \"srce\": \"Q1ABC\", \"dest\": \"CQ\", \"digis\": [{\"digiCall\": \"Q3AAA\", "
                 "\"repeated\": true}, {\"digiCall\": \"Q4BBB\", \"repeated\": false}], "
                 "\"ctrl\": 3, \"frametype\": \"UI\", \"cr\": \"C\", \"ilen\": 2, \"pid\": 240, "
                 "\"ptcl\": \"DATA\"");
    EXPECT_EQ(std::string(ui.begin() + data_at, ui.end()), "hi");
    ax25test::Bytes i = make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_i(5, 3, 1, 8),
                                   AX25_CR_COMMAND | AX25_CRPF_PF, {0xCF, 1});
    ASSERT_GT(
        rhp_ax25_trace_json(&h, i.data(), static_cast<int>(i.size()), out, sizeof out, &data_at),
        0);
    EXPECT_NE(
        std::string(out).find("\"frametype\": \"I\", \"rseq\": 3, \"tseq\": 5, \"cr\": \"C\", "
                              "\"pf\": \"P\", \"ilen\": 1, \"pid\": 207, \"ptcl\": \"NET/ROM\""),
        std::string::npos)
        << out;
    ax25test::Bytes rr = make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_s(AX25_CTL_RR, 2, 1, 8),
                                    AX25_CR_RESPONSE | AX25_CRPF_PF);
    EXPECT_EQ(
        rhp_ax25_trace_json(&h, rr.data(), static_cast<int>(rr.size()), out, sizeof out, &data_at),
        -1);
    h.sock_flags = 0x04; // and frames other than I and UI
    ASSERT_GT(
        rhp_ax25_trace_json(&h, rr.data(), static_cast<int>(rr.size()), out, sizeof out, &data_at),
        0);
    EXPECT_NE(
        std::string(out).find("\"frametype\": \"RR\", \"rseq\": 2, \"cr\": \"R\", \"pf\": \"F\""),
        std::string::npos)
        << out;
}
// A NET/ROM packet in an I frame is described by its layer 3 and 4 headers,
// and the data the client gets starts behind them.
TEST(RhpTrace, NetromHeadersLeaveTheData) {
    RhpHandle h{};
    h.mode = RHPM_TRACE;
    uint8_t origin[7], dest[7];
    ASSERT_EQ(ax25_addr_from_text(origin, "Q5FAR"), 1);
    ASSERT_EQ(ax25_addr_from_text(dest, "Q1ABC"), 1);
    std::vector<uint8_t> packet{0xCF};
    packet.insert(packet.end(), origin, origin + 7);
    packet.insert(packet.end(), dest, dest + 7);
    packet.insert(packet.end(), {7, 1, 2, 3, 4, 5, 'h', 'i'});
    ax25test::Bytes i = ax25test::make_frame("Q5FAR", "Q1ABC", nullptr, ax25_ctrl_i(0, 0, 0, 8),
                                             AX25_CR_COMMAND, packet);
    char out[1024];
    int data_at = 0;
    ASSERT_GT(
        rhp_ax25_trace_json(&h, i.data(), static_cast<int>(i.size()), out, sizeof out, &data_at),
        0);
    EXPECT_NE(std::string(out).find("\"ptcl\": \"NET/ROM\", \"l3type\": \"NetRom\", \"l3src\": "
                                    "\"Q5FAR\", \"l3dst\": \"Q1ABC\", \"ttl\": 7, \"l4type\": "
                                    "\"INFO\", \"toCct\": 513, \"txSeq\": 3, \"rxSeq\": 4, "
                                    "\"infoLen\": 2"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::string(i.begin() + data_at, i.end()), "hi");
}
} // namespace
