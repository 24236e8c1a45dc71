// What the protocol monitor shows of IP, ICMP, IGMP, IPv6 and ARP, and the
// JSON of a datagram on the ip4mon feed.
#include "support/ip_fixture.h"

#include "base/json.h"
#include "base/sockaddr.h"
#include "ip/icmp.h"
#include "ip/ip_monitor.h"
#include "link/mon_tap.h"

using namespace iptest;

namespace {
const uint8_t k_none[MON_FILTER_LEN] = {};

std::string monitor(const Bytes& d, uint16_t layers = MON_L_IP | MON_L_ICMP | MON_L_UDP,
                    const uint8_t* to = k_none, const uint8_t* from = k_none, int dir = 0) {
    rt::CaptureSession cs;
    g_mon_view = MonView{layers, 0, to, from, dir};
    ip_dump(cs.out(), layers, d.data(), static_cast<int>(d.size()), 1);
    std::string t = cs.text();
    for (char& c : t)
        if (c == '\r') c = '\n';
    return t;
}

std::string json_of(const Bytes& d) {
    IpHeader h{};
    int hl = ip_parse_header(&h, d.data(), static_cast<int>(d.size()));
    JsonNode* o = json_new_object();
    EXPECT_EQ(ip_to_monitor_json(o, &h, d.data() + hl, static_cast<int>(d.size()) - hl), 0);
    std::vector<char> buf(static_cast<size_t>(json_length(o, 1)) + 1);
    json_print(o, buf.data());
    json_free(o);
    // Without the layout (the values here have no blanks).
    std::string s;
    for (const char* c = buf.data(); *c; c++)
        if (*c != '\r' && *c != '\n' && *c != ' ' && *c != '\t') s += *c;
    // The time member changes with the clock.
    size_t at = s.find("\"ipFrom\"");
    return at == std::string::npos ? s : s.substr(at);
}
} // namespace

