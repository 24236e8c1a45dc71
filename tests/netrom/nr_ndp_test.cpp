// NDP datagrams: what reaches the node through layer 3 input, what it sends
// back, and the checksum against a sum written separately here.
#include <cstdlib>
#include <ctime>
#include <string>

#include "nr_fixture.h"

namespace nrtest {
namespace {

// The checksum as a peer computes it: 16-bit big-endian words over the
// two callsigns and the datagram, an odd byte padded, carries folded in.
uint16_t peer_checksum(const char* origin, const char* dest, const Bytes& dgram) {
    Bytes all = addr_of(origin);
    Bytes d = addr_of(dest);
    all.insert(all.end(), d.begin(), d.end());
    all.insert(all.end(), dgram.begin(), dgram.end());
    if (all.size() % 2) all.push_back(0);
    uint64_t sum = 0;
    for (size_t i = 0; i < all.size(); i += 2)
        sum += static_cast<uint64_t>(all[i]) * 256 + all[i + 1];
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

Bytes datagram(int src, int dst, const std::string& data, bool with_sum, const char* origin,
               const char* dest) {
    Bytes b{0x0F,
            0x13,
            0,
            0,
            0,
            static_cast<uint8_t>(src >> 8),
            static_cast<uint8_t>(src),
            static_cast<uint8_t>(dst >> 8),
            static_cast<uint8_t>(dst)};
    b.insert(b.end(), data.begin(), data.end());
    if (with_sum) {
        uint16_t s = peer_checksum(origin, dest, b);
        b[2] = static_cast<uint8_t>(s >> 8);
        b[3] = static_cast<uint8_t>(s);
    }
    return b;
}

class NrNdp : public NetromTest {
  protected:
    Port* p = nullptr;
    Ax25Link* link = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        link = up_link(p, "Q3NBR");
        g_ndp_stats = NdpStats{};
    }
    // The NDP datagrams the node sent towards the neighbour: L3 header off.
    std::vector<Bytes> sent() {
        l3_fair_send();
        std::vector<Bytes> out;
        for (const Bytes& f : link_frames(link))
            if (f.size() > 16 && f[15] == 0x0F && f[16] == 0x13)
                out.emplace_back(f.begin() + 15, f.end());
        l2_txq_clear(link);
        return out;
    }
};

TEST_F(NrNdp, DaytimeIsAnsweredToTheAskingPortOnly) {
    setenv("TZ", "UTC", 1);
    tzset();
    static std::string s_line;
    s_line.clear();
    g_nr_hooks.igate_to_rf = [](const char* line, int) { s_line = line; };
    struct Case {
        int src, dst;
        bool with_sum, corrupt;
        int answers, bad;
    } cases[] = {
        {1024, 13, false, false, 1, 0}, // no checksum: taken as it is
        {1024, 13, true, false, 1, 0},  // a checksum that holds
        {1024, 13, true, true, 0, 1},   // one that does not: counted, dropped
        {13, 13, false, false, 0, 0},   // daytime to daytime would ping-pong
        {1024, 7, false, false, 0, 0},  // nobody on port 7
    };
    uint32_t received = 0, bad = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src * 1000 + c.dst);
        Bytes d = datagram(c.src, c.dst, "", c.with_sum, "Q5FAR", "Q1NODE");
        if (c.corrupt) d[6] ^= 1;
        receive(p, "Q3NBR", l3_frame("Q5FAR", "Q1NODE", 5, d));
        std::vector<Bytes> out = sent();
        ASSERT_EQ(out.size(), static_cast<size_t>(c.answers));
        EXPECT_EQ(g_ndp_stats.received, ++received);
        bad += static_cast<uint32_t>(c.bad);
        EXPECT_EQ(g_ndp_stats.bad_checksum, bad);
        if (!c.answers) continue;
        const Bytes& r = out[0];
        EXPECT_EQ(r[5] << 8 | r[6], 13);
        EXPECT_EQ(r[7] << 8 | r[8], c.src);
        // The reply carries a checksum a peer accepts: summed whole, 0.
        ASSERT_NE(r[2] << 8 | r[3], 0);
        Bytes zeroed = r;
        zeroed[2] = zeroed[3] = 0;
        uint16_t want = peer_checksum("Q1NODE", "Q5FAR", zeroed);
        EXPECT_EQ(r[2] << 8 | r[3], want ? want : 0xFFFF);
        std::string text(r.begin() + 9, r.end());
        EXPECT_EQ(text, "\rSun Jun  1 12:00:30 2025\r");
    }
    // Port 88: a line for the APRS gateway, its control characters gone.
    receive(p, "Q3NBR",
            l3_frame("Q5FAR", "Q1NODE", 5,
                     datagram(1024, 88, "Q5FAR>APRS:\r\n>hi\x1b[2J", false, "", "")));
    EXPECT_EQ(s_line, "Q5FAR>APRS:>hi[2J");
    EXPECT_TRUE(sent().empty());
}

