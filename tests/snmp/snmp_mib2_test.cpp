// MIB-II tables over the node's own IP stack: connection states as the MIB
// numbers them and a connection dropped by a Set, routes in the standard
// columns with their masks and ages, UDP endpoints of the own stack only,
// and the listeners named alike by a walk and by a Get.
#include <string>

#include "support/ip_fixture.h"

#include "ip/tcp.h"
#include "snmp/snmp.h"

using namespace iptest;

namespace {
const uint32_t NODE = addr(10, 44, 0, 2), PEER = addr(10, 44, 0, 1);

// A value as text: "INTEGER 5", "IpAddress 255.0.0.0", "none".
std::string text_of(const SnmpValue& v) {
    int64_t n = 0;
    if (v.tag == SNMP_T_INTEGER && snmp_value_number(&v, &n)) return "INTEGER " + std::to_string(n);
    if (v.tag == SNMP_T_IPADDR && v.len == 4)
        return "IpAddress " + std::to_string(v.data[0]) + "." + std::to_string(v.data[1]) + "." +
               std::to_string(v.data[2]) + "." + std::to_string(v.data[3]);
    return "tag " + std::to_string(v.tag);
}

std::string get(const std::string& name) {
    SnmpOid o{};
    o.len = snmp_oid_parse(name.c_str(), o.sub, SNMP_OID_MAX);
    SnmpValue v{};
    if (o.len <= 0 || snmp_mib_get(&o, &v) != 0) return "none";
    return text_of(v);
}

int set(const std::string& name, int32_t value, bool commit) {
    SnmpOid o{};
    o.len = snmp_oid_parse(name.c_str(), o.sub, SNMP_OID_MAX);
    SnmpValue v{};
    snmp_value_int(&v, value);
    return snmp_mib_set(&o, &v, commit);
}

// The names a walk gives inside prefix, from prefix on.
std::string walk(const std::string& prefix) {
    SnmpOid o{}, p{};
    o.len = p.len = snmp_oid_parse(prefix.c_str(), p.sub, SNMP_OID_MAX);
    std::copy(p.sub, p.sub + p.len, o.sub);
    std::string seen;
    while (snmp_mib_next(&o) == 0 && o.len > p.len &&
           snmp_oid_compare(o.sub, p.len, p.sub, p.len) == 0) {
        for (int i = 0; i < o.len; i++)
            seen += (i ? "." : "") + std::to_string(o.sub[i]);
        seen += " ";
    }
    return seen;
}

// The fixture's clock starts at 0.
void advance_ticks(int ticks) {
    for (uint32_t ms = 55; ms <= static_cast<uint32_t>(ticks) * 55; ms += 55)
        timer_poll_at(ms);
}

class SnmpMib2 : public IpStack {
  protected:
    void SetUp() override {
        IpStack::SetUp();
        g_cfg.max_tcp = 20;
        ASSERT_EQ(tcp_init(), 0);
        ASSERT_EQ(snmp_mib2_register(), 0);
    }
    void TearDown() override {
        snmp_mib_clear();
        tcp_deinit();
        IpStack::TearDown();
    }
};

TEST_F(SnmpMib2, ConnectionStatesAndADropBySet) {
    struct Case {
        int state;
        int mib;
    };
    const Case cases[] = {{TCP_SYN_SENT, 3}, {TCP_ESTABLISHED, 5}, {TCP_CLOSE_WAIT, 8},
                          {TCP_LAST_ACK, 9}, {TCP_CLOSING, 10},    {TCP_TIME_WAIT, 11},
                          {TCP_FINWAIT2, 7}, {TCP_SYN_RCVD, 4}};
    uint16_t remote = 40000;
    for (const Case& c : cases) {
        Tcb* t = tcp_tcb_new(tcp_key(NODE, 23, PEER, ++remote));
        ASSERT_NE(t, nullptr);
        t->state = c.state;
        std::string row = "10.44.0.2.23.10.44.0.1." + std::to_string(remote);
        EXPECT_EQ(get("1.3.6.1.2.1.6.13.1.1." + row), "INTEGER " + std::to_string(c.mib))
            << "state " << c.state;
        EXPECT_EQ(get("1.3.6.1.2.1.6.13.1.5." + row), "INTEGER " + std::to_string(remote));
    }
    // deleteTCB drops the connection at once, and nothing goes to the peer.
    std::string state = "1.3.6.1.2.1.6.13.1.1.10.44.0.2.23.10.44.0.1.40001";
    EXPECT_EQ(set(state, 11, false), SNMP_BAD_VALUE);
    EXPECT_EQ(set("1.3.6.1.2.1.6.13.1.3.10.44.0.2.23.10.44.0.1.40001", 12, false), SNMP_NO_SUCH);
    EXPECT_EQ(set(state, 12, false), SNMP_OK);
    ASSERT_NE(tcp_find_conn(tcp_key(NODE, 23, PEER, 40001)), nullptr) << "a check changes nothing";
    g_out.clear();
    EXPECT_EQ(set(state, 12, true), SNMP_OK);
    EXPECT_EQ(tcp_find_conn(tcp_key(NODE, 23, PEER, 40001)), nullptr);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(get(state), "none");
}

TEST_F(SnmpMib2, RoutesInTheStandardColumns) {
    // A learned route on port 1 that has run for 36 ticks (two seconds).
    ASSERT_EQ(ip_route_add(addr(44, 0, 0, 0), 8, nullptr, 1, 'd', 3, 600, false), 0);
    ASSERT_EQ(ip_route_add(addr(10, 46, 0, 0), 16, "10.44.0.9", 1, 'd', 1, 0, false), 0);
    advance_ticks(36);
    struct Case {
        const char* column;
        const char* learned; // 44.0.0.0/8
        const char* via;     // 10.46.0.0/16 through a gateway
    };
    const Case cases[] = {
        {"1", "IpAddress 44.0.0.0", "IpAddress 10.46.0.0"},
        {"2", "INTEGER 1", "INTEGER 1"},
        {"3", "INTEGER 3", "INTEGER 1"},
        {"4", "INTEGER -1", "INTEGER -1"},
        {"6", "INTEGER -1", "INTEGER -1"},
        {"7", "IpAddress 0.0.0.0", "IpAddress 10.44.0.9"},      // ipRouteNextHop
        {"8", "INTEGER 3", "INTEGER 4"},                        // ipRouteType
        {"9", "INTEGER 2", "INTEGER 1"},                        // ipRouteProto
        {"10", "INTEGER 2", nullptr},                           // ipRouteAge
        {"11", "IpAddress 255.0.0.0", "IpAddress 255.255.0.0"}, // ipRouteMask
        {"12", "INTEGER -1", "INTEGER -1"},                     // ipRouteMetric5
    };
    for (const Case& c : cases) {
        std::string col = std::string("1.3.6.1.2.1.4.21.1.") + c.column;
        EXPECT_EQ(get(col + ".44.0.0.0"), c.learned) << "column " << c.column;
        if (c.via) {
            EXPECT_EQ(get(col + ".10.46.0.0"), c.via) << "column " << c.column;
        }
    }
    EXPECT_EQ(get("1.3.6.1.2.1.4.21.1.13.44.0.0.0"), "none");
    // A second route to a destination does not make a second row: the
    // first one stands for it.
    ASSERT_EQ(ip_route_add(addr(10, 46, 0, 0), 24, nullptr, 2, 'd', 1, 0, false), 0);
    EXPECT_EQ(walk("1.3.6.1.2.1.4.21.1.1"),
              "1.3.6.1.2.1.4.21.1.1.10.44.0.0 1.3.6.1.2.1.4.21.1.1.10.45.0.0 "
              "1.3.6.1.2.1.4.21.1.1.10.46.0.0 1.3.6.1.2.1.4.21.1.1.44.0.0.0 ");
    EXPECT_EQ(get("1.3.6.1.2.1.4.21.1.11.10.46.0.0"), "IpAddress 255.255.0.0");
}

TEST_F(SnmpMib2, AddressRowsAreThePortsWithAnAddress) {
    port[1]->ipaddress = 0;
    EXPECT_EQ(walk("1.3.6.1.2.1.4.20.1.2"), "1.3.6.1.2.1.4.20.1.2.10.44.0.2 ");
    port[1]->ipaddress = NODE; // the same address is listed once, at its first port
    EXPECT_EQ(walk("1.3.6.1.2.1.4.20.1.2"), "1.3.6.1.2.1.4.20.1.2.10.44.0.2 ");
    EXPECT_EQ(get("1.3.6.1.2.1.4.20.1.2.10.44.0.2"), "INTEGER 1");
    port[1]->ipaddress = addr(10, 45, 0, 2);
    EXPECT_EQ(walk("1.3.6.1.2.1.4.20.1.2"),
              "1.3.6.1.2.1.4.20.1.2.10.44.0.2 1.3.6.1.2.1.4.20.1.2.10.45.0.2 ");
    EXPECT_EQ(get("1.3.6.1.2.1.4.20.1.2.10.45.0.2"), "INTEGER 2");
}

void ignore(uint32_t, uint16_t, const uint8_t*, int, uint16_t, void*) {}

TEST_F(SnmpMib2, UdpTableHoldsOnlyOwnStackEndpoints) {
    int own = udp_open(NODE, 5300, ignore, nullptr);
    ASSERT_GE(own, 0);
    int host = udp_open(0, 0, ignore, nullptr);
    ASSERT_GE(host, 0);
    EXPECT_EQ(walk("1.3.6.1.2.1.7.5.1"),
              "1.3.6.1.2.1.7.5.1.1.10.44.0.2.5300 1.3.6.1.2.1.7.5.1.2.10.44.0.2.5300 ");
    udp_close(host);
    udp_close(own);
}

TEST_F(SnmpMib2, ListenersAreNamedByEveryAddressAndByTheNodes) {
    const std::string rows = walk("1.3.6.1.2.1.6.20.1.3");
    ASSERT_NE(rows, "");
    // Each walked name reads back; the first under the node's own address
    // too, and under another address not at all.
    for (size_t at = 0, end; (end = rows.find(' ', at)) != std::string::npos; at = end + 1) {
        std::string name = rows.substr(at, end - at);
        EXPECT_EQ(name.rfind("1.3.6.1.2.1.6.20.1.3.1.0.0.0.0.", 0), 0u) << name;
        EXPECT_NE(get(name), "none") << name;
    }
    std::string port = rows.substr(0, rows.find(' '));
    port = port.substr(port.rfind('.') + 1);
    EXPECT_EQ(get("1.3.6.1.2.1.6.20.1.3.1.10.44.0.2." + port), "INTEGER " + port);
    EXPECT_EQ(get("1.3.6.1.2.1.6.20.1.2.1.10.44.0.2." + port), "IpAddress 0.0.0.0");
    EXPECT_EQ(get("1.3.6.1.2.1.6.20.1.3.1.10.44.0.3." + port), "none");
}
} // namespace
