// GlobalNet: the longest-prefix route lookup, datagrams sent to the
// gateway, host routes learned from what arrives (and kept bounded), echo,
// forwarding with its TTL and GCMP errors, circuits to this node's own
// address, and the GNET command.
#include <algorithm>
#include <string>

#include "l4_fixture.h"
#include "nr_fixture.h"
#include "net/net.h"
#include "netrom/nr_cmd.h"
#include "session/command.h"
#include "support/rt_capture.h"
#include "support/words.h"

namespace nrtest {
namespace {

uint32_t ip(const char* text) {
    return ip_aton(text);
}

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes datagram(const char* dest, const char* source, int ttl, int proto, const Bytes& data) {
    Bytes d{0x0F, 0x03, 0, 0, 0};
    for (uint8_t b : be32(ip(dest)))
        d.push_back(b);
    for (uint8_t b : be32(ip(source)))
        d.push_back(b);
    d.push_back(static_cast<uint8_t>(ttl));
    d.push_back(static_cast<uint8_t>(proto >> 8));
    d.push_back(static_cast<uint8_t>(proto));
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

struct Sent {
    std::string dest;
    Bytes payload;
};

class NrGnet : public NetromTest {
  protected:
    Port* p = nullptr;
    Ax25Link* link = nullptr;
    uint32_t saved_uptime = g_uptime_seconds;
    void TearDown() override {
        g_uptime_seconds = saved_uptime;
        NetromTest::TearDown();
    }
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5GW", "GW", "Q3NBR", p, 150);
        update("Q7GW", "GW7", "Q3NBR", p, 150);
        link = up_link(p, "Q3NBR");
        ASSERT_NE(link, nullptr);
    }
    std::vector<Sent> sent() {
        l3_fair_send();
        std::vector<Sent> out;
        for (const Bytes& f : link_frames(link))
            if (f.size() >= 15 + GNET_HEAD && f[15] == 0x0F && f[16] == 0x03)
                out.push_back({ax25_addr_text(f.data() + 7), Bytes(f.begin() + 15, f.end())});
        l2_txq_clear(link);
        return out;
    }
    void route(const char* prefix, int bits, const char* gw) {
        ASSERT_EQ(gnet_route_add(ip(prefix), bits, addr_of(gw).data()), 0);
    }
    void arrive(const char* origin, const Bytes& dgram) {
        receive(p, "Q3NBR", l3_frame(origin, "Q1NODE", 10, dgram));
    }
    static std::string gateway_of(const char* addr) {
        const GnetRoute* r = gnet_route_find(ip(addr));
        return r ? ax25_addr_text(r->gateway) : "";
    }
};

TEST_F(NrGnet, LongestPrefixWinsAndTheLaterOfEqualOnes) {
    EXPECT_EQ(gateway_of("10.1.1.2"), "") << "no route at all";
    route("0.0.0.0", 0, "Q3NBR");
    route("10.1.0.0", 16, "Q5GW");
    route("10.1.1.2", 32, "Q7GW");
    route("10.2.0.0", 16, "Q5GW");
    route("10.2.0.0", 16, "Q7GW");
    struct {
        const char* addr;
        const char* gw;
    } cases[] = {
        {"10.1.1.2", "Q7GW"},  {"10.1.1.3", "Q5GW"},         {"10.2.3.4", "Q7GW"},
        {"10.3.0.1", "Q3NBR"}, {"255.255.255.255", "Q3NBR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gateway_of(c.addr), c.gw) << c.addr;
    EXPECT_EQ(gnet_route_add(ip("10.0.0.0"), 33, addr_of("Q5GW").data()), -2);
}

TEST_F(NrGnet, SendNeedsAnAddressAndARoute) {
    Bytes data{1, 2, 3};
    EXPECT_EQ(gnet_send(ip("10.1.1.2"), 0, 0, 0, data.data(), 3), -5);
    EXPECT_EQ(gnet_send(ip("10.1.1.2"), ip("10.0.0.1"), 0, 0, data.data(), 3), -4);
    route("10.1.0.0", 16, "Q5GW");
    EXPECT_EQ(gnet_send(0, ip("10.0.0.1"), 0, 0, data.data(), 3), -4);
    EXPECT_GE(gnet_send(ip("10.1.1.2"), ip("10.0.0.1"), 0, 2, data.data(), 3), 0);
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "Q5GW");
    EXPECT_EQ(out[0].payload, datagram("10.1.1.2", "10.0.0.1", 25, 2, data)) << "default TTL 25";
}

TEST_F(NrGnet, ArrivalsTeachHostRoutesAndEchoesAreAnswered) {
    route("0.0.0.0", 0, "Q3NBR");
    Bytes echo{0, 9, 0, 0, 0x00, 0x05, 0x00, 0x06, '*', '*'};
    // Without an address of our own nothing is taken in.
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 0, echo));
    EXPECT_EQ(gateway_of("10.9.9.9"), "Q3NBR");
    EXPECT_TRUE(sent().empty());
    run("gnet address 10.0.0.1");
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 0, echo));
    EXPECT_EQ(gateway_of("10.9.9.9"), "Q5GW");
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "Q5GW") << "answered through the learned route";
    Bytes reply = echo;
    reply[0] = 1;
    EXPECT_EQ(out[0].payload, datagram("10.9.9.9", "10.0.0.1", 25, 0, reply));
    // A second datagram moves the host route, it adds none.
    int before = 0;
    for (GnetRoute* r = gnet_routes(); r; r = list_next(r))
        before++;
    arrive("Q7GW", datagram("10.0.0.1", "10.9.9.9", 5, 0, {1, 0, 0, 0, 0, 0, 0, 0}));
    int after = 0;
    for (GnetRoute* r = gnet_routes(); r; r = list_next(r))
        after++;
    EXPECT_EQ(after, before);
    EXPECT_EQ(gateway_of("10.9.9.9"), "Q7GW");
}

