// The IP-link peer table, the ODN port rules and the input side of AXUDP and
// AXIP, driven with datagrams handed to the drivers' input calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/rt_capture.h"
#include "support/work_dir.h"
#include "console/monitor.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/timer.h"
#include "net/net.h"
#include "ip/ip.h"
#include "base/ax25_addr.h"
#include "link/iface.h"
#include "link/ax25.h"
#include "link/ip_peers.h"
#include "link/port.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t k_lo = 0x7F000001u, k_peer = 0x7F000002u, k_stranger = 0x7F000009u;
constexpr uint16_t k_local = 10093;

std::vector<Bytes> g_traced;
void trace(Port*, int kind, const uint8_t* data, int len) {
    if (kind == MON_AX25_RCVD) g_traced.emplace_back(data, data + len);
}

Bytes addr(const char* text, uint8_t ssid_bits) {
    uint8_t a[7];
    ax25_addr_from_text(a, text);
    a[6] |= ssid_bits;
    return Bytes(a, a + 7);
}

// dest, source, UI, PID F0 and `info`; with its CRC: 17 bytes for empty info.
Bytes frame(const char* dest, const char* source, const std::string& info = "") {
    Bytes f = addr(dest, 0xE0);
    Bytes s = addr(source, 0x61);
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(0x03);
    f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

Bytes with_crc(Bytes f) {
    uint16_t c = net_crc16_fcs(f.data(), static_cast<int>(f.size()));
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}

struct IpLink : ::testing::Test {
    Interface* iface = nullptr;
    std::vector<Port*> ports;
    void SetUp() override {
        g_traced.clear();
        g_mon_frame_hook = trace;
        g_axudp_stats = IpLinkStats{};
        g_axip_stats = IpLinkStats{};
        iface = mem_new<Interface>();
        iface->number = 1;
        iface->type = IF_AXUDP;
        iface->protocol = PR_AXUDP;
        iplink_iface_alloc(iface);
        ip_ban_clear();
    }
    void TearDown() override {
        g_mon_frame_hook = nullptr;
        while (g_axip_peers)
            axip_peer_free(g_axip_peers);
        g_odn_port = nullptr;
        g_odn_open = 0;
        for (Port* p : ports) {
            list_remove(&g_ports, p);
            mem_free(p->iplink);
            mem_free(p);
        }
        iplink_iface_free(iface);
        mem_free(iface);
        ip_ban_clear();
    }
    Port* add_port(int number, const char* iplink, uint16_t udplocal) {
        Port* p = mem_new<Port>();
        p->number = number;
        p->iface = iface;
        p->iplink = mem_strdup(iplink);
        p->udplocal = udplocal;
        p->udpremote = 10094;
        list_append(&g_ports, p);
        ports.push_back(p);
        return p;
    }
    Port* odn_port(bool open) {
        Port* p = add_port(9, open ? "255.255.255.255" : "0.0.0.0", k_local);
        EXPECT_EQ(axip_odn_claim(p, open ? 0xFFFFFFFFu : 0, true), 0);
        return p;
    }
    void udp_in(uint32_t from, const Bytes& d, uint16_t from_port = 4000) {
        axudp_input(from, from_port, d.data(), static_cast<int>(d.size()), k_local, nullptr);
    }
};

TEST_F(IpLink, PeerLinesAreCheckedAndEntered) {
    Port* p = add_port(1, "127.0.0.2", k_local);
    struct Case {
        std::string line;
        int rc;
    };
    const Case cases[] = {
        {"Q1AAA 127.0.0.5 93", 0},
        {"Q1BBB-3:BBBNOD peer.example 10093", 0},
        {"Q1AAA 127.0.0.6 93", -9},                    // same callsign again
        {"Q1CCC 127.0.0.7", -11},                      // no UDP port
        {"Q1CCC 0.0.0.0 93", -12},                     // no address
        {"Q1\xC3\xA4 127.0.0.7 93", -12},              // not a callsign
        {"Q1DDD " + std::string(64, 'h') + " 1", -12}, // host name too long
        {"-5:Q1EEE 127.0.0.7 93", -12},                // a blank call is none
    };
    for (const Case& c : cases)
        EXPECT_EQ(axip_peer_config(p, c.line.c_str()), c.rc) << c.line;
    EXPECT_EQ(axip_peer_count(0), 2);
    iface->protocol = PR_KISS;
    EXPECT_EQ(axip_peer_config(p, "Q1EEE 127.0.0.8 93"), -5);
    iface->protocol = PR_AXUDP;

    uint32_t a = 0;
    uint16_t port = 0;
    // No SSID configured: any SSID of the call matches.
    EXPECT_EQ(axip_peer_resolve(addr("Q1AAA-7", 0).data(), &a, &port), 0);
    EXPECT_EQ(a, 0x7F000005u);
    EXPECT_EQ(port, 93);
    // With an SSID only that one, but the alias matches with any SSID; its
    // host name does not resolve, which ends the search.
    EXPECT_EQ(axip_peer_resolve(addr("Q1BBB-4", 0).data(), &a, &port), AXIP_ERR_NOADDR);
    EXPECT_EQ(axip_peer_resolve(addr("Q1ZZZ", 0).data(), &a, &port), AXIP_ERR_NOADDR);
}

TEST_F(IpLink, UdphostsSysRoundTripWithoutBlankCalls) {
    WorkDir dir;
    // A blank call prints as nothing, so a peer with one could not be
    // written back; a blank alias is no alias.
    WorkDir::write("UDPHOSTS.SYS", "DATE 1600000000 14/09 12:26\n"
                                   "HOST Q1ABC:ABCNOD 127.0.0.5 93\n"
                                   "HOST Q3XYZ:-0 10.1.2.3 10093 VER=\n"
                                   "HOST -5:Q1DEF 1.2.3.4 93\n"
                                   "STUB Q1DEF\n"
                                   "HOST BAD 1.2.3 4\n");
    auto peers = [] {
        std::vector<std::string> out;
        char call[AX25_CALL_TEXT_MAX], alias[AX25_CALL_TEXT_MAX];
        for (AxipPeer* p = g_axip_peers; p; p = p->next)
            out.push_back(std::string(ax25_addr_to_text(p->callsign, call)) + ":" +
                          (p->alias[0] ? ax25_addr_to_text(p->alias, alias) : "") + " " +
                          net_ntoa(p->addr) + " " + std::to_string(p->udp_port));
        return out;
    };
    const std::vector<std::string> want = {"Q1ABC:ABCNOD 127.0.0.5 93", "Q3XYZ: 10.1.2.3 10093"};
    ASSERT_EQ(axip_peers_load(), 0);
    EXPECT_EQ(peers(), want);
    ASSERT_EQ(axip_peers_save(), 0);
    while (g_axip_peers)
        axip_peer_free(g_axip_peers);
    ASSERT_EQ(axip_peers_load(), 0);
    EXPECT_EQ(peers(), want) << WorkDir::read("UDPHOSTS.SYS");
}

TEST_F(IpLink, LearnedPeersFollowTheirSenderAndAreCapped) {
    Bytes call = addr("Q1NAT", 0);
    axip_peer_add_dynamic(call.data(), k_peer, 4000);
    // The same station back from another address and port (NAT): the
    // entry follows it instead of sending to the old place.
    axip_peer_add_dynamic(call.data(), k_stranger, 4001);
    AxipPeer* p = axip_find_peer(call.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->addr, k_stranger);
    EXPECT_EQ(p->udp_port, 4001);
    EXPECT_EQ(axip_peer_count(1), 1);

    // A fixed peer is never changed by a frame.
    Port* port = add_port(1, "127.0.0.2", k_local);
    ASSERT_EQ(axip_peer_config(port, "Q1FIX-1 127.0.0.5 93"), 0);
    Bytes fixed = addr("Q1FIX-1", 0);
    axip_peer_add_dynamic(fixed.data(), k_stranger, 5);
    EXPECT_EQ(axip_find_peer(fixed.data())->addr, 0x7F000005u);

    // A flood of new source calls does not grow the table without bound.
    for (int k = 0; k < PEER_LEARNED_MAX + 50; k++) {
        char text[10];
        std::snprintf(text, sizeof text, "Q%dF", k);
        axip_peer_add_dynamic(addr(text, 0).data(), k_peer, 4000);
    }
    EXPECT_EQ(axip_peer_count(1), PEER_LEARNED_MAX);
    EXPECT_EQ(axip_peer_count(0), 1);
}

TEST_F(IpLink, OdnCommandListsFixedAndLearnedPeers) {
    Port* p = add_port(1, "127.0.0.2", k_local);
    ASSERT_EQ(axip_peer_config(p, "Q1AAA:AAANOD 127.0.0.5 93"), 0);
    axip_peer_add_dynamic(addr("Q1LRN-2", 0).data(), k_peer, 4000);
    rt::CaptureSession cap;
    axip_cmd_odn(cap.ctx(), 1, nullptr);
    std::string text = cap.text();
    EXPECT_NE(text.find("ODN List:\r\r"), std::string::npos) << text;
    EXPECT_NE(text.find("  Q1AAA:AAANOD         127.0.0.5          93    0    \r"), std::string::npos) << text;
    // A learned peer shows the seconds it has left (600 at most).
    EXPECT_NE(text.find("  Q1LRN-2:             127.0.0.2        4000    606  \r"), std::string::npos) << text;
}

TEST(IpLinkBroadcast, NodesQstAndIdAnySsid) {
    struct Case {
        Bytes f;
        int want;
    };
    const Case cases[] = {
        {frame("NODES", "Q1AAA"), 1}, {frame("NODES-7", "Q1AAA"), 1}, {frame("QST", "Q1AAA"), 1},
        {frame("ID", "Q1AAA"), 1},    {frame("NODESX", "Q1AAA"), 0},  {frame("Q1BBB", "Q1AAA"), 0},
        {Bytes(14, 0x9C), 0}, // too short to hold a frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(axip_to_broadcast(c.f.data(), static_cast<int>(c.f.size())), c.want);
}

TEST_F(IpLink, SecondOdnPortIsRefused) {
    odn_port(true);
    Port* other = add_port(2, "255.255.255.255", 1);
    EXPECT_EQ(axip_odn_claim(other, 0xFFFFFFFFu, true), -1);
    // An AXIP port with 0.0.0.0 stays an ordinary port.
    EXPECT_EQ(axip_odn_claim(other, 0, false), 0);
    EXPECT_NE(g_odn_port, other);
}

// Hostile and odd datagrams at an ordinary AXUDP port: each is counted
// where it belongs and none reaches the frame input.
TEST_F(IpLink, AxudpHostileDatagramsAreCountedAndDropped) {
    Port* p = add_port(1, "127.0.0.2", k_local);
    p->iplink_addr = k_peer;
    Bytes good = with_crc(frame("Q1BBB", "Q1AAA"));
    Bytes bad_crc = good;
    bad_crc.back() ^= 0xFF;
    Bytes bad_call = frame("Q1BBB", "Q1AAA");
    bad_call[2] = 0x01; // not a shifted character
    bad_call = with_crc(bad_call);
    Bytes long_junk(3000, 0x55);
    struct Case {
        const char* name;
        Bytes d;
        uint32_t from;
        uint32_t IpLinkStats::*counter;
    };
    const Case cases[] = {
        {"keepalive", Bytes{'K', 'e', 'e', 'p', 'a', 'l', 'i', 'v', 'e'}, k_peer,
         &IpLinkStats::keepalives},
        {"keepalive with NUL", Bytes{'K', 'e', 'e', 'p', 'a', 'l', 'i', 'v', 'e', 0}, k_peer,
         &IpLinkStats::keepalives},
        {"keepalive prefix", Bytes{'K', 'e', 'e', 'p'}, k_peer, &IpLinkStats::keepalives},
        {"empty", Bytes{}, k_peer, &IpLinkStats::keepalives},
        {"16 bytes", Bytes(good.begin(), good.begin() + 16), k_peer, &IpLinkStats::non_axudp},
        {"bad CRC", bad_crc, k_peer, &IpLinkStats::non_axudp},
        {"bad callsign byte", bad_call, k_peer, &IpLinkStats::non_axudp},
        {"long junk", long_junk, k_peer, &IpLinkStats::non_axudp},
        {"valid but from nobody's address", good, k_stranger, &IpLinkStats::unsolicited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before = g_axudp_stats.*c.counter;
        udp_in(c.from, c.d);
        EXPECT_EQ(g_axudp_stats.*c.counter, before + 1);
    }
    EXPECT_EQ(g_axudp_stats.heard, 9u);
    EXPECT_EQ(g_axudp_stats.rcvd, 0u);
    EXPECT_EQ(p->cnt.frames_rcvd, 0u);
    EXPECT_TRUE(g_traced.empty());
}

TEST_F(IpLink, AxudpSeventeenBytesReachTheFrameInputAsFifteen) {
    Port* p = add_port(1, "127.0.0.2", k_local);
    p->iplink_addr = k_peer;
    Bytes f = frame("Q1BBB", "Q1AAA");
    ASSERT_EQ(f.size(), 16u);
    f.pop_back(); // a bare UI control: 15 bytes, 17 with the CRC
    udp_in(k_peer, with_crc(f));
    EXPECT_EQ(g_axudp_stats.rcvd, 1u);
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
    ASSERT_EQ(g_traced.size(), 1u);
    EXPECT_EQ(g_traced[0], f);
}

// Junk datagrams ban a stranger, but never the configured peer (its link
// would stop; UDP senders are easy to forge) nor loopback: those are only
// counted and dropped, and a frame from the peer still goes through.
TEST_F(IpLink, AxudpJunkIsCountedAndBansNobody) {
    // A datagram's sender is whatever it claims: junk naming a stranger, the
    // peer or the node's own ground is counted and dropped, never a ban.
    constexpr uint32_t k_public_peer = 0xC6336407, k_public_stranger = 0xC6336409;
    ASSERT_EQ(axip_init(), 0);
    Port* p = add_port(1, "198.51.100.7", k_local);
    p->iplink_addr = k_public_peer;
    Bytes junk(40, 0x11);
    for (uint32_t from : {k_public_stranger, k_public_peer, k_stranger}) {
        SCOPED_TRACE(from);
        uint32_t counted = g_axudp_stats.non_axudp;
        for (int sent = 0; sent < 50; sent++)
            udp_in(from, junk);
        EXPECT_EQ(ip_ban_hit(from), 0);
        EXPECT_EQ(g_axudp_stats.non_axudp, counted + 50u);
    }
    udp_in(k_public_peer, with_crc(frame("Q1BBB", "Q1AAA", "ok")));
    EXPECT_EQ(g_axudp_stats.rcvd, 1u);
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
}

TEST_F(IpLink, OdnOpenModeLearnsSendersPeerListModeOnlyWithLearn) {
    Port* odn = odn_port(true);
    Bytes f = with_crc(frame("Q1BBB", "Q1NEW-2", "x"));
    udp_in(k_stranger, f, 4444);
    EXPECT_EQ(g_axudp_stats.rcvd, 1u);
    AxipPeer* peer = axip_find_peer(addr("Q1NEW-2", 0).data());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->addr, k_stranger);
    EXPECT_EQ(peer->udp_port, 4444);
    EXPECT_EQ(peer->expiry.state, TIMER_RUNNING);
    // Open mode refuses NODES, QST and ID frames.
    Bytes nodes = frame("NODES", "Q1BBB", "y");
    EXPECT_EQ(axudp_port_send(odn, nodes.data(), static_cast<int>(nodes.size())), AXIP_ERR_ODN);

    while (g_axip_peers)
        axip_peer_free(g_axip_peers);
    g_odn_open = 0; // peer-list mode
    udp_in(k_stranger, f);
    EXPECT_EQ(g_axudp_stats.unsolicited, 1u);
    EXPECT_EQ(axip_peer_count(1), 0);
    odn->flags |= PORT_LEARN;
    udp_in(k_stranger, f);
    EXPECT_EQ(g_axudp_stats.rcvd, 2u);
    EXPECT_EQ(axip_peer_count(1), 1);
}

TEST_F(IpLink, AxudpSendToAnUnknownDestinationOnTheOdnPortIsUnresolved) {
    Port* odn = odn_port(true);
    Bytes f = frame("Q1XXX", "Q1BBB", "z");
    EXPECT_EQ(axudp_port_send(odn, f.data(), static_cast<int>(f.size())), AXIP_ERR_RESOLVE);
    EXPECT_EQ(g_axudp_stats.unsent_resolve, 1u);
}

// AXIP input: the same checks with IP protocol 93 payloads.
struct Axip : IpLink {
    Port* p = nullptr;
    void SetUp() override {
        IpLink::SetUp();
        iface->type = IF_AXIP;
        iface->protocol = PR_AXIP;
        p = add_port(1, "127.0.0.1", 0);
        p->iplink_addr = k_lo;
    }
    void in(const Bytes& d) { axip_ip_input(k_lo, d.data(), static_cast<int>(d.size())); }
};

TEST_F(Axip, LengthsKeepalivesAndCrc) {
    Bytes f = frame("Q1BBB", "Q1AAA");
    f.pop_back();
    Bytes seventeen = with_crc(f);
    uint32_t events = g_ids_event_count;
    in(Bytes{'K', 'e', 'e', 'p', 'a', 'l', 'i', 'v', 'e'});
    EXPECT_EQ(g_axip_stats.keepalives, 1u);
    EXPECT_EQ(g_ids_event_count, events); // a keepalive is no intrusion
    in(Bytes(seventeen.begin(), seventeen.begin() + 16));
    EXPECT_EQ(g_axip_stats.too_short, 1u);
    Bytes bad = seventeen;
    bad[16] ^= 1;
    in(bad);
    EXPECT_EQ(g_axip_stats.bad_crc, 1u);
    in(seventeen);
    EXPECT_EQ(g_axip_stats.rcvd, 1u);
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
    EXPECT_GT(g_ids_event_count, events);
}

TEST_F(Axip, OwnEchoesAreDroppedEvenSeveralInOneTick) {
    IpLinkIface* r = iplink_record(iface);
    ASSERT_NE(r, nullptr);
    Bytes a = with_crc(frame("Q1BBB", "Q1AAA", "one"));
    Bytes b = with_crc(frame("Q1BBB", "Q1AAA", "two"));
    Bytes c = with_crc(frame("Q1BBB", "Q1AAA", "three"));
    for (const Bytes* s : {&a, &b})
        iplink_echo_remember(r, static_cast<uint16_t>(s->back() << 8 | (*s)[s->size() - 2]));
    in(b);
    in(a);
    EXPECT_EQ(g_axip_stats.rcvd, 0u);
    in(c); // a frame the node did not send
    in(a); // the same bytes again are the peer's own now
    EXPECT_EQ(g_axip_stats.rcvd, 2u);
}

TEST_F(Axip, FramesFromAddressesOfNoPortAreUnsolicited) {
    Bytes f = with_crc(frame("Q1BBB", "Q1AAA", "x"));
    axip_ip_input(k_stranger, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(g_axip_stats.unsolicited, 1u);
    EXPECT_EQ(p->cnt.frames_rcvd, 0u);
}

// Both kinds list their own receive counters, then the send counters they
// share, each as "%8lu name".
TEST(IpLinkStatsText, ReceiveCountersOfTheKindThenTheSharedSendCounters) {
    IpLinkStats st{};
    st.heard = 1, st.too_short = 2, st.bad_crc = 3, st.unsolicited = 4, st.rcvd = 5;
    st.sent = 6, st.unsent_resolve = 7, st.unsent_noroute = 8, st.unsent_loop = 9;
    st.unsent_misc = 10, st.keepalives = 11, st.non_axudp = 12;
    const std::string sent_lines = "       6 frames sent\r"
                                   "       7 frames unsent (resolution failure)\r"
                                   "       8 frames unsent (no route)\r"
                                   "       9 frames unsent (routing loop)\r"
                                   "      10 frames unsent (miscellaneous reasons)\r";
    struct Case {
        IpLinkStats* counters;
        void (*print)(Out* os);
        std::string text;
    } cases[] = {
        {&g_axip_stats, axip_stats_text,
         "AXIP stats:\r\r"
         "       1 total frames heard\r"
         "       2 frames ignored (too short)\r"
         "       3 frames ignored (bad CRC)\r"
         "       4 frames ignored (unsolicited)\r"
         "       5 valid frames received\r" + sent_lines},
        {&g_axudp_stats, axudp_stats_text,
         "AXUDP stats:\r\r"
         "       1 total frames heard\r"
         "      11 BPQ keepalives ignored\r"
         "      12 other non-AXUDP ignored\r"
         "       4 unsolicited AXUDP ignored\r"
         "       5 valid AXUDP received\r" + sent_lines},
    };
    for (const Case& c : cases) {
        IpLinkStats saved = *c.counters;
        *c.counters = st;
        rt::CaptureSession out;
        c.print(out.out());
        EXPECT_EQ(out.text(), c.text);
        *c.counters = saved;
    }
}

} // namespace
