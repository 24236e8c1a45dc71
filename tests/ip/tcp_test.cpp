// The node's own TCP on a raw-IP port whose output is recorded: handshakes,
// data both ways, closes, resets and scans, the SYN cache, retransmission
// on the test clock, resequencing and the socket operations.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "support/ip_fixture.h"
#include "support/accept_burst.h"
#include "support/rt_capture.h"

#include "base/mbuf.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "ip/tcp.h"
#include "net/accept_rate.h"
#include "net/acl.h"
#include "session/login_throttle.h"

using namespace iptest;

namespace {
const uint32_t PEER = addr(10, 44, 0, 1), NODE = addr(10, 44, 0, 2);
const uint32_t PUBLIC = addr(192, 0, 2, 1);

struct Seg {
    uint16_t sport = 40000, dport = 23;
    uint32_t seq = 1000, ack = 0;
    uint8_t flags = TH_SYN;
    uint16_t window = 8192;
    uint16_t mss = 0;
    Bytes data;
};

Bytes segment(uint32_t src, uint32_t dst, const Seg& s) {
    TcpHeader h{};
    h.source_port = s.sport;
    h.dest_port = s.dport;
    h.seq = s.seq;
    h.ack = s.ack;
    h.flags = s.flags;
    h.window = s.window;
    h.mss = s.mss;
    Mbuf* b = tcp_build_segment(src, dst, &h, s.data.data(), static_cast<int>(s.data.size()));
    Bytes out(b->data, b->data + b->count);
    mbuf_free(b);
    return out;
}

// A segment the node sent: its header and data.
struct Segment {
    IpHeader ip;
    TcpHeader h;
    Bytes data;
};

Segment decode(const Bytes& d) {
    Segment o{};
    int hl = ip_parse_header(&o.ip, d.data(), static_cast<int>(d.size()));
    EXPECT_GE(hl, 0);
    int len = static_cast<int>(d.size()) - hl;
    IpPseudoHeader ph{o.ip.source, o.ip.dest, IP_PROTO_TCP, static_cast<uint16_t>(len)};
    EXPECT_EQ(net_pseudo_cksum(&ph, d.data() + hl, len), 0) << "segment checksum";
    int th = tcp_decode_header(&o.h, d.data() + hl, len);
    EXPECT_GE(th, 20);
    o.data.assign(d.begin() + hl + th, d.end());
    return o;
}

// An address of a connection of the own stack, as its row's status gives it.
StreamIpv4 own_addr(int handle, int code) {
    StreamIpv4 ip{};
    EXPECT_EQ(g_tcp_own_ops.status(handle, code, &ip), 0);
    return ip;
}

std::vector<std::pair<int, int>> g_started; // (service, handle)
int fake_start(int service, int kind, int handle) {
    if (kind != SK_ITCP) return -1;
    g_started.push_back({service, handle});
    return 0;
}

class Tcp : public IpStack {
  protected:
    uint32_t now_ms = 0;
    time_t saved_time = g_node_time;
    TransportSessionStart saved_start = nullptr;
    void SetUp() override {
        IpStack::SetUp();
        // Nothing of another test's connections holds this one's peers to
        // a pace, nor marks their addresses (the node's login share, which
        // a full table asks, keeps where a connection gave way a moment ago).
        accept_rate_clear();
        login_share_clear();
        g_cfg.max_tcp = 20;
        ASSERT_EQ(tcp_init(), 0);
        g_started.clear();
        saved_start = transport_session_start_set(fake_start);
        g_node_time = 1700000000;
        ASSERT_EQ(ip_route_add(addr(192, 0, 2, 0), 24, nullptr, 1, 'd', 1, 0, false), 0);
        port[0]->ipaddress = NODE;
    }
    void TearDown() override {
        tcp_deinit();
        transport_session_start_set(saved_start);
        g_node_time = saved_time;
        IpStack::TearDown();
    }
    void in(const Seg& s, uint32_t src = PEER, uint32_t dst = NODE) {
        receive(0, datagram({.src = src, .dst = dst, .proto = IP_PROTO_TCP}, segment(src, dst, s)));
    }
    std::vector<Segment> sent() {
        std::vector<Segment> v;
        for (const Sent& s : g_out)
            v.push_back(decode(s.data));
        g_out.clear();
        return v;
    }
    // Advances the test clock (timers and the wall clock).
    void advance(uint32_t ms) {
        for (uint32_t step = 0; step < ms; step += 55) {
            now_ms += 55;
            timer_poll_at(now_ms);
        }
    }
    // A connection to the telnet service made by the peer: the node's ISN.
    Tcb* connect(uint16_t sport = 40000, uint32_t src = PEER, uint32_t dst = NODE) {
        in({.sport = sport, .seq = 1000, .flags = TH_SYN, .mss = 1460}, src, dst);
        auto o = sent();
        EXPECT_EQ(o.size(), 1u);
        if (o.empty()) return nullptr;
        in({.sport = sport, .seq = 1001, .ack = o[0].h.seq + 1, .flags = TH_ACK}, src, dst);
        return tcp_find_conn(tcp_key(dst, 23, src, sport));
    }
};
} // namespace

TEST_F(Tcp, HeaderDecodingRefusesWhatCannotBeAHeader) {
    Bytes ok = segment(PEER, NODE, {.flags = TH_SYN, .mss = 536});
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    } cases[] = {
        {"7 bytes", Bytes(ok.begin(), ok.begin() + 7), -1},
        {"8 bytes: ports and sequence only", Bytes(ok.begin(), ok.begin() + 8), 8},
        {"12 bytes of a 20-byte header", Bytes(ok.begin(), ok.begin() + 12), -1},
        {"header length 0x40",
         [&] {
             Bytes b = ok;
             b[12] = 0x40;
             return b;
         }(),
         -1},
        {"header longer than the data", Bytes(ok.begin(), ok.begin() + 20), -1},
        {"with MSS", ok, 24},
        {"option of length 0 ends the scan",
         [&] {
             Bytes b = ok;
             b[21] = 0;
             return b;
         }(),
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpHeader h;
        EXPECT_EQ(tcp_decode_header(&h, c.bytes.data(), static_cast<int>(c.bytes.size())),
                  c.result);
    }
    TcpHeader h;
    ASSERT_EQ(tcp_decode_header(&h, ok.data(), static_cast<int>(ok.size())), 24);
    EXPECT_EQ(ok[12], 0x60);
    EXPECT_EQ(h.mss, 536);
    Bytes bare = segment(PEER, NODE, {.flags = TH_ACK});
    EXPECT_EQ(bare.size(), 20u);
    EXPECT_EQ(bare[12], 0x50);
}

TEST_F(Tcp, SequenceComparisonsWrap) {
    EXPECT_TRUE(tcp_seq_between(5, 0xFFFFFFF0u, 16));
    EXPECT_FALSE(tcp_seq_between(17, 0xFFFFFFF0u, 16));
    EXPECT_TRUE(tcp_seq_gt(1, 0xFFFFFFFFu));
    EXPECT_TRUE(tcp_seq_lt(0xFFFFFFFFu, 1));
    EXPECT_EQ(tcp_backoff(0), 1u);
    EXPECT_EQ(tcp_backoff(4), 16u);
    EXPECT_EQ(tcp_backoff(5), 25u);
    EXPECT_EQ(tcp_backoff(10), 100u);
}

TEST_F(Tcp, ATrustedPeerConnectsExchangesDataAndCloses) {
    in({.seq = 1000, .flags = TH_SYN, .mss = 1460});
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags, TH_SYN | TH_ACK);
    EXPECT_EQ(o[0].h.ack, 1001u);
    EXPECT_EQ(o[0].h.mss, 1460); // route MTU 1500 - 40
    EXPECT_EQ(o[0].ip.source, NODE);
    uint32_t iss = o[0].h.seq;
    Tcb* t = tcp_find_conn(tcp_key(NODE, 23, PEER, 40000));
    ASSERT_NE(t, nullptr); // a 10.x source makes its record at once
    EXPECT_EQ(t->state, TCP_SYN_RCVD);
    EXPECT_EQ(t->mss, 512); // never above the default
    EXPECT_TRUE(g_started.empty());

    in({.seq = 1001, .ack = iss + 1, .flags = TH_ACK});
    EXPECT_EQ(t->state, TCP_ESTABLISHED);
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0].first, 4); // telnet
    int handle = g_started[0].second;
    EXPECT_GE(handle, 1);
    EXPECT_LT(handle, 1000);
    EXPECT_EQ(g_tcp_own_ops.poll(handle),
              make_poll_word(2, SP_ROOM | SP_IDLE | SP_TCP_NOTHING_RECEIVED));
    EXPECT_EQ(own_addr(handle, STATUS_REMOTE_IP).addr, PEER);
    EXPECT_EQ(own_addr(handle, STATUS_LOCAL_IP).port, 23);

    in({.seq = 1001, .ack = iss + 1, .flags = TH_ACK | TH_PSH, .data = {'h', 'i'}});
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.ack, 1003u);
    EXPECT_EQ(o[0].h.window, 8192 - 2);
    Mbuf* r = g_tcp_own_ops.recv(handle);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->data), r->count), "hi");
    mbuf_free(r);

    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data("hello", 5), handle), 0);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags, TH_ACK | TH_PSH);
    EXPECT_EQ(o[0].h.seq, iss + 1);
    EXPECT_EQ(std::string(o[0].data.begin(), o[0].data.end()), "hello");
    EXPECT_FALSE(g_tcp_own_ops.poll(handle) & SP_IDLE);
    in({.seq = 1003, .ack = iss + 6, .flags = TH_ACK});
    EXPECT_TRUE(g_tcp_own_ops.poll(handle) & SP_IDLE);

    // The peer closes: close received; the session closes in turn.
    in({.seq = 1003, .ack = iss + 6, .flags = TH_ACK | TH_FIN});
    EXPECT_EQ(t->state, TCP_CLOSE_WAIT);
    EXPECT_EQ(poll_link_state(g_tcp_own_ops.poll(handle)), 5);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.ack, 1004u);
    EXPECT_EQ(g_tcp_own_ops.close(handle), 1);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags & TH_FIN, TH_FIN);
    EXPECT_EQ(t->state, TCP_LAST_ACK);
    in({.seq = 1004, .ack = iss + 7, .flags = TH_ACK});
    EXPECT_EQ(tsock_tcb_of(handle), nullptr);
    EXPECT_EQ(g_tcp_own_ops.poll(handle), 0);
    EXPECT_EQ(g_stats.tcp_now, 0u);
}