TEST_F(NrGnet, ForwardingLowersTheTtlAndReportsFailures) {
    run("gnet address 10.0.0.1");
    route("10.5.0.0", 16, "Q5GW");
    route("10.7.0.0", 16, "Q7GW");
    Bytes echo{0, 9, 0, 0, 0, 1, 0, 2, '*'};
    Bytes reply{1, 9, 0, 0, 0, 1, 0, 2, '*'};
    struct Case {
        const char* what;
        const char* dest;
        int ttl;
        Bytes data;
        const char* to; // the only datagram sent: its gateway (empty: none)
        int gcmp_type;  // -1 when forwarded
    } cases[] = {
        {"forwarded", "10.5.1.1", 5, echo, "Q5GW", -1},
        {"TTL 1 is spent", "10.5.1.1", 1, echo, "Q7GW", 3},
        {"TTL 0 does not wrap", "10.5.1.1", 0, echo, "Q7GW", 3},
        {"no route", "10.6.1.1", 5, echo, "Q7GW", 2},
        {"no error about an echo reply", "10.6.1.1", 5, reply, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = datagram(c.dest, "10.7.0.9", c.ttl, 0, c.data);
        arrive("Q7GW", in);
        std::vector<Sent> out = sent();
        if (!*c.to) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].dest, c.to);
        if (c.gcmp_type < 0) {
            EXPECT_EQ(out[0].payload, datagram(c.dest, "10.7.0.9", c.ttl - 1, 0, c.data));
            continue;
        }
        Bytes gcmp{static_cast<uint8_t>(c.gcmp_type), 0, 0, 0, 0, 0, 0, 0};
        gcmp.insert(gcmp.end(), in.begin(),
                    in.begin() + static_cast<long>(std::min<size_t>(in.size(), 26)));
        EXPECT_EQ(out[0].payload, datagram("10.7.0.9", "10.0.0.1", 25, 0, gcmp));
    }
}

TEST_F(NrGnet, SpoofedSourcesStayBounded) {
    run("gnet address 10.0.0.1");
    route("10.0.0.0", 8, "Q5GW");
    Bytes reply{1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < GNET_LEARNED_MAX + 50; i++) {
        char src[16];
        std::snprintf(src, sizeof src, "10.8.%d.%d", i / 250, i % 250 + 1);
        arrive("Q7GW", datagram("10.0.0.1", src, 5, 0, reply));
    }
    int learned = 0, fixed = 0;
    for (GnetRoute* r = gnet_routes(); r; r = list_next(r))
        (r->learned ? learned : fixed)++;
    EXPECT_EQ(learned, GNET_LEARNED_MAX);
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(gateway_of("10.8.1.50"), "Q7GW") << "the newest are kept";
    EXPECT_EQ(gateway_of("10.8.0.1"), "Q5GW") << "the oldest made room";
    // An hour without datagrams and the learned routes are gone.
    g_uptime_seconds += GNET_LEARNED_SECS + 1;
    gnet_age();
    learned = 0;
    for (GnetRoute* r = gnet_routes(); r; r = list_next(r))
        learned += r->learned;
    EXPECT_EQ(learned, 0);
}

