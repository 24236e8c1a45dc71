// The access-control list and network address translation on forwarded
// datagrams.
#include "support/ip_fixture.h"

#include "ip/icmp.h"

using namespace iptest;

namespace {
const uint32_t A = addr(10, 44, 0, 1), B = addr(10, 45, 0, 1);

AclAddress addr_of(const char* text) {
    AclAddress s;
    EXPECT_EQ(acl_parse_address(text, &s), 0) << text;
    return s;
}
} // namespace

TEST_F(IpStack, TheFirstMatchingAclRuleDecidesAndNoMatchRefuses) {
    // Only a deny for 10.99/16: everything else matches nothing and is refused too.
    ASSERT_EQ(acl_rule_add(addr_of("10.99.0.0/16"), addr_of("*"), 0, false), 0);
    receive(0, datagram({.dst = B}, icmp(ICMP_ECHO, 0)));
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(g_stats.ip_access_denied, 1u);
    // A permit for UDP to B:53 behind a deny of UDP from A.
    acl_rules_clear();
    ASSERT_EQ(acl_rule_add(addr_of("10.44.0.1"), addr_of("*"), IP_PROTO_UDP, false), 0);
    ASSERT_EQ(acl_rule_add(addr_of("*"), addr_of("10.45.0.1:53"), IP_PROTO_UDP, true), 0);
    receive(0, datagram({.dst = B, .proto = IP_PROTO_UDP}, udp(A, B, 999, 53, {'q'})));
    EXPECT_TRUE(g_out.empty());
    // A second piece has no ports: it goes wherever its addresses match first,
    // even to a deny rule.
    receive(0, datagram({.dst = B, .proto = IP_PROTO_UDP, .frag = 3}, Bytes(16, 0)));
    EXPECT_EQ(g_out.size(), 1u);
    // The node's own FTP replies pass whatever the rules say.
    g_out.clear();
    Bytes tcp(20, 0);
    tcp[1] = 21;
    EXPECT_EQ(ip_send(addr(10, 45, 0, 2), B, IP_PROTO_TCP, 0, 0, tcp.data(), 20, 0, false), 0);
    EXPECT_EQ(g_out.size(), 1u);
}

TEST_F(IpStack, AclCommands) {
    EXPECT_EQ(run(acl_cmd, "ACL PERMIT 10.44.0.0/16:80 * 6"), "Ok\n");
    EXPECT_EQ(run(acl_cmd, "ACL DENY * 10.45.0.1/255.255.255.0"), "Ok\n");
    EXPECT_EQ(run(acl_cmd, "ACL MOVE 1 U"), "Error!\n");
    EXPECT_EQ(run(acl_cmd, "ACL MOVE 2 X"), "Unrecognised or bad argument 'X'\n");
    EXPECT_EQ(run(acl_cmd, "ACL MOVE 1 D"), "Ok\n");
    EXPECT_EQ(run(acl_cmd, "ACL VIEW"),
              "IP Access Control List:\n\n"
              "#  Action  Source IP [Mask] SvcPort        Dest IP [Mask] SvcPort        Proto\n"
              "1    Deny  0.0.0.0 [0.0.0.0]               10.45.0.1 [255.255.255.0]       0\n"
              "2  Permit  10.44.0.0 [255.255.0.0] 80      0.0.0.0 [0.0.0.0]               6\n"
              "(End of list)\n");
    EXPECT_EQ(run(acl_cmd, "ACL REMOVE 3"), "Number (3) out of range\n");
    EXPECT_EQ(run(acl_cmd, "ACL LOG 2"), "ACL Log level = 2\n");
    EXPECT_EQ(run(acl_cmd, "ACL FROB"),
              "Syntax: AC[l] < D[eny] | L[og] | P[ermit] | R[emove] | V[iew] >\n");
    g_acl_log = 0;
}