TEST_F(Tcp, ClosedPortsAndScansAreAnsweredWithResetsUnlessQuiet) {
    struct Case {
        const char* name;
        Seg seg;
        const char* event; // nullptr: none
        uint32_t StatsCounters::*counter;
    } cases[] = {
        {"SYN to a closed port",
         {.dport = 5555, .seq = 7, .flags = TH_SYN},
         "10.44.0.1 -> 10.44.0.2:5555 TCP SYN - refused",
         &StatsCounters::tcp_conn_in_refused},
        {"SYN to port 0",
         {.dport = 0, .seq = 7, .flags = TH_SYN},
         "10.44.0.1 -> 10.44.0.2:0 TCP SYN - refused",
         &StatsCounters::tcp_conn_in_refused},
        {"NULL scan",
         {.dport = 80, .seq = 7, .flags = 0},
         "10.44.0.1 -> 10.44.0.2:80 TCP NULL Scan",
         &StatsCounters::tcp_null_scans},
        {"Xmas with more flags",
         {.dport = 80, .seq = 7, .flags = TH_FIN | TH_PSH | TH_URG | TH_SYN},
         "10.44.0.1 -> 10.44.0.2:80 Xmas Tree packet",
         &StatsCounters::tcp_xmas_scans},
        {"lone FIN",
         {.dport = 80, .seq = 7, .flags = TH_FIN},
         "10.44.0.1 -> 10.44.0.2:80 Possible TCP FIN scan",
         &StatsCounters::tcp_fin_scans},
        {"FIN+ACK",
         {.dport = 80, .seq = 7, .ack = 9, .flags = TH_FIN | TH_ACK},
         "10.44.0.1 -> 10.44.0.2:80 Possible TCP Maimon scan",
         &StatsCounters::tcp_maimon_scans},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t quiet : {0, static_cast<int>(IP_QUIET_TCP_RST)}) {
            g_ip.quiet = quiet;
            g_ids_last_event[0] = 0;
            uint32_t before = g_stats.*c.counter;
            in(c.seg);
            auto o = sent();
            EXPECT_EQ(g_stats.*c.counter, before + 1);
            if (quiet) {
                EXPECT_TRUE(o.empty());
                continue;
            }
            EXPECT_STREQ(g_ids_last_event, c.event);
            ASSERT_EQ(o.size(), 1u);
            EXPECT_TRUE(o[0].h.flags & TH_RST);
            if (c.seg.flags & TH_ACK) {
                EXPECT_EQ(o[0].h.seq, c.seg.ack);
                EXPECT_FALSE(o[0].h.flags & TH_ACK);
            } else {
                uint32_t len = ((c.seg.flags & TH_SYN) ? 1 : 0) + ((c.seg.flags & TH_FIN) ? 1 : 0);
                EXPECT_EQ(o[0].h.ack, 7 + len);
                EXPECT_EQ(o[0].h.seq, 0u);
            }
        }
    }
    g_ip.quiet = 0;
    // A reset is never answered.
    in({.dport = 80, .seq = 7, .flags = TH_RST});
    EXPECT_TRUE(sent().empty());
}

TEST_F(Tcp, ALateFinOfAClosedConnectionIsResetButNotCalledAScan) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    int handle = t->handle;
    g_out.clear();
    tcp_abort(t);
    EXPECT_EQ(tsock_tcb_of(handle), nullptr);
    uint32_t maimon = g_stats.tcp_maimon_scans;
    in({.seq = 1001, .ack = 5, .flags = TH_FIN | TH_ACK});
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_TRUE(o[0].h.flags & TH_RST);
    EXPECT_EQ(g_stats.tcp_maimon_scans, maimon);
}

TEST_F(Tcp, AnFtpConnectionToAnotherHostGoesToTheProxyWithoutTakingItsAddress) {
    // What the NAT hands over: a client's FTP connection to a server
    // elsewhere. The server's address must not become the node's, or the
    // proxy's own connection to it would come back to the node.
    const uint32_t SERVER = addr(10, 45, 0, 1);
    struct Case {
        const char* name;
        uint32_t client;
        uint16_t sport;
    } cases[] = {{"a trusted client, a record at once", PEER, 41000},
                 {"a public client, through the SYN cache", PUBLIC, 41001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_started.clear();
        Bytes syn = segment(c.client, SERVER,
                            {.sport = c.sport, .dport = 21, .flags = TH_SYN, .mss = 1460});
        tcp_input(c.client, SERVER, syn.data(), static_cast<int>(syn.size()), false, 0);
        auto o = sent();
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0].h.flags, TH_SYN | TH_ACK);
        EXPECT_EQ(o[0].ip.source, SERVER);
        Bytes ack = segment(
            c.client, SERVER,
            {.sport = c.sport, .dport = 21, .seq = 1001, .ack = o[0].h.seq + 1, .flags = TH_ACK});
        tcp_input(c.client, SERVER, ack.data(), static_cast<int>(ack.size()), false, 0);
        ASSERT_EQ(g_started.size(), 1u);
        EXPECT_EQ(g_started[0].first, 24); // the FTP proxy, not the FTP server (17)
        EXPECT_FALSE(ip_is_local(SERVER));
        EXPECT_NE(tcp_find_conn(tcp_key(SERVER, 21, c.client, c.sport)), nullptr);
    }
}

TEST_F(Tcp, TheSynCacheAnswersPublicSourcesWithoutARecord) {
    in({.sport = 5000, .dport = 23, .seq = 500, .flags = TH_SYN, .mss = 1400}, PUBLIC, NODE);
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags, TH_SYN | TH_ACK);
    EXPECT_EQ(o[0].h.ack, 501u);
    EXPECT_EQ(tcp_connection_count(), 0);
    EXPECT_EQ(g_syncache_stats.active, 1);
    uint32_t isn = o[0].h.seq;
    // The same SYN again: the same answer, no second slot; one a little
    // further on is a duplicate and not answered.
    in({.sport = 5000, .dport = 23, .seq = 500, .flags = TH_SYN, .mss = 1400}, PUBLIC, NODE);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.seq, isn);
    in({.sport = 5000, .dport = 23, .seq = 502, .flags = TH_SYN, .mss = 1400}, PUBLIC, NODE);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_syncache_stats.duplicate, 2u);
    EXPECT_EQ(g_syncache_stats.active, 1);
    // A wrong acknowledgement completes nothing (and is reset).
    in({.sport = 5000, .dport = 23, .seq = 501, .ack = isn + 2, .flags = TH_ACK}, PUBLIC, NODE);
    EXPECT_EQ(tcp_connection_count(), 0);
    sent();
    in({.sport = 5000, .dport = 23, .seq = 501, .ack = isn + 1, .flags = TH_ACK}, PUBLIC, NODE);
    ASSERT_EQ(tcp_connection_count(), 1);
    Tcb* t = g_tcb_list;
    EXPECT_EQ(t->state, TCP_ESTABLISHED);
    EXPECT_EQ(t->incoming, 1);
    EXPECT_EQ(t->init_wnd, 8192);
    EXPECT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_syncache_stats.completed, 1u);
    EXPECT_EQ(g_syncache_stats.active, 0);
}

TEST_F(Tcp, SynsThatNeverCompleteTakeAtMostHalfTheRecords) {
    auto syns = [&](uint32_t from, int count, bool many_addresses) {
        for (int i = 0; i < count; i++)
            in({.sport = static_cast<uint16_t>(5000 + i), .seq = 9, .flags = TH_SYN, .mss = 1460},
               many_addresses ? from + static_cast<uint32_t>(i) : from, NODE);
        return sent().size();
    };
    // Without the cache: four from one address, half the pool (ten) in
    // all; the rest are ignored, not reset.
    ASSERT_EQ(tcp_syncache_resize(0), 0);
    EXPECT_EQ(syns(addr(10, 44, 0, 200), 6, false), 4u);
    EXPECT_EQ(syns(addr(10, 44, 0, 10), 10, true), 6u);
    EXPECT_EQ(tcp_connection_count(), 10);
    // With it, trusted addresses beyond that are answered from the cache,
    // and a real peer still completes.
    ASSERT_EQ(tcp_syncache_resize(100), 0);
    EXPECT_EQ(syns(addr(10, 44, 0, 30), 10, true), 10u);
    EXPECT_EQ(tcp_connection_count(), 10);
    EXPECT_EQ(g_syncache_stats.active, 10);
    EXPECT_NE(connect(), nullptr);
    EXPECT_EQ(tcp_connection_count(), 11);
}

TEST_F(Tcp, TheSynCacheFillsIgnoresSynsWithoutMssAndAgesOut) {
    ASSERT_EQ(tcp_syncache_resize(10), 0);
    auto syn = [&](uint16_t sport, uint16_t mss) {
        in({.sport = sport, .dport = 23, .seq = 9, .flags = TH_SYN, .mss = mss}, PUBLIC, NODE);
        return sent().size();
    };
    for (uint16_t p = 1; p <= 6; p++)
        EXPECT_EQ(syn(p, 0), 1u); // up to half full: no MSS is fine
    EXPECT_EQ(syn(7, 199), 0u);   // over half: an MSS of at least 200 is wanted
    EXPECT_EQ(g_stats.tcp_bogus_syns, 1u);
    EXPECT_STREQ(g_ids_last_event, "192.0.2.1 -> 10.44.0.2:23 SYN ignored - no MSS!");
    for (uint16_t p = 8; p <= 11; p++)
        EXPECT_EQ(syn(p, 200), 1u);
    // Full: the handshake waiting longest (port 1's) makes room, so that
    // SYNs nobody answers never keep out one that is answered.
    EXPECT_EQ(syn(12, 536), 1u);
    EXPECT_STREQ(g_ids_last_event, "192.0.2.1 -> 10.44.0.2:23 SYN dropped - Cache full!");
    EXPECT_EQ(g_syncache_stats.full, 1u);
    EXPECT_EQ(g_syncache_stats.active, 10);
    // Aged out at the first sweep that finds them at their lifetime.
    g_node_time += 9;
    tcp_sweep();
    EXPECT_EQ(g_syncache_stats.active, 10);
    g_node_time += 1;
    tcp_sweep();
    EXPECT_EQ(g_syncache_stats.active, 0);
    EXPECT_EQ(g_syncache_stats.timeout_nomss, 5u);
    EXPECT_EQ(g_syncache_stats.timeout_mss, 5u);
    EXPECT_STREQ(g_ids_last_event, "192.0.2.1 -> 10.44.0.2:23 TCP SYN (fake IP?)");
    // Size 0: every SYN makes a record at once.
    ASSERT_EQ(tcp_syncache_resize(0), 0);
    EXPECT_EQ(syn(13, 0), 1u);
    EXPECT_EQ(tcp_connection_count(), 1);
}

