// Layer 4 circuits: the header, circuit numbers, accepting and refusing
// requests, services, closing in every state, resets, frames in transit
// whose numbers collide with ours, unreachable reports, the transport's
// poll, the connect text and IP over NET/ROM.
#include <string>

#include "base/service.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/transport.h"
#include "l4_fixture.h"
#include "netrom/nr_l4_counts.h"

namespace nrtest {
namespace {

class L4Circuits : public L4Test {};

TEST(L4Header, ParseTable) {
    Bytes user = addr_of("Q5USR"), node = addr_of("Q5FAR");
    Bytes req{7, 1, 0, 0, 1, 4};
    req.insert(req.end(), user.begin(), user.end());
    req.insert(req.end(), node.begin(), node.end());
    Bytes req21 = req, req22 = req, reqx = req;
    req21.push_back(0x01);
    req22.insert(req22.end(), {0x78, 0x00});
    reqx[2] = 23;
    reqx[4] = 8;
    struct Case {
        const char* what;
        Bytes frame;
        int length, op, ext;
    } cases[] = {
        {"CONN REQ of 20 bytes", req, 20, 1, 0},
        {"21 bytes: the extension byte", req21, 21, 1, 1},
        {"22 bytes: a timeout, no extension byte", req22, 20, 1, 0},
        {"CONN REQX", reqx, 20, 8, 0},
        {"request cut short", Bytes(req.begin(), req.begin() + 19), -1, 0, 0},
        {"CONN ACK", {7, 1, 3, 0, 2, 4}, 6, 2, 0},
        {"CONN ACK without window", {7, 1, 3, 0, 2}, -1, 0, 0},
        {"INFO", {7, 1, 3, 4, 5, 'x'}, 5, 5, 0},
        {"opcode 9", {7, 1, 0, 0, 9}, -1, 0, 0},
        {"four bytes", {7, 1, 0, 0}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        L4Header h;
        int n = l4_header_parse(&h, c.frame.data(), static_cast<int>(c.frame.size()));
        EXPECT_EQ(n, c.length) << c.what;
        if (n < 0) continue;
        EXPECT_EQ(l4_opcode(&h), c.op) << c.what;
        EXPECT_EQ(h.ext, c.ext) << c.what;
        // What parses builds back to the same header bytes.
        uint8_t out[L4_HEADER_MAX];
        ASSERT_EQ(l4_header_build(&h, out), n) << c.what;
        EXPECT_EQ(Bytes(out, out + n), Bytes(c.frame.begin(), c.frame.begin() + n)) << c.what;
    }
    EXPECT_STREQ(l4_opcode_name(8), "CONN REQX");
    EXPECT_STREQ(l4_opcode_name(12), "unkownn");
}

TEST_F(L4Circuits, NumbersWrapAfter32767AndSkipOnesInUse) {
    L4Circuit* first = l4_circuit_alloc(4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->our_cct, 1);
    for (int n = 2; n <= 32767; n++) {
        L4Circuit* c = l4_circuit_alloc(4);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->our_cct, n);
        l4_circuit_delete(c);
    }
    L4Circuit* next = l4_circuit_alloc(4);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->our_cct, 2);
    EXPECT_EQ(l4_circuit_alloc(200), nullptr); // above the window limit
}

TEST_F(L4Circuits, RequestsAcceptedWithTheirWindowAndExtensionByte) {
    struct Case {
        const char* what;
        int window;
        Bytes extra;
        int accepted_window, ext;
    } cases[] = {
        {"20 bytes", 3, {}, 3, 0},
        {"21 bytes", 4, {0x01}, 4, 1},
        {"22 bytes", 7, {0x78, 0x00}, 4, 0},
        {"window 0 becomes 1", 0, {}, 1, 0},
    };
    L4CircuitCounts before;
    l4_circuit_counts(&before);
    int their = 0x0300;
    for (const Case& k : cases) {
        their++;
        EXPECT_EQ(arrive(conn_req(their, k.window, "Q5USR", "Q5FAR", -1, k.extra)), 1) << k.what;
        L4Circuit* c = l4_circuit_find_their(static_cast<uint16_t>(their), addr_of("Q5FAR").data());
        ASSERT_NE(c, nullptr) << k.what;
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(sent.size(), 1u) << k.what;
        EXPECT_EQ(sent[0].l4, l4(their, c->our_cct & 0xFF, c->our_cct >> 8, 2,
                                 {static_cast<uint8_t>(k.accepted_window)}))
            << k.what;
        EXPECT_EQ(sent[0].dest, addr_of("Q5FAR")) << k.what;
        EXPECT_EQ(c->ext, k.ext) << k.what;
        StreamStatus st{};
        EXPECT_EQ(l4_status(c->our_cct, STATUS_GET, &st), LS_CONNECTED);
        EXPECT_EQ(st.flags & SS_ANSI, k.ext ? SS_ANSI : 0u) << k.what;
        EXPECT_STREQ(st.remote_name, "Q5USR@Q5FAR");
    }
    ASSERT_EQ(g_sessions_made.size(), 4u);
    EXPECT_EQ(g_sessions_made[0].service, SV_NTRM);
    EXPECT_EQ(g_sessions_made[0].kind, SK_L4);
    // Our own requests carry the extension byte they were opened with.
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
    int n = l4_connect(nullptr, 0, &remote, &local, 1);
    ASSERT_GT(n, 0);
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].l4.size(), 21u);
    EXPECT_EQ(sent[0].l4[4], 1);
    EXPECT_EQ(sent[0].l4[20], 1);
    EXPECT_EQ(Bytes(sent[0].l4.begin() + 6, sent[0].l4.begin() + 13), addr_of("Q1USR"));
    EXPECT_EQ(Bytes(sent[0].l4.begin() + 13, sent[0].l4.begin() + 20), addr_of("Q1NODE"));
    // A service number makes it a CONN REQX.
    n = l4_connect(nullptr, 13, &remote, &local, 0);
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4.size(), 20u);
    EXPECT_EQ((Bytes{sent[0].l4[2], sent[0].l4[3], sent[0].l4[4]}), (Bytes{13, 0, 8}));
    // No route: refused before a circuit is taken.
    sock_addr_set_netrom(&remote, addr_of("Q9NOR").data(), addr_of("Q9NOR").data(), 0);
    EXPECT_EQ(l4_connect(nullptr, 0, &remote, &local, 0), L4_ERR_NOROUTE);
    // The reports count the four accepted and the two of ours still waiting.
    L4CircuitCounts now;
    l4_circuit_counts(&now);
    EXPECT_EQ(now.accepted - before.accepted, 4u);
    EXPECT_EQ(now.made, before.made);
    EXPECT_EQ(now.in_now, 4);
    EXPECT_EQ(now.out_now, 2);
}

