// What the monitor shows of TCP segments and of the UDP payloads it knows
// (NetBIOS datagrams and names, multicast DNS, MNDP, SSDP, DHCP, RIP), and
// that every cut-short payload is read within its bounds.
#include "support/ip_fixture.h"

#include "base/mbuf.h"
#include "ip/dhcp.h"
#include "ip/rip.h"
#include "ip/tcp.h"
#include "link/mon_tap.h"

using namespace iptest;

namespace {
const uint32_t A = addr(44, 1, 2, 3), B = addr(44, 1, 2, 4);
const uint8_t k_none[MON_FILTER_LEN] = {};

std::string shown(const Bytes& d, uint16_t layers) {
    rt::CaptureSession cs;
    g_mon_view = MonView{layers, 0, k_none, k_none, 0};
    ip_dump(cs.out(), layers, d.data(), static_cast<int>(d.size()), 1);
    std::string t = cs.text();
    for (char& c : t)
        if (c == '\r') c = '\n';
    return t;
}

Bytes tcp_segment(uint8_t flags, uint16_t mss, const Bytes& data = {}) {
    TcpHeader h{};
    h.source_port = 0x1234;
    h.dest_port = 23;
    h.seq = 0xA0B0C0D0;
    h.ack = 5;
    h.flags = flags;
    h.window = 0x2000;
    h.mss = mss;
    Mbuf* b = tcp_build_segment(A, B, &h, data.data(), static_cast<int>(data.size()));
    Bytes out(b->data, b->data + b->count);
    mbuf_free(b);
    return out;
}

Bytes be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// A length-prefixed name of one label.
Bytes label(const char* s) {
    Bytes b{static_cast<uint8_t>(std::strlen(s))};
    Bytes t = text(s);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return b;
}

const char* k_test_name = "FEEFFDFECACACACACACACACACACACAAA"; // "TEST" and suffix 0

Bytes be32(uint32_t v) {
    return cat({be16(static_cast<uint16_t>(v >> 16)), be16(static_cast<uint16_t>(v))});
}

// A DHCP reply for the hardware address 02:00:5E:00:53:01 with these options.
Bytes dhcp(const Bytes& options) {
    Bytes m(236, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    const Bytes xid = be32(0x1234ABCD), yiaddr = be32(addr(44, 1, 2, 9)),
                siaddr = be32(addr(44, 1, 2, 4));
    std::copy(xid.begin(), xid.end(), m.begin() + 4);
    std::copy(yiaddr.begin(), yiaddr.end(), m.begin() + 16);
    std::copy(siaddr.begin(), siaddr.end(), m.begin() + 20);
    const Bytes hw{0x02, 0x00, 0x5E, 0x00, 0x53, 0x01};
    std::copy(hw.begin(), hw.end(), m.begin() + 28);
    return cat({m, be32(DHCP_COOKIE), options, Bytes{255}});
}

const Bytes k_dhcp_ack = dhcp(
    cat({Bytes{53, 1, 5, 54, 4}, be32(addr(44, 1, 2, 4)), Bytes{51, 4}, be32(3600), Bytes{0, 3, 4},
         be32(addr(44, 1, 2, 1)), Bytes{12, 5}, text("Q1ABC"), Bytes{99, 2, 7, 7}}));

// RIP datagrams: the compact form of one route, and version 2 with a
// route, a password and an entry of an unknown family.
const Bytes k_rip98 = cat({Bytes{2, 98, 0, 0}, be32(addr(44, 1, 0, 0)), Bytes{16, 2}});
const Bytes k_rip2 =
    cat({Bytes{2, 2, 0, 0}, be16(2), be16(0), be32(addr(44, 1, 0, 0)), be32(0xFFFF0000), be32(0),
         be32(3), be16(0xFFFF), be16(2), text("Q1PASS"), Bytes(10, 0), be16(7), Bytes(18, 0)});

Bytes mndp(std::initializer_list<Bytes> records) {
    return cat({Bytes{0, 0}, be16(77), cat(records)});
}

Bytes tlv(uint16_t type, const Bytes& value, int length = -1) {
    return cat(
        {be16(type), be16(static_cast<uint16_t>(length < 0 ? value.size() : length)), value});
}

// A multicast DNS question for q1abc.local, type A.
Bytes mdns_query() {
    return cat({Bytes(4, 0), be16(1), Bytes(6, 0), Bytes{5}, text("q1abc"), Bytes{5}, text("local"),
                Bytes{0}, be16(1), be16(1)});
}

// A NetBIOS name query for TEST<00>, broadcast, recursion desired.
Bytes nbns_query() {
    return cat({be16(0x8001), be16(0x0110), be16(1), Bytes(6, 0), label(k_test_name), be16(0x20),
                be16(1)});
}

Bytes opt(uint8_t code, const Bytes& v) {
    return cat({Bytes{code, static_cast<uint8_t>(v.size())}, v});
}

// A reply with the options the other one lacks, a pad byte, a gateway too
// short for its type and a hostname with a control character.
Bytes dhcp_ack() {
    return dhcp(cat({opt(53, {5}), Bytes{0}, opt(6, be32(addr(44, 1, 2, 53))),
                     opt(12, {'q', '1', 0x1B, 'b', 'c'}), opt(58, be32(1800)), opt(59, be32(3150)),
                     opt(3, {10, 7})}));
}

Bytes nbds(uint8_t type, uint8_t flags, const Bytes& rest) {
    return cat({Bytes{type, flags}, be16(0x42), Bytes{10, 0, 0, 9}, be16(138), rest});
}
} // namespace

TEST(TransportDump, TcpSegments) {
    Bytes syn = tcp_segment(TH_SYN, 1460);
    std::string t = shown(datagram({.src = A, .dst = B, .proto = IP_PROTO_TCP}, syn), MON_L_TCP);
    EXPECT_EQ(t,
              "TCP:  Src=1234 Dst=0017 Seq=A0B0C0D0 Ack=00000000 Wnd=2000 Mss=05B4\n SYN sum=ok\n");
    // A corrupted checksum names the one that was due.
    Bytes bad = syn;
    bad[16] ^= 0x01;
    t = shown(datagram({.src = A, .dst = B, .proto = IP_PROTO_TCP}, bad), MON_L_TCP);
    char want[80];
    snprintf(want, sizeof want, " SYN Bad checksum (rcvd=%u, calc=%u)\n",
             static_cast<unsigned>(bad[16] << 8 | bad[17]),
             static_cast<unsigned>(syn[16] << 8 | syn[17]));
    EXPECT_NE(t.find(want), std::string::npos) << t;
    // Payload as text, line feeds dropped.
    Bytes psh = tcp_segment(TH_ACK | TH_PSH, 0, text("hi\r\nthere"));
    t = shown(datagram({.src = A, .dst = B, .proto = IP_PROTO_TCP}, psh), MON_L_TCP | MON_L_DATA);
    EXPECT_NE(t.find(" PSH ACK sum=ok\nhi\nthere\n"), std::string::npos) << t;
    // The 8 bytes an ICMP error quotes: ports and sequence only.
    rt::CaptureSession cs;
    tcp_dump(cs.out(), MON_L_TCP, A, B, syn.data(), 8, 0);
    EXPECT_EQ(cs.text(), "TCP:  Src=1234 Dst=0017 Seq=A0B0C0D0\r");
}

TEST(TransportDump, UdpServicesByDestinationPort) {
    struct Case {
        const char* name;
        uint32_t dst;
        uint16_t dport;
        Bytes payload;
        const char* text; // what follows the UDP line
    } cases[] = {
        {"DNS too short for its header", B, 53, {1, 2, 3}, " DNS\n(err#1)\n"},
        {"MDNS to its group", addr(224, 0, 0, 251), 5353, mdns_query(),
         " MDNS\nMDNS: Request Id=0000  Op=Query Rcode=0 qdcnt=1 ancnt=0 nscnt=0 arcnt=0\n"
         "      QD: class=IN type=A name=q1abc.local.\n"},
        {"NBNS", B, 137, {1, 2, 3}, " NBNS\nNBNS: (err#1)\n"},
        {"DHCP reply to the client", B, 68, k_dhcp_ack,
         " DHCP\nDHCP: op=REPLY, htype=1, hlen=6, hops=0, xid=0x1234abcd, secs=0, flags=0\n"
         "      ciaddr=0.0.0.0, yiaddr=44.1.2.9, siaddr=44.1.2.4\n"
         "      giaddr=0.0.0.0, chaddr=0x02005E005301, magic=0x63825363\n"
         "      msgtype=dhcpack servid=44.1.2.4 leasetime=3600 gateway=44.1.2.1 hostname=Q1ABC "
         "[opt=99, len=2]\n"},
        {"DHCP cut short", B, 67, Bytes(100, 0), " DHCP\nDHCP: (bad len)\n"},
        {"RIP-98", B, 520, k_rip98,
         " RIP\nRIP: type=2 vers=98\n     tgt=44.1.0.0         bits=16  metric=2\n"},
        {"RIPv2", B, 520, k_rip2,
         " RIP\nRIP: type=2 vers=2\n"
         "     tgt=44.1.0.0        msk=255.255.0.0     via=0.0.0.0         metric=3\n"
         "     Password='Q1PASS'\n    Address-Family=7\n"},
        {"RIP header cut short", B, 520, {2, 2, 0}, " RIP\nRIP: (bad len)\n"},
        {"5353 elsewhere is a port", B, 5353, {1, 2, 3}, "\n"},
        {"NBDS with names", B, 138,
         nbds(0x11, 0x02, cat({be16(100), be16(0), label(k_test_name), label(k_test_name)})),
         " NBDS\nNBDS: Direct group datagram Id=42 [First] B-mode\n      Src=10.0.0.9:138 Len=100 "
         "Offset=0\n      SrcName=TEST<00>  DstName=TEST<00>\n"},
        {"NBDS error", B, 138, nbds(0x13, 0x04, Bytes{0x82}),
         " NBDS\nNBDS: Datagram error Id=42 P-node\n      Src=10.0.0.9:138 DESTINATION NAME NOT "
         "PRESENT\n"},
        {"NBDS query with a short name left as it is", B, 138,
         nbds(0x14, 0x0C, label("NOTENCODED")),
         " NBDS\nNBDS: Direct query request Id=42 NBDD\n      Src=10.0.0.9:138\n      "
         "Dest=NOTENCODED\n"},
        {"MNDP walk ends at a length of 300", B, 5678,
         mndp({tlv(5, text("Q1ABC")), tlv(10, Bytes{0, 0, 1, 0}), tlv(99, {7}),
               tlv(7, text("x"), 300), tlv(8, text("never"))}),
         " MNDP\nMNDP: Seq=77 Identity=Q1ABC Uptime=10000 (t=99, l=1)\n"},
        {"MNDP value longer than the rest", B, 5678, mndp({tlv(5, text("Q1"), 40)}),
         " MNDP\nMNDP: Seq=77\n"},
        {"smart Wi-Fi device", B, 6667, {0, 0, 0x55, 0xAA}, "\nSmart WiFi Device\n"},
        {"NBNS name query", B, 137, nbns_query(), nullptr},
        {"DHCP options the other reply lacks; a hostname shown printable", B, 68, dhcp_ack(),
         " DHCP\nDHCP: op=REPLY, htype=1, hlen=6, hops=0, xid=0x1234abcd, secs=0, flags=0\n"
         "      ciaddr=0.0.0.0, yiaddr=44.1.2.9, siaddr=44.1.2.4\n"
         "      giaddr=0.0.0.0, chaddr=0x02005E005301, magic=0x63825363\n"
         "      msgtype=dhcpack dns=44.1.2.53 hostname=q1.bc t1=1800 t2=3150 [opt=3, len=2]\n"},
        {"RIPv2 password shown printable", B, 520,
         cat({Bytes{2, 2, 0, 0, 0xFF, 0xFF, 0, 2}, text("q1pass\x07"), Bytes(9, 0),
              Bytes{0, 2, 0, 0, 10, 200, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0, 7},
              Bytes(18, 0)}),
         " RIP\nRIP: type=2 vers=2\n     Password='q1pass.'\n"
         "     tgt=10.200.0.0      msk=255.255.0.0     via=0.0.0.0         metric=1\n"
         "    Address-Family=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = datagram({.src = A, .dst = c.dst, .proto = IP_PROTO_UDP},
                           udp(A, c.dst, 1024, c.dport, c.payload));
        std::string t = shown(d, MON_L_UDP);
        std::string head = "UDP:  src=1024, dst=" + std::to_string(c.dport) +
                           ", len=" + std::to_string(8 + c.payload.size());
        ASSERT_EQ(t.substr(0, head.size()), head) << t;
        if (c.text)
            EXPECT_EQ(t.substr(head.size()), c.text);
        else // the DNS decoder's own lines are its tests' business
            EXPECT_EQ(t.substr(head.size(), 37), " NBNS\nNBNS: Request Id=8001  Op=Query") << t;
    }
    // Without the UDP details the payload is still decoded.
    Bytes d = datagram({.src = A, .dst = B, .proto = IP_PROTO_UDP},
                       udp(A, B, 1024, 5678, mndp({tlv(5, text("Q1ABC"))})));
    EXPECT_EQ(shown(d, 0), "MNDP: Seq=77 Identity=Q1ABC\n");
}

TEST(TransportDump, SsdpIsTextIndentedAfterEachLine) {
    rt::CaptureSession cs;
    Bytes p = text("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n");
    udp_dump_ssdp(cs.out(), p.data(), static_cast<int>(p.size()));
    EXPECT_EQ(cs.text(), "SSDP: NOTIFY * HTTP/1.1\r      HOST: 239.255.255.250:1900\r\r");
}

TEST(TransportDump, NetbiosNames) {
    char out[80];
    udp_netbios_name(k_test_name, out, sizeof out);
    EXPECT_STREQ(out, "TEST<00>");
    std::string scoped = std::string(k_test_name) + ".Q1ABC";
    udp_netbios_name(scoped.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "TEST<00>.Q1ABC");
    std::string short_name(k_test_name, 31);
    udp_netbios_name(short_name.c_str(), out, sizeof out);
    EXPECT_EQ(out, short_name);
}

// Every prefix of each payload is read within its bounds (the sanitizers
// watch the reads); the full ones above show the decoders do decode.
TEST(TransportDump, EveryPrefixStaysInBounds) {
    const Bytes payloads[] = {
        nbds(0x10, 0x02, cat({be16(100), be16(0), label(k_test_name), label(k_test_name)})),
        nbds(0x13, 0, Bytes{0x84}),
        nbds(0x16, 0, label(k_test_name)),
        mndp({tlv(5, text("Q1ABC")), tlv(10, Bytes{0, 0, 1, 0}), tlv(16, text("eth0"))}),
        text("M-SEARCH * HTTP/1.1\r\nMX: 3\r\n"),
        k_dhcp_ack,
        dhcp_ack(),
        k_rip98,
        k_rip2,
    };
    rt::CaptureSession cs;
    for (const Bytes& p : payloads)
        for (size_t n = 0; n <= p.size(); n++) {
            std::vector<uint8_t> exact(p.begin(), p.begin() + static_cast<long>(n));
            const uint8_t* data = exact.empty() ? nullptr : exact.data();
            udp_dump_netbios_dgm(cs.out(), data, static_cast<int>(n));
            udp_dump_mndp(cs.out(), data, static_cast<int>(n));
            udp_dump_ssdp(cs.out(), data, static_cast<int>(n));
            dhcp_dump(cs.out(), data, static_cast<int>(n));
            rip_dump(cs.out(), data, static_cast<int>(n));
        }
    Bytes seg = tcp_segment(TH_SYN | TH_ACK, 536, text("abc"));
    for (size_t n = 0; n <= seg.size(); n++) {
        std::vector<uint8_t> exact(seg.begin(), seg.begin() + static_cast<long>(n));
        tcp_dump(cs.out(), MON_L_TCP | MON_L_DATA | MON_L_HEX, A, B, exact.data(),
                 static_cast<int>(n), 1);
    }
    EXPECT_FALSE(cs.text().empty());
}
