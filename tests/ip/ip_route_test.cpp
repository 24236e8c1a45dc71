// The route table, its commands and its files.
#include "support/ip_fixture.h"

#include <cstdio>

#include "ip/ip_cmd.h"
#include "support/work_dir.h"

using namespace iptest;

TEST_F(IpStack, LongestPrefixWinsAndEqualPrefixesGoToTheLaterRoute) {
    ASSERT_EQ(ip_route_add(addr(44, 0, 0, 0), 8, "44.9.9.9", 1, 'd', 2, 0, false), 0);
    ASSERT_EQ(ip_route_add(addr(44, 1, 0, 0), 16, "44.1.1.1", 1, 'd', 2, 0, false), 0);
    EXPECT_EQ(ip_route_lookup(addr(44, 1, 2, 3))->bits, 16);
    // Stored as given, not masked: both /16 routes match; the later wins.
    ASSERT_EQ(ip_route_add(addr(44, 1, 9, 9), 16, "44.1.9.1", 2, 'd', 2, 0, false), 0);
    EXPECT_STREQ(ip_route_lookup(addr(44, 1, 2, 3))->gateway, "44.1.9.1");
    EXPECT_EQ(ip_route_add(addr(44, 1, 9, 9), 16, nullptr, 1, 'd', 1, 0, false), IP_ERR_OPTION);
    EXPECT_EQ(ip_route_add(addr(44, 2, 0, 0), 16, nullptr, 9, 'd', 1, 0, false), -10);
    EXPECT_EQ(ip_route_add(addr(44, 2, 0, 0), 16, nullptr, 1, 'x', 1, 0, false), IP_ERR_OPTION);
    // A 0/0 route in the list wins over the default route; DROP of 0.0.0.0
    // 0 takes the list route, then the default.
    ASSERT_EQ(ip_route_set_default(1, nullptr, 'd'), 0);
    ASSERT_EQ(ip_route_add(0, 0, nullptr, 2, 'd', 1, 0, false), IP_ERR_OPTION);
    ASSERT_EQ(ip_route_delete_default(), 0);
    ASSERT_EQ(ip_route_add(0, 0, nullptr, 2, 'd', 1, 0, false), 0);
    ASSERT_EQ(ip_route_set_default(1, nullptr, 'd'), 0);
    EXPECT_EQ(ip_route_lookup(addr(8, 8, 8, 8))->port_number, 2);
    EXPECT_EQ(run(ip_cmd, "IP ROUTE DROP 0.0.0.0 0"), "Ok\n");
    EXPECT_EQ(ip_route_lookup(addr(8, 8, 8, 8)), g_ip_default_route);
    EXPECT_EQ(run(ip_cmd, "IP ROUTE DROP 0.0.0.0 0"), "Ok\n");
    EXPECT_EQ(ip_route_lookup(addr(8, 8, 8, 8)), nullptr);
}

TEST_F(IpStack, LearnedRoutesStayOnePeriodUnreachableThenGo) {
    ASSERT_EQ(ip_route_add(addr(44, 5, 0, 0), 16, nullptr, 1, 'd', 3, 60, false), 0);
    IpRoute* r = ip_route_find(addr(44, 5, 0, 0), 16);
    timer_poll_at(61000);
    ASSERT_EQ(ip_route_find(addr(44, 5, 0, 0), 16), r);
    EXPECT_EQ(r->metric, 16);
    timer_poll_at(122000);
    EXPECT_EQ(ip_route_find(addr(44, 5, 0, 0), 16), nullptr);
}