// A circuit addressed to this node's GlobalNet address is its own: taken
// at the node shell, answered by GlobalNet to the address it came from,
// and known by that address (the callsigns in the request are the far
// user's, which anyone may send).
TEST_F(NrGnet, CircuitsToOurAddressAreTakenAndAnsweredByAddress) {
    TransportSessionStart saved = transport_session_start_set(fake_session);
    g_sessions_made.clear();
    g_session_rc = 0;
    run("gnet address 10.0.0.1");
    auto l4_of = [](const Sent& s) {
        return Bytes(s.payload.begin() + GNET_HEAD, s.payload.end());
    };
    const Bytes request = conn_req(0x0203, 4, "Q1USR", "Q5FAR");
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 2, request));
    ASSERT_EQ(g_sessions_made.size(), 1u);
    EXPECT_EQ(g_sessions_made[0].service, SV_NTRM);
    EXPECT_EQ(g_sessions_made[0].kind, SK_L4);
    const int ours = g_sessions_made[0].handle;
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(ours));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, L4K_GNET);
    EXPECT_EQ(c->gnet_remote, ip("10.9.9.9"));
    EXPECT_EQ(c->gnet_local, ip("10.0.0.1"));
    EXPECT_EQ(ax25_addr_text(c->remote.user), std::string("Q1USR"));
    const Bytes ack = l4(0x0203, ours & 0xFF, ours >> 8, 2, {4});
    std::vector<Sent> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dest, "Q5GW");
    EXPECT_EQ(out[0].payload, datagram("10.9.9.9", "10.0.0.1", 25, 2, ack));

    // Repeated (our answer was lost): answered again, still one circuit.
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 2, request));
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(l4_of(out[0]), ack);
    EXPECT_EQ(g_sessions_made.size(), 1u);
    // The same numbers and callsigns from another address: another circuit.
    arrive("Q5GW", datagram("10.0.0.1", "10.8.8.8", 5, 2, request));
    EXPECT_EQ(g_sessions_made.size(), 2u);
    sent();

    // A frame naming our circuit from an address that is not its far end is
    // reset back there and leaves the circuit alone.
    const Bytes info = l4(ours, 0, 0, 5, {'x'});
    arrive("Q5GW", datagram("10.0.0.1", "10.7.7.7", 5, 2, info));
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload,
              datagram("10.7.7.7", "10.0.0.1", 25, 2, l4(0, ours & 0xFF, ours >> 8, 7)));
    EXPECT_EQ(c->rxq_bytes, 0);
    // From the far end it is taken, and its DISC REQ gets a DISC ACK.
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 2, info));
    EXPECT_EQ(c->rxq_bytes, 1);
    sent();
    arrive("Q5GW", datagram("10.0.0.1", "10.9.9.9", 5, 2, l4(ours, 0, 0, 3)));
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(l4_of(out[0]), l4(0x0203, 0, 0, 4));
    transport_session_start_set(saved);
}

TEST_F(NrGnet, Command) {
    struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"gnet address", "GlobalNet Address = 0.0.0.0\r"},
        {"gnet a 44.1.2.3", "GlobalNet Address = 44.1.2.3\r"},
        {"gnet ttl 9", "GlobalNet TTL = 9\r"},
        {"gnet route add 10.1.0.0/16 Q5GW", "Ok\r"},
        {"gnet route add 10.1.1.2 Q7GW", "Ok\r"},
        {"gnet route add 10.1.1.2", "Error (-2)\r"},
        {"gnet r l",
         "GlobalNet Routes:\r\rDestination     Len  Gateway\r10.1.0.0         16  Q5GW\r"
         "10.1.1.2         32  Q7GW\r(End of list)\r"},
        {"gnet route drop 10.1.1.2 32", "Ok\r"},
        {"gnet route drop 10.1.1.2 32", "Error!\r"},
        {"gnet route", "Subcmds: add drop list\r"},
        {"gnet", "Syntax: G[net] [ A[ddress] | R[oute] | T[tl] ]\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.out) << c.line;
    EXPECT_EQ(gnet_default_ttl(), 9);
    nr_cleanup();
    EXPECT_EQ(gnet_default_ttl(), 25);
    EXPECT_EQ(gnet_node_address(), 0u);
    ASSERT_EQ(nr_init(), 0);
}

} // namespace
} // namespace nrtest
