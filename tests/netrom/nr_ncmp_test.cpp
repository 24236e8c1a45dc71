// NCMP: router discovery in transit and at its end, echo, unreachable
// reports and what they fail, infocast items, peercasts that fit a layer 3
// payload, the probe timer, the infocast daemon and PEERS.
#include <set>
#include <string>

#include "base/process.h"
#include "base/sockaddr.h"
#include "nr_fixture.h"
#include "session/command.h"
#include "netrom/nr_l4.h"
#include "support/rt_capture.h"
#include "support/words.h"

namespace nrtest {
namespace {

struct Sent {
    std::string origin, dest;
    int ttl;
    Bytes msg; // the layer 3 payload
};

Bytes ncmp(int version, int type, int code, const Bytes& rest = {}) {
    Bytes m{0x0F, 0x00, static_cast<uint8_t>(version << 4 | type), static_cast<uint8_t>(code), 0};
    m.insert(m.end(), rest.begin(), rest.end());
    return m;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Callsigns of the entries of a peercast body: each entry is callsign,
// hop byte, trip time, options of {length, type, data} and a 0.
std::vector<std::string> entry_calls(const Bytes& body) {
    std::vector<std::string> calls;
    size_t pos = 0;
    while (pos + 10 <= body.size()) {
        calls.push_back(ax25_addr_text(body.data() + pos));
        pos += 10;
        while (pos < body.size() && body[pos] != 0)
            pos += body[pos];
        pos++;
    }
    EXPECT_EQ(pos, body.size()) << "entries end where the body ends";
    return calls;
}

class NrNcmp : public NetromTest {
  protected:
    Port* p = nullptr;
    NetromRoute* r = nullptr;
    Ax25Link* link = nullptr;
    uint16_t saved_ticks = g_ticks;
    uint32_t saved_uptime = g_uptime_seconds;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        r = neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        update("Q7ASK", "ASK", "Q3NBR", p, 150);
        link = up_link(p, "Q3NBR");
        ASSERT_NE(link, nullptr);
        g_ncmp_stats = NcmpStats{};
    }
    // Q5FAR and Q7ASK direct NCMP peers, confirmed now; the daemon started
    // at uptime 1000.
    void two_direct_peers_and_the_daemon() {
        for (const char* call : {"Q5FAR", "Q7ASK"}) {
            NetromNode* n = find(call);
            std::memcpy(n->reporter, n->call, 7);
            n->confirmed = static_cast<uint32_t>(g_node_time);
            n->rtt = 30;
            n->hops = 1;
        }
        g_uptime_seconds = 1000;
        ncmp_daemon_start();
    }
    void TearDown() override {
        g_ticks = saved_ticks;
        g_uptime_seconds = saved_uptime;
        NetromTest::TearDown();
    }
    // The layer 3 frames the node sent towards the neighbour.
    std::vector<Sent> sent() {
        l3_fair_send();
        std::vector<Sent> out;
        for (const Bytes& f : link_frames(link)) {
            if (f.size() < 15) continue;
            out.push_back({ax25_addr_text(f.data()), ax25_addr_text(f.data() + 7), f[14],
                           Bytes(f.begin() + 15, f.end())});
        }
        l2_txq_clear(link);
        return out;
    }
    std::vector<Sent> sent_ncmp() {
        std::vector<Sent> out;
        for (Sent& s : sent())
            if (s.msg.size() >= 5 && s.msg[0] == 0x0F && s.msg[1] == 0x00 && s.msg[4] == 0)
                out.push_back(s);
        return out;
    }
    void from_nbr(const char* origin, const char* dest, int ttl, const Bytes& msg) {
        receive(p, "Q3NBR", l3_frame(origin, dest, ttl, msg));
    }
};

TEST_F(NrNcmp, RouterRequestIsAnsweredByTheFirstNodeOnTheWay) {
    struct Case {
        int version, code, ttl;
        int hops, reply_version;
    } cases[] = {
        {1, 3, 3, 1, 1},
        {3, 3, 2, 2, 1}, // a newer version is answered as version 1
        {0, 3, 5, 0, 0}, // a TTL above the code: no negative hop count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ttl);
        from_nbr("Q7ASK", "Q5FAR", c.ttl,
                 ncmp(c.version, 0, c.code, cat({0x12, 0x34}, addr_of("Q5FAR"))));
        std::vector<Sent> out = sent();
        ASSERT_EQ(out.size(), 1u) << "answered, not relayed to Q5FAR";
        const Sent& s = out[0];
        EXPECT_EQ(s.dest, "Q7ASK");
        EXPECT_EQ(s.origin, "Q1NODE");
        ASSERT_EQ(s.msg.size(), 18u);
        EXPECT_EQ(s.msg[2], c.reply_version << 4 | 1);
        EXPECT_EQ(s.msg[3], c.ttl);
        EXPECT_EQ((Bytes{s.msg[5], s.msg[6]}), (Bytes{0x12, 0x34}));
        EXPECT_EQ(Bytes(s.msg.begin() + 7, s.msg.begin() + 14), addr_of("Q5FAR"));
        uint32_t t =
            static_cast<uint32_t>(s.msg[14]) << 24 | s.msg[15] << 16 | s.msg[16] << 8 | s.msg[17];
        EXPECT_EQ(t, static_cast<uint32_t>(g_node_time));
        NetromNode* asker = find("Q7ASK");
        EXPECT_TRUE(asker->flags & NF_SAME_SW);
        EXPECT_EQ(asker->hops, c.hops);
        EXPECT_EQ(asker->confirmed, static_cast<uint32_t>(g_node_time));
    }
    // Any other message in transit is relayed untouched.
    Bytes echo = ncmp(0, 2, 5, {0, 1, 0, 2, '*'});
    from_nbr("Q7ASK", "Q5FAR", 5, echo);
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "Q5FAR");
    EXPECT_EQ(out[0].msg, echo);
    EXPECT_EQ(g_ncmp_stats.handled, 3u);
}

TEST_F(NrNcmp, RouterReplyMakesTheAnsweringNodeTheRouter) {
    g_ticks = 1000;
    Bytes body = cat(addr_of("Q7ASK"), {0, 0, 0, 0});
    from_nbr("Q5FAR", "Q1NODE", 10, ncmp(1, 1, 2, cat({(996 >> 8), 996 & 0xFF}, body)));
    NetromNode* far = find("Q5FAR");
    EXPECT_EQ(Bytes(far->reporter, far->reporter + 7), addr_of("Q5FAR"));
    EXPECT_EQ(far->hops, 2);
    EXPECT_GT(far->rtt, 0);
    EXPECT_TRUE(far->flags & NF_SAME_SW);
    NetromNode* asked = find("Q7ASK");
    EXPECT_EQ(Bytes(asked->reporter, asked->reporter + 7), addr_of("Q5FAR"));
    // A code above 4 gives no negative hop count.
    from_nbr("Q5FAR", "Q1NODE", 10, ncmp(1, 1, 9, {0x03, 0xE4}));
    EXPECT_EQ(far->hops, 0);
    EXPECT_TRUE(sent_ncmp().empty());
}

TEST_F(NrNcmp, EchoRequestComesBackWholeFromTheAddressedCall) {
    Bytes req = ncmp(0, 2, 9, {0x00, 0x07, 0x01, 0x02, '*', '*', '*'});
    from_nbr("Q5FAR", "Q1NODE", 6, req);
    std::vector<Sent> out = sent_ncmp();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "Q5FAR");
    EXPECT_EQ(out[0].origin, "Q1NODE");
    Bytes expect = req;
    expect[2] = 3;
    expect[3] = 6;
    EXPECT_EQ(out[0].msg, expect);
    EXPECT_EQ(g_ncmp_stats.rcvd[NCMP_ECHO_REQUEST], 1u);
    EXPECT_EQ(g_ncmp_stats.sent[NCMP_ECHO_REPLY], 1u);
    // Our own echo request: identifier, tick count, '*' payload, TTL as code.
    g_ticks = 0x0A0B;
    EXPECT_EQ(ncmp_send_echo(addr_of("Q5FAR").data(), 4, 0x0102, 7), 0);
    out = sent_ncmp();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ttl, 7);
    EXPECT_EQ(out[0].msg, ncmp(0, 2, 7, {0x01, 0x02, 0x0A, 0x0B, '*', '*', '*', '*'}));
}

