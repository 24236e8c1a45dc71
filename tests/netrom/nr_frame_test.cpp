// The layer 3 frame, aliases, addresses, local calls and the quality
// arithmetic.
#include "nr_fixture.h"

namespace nrtest {
namespace {

TEST(NrFrame, HeaderNeedsFifteenBytesAndPlausibilityLooksAtTheL4Header) {
    Bytes f = l3_frame("Q1ABC", "Q3XYZ", 7, {});
    L3Header h;
    EXPECT_EQ(l3_header_parse(&h, f.data(), 14), -1);
    ASSERT_EQ(l3_header_parse(&h, f.data(), 15), 15);
    EXPECT_EQ(h.ttl, 7);
    EXPECT_EQ(ax25_addr_compare(h.dest, addr_of("Q3XYZ").data()), AX25_ADDR_SAME);
    uint8_t out[L3_HEADER_LEN];
    EXPECT_EQ(l3_header_build(&h, out), out + L3_HEADER_LEN);
    EXPECT_EQ(0, std::memcmp(out, f.data(), L3_HEADER_LEN));

    struct {
        const char* tail;
        int len;
        int netrom;
    } cases[] = {
        {"HELLO", 20, 0},  // five capitals: text from a station that is no router
        {"AB CD", 20, 0},  // blanks count as text
        {"HEL\0O", 20, 1}, // a zero byte among them
        {"HELLO", 19, 1},  // too short to tell
        {"HI!!!", 20, 1},
    };
    for (auto& c : cases) {
        Bytes t = l3_frame("Q1ABC", "Q3XYZ", 7, Bytes(c.tail, c.tail + 5));
        EXPECT_EQ(l3_frame_is_netrom(t.data(), c.len), c.netrom) << c.tail << " " << c.len;
    }
}

TEST(NrFrame, AliasRules) {
    struct {
        const char* alias;
        int ok;
    } checks[] = {{"ABCDEF", 0}, {"ABCDEFG", -1}, {"AB CD", -1}, {"", -1},
                  {"#TEMP", 0},  {"A\x01", -1},   {"~!", 0}};
    for (auto& c : checks)
        EXPECT_EQ(nr_alias_check(c.alias), c.ok) << c.alias;
    char out[7];
    EXPECT_TRUE(nr_alias_parse(reinterpret_cast<const uint8_t*>("AB CDEF"), out));
    EXPECT_STREQ(out, "AB");
    EXPECT_FALSE(nr_alias_parse(reinterpret_cast<const uint8_t*>("      "), out));
    uint8_t padded[6];
    nr_alias_pad(padded, "XY");
    EXPECT_EQ(0, std::memcmp(padded, "XY    ", 6));
}

TEST(NrQuality, ScaleTripTimeAndNeighbourConversion) {
    struct {
        int a, b, scaled;
    } scale[] = {{255, 255, 254}, {192, 100, 75}, {0, 200, 0}, {200, 0, 0}, {128, 255, 128}};
    for (auto& c : scale)
        EXPECT_EQ(nr_quality_scale(c.a, c.b), c.scaled) << c.a << "x" << c.b;
    struct {
        int tt, q;
    } from_tt[] = {{0, 255}, {59999, 1}, {60000, 0}, {300, 117}, {100, 183}};
    for (auto& c : from_tt)
        EXPECT_EQ(nr_quality_from_tt(c.tt), c.q) << c.tt;
    // What a (X)NET neighbour's quality becomes before scaling.
    EXPECT_EQ(nr_quality_from_tt(6376 - 25 * 255), 254);
    EXPECT_EQ(nr_quality_from_tt(6376 - 25 * 200), 40);
}

class NrLocal : public NetromTest {};

TEST_F(NrLocal, QualadjustDefaultAndPatterns) {
    Bytes call = addr_of("Q1ABC-3");
    EXPECT_EQ(nr_qualadjust_apply(call.data(), 200), 200);
    nr_qualadjust_parse("default 255");
    EXPECT_EQ(nr_qualadjust_apply(call.data(), 200), 200);
    nr_qualadjust_parse("Q1* 128");
    nr_qualadjust_parse("justoneword");
    EXPECT_EQ(nr_qualadjust_apply(call.data(), 201), 101);
    EXPECT_EQ(nr_qualadjust_apply(addr_of("Q3XYZ").data(), 201), 201);
    nr_qualadjust_parse("DEFAULT 0");
    EXPECT_EQ(nr_qualadjust_apply(addr_of("Q3XYZ").data(), 201), 0);
}

TEST_F(NrLocal, ResolveNeedsNetromAndAKnownNode) {
    Port* p = nr_port(1);
    neighbour("Q3XYZ", p);
    ASSERT_NE(update("Q3XYZ", "XYZ", "Q3XYZ", p, 150), nullptr);
    NrSockAddr a;
    ASSERT_EQ(nr_addr_resolve(&a, "xyz", 80), 0);
    EXPECT_EQ(a.family, NR_SOCKADDR_FAMILY);
    EXPECT_EQ(ax25_addr_compare(a.node, addr_of("Q3XYZ").data()), AX25_ADDR_SAME);
    EXPECT_EQ(a.value, 80);
    g_mode &= ~MODE_NETROM;
    EXPECT_EQ(nr_addr_resolve(&a, "Q3XYZ", 80), -1);
    g_mode |= MODE_NETROM;
    EXPECT_EQ(nr_addr_resolve(&a, "Q9NONE", 80), -1);
    char text[32];
    ASSERT_EQ(nr_addr_make(&a, "Q1ABC-1", "Q3XYZ", 0), 0);
    EXPECT_STREQ(nr_addr_text(&a, text, sizeof text), "Q1ABC-1@Q3XYZ");
    EXPECT_EQ(nr_addr_make(&a, "", "Q3XYZ", 0), -1);
}

TEST_F(NrLocal, LocalNodeLivesWhileAListenerHoldsItsCall) {
    NrLocalNode rec{};
    ax25_addr_from_text(rec.call, "Q1NODE-5");
    ax25_addr_from_text(rec.alias, "APPL");
    ASSERT_EQ(nr_add_local_node(&rec, LISTEN_CONNECT, 100, nullptr, 0, 0, 0), 0);
    NetromNode* n = find("Q1NODE-5");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->slots[0].quality, 150); // APPLQUAL for quality 0
    ASSERT_EQ(nr_add_local_node(&rec, LISTEN_CONNECT, 101, nullptr, 0, 0, 90), 0);
    EXPECT_TRUE(n->flags & NF_LOCAL);
    EXPECT_STREQ(n->alias, "APPL");
    EXPECT_EQ(n->slots[0].quality, 90); // refreshed at the quality of the last registration
    EXPECT_EQ(nr_add_local_node(&rec, LISTEN_CONNECT, 100, nullptr, 0, 0, 0),
              -1); // duplicate listener
    nr_remove_local_node(&rec, LISTEN_CONNECT, 100);
    EXPECT_EQ(find("Q1NODE-5"), n);
    nr_remove_local_node(&rec, LISTEN_CONNECT, 101);
    EXPECT_EQ(find("Q1NODE-5"), nullptr);
    EXPECT_EQ(nr_local_call_find(rec.call), nullptr);
}

TEST_F(NrLocal, NothingStartsWithNetromSwitchedOff) {
    nr_cleanup();
    g_mode &= ~MODE_NETROM;
    timer_reset();
    EXPECT_EQ(nr_init(), 0);
    EXPECT_EQ(nr_local_call_find(g_nodecall_addr), nullptr);
    EXPECT_EQ(node_count(), 0);
    // No pools were made: no neighbour can be entered.
    Ax25Path path{};
    ax25_addr_from_text(path.dest, "Q3XYZ");
    EXPECT_EQ(route_find_or_create(&path, nr_port(1), 200, 0, 0, 0, 0, 0), nullptr);
    g_mode |= MODE_NETROM;
}

} // namespace
} // namespace nrtest