// SYNCACHESIZE and SYNCACHELIFE size the cache when the stack starts.
TEST_F(Tcp, TheSysopsSettingsSizeTheSynCache) {
    const int32_t size = g_cfg.syn_cache_size, life = g_cfg.syn_cache_life;
    tcp_deinit();
    g_cfg.syn_cache_size = 7;
    g_cfg.syn_cache_life = 3;
    ASSERT_EQ(tcp_init(), 0);
    g_cfg.syn_cache_size = size;
    g_cfg.syn_cache_life = life;
    EXPECT_EQ(tcp_syncache_size(), 7);
    EXPECT_EQ(tcp_syncache_life(), 3);
    in({.sport = 5000, .dport = 23, .seq = 9, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
    EXPECT_EQ(g_syncache_stats.active, 1);
    g_node_time += 2;
    tcp_sweep();
    EXPECT_EQ(g_syncache_stats.active, 1);
    g_node_time += 1;
    tcp_sweep();
    EXPECT_EQ(g_syncache_stats.active, 0) << "aged out at its three seconds";
}

TEST_F(Tcp, TheSynCacheHoldsOneHandshakeATupleAndFindsItsSlotsAcrossResizes) {
    ASSERT_EQ(tcp_syncache_resize(10), 0);
    // The SYN-ACK's sequence number, from the first answer to a SYN.
    auto syn = [&](uint16_t sport, uint32_t seq) {
        in({.sport = sport, .dport = 23, .seq = seq, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
        auto o = sent();
        return o.empty() ? 0u : o[0].h.seq;
    };
    auto ack = [&](uint16_t sport, uint32_t seq, uint32_t isn) {
        int before = tcp_connection_count();
        in({.sport = sport, .dport = 23, .seq = seq + 1, .ack = isn + 1, .flags = TH_ACK}, PUBLIC,
           NODE);
        sent();
        return tcp_connection_count() > before;
    };
    // One tuple's SYNs again and again, each at another sequence number:
    // it holds one slot, its first handshake's, answered again each time,
    // and only that handshake's ACK completes.
    uint32_t first = syn(7000, 1000);
    for (uint32_t seq = 2000; seq < 60000; seq += 1000)
        EXPECT_EQ(syn(7000, seq), first);
    EXPECT_EQ(g_syncache_stats.active, 1);
    EXPECT_FALSE(ack(7000, 59000, first));
    EXPECT_TRUE(ack(7000, 1000, first));
    // Slots of other tuples are found whatever the cache's size became
    // meanwhile, larger or smaller (the newest go first when it shrinks).
    uint32_t isns[8];
    for (uint16_t p = 0; p < 8; p++)
        isns[p] = syn(static_cast<uint16_t>(7100 + p), 500u + p);
    ASSERT_EQ(tcp_syncache_resize(4000), 0);
    EXPECT_TRUE(ack(7100, 500, isns[0]));
    ASSERT_EQ(tcp_syncache_resize(4), 0);
    EXPECT_EQ(g_syncache_stats.active, 4);
    EXPECT_FALSE(ack(7107, 507, isns[7]));
    EXPECT_TRUE(ack(7101, 501, isns[1]));
    EXPECT_TRUE(ack(7103, 503, isns[3]));
    EXPECT_EQ(g_syncache_stats.active, 2);
    EXPECT_EQ(tcp_connection_count(), 4);
}

TEST_F(Tcp, ASynAtAnotherSequenceNumberLeavesAHandshakeOfItsTupleToItsPeer) {
    // A SYN of the tuple at another sequence number costs an attacker who
    // knows (or guesses) the client's port one segment and no sequence
    // number; the client's ACK must still complete what it began.
    struct Case {
        const char* what;
        uint32_t seq;
    } cases[] = {
        {"just beyond the handshake", 1003},
        {"just before it", 999},
        {"half the sequence space away", 1000 + 0x80000000u},
    };
    uint16_t sport = 7200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sport++;
        in({.sport = sport, .dport = 23, .seq = 1000, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
        auto o = sent();
        ASSERT_EQ(o.size(), 1u);
        uint32_t isn = o[0].h.seq;
        in({.sport = sport, .dport = 23, .seq = c.seq, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
        // Only the first handshake is answered, again (its peer may have
        // lost the answer, or begun anew and resets it).
        for (const Segment& s : sent()) {
            EXPECT_EQ(s.h.seq, isn);
            EXPECT_EQ(s.h.ack, 1001u);
        }
        int before = tcp_connection_count();
        in({.sport = sport, .dport = 23, .seq = 1001, .ack = isn + 1, .flags = TH_ACK}, PUBLIC,
           NODE);
        for (const Segment& s : sent())
            EXPECT_FALSE(s.h.flags & TH_RST) << "the client's handshake was reset";
        EXPECT_EQ(tcp_connection_count(), before + 1);
    }
}

TEST_F(Tcp, AClientThatBeginsAgainFromItsPortGetsInOnceItResetsTheOldAnswer) {
    // The client gave up on its first SYN and began again from the same
    // port: the cache answers with the first handshake's SYN-ACK, the
    // client resets it (at the sequence number it acknowledges), and its
    // next SYN is answered as its own.
    in({.sport = 7300, .dport = 23, .seq = 1000, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
    sent();
    in({.sport = 7300, .dport = 23, .seq = 90000, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.ack, 1001u);
    // A reset anywhere else is not the client's and ends nothing.
    for (uint32_t seq : {1000u, 1002u, 90001u}) {
        in({.sport = 7300, .dport = 23, .seq = seq, .flags = TH_RST}, PUBLIC, NODE);
        EXPECT_EQ(g_syncache_stats.active, 1) << seq;
    }
    in({.sport = 7300, .dport = 23, .seq = 1001, .flags = TH_RST}, PUBLIC, NODE);
    EXPECT_EQ(g_syncache_stats.active, 0);
    sent();
    in({.sport = 7300, .dport = 23, .seq = 90000, .flags = TH_SYN, .mss = 1460}, PUBLIC, NODE);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.ack, 90001u);
    in({.sport = 7300, .dport = 23, .seq = 90001, .ack = o[0].h.seq + 1, .flags = TH_ACK}, PUBLIC,
       NODE);
    EXPECT_EQ(tcp_connection_count(), 1);
}

// The sysop's TCP command: its words as typed after the prompt.
std::string tcp_command(const char* line) {
    rt::CaptureSession cs;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", line);
    char* argv[8];
    int argc = 0;
    for (char* w = std::strtok(buf, " "); w && argc < 8; w = std::strtok(nullptr, " "))
        argv[argc++] = w;
    tcp_cmd(cs.ctx(), argc, argv);
    return cs.text();
}

TEST_F(Tcp, TheTcpCommandListsShowsResetsAndTunesTheCache) {
    Tcb* a = connect(40000);
    Tcb* b = connect(40001);
    ASSERT_TRUE(a && b);
    int ha = a->handle, hb = b->handle;
    g_out.clear();

    std::string status = tcp_command("tcp status");
    char row[80];
    std::snprintf(row, sizeof row, "%5d  %-21s  %-21s  %3d", ha, "10.44.0.1 40000", "10.44.0.2 23",
                  TCP_ESTABLISHED);
    EXPECT_NE(status.find(row), std::string::npos) << status;
    EXPECT_NE(status.find("(End of list)"), std::string::npos);
    EXPECT_NE(tcp_command("tcp status x").find("Syntax: TCP S[tatus] [sock#]"), std::string::npos);
    std::snprintf(row, sizeof row, "tcp status %d", hb);
    std::string details = tcp_command(row);
    EXPECT_NE(details.find("TCP Connection Details:"), std::string::npos) << details;
    for (const auto& [caption, value] :
         {std::pair{"Remote Address:", "10.44.0.1 40001"}, std::pair{"Direction:", "incoming"},
          std::pair{"State:", "Established"}}) {
        std::snprintf(row, sizeof row, "  %-20s  %s", caption, value);
        EXPECT_NE(details.find(row), std::string::npos) << details;
    }
    EXPECT_NE(tcp_command("tcp status 1049").find("Connection 1049 not found"), std::string::npos);

    std::string listeners = tcp_command("tcp listeners");
    EXPECT_NE(listeners.find("TCP Listeners (QnWin Stack):"), std::string::npos) << listeners;
    EXPECT_NE(listeners.find("  23       "), std::string::npos) << listeners;

    // Two at once, each reported; freed without a segment to the peer.
    std::snprintf(row, sizeof row, "tcp reset %d %d 777", ha, hb);
    std::string reset = tcp_command(row);
    std::snprintf(row, sizeof row, "Sock#: %d - ", ha);
    EXPECT_NE(reset.find(row), std::string::npos) << reset;
    EXPECT_NE(reset.find("Sock#: 777 - "), std::string::npos) << reset;
    EXPECT_NE(reset.find("Error (-1)"), std::string::npos) << reset;
    EXPECT_EQ(tsock_tcb_of(ha), nullptr);
    EXPECT_EQ(tsock_tcb_of(hb), nullptr);
    EXPECT_TRUE(sent().empty());
    Tcb* c = connect(40002);
    ASSERT_NE(c, nullptr);
    std::snprintf(row, sizeof row, "Sock#: %d - OK", c->handle);
    EXPECT_NE(tcp_command("tcp reset all").find(row), std::string::npos);
    EXPECT_EQ(tcp_connection_count(), 0);

    struct {
        const char* line;
        const char* answer;
    } const cache[] = {
        {"tcp cache life 0", "Number (0) out of range\rSYN cache lifetime = 10 seconds"},
        {"tcp cache life 3", "SYN cache lifetime = 3 seconds"},
        {"tcp cache size 10000", "Number (10000) out of range\rSYN cache size = 1000 slots"},
        {"tcp cache si 0", "SYN cache size = 0 slots"},
        {"tcp cache", "Syntax: TCP C[ache] <LIFE | SIZE | STATUS>"},
        {"tcp cache x", "Syntax: TC[p] C[ache] <L[ife] | SI[ze] | S[tatus]"},
        {"tcp cache status", "Cache size: 0 slots, Slot lifetime: 3 secs"},
    };
    for (const auto& k : cache) {
        SCOPED_TRACE(k.line);
        std::string out = tcp_command(k.line);
        EXPECT_NE(out.find(k.answer), std::string::npos) << out;
    }
    // The cache is off: a public SYN makes its record at once.
    in({.sport = 5000, .dport = 23, .seq = 500, .flags = TH_SYN, .mss = 1400}, PUBLIC, NODE);
    EXPECT_EQ(tcp_connection_count(), 1);
    tcp_syncache_set_life(TCP_SYNCACHE_LIFE_DEFAULT);
}

TEST_F(Tcp, RetransmissionBacksOffAndGivesUpAtTheEleventhTimeout) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    int handle = t->handle;
    t->srtt = 5000;
    t->mdev = 0;
    g_out.clear();
    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data("x", 1), handle), 0);
    ASSERT_EQ(sent().size(), 1u);
    // 5, 10, 20, 40, 60 (80 capped), 60 ... seconds between the copies.
    const uint32_t waits[] = {5, 10, 20, 40, 60, 60, 60, 60, 60, 60};
    for (uint32_t w : waits) {
        SCOPED_TRACE(w);
        uint32_t start = now_ms;
        while (g_out.empty() && now_ms - start < 70000)
            advance(55);
        auto o = sent();
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(std::string(o[0].data.begin(), o[0].data.end()), "x");
        EXPECT_NEAR(static_cast<double>(now_ms - start), w * 1000.0, 120.0);
    }
    uint32_t resets = g_stats.tcp_timeouts;
    advance(59000);
    ASSERT_NE(tsock_tcb_of(handle), nullptr);
    advance(2000);
    EXPECT_EQ(tsock_tcb_of(handle), nullptr);
    EXPECT_EQ(g_stats.tcp_timeouts, resets + 1);
    EXPECT_EQ(g_stats.tcp_estab_resets, 1u);
}

TEST_F(Tcp, OutOfOrderSegmentsWaitForTheGapAndDuplicatesAreDropped) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    uint32_t iss = t->iss;
    g_out.clear();
    in({.seq = 1004, .ack = iss + 1, .flags = TH_ACK, .data = {'d', 'e', 'f'}});
    in({.seq = 1004, .ack = iss + 1, .flags = TH_ACK, .data = {'d', 'e', 'f'}}); // held already
    in({.seq = 1007, .ack = iss + 1, .flags = TH_ACK | TH_FIN, .data = {'g'}});
    EXPECT_EQ(t->rcvq, nullptr);
    EXPECT_EQ(t->reseq_bytes, 4);
    // Every segment ahead of the gap is acknowledged at the gap.
    for (const Segment& o : sent())
        EXPECT_EQ(o.h.ack, 1001u);
    // The gap, overlapping what was had: the new part only, then the rest.
    in({.seq = 1001, .ack = iss + 1, .flags = TH_ACK, .data = {'a', 'b', 'c', 'd'}});
    std::string got;
    while (Mbuf* b = g_tcp_own_ops.recv(t->handle)) {
        got.append(reinterpret_cast<char*>(b->data), b->count);
        mbuf_free(b);
    }
    EXPECT_EQ(got, "abcdefg");
    EXPECT_EQ(t->state, TCP_CLOSE_WAIT);
    EXPECT_EQ(t->rcv_nxt, 1009u);
    EXPECT_EQ(t->bytes_rercvd, 1u);
    auto o = sent();
    ASSERT_FALSE(o.empty());
    EXPECT_EQ(o.back().h.ack, 1009u);
}

// A reset ends a connection only at exactly the sequence number expected
// next: one elsewhere in the window (forged by somebody who knows the
// ports) is answered with an acknowledgement that asks the peer, at most
// one a moment, and one beyond the window is dropped.
TEST_F(Tcp, OnlyAResetAtTheExpectedSequenceEndsAConnection) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    const uint32_t iss = t->iss, handle = static_cast<uint32_t>(t->handle);
    in({.seq = 1001, .ack = iss + 1, .flags = TH_ACK, .data = {'a', 'b'}});
    g_out.clear();
    in({.seq = 1103, .flags = TH_RST});
    ASSERT_EQ(tcp_find_conn(t->key), t) << "a reset inside the window";
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags & (TH_ACK | TH_RST), TH_ACK);
    EXPECT_EQ(o[0].h.ack, 1003u);
    in({.seq = 1203, .ack = iss + 1, .flags = TH_RST | TH_ACK});
    EXPECT_EQ(tcp_find_conn(t->key), t);
    EXPECT_TRUE(sent().empty()) << "one question a moment";
    in({.seq = 1003 + 1000000, .flags = TH_RST});
    EXPECT_EQ(tcp_find_conn(t->key), t) << "beyond the window";
    EXPECT_TRUE(sent().empty());
    // Data that reaches the number expected from before it makes no reset
    // taken there, nor does a SYN's place just before it.
    in({.seq = 1001, .flags = TH_RST, .data = {'x', 'y', 'z', 'w'}});
    EXPECT_EQ(tcp_find_conn(t->key), t) << "data from before the number expected";
    in({.seq = 1002, .flags = TH_SYN | TH_RST});
    EXPECT_EQ(tcp_find_conn(t->key), t) << "a SYN just before the number expected";
    EXPECT_EQ(t->rcv_nxt, 1003u);
    in({.seq = 1003, .flags = TH_RST});
    EXPECT_EQ(tcp_find_conn(tcp_key(NODE, 23, PEER, 40000)), nullptr);
    EXPECT_EQ(tsock_tcb_of(static_cast<int>(handle)), nullptr);
}

TEST_F(Tcp, OnlyTrueDuplicateAcksTriggerAFastRetransmit) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    uint32_t iss = t->iss;
    t->cwnd = 4096;
    Bytes block(2048, 'z');
    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(block.data(), 2048), t->handle), 0);
    EXPECT_EQ(sent().size(), 4u);
    uint32_t resent = g_stats.tcp_segs_resent;
    // Echoed data acknowledging the same byte is no duplicate.
    for (uint32_t k = 0; k < 3; k++)
        in({.seq = 1001 + k, .ack = iss + 1, .flags = TH_ACK, .data = {'e'}});
    EXPECT_EQ(g_stats.tcp_segs_resent, resent);
    sent();
    for (int k = 0; k < 3; k++)
        in({.seq = 1004, .ack = iss + 1, .flags = TH_ACK});
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.seq, iss + 1);
    EXPECT_EQ(g_stats.tcp_segs_resent, resent + 1);
    EXPECT_EQ(t->snd_ptr, iss + 1 + 2048); // left where it was
}

