// IPv4 input, routing and output on two raw-IP ports: what is refused and
// how it is counted, what is answered, what is forwarded and how it is cut.
#include "support/ip_fixture.h"

#include "ip/icmp.h"

using namespace iptest;

namespace {
const uint32_t A = addr(10, 44, 0, 1), NODE = addr(10, 44, 0, 2), B = addr(10, 45, 0, 1);

// A datagram with its bytes patched after the checksum was computed.
Bytes patched(Bytes b, size_t at, uint8_t value, bool fix_sum = true) {
    b[at] = value;
    if (fix_sum) {
        b[10] = b[11] = 0;
        int hl = (b[0] & 0x0F) * 4;
        uint16_t sum = net_cksum(b.data(), hl);
        b[10] = static_cast<uint8_t>(sum >> 8);
        b[11] = static_cast<uint8_t>(sum);
    }
    return b;
}
} // namespace

TEST_F(IpStack, MalformedDatagramsAreCountedAndNeverAnswered) {
    const Bytes good = datagram({}, icmp(ICMP_ECHO, 0));
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t StatsCounters::*counter;
    } cases[] = {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 19),
         &StatsCounters::ip_bad_header},
        {"IHL below 5", patched(good, 0, 0x44), &StatsCounters::ip_bad_header},
        {"total length below the header", patched(patched(good, 2, 0), 3, 12),
         &StatsCounters::ip_bad_header},
        {"total length beyond the data", patched(good, 3, 200), &StatsCounters::ip_bad_header},
        {"bad checksum", patched(good, 8, 9, false), &StatsCounters::ip_bad_cksum},
        {"version 5", patched(good, 0, 0x55), &StatsCounters::ip_bad_version},
        {"destination 0", datagram({.dst = 0}, icmp(ICMP_ECHO, 0)), &StatsCounters::ip_addr_errors},
        {"IPv6 too short", Bytes{0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         &StatsCounters::ip_bad_header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before = g_stats.*c.counter;
        receive(0, c.bytes);
        EXPECT_EQ(g_stats.*c.counter, before + 1);
        EXPECT_TRUE(g_out.empty());
    }
    // Nothing of them was heard or delivered.
    EXPECT_EQ(g_stats.ip_received, 0u);
    EXPECT_EQ(ip_heard_count(), 0);
    // A zero checksum field is taken unchecked; padding behind the total
    // length is ignored.
    Bytes unchecked = good;
    unchecked[10] = unchecked[11] = 0;
    unchecked.push_back(0xEE);
    receive(0, unchecked);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_stats.ip_received, 1u);
}