TEST_F(L4Circuits, ServicesOfConnReqx) {
    struct Case {
        int service, pms_type, session_type; // 0: refused
    } cases[] = {{7, 0, SV_ECHO}, {13, 0, SV_DAYT}, {23, 0, SV_NTRM},
                 {99, 0, 0},      {3, 0, 0},        {3, 4, SV_BBS}};
    int their = 0x0400;
    for (const Case& k : cases) {
        their++;
        g_cfg.pms_type = k.pms_type;
        g_sessions_made.clear();
        EXPECT_EQ(arrive(conn_req(their, 4, "Q5USR", "Q5FAR", k.service)), 1);
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(sent.size(), 1u) << k.service;
        if (k.session_type == 0) {
            EXPECT_EQ(sent[0].l4, l4(their, 0, 0, 0x82, {0})) << k.service;
            EXPECT_TRUE(g_sessions_made.empty());
        } else {
            ASSERT_EQ(g_sessions_made.size(), 1u) << k.service;
            EXPECT_EQ(g_sessions_made[0].service, k.session_type);
            EXPECT_EQ(sent[0].op(), 2);
            EXPECT_EQ(sent[0].flags(), 0);
        }
    }
    char text[128];
    g_cfg.pms_type = 0;
    l4_services_text(text, sizeof text);
    EXPECT_STREQ(text, "1,2,7,8,9,13,14,15,16,18,19,21,23,25,26,27,28,29,79,80,87,110,125");
    // No session: CONN NAK, and no circuit is left behind.
    g_session_rc = -1;
    arrive(conn_req(0x0499, 4, "Q5USR", "Q5FAR"));
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4[4], 0x82);
    EXPECT_EQ(l4_circuit_find_their(0x0499, addr_of("Q5FAR").data()), nullptr);
    // A local call without a session type leaves the request to layer 3.
    EXPECT_EQ(arrive(conn_req(0x049A, 4, "Q5USR", "Q5FAR"), "Q5FAR", "Q1NODE", 0), 0);
}