// Our window is closed (nobody read) while our own data is lost: the peer
// can only probe, one byte behind what we acknowledged. Those probes still
// carry its acknowledgement and count as duplicates.
TEST_F(Tcp, ProbesOfOurClosedWindowStillAcknowledge) {
    Tcb* t = connect();
    ASSERT_NE(t, nullptr);
    uint32_t iss = t->iss;
    t->cwnd = 4096;
    for (uint32_t k = 0; k < 8; k++)
        in({.seq = 1001 + 1024 * k, .ack = iss + 1, .flags = TH_ACK, .data = Bytes(1024, 'p')});
    ASSERT_EQ(t->rcv_wnd, 0);
    sent();
    Bytes block(2048, 'z');
    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(block.data(), 2048), t->handle), 0);
    EXPECT_EQ(sent().size(), 4u);
    uint32_t probe = 1001 + TCP_RCV_WINDOW - 1;
    // Our first segment was lost: the peer acknowledges up to it.
    in({.seq = probe, .ack = iss + 1, .flags = TH_ACK});
    in({.seq = probe, .ack = iss + 1, .flags = TH_ACK});
    auto o = sent();
    ASSERT_EQ(o.size(), 2u); // each answered with an ACK, nothing resent yet
    EXPECT_EQ(o[1].h.window, 0);
    uint32_t resent = g_stats.tcp_segs_resent;
    in({.seq = probe, .ack = iss + 1, .flags = TH_ACK});
    o = sent();
    ASSERT_FALSE(o.empty());
    EXPECT_EQ(o[0].h.seq, iss + 1);
    EXPECT_EQ(o[0].data.size(), 512u);
    EXPECT_EQ(g_stats.tcp_segs_resent, resent + 1);
    // A probe that acknowledges more moves the send side on.
    in({.seq = probe, .ack = iss + 1 + 1024, .flags = TH_ACK});
    EXPECT_EQ(t->snd_una, iss + 1 + 1024);
    // A segment beyond the window acknowledges nothing.
    in({.seq = probe + 2 + 20000, .ack = iss + 1 + 2048, .flags = TH_ACK});
    EXPECT_EQ(t->snd_una, iss + 1 + 1024);
}