TEST_F(IpStack, OverloadTranslatesToThePortAddressAndBack) {
    const uint32_t inside = addr(10, 44, 0, 5), outside_addr = addr(10, 45, 0, 2);
    ASSERT_EQ(run(nat_cmd, "NAT ADD overload 10.44.0.0 0.0.0.0 255.255.255.0"), "Ok\n");
    receive(0, datagram({.src = inside, .dst = B, .proto = IP_PROTO_UDP},
                        udp(inside, B, 3000, 7000, {'h', 'i'})));
    ASSERT_EQ(g_out.size(), 1u);
    IpHeader h = header_of(g_out[0].data);
    EXPECT_EQ(h.source, outside_addr);
    const uint8_t* u = g_out[0].data.data() + 20;
    EXPECT_EQ(net_get16(u), 1025); // the first port of the counter
    IpPseudoHeader ph{outside_addr, B, IP_PROTO_UDP, 10};
    EXPECT_EQ(net_pseudo_cksum(&ph, u, 10), 0);
    // The answer to 1025 goes back to 10.44.0.5:3000.
    g_out.clear();
    receive(1, datagram({.src = B, .dst = outside_addr, .proto = IP_PROTO_UDP},
                        udp(B, outside_addr, 7000, 1025, {'o', 'k'})));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(header_of(g_out[0].data).dest, inside);
    EXPECT_EQ(net_get16(g_out[0].data.data() + 22), 3000);
    // A static entry added later is matched before the overload entry.
    g_out.clear();
    ASSERT_EQ(run(nat_cmd, "NAT ADD static 10.44.0.6 10.45.0.66"), "Ok\n");
    receive(0, datagram({.src = addr(10, 44, 0, 6), .dst = B}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(header_of(g_out[0].data).source, addr(10, 45, 0, 66));
}

// A TCP segment (20-byte header, ACK) with its checksum for the endpoints.
Bytes tcp_segment(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t data) {
    Bytes t(20 + data, 0);
    net_put16(t.data(), sport);
    net_put16(t.data() + 2, dport);
    t[12] = 0x50;
    t[13] = 0x10;
    for (size_t i = 20; i < t.size(); i++)
        t[i] = static_cast<uint8_t>(i * 7 + 1);
    IpPseudoHeader ph{src, dst, IP_PROTO_TCP, static_cast<uint16_t>(t.size())};
    net_put16(t.data() + 16, net_pseudo_cksum(&ph, t.data(), static_cast<int>(t.size())));
    return t;
}

bool verifies(uint8_t proto, const Bytes& dgram) {
    IpHeader h = header_of(dgram);
    int n = static_cast<int>(dgram.size()) - 20;
    IpPseudoHeader ph{h.source, h.dest, proto, static_cast<uint16_t>(n)};
    return net_pseudo_cksum(&ph, dgram.data() + 20, n) == 0;
}

TEST_F(IpStack, TranslatedSegmentsCarryChecksumsForTheirNewEndpoints) {
    const uint32_t inside = addr(10, 44, 0, 5), outside_addr = addr(10, 45, 0, 2);
    ASSERT_EQ(run(nat_cmd, "NAT ADD overload 10.44.0.0 0.0.0.0 255.255.255.0"), "Ok\n");
    struct Case {
        uint8_t proto;
        size_t data; // bytes behind the transport header (odd ones too)
        uint16_t sport;
    };
    const Case cases[] = {{IP_PROTO_TCP, 0, 3000},    {IP_PROTO_TCP, 1, 3001},
                          {IP_PROTO_TCP, 1420, 3002}, {IP_PROTO_UDP, 0, 3003},
                          {IP_PROTO_UDP, 3, 3004},    {IP_PROTO_UDP, 1400, 3005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.proto) << " " << c.data);
        g_out.clear();
        Bytes out = c.proto == IP_PROTO_TCP ? tcp_segment(inside, B, c.sport, 80, c.data)
                                            : udp(inside, B, c.sport, 7000, Bytes(c.data, 0x5A));
        receive(0, datagram({.src = inside, .dst = B, .proto = c.proto}, out));
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(header_of(g_out[0].data).source, outside_addr);
        EXPECT_TRUE(verifies(c.proto, g_out[0].data));
        uint16_t global_port = net_get16(g_out[0].data.data() + 20);
        EXPECT_NE(global_port, c.sport);
        // The answer comes back to the inside endpoint, its checksum
        // rewritten to match.
        g_out.clear();
        Bytes back = c.proto == IP_PROTO_TCP
                         ? tcp_segment(B, outside_addr, 80, global_port, c.data)
                         : udp(B, outside_addr, 7000, global_port, Bytes(c.data, 0xA5));
        receive(1, datagram({.src = B, .dst = outside_addr, .proto = c.proto, .id = 2}, back));
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(header_of(g_out[0].data).dest, inside);
        EXPECT_EQ(net_get16(g_out[0].data.data() + 22), c.sport);
        EXPECT_TRUE(verifies(c.proto, g_out[0].data));
    }
    // A datagram sent without a checksum (0) has its ports translated and
    // still carries none, with data or without.
    for (size_t data : {size_t(0), size_t(5)}) {
        SCOPED_TRACE(data);
        g_out.clear();
        Bytes bare = udp(inside, B, 3200, 7000, Bytes(data, 0x33));
        bare[6] = bare[7] = 0;
        receive(0, datagram({.src = inside, .dst = B, .proto = IP_PROTO_UDP, .id = 4}, bare));
        ASSERT_EQ(g_out.size(), 1u);
        const uint8_t* u = g_out[0].data.data() + 20;
        EXPECT_NE(net_get16(u), 3200);
        EXPECT_EQ(net_get16(u + 6), 0);
        EXPECT_TRUE(std::equal(bare.begin() + 2, bare.begin() + 6, u + 2));
    }
    // A segment whose checksum does not verify goes on with its transport
    // header as it was: its ports are not translated.
    for (uint8_t proto : {IP_PROTO_TCP, IP_PROTO_UDP}) {
        g_out.clear();
        Bytes bad = proto == IP_PROTO_TCP ? tcp_segment(inside, B, 3100, 80, 10)
                                          : udp(inside, B, 3100, 7000, Bytes(10, 1));
        bad.back() ^= 0x40;
        receive(0, datagram({.src = inside, .dst = B, .proto = proto, .id = 3}, bad));
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(header_of(g_out[0].data).source, outside_addr);
        EXPECT_TRUE(std::equal(bad.begin(), bad.end(), g_out[0].data.begin() + 20));
    }
}

TEST_F(IpStack, DynamicEntriesExpireAfterTheirLifetimes) {
    ASSERT_EQ(run(nat_cmd, "NAT ADD overload 10.44.0.0 0.0.0.0 255.255.255.0"), "Ok\n");
    // ICMP: 30 s.
    receive(0, datagram({.src = addr(10, 44, 0, 5), .dst = B}, icmp(ICMP_ECHO, 0)));
    ASSERT_EQ(nat_dynamic_count(), 1);
    EXPECT_EQ(g_nat_entries->global_port, 0);
    timer_poll_at(29000);
    EXPECT_EQ(nat_dynamic_count(), 1);
    timer_poll_at(31000);
    EXPECT_EQ(nat_dynamic_count(), 0);
    // TCP lives a day, but 180 s after an RST.
    Bytes syn(20, 0);
    syn[0] = 0x0B;
    syn[3] = 80;
    syn[12] = 0x50;
    syn[13] = 0x02;
    IpPseudoHeader ph{addr(10, 44, 0, 5), B, IP_PROTO_TCP, 20};
    uint16_t sum = net_pseudo_cksum(&ph, syn.data(), 20);
    syn[16] = static_cast<uint8_t>(sum >> 8);
    syn[17] = static_cast<uint8_t>(sum);
    receive(0, datagram({.src = addr(10, 44, 0, 5), .dst = B, .proto = IP_PROTO_TCP}, syn));
    ASSERT_EQ(nat_dynamic_count(), 1);
    EXPECT_GT(g_nat_entries->timer.remaining, 3273);
    Bytes rst = syn;
    rst[13] = 0x04;
    rst[16] = rst[17] = 0;
    sum = net_pseudo_cksum(&ph, rst.data(), 20);
    rst[16] = static_cast<uint8_t>(sum >> 8);
    rst[17] = static_cast<uint8_t>(sum);
    receive(0,
            datagram({.src = addr(10, 44, 0, 5), .dst = B, .proto = IP_PROTO_TCP, .id = 2}, rst));
    EXPECT_LE(g_nat_entries->timer.remaining, 3273);
    EXPECT_EQ(run(nat_cmd, "NAT DROP 10.44.0.9 tcp"), "10.44.0.9 tcp not found\n");
}

TEST_F(IpStack, DynamicEntriesAreBoundedInNumber) {
    ASSERT_EQ(run(nat_cmd, "NAT ADD overload 10.44.0.0 0.0.0.0 255.255.0.0"), "Ok\n");
    for (int i = 0; i < NAT_DYNAMIC_MAX + 50; i++) {
        uint32_t src =
            addr(10, 44, static_cast<uint8_t>(1 + i / 250), static_cast<uint8_t>(1 + i % 250));
        receive(0, datagram({.src = src, .dst = B, .proto = IP_PROTO_UDP},
                            udp(src, B, 3000, 7000, {'x'})));
    }
    EXPECT_EQ(nat_dynamic_count(), NAT_DYNAMIC_MAX);
    // Every one of them was still translated (the oldest gave way).
    EXPECT_EQ(g_out.size(), static_cast<size_t>(NAT_DYNAMIC_MAX + 50));
}
