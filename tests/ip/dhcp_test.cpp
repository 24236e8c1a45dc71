// The DHCP client on an Ethernet port: the exchange up to a lease and what
// the lease sets, the replies it must ignore, renewal, and the leased
// address kept for the next start.
#include "support/ip_fixture.h"
#include "support/work_dir.h"

#include <fstream>
#include <map>

#include "ip/ddns.h"
#include "ip/dhcp.h"
#include "ip/dns.h"

using namespace iptest;

namespace {
const uint8_t MAC[6] = {0x02, 0x51, 0x31, 0, 0, 1};
const uint32_t SERVER = addr(10, 7, 0, 1), LEASED = addr(10, 7, 0, 50),
               ROUTER = addr(10, 7, 0, 254), NS = addr(10, 7, 0, 53);

struct Msg {
    uint8_t op = 0;
    uint32_t xid = 0;
    uint32_t ciaddr = 0, dst = 0;
    std::map<int, Bytes> options;
};

// A message the node sent: Ethernet, IP and UDP headers off.
Msg sent_message(const Bytes& frame) {
    Msg m;
    EXPECT_GE(frame.size(), 14u + 20 + 8 + 240);
    Bytes ip(frame.begin() + 14, frame.end());
    IpHeader h = header_of(ip);
    m.dst = h.dest;
    const uint8_t* u = ip.data() + 20;
    EXPECT_EQ(net_get16(u), DHCP_CLIENT_PORT);
    EXPECT_EQ(net_get16(u + 2), DHCP_SERVER_PORT);
    const uint8_t* d = u + 8;
    m.op = d[0];
    m.xid = net_get32(d + 4);
    m.ciaddr = net_get32(d + 12);
    EXPECT_EQ(net_get16(d + 10), 0x8000);
    EXPECT_EQ(0, std::memcmp(d + 28, MAC, 6));
    EXPECT_EQ(net_get32(d + 236), DHCP_COOKIE);
    for (const uint8_t* o = d + 240; *o != 255; o += 2 + o[1])
        m.options[o[0]] = Bytes(o + 2, o + 2 + o[1]);
    return m;
}

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A server's reply: fixed part, cookie, options as given (raw bytes).
Bytes reply(uint32_t xid, uint32_t yiaddr, const Bytes& options, const uint8_t* mac = MAC) {
    Bytes d(240, 0);
    d[0] = 2;
    d[1] = 1;
    d[2] = 6;
    net_put32(d.data() + 4, xid);
    net_put32(d.data() + 16, yiaddr);
    std::memcpy(d.data() + 28, mac, 6);
    net_put32(d.data() + 236, DHCP_COOKIE);
    d.insert(d.end(), options.begin(), options.end());
    if (d.size() < 300) d.resize(300, 0);
    return d;
}

Bytes opt(uint8_t code, const Bytes& v) {
    Bytes o{code, static_cast<uint8_t>(v.size())};
    o.insert(o.end(), v.begin(), v.end());
    return o;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Dhcp : public IpStack {
  protected:
    WorkDir wd;
    uint32_t now_ms = 0;
    void SetUp() override {
        IpStack::SetUp();
        iface[0].protocol = PR_ETHER;
        iface[0].type = IF_EXTERNAL;
        std::memcpy(iface[0].ethaddr, MAC, 6);
        port[0]->ipaddress = 0;
        g_cfg.ip_address = 0;
        ip_route_clear();
    }
    void TearDown() override {
        dhcp_stop_all();
        ip_route_delete_default();
        IpStack::TearDown();
    }
    void ticks(uint32_t n) {
        now_ms += n * TICK_MS;
        timer_poll_at(now_ms);
    }
    std::vector<Msg> sent() {
        std::vector<Msg> out;
        for (const Sent& s : g_out)
            out.push_back(sent_message(s.data));
        g_out.clear();
        return out;
    }
    void deliver(const Bytes& d) {
        dhcp_input(SERVER, DHCP_SERVER_PORT, d.data(), static_cast<int>(d.size()), DHCP_CLIENT_PORT,
                   nullptr);
    }
    DhcpClient* client() { return dhcp_client(port[0]); }
    Bytes offer(uint32_t xid) {
        return reply(xid, LEASED, cat({opt(53, {2}), opt(54, be32(SERVER)), {255}}));
    }
    Bytes ack(uint32_t xid, const Bytes& extra = {}) {
        return reply(xid, LEASED,
                     cat({opt(53, {5}), opt(54, be32(SERVER)), opt(51, be32(3600)), extra, {255}}));
    }
    // DISCOVER, OFFER, REQUEST: the client waits for the ACK.
    uint32_t to_requesting() {
        EXPECT_EQ(dhcp_start(port[0]), 0);
        ticks(DHCP_FIRST_TICKS + 1);
        std::vector<Msg> s = sent();
        EXPECT_EQ(s.size(), 1u);
        uint32_t xid = s.empty() ? 0 : s[0].xid;
        deliver(offer(xid));
        g_out.clear();
        return xid;
    }
};
} // namespace

TEST_F(Dhcp, ALeaseGivesTheAddressRoutesAndNameServer) {
    WorkDir::write("DHCP.BIN",
                   std::string("\x01\x00\x00\x00\x32\x00\x07\x0a", 8)); // port 1 had 10.7.0.50
    ASSERT_EQ(dhcp_start(port[0]), 0);
    EXPECT_EQ(port[0]->ipaddress, 0u);
    ticks(DHCP_FIRST_TICKS - 2);
    EXPECT_TRUE(g_out.empty());
    ticks(3);
    std::vector<Msg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].op, 1);
    EXPECT_EQ(s[0].dst, IP_BROADCAST_ADDR);
    EXPECT_EQ(s[0].options[53], Bytes{DHCP_DISCOVER});
    EXPECT_EQ(s[0].options[55], (Bytes{3, 6}));
    EXPECT_EQ(s[0].options[50], be32(LEASED)); // asks for what it had
    uint32_t xid = s[0].xid;

    // The offer comes the whole way: a broadcast datagram to port 68.
    const Bytes o =
        datagram({.src = SERVER, .dst = IP_BROADCAST_ADDR, .proto = IP_PROTO_UDP},
                 udp(SERVER, IP_BROADCAST_ADDR, DHCP_SERVER_PORT, DHCP_CLIENT_PORT, offer(xid)));
    ip_input(port[0], o.data(), static_cast<int>(o.size()), IP_LINK_BCAST);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].options[53], Bytes{DHCP_REQUEST});
    EXPECT_EQ(s[0].options[54], be32(SERVER));
    EXPECT_EQ(s[0].options[50], be32(LEASED));
    EXPECT_EQ(client()->state, DHCP_REQUESTING);
    // An unanswered REQUEST is sent again from REQUESTING, not from the start.
    ticks(DHCP_FIRST_TICKS + 1);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].options[53], Bytes{DHCP_REQUEST});
    EXPECT_EQ(s[0].xid, xid);
    EXPECT_EQ(client()->state, DHCP_REQUESTING);

    deliver(ack(xid, cat({opt(3, be32(ROUTER)), opt(6, be32(NS))})));
    EXPECT_EQ(client()->state, DHCP_BOUND);
    EXPECT_EQ(port[0]->ipaddress, LEASED);
    EXPECT_EQ(g_cfg.ip_address, LEASED);
    ASSERT_NE(g_ip_default_route, nullptr);
    EXPECT_STREQ(g_ip_default_route->gateway, "10.7.0.254");
    EXPECT_NE(ip_route_find(ROUTER, 32), nullptr);
    EXPECT_EQ(ip_name_server_count(), 1);
    EXPECT_EQ(ip_name_server_at(0), NS);
    // Renewal at half the lease, rebinding at 7/8 of it.
    EXPECT_EQ(client()->timer.duration, dhcp_seconds_to_ticks(1800));
    EXPECT_EQ(client()->rebind_at - client()->lease_start, 3150);
    std::ifstream f("DHCP.BIN", std::ios::binary);
    std::string bin((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bin, std::string("\x01\x00\x00\x00\x32\x00\x07\x0a", 8));
}