TEST_F(IpStack, RouteCommandsAndTheirTexts) {
    EXPECT_EQ(run(ip_cmd, "IP ROUTE ADD 44.1.0.0/16 44.1.1.1 1 d"), "Ok\n");
    EXPECT_EQ(run(ip_cmd, "IP R ADD 44.2.0.0/16 * 0 e"), "Ok\n"); // 'e' without gateway
    EXPECT_EQ(run(ip_cmd, "IP R ADDP 44.3.0.0/16 encap 44.3.3.3"), "Ok\n");
    EXPECT_EQ(run(ip_cmd, "IP ROUTE LOOKUP 44.1.2.3"),
              "Route to 44.1.2.3/16 is via 44.1.1.1 on port 1, mode d\n");
    EXPECT_EQ(run(ip_cmd, "IP ROUTE LOOKUP 192.0.2.1"), "Route to 192.0.2.1 not found\n");
    EXPECT_EQ(run(ip_cmd, "IP ROUTE FROB"), "Subcmds: ADD, DROP, DEFAULT, LIST, LOAD, LOOKUP\n");
    EXPECT_EQ(run(ip_cmd, "IP ROUTE ADD 44.1.0.0/33 * 1 d"), "Error 12 (bad argument)\n");
    const std::string list = run(ip_cmd, "IP ROUTE LIST 44.0.0.0 8 e");
    EXPECT_EQ(list,
              "IP Routes:\n\n"
              "Destination     Len  Gateway                   Port  Mode  Metric  Timer  Flg\n"
              "44.2.0.0         16  0.0.0.0                   0     e     1       0       \n"
              "44.3.0.0         16  44.3.3.3                  0     e     2       0      P\n"
              "(End of list)\n");
    // A user sees neither private routes nor private addresses.
    const std::string user = run(ip_cmd, "IP ROUTES", LEVEL_USER);
    EXPECT_NE(user.find("44.1.0.0"), std::string::npos);
    EXPECT_EQ(user.find("44.3.0.0"), std::string::npos);
    EXPECT_EQ(user.find("10.44.0.0"), std::string::npos);
    // The datagrams of an 'e' route without a gateway are counted.
    EXPECT_EQ(ip_send(addr(10, 44, 0, 2), addr(44, 2, 1, 1), IP_PROTO_UDP, 0, 0,
                      reinterpret_cast<const uint8_t*>("x"), 1, 0, false),
              IP_ERR_NO_GATEWAY);
    EXPECT_EQ(g_stats.ip_no_gateway, 1u);
}