// The peer offered 1460-byte segments (more than our 512): once a reader
// empties the queue, the peer must hear of a window that takes them, or it
// waits on its persist timer for a window it believes too small.
TEST_F(Tcp, ReadingTellsThePeerOfAWindowThatTakesItsSegments) {
    struct Case {
        const char* name;
        std::vector<int> segments; // what the peer sends before the reader runs
        bool update;
    };
    const Case cases[] = {
        {"the window closed", {1460, 1460, 1460, 1460, 1460, 892}, true},
        {"left above our MSS but below the peer's", {1460, 1460, 1460, 1460, 1460}, true},
        {"never short", {100}, false},
    };
    uint16_t sport = 41000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tcb* t = connect(sport++);
        ASSERT_NE(t, nullptr);
        uint32_t seq = 1001;
        for (int n : c.segments) {
            in({.sport = t->key.remote_port,
                .seq = seq,
                .ack = t->iss + 1,
                .flags = TH_ACK,
                .data = Bytes(static_cast<size_t>(n), 'x')});
            seq += static_cast<uint32_t>(n);
        }
        sent();
        while (Mbuf* b = g_tcp_own_ops.recv(t->handle))
            mbuf_free(b);
        auto o = sent();
        if (!c.update) {
            EXPECT_TRUE(o.empty());
            continue;
        }
        ASSERT_FALSE(o.empty());
        EXPECT_EQ(o.back().h.ack, seq);
        EXPECT_GE(o.back().h.window, 1460);
        EXPECT_TRUE(o.back().data.empty());
    }
}
// A relay writes to the stream while it reports room. The queue holds what
// is in flight as well as what waits, so a room limit below the window
// would cap the flight at four segments however far the peer's window and
// the congestion window open (and a lost segment would then rarely draw
// the three duplicates that resend it at once).
TEST_F(Tcp, AStreamFillsTheWindowThePeerAndTheCongestionRulesAllow) {
    const uint16_t wide = 64240;
    in({.seq = 1000, .flags = TH_SYN, .window = wide, .mss = 1460});
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    in({.seq = 1001, .ack = o[0].h.seq + 1, .flags = TH_ACK, .window = wide});
    Tcb* t = tcp_find_conn(tcp_key(NODE, 23, PEER, 40000));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->mss, 512);
    sent();
    const Bytes block(512, 'q');
    uint32_t most = 0;
    for (int round = 0; round < 24; round++) {
        for (int n = 0; n < 200 && (g_tcp_own_ops.poll(t->handle) & SP_ROOM); n++)
            ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(block.data(), 512), t->handle), 0);
        uint32_t flight = t->snd_nxt - t->snd_una;
        uint32_t allowed = t->cwnd < t->snd_wnd ? t->cwnd : t->snd_wnd;
        EXPECT_LE(flight, allowed) << round;
        if (flight > most) most = flight;
        sent();
        // Everything that went out arrives and is acknowledged at once.
        in({.seq = 1001, .ack = t->snd_nxt, .flags = TH_ACK, .window = wide});
    }
    // Slow start has opened cwnd by a segment per acknowledgement: the
    // flight follows it, well past the 2048 bytes of the usual room.
    EXPECT_GE(most, 16u * 512);
    // With the windows opened far (past half the queue's cap), the room
    // still takes a file server's whole block each time it is reported.
    for (int round = 0; round < 400 && t->cwnd < 48000; round++) {
        for (int n = 0; n < 200 && (g_tcp_own_ops.poll(t->handle) & SP_ROOM); n++)
            ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(block.data(), 512), t->handle), 0);
        sent();
        in({.seq = 1001, .ack = t->snd_nxt, .flags = TH_ACK, .window = wide});
    }
    ASSERT_GE(t->cwnd, 48000u);
    const Bytes piece(TCP_SEND_PIECE_MAX, 'p');
    for (int n = 0; n < 8 && (g_tcp_own_ops.poll(t->handle) & SP_ROOM); n++)
        ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(piece.data(), TCP_SEND_PIECE_MAX), t->handle),
                  0)
            << n;
    for (int round = 0; round < 400 && t->sendq; round++) {
        sent();
        in({.seq = 1001, .ack = t->snd_nxt, .flags = TH_ACK, .window = wide});
    }
    ASSERT_EQ(t->sendq, nullptr);
    // A closed window takes the room back to the usual mark.
    in({.seq = 1001, .ack = t->snd_nxt, .flags = TH_ACK, .window = 0});
    while (g_tcp_own_ops.poll(t->handle) & SP_ROOM)
        ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(block.data(), 512), t->handle), 0);
    EXPECT_GE(mbuf_length(t->sendq), TCP_SENDQ_HIGH);
    EXPECT_LT(mbuf_length(t->sendq), TCP_SENDQ_HIGH + 512);
}

TEST_F(Tcp, SocketsOpenSendCloseAndChooseTheirStack) {
    // An own-stack open towards a routed address.
    SockAddr remote{};
    sock_addr_set_ipv4(&remote, PEER, 7000);
    const StreamOps* ops = nullptr;
    int h = tcp_open_either(remote.b, nullptr, &ops);
    EXPECT_EQ(ops, &g_tcp_own_ops);
    ASSERT_GE(h, 1);
    ASSERT_LT(h, 1000);
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags, TH_SYN);
    EXPECT_EQ(o[0].ip.source, NODE);
    EXPECT_GE(o[0].h.source_port, 1000);
    EXPECT_EQ(poll_link_state(g_tcp_own_ops.poll(h)), 1);
    EXPECT_EQ(g_tcp_own_ops.close(h), 0); // SYN-SENT: gone at once
    EXPECT_EQ(tsock_tcb_of(h), nullptr);

    h = tcp_open_either(remote.b, nullptr, &ops);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    Tcb* t = tsock_tcb_of(h);
    in({.sport = 7000,
        .dport = t->key.local_port,
        .seq = 50,
        .ack = o[0].h.seq + 1,
        .flags = TH_SYN | TH_ACK,
        .mss = 1460});
    EXPECT_EQ(t->state, TCP_ESTABLISHED);
    EXPECT_EQ(g_stats.tcp_conn_out, 2u);
    o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.ack, 51u);
    // The queue takes 3000 more bytes on 2000, but never past its cap.
    t->snd_wnd = 0; // hold everything back
    Bytes big(2000, 'a');
    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(big.data(), 2000), h), 0);
    EXPECT_TRUE(g_tcp_own_ops.poll(h) & SP_ROOM);
    Bytes more(3000, 'b');
    ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data(more.data(), 3000), h), 0);
    EXPECT_FALSE(g_tcp_own_ops.poll(h) & SP_ROOM);
    Bytes huge(TCP_SENDQ_CAP, 'c');
    Mbuf* refused = mbuf_from_data(huge.data(), TCP_SENDQ_CAP);
    EXPECT_EQ(g_tcp_own_ops.send(refused, h), -1);
    mbuf_free(refused);
    EXPECT_EQ(g_tcp_own_ops.close(h), 1); // established: a graceful close
    EXPECT_EQ(t->state, TCP_FINWAIT1);
    // A second close leaves the queued data and the FIN to go out.
    EXPECT_EQ(g_tcp_own_ops.close(h), 0);
    EXPECT_EQ(tsock_tcb_of(h), t);
    g_out.clear();

    // A failed connect: refused by a reset.
    h = tcp_open_either(remote.b, nullptr, &ops);
    o = sent();
    t = tsock_tcb_of(h);
    in({.sport = 7000,
        .dport = t->key.local_port,
        .seq = 0,
        .ack = o[0].h.seq + 1,
        .flags = TH_RST | TH_ACK});
    EXPECT_EQ(tsock_tcb_of(h), nullptr);
    EXPECT_EQ(g_stats.tcp_conn_out_refused, 1u);

    // Loopback is the host's stack: a handle from 1000.
    sock_addr_set_ipv4(&remote, IP_LOOPBACK_ADDR, 7);
    h = tcp_open_either(remote.b, nullptr, &ops);
    EXPECT_EQ(ops, &g_tsock_ops);
    EXPECT_GE(h, 1000);
    if (h >= 1000) ops->close(h);
}

TEST_F(Tcp, EphemeralPortsAndHandlesWrap) {
    tcp_ephemeral_reset();
    g_node_time = 65534;
    EXPECT_EQ(tcp_ephemeral_port(), 65535);
    EXPECT_EQ(tcp_ephemeral_port(), 1000);
    // Handles: past 999 they start at 1 again, skipping one in use.
    Tcb* keep = tcp_tcb_new(tcp_key(NODE, 1, PEER, 1));
    ASSERT_NE(keep, nullptr);
    int first = keep->handle;
    for (int i = 0; i < TCP_HANDLE_MAX - 1; i++) {
        Tcb* t = tcp_tcb_new(tcp_key(NODE, 2, PEER, 2));
        ASSERT_NE(t, nullptr);
        EXPECT_NE(t->handle, first);
        tcp_tcb_free(t);
    }
    Tcb* t = tcp_tcb_new(tcp_key(NODE, 2, PEER, 2));
    EXPECT_EQ(t->handle, first + 1);
    tcp_tcb_free(t);
    tcp_tcb_free(keep);
}

TEST_F(Tcp, InitialSequenceNumbersAreUnrelatedAcrossTuplesAndRiseWithTime) {
    TcpConnKey a = tcp_key(NODE, 23, PEER, 40000);
    uint32_t ia = tcp_new_isn_at(a, 1000);
    // Neighbouring ports are not neighbouring numbers. The key is random,
    // so any one pair can land close by chance (about 1 in 2,000); a
    // counter or a weak hash puts every pair close.
    int close = 0;
    uint32_t prev = ia;
    for (uint16_t port = 40001; port <= 40032; port++) {
        uint32_t next = tcp_new_isn_at(tcp_key(NODE, 23, PEER, port), 1000);
        uint32_t gap = next - prev;
        if ((gap > 0x80000000u ? 0u - gap : gap) < 1000000u) close++;
        prev = next;
    }
    EXPECT_LE(close, 2);
    EXPECT_EQ(tcp_new_isn_at(a, 1004) - ia, 1000u); // 4 microseconds a step
    EXPECT_TRUE(tcp_seq_gt(tcp_new_isn_at(a, 2000), ia));
}

TEST_F(Tcp, AnIdleHalfOpenConnectionIsSweptAfterSixtySeconds) {
    in({.seq = 1000, .flags = TH_SYN, .mss = 1460});
    Tcb* t = tcp_find_conn(tcp_key(NODE, 23, PEER, 40000));
    ASSERT_NE(t, nullptr);
    g_node_time += 60;
    tcp_sweep();
    ASSERT_EQ(tcp_connection_count(), 1);
    g_node_time += 1;
    tcp_sweep();
    EXPECT_EQ(tcp_connection_count(), 0);
}