TEST_F(Dhcp, RepliesThatFailAnyCheckAreIgnored) {
    const uint8_t other_mac[6] = {0x02, 0, 0, 0, 0, 9};
    uint32_t xid = to_requesting();
    Bytes good = ack(xid);
    Bytes past_end = reply(xid, LEASED, cat({opt(53, {5}), {54, 9, 1, 2}}));
    past_end.resize(240 + 4); // the option claims 9 bytes, 2 are there
    Bytes bad_cookie = good;
    bad_cookie[236] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes d;
    } cases[] = {
        {"243 bytes", Bytes(good.begin(), good.begin() + 243)},
        {"an option past the end", past_end},
        {"an option of length 0",
         reply(xid, LEASED, cat({opt(53, {5}), {3, 0}, opt(54, be32(SERVER)), {255}}))},
        {"a server address of 2 bytes",
         reply(xid, LEASED, cat({opt(53, {5}), opt(54, {10, 7}), {255}}))},
        {"no message type",
         reply(xid, LEASED, cat({opt(54, be32(SERVER)), opt(51, be32(60)), {255}}))},
        {"another hardware address",
         reply(xid, LEASED, cat({opt(53, {5}), opt(54, be32(SERVER)), {255}}), other_mac)},
        {"another transaction", ack(xid + 1)},
        {"a bad cookie", bad_cookie},
        {"an ACK from another server",
         reply(xid, LEASED,
               cat({opt(53, {5}), opt(54, be32(addr(10, 7, 0, 2))), opt(51, be32(60)), {255}}))},
        {"an OFFER while requesting", offer(xid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.d);
        EXPECT_EQ(client()->state, DHCP_REQUESTING);
        EXPECT_EQ(port[0]->ipaddress, 0u);
        EXPECT_TRUE(g_out.empty());
    }
    deliver(good);
    EXPECT_EQ(client()->state, DHCP_BOUND);
    // Bound, nothing is outstanding: a repeated ACK changes nothing.
    port[0]->ipaddress = addr(10, 7, 0, 51);
    deliver(good);
    EXPECT_EQ(port[0]->ipaddress, addr(10, 7, 0, 51));
}

