// RIP: the RIP-98 announcement bytes, the rules by which announced routes
// are learned, and RIPv2 next hops.
#include "support/ip_fixture.h"

#include <array>

#include "ip/rip.h"

using namespace iptest;

namespace {
const uint32_t S = addr(10, 44, 0, 1), T = addr(10, 44, 0, 3); // two neighbours on port 1

class Rip : public IpStack {
  protected:
    void TearDown() override {
        rip_deinit();
        IpStack::TearDown();
    }
    // UDP payloads the node sent.
    std::vector<Bytes> payloads() {
        std::vector<Bytes> out;
        for (const Sent& s : g_out) {
            EXPECT_EQ(s.data[9], IP_PROTO_UDP);
            EXPECT_EQ(net_get16(s.data.data() + 20), RIP_PORT);
            EXPECT_EQ(net_get16(s.data.data() + 22), RIP_PORT);
            out.emplace_back(s.data.begin() + 28, s.data.end());
        }
        g_out.clear();
        return out;
    }
    void expire_half(IpRoute* r) {
        r->timer.remaining = static_cast<int32_t>(r->timer.duration / 3);
    }
};

Bytes rip2(const std::vector<std::array<uint32_t, 5>>& entries) {
    Bytes d{RIP_RESPONSE, RIP_V2, 0, 0};
    for (const auto& e : entries) {
        Bytes x(RIP2_ENTRY);
        net_put16(x.data(), static_cast<uint16_t>(e[0]));
        net_put32(x.data() + 4, e[1]);
        net_put32(x.data() + 8, e[2]);
        net_put32(x.data() + 12, e[3]);
        net_put32(x.data() + 16, e[4]);
        d.insert(d.end(), x.begin(), x.end());
    }
    return d;
}
} // namespace

TEST_F(Rip, AnnouncementsCarryThirtyEntriesToADatagramOfThePeersNetworkOnly) {
    ASSERT_EQ(ip_route_add(addr(44, 0, 0, 0), 8, nullptr, 1, 'd', 1, 0, false), 0);
    for (int k = 1; k <= 30; k++)
        ASSERT_EQ(ip_route_add(addr(44, 1, k, 0), 24, nullptr, 1, 'd', 3, 0, false), 0);
    ASSERT_EQ(ip_route_add(addr(44, 2, 0, 0), 16, nullptr, 1, 'd', 1, 0, true), 0); // private
    RipPeer peer{};
    peer.addr = addr(44, 0, 0, 9);
    rip_send_update(&peer, false);
    std::vector<Bytes> d = payloads();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].size(), 184u);
    EXPECT_EQ(d[1].size(), 10u);
    EXPECT_EQ(Bytes(d[0].begin(), d[0].begin() + 10), (Bytes{2, 98, 0, 0, 44, 0, 0, 0, 8, 1}));
    EXPECT_EQ(d[1], (Bytes{2, 98, 0, 0, 44, 1, 30, 0, 24, 3}));
    // The 10.x routes of the fixture never go to a 44.x peer, nor anything
    // to a peer without a route.
    peer.addr = addr(10, 44, 0, 9);
    rip_send_update(&peer, false);
    d = payloads();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], (Bytes{2, 98, 0, 0, 10, 44, 0, 0, 24, 1, 10, 45, 0, 0, 24, 1}));
    peer.addr = addr(192, 0, 2, 1);
    rip_send_update(&peer, false);
    EXPECT_TRUE(payloads().empty());
}