TEST(IpMonitor, DatagramLinesByKind) {
    const uint32_t A = addr(44, 1, 2, 3), B = addr(44, 1, 2, 4);
    struct Case {
        const char* name;
        Bytes datagram;
        const char* text;
    } cases[] = {
        {"echo request", datagram({.src = A, .dst = B, .id = 0x1234}, icmp(ICMP_ECHO, 0)),
         "IP:   44.1.2.3 > 44.1.2.4 Len=30 iplen=30 ttl=64 ptcl=1 id=1234\n"
         "ICMP: Len=10  Type=Echo Request  Code=0  Id=7  Seq=1\n"},
        {"fragment with DF and MF",
         datagram({.src = A, .dst = B, .proto = IP_PROTO_UDP, .id = 1, .frag = IP_MF | 2},
                  Bytes(8, 0)),
         "IP:   44.1.2.3 > 44.1.2.4 Len=28 iplen=28 ttl=64 ptcl=17 id=0001 offs=16 MF\n"},
        {"udp", datagram({.src = A, .dst = B, .proto = IP_PROTO_UDP}, udp(A, B, 1024, 53, {'q'})),
         "IP:   44.1.2.3 > 44.1.2.4 Len=29 iplen=29 ttl=64 ptcl=17 id=0001\n"
         "UDP:  src=1024, dst=53, len=9 DNS\n(err#1)\n"},
        {"dns reply",
         datagram({.src = B, .dst = A, .proto = IP_PROTO_UDP},
                  udp(B, A, 53, 1024,
                      {0x12, 0x34, 0x81, 0x80, 0,   1, 0,   1,    0,   0, 0,  0, 3, 'g', 'w',  '1',
                       4,    'a',  'm',  'p',  'r', 3, 'o', 'r',  'g', 0, 0,  1, 0, 1,   0xC0, 0x0C,
                       0,    1,    0,    1,    0,   0, 1,   0x2C, 0,   4, 44, 1, 2, 7})),
         "IP:   44.1.2.4 > 44.1.2.3 Len=74 iplen=74 ttl=64 ptcl=17 id=0001\n"
         "UDP:  src=53, dst=1024, len=54\n"
         "Reply Id=1234  Op=Query Rcode=0 qdcnt=1 ancnt=1 nscnt=0 arcnt=0\n"
         "      QD: class=IN type=A name=gw1.ampr.org.\n"
         "      AN: class=IN type=A name=gw1.ampr.org. TTL=300 IP=44.1.2.7\n"},
        {"unreachable quoting a datagram",
         datagram({.src = B, .dst = A},
                  icmp(ICMP_UNREACH, 3, datagram({.src = A, .dst = B, .proto = 17}, Bytes(8, 0)))),
         "IP:   44.1.2.4 > 44.1.2.3 Len=56 iplen=56 ttl=64 ptcl=1 id=0001\n"
         "ICMP: Len=36  Type=Unreachable  Code=Port  Returned:-\n"
         "IP:   44.1.2.3 > 44.1.2.4 Len=28 iplen=28 ttl=64 ptcl=17 id=0001\n"
         "UDP:  src=0, dst=0, len=0\n"},
        {"igmp v2 report",
         datagram({.src = A, .dst = addr(224, 0, 0, 22), .proto = IP_PROTO_IGMP},
                  {0x16, 0, 0xFA, 0x04, 224, 0, 0, 251}),
         "IP:   44.1.2.3 > 224.0.0.22 Len=28 iplen=28 ttl=64 ptcl=2 id=0001\n"
         "IGMP: Len=8  Sum=FA04h  Type=22 (v2 Report)  Addr=224.0.0.251\n"},
        {"bad length", Bytes{0x45, 0, 0, 20}, "IP:   (bad len)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor(c.datagram), c.text) << c.name;
}

TEST(IpMonitor, FiltersByAddressAndDirection) {
    const uint32_t A = addr(44, 1, 2, 3), B = addr(44, 1, 2, 4);
    SockAddr to{};
    sock_addr_set_ipv4(&to, A, 0);
    Bytes from_a = datagram({.src = A, .dst = B}, icmp(ICMP_ECHO, 0));
    Bytes to_a = datagram({.src = B, .dst = A}, icmp(ICMP_ECHO, 0));
    EXPECT_EQ(monitor(from_a, MON_L_IP, to.b, k_none, 1), "");
    EXPECT_NE(monitor(to_a, MON_L_IP, to.b, k_none, 1), "");
    EXPECT_NE(monitor(from_a, MON_L_IP, to.b, k_none, 2), ""); // both ways
    // A tunnel is shown when what it carries matches.
    Bytes tunnel = datagram(
        {.src = addr(192, 0, 2, 1), .dst = addr(192, 0, 2, 2), .proto = IP_PROTO_IPIP}, to_a);
    EXPECT_NE(monitor(tunnel, MON_L_IP, to.b, k_none, 1), "");
}

TEST(IpMonitor, Ipv6AddressesAndHeaders) {
    struct Case {
        uint16_t w[8];
        const char* text;
    } cases[] = {
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80:0:0:0:0:0:0:0"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
    };
    char text[40];
    for (const Case& c : cases)
        EXPECT_STREQ(ip6_addr_text(c.w, text), c.text);
    // An ICMPv6 echo request from 2001:db8::1.
    Bytes d{0x60, 0, 0, 0, 0, 8, 58, 64};
    for (uint16_t w : {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1, 0x2001, 0xdb8, 0, 0, 0, 0, 0, 2})
        d.insert(d.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    d.insert(d.end(), {128, 0, 0, 0, 0, 1, 0, 1});
    std::string t = monitor(d);
    EXPECT_EQ(t.substr(0, t.find(" ptcl")),
              "IPV6: 2001:db8::1 > 2001:db8::2 len=48 cls=0 flw=0 ttl=64");
    EXPECT_NE(t.find("ptcl=ICMPv6\nICM6: Len=8 typ=128 code=0"), std::string::npos);
    EXPECT_NE(t.find("[echo request]"), std::string::npos);
}

TEST(IpMonitor, MonitorJsonOfDatagrams) {
    const uint32_t A = addr(44, 1, 2, 3), B = addr(44, 1, 2, 4);
    EXPECT_EQ(json_of(datagram({.src = A, .dst = B, .proto = 17, .ttl = 9, .id = 5}, {'h', 'i'})),
              "\"ipFrom\":\"44.1.2.3\",\"ipTo\":\"44.1.2.4\",\"length\":22,\"ttl\":9,\"id\":5,"
              "\"ptclNum\":17,\"protocol\":\"UDP\",\"paylen\":2,\"payload\":\"hi\"}");
    EXPECT_EQ(json_of(datagram(
                  {.src = A, .dst = B, .proto = 99, .id = 6, .frag = IP_DF | IP_MF | 1}, {})),
              "\"ipFrom\":\"44.1.2.3\",\"ipTo\":\"44.1.2.4\",\"length\":20,\"ttl\":64,\"id\":6,"
              "\"ptclNum\":99,\"offset\":8,\"dfFlag\":true,\"mfFlag\":true}");
    EXPECT_EQ(
        ip_inject_json("{\"ipFrom\":\"44.1.2.3\",\"ipTo\":\"44.1.2.4\",\"protocol\":\"UDP\"}"),
        -12);
}

TEST(IpMonitor, ArpPacketText) {
    ASSERT_EQ(arp_init(), 0);
    ArpPacket p{};
    p.hwtype = ARP_HW_AX25;
    p.prot = 0xCC;
    p.hwlen = 7;
    p.plen = 4;
    p.opcode = 1;
    ax25_addr_from_text(p.sender_hw, "Q1ABC-2");
    p.sender_ip = addr(44, 1, 2, 3);
    p.target_ip = addr(44, 1, 2, 4);
    Mbuf* b = arp_build(&p);
    rt::CaptureSession cs;
    arp_dump(cs.out(), MON_L_ARP, b->data, b->count);
    std::string t = cs.text();
    mbuf_free(b);
    arp_deinit();
    EXPECT_EQ(t, "ARP:  len=30 hwtype=AX25 hwlen=7 prot=IP protlen=4 opcode=REQUEST\r"
                 "      snd=44.1.2.3   tgt=44.1.2.4\r"
                 "      snd_hw=Q1ABC-2   tgt_hw=\r");
}

TEST(IpMonitor, Ipv6HandsTcpAndUdpToTheirDecoders) {
    // 2001:db8::1 > 2001:db8::2, next header as given, what follows.
    auto v6 = [](uint8_t next, const Bytes& rest) {
        Bytes d{0x60,
                0,
                0,
                0,
                static_cast<uint8_t>(rest.size() >> 8),
                static_cast<uint8_t>(rest.size()),
                next,
                64};
        for (uint16_t w : {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1, 0x2001, 0xdb8, 0, 0, 0, 0, 0, 2})
            d.insert(d.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
        d.insert(d.end(), rest.begin(), rest.end());
        return d;
    };
    // UDP 1024 > 5555 with "q1" and no checksum, which IPv6 does not allow.
    const Bytes udp_q1{0x04, 0x00, 0x15, 0xB3, 0, 10, 0, 0, 'q', '1'};
    auto fragment = [&](uint16_t offset_and_more) {
        Bytes f{IP_PROTO_UDP,
                0,
                static_cast<uint8_t>(offset_and_more >> 8),
                static_cast<uint8_t>(offset_and_more),
                0,
                0,
                0,
                7};
        f.insert(f.end(), udp_q1.begin(), udp_q1.end());
        return f;
    };
    const std::string head = "IPV6: 2001:db8::1 > 2001:db8::2 len=";
    struct Case {
        const char* name;
        Bytes datagram;
        const char* after_head; // what follows "len=NN cls=0 flw=0 ttl=64"
    } cases[] = {
        // The sum over the IPv6 pseudo-header, worked out by hand: 0x1981.
        {"whole: the checksum is checked", v6(IP_PROTO_UDP, udp_q1),
         " ptcl=UDP\nUDP:  src=1024, dst=5555, len=10 sum=bad (6529)\n"},
        {"a first piece: not checked", v6(44, fragment(0x0001)),
         " ptcl=UDP\nUDP:  src=1024, dst=5555, len=10\n"},
        {"a later piece has no header to show", v6(44, fragment(0x0010)), " ptcl=UDP\n"},
        {"a whole datagram with 8 bytes of TCP header",
         v6(IP_PROTO_TCP, {0x04, 0x00, 0x00, 0x17, 0, 0, 0, 9}), " ptcl=TCP\nTCP:  (bad hdr)\n"},
    };
    for (const Case& c : cases) {
        std::string t = monitor(c.datagram, MON_L_IP | MON_L_TCP | MON_L_UDP);
        ASSERT_EQ(t.rfind(head, 0), 0u) << c.name << ": " << t;
        EXPECT_EQ(t.substr(t.find(" ttl=64") + 7), c.after_head) << c.name;
    }
}