TEST_F(NrNcmp, UnreachableIsReportedOnlyAboutRequests) {
    L3Header h{};
    std::memcpy(h.origin, addr_of("Q5FAR").data(), 7);
    std::memcpy(h.dest, addr_of("Q7ASK").data(), 7);
    h.ttl = 4;
    Bytes long_l4(40, 0x55);
    long_l4[4] = 1; // CONN REQ
    struct Case {
        const char* what;
        Bytes l4;
        bool reported;
    } cases[] = {
        {"echo request", ncmp(0, 2, 3, {0, 1, 0, 1}), true},
        {"router request", ncmp(1, 0, 3, {0, 1}), true},
        {"echo reply", ncmp(0, 3, 3, {0, 1, 0, 1}), false},
        {"peercast", ncmp(0, 4, 0, {1, 2, 3}), false},
        {"info", ncmp(0, 6, 0, {1, 2, 3}), false},
        {"layer 4, cut at 25 bytes", long_l4, true},
        {"too short", Bytes{0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ncmp_send_unreachable(2, &h, c.l4.data(), static_cast<int>(c.l4.size()));
        std::vector<Sent> out = sent_ncmp();
        ASSERT_EQ(out.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        EXPECT_EQ(out[0].dest, "Q5FAR");
        size_t part = c.l4.size() < 25 ? c.l4.size() : 25;
        Bytes returned = cat(addr_of("Q5FAR"), addr_of("Q7ASK"));
        returned.push_back(4);
        returned.insert(returned.end(), c.l4.begin(), c.l4.begin() + static_cast<long>(part));
        EXPECT_EQ(out[0].msg, cat(ncmp(0, 5, 2), returned));
    }
}

TEST_F(NrNcmp, UnreachableReportFailsOurWaitingConnect) {
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, addr_of("Q5FAR").data(), addr_of("Q5FAR").data(), 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, addr_of("Q1USR").data(), 0);
    struct Case {
        const char* what;
        int reason;
        size_t cut; // bytes of the returned packet kept (0: all)
        bool fails;
    } cases[] = {
        {"host unreachable", 1, 0, true},
        {"source quench never fails a connect", 7, 0, false},
        {"returned packet under 20 bytes", 1, 19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int n = l4_connect(nullptr, 0, &remote, &local, 0);
        ASSERT_GT(n, 0);
        std::vector<Sent> out = sent();
        ASSERT_EQ(out.size(), 1u);
        Bytes returned =
            cat(cat(addr_of("Q1NODE"), addr_of("Q5FAR")), {static_cast<uint8_t>(out[0].ttl)});
        returned = cat(returned, out[0].msg);
        if (returned.size() > 40) returned.resize(40);
        if (c.cut) returned.resize(c.cut);
        from_nbr("Q3NBR", "Q1NODE", 10, cat(ncmp(0, 5, c.reason), returned));
        L4Circuit* circ = l4_circuit_find(static_cast<uint16_t>(n));
        ASSERT_NE(circ, nullptr);
        EXPECT_EQ(circ->state == L4S_FAILED, c.fails);
        if (c.fails) {
            EXPECT_EQ(circ->reason, L4R_NCMP_BASE + c.reason);
        }
        l4_disconnect(n);
        sent();
    }
}

TEST_F(NrNcmp, InfoItemsAreWalkedWithinTheMessage) {
    static std::vector<Bytes> s_applied;
    s_applied.clear();
    g_nr_hooks.wp_infocast_apply = [](const uint8_t* rec, int len) {
        s_applied.emplace_back(rec, rec + len);
    };
    Bytes rec(20, 0x41);
    Bytes item = cat({22, 24}, rec);
    struct Case {
        const char* what;
        int code;
        Bytes body;
        size_t applied;
    } cases[] = {
        {"two records around another item", 0, cat(cat(item, {3, 99, 0}), item), 2},
        {"code other than 0", 1, item, 0},
        {"length below 2 ends the walk", 0, cat(cat(item, {1, 24}), item), 1},
        {"length past the end ends the walk", 0, cat(item, {30, 24, 1, 2}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_applied.clear();
        from_nbr("Q5FAR", "Q1NODE", 10, cat(ncmp(0, 6, c.code), c.body));
        ASSERT_EQ(s_applied.size(), c.applied);
        for (const Bytes& a : s_applied)
            EXPECT_EQ(a, rec);
    }
}

TEST_F(NrNcmp, PeercastsFitALayer3PayloadAndLeaveOutThePeersOwn) {
    // Forty nodes with hop counts and times; two of them learned through the
    // peer (Q5FAR answered for them), which never hears them back.
    std::set<std::string> expect{"Q1NODE"};
    for (int i = 0; i < 40; i++) {
        char call[10];
        std::snprintf(call, sizeof call, "Q2N%c%c", 'A' + i / 26, 'A' + i % 26);
        NetromNode* n = update(call, "", "Q3NBR", p, 120);
        ASSERT_NE(n, nullptr);
        n->hops = 2;
        n->rtt = 50;
        std::snprintf(n->qth, sizeof n->qth, "Somewhere far away %d", i);
        if (i < 2)
            std::memcpy(n->reporter, addr_of("Q5FAR").data(), 7);
        else
            expect.insert(call);
    }
    NetromNode* far = find("Q5FAR");
    far->hops = 1;
    far->rtt = 20;
    ncmp_send_peercast(addr_of("Q5FAR").data());
    std::vector<Sent> out = sent_ncmp();
    ASSERT_GT(out.size(), 1u);
    std::set<std::string> got;
    for (const Sent& s : out) {
        EXPECT_EQ(s.dest, "Q5FAR");
        EXPECT_LE(s.msg.size(), 241u);
        EXPECT_EQ(s.msg[2], 4);
        for (const std::string& c : entry_calls(Bytes(s.msg.begin() + 5, s.msg.end())))
            EXPECT_TRUE(got.insert(c).second) << c << " twice";
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(g_ncmp_stats.sent[NCMP_PEERCAST], out.size());
}

TEST_F(NrNcmp, ReceivedPeercastUpdatesKnownNodesOnly) {
    NetromNode* far = find("Q5FAR");
    far->rtt = 40;
    far->hops = 2;
    // An entry for Q7ASK with a time stamp and a QTH, and one for an
    // unknown node.
    uint32_t t = static_cast<uint32_t>(g_node_time);
    Bytes body =
        cat(addr_of("Q7ASK"), {1, 0, 10, 6, 18, static_cast<uint8_t>(t >> 24),
                               static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8),
                               static_cast<uint8_t>(t), 7, 22, 'H', 'I', 'L', 'L', 'S', 0});
    body = cat(body, cat(addr_of("Q9NEW"), {1, 0, 10, 0}));
    from_nbr("Q5FAR", "Q1NODE", 10, cat(ncmp(0, 4, 0), body));
    NetromNode* ask = find("Q7ASK");
    EXPECT_STREQ(ask->qth, "HILLS");
    // Counted from here: half the sender's round trip and its hops added.
    EXPECT_EQ(ask->info_tt, 10 + 40 / 2);
    EXPECT_EQ(ask->hops, 1 + 2);
    EXPECT_EQ(find("Q9NEW"), nullptr);
    EXPECT_EQ(far->confirmed, static_cast<uint32_t>(g_node_time));
    EXPECT_TRUE(far->flags & NF_SAME_SW);
}

TEST_F(NrNcmp, ProbeAsksOneNearbyNodePerRun) {
    // Time routes of 0.5 s and two hops through the neighbour.
    update("Q5FAR", "FAR", "Q3NBR", p, 0, 1, 50, 2);
    update("Q7ASK", "ASK", "Q3NBR", p, 0, 1, 50, 2);
    update("Q6SLOW", "SLOW", "Q3NBR", p, 0, 1, 500, 2); // over a second: not asked
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        n->slots[0].time_obs = 6;
    uint32_t ms = 0;
    timer_init_clock_at(ms);
    auto run_timer = [&] {
        for (uint32_t i = 0; i < 527; i++)
            timer_poll_at(ms += TICK_MS);
    };
    std::vector<std::string> asked;
    for (int run = 0; run < 4; run++) {
        run_timer();
        for (const Sent& s : sent_ncmp()) {
            EXPECT_EQ(s.ttl, 3);
            EXPECT_EQ(s.msg[2], 0x10);
            EXPECT_EQ(s.msg[3], 3);
            EXPECT_EQ(Bytes(s.msg.begin() + 7, s.msg.end()), addr_of(s.dest.c_str()));
            asked.push_back(s.dest);
        }
    }
    std::multiset<std::string> got(asked.begin(), asked.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"Q5FAR", "Q7ASK"})) << "each once, one per run";
    EXPECT_EQ(find("Q5FAR")->originated, static_cast<uint32_t>(g_node_time));
}

// A route whose supervision is off (maxtt 0xFFFF) carries no probes: a
// router request over it would keep its idle link up past IDLETIME.
TEST_F(NrNcmp, NoProbeOverAnUnsupervisedRoute) {
    update("Q5FAR", "FAR", "Q3NBR", p, 0, 1, 50, 2);
    find("Q5FAR")->slots[0].time_obs = 6;
    r->maxtt = ROUTE_UNSUPERVISED;
    uint32_t ms = 0;
    timer_init_clock_at(ms);
    for (uint32_t i = 0; i < 2 * 527; i++)
        timer_poll_at(ms += TICK_MS);
    EXPECT_TRUE(sent_ncmp().empty());
    EXPECT_EQ(find("Q5FAR")->originated, 0u);
}

TEST_F(NrNcmp, DaemonServesEachDirectPeerOnceThenEnds) {
    two_direct_peers_and_the_daemon();
    ASSERT_NE(proc_find("NCMPD"), nullptr);
    std::multiset<std::string> served;
    for (int tick = 0; tick < 20 && proc_find("NCMPD"); tick++) {
        proc_poll();
        proc_poll(); // within 5 s of an infocast: nothing
        size_t before = served.size();
        for (const Sent& s : sent_ncmp())
            if (s.msg[2] == 4) served.insert(s.dest);
        EXPECT_LE(served.size(), before + 1) << "one peer per five seconds";
        g_uptime_seconds += 5;
    }
    EXPECT_EQ(served, (std::multiset<std::string>{"Q5FAR", "Q7ASK"}));
    EXPECT_EQ(proc_find("NCMPD"), nullptr);
}

// Between two infocasts the daemon waits whole uptime seconds: it lets the
// main loop sleep then, and wants its passes again when the gap is over.
TEST_F(NrNcmp, DaemonNeedsNoPassesWithinTheGapAfterAnInfocast) {
    two_direct_peers_and_the_daemon();
    EXPECT_TRUE(proc_wants_passes()) << "nobody served yet: it walks the table";
    proc_poll();
    ASSERT_FALSE(sent_ncmp().empty()) << "the first peer served";
    EXPECT_FALSE(proc_wants_passes()) << "the gap begins";
    g_uptime_seconds += 4;
    EXPECT_FALSE(proc_wants_passes());
    g_uptime_seconds += 1;
    EXPECT_TRUE(proc_wants_passes()) << "the gap is over";
}

TEST_F(NrNcmp, PeersListsOnlyDirectNcmpPeers) {
    NetromNode* far = find("Q5FAR");
    std::memcpy(far->reporter, far->call, 7);
    far->rtt = 12;
    far->hops = 1;
    NetromNode* ask = find("Q7ASK");
    std::memcpy(ask->reporter, far->call, 7);
    std::string text = run("peers");
    EXPECT_EQ(text.rfind("Peers:\r\r  Nodecall   RTT  Hop", 0), 0u) << text;
    EXPECT_NE(text.find("  Q5FAR       12    1  "), std::string::npos) << text;
    EXPECT_EQ(text.find("Q7ASK"), std::string::npos) << text;
    EXPECT_NE(text.find("(End of list)"), std::string::npos) << text;
}

} // namespace
} // namespace nrtest