TEST_F(L4Circuits, RepeatedRequestIsAnsweredAgainWithoutASecondCircuitOrText) {
    g_cfg.ct_flags = 0x04;
    Mbuf* saved = g_ctext;
    g_ctext = nullptr;
    mbuf_enqueue_copy(&g_ctext, "Hello\r", 7);
    int circuits = l4_circuit_count();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(arrive(conn_req(0x0501, 4, "Q5USR", "Q5FAR")), 1);
        std::vector<L4Sent> sent = take();
        std::vector<int> expect = i == 0 ? std::vector<int>{2, 5} : std::vector<int>{2};
        EXPECT_EQ(ops(sent), expect) << i;
    }
    EXPECT_EQ(l4_circuit_count(), circuits + 1);
    EXPECT_EQ(g_sessions_made.size(), 1u);
    mbuf_free_chain(&g_ctext);
    g_ctext = saved;
}

// A repeated request for a circuit whose session has closed since: the
// peer never had the CONN ACK, so it had nothing else either. It hears at
// once, behind the CONN ACK, what the close still has to say, and the
// circuit ends as a close ends; without it, the peer took the circuit for
// open, and what it sent went to a circuit nobody reads, until the DISC
// REQ came one L4 timeout later.
TEST_F(L4Circuits, ARepeatedRequestForACircuitBeingClosedHearsTheClose) {
    struct {
        const char* what;
        bool closed;      // the session has closed the circuit
        std::string last; // what it wrote before
        std::vector<int> answer;
    } cases[] = {
        {"open", false, "", {2}},
        {"closed, its last words not yet acknowledged", true, "bye\r", {2, 5}},
        {"closed, nothing to send", true, "", {2, 3}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        L4Circuit* c = connected_in(4);
        ASSERT_NE(c, nullptr);
        uint16_t number = c->our_cct;
        if (!k.last.empty()) queue(c, k.last);
        if (k.closed) l4_disconnect(number);
        take();
        seconds(30);
        size_t sessions = g_sessions_made.size();
        EXPECT_EQ(arrive(conn_req(0x0203, 4, "Q5USR", "Q5FAR")), 1);
        EXPECT_EQ(g_sessions_made.size(), sessions) << "no second session";
        std::vector<L4Sent> sent = take();
        ASSERT_EQ(ops(sent), k.answer);
        EXPECT_EQ(sent[0].l4[2] | sent[0].l4[3] << 8, number);
        if (!k.closed) {
            EXPECT_EQ(c->state, L4S_CONNECTED);
            l4_circuit_delete(c);
            continue;
        }
        if (!k.last.empty()) {
            EXPECT_EQ(sent[1].data(), Bytes(k.last.begin(), k.last.end()));
            arrive(l4(number, 0, 1, 6)); // acknowledged: the close goes on
            EXPECT_EQ(ops(take()), std::vector<int>{3});
        }
        arrive(l4(number, 0, 0, 4));
        EXPECT_EQ(l4_circuit_find(number), nullptr);
    }
}

// A peer that starts again numbers its circuits afresh, so its first
// request may carry the number of a circuit it had before: one this node
// opened to it, or one it opened and has sent data on. Neither can be asked for
// again, so the request is a new circuit and the old one is gone; only a
// circuit the peer opened and has sent no data on is a repeat.
TEST_F(L4Circuits, ARequestFromAPeerThatStartedAgainIsANewCircuit) {
    struct {
        const char* what;
        bool ours;    // this node opened the old circuit
        bool used;    // the peer has sent data on it
        bool renewed; // the request makes a new circuit
    } cases[] = {
        {"opened here", true, false, true},
        {"opened by the peer and used", false, true, true},
        {"opened by the peer, not used since", false, false, false},
    };
    for (const auto& c : cases) {
        L4Circuit* old = c.ours ? connected_out(4) : connected_in(4);
        ASSERT_NE(old, nullptr) << c.what;
        uint16_t old_number = old->our_cct, their = old->their_cct;
        if (c.used) arrive(l4(old_number, 0, 0, 5, {'h', 'i'}));
        take();
        g_sessions_made.clear();
        const char* user = c.ours ? "Q5FAR" : "Q5USR";
        EXPECT_EQ(arrive(conn_req(their, 4, user, "Q5FAR")), 1) << c.what;
        std::vector<L4Sent> sent = take();
        ASSERT_FALSE(sent.empty()) << c.what;
        EXPECT_EQ(sent[0].op(), 2) << c.what;
        EXPECT_EQ(sent[0].flags(), 0) << c.what; // accepted
        L4Circuit* now =
            l4_circuit_find_remote(their, addr_of("Q5FAR").data(), addr_of(user).data());
        ASSERT_NE(now, nullptr) << c.what;
        EXPECT_EQ(g_sessions_made.size(), c.renewed ? 1u : 0u) << c.what;
        EXPECT_EQ(now->our_cct != old_number, c.renewed) << c.what;
        EXPECT_EQ(l4_circuit_find(old_number) != nullptr, !c.renewed) << c.what;
        // The answer names the circuit that now stands for the peer's.
        EXPECT_EQ(sent[0].l4[2] | sent[0].l4[3] << 8, now->our_cct) << c.what;
        l4_circuit_delete(now);
    }
}

// A service that keeps one circuit per peer (a chat server's links) has a
// request from a user at a node with which this node already has a
// connected circuit wait while that circuit is asked, by a frame its far
// end must answer, whether the peer still has it: a peer that started
// again resets it, or may have given its number to a new circuit that
// swallows the question. The request is answered once the old circuit has
// answered (kept), been reset or stayed silent past the wait (gone, without
// a frame that could reach the new circuit of that number).
TEST_F(L4Circuits, ARequestForAOneCircuitServiceWaitsWhileTheSendersOldCircuitIsAsked) {
    constexpr int ONE_PER_PEER = SV_CHAT;
    l4_hold_service(ONE_PER_PEER, true);
    struct {
        const char* what;
        const char* user; // of the new request
        int type;         // the session type it asks for
        int answer;       // what comes back on the old circuit: an op, or 0
        int wait;         // seconds that pass, then
        bool held, old_kept;
    } cases[] = {
        {"the peer resets the old circuit", "Q5FAR", ONE_PER_PEER, L4_RSET, 0, true, false},
        {"the old circuit answers", "Q5FAR", ONE_PER_PEER, L4_INFO_ACK, 0, true, true},
        {"no answer in time", "Q5FAR", ONE_PER_PEER, 0, 6, true, false},
        {"no answer yet", "Q5FAR", ONE_PER_PEER, 0, 2, true, true},
        {"another user at that node", "Q5USR", ONE_PER_PEER, 0, 0, false, true},
        {"another service", "Q5FAR", 3, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        g_node_time = 1767268800;
        L4Circuit* old = connected_out(4);
        ASSERT_NE(old, nullptr) << c.what;
        uint16_t old_number = old->our_cct, old_their = old->their_cct;
        g_sessions_made.clear();
        EXPECT_EQ(arrive(conn_req(0x0777, 4, c.user, "Q5FAR"), "Q5FAR", "Q1NODE", c.type), 1)
            << c.what;
        std::vector<L4Sent> sent = take();
        if (c.held) {
            // Asked on the old circuit (an empty INFO), and not answered yet.
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(sent[0].op(), L4_INFO) << c.what;
            EXPECT_EQ(sent[0].cct(), old_their) << c.what;
            EXPECT_TRUE(sent[0].data().empty()) << c.what;
            EXPECT_TRUE(g_sessions_made.empty()) << c.what;
            // The peer asks again meanwhile: still held, nothing more sent.
            arrive(conn_req(0x0777, 4, c.user, "Q5FAR"), "Q5FAR", "Q1NODE", c.type);
            EXPECT_TRUE(take().empty()) << c.what;
            // A reset names the number our frame carried, the peer's.
            if (c.answer == L4_RSET)
                arrive(l4(0, old_their & 0xFF, old_their >> 8, L4_RSET));
            else if (c.answer == L4_INFO_ACK)
                arrive(l4(old_number, 0, old->tx_next, L4_INFO_ACK));
            seconds(c.wait);
            l4_held_tick();
            sent = take();
        }
        bool answered = c.answer || c.wait > 5 || !c.held;
        // The new circuit's CONN ACK, and nothing on the old one.
        ASSERT_EQ(sent.size(), answered ? 1u : 0u) << c.what;
        if (answered) {
            EXPECT_EQ(sent[0].op(), 2) << c.what;
            EXPECT_EQ(sent[0].flags(), 0) << c.what;
            EXPECT_EQ(sent[0].cct(), 0x0777) << c.what;
        }
        EXPECT_EQ(g_sessions_made.size(), answered ? 1u : 0u) << c.what;
        EXPECT_EQ(l4_circuit_find(old_number) != nullptr, c.old_kept) << c.what;
        // A request still held goes on once its old circuit has gone.
        for (int i = 0; i < 2; i++) {
            while (g_l4_circuits)
                l4_circuit_delete(g_l4_circuits);
            l4_held_tick();
        }
        take();
    }
    l4_hold_service(ONE_PER_PEER, false);
}

// Anyone can send a request naming a node and user that have a circuit
// here: the circuit must be asked whatever state its sending is in, and
// must have the whole wait to answer. A peer that choked the circuit, an
// answer that needs the question asked again, and a clock set forward or
// back meanwhile must not get a circuit that is still there dropped, nor
// hold the request past the wait. A peer that choked the circuit may keep
// silent until its reader catches up: its circuit is kept.
TEST_F(L4Circuits, AnOldCircuitThatIsStillThereIsAskedAndKeptWhateverItsState) {
    constexpr int ONE_PER_PEER = SV_CHAT;
    l4_hold_service(ONE_PER_PEER, true);
    struct {
        const char* what;
        int queued;     // lines queued on the old circuit (sent or not)
        bool choked;    // the peer choked the old circuit
        int lost;       // questions that the wire loses
        int clock_jump; // seconds the wall clock is set by while held
        int wait;       // seconds that pass, then
        bool answer;    // the peer answers
        bool old_kept;
    } cases[] = {
        {"idle", 0, false, 0, 0, 1, true, true},
        {"frames outstanding", 2, false, 0, 0, 1, true, true},
        {"choked, nothing queued", 0, true, 0, 0, 1, true, true},
        {"choked with frames queued", 2, true, 0, 0, 1, true, true},
        {"the question lost once", 0, false, 1, 0, 4, true, true},
        {"frames outstanding, the question lost once", 2, false, 1, 0, 4, true, true},
        {"the clock set an hour back, no answer", 0, false, 0, -3600, 7, false, false},
        {"the clock set an hour forward", 0, false, 0, 3600, 4, true, true},
        {"choked and silent", 2, true, 0, 0, 7, false, true},
    };
    for (const auto& c : cases) {
        g_node_time = 1767268800;
        L4Circuit* old = connected_out(4);
        ASSERT_NE(old, nullptr) << c.what;
        uint16_t old_number = old->our_cct, old_their = old->their_cct;
        for (int i = 0; i < c.queued; i++)
            queue(old, "line");
        if (c.choked) arrive(l4(old_number, 0, 0, L4_INFO_ACK | L4F_CHOKE));
        take();
        g_sessions_made.clear();
        arrive(conn_req(0x0777, 4, "Q5FAR", "Q5FAR"), "Q5FAR", "Q1NODE", ONE_PER_PEER);
        g_node_time += c.clock_jump;
        // Each second the wire may lose what goes out on the old circuit.
        // The least wait is five seconds.
        int asked = 0, lost = 0;
        for (int s = 0; s < c.wait; s++) {
            for (const L4Sent& f : take())
                if (f.cct() == old_their && f.op() == L4_INFO) {
                    asked++;
                    if (lost < c.lost) lost++;
                }
            if (s < 5) {
                EXPECT_TRUE(g_sessions_made.empty()) << c.what << " after " << s << " s";
                ASSERT_NE(l4_circuit_find(old_number), nullptr) << c.what << " after " << s << " s";
            }
            seconds(1);
            g_node_time++;
            l4_held_tick();
        }
        for (const L4Sent& f : take())
            if (f.cct() == old_their && f.op() == L4_INFO) asked++;
        EXPECT_GT(asked, c.lost) << c.what;
        // The peer answers (still choked, when it was).
        if (c.answer) arrive(l4(old_number, 0, 0, L4_INFO_ACK | (c.choked ? L4F_CHOKE : 0)));
        EXPECT_EQ(l4_circuit_find(old_number) != nullptr, c.old_kept) << c.what;
        ASSERT_EQ(g_sessions_made.size(), 1u) << c.what;
        while (g_l4_circuits)
            l4_circuit_delete(g_l4_circuits);
        l4_held_tick();
        take();
    }
    l4_hold_service(ONE_PER_PEER, false);
}

TEST_F(L4Circuits, ConnectTextInFramesOfThePacketLength) {
    g_cfg.ct_flags = 0x04;
    Mbuf* saved = g_ctext;
    g_ctext = nullptr;
    std::string text;
    for (int i = 0; i < 12; i++) {
        std::string line = "Line " + std::to_string(i) + std::string(60, '-') + "\r";
        text += line;
        mbuf_enqueue_copy(&g_ctext, line.c_str(), static_cast<int>(line.size()) + 1);
    }
    g_cfg.l4_window = 7;
    remake_pool(7);
    arrive(conn_req(0x0601, 7, "Q5USR", "Q5FAR"));
    L4Circuit* c = l4_circuit_find_their(0x0601, addr_of("Q5FAR").data());
    ASSERT_NE(c, nullptr);
    std::string got;
    for (const L4Sent& s : take()) {
        if (s.op() != L4_INFO) continue;
        Bytes d = s.data();
        EXPECT_LE(static_cast<int>(d.size()), l4_packet_length(c));
        got += std::string(d.begin(), d.end());
    }
    EXPECT_EQ(got, text);
    EXPECT_LT(l4_packet_length(c), static_cast<int>(text.size()) / 3);
    mbuf_free_chain(&g_ctext);
    g_ctext = saved;
}

TEST_F(L4Circuits, BuffersLongerThanAFrameAreSplit) {
    L4Circuit* c = connected_out(7);
    ASSERT_NE(c, nullptr);
    std::string text(600, 'q');
    queue(c, text);
    std::string got;
    for (const L4Sent& s : take()) {
        ASSERT_EQ(s.op(), L4_INFO);
        Bytes d = s.data();
        EXPECT_LE(static_cast<int>(d.size()), l4_packet_length(c));
        got += std::string(d.begin(), d.end());
    }
    EXPECT_EQ(got, text);
    EXPECT_LE(l4_packet_length(c), L4_NR_PAYLOAD_MAX);
}

TEST_F(L4Circuits, DisconnectInEveryState) {
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
    // Connecting: deleted, nothing sent.
    int n = l4_connect(nullptr, 0, &remote, &local, 0);
    take();
    EXPECT_EQ(l4_disconnect(n), 0);
    EXPECT_EQ(l4_circuit_find(static_cast<uint16_t>(n)), nullptr);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(l4_disconnect(n), -1);
    // Connected, nothing queued: DISC REQ, then DISC ACK ends it.
    L4Circuit* c = connected_out(4);
    n = c->our_cct;
    EXPECT_EQ(l4_disconnect(n), 1);
    EXPECT_EQ(ops(take()), std::vector<int>{3});
    EXPECT_EQ(c->state, L4S_DISCONNECTING);
    EXPECT_EQ(poll_link_state(l4_poll(n)), LS_DISCONNECTING);
    arrive(l4(n, 0, 0, 4));
    EXPECT_EQ(l4_circuit_find(static_cast<uint16_t>(n)), nullptr);
    // Connected with output queued: draining; closing again sends at once.
    c = connected_out(4);
    n = c->our_cct;
    queue(c, "pending");
    take();
    EXPECT_EQ(l4_disconnect(n), 1);
    EXPECT_EQ(c->state, L4S_DRAINING);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(l4_disconnect(n), 1);
    EXPECT_EQ(ops(take()), std::vector<int>{3});
    // Disconnecting: the DISC REQ is retried, a second close deletes it.
    seconds(120);
    EXPECT_EQ(ops(take()), std::vector<int>{3});
    EXPECT_EQ(l4_disconnect(n), 0);
    EXPECT_EQ(l4_circuit_find(static_cast<uint16_t>(n)), nullptr);
}

TEST_F(L4Circuits, BothEndsClosingAtOnceFinishAtOnce) {
    L4Circuit* c = connected_out(4);
    uint16_t n = c->our_cct;
    l4_disconnect(n);
    take();
    arrive(l4(n, 0, 0, 3)); // the peer's own DISC REQ crosses ours
    EXPECT_EQ(take()[0].l4, l4(0x0107, 0, 0, 4));
    EXPECT_EQ(l4_circuit_find(n), nullptr);
}

TEST_F(L4Circuits, PeerClosingLeavesUnreadDataReadable) {
    L4Circuit* c = connected_in(4);
    uint16_t n = c->our_cct;
    arrive(l4(n, 0, 0, 5, {'7', '3'}));
    queue(c, "unanswered"); // outstanding when the peer closes
    arrive(l4(n, 0, 0, 3));
    // Nothing of ours is outstanding any more (the fuzz target's finding:
    // the count outlived the queue it counted).
    EXPECT_EQ(c->outstanding, 0);
    EXPECT_EQ(c->txq, nullptr);
    std::vector<L4Sent> sent = take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().l4, l4(0x0203, 0, 0, 4));
    EXPECT_EQ(poll_link_state(l4_poll(n)), LS_FAR_CLOSED);
    // What the session writes meanwhile can never leave: it is dropped, so
    // the circuit stays idle and the session is not kept waiting for it.
    EXPECT_EQ(l4_send(mbuf_from_data("late", 4), n), 0);
    EXPECT_EQ(c->txq, nullptr);
    EXPECT_TRUE(l4_poll(n) & SP_IDLE);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(read_all(c), (Bytes{'7', '3'}));
    EXPECT_EQ(l4_disconnect(n), 0);
    EXPECT_EQ(l4_circuit_find(n), nullptr);
    // Nothing unread: gone at once.
    c = connected_in(4);
    n = c->our_cct;
    arrive(l4(n, 0, 0, 3));
    EXPECT_EQ(l4_circuit_find(n), nullptr);
    EXPECT_EQ(l4_poll(n), 0);
}

TEST_F(L4Circuits, ResetEndsTheCircuitItNames) {
    L4Circuit* c = connected_out(4);
    uint16_t n = c->our_cct;
    uint32_t rcvd = g_stats.l4_resets_rcvd;
    arrive(l4(0, 0x08, 0x01, 7), "Q5FAR"); // not theirs
    EXPECT_NE(l4_circuit_find(n), nullptr);
    arrive(l4(0, 0x07, 0x01, 7), "Q5OTH"); // theirs, from another node
    EXPECT_NE(l4_circuit_find(n), nullptr);
    arrive(l4(0, 0x07, 0x01, 7), "Q5FAR");
    EXPECT_EQ(l4_circuit_find(n), nullptr);
    EXPECT_EQ(g_stats.l4_resets_rcvd, rcvd + 3);
    // A frame for a circuit that does not exist is answered with RSET,
    // but an INFO ACK or DISC ACK is not.
    arrive(l4(0x4321, 1, 2, 5, {'x'}), "Q5FAR");
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].l4, l4(0, 0x21, 0x43, 7));
    arrive(l4(0x4321, 0, 2, 6), "Q5FAR");
    arrive(l4(0x4321, 0, 0, 4), "Q5FAR");
    EXPECT_TRUE(take().empty());
}