TEST_F(IpStack, EchoRequestsAreAnsweredUnlessQuietOrNotForTheNode) {
    receive(0, datagram({.id = 77}, icmp(ICMP_ECHO, 0, {'a', 'b', 'c'})));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].iface, 1);
    IpHeader h = header_of(g_out[0].data);
    EXPECT_EQ(h.source, NODE);
    EXPECT_EQ(h.dest, A);
    EXPECT_EQ(h.ttl, IP_DEFAULT_TTL); // leaves with exactly the default TTL
    const uint8_t* m = g_out[0].data.data() + 20;
    EXPECT_EQ(m[0], ICMP_ECHO_REPLY);
    EXPECT_EQ(net_cksum(m, static_cast<int>(g_out[0].data.size()) - 20), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m) + 8, 3), "abc");

    g_out.clear();
    g_ip.quiet = IP_QUIET_ECHO;
    receive(0, datagram({}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    g_ip.quiet = 0;
    // A broadcast request is a SMURF attempt on its (forged) source.
    receive(0, datagram({.dst = addr(10, 44, 0, 255)}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.smurf_attacks, 1u);
    EXPECT_STREQ(g_ids_last_event, "SMURF attack, targetting 10.44.0.1");
}

TEST_F(IpStack, ErrorsGoBackToSingleSourcesOnly) {
    // An unknown protocol draws protocol unreachable quoting the header.
    receive(0, datagram({.proto = 253}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(g_out.size(), 1u);
    const Bytes& e = g_out[0].data;
    EXPECT_EQ(e[20], ICMP_UNREACH);
    EXPECT_EQ(e[21], ICMP_UNREACH_PROTO);
    EXPECT_EQ(e.size(), 20u + 8 + 20 + 8); // the header and 8 bytes of its data
    EXPECT_EQ(g_stats.ip_unknown_protos, 1u);
    // Not with its stealth bit, and never about a piece after the first,
    // nor to a broadcast, multicast or zero source, nor about an ICMP error.
    g_out.clear();
    g_ip.quiet = IP_QUIET_PROTO;
    receive(0, datagram({.proto = 253}, {1, 2, 3}));
    g_ip.quiet = 0;
    receive(0, datagram({.proto = 253, .frag = 3}, {1, 2, 3}));
    receive(0, datagram({.src = addr(10, 44, 0, 255), .proto = 253}, {1, 2, 3}));
    receive(0, datagram({.src = addr(224, 0, 0, 5), .proto = 253}, {1, 2, 3}));
    receive(
        1, datagram({.src = addr(10, 45, 0, 1), .dst = addr(10, 46, 0, 1)}, icmp(ICMP_UNREACH, 1)));
    EXPECT_TRUE(g_out.empty());
}

TEST_F(IpStack, ForwardingDecrementsTheTtlAndRefusesWhatCannotGo) {
    receive(0, datagram({.dst = B, .ttl = 9}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].iface, 2);
    EXPECT_EQ(header_of(g_out[0].data).ttl, 8);
    EXPECT_EQ(g_stats.ip_routed, 1u);

    struct Case {
        const char* name;
        Dgram d;
        uint8_t type, code;
        uint32_t StatsCounters::*counter;
    } cases[] = {
        {"TTL 1", {.dst = B, .ttl = 1}, ICMP_TIME_EXCEEDED, 0, &StatsCounters::ip_ttl_expired},
        {"TTL 0", {.dst = B, .ttl = 0}, ICMP_TIME_EXCEEDED, 0, &StatsCounters::ip_ttl_expired},
        {"no route", {.dst = addr(192, 0, 2, 9)}, ICMP_UNREACH, 1, &StatsCounters::ip_no_route},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_out.clear();
        uint32_t before = g_stats.*c.counter;
        receive(0, datagram(c.d, icmp(ICMP_ECHO, 0)));
        EXPECT_EQ(g_stats.*c.counter, before + 1);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].iface, 1);
        EXPECT_EQ(g_out[0].data[20], c.type);
        EXPECT_EQ(g_out[0].data[21], c.code);
    }
    // Back onto its own subnet: ignored, not answered.
    g_out.clear();
    receive(0, datagram({.dst = addr(10, 44, 0, 7)}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.ip_ignored, 1u);
    // Routing errors stay quiet with stealth 0x10, still counted.
    g_ip.quiet = IP_QUIET_ICMP_ERR;
    receive(0, datagram({.dst = B, .ttl = 1}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.ip_ttl_expired, 3u);
}

TEST_F(IpStack, TheNodesOwnDatagramsLeaveWithTheTtlAsked) {
    for (int ttl : {1, 64, 255}) {
        g_out.clear();
        ASSERT_EQ(ip_send(NODE, B, IP_PROTO_UDP, 0, static_cast<uint8_t>(ttl),
                          reinterpret_cast<const uint8_t*>("x"), 1, 0, false),
                  0);
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(header_of(g_out[0].data).ttl, ttl);
    }
}

TEST_F(IpStack, BigDatagramsAreCutToTheMtuOrRefusedWithDf) {
    iface[1].mtu = 256;
    Bytes payload(380, 0x5A);
    receive(0, datagram({.dst = B, .proto = IP_PROTO_UDP, .frag = IP_DF}, payload));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].iface, 1);
    EXPECT_EQ(g_out[0].data[20], ICMP_UNREACH);
    EXPECT_EQ(g_out[0].data[21], ICMP_UNREACH_FRAG);
    EXPECT_EQ(net_get16(g_out[0].data.data() + 26), 256); // the next hop's MTU
    EXPECT_EQ(g_stats.ip_too_big, 1u);

    g_out.clear();
    receive(0, datagram({.dst = B, .proto = IP_PROTO_UDP}, payload));
    ASSERT_EQ(g_out.size(), 2u);
    int next = 0;
    for (size_t i = 0; i < g_out.size(); i++) {
        IpHeader h = header_of(g_out[i].data);
        EXPECT_LE(g_out[i].data.size(), 256u);
        EXPECT_EQ(ip_frag_offset_bytes(h), next);
        EXPECT_EQ((h.frag & IP_MF) != 0, i + 1 < g_out.size());
        int piece = static_cast<int>(g_out[i].data.size()) - 20;
        if (i + 1 < g_out.size()) {
            EXPECT_EQ(piece % 8, 0);
        }
        next += piece;
    }
    EXPECT_EQ(next, 380);
    EXPECT_EQ(g_stats.ip_fragmented, 1u);
    EXPECT_EQ(g_stats.ip_frag_creates, 2u);
    // A path that cannot carry a header and one piece refuses at once.
    g_out.clear();
    iface[1].mtu = 24;
    receive(0, datagram({.dst = B, .proto = IP_PROTO_UDP}, payload));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.ip_too_big, 2u);
}

TEST_F(IpStack, RecordRouteAndSourceRouteOptions) {
    // Record route with room for one address: the node writes its own.
    Bytes rr{7, 7, 4, 0, 0, 0, 0, 1}; // type, length, pointer, slot, NOP
    receive(0, datagram({.dst = B, .options = rr}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(g_out.size(), 1u);
    const Bytes& f = g_out[0].data;
    EXPECT_EQ(f[22], 8); // pointer moved on
    EXPECT_EQ(net_get32(f.data() + 23), NODE);
    // Exactly full: a parameter problem goes back, the datagram goes on.
    g_out.clear();
    Bytes full{7, 3, 4, 1};
    receive(0, datagram({.dst = B, .options = full}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(g_out[0].data[20], ICMP_PARAM_PROBLEM);
    EXPECT_EQ(g_out[1].iface, 2);
    // A misaligned pointer drops it with -3018.
    g_out.clear();
    Bytes bad{7, 7, 2, 0, 0, 0, 0, 1};
    receive(0, datagram({.dst = B, .options = bad}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].data[20], ICMP_PARAM_PROBLEM);
    EXPECT_EQ(g_stats.ip_param_problem, 1u);
}

TEST_F(IpStack, OwnSourcesLoopsAndBannedSendersAreRefused) {
    // The node's own address arriving on a radio-like port is a loop.
    receive(0, datagram({.src = NODE, .dst = B}, icmp(ICMP_ECHO, 0)));
    EXPECT_EQ(g_stats.ip_net_loop, 1u);
    EXPECT_TRUE(g_out.empty());
    // A loopback interface returns the node's frames on purpose.
    iface[0].type = IF_LOOPBACK;
    receive(0, datagram({.src = NODE, .dst = B}, icmp(ICMP_ECHO, 0)));
    EXPECT_EQ(g_out.size(), 1u);
    iface[0].type = IF_TUN;
    // A ban on a network refuses its members and counts on its entry.
    g_out.clear();
    ASSERT_EQ(ip_ban_add_mask(addr(10, 44, 9, 9), addr(255, 255, 0, 0)), 0);
    receive(0, datagram({.src = addr(10, 44, 3, 3)}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.ip_banned, 1u);
    EXPECT_EQ(ip_ban_at(0)->hits, 1u);
}

TEST_F(IpStack, TheHeardTableKeepsTheLatestHundredSources) {
    for (int i = 1; i <= IP_HEARD_MAX + 1; i++)
        receive(0, datagram({.src = addr(10, 44, 1, static_cast<uint8_t>(i))},
                            icmp(ICMP_ECHO_REPLY, 0)));
    EXPECT_EQ(ip_heard_count(), IP_HEARD_MAX);
    EXPECT_EQ(ip_heard_at(0)->address, addr(10, 44, 1, 101));
    EXPECT_EQ(ip_heard_at(IP_HEARD_MAX - 1)->address, addr(10, 44, 1, 2)); // the first went
    // A source heard again moves to the front.
    receive(0, datagram({.src = addr(10, 44, 1, 50)}, icmp(ICMP_ECHO_REPLY, 0)));
    EXPECT_EQ(ip_heard_at(0)->address, addr(10, 44, 1, 50));
    EXPECT_EQ(ip_heard_at(0)->packets, 2.0f);
}

TEST_F(IpStack, UdpToAClosedPortIsRefusedOrIgnoredByStealth) {
    Bytes u = udp(A, NODE, 4000, 5555, {'x'});
    receive(0, datagram({.proto = IP_PROTO_UDP}, u));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].data[20], ICMP_UNREACH);
    EXPECT_EQ(g_out[0].data[21], ICMP_UNREACH_PORT);
    EXPECT_EQ(g_stats.udp_unwanted, 1u);
    g_out.clear();
    g_ip.quiet = IP_QUIET_UDP;
    receive(0, datagram({.proto = IP_PROTO_UDP, .id = 2}, u));
    EXPECT_TRUE(g_out.empty());
    // Echo or chargen to a broadcast is a Fraggle attempt.
    receive(0, datagram({.dst = addr(10, 44, 0, 255), .proto = IP_PROTO_UDP},
                        udp(A, addr(10, 44, 0, 255), 4000, 7, {'x'})));
    EXPECT_EQ(g_stats.udp_fraggle, 1u);
    // A bad checksum is counted, a zero one not checked.
    Bytes bad = u;
    bad[8] ^= 1;
    receive(0, datagram({.proto = IP_PROTO_UDP, .id = 3}, bad));
    EXPECT_EQ(g_stats.udp_bad_cksum, 1u);
}

// An MQTT client's "udpmon" put: a datagram described as the UDP monitor
// writes it goes out from the node's own stack byte for byte.
TEST_F(IpStack, UdpDatagramsBuiltFromTheirMonitorJson) {
    ASSERT_EQ(udp_inject_json("{\"ipFrom\":\"10.44.0.2\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":6000,"
                              "\"udpTo\":4000,\"payload\":\"h\\u00e9\"}"),
              0);
    ASSERT_EQ(g_out.size(), 1u);
    const Bytes& d = g_out[0].data;
    ASSERT_EQ(d.size(), 30u);
    EXPECT_EQ(Bytes(d.begin() + 20, d.begin() + 26), (Bytes{0x17, 0x70, 0x0f, 0xa0, 0, 10}));
    EXPECT_EQ(Bytes(d.begin() + 28, d.end()), (Bytes{'h', 0xe9}));
    IpPseudoHeader ph{NODE, A, IP_PROTO_UDP, 10};
    EXPECT_EQ(net_pseudo_cksum(&ph, d.data() + 20, 10), 0);
    g_out.clear();
    for (const char* bad : {
             "{\"ipFrom\":\"10.44.0.2\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":6000,\"udpTo\":4000}",
             "{\"ipFrom\":\"10.44.0.2\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":0,\"udpTo\":4000,"
             "\"payload\":\"x\"}",
             "{\"ipFrom\":\"10.44.0.2\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":6000,\"udpTo\":65536,"
             "\"payload\":\"x\"}",
             "{\"ipFrom\":\"10.44.0.2\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":\"6k\",\"udpTo\":4000,"
             "\"payload\":\"x\"}",
             "{\"ipFrom\":\"node\",\"ipTo\":\"10.44.0.1\",\"udpFrom\":6000,\"udpTo\":4000,"
             "\"payload\":\"x\"}",
         })
        EXPECT_EQ(udp_inject_json(bad), -12) << bad;
    EXPECT_TRUE(g_out.empty());
}

TEST_F(IpStack, OwnStackUdpEndpointsGetTheirDatagrams) {
    static std::string got;
    static uint16_t from_port;
    got.clear();
    auto cb = [](uint32_t, uint16_t port, const uint8_t* data, int len, uint16_t, void*) {
        got.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        from_port = port;
    };
    int ep = udp_open(NODE, 6000, cb, nullptr);
    ASSERT_GE(ep, 0);
    EXPECT_EQ(udp_open(NODE, 6000, cb, nullptr), ep); // shared
    EXPECT_EQ(udp_open(NODE, 6000, cb, &got), UDP_ERR_IN_USE);
    receive(0, datagram({.proto = IP_PROTO_UDP}, udp(A, NODE, 4000, 6000, {'h', 'e', 'y'})));
    EXPECT_EQ(got, "hey");
    EXPECT_EQ(from_port, 4000);
    EXPECT_TRUE(g_out.empty());
    // Sent from the endpoint on the node's own stack, with a checksum.
    ASSERT_EQ(udp_send(A, 4000, NODE, 6000, "yo", 2), 0);
    ASSERT_EQ(g_out.size(), 1u);
    const Bytes& d = g_out[0].data;
    IpPseudoHeader ph{NODE, A, IP_PROTO_UDP, 10};
    EXPECT_EQ(net_pseudo_cksum(&ph, d.data() + 20, 10), 0);
    udp_close(ep);
}