// Lines with fewer words than their command reads at most: each handler is
// handed exactly the words typed (no terminator behind them), so a read past
// the last word shows under the sanitizer.
TEST_F(IpStack, CommandsWithFewerWordsThanTheyMayTake) {
    ASSERT_EQ(ip_route_add(addr(44, 2, 0, 9), 32, nullptr, 1, 'd', 1, 0, false), 0);
    ASSERT_EQ(ip_route_add(addr(44, 3, 0, 0), 16, nullptr, 1, 'd', 1, 0, false), 0);
    struct Case {
        const char* line;
        const char* expect;
    } cases[] = {
        {"IP ROUTE DROP 44.2.0.9", "Ok\n"}, // no length: the host route
        {"IP ROUTE DROP 44.2.0.9", "No such route: 44.2.0.9/32\n"},
        {"IP ROUTE D 44.3.0.0", "No such route: 44.3.0.0/32\n"}, // a /16 is no host route
        {"IP ROUTE DROP 44.3.0.0 16", "Ok\n"},
        {"IP ROUTE DROP default", "No such route: default\n"},
        {"IP ROUTE DROP", "Syntax: IP R[oute] D[rop] <host> <len>\n"},
        {"IP ROUTE DEFAULT 1", "Ok\n"},
        {"IP BAN ADD 192.0.2.9", "Ok\n"},
        {"IP BAN DROP 192.0.2.9", "Ok\n"},
        {"IP BAN PORT ADD TCP 25", "Ok\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(ip_cmd, c.line), c.expect) << c.line;
    EXPECT_EQ(ip_route_find(addr(44, 3, 0, 0), 16), nullptr);
    ASSERT_NE(g_ip_default_route, nullptr);
    EXPECT_EQ(g_ip_default_route->port_number, 1);
}

// The route script splits its lines itself: a drop without a length there
// takes the host route too.
TEST_F(IpStack, IprouteSysLinesWithoutTheirLastWords) {
    WorkDir dir;
    dir.write("IPROUTE.SYS", "ip route add 44.2.0.9/32 * 1 d\n"
                             "ip route add 44.2.0.10/32 * 1 d\n"
                             "ip route d 44.2.0.9\n"
                             "ip route d\n"
                             "ip ban\n"
                             "ip\n");
    ASSERT_EQ(ip_load_routes(), 0);
    EXPECT_EQ(ip_route_find(addr(44, 2, 0, 9), 32), nullptr);
    EXPECT_NE(ip_route_find(addr(44, 2, 0, 10), 32), nullptr);
}

TEST_F(IpStack, IprouteSysAndTheTunnelFiles) {
    WorkDir dir;
    dir.write("IPROUTE.SYS", "; a comment\n"
                             "ip route add 44.10.0.0/16 44.10.0.1 1 d\n"
                             "acl permit * *\n"
                             "frob this line\n"
                             "ip route add 44.11.0.0/16 * 2 r\n");
    dir.write("encap.json", "{\"encap\": [{\"network\": \"44.20.0.0\", \"cidr\": \"16\", "
                            "\"gatewayIP\": \"192.0.2.20\"},"
                            " {\"encapType\": \"GRE\", \"network\": \"44.21.0.0\", \"cidr\": "
                            "\"16\", \"gatewayIP\": \"192.0.2.21\"},"
                            " {\"encapType\": \"IPIP\", \"network\": \"44.22.0.0\", \"cidr\": "
                            "\"16\", \"gatewayIP\": \"192.0.2.22\"},"
                            " {\"network\": \"44.23.0.0\", \"gatewayIP\": \"192.0.2.23\"}]}");
    ASSERT_EQ(ip_load_routes(), 0);
    EXPECT_NE(ip_route_find(addr(44, 10, 0, 0), 16), nullptr);
    EXPECT_EQ(ip_route_find(addr(44, 11, 0, 0), 16)->mode, 'r');
    EXPECT_EQ(acl_rule_count(), 1);
    // Loading cleared the routes the fixture made by hand.
    EXPECT_EQ(ip_route_find(addr(10, 44, 0, 0), 24), nullptr);
    const IpRoute* e = ip_route_find(addr(44, 20, 0, 0), 16);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mode, 'e');
    EXPECT_TRUE(e->flags & IP_ROUTE_PRIVATE);
    EXPECT_EQ(ip_route_find(addr(44, 21, 0, 0), 16), nullptr); // GRE is skipped
    EXPECT_NE(ip_route_find(addr(44, 22, 0, 0), 16), nullptr);
    EXPECT_EQ(ip_route_find(addr(44, 23, 0, 0), 16), nullptr); // no "cidr"
    // Without encap.json the text lists are read.
    std::remove("encap.json");
    ip_route_clear();
    dir.write("ENCAP.TXT", "route addprivate 44.30.0.0/16 encap 192.0.2.30\nshort line\n");
    dir.write("XENCAP.TXT", "route addprivate 44.31.0.0/16 u 192.0.2.31 9400\n");
    ASSERT_EQ(ip_read_encap(), 0);
    EXPECT_EQ(ip_route_find(addr(44, 30, 0, 0), 16)->mode, 'e');
    const IpRoute* u = ip_route_find(addr(44, 31, 0, 0), 16);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mode, 'u');
    EXPECT_EQ(u->port_number, 9400);
}

TEST(IpNames, AmateurNetworkNamesAndAddresses) {
    const struct {
        const char* text;
        bool net44;
    } cases[] = {
        {"q1abc.ampr.org", true}, {"Q1ABC.AMPR.ORG", true},    {"44.1.2.3", true},
        {"44.200.0.1", true},     {"10.44.0.1", false},        {"ampr.org.example", false},
        {"q1abc.ampr", false},    {"44.q1abc.example", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ip_is_net44_name(c.text), c.net44) << c.text;
    EXPECT_FALSE(ip_is_net44_name(nullptr));
}