// A full table: a peer's connection made from `from`, sending a byte or
// closed by the node (the peer acknowledging, with its own FIN or not),
// and the addresses the node reset since the last look.
class TcpFull : public Tcp {
  protected:
    void SetUp() override {
        Tcp::SetUp();
        ASSERT_EQ(ip_route_add(addr(198, 51, 100, 0), 24, nullptr, 1, 'd', 1, 0, false), 0);
        ASSERT_EQ(ip_route_add(addr(203, 0, 0, 0), 16, nullptr, 1, 'd', 1, 0, false), 0);
    }
    void TearDown() override {
        acl_clear();
        Tcp::TearDown();
    }
    void talk(Tcb* t) {
        in({.sport = t->key.remote_port,
            .seq = t->rcv_nxt,
            .ack = t->snd_nxt,
            .flags = TH_ACK | TH_PSH,
            .data = {'x'}},
           t->key.remote_addr);
        sent();
    }
    void close_by_node(Tcb* t, bool peer_fin) {
        g_tcp_own_ops.close(t->handle);
        in({.sport = t->key.remote_port,
            .seq = t->rcv_nxt,
            .ack = t->snd_nxt,
            .flags = static_cast<uint8_t>(TH_ACK | (peer_fin ? TH_FIN : 0))},
           t->key.remote_addr);
        sent();
    }
    std::vector<uint32_t> resets() {
        std::vector<uint32_t> to;
        for (const Segment& o : sent())
            if (o.h.flags & TH_RST) to.push_back(o.ip.dest);
        return to;
    }
    bool there(uint32_t from, uint16_t sport = 5000) {
        return tcp_find_conn(tcp_key(NODE, 23, from, sport)) != nullptr;
    }
    // Seventeen connections that each sent a byte, from 192.0.2.(first + 1)
    // on: with three more the table is full. Whether all were made.
    bool talkers(int first) {
        for (int i = 1; i <= 17; i++) {
            Tcb* t = connect(5000, addr(192, 0, 2, static_cast<uint8_t>(first + i)));
            if (!t) return false;
            talk(t);
        }
        return true;
    }
};

// This stack takes a connection as its handshake completes: more of them
// in a second than the node lets in while busy make it busy, and
// strangers are then held to the busy pace. SYNs that are never answered,
// however many, are no sign of it.
TEST_F(TcpFull, ConnectionsCompletedFasterThanTheBusyPaceMakeTheNodeBusy) {
    const struct {
        const char* what;
        int unanswered, seconds, per_second;
        bool busy;
    } cases[] = {
        {"forged SYNs", 200, 0, 0, false},
        {"as many in a second as the busy node lets in", 0, 1, ACCEPT_BUSY_ALL_PER_S, false},
        {"one more", 0, 1, ACCEPT_BUSY_ALL_PER_S + 1, true},
        {"as many a second for three seconds", 0, 3, ACCEPT_BUSY_ALL_PER_S, false},
        {"forged SYNs beside as many in a second", 200, 1, ACCEPT_BUSY_ALL_PER_S, false},
    };
    uint32_t stranger = addr(203, 0, 113, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp_deinit();
        ASSERT_EQ(tcp_init(), 0);
        accept_rate_clear();
        for (int i = 0; i < c.unanswered; i++)
            in({.sport = 5000, .seq = 9, .flags = TH_SYN, .mss = 1460}, PUBLIC + i, NODE);
        for (int second = 0; second < c.seconds; second++) {
            g_node_time++;
            for (int i = 0; i < c.per_second; i++) {
                sent();
                ASSERT_NE(connect(5000, addr(203, 0, static_cast<uint8_t>(200 + second), i + 1)),
                          nullptr);
            }
        }
        EXPECT_EQ(testsupport::accept_burst(stranger++), c.busy ? ACCEPT_BUSY_BURST : 20);
    }
}

// Room for a newcomer comes from what is left of connections the node
// closed (TIME-WAIT quietly, then one whose data the peer all has), then
// from a stranger's connection that never sent a byte: of the /24 that
// holds the most, the oldest; one that sent something, and one the node
// opened, never. Every one but TIME-WAIT is reset.
TEST_F(TcpFull, ClosedConnectionsMakeRoomFirstThenSilentOnes) {
    for (int i = 1; i <= 15; i++) {
        Tcb* t = connect(5000, addr(192, 0, 2, i));
        ASSERT_NE(t, nullptr);
        talk(t);
    }
    Tcb* own = tcp_tcb_new(tcp_key(NODE, 1234, addr(192, 0, 2, 100), 80));
    tcp_set_state(own, TCP_ESTABLISHED);
    int own_handle = own->handle;
    Tcb* waiting = connect(5000, addr(192, 0, 2, 16));
    talk(waiting);
    close_by_node(waiting, true);
    EXPECT_EQ(waiting->state, TCP_TIME_WAIT);
    Tcb* done = connect(5000, addr(192, 0, 2, 17));
    talk(done);
    close_by_node(done, false);
    EXPECT_EQ(done->state, TCP_FINWAIT2);
    ASSERT_NE(connect(5000, addr(198, 51, 100, 10)), nullptr);
    g_node_time++;
    ASSERT_NE(connect(5000, addr(198, 51, 100, 11)), nullptr);
    ASSERT_EQ(tcp_connection_count(), 20);
    g_node_time += 10;
    sent();
    const struct {
        uint32_t from, gone;
        bool reset;
    } steps[] = {
        // Newcomers from /24s of their own: none holds more than another.
        {addr(203, 0, 1, 1), addr(192, 0, 2, 16), false},
        {addr(203, 0, 2, 1), addr(192, 0, 2, 17), true},
        {addr(203, 0, 3, 1), addr(198, 51, 100, 10), true},
        {addr(203, 0, 4, 1), addr(198, 51, 100, 11), true},
        // Only newcomers are silent now: the oldest of them.
        {addr(203, 0, 5, 1), addr(203, 0, 1, 1), true},
    };
    std::vector<Tcb*> newcomers;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.from);
        newcomers.push_back(connect(5000, step.from));
        ASSERT_NE(newcomers.back(), nullptr);
        EXPECT_FALSE(there(step.gone));
        EXPECT_EQ(resets(),
                  step.reset ? std::vector<uint32_t>{step.gone} : std::vector<uint32_t>{});
        EXPECT_EQ(tcp_connection_count(), 20);
        g_node_time++;
    }
    for (int i = 1; i <= 15; i++)
        EXPECT_TRUE(there(addr(192, 0, 2, i)));
    EXPECT_NE(tsock_tcb_of(own_handle), nullptr);
    // With every connection at work, a newcomer finds no room.
    for (size_t i = 1; i < newcomers.size(); i++)
        talk(newcomers[i]);
    sent();
    EXPECT_EQ(connect(5000, addr(203, 0, 9, 1)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{addr(203, 0, 9, 1)});
    EXPECT_EQ(tcp_connection_count(), 20);
}

// A stranger whose address, or /24, holds its bound of silent connections
// makes room among its own rather than take another's; a SYN takes no
// live connection's record (the cache answers it, and the handshake's end
// makes room); a trusted address's silent connection never gives way.
TEST_F(TcpFull, AnAddressOrA24AtItsBoundMakesRoomAmongItsOwn) {
    const uint32_t trusted = addr(198, 51, 100, 99), x = addr(192, 0, 2, 200);
    ASSERT_EQ(acl_access_add(trusted, 32, ACL_TRUSTED), 0);
    ASSERT_NE(connect(5000, trusted), nullptr);
    for (uint16_t port = 5000; port < 5003; port++) {
        ASSERT_NE(connect(port, x), nullptr);
        g_node_time++;
    }
    for (int i = 201; i <= 208; i++)
        ASSERT_NE(connect(5000, addr(192, 0, 2, i)), nullptr);
    for (int i = 1; i <= 8; i++)
        ASSERT_NE(connect(5000, addr(198, 51, 100, i)), nullptr);
    ASSERT_EQ(tcp_connection_count(), 20);
    g_node_time += 10;
    sent();
    // 198.51.100.0/24 holds eight, its bound in a table this small: it
    // makes room within itself though 192.0.2.0/24 holds eleven.
    ASSERT_NE(connect(5000, addr(198, 51, 100, 50)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{addr(198, 51, 100, 1)});
    g_node_time++;
    // x holds three: its oldest goes.
    ASSERT_NE(connect(5003, x), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{x});
    EXPECT_FALSE(there(x, 5000));
    g_node_time++;
    // A newcomer from elsewhere: the /24 and then the address holding
    // the most, its oldest but the one made a moment ago.
    ASSERT_NE(connect(5000, addr(203, 0, 113, 9)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{x});
    EXPECT_FALSE(there(x, 5001));
    EXPECT_TRUE(there(x, 5003));
    // A trusted peer's SYN is answered from the cache; its handshake's end
    // takes the place.
    in({.sport = 6000, .seq = 1000, .flags = TH_SYN, .mss = 1460});
    auto o = sent();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].h.flags, TH_SYN | TH_ACK);
    EXPECT_EQ(g_syncache_stats.active, 1);
    in({.sport = 6000, .seq = 1001, .ack = o[0].h.seq + 1, .flags = TH_ACK});
    EXPECT_NE(tcp_find_conn(tcp_key(NODE, 23, PEER, 6000)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{x});
    EXPECT_FALSE(there(x, 5002));
    EXPECT_TRUE(there(trusted));
    EXPECT_EQ(tcp_connection_count(), 20);
}

// Squatters that open again at once whatever is closed are always young;
// their /24 at its bound does not shelter them behind an honest
// connection that has waited a while without a word.
TEST_F(TcpFull, ConnectionsMadeAMomentAgoShelterNoCrowdedNet) {
    for (int i = 1; i <= 7; i++) {
        Tcb* t = connect(5000, addr(192, 0, 2, i));
        ASSERT_NE(t, nullptr);
        talk(t);
    }
    const uint32_t waiting = addr(203, 0, 113, 5);
    ASSERT_NE(connect(5000, waiting), nullptr);
    g_node_time += 10;
    for (int i = 1; i <= 12; i++)
        ASSERT_NE(connect(5000, addr(198, 51, 100, i)), nullptr);
    ASSERT_EQ(tcp_connection_count(), 20);
    sent();
    for (uint32_t from : {addr(198, 51, 100, 50), addr(203, 0, 7, 1)}) {
        SCOPED_TRACE(from);
        ASSERT_NE(connect(5000, from), nullptr);
        auto gone = resets();
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0] & 0xFFFFFF00u, addr(198, 51, 100, 0));
        EXPECT_TRUE(there(waiting));
    }
}

// Churn of silent connections from addresses used once, a /24 each, beside
// an honest address holding two (a NAT's two users at "Callsign:"): the
// newcomers push out the oldest, never the address for holding two.
TEST_F(TcpFull, AnAddressHoldingTwoIsNoWorseThanChurnFromFreshAddresses) {
    const uint32_t nat = addr(192, 0, 2, 50);
    auto fresh = [](int i) { return addr(203, 0, static_cast<uint8_t>(i), 1); };
    for (int i = 1; i <= 9; i++)
        ASSERT_NE(connect(5000, fresh(i)), nullptr);
    g_node_time++;
    ASSERT_NE(connect(5000, nat), nullptr);
    ASSERT_NE(connect(5001, nat), nullptr);
    g_node_time++;
    for (int i = 10; i <= 18; i++)
        ASSERT_NE(connect(5000, fresh(i)), nullptr);
    ASSERT_EQ(tcp_connection_count(), 20);
    g_node_time += 10;
    sent();
    for (int i = 1; i <= 9; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(connect(5000, fresh(100 + i)), nullptr);
        EXPECT_EQ(resets(), std::vector<uint32_t>{fresh(i)}) << "the oldest";
        g_node_time++;
    }
    EXPECT_TRUE(there(nat, 5000));
    EXPECT_TRUE(there(nat, 5001));
}

