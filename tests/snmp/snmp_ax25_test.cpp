// The NET/ROM node table as a manager reads it: rows named by the
// callsign's text and walked in name order, and the route slots each in
// their own group of columns.
#include <string>

#include "netrom/nr_fixture.h"
#include "snmp/snmp.h"

using namespace nrtest;

namespace {

class SnmpNodes : public NetromTest {
  protected:
    void SetUp() override {
        NetromTest::SetUp();
        ASSERT_EQ(snmp_ax25_register(), 0);
    }
    void TearDown() override {
        snmp_mib_clear();
        NetromTest::TearDown();
    }
    static std::string name_of(const SnmpOid& o) {
        std::string s;
        for (int i = 0; i < o.len; i++)
            s += (i ? "." : "") + std::to_string(o.sub[i]);
        return s;
    }
    static std::string text_of(const SnmpValue& v) {
        int64_t n = 0;
        if (v.tag == SNMP_T_STRING) return std::string(v.data, v.data + v.len);
        if (v.tag == SNMP_T_INTEGER && snmp_value_number(&v, &n)) return std::to_string(n);
        return "tag " + std::to_string(v.tag);
    }
    static std::string get(const std::string& name) {
        SnmpOid o{};
        o.len = snmp_oid_parse(name.c_str(), o.sub, SNMP_OID_MAX);
        SnmpValue v{};
        return snmp_mib_get(&o, &v) == 0 ? text_of(v) : "none";
    }
};

TEST_F(SnmpNodes, RowsByCallsignTextAndRouteSlotsByColumn) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p, 200);
    neighbour("Q3BBB", p, 200);
    neighbour("Q3CCC", p, 200);
    // Learned in this order, named by their text: Q4ABC comes first.
    ASSERT_NE(update("Q5DST", "DST", "Q3AAA", p, 180), nullptr);
    ASSERT_NE(update("Q5DST", "DST", "Q3BBB", p, 150), nullptr);
    ASSERT_NE(update("Q5DST", "DST", "Q3CCC", p, 120), nullptr);
    ASSERT_NE(update("Q4ABC", "ABC", "Q3AAA", p, 100), nullptr);

    const std::string table = "1.3.6.1.3.298.4.1";
    const std::string q4abc = "81.52.65.66.67", q5dst = "81.53.68.83.84";
    SnmpOid o{};
    o.len = snmp_oid_parse((table + ".1").c_str(), o.sub, SNMP_OID_MAX);
    ASSERT_EQ(snmp_mib_next(&o), 0);
    EXPECT_EQ(name_of(o), table + ".1." + q4abc);
    ASSERT_EQ(snmp_mib_next(&o), 0);
    EXPECT_EQ(name_of(o), table + ".1." + q5dst);
    EXPECT_EQ(get(table + ".1." + q5dst), "Q5DST");
    EXPECT_EQ(get(table + ".2." + q5dst), "DST");
    EXPECT_EQ(get(table + ".3." + q5dst), "3");

    // Columns 4..7 the best route, 8..11 the second, 12..15 the third:
    // neighbour, port, quality.
    struct Case {
        int column;
        const char* value;
    };
    const Case cases[] = {{4, "Q3AAA"}, {5, "1"},      {6, "180"}, {8, "Q3BBB"}, {9, "1"},
                          {10, "150"},  {12, "Q3CCC"}, {13, "1"},  {14, "120"}};
    for (const Case& c : cases)
        EXPECT_EQ(get(table + "." + std::to_string(c.column) + "." + q5dst), c.value)
            << "column " << c.column;
    // A node with one route leaves the other slots empty.
    EXPECT_EQ(get(table + ".8." + q4abc), "");
    EXPECT_EQ(get(table + ".10." + q4abc), "0");
    EXPECT_EQ(get(table + ".1.81.57"), "none");
}
} // namespace