TEST_F(Rip, LearningRules) {
    const uint32_t D = addr(10, 50, 0, 0);
    struct Case {
        const char* name;
        int before_metric; // an existing route to D/16 via `before_gw`; 0 none; -1 a static one
        uint32_t before_gw;
        bool before_fresh; // with more than half its life left
        uint32_t sender, dest;
        int bits, metric;
        bool present; // a route dest/bits afterwards
        int metric_after;
        uint32_t gw_after;
        char mode_after;
    } cases[] = {
        {"a new route", 0, 0, true, S, D, 16, 1, true, 2, S, 'd'},
        {"15 becomes 16 and is not added", 0, 0, true, S, D, 16, 15, false, 0, 0, 0},
        {"above 16 is ignored", 0, 0, true, S, D, 16, 17, false, 0, 0, 0},
        {"unreachable gives way to another gateway", 16, T, true, S, D, 16, 2, true, 3, S, 'd'},
        {"a better route stays", 2, T, true, S, D, 16, 4, true, 2, T, 'd'},
        {"an equal fresh route stays", 3, T, true, S, D, 16, 2, true, 3, T, 'd'},
        {"an equal aged route gives way", 3, T, false, S, D, 16, 2, true, 3, S, 'd'},
        {"same gateway takes the new metric", 5, S, true, S, D, 16, 1, true, 2, S, 'd'},
        {"a static route stays", -1, T, true, S, D, 16, 1, true, 1, T, 'd'},
        {"the announcer's 44 route is tunnelled", 0, 0, true, RIP_AMPR_ANNOUNCER,
         addr(44, 130, 0, 0), 16, 1, true, 2, RIP_AMPR_ANNOUNCER, 'e'},
        {"the announcer's 10 route is ignored", 0, 0, true, RIP_AMPR_ANNOUNCER, addr(10, 0, 0, 0),
         8, 1, false, 0, 0, 0},
        {"the announcer's short 44 prefix is ignored", 0, 0, true, RIP_AMPR_ANNOUNCER,
         addr(44, 0, 0, 0), 8, 1, false, 0, 0, 0},
        {"our own address", 0, 0, true, S, addr(10, 44, 0, 2), 32, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ip_route_delete(c.dest, c.bits);
        char gw[16];
        ip_ntoa(gw, c.before_gw);
        if (c.before_metric) {
            ASSERT_EQ(ip_route_add(c.dest, c.bits, gw, 1, 'd',
                                   c.before_metric < 0 ? 1 : c.before_metric,
                                   c.before_metric < 0 ? 0 : 600, false),
                      0);
            if (!c.before_fresh) expire_half(ip_route_find(c.dest, c.bits));
        }
        rip_learn_route(c.sender, c.dest, c.bits, c.sender, c.metric, port[0]);
        IpRoute* r = ip_route_find(c.dest, c.bits);
        ASSERT_EQ(r != nullptr, c.present);
        if (!r) continue;
        EXPECT_EQ(r->metric, c.metric_after);
        ip_ntoa(gw, c.gw_after);
        EXPECT_STREQ(r->gateway, gw);
        EXPECT_EQ(r->mode, c.mode_after);
        ip_route_delete(c.dest, c.bits);
    }
    // An ignored network learns nothing.
    EXPECT_EQ(run(rip_cmd, "rip ignore 10.60.0.0 16"), "Ok\n");
    rip_learn_route(S, addr(10, 60, 7, 0), 24, S, 1, port[0]);
    EXPECT_EQ(ip_route_find(addr(10, 60, 7, 0), 24), nullptr);
}

TEST_F(Rip, TheSameAnnouncementOnlyRestartsTheLifetimeAndLearnedRoutesAreCapped) {
    const uint32_t D = addr(10, 50, 0, 0);
    rip_learn_route(S, D, 16, S, 1, port[0]);
    IpRoute* r = ip_route_find(D, 16);
    ASSERT_NE(r, nullptr);
    r->flags = 0;
    expire_half(r);
    rip_learn_route(S, D, 16, S, 1, port[0]);
    EXPECT_EQ(r->metric, 2);
    EXPECT_EQ(r->flags & IP_ROUTE_CHANGED, 0);
    EXPECT_EQ(static_cast<uint32_t>(r->timer.remaining), r->timer.duration);

    for (int k = 0; k < RIP_LEARNED_MAX + 20; k++)
        rip_learn_route(S, addr(10, 100 + k / 250, k % 250, 0), 24, S, 1, port[0]);
    int learned = 0;
    for (IpRoute* x = g_ip_routes; x; x = list_next(x))
        if (x->timer.state == TIMER_RUNNING) learned++;
    EXPECT_EQ(learned, RIP_LEARNED_MAX);
}

TEST_F(Rip, Rip2NextHopsAndRip98SenderRoutes) {
    port[0]->netmask = addr(255, 255, 255, 0);
    const Bytes d = rip2({
        {2, addr(10, 70, 0, 0), addr(255, 255, 0, 0), 0, 1}, // via the sender
        {2, addr(10, 71, 0, 0), addr(255, 255, 0, 0), T, 1}, // a neighbour on the link
        {2, addr(10, 72, 0, 0), addr(255, 255, 0, 0), addr(192, 0, 2, 9),
         1},                                                 // off the link: the sender
        {0xFFFF, 0, 0, 0, 0},                                // authentication: skipped
        {2, addr(10, 73, 0, 0), addr(255, 0, 255, 0), 0, 1}, // no prefix: skipped
    });
    rip_receive(S, d.data(), static_cast<int>(d.size()), port[0]);
    struct Want {
        uint32_t dest;
        const char* gw;
    } want[] = {{addr(10, 70, 0, 0), "10.44.0.1"},
                {addr(10, 71, 0, 0), "10.44.0.3"},
                {addr(10, 72, 0, 0), "10.44.0.1"}};
    for (const Want& w : want) {
        IpRoute* r = ip_route_find(w.dest, 16);
        ASSERT_NE(r, nullptr) << w.gw;
        EXPECT_STREQ(r->gateway, w.gw);
        EXPECT_EQ(r->port, port[0]);
    }
    EXPECT_EQ(ip_route_find(addr(10, 73, 0, 0), 16), nullptr);
    // Datagrams the node must not take.
    const Bytes v1{RIP_RESPONSE, 1, 0, 0};
    const Bytes request{1, RIP_V2, 0, 0};
    int before = ip_route_total(nullptr);
    for (const Bytes& b : {v1, request, Bytes{2, 2, 0}})
        rip_receive(S, b.data(), static_cast<int>(b.size()), port[0]);
    rip_receive(addr(10, 44, 0, 2), d.data(), static_cast<int>(d.size()),
                port[0]); // from ourselves
    EXPECT_EQ(ip_route_total(nullptr), before);

    // RIP-98 keeps a host route to its sender, then a triggered update goes
    // to the peers with only the changed routes.
    run(rip_cmd, "rip add 10.44.0.9 600");
    g_out.clear();
    const Bytes r98{RIP_RESPONSE, RIP_98, 0, 0, 10, 80, 0, 0, 16, 2};
    rip_receive(T, r98.data(), static_cast<int>(r98.size()), port[0]);
    ASSERT_NE(ip_route_find(T, 32), nullptr);
    std::vector<Bytes> sent = payloads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{2, 98, 0, 0, 10, 44, 0, 3, 32, 1, 10, 80, 0, 0, 16, 3}));
    for (IpRoute* x = g_ip_routes; x; x = list_next(x))
        EXPECT_EQ(x->flags & IP_ROUTE_CHANGED, 0);
}

TEST_F(Rip, TheCommand) {
    struct Case {
        const char* line;
        const char* expect;
    } cases[] = {
        {"rip add 10.44.0.9 30", "Ok\n"},
        {"rip add 0.0.0.0 30", "Error (1)\n"},
        {"rip refuse 10.44.0.7", "Ok\n"},
        {"rip ignore 10.99.0.0 16", "Ok\n"},
        {"rip timeout 600", "RIP Timeout = 600 secs\n"},
        {"rip learn on", "Route learning is ON\n"},
        {"rip status", "RIP Status:\n\n  Broadcast to:\t\n  IP Address     Interval     Left\n  "
                       "10.44.0.9           30s      30s\n\n"
                       "  Refuse from:\t10.44.0.7  \n  Ignore routes:\t10.99.0.0/16  \n  RIP "
                       "Timeout:\t600s\n  Learn mode:\tON\n\n"},
        {"rip accept 10.44.0.7", "10.44.0.7 accepted\n"},
        {"rip accept 10.44.0.7", "10.44.0.7 not found\n"},
        {"rip drop 10.44.0.9", "10.44.0.9 dropped\n"},
        {"rip learn off", "Route learning is OFF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(rip_cmd, c.line), c.expect);
    }
}