TEST_F(Dhcp, NakAndDeclineStartOverAndLongLeasesDoNotWrap) {
    uint32_t xid = to_requesting();
    deliver(reply(xid, 0, cat({opt(53, {6}), opt(54, be32(SERVER)), {255}})));
    EXPECT_EQ(client()->state, DHCP_INIT);

    // An offered address that is already another of the node's own.
    g_cfg.ip_address = LEASED;
    port[0]->ipaddress = 0;
    dhcp_stop_all();
    xid = to_requesting();
    deliver(ack(xid));
    std::vector<Msg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].options[53], Bytes{DHCP_DECLINE});
    EXPECT_EQ(s[0].options[54], be32(SERVER));
    EXPECT_EQ(client()->state, DHCP_INIT);
    EXPECT_EQ(port[0]->ipaddress, 0u);

    // A lease of 2^32-1 seconds: renewal and rebinding far ahead, not wrapped.
    g_cfg.ip_address = 0;
    dhcp_stop_all();
    xid = to_requesting();
    deliver(reply(xid, LEASED,
                  cat({opt(53, {5}), opt(54, be32(SERVER)), opt(51, be32(0xFFFFFFFFu)), {255}})));
    ASSERT_EQ(client()->state, DHCP_BOUND);
    EXPECT_EQ(client()->rebind_at - client()->lease_start,
              static_cast<time_t>(0xFFFFFFFFull * 875 / 1000));
    EXPECT_EQ(client()->timer.duration, 0x7FFFFFFFu);
    EXPECT_EQ(dhcp_seconds_to_ticks(1), 18u);
}

TEST_F(Dhcp, RenewingAsksTheServerDirectly) {
    uint32_t xid = to_requesting();
    deliver(ack(xid));
    ASSERT_EQ(client()->state, DHCP_BOUND);
    const uint8_t server_mac[6] = {0x02, 0, 0, 0, 0, 0x10};
    arp_add(SERVER, ARP_HW_ETHER, 6, server_mac, 0);
    g_out.clear();
    dhcp_timer(client()); // the renewal time has come
    EXPECT_EQ(client()->state, DHCP_RENEWING);
    std::vector<Msg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].dst, SERVER);
    EXPECT_EQ(s[0].ciaddr, LEASED);
    EXPECT_EQ(s[0].options.count(54), 0u);
    deliver(ack(xid));
    EXPECT_EQ(client()->state, DHCP_BOUND);
}

TEST_F(Dhcp, ALeasedNameServerBelongsToItsPortAndTheAddressIsRegistered) {
    const uint32_t OTHER_NS = addr(10, 7, 0, 54);
    WorkDir::write("DYNDNS.CFG", "members.example.net\ncheckip.example.net\nq1abc\npw\n");
    ddns_read_config();
    port[0]->flags |= PORT_DYNDNS;
    uint32_t xid = to_requesting();
    deliver(ack(xid, opt(6, be32(NS))));
    ASSERT_EQ(client()->state, DHCP_BOUND);
    EXPECT_TRUE(ddns_running()) << "a dyndns port registers its leased address";
    ASSERT_NE(dns_server_find(NS), nullptr);
    EXPECT_EQ(dns_server_find(NS)->source_port, 1);

    // The sysop makes the learned server their own; a later lease naming
    // another server must not take it away.
    dns_server_drop(NS, 0);
    ASSERT_EQ(dns_server_add(NS, nullptr, 0), 0);
    dhcp_timer(client());
    deliver(ack(xid, opt(6, be32(OTHER_NS))));
    ASSERT_NE(dns_server_find(NS), nullptr);
    ASSERT_NE(dns_server_find(OTHER_NS), nullptr);
    EXPECT_EQ(dns_server_find(OTHER_NS)->source_port, 1);
    dhcp_stop_all();
    EXPECT_EQ(dns_server_find(OTHER_NS), nullptr) << "the port's server goes with its client";
    EXPECT_NE(dns_server_find(NS), nullptr);
    dns_server_drop(NS, 0);
    ddns_stop();
    port[0]->flags &= ~PORT_DYNDNS;
}

TEST_F(Dhcp, TheCommandShowsTheLease) {
    EXPECT_EQ(run(dhcp_cmd, "dhcp 1"), "DHCP not enabled on port 1\n");
    EXPECT_EQ(run(dhcp_cmd, "dhcp 7"), "Invalid port\n");
    uint32_t xid = to_requesting();
    deliver(ack(xid, opt(3, be32(ROUTER))));
    std::string t = run(dhcp_cmd, "dhcp 1");
    EXPECT_NE(
        t.find("DHCP parameters for port 1:\n\nIP address:    10.7.0.50\nDHCP server:   10.7.0.1\n"
               "Gateway IP:    10.7.0.254\nDNS address:   10.7.0.1\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("Current state: BOUND\n"), std::string::npos) << t;
}
