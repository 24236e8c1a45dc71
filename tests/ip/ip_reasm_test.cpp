// Reassembly of datagrams for the node: pieces in any order, the three
// fragment attacks, holes that cannot be filled, and what a flood of
// datagrams that never complete may cost.
#include "support/ip_fixture.h"

#include "base/mbuf.h"
#include "ip/icmp.h"

using namespace iptest;

namespace {
// The pieces of an echo request of `size` data bytes cut at `cut` bytes.
std::vector<Bytes> pieces(uint16_t id, int size, int cut, uint32_t src = addr(10, 44, 0, 1)) {
    Bytes whole = icmp(ICMP_ECHO, 0, Bytes(static_cast<size_t>(size), 0x33));
    std::vector<Bytes> out;
    for (int at = 0; at < static_cast<int>(whole.size()); at += cut) {
        int n = std::min(cut, static_cast<int>(whole.size()) - at);
        bool more = at + n < static_cast<int>(whole.size());
        Dgram d{.src = src, .id = id, .frag = static_cast<uint16_t>((more ? IP_MF : 0) | (at / 8))};
        out.push_back(datagram(d, Bytes(whole.begin() + at, whole.begin() + at + n)));
    }
    return out;
}
} // namespace

TEST_F(IpStack, PiecesInAnyOrderMakeTheDatagram) {
    auto p = pieces(5, 600, 200);
    ASSERT_EQ(p.size(), 4u);
    for (int i = 3; i >= 1; i--) {
        receive(0, p[static_cast<size_t>(i)]);
        EXPECT_TRUE(g_out.empty());
    }
    receive(0, p[0]); // the piece that fills the last gap
    ASSERT_FALSE(g_out.empty());
    EXPECT_EQ(g_out[0].data[20], ICMP_ECHO_REPLY);
    EXPECT_EQ(g_stats.ip_reassembled, 1u);
    EXPECT_EQ(ip_reasm_count(), 0);
}

TEST_F(IpStack, FragmentAttacksAreRefusedWhenComplete) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        const char* event;
        uint32_t StatsCounters::*counter;
    };
    // A first piece of 64 bytes.
    auto tiny = pieces(6, 100, 64);
    // A second piece starting inside the first (offset 72, first 80 long).
    Bytes echo = icmp(ICMP_ECHO, 0, Bytes(120, 1));
    std::vector<Bytes> overlap = {
        datagram({.id = 7, .frag = IP_MF}, Bytes(echo.begin(), echo.begin() + 80)),
        datagram({.id = 7, .frag = 9}, Bytes(echo.begin() + 72, echo.end()))};
    // A last piece that would end beyond 65535 bytes.
    std::vector<Bytes> overrun = {
        datagram({.id = 8, .frag = IP_MF}, Bytes(echo.begin(), echo.begin() + 80)),
        datagram({.id = 8, .frag = IP_MF | 10}, Bytes(65520 - 80, 0)),
        datagram({.id = 8, .frag = 8190}, Bytes(200, 0))};
    Case cases[] = {
        {"tiny", tiny, "Tiny Fragment Attack from 10.44.0.1", &StatsCounters::ip_tiny_frags},
        {"overlap", overlap, "Overlapping Fragment Attack from 10.44.0.1",
         &StatsCounters::ip_overlap_frags},
        {"overrun", overrun, "Fragment Overrun Attack from 10.44.0.1",
         &StatsCounters::ip_huge_frags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before = g_stats.*c.counter;
        for (const Bytes& b : c.pieces)
            receive(0, b);
        EXPECT_EQ(g_stats.*c.counter, before + 1);
        EXPECT_STREQ(g_ids_last_event, c.event);
        EXPECT_TRUE(g_out.empty()); // nothing delivered, nothing answered
        EXPECT_EQ(ip_reasm_count(), 0);
    }
}

TEST_F(IpStack, APieceThatIsNotWholeUnitsRefusesTheDatagram) {
    Bytes echo = icmp(ICMP_ECHO, 0, Bytes(200, 1));
    // 100 bytes with MF: the next piece would leave a hole of 4 bytes that
    // no map of 8-byte units can show.
    receive(0, datagram({.id = 9, .frag = IP_MF}, Bytes(echo.begin(), echo.begin() + 100)));
    receive(0, datagram({.id = 9, .frag = 13}, Bytes(echo.begin() + 104, echo.end())));
    EXPECT_TRUE(g_out.empty());
    EXPECT_GE(g_stats.ip_reasm_fails, 1u);
}

TEST_F(IpStack, PendingDatagramsTimeOutAndAreBoundedInNumberAndBytes) {
    // A whole datagram that reuses a pending id discards the pieces.
    receive(0, pieces(10, 300, 104)[0]);
    EXPECT_EQ(ip_reasm_count(), 1);
    receive(0, datagram({.id = 10}, icmp(ICMP_ECHO, 0)));
    EXPECT_EQ(ip_reasm_count(), 0);
    // 30 seconds without a piece: gone, counted.
    receive(0, pieces(11, 300, 104)[0]);
    timer_poll_at(31000);
    EXPECT_EQ(ip_reasm_count(), 0);
    EXPECT_EQ(g_stats.ip_reasm_fails, 1u);
    // A flood of first pieces that never complete holds a bounded amount.
    int live = g_mem.live;
    for (int id = 0; id < 100000; id++) {
        receive(0,
                pieces(static_cast<uint16_t>(id), 2000, 1480,
                       addr(10, 44, static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id)))[0]);
        ASSERT_LE(ip_reasm_count(), IP_REASM_MAX_DATAGRAMS);
        ASSERT_LE(ip_reasm_bytes(), IP_REASM_MAX_BYTES);
    }
    EXPECT_LE(g_mem.live - live, 3 * IP_REASM_MAX_DATAGRAMS);
}