// Another node's circuits that happen to share our numbers.
TEST_F(L4Circuits, FramesInTransitOrFromAnotherNodeNeverReachOurCircuit) {
    L4Circuit* c = connected_in(4);
    uint16_t n = c->our_cct;
    struct Case {
        const char* what;
        Bytes frame;
        const char *origin, *dest;
        int service, taken;
        std::vector<int> answer;
    } cases[] = {
        {"INFO in transit", l4(n, 0, 0, 5, {'t'}), "Q5FAR", "Q5OTH", 0, 0, {}},
        {"INFO ACK in transit", l4(n, 0, 0, 6), "Q6ORG", "Q5FAR", 0, 0, {}},
        {"DISC REQ in transit", l4(n, 0, 0, 3), "Q5FAR", "Q5OTH", 0, 0, {}},
        {"CONN REQ in transit", conn_req(0x0203, 4, "Q5USR", "Q5FAR"), "Q5FAR", "Q5OTH", 0, 0, {}},
        {"RSET in transit", l4(0, 0x03, 0x02, 7), "Q5FAR", "Q5OTH", 0, 0, {}},
        {"INFO for us from another node", l4(n, 0, 0, 5, {'x'}), "Q6ORG", "Q1NODE", 3, 1, {7}},
        {"DISC REQ for us from another node", l4(n, 0, 0, 3), "Q6ORG", "Q1NODE", 3, 1, {7}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(arrive(k.frame, k.origin, k.dest, k.service), k.taken) << k.what;
        EXPECT_EQ(ops(take()), k.answer) << k.what;
        ASSERT_EQ(l4_circuit_find(n), c) << k.what;
        EXPECT_EQ(c->state, L4S_CONNECTED) << k.what;
        EXPECT_EQ(c->rx_next, 0) << k.what;
    }
    EXPECT_EQ(l4_circuit_count(), 1);
}

TEST_F(L4Circuits, UnreachableFailsOnlyARequestToThatNode) {
    L3Header to_far{}, to_other{};
    std::memcpy(to_far.origin, g_nodecall_addr, 7);
    std::memcpy(to_far.dest, addr_of("Q5FAR").data(), 7);
    to_other = to_far;
    std::memcpy(to_other.dest, addr_of("Q5OTH").data(), 7);
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
    int n = l4_connect(nullptr, 0, &remote, &local, 0);
    Bytes req = take()[0].l4;
    Bytes reporter = addr_of("Q3NBR");
    l4_unreachable(reporter.data(), 1, &to_other, req.data(), static_cast<int>(req.size()));
    l4_unreachable(reporter.data(), 7, &to_far, req.data(), static_cast<int>(req.size()));
    EXPECT_EQ(poll_link_state(l4_poll(n)), LS_CONNECTING);
    l4_unreachable(reporter.data(), 1, &to_far, req.data(), static_cast<int>(req.size()));
    EXPECT_EQ(poll_link_state(l4_poll(n)), LS_FAILED_REASON);
    char reason[40], node[12];
    EXPECT_EQ(l4_fail_reason(n, reason, sizeof reason, node, sizeof node), 0);
    EXPECT_STREQ(reason, "Host Unreachable");
    EXPECT_STREQ(node, "Q3NBR");
    StreamStatus st{};
    l4_status(n, STATUS_GET, &st);
    EXPECT_STREQ(st.remote_name, "Q3NBR: Host Unreachable");
    EXPECT_EQ(l4_disconnect(n), 0);
    // A connected circuit still draining its output is not touched.
    L4Circuit* c = connected_out(4);
    queue(c, "out");
    l4_disconnect(c->our_cct);
    ASSERT_EQ(c->state, L4S_DRAINING);
    Bytes own = req;
    own[0] = static_cast<uint8_t>(c->our_cct);
    own[1] = static_cast<uint8_t>(c->our_cct >> 8);
    l4_unreachable(reporter.data(), 1, &to_far, own.data(), static_cast<int>(own.size()));
    EXPECT_EQ(c->state, L4S_DRAINING);
}

TEST_F(L4Circuits, PollRoomEndsAtExactly32768QueuedBytes) {
    L4Circuit* c = connected_out(4);
    c->remote_busy = 1; // nothing is taken off the queue meanwhile
    for (int i = 0; i < 138; i++)
        queue(c, std::string(236, 'a'));
    queue(c, std::string(199, 'b'));
    EXPECT_EQ(l4_poll(c->our_cct), make_poll_word(LS_CONNECTED, SP_ROOM));
    queue(c, "c");
    EXPECT_EQ(l4_poll(c->our_cct), make_poll_word(LS_CONNECTED, 0));
    StreamStatus st{};
    l4_status(c->our_cct, STATUS_GET, &st);
    EXPECT_EQ(st.flags & (SS_ROOM | SS_IDLE), 0u);
    EXPECT_EQ(l4_poll(4242), 0);
}

TEST_F(L4Circuits, IpDatagramsGoAsProtocolExtension0C0C) {
    Bytes dgram(236, 0x45);
    EXPECT_EQ(l4_send_ip(addr_of("Q5FAR").data(), dgram.data(), 236), 0);
    std::vector<L4Sent> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].l4.begin(), sent[0].l4.begin() + 5), (Bytes{0x0C, 0x0C, 0, 0, 0}));
    EXPECT_EQ(sent[0].l4.size(), 241u);
    EXPECT_EQ(sent[0].origin, addr_of("Q1NODE"));
    EXPECT_EQ(l4_send_ip(addr_of("Q5FAR").data(), dgram.data(), 237), L4_ERR_SIZE);
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace nrtest