// SYNs carrying a byte, forged from addresses that never answer, take
// records in SYN-RCVD up to half the table. Such a half-open record gives
// way after what is left of closed connections and before any connection
// that completed its handshake, the oldest first: to a newcomer whose
// handshake completed, and to another SYN carrying a byte, so forged ones
// push out each other and never a connection at work, nor one that waits
// silent at a prompt.
TEST_F(TcpFull, HalfOpenConnectionsGiveWayBeforeAnyCompletedOne) {
    auto forged = [](int i) { return addr(198, 51, 100, static_cast<uint8_t>(i)); };
    auto syn_with_a_byte = [&](int i) {
        in({.sport = 7000, .seq = 9, .flags = TH_SYN, .mss = 1460, .data = {'x'}}, forged(i), NODE);
    };
    auto half_open = [&](int i) {
        Tcb* t = tcp_find_conn(tcp_key(NODE, 23, forged(i), 7000));
        return t && t->state == TCP_SYN_RCVD;
    };
    const uint32_t waiting = addr(192, 0, 2, 1);
    ASSERT_NE(connect(5000, waiting), nullptr); // silent at its prompt, the oldest
    for (int i = 2; i <= 8; i++) {
        Tcb* t = connect(5000, addr(192, 0, 2, i));
        ASSERT_NE(t, nullptr);
        talk(t);
    }
    Tcb* done = connect(5000, addr(192, 0, 2, 9));
    ASSERT_NE(done, nullptr);
    talk(done);
    close_by_node(done, false);
    ASSERT_EQ(done->state, TCP_FINWAIT2);
    for (int i = 1; i <= 10; i++) {
        syn_with_a_byte(i);
        ASSERT_TRUE(half_open(i)) << i;
        g_node_time++;
    }
    ASSERT_EQ(tcp_connection_count(), 19);
    sent();
    Tcb* last = connect(5000, addr(192, 0, 2, 10));
    ASSERT_NE(last, nullptr);
    talk(last);
    ASSERT_EQ(tcp_connection_count(), 20);
    g_node_time += 10;
    sent();
    // Newcomers whose handshakes complete (and who then talk), and SYNs
    // carrying a byte once the half-open ones are below the half: the
    // closed one goes, then the half-open ones oldest first (a SYN's own
    // among them), then the silent one.
    const struct {
        int syn; // the forged address of a SYN carrying a byte; 0: a newcomer
        uint32_t gone;
    } steps[] = {
        {0, addr(192, 0, 2, 9)}, {0, forged(1)},  {11, forged(2)}, {0, forged(3)}, {0, forged(4)},
        {12, forged(5)},         {0, forged(6)},  {0, forged(7)},  {0, forged(8)}, {0, forged(9)},
        {0, forged(10)},         {0, forged(11)}, {0, forged(12)}, {0, waiting},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(n++);
        Tcb* t = nullptr;
        if (step.syn) {
            syn_with_a_byte(step.syn);
            EXPECT_TRUE(half_open(step.syn));
        } else {
            t = connect(5000, addr(203, 0, static_cast<uint8_t>(n), 1));
            ASSERT_NE(t, nullptr);
        }
        EXPECT_EQ(resets(), std::vector<uint32_t>{step.gone});
        if (t) talk(t);
        EXPECT_EQ(tcp_connection_count(), 20);
        g_node_time++;
    }
    // Every connection at work: a SYN carrying a byte finds no room.
    syn_with_a_byte(13);
    EXPECT_FALSE(half_open(13));
    EXPECT_EQ(resets(), std::vector<uint32_t>{forged(13)});
    for (int i = 2; i <= 8; i++)
        EXPECT_TRUE(there(addr(192, 0, 2, i))) << i;
}