TEST_F(NrNdp, SendSizesAndMonitorText) {
    std::string data(NDP_DATA_MAX, 'x');
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(ndp_send(g_nodecall_addr, addr_of("Q5FAR").data(), 1024, 2000, bytes, NDP_DATA_MAX),
              0);
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 9u + NDP_DATA_MAX);
    EXPECT_EQ(
        ndp_send(g_nodecall_addr, addr_of("Q5FAR").data(), 1024, 2000, bytes, NDP_DATA_MAX + 1),
        NDP_ERR_SIZE);
    char text[300];
    Bytes d = datagram(1024, 13, "ab\x01", false, "", "");
    ndp_monitor_text(d.data(), static_cast<int>(d.size()), 0, text, sizeof text);
    EXPECT_STREQ(text, "   NDP: src=1024, dst=13, len=3\r");
    ndp_monitor_text(d.data(), static_cast<int>(d.size()), 1, text, sizeof text);
    EXPECT_STREQ(text, "   NDP: src=1024, dst=13, len=3\r  ab.");
    ndp_monitor_text(d.data(), 8, 1, text, sizeof text);
    EXPECT_STREQ(text, "   NDP: {too short}\r");
    // A small buffer is filled and ended, not overrun.
    char small[12];
    EXPECT_EQ(ndp_monitor_text(d.data(), static_cast<int>(d.size()), 1, small, sizeof small), 11);
    EXPECT_EQ(std::string(small), "   NDP: src");
}

// What host programs' listeners of a local call are given: their own user
// value (they find their owner by it), the TTL and the protocol extension
// as flags, datagrams only to datagram listeners and every packet to raw
// ones, the extension header left out for listeners by protocol.
TEST_F(NrNdp, ListenersOfALocalCallGetTheirValueTtlAndExtension) {
    struct Seen {
        uintptr_t value;
        int flags;
        Bytes data;
    };
    static std::vector<Seen> s_seen;
    s_seen.clear();
    ListenerCallback record = [](const void*, const uint8_t* data, int length, const void*, Port*,
                                 uintptr_t value, int flags) {
        s_seen.push_back(Seen{value, flags, Bytes(data, data + length)});
        return 1;
    };
    Bytes app = addr_of("Q1APP");
    ASSERT_EQ(nr_listen(app.data(), LISTEN_DATAGRAM, 0, record, 11, 0), 0);
    ASSERT_EQ(nr_listen(app.data(), LISTEN_DATAGRAM_PID, 0x0F42, record, 12, 0), 0);
    ASSERT_EQ(nr_listen(app.data(), LISTEN_RAW, 0, record, 13, 0), 0);
    Bytes ndp = datagram(1024, 5000, "hi", false, "", "");
    Bytes other = cat({{0x0F, 0x42, 0, 0, 0}, text_of("ext")});
    Bytes info = l4_info(1, 2);
    struct Case {
        const Bytes* payload;
        std::vector<uintptr_t> values; // the listeners called, in order
    } cases[] = {
        {&ndp, {11, 13}},       // a datagram: the datagram and the raw listener
        {&other, {11, 12, 13}}, // its protocol's listener too
        {&info, {13}},          // layer 4: only the raw listener
    };
    for (const Case& c : cases) {
        s_seen.clear();
        receive(p, "Q3NBR", l3_frame("Q5FAR", "Q1APP", 9, *c.payload));
        ASSERT_EQ(s_seen.size(), c.values.size()) << c.values.size();
        for (size_t k = 0; k < s_seen.size(); k++) {
            const Seen& seen = s_seen[k];
            EXPECT_EQ(seen.value, c.values[k]);
            EXPECT_EQ(nr_listen_ttl(seen.flags), 9);
            bool ext = c.payload != &info;
            EXPECT_EQ((seen.flags & NR_LISTEN_PROTEXT) != 0, ext);
            if (ext) {
                EXPECT_EQ(nr_listen_protext(seen.flags), (*c.payload)[0] << 8 | (*c.payload)[1]);
            }
            // The listener by protocol gets the data behind the extension header.
            Bytes want =
                seen.value == 12 ? Bytes(c.payload->begin() + 5, c.payload->end()) : *c.payload;
            EXPECT_EQ(seen.data, want);
        }
    }
    nr_unlisten(app.data(), LISTEN_DATAGRAM, 0);
    nr_unlisten(app.data(), LISTEN_DATAGRAM_PID, 0x0F42);
    nr_unlisten(app.data(), LISTEN_RAW, 0);
}

} // namespace
} // namespace nrtest