namespace nrtest {
namespace {

// What CONNECT learns of a name: a node with a usable route, one known
// without (its only route has gone obsolete), or none at all.
TEST_F(L4Circuits, NodeLookupForConnect) {
    update("Q5OLD", "OLD", "Q3NBR", p, 150);
    NetromNode* old = find("Q5OLD");
    ASSERT_NE(old, nullptr);
    for (NodeRouteSlot& s : old->slots)
        s.obs = s.time_obs = 0;
    uint8_t call[7] = {};
    EXPECT_EQ(nr_node_lookup("FAR", call), 1);
    EXPECT_EQ(Bytes(call, call + 7), addr_of("Q5FAR"));
    EXPECT_EQ(nr_node_lookup("Q5FAR", call), 1);
    EXPECT_EQ(nr_node_lookup("OLD", call), 0);
    EXPECT_EQ(Bytes(call, call + 7), addr_of("Q5OLD"));
    EXPECT_EQ(nr_node_lookup("NOSUCH", call), -1);
    // No circuit is opened towards the node without a route.
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, addr_of("Q5OLD").data(), addr_of("Q5OLD").data(), 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
    EXPECT_EQ(l4_connect(nullptr, 0, &remote, &local, 0), L4_ERR_NOROUTE);
    EXPECT_EQ(l4_circuit_count(), 0);
}

} // namespace
} // namespace nrtest