// A newcomer the node refused leaves, once closed, nothing worth an open
// connection's place: its record goes before a stranger's silent one (a
// first-time user at the prompt, about to answer), where one the node
// closed with a reply still on its way (a page) keeps its place after it.
TEST_F(TcpFull, ARefusedNewcomersRecordGoesBeforeASilentConnection) {
    // (Addresses no other case here uses: the share's marks of who gave
    // way outlast a case.)
    ASSERT_TRUE(talkers(0));
    const uint32_t at_prompt = addr(198, 51, 100, 71), page = addr(198, 51, 100, 72),
                   refused = addr(198, 51, 100, 73);
    ASSERT_NE(connect(5000, at_prompt), nullptr);
    sent();
    for (uint32_t from : {page, refused}) {
        Tcb* t = connect(5000, from);
        ASSERT_NE(t, nullptr);
        talk(t);
        ASSERT_EQ(g_tcp_own_ops.send(mbuf_from_data("busy\r", 5), t->handle), 0);
        if (from == refused) tcp_own_refused(t->handle);
        g_tcp_own_ops.close(t->handle);
        ASSERT_EQ(t->state, TCP_FINWAIT1);
        sent();
    }
    ASSERT_EQ(tcp_connection_count(), 20);
    g_node_time += 10;
    sent();
    ASSERT_NE(connect(5000, addr(203, 0, 71, 1)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{refused});
    EXPECT_TRUE(there(at_prompt));
    g_node_time += 10;
    ASSERT_NE(connect(5000, addr(203, 0, 72, 1)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{at_prompt});
    EXPECT_TRUE(there(page));
}

// A connection held at the door (its login waits for room at its address,
// nobody reads it) would have been refused at once: it goes as a refused
// one does, before a silent connection older than it, whatever it sent;
// once a session reads it, it is an open connection again.
TEST_F(TcpFull, AConnectionHeldAtTheDoorGoesBeforeASilentOne) {
    ASSERT_TRUE(talkers(20));
    const uint32_t at_prompt = addr(198, 51, 100, 81), held = addr(198, 51, 100, 82),
                   read_again = addr(198, 51, 100, 83);
    ASSERT_NE(connect(5000, at_prompt), nullptr);
    sent();
    g_node_time += 10;
    for (uint32_t from : {held, read_again}) {
        Tcb* t = connect(5000, from);
        ASSERT_NE(t, nullptr);
        talk(t);
        int watch = 0;
        ASSERT_EQ(g_tcp_own_ops.status(t->handle, STATUS_WATCH, &watch), 0);
        if (from == read_again) {
            watch = 1;
            ASSERT_EQ(g_tcp_own_ops.status(t->handle, STATUS_WATCH, &watch), 0);
        }
    }
    ASSERT_EQ(tcp_connection_count(), 20);
    sent();
    ASSERT_NE(connect(5000, addr(203, 0, 81, 1)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{held});
    EXPECT_TRUE(there(at_prompt));
    EXPECT_TRUE(there(read_again));
}

// MAXTCP 2: a connection in TIME-WAIT gives way to a newcomer. A SYN
// reopening its tuple at sequence numbers the old connection had reached
// (an old duplicate, or somebody who replays one) is answered as TIME-WAIT
// would, an acknowledgement of where the old connection ended, and opens
// nothing in which the old connection's duplicates would land; one beyond
// it, or after TIME-WAIT would have ended, opens a connection.
TEST_F(TcpFull, ASynThatDoesNotGoBeyondATimeWaitThatGaveWayOpensNothing) {
    const struct {
        const char* what;
        uint32_t from, seq;
        uint32_t wait_s;
        bool opens;
    } cases[] = {
        {"a trusted peer's old SYN", PEER, 1000, 0, false},
        {"a public peer's old SYN", PUBLIC, 1000, 0, false},
        {"a SYN where the old connection ended", PUBLIC, 1003, 0, false},
        {"a SYN beyond it", PEER, 50000, 0, true},
        {"a public peer's SYN beyond it", PUBLIC, 50000, 0, true},
        {"an old SYN once TIME-WAIT would have ended", PUBLIC, 1000, 31, true},
    };
    g_cfg.max_tcp = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp_deinit();
        ASSERT_EQ(tcp_init(), 0);
        accept_rate_clear();
        sent();
        Tcb* old = connect(5000, c.from);
        ASSERT_NE(old, nullptr);
        talk(old);
        close_by_node(old, true);
        ASSERT_EQ(old->state, TCP_TIME_WAIT);
        const uint32_t old_snd = old->snd_nxt, old_rcv = old->rcv_nxt;
        ASSERT_EQ(old_rcv, 1003u); // its SYN, a byte and its FIN
        ASSERT_NE(connect(5000, addr(203, 0, 113, 1)), nullptr);
        ASSERT_NE(connect(5000, addr(203, 0, 113, 2)), nullptr);
        ASSERT_FALSE(there(c.from)) << "TIME-WAIT gave way";
        sent();
        g_node_time += c.wait_s;
        size_t started = g_started.size();
        in({.sport = 5000, .seq = c.seq, .flags = TH_SYN, .mss = 1460}, c.from);
        auto o = sent();
        ASSERT_EQ(o.size(), 1u);
        if (c.opens) {
            EXPECT_EQ(o[0].h.flags, TH_SYN | TH_ACK);
            EXPECT_EQ(o[0].h.ack, c.seq + 1);
            continue;
        }
        EXPECT_EQ(o[0].h.flags, TH_ACK);
        EXPECT_EQ(o[0].h.seq, old_snd);
        EXPECT_EQ(o[0].h.ack, old_rcv);
        EXPECT_FALSE(there(c.from));
        EXPECT_EQ(g_syncache_stats.active, 0);
        // The old connection's request again, as its duplicate would come:
        // no session hears it.
        in({.sport = 5000,
            .seq = c.seq + 1,
            .ack = o[0].h.seq + 1,
            .flags = TH_ACK | TH_PSH,
            .data = {'G', 'E', 'T'}},
           c.from);
        EXPECT_FALSE(there(c.from));
        EXPECT_EQ(g_started.size(), started);
    }
}

namespace {
// The session layer's marks of addresses, and what it says of the sessions
// of connections by handle (kept unless set), as a test sets them.
std::set<uint32_t> g_regulars, g_gave_way;
std::vector<uint32_t> g_marked; // in the order the table marked them
std::map<int, std::pair<TcpShare, int32_t>> g_sessions_say;
bool g_anonymous_full; // for the echo service, which has no login
const TcpPeerMarks k_fake_marks{
    [](uint32_t a) { return g_regulars.count(a) > 0; },
    [](uint32_t a) { return g_gave_way.count(a) > 0; },
    [](uint32_t a) {
        g_gave_way.insert(a);
        g_marked.push_back(a);
    },
    [](int handle, int32_t* since) {
        auto it = g_sessions_say.find(handle);
        if (it == g_sessions_say.end()) return TCP_SHARE_KEPT;
        *since = it->second.second;
        return it->second.first;
    },
    [](int service) { return g_anonymous_full && service == SV_ECHO; },
};

class TcpMarked : public TcpFull {
  protected:
    TcpPeerMarks saved_marks = g_tcp_peer_marks;
    void SetUp() override {
        TcpFull::SetUp();
        g_regulars.clear();
        g_gave_way.clear();
        g_marked.clear();
        g_sessions_say.clear();
        g_anonymous_full = false;
        g_tcp_peer_marks = k_fake_marks;
    }
    void TearDown() override {
        g_tcp_peer_marks = saved_marks;
        TcpFull::TearDown();
    }
};
} // namespace

// What the session layer knows of an address orders its connections as
// the login share's: a silent connection that gives way marks its address,
// and one the address opens again at once goes first; an address that
// logged in lately goes last; the address of one that made room among its
// own is not marked (its newcomer is no reopen).
TEST_F(TcpMarked, ReopenedConnectionsGoFirstAndARegularsLast) {
    auto fresh = [](int i) { return addr(203, 0, static_cast<uint8_t>(i), 1); };
    for (int i = 1; i <= 20; i++)
        ASSERT_NE(connect(5000, fresh(i)), nullptr);
    g_node_time += 10;
    sent();
    ASSERT_NE(connect(5000, fresh(101)), nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{fresh(1)});
    EXPECT_EQ(g_marked, std::vector<uint32_t>{fresh(1)});
    Tcb* again = connect(5001, fresh(1));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->reopened);
    EXPECT_EQ(resets(), std::vector<uint32_t>{fresh(2)});
    g_node_time++;
    g_regulars.insert(fresh(4));
    for (int want : {1, 3, 5}) {
        SCOPED_TRACE(want);
        ASSERT_NE(connect(5000, fresh(110 + want)), nullptr);
        EXPECT_EQ(resets(), std::vector<uint32_t>{fresh(want)});
    }
    EXPECT_TRUE(there(fresh(4)));

    // An address at its three makes room among its own: no mark.
    const uint32_t x = addr(192, 0, 2, 200);
    for (uint16_t port = 6000; port < 6003; port++) {
        ASSERT_NE(connect(port, x), nullptr);
        sent();
    }
    g_node_time += 10;
    g_marked.clear();
    Tcb* fourth = connect(6003, x);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(resets(), std::vector<uint32_t>{x});
    EXPECT_FALSE(there(x, 6000));
    EXPECT_TRUE(g_marked.empty());
    EXPECT_FALSE(fourth->reopened);
}

// A connection that has sent something gives way as its session does, one
// set of rules with the session pool: one whose session is a one-shot
// service's idle a minute first, the one idle longest, before every one
// that holds a door; one whose session is at a door (its user typed at a
// prompt) after every silent one, the one quiet longest first; one whose
// session is at a door but still (no step for a while) as a silent one,
// the oldest first; one whose session is kept (a login, at work, a service
// people stay in) never.
TEST_F(TcpMarked, ConnectionsThatSentSomethingGiveWayAsTheirSessionsSay) {
    auto from = [](int i) { return addr(203, 0, static_cast<uint8_t>(i), 1); };
    struct Kind {
        int first, last;
        TcpShare says;
        int32_t since; // less i
    } kinds[] = {
        {1, 6, TCP_SHARE_KEPT, 0},    {7, 8, TCP_SHARE_DOOR, 200}, {9, 10, TCP_SHARE_STILL, 0},
        {11, 13, TCP_SHARE_IDLE, 50}, {14, 20, TCP_SHARE_KEPT, 0}, // silent: the table's own
    };
    for (const Kind& k : kinds)
        for (int i = k.first; i <= k.last; i++) {
            Tcb* t = connect(5000, from(i));
            ASSERT_NE(t, nullptr) << i;
            if (k.first < 14) {
                talk(t);
                g_sessions_say[t->handle] = {k.says, k.since - i};
            }
            g_node_time++;
        }
    g_node_time += 10;
    sent();
    // Idle ones, idle longest first; the still and the silent ones, oldest
    // first; the doors, quiet longest first. Each newcomer talks, its
    // session kept.
    const int order[] = {13, 12, 11, 9, 10, 14, 15, 16, 17, 18, 19, 20, 8, 7};
    for (size_t n = 0; n < std::size(order); n++) {
        SCOPED_TRACE(order[n]);
        Tcb* t = connect(5000, from(100 + static_cast<int>(n)));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(resets(), std::vector<uint32_t>{from(order[n])});
        talk(t);
        g_node_time++;
    }
    EXPECT_EQ(connect(5000, from(200)), nullptr) << "every one kept";
    for (int i = 1; i <= 6; i++)
        EXPECT_TRUE(there(from(i))) << i;
}

// A newcomer to a service without a login, while anonymous sessions hold
// their half, would be refused at its first bytes: it takes an idle
// session's place, or a door's that has been there a while (it still gets
// its answer before its refusal), but pushes out no door made a moment ago
// (a churn of them would push out a first-time user whose answer to the
// prompt is on its way); it is refused instead. A newcomer who needs a
// login still makes that door give way.
TEST_F(TcpMarked, ANewcomerTheAnonymousHalfWillRefusePushesOutNoNewDoor) {
    auto from = [](int i) { return addr(203, 0, static_cast<uint8_t>(i), 1); };
    auto connect_to = [&](uint16_t port, uint32_t source) -> Tcb* {
        in({.sport = 5000, .dport = port, .seq = 1000, .flags = TH_SYN, .mss = 1460}, source);
        auto o = sent();
        if (o.size() != 1) return nullptr;
        in({.sport = 5000, .dport = port, .seq = 1001, .ack = o[0].h.seq + 1, .flags = TH_ACK},
           source);
        return tcp_find_conn(tcp_key(NODE, port, source, 5000));
    };
    for (int i = 1; i <= 16; i++) {
        Tcb* t = connect(5000, from(i));
        ASSERT_NE(t, nullptr) << i;
        talk(t);
    }
    Tcb* idle = connect(5000, from(17));
    ASSERT_NE(idle, nullptr);
    talk(idle);
    g_sessions_say[idle->handle] = {TCP_SHARE_IDLE, 0};
    // A squatter silent for 10 s; a user at the prompt a moment ago; a
    // connection opened again a moment after one of its address gave way
    // (it ranks first of the doors).
    const uint32_t squatter = from(18), at_prompt = from(19), reopened = from(20);
    ASSERT_NE(connect(5000, squatter), nullptr);
    g_node_time += 10;
    ASSERT_NE(connect(5000, at_prompt), nullptr);
    g_gave_way.insert(reopened);
    ASSERT_NE(connect(5000, reopened), nullptr);
    ASSERT_EQ(tcp_connection_count(), 20);
    sent();
    g_anonymous_full = true;
    const struct {
        uint16_t port;
        uint32_t from, gone;
    } steps[] = {
        {7, from(30), from(17)},  // the idle one
        {7, from(31), squatter},  // not the reopened one, which came a moment ago
        {7, from(32), from(32)},  // the newcomer is refused, not a new door
        {23, from(33), reopened}, // for a login, the door that ranks first
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.from);
        Tcb* t = step.port == 23 ? connect(5000, step.from) : connect_to(step.port, step.from);
        EXPECT_EQ(t != nullptr, step.gone != step.from);
        EXPECT_EQ(resets(), std::vector<uint32_t>{step.gone});
    }
    EXPECT_EQ(g_syncache_stats.active, 0) << "the refused handshake's slot freed";
    // What the refused one sends behind its handshake is no scan.
    uint32_t scans = g_stats.tcp_other_scans;
    in({.sport = 5000, .dport = 7, .seq = 1001, .ack = 1, .flags = TH_ACK | TH_PSH, .data = {'x'}},
       from(32));
    EXPECT_EQ(g_stats.tcp_other_scans, scans);
    EXPECT_EQ(resets(), std::vector<uint32_t>{from(32)});
}

TEST_F(Tcp, TsyncReadsTheTimeEvenInPiecesAndGivesUpAfterTenSeconds) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        int64_t time; // 0: none set
    } cases[] = {
        {"one piece", {{0xE6, 0x1F, 0x2C, 0x80}}, 1651813890},
        {"split", {{0xE6, 0x1F}, {0x2C, 0x80, 0x00}}, 1651813890},
        {"too short", {{0xE6, 0x1F, 0x2C}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tsync_last = 0;
        char cmd[] = "tsync", where[] = "10.44.0.1";
        char* words[] = {cmd, where};
        CmdCtx ctx = cmd_ctx_file(nullptr);
        tsync_cmd(ctx, 2, words);
        ASSERT_NE(proc_find("TIMESYNC"), nullptr);
        auto o = sent();
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0].h.dest_port, 37);
        uint16_t lport = o[0].h.source_port;
        uint32_t seq = 900;
        in({.sport = 37,
            .dport = lport,
            .seq = seq,
            .ack = o[0].h.seq + 1,
            .flags = TH_SYN | TH_ACK,
            .mss = 536});
        seq++;
        for (const Bytes& p : c.pieces) {
            in({.sport = 37,
                .dport = lport,
                .seq = seq,
                .ack = o[0].h.seq + 1,
                .flags = TH_ACK | TH_PSH,
                .data = p});
            seq += static_cast<uint32_t>(p.size());
            proc_poll();
        }
        EXPECT_EQ(g_tsync_last, c.time);
        if (!c.time) {
            g_node_time += 10;
            proc_poll();
            EXPECT_NE(proc_find("TIMESYNC"), nullptr); // ten seconds are given
            g_node_time += 1;
            proc_poll();
        }
        EXPECT_EQ(proc_find("TIMESYNC"), nullptr);
        g_out.clear();
    }
}
