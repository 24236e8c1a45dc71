#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem.h"
#include "base/settings.h"
#include "base/ax25_addr.h"

namespace {

struct Addr {
    uint8_t b[AX25_ADDR_LEN];
};

// The wire form of a call (padded with spaces) and an SSID byte given whole.
Addr wire(const char* call, uint8_t ssid_byte) {
    Addr a;
    size_t n = std::strlen(call);
    for (size_t i = 0; i < 6; i++) a.b[i] = static_cast<uint8_t>((i < n ? call[i] : ' ') << 1);
    a.b[6] = ssid_byte;
    return a;
}
Addr call(const char* c, int ssid) { return wire(c, static_cast<uint8_t>(ssid << 1)); }

std::string text_of(const uint8_t* a) {
    char buf[AX25_CALL_TEXT_MAX];
    return ax25_addr_to_text(a, buf);
}

TEST(Ax25Char, ValidAndInvalidBytes) {
    for (uint8_t ok : {0x40, 0x46, 0x60, 0x72, 0x82, 0xB4, 0x9C})
        EXPECT_EQ(ax25_char_valid(ok), 1) << std::hex << int(ok);
    // odd bytes, '!', '/', ':', '@', '[', 'a', NUL, 0xFE
    for (uint8_t bad : {0x41, 0x61, 0x83, 0x42, 0x5E, 0x74, 0x80, 0xB6, 0xC2, 0x00, 0xFE})
        EXPECT_EQ(ax25_char_valid(bad), 0) << std::hex << int(bad);
}

TEST(Ax25Addr, ValidAndLoadCheckEveryCallByte) {
    Addr good = call("Q4ABC", 3);
    good.b[6] = 0xE7;  // C, reserved and extension bits are not the loader's business
    uint8_t out[AX25_ADDR_LEN] = {};
    EXPECT_EQ(ax25_addr_valid(good.b), 0);
    ASSERT_EQ(ax25_addr_load(out, good.b), 0);
    EXPECT_EQ(0, std::memcmp(out, good.b, AX25_ADDR_LEN));
    for (int i = 0; i < 6; i++) {
        Addr bad = good;
        bad.b[i] |= 0x01;  // an extension bit inside the call
        EXPECT_EQ(ax25_addr_valid(bad.b), -1) << i;
        EXPECT_EQ(ax25_addr_load(out, bad.b), -1) << i;
    }
}

TEST(Ax25Addr, FromText) {
    struct Case {
        const char* text;
        int ok;
        const char* call;
        int ssid;
    } cases[] = {
        {"NOCALL", 1, "NOCALL", 0},
        {"NOCALL-0", 1, "NOCALL", 0},
        {"NOCALL-15", 1, "NOCALL", 15},
        {"Q0CAL-015", 1, "Q0CAL", 15},
        {"NOCALL-015", 1, "NOCALL", 1},  // only nine characters are read
        {"nocall-7,WIDE1-1", 1, "NOCALL", 7},
        {"-5", 1, "", 5},
        {"NOCAL-", 1, "NOCAL-", 0},      // "-" without a digit is part of the call
        {"A-1-2", 1, "A-1", 2},          // the last "-digit" holds the SSID
        {"NOCALL-7X", 1, "NOCALL", 7},   // the number ends at the first non-digit
        {"ABCDEFGHIJ", 1, "ABCDEF", 0},  // only six call characters are kept
        {"ABCDEFGH-5", 1, "ABCDEF", 0},  // the SSID begins past the ninth character
        {"NOCALL-16", 0, nullptr, 0},
        {"NOCALL-99999999", 0, nullptr, 0},
        {"", 0, nullptr, 0},
        {"N\xC3\xA9", 0, nullptr, 0},    // non-ASCII would shift into a valid-looking letter
    };
    for (const Case& c : cases) {
        uint8_t a[AX25_ADDR_LEN];
        std::memset(a, 0xEE, sizeof a);
        ASSERT_EQ(ax25_addr_from_text(a, c.text), c.ok) << c.text;
        if (!c.ok) continue;
        Addr want = call(c.call, c.ssid);
        // The SSID byte holds the SSID only: no C, reserved or extension bit.
        EXPECT_EQ(0, std::memcmp(a, want.b, AX25_ADDR_LEN)) << c.text;
    }
    uint8_t a[AX25_ADDR_LEN];
    EXPECT_EQ(ax25_addr_from_text(a, nullptr), 0);
}

TEST(Ax25Addr, ToTextLeavesOutSpacesAndBitsOutsideTheSsid) {
    struct Case {
        Addr a;
        const char* text;
    } cases[] = {
        {call("NOCALL", 0), "NOCALL"},
        {call("NOCALL", 15), "NOCALL-15"},
        {call("Q0", 1), "Q0-1"},
        {call("Q0 CAL", 0), "Q0CAL"},  // every space, not only trailing ones
        {wire("Q4ABC", 0xE1 | (7 << 1)), "Q4ABC-7"},
        {call("", 5), "-5"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.a.b), c.text);

    Addr ctl = call("AB", 0);
    ctl.b[1] = 0x02;  // a control character from an unvalidated address
    ctl.b[2] = 0x00;
    EXPECT_EQ(text_of(ctl.b), "A??");
}

TEST(Ax25Addr, TextRoundTrip) {
    for (const char* t : {"NOCALL", "NOCALL-15", "Q4ABC-7", "QB7ABC-1", "Q0-1", "#AB12"}) {
        uint8_t a[AX25_ADDR_LEN];
        ASSERT_EQ(ax25_addr_from_text(a, t), 1) << t;
        EXPECT_EQ(ax25_addr_valid(a), 0) << t;
        EXPECT_STREQ(ax25_addr_text(a), t);
    }
}

TEST(Ax25Addr, StaticTextIsOverwrittenByTheNextCall) {
    Addr a = call("AAA", 1), b = call("BBB", 2);
    const char* first = ax25_addr_text(a.b);
    ax25_addr_text(b.b);
    EXPECT_STREQ(first, "BBB-2");
}

TEST(Ax25Addr, CompareLevels) {
    Addr base = call("NOCALL", 1);
    Addr c_bit = base, h_bits = base, call_ext = base;
    c_bit.b[6] |= AX25_SSID_CH;
    h_bits.b[6] |= AX25_SSID_CH | AX25_SSID_RESERVED | AX25_SSID_EXT;
    call_ext.b[5] |= 0x01;
    struct Case {
        Addr a, b;
        int level;
    } cases[] = {
        {base, base, AX25_ADDR_SAME},
        {base, call("NOCALL", 2), AX25_ADDR_SAME_CALL},
        {base, call("NOCALX", 1), AX25_ADDR_DIFFERENT},
        {base, call("NOCAL", 1), AX25_ADDR_DIFFERENT},
        {base, c_bit, AX25_ADDR_SAME},
        {base, h_bits, AX25_ADDR_SAME},
        {base, call_ext, AX25_ADDR_SAME},
        {c_bit, call("NOCALL", 2), AX25_ADDR_SAME_CALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ax25_addr_compare(c.a.b, c.b.b), c.level);
        EXPECT_EQ(ax25_addr_compare(c.b.b, c.a.b), c.level);
    }
}

TEST(Ax25Addr, KeyKeepsCallAndSsidOnly) {
    Addr a = wire("Q4ABC", 0xE1 | (9 << 1));
    a.b[0] |= 0x01;
    uint8_t key[AX25_ADDR_LEN];
    EXPECT_EQ(ax25_addr_key(a.b, key), key);
    Addr want = call("Q4ABC", 9);
    EXPECT_EQ(0, std::memcmp(key, want.b, AX25_ADDR_LEN));

    uint8_t copy[AX25_ADDR_LEN + 1] = {};
    EXPECT_EQ(ax25_addr_copy(a.b, copy), copy + AX25_ADDR_LEN);
    EXPECT_EQ(0, std::memcmp(copy, a.b, AX25_ADDR_LEN));
}

TEST(Ax25Digis, FromText) {
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
    EXPECT_EQ(ax25_digis_from_text(digis, nullptr), 0);
    EXPECT_EQ(ax25_digis_from_text(digis, ""), 0);
    ASSERT_EQ(ax25_digis_from_text(digis, "WIDE1-1,relay"), 2);
    EXPECT_EQ(text_of(digis[0]), "WIDE1-1");
    EXPECT_EQ(text_of(digis[1]), "RELAY");
    // Names after the eighth are ignored, even bad ones.
    ASSERT_EQ(ax25_digis_from_text(digis, "D1,D2,D3,D4,D5,D6,D7,D8,D9,NOCALL-99"), 8);
    EXPECT_EQ(text_of(digis[7]), "D8");
    EXPECT_EQ(ax25_digis_from_text(digis, "D1,NOCALL-16"), -1);
    // An empty name would stand for an all-blank station.
    EXPECT_EQ(ax25_digis_from_text(digis, "D1,,D3"), -1);
}

TEST(Ax25Path, FromTextAndBack) {
    Ax25Path p;
    ASSERT_EQ(ax25_path_from_text(&p, "APRS,WIDE1-1,WIDE2-2"), 0);
    EXPECT_EQ(p.count, 2);
    char buf[AX25_PATH_TEXT_MAX];
    EXPECT_STREQ(ax25_path_to_text(&p, buf, sizeof buf), "APRS,WIDE1-1,WIDE2-2");

    ASSERT_EQ(ax25_path_from_text(&p, "ID"), 0);
    EXPECT_EQ(p.count, 0);
    EXPECT_STREQ(ax25_path_to_text(&p, buf, sizeof buf), "ID");

    // Nine names of the longest form still fit the text buffer.
    const char* longest =
        "NOCALL-10,NOCALL-11,NOCALL-12,NOCALL-13,NOCALL-14,NOCALL-15,NOCALL-1,NOCALL-2,NOCALL-3";
    ASSERT_EQ(ax25_path_from_text(&p, longest), 0);
    EXPECT_EQ(p.count, 8);
    EXPECT_STREQ(ax25_path_to_text(&p, buf, sizeof buf), longest);

    ASSERT_EQ(ax25_path_from_text(&p, "A,D1,D2,D3,D4,D5,D6,D7,D8,D9"), 0);
    EXPECT_EQ(p.count, 8);

    EXPECT_EQ(ax25_path_from_text(&p, nullptr), -1);
    EXPECT_EQ(ax25_path_from_text(&p, ""), -1);
    EXPECT_EQ(ax25_path_from_text(&p, "APRS,WIDE1-16"), -1);
    EXPECT_EQ(ax25_path_from_text(&p, "APRS-16,WIDE1-1"), -1);
}

TEST(Ax25Path, TextIsBoundedBySize) {
    Ax25Path p;
    ASSERT_EQ(ax25_path_from_text(&p, "APRS,WIDE1-1,WIDE2-2"), 0);
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    ax25_path_to_text(&p, buf, 8);
    EXPECT_STREQ(buf, "APRS,WI");
    EXPECT_EQ(buf[8], 'x');
    // A corrupt count never reads past the 8 digipeaters.
    p.count = 200;
    char big[AX25_PATH_TEXT_MAX];
    ax25_path_to_text(&p, big, sizeof big);
    EXPECT_LT(std::strlen(big), sizeof big);
}

TEST(Ax25Via, Text) {
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
    ASSERT_EQ(ax25_digis_from_text(digis, "RELAY,WIDE2-1"), 2);
    char buf[AX25_VIA_TEXT_MAX];
    EXPECT_STREQ(ax25_via_text(digis, 2, buf, sizeof buf), " VIA RELAY WIDE2-1 ");
    EXPECT_STREQ(ax25_via_text(digis, 0, buf, sizeof buf), "");
}

TEST(Ax25SockAddr, FromTextAndLine) {
    Ax25SockAddr sa;
    ASSERT_EQ(ax25_sockaddr_from_text(&sa, "qb7abc-1,ignored", "D1,D2-3"), 0);
    EXPECT_EQ(sa.family, AX25_SOCKADDR_FAMILY);
    EXPECT_EQ(text_of(sa.call), "QB7ABC-1");
    ASSERT_EQ(sa.count, 2);
    EXPECT_EQ(text_of(sa.digis[1]), "D2-3");

    ASSERT_EQ(ax25_sockaddr_from_text(&sa, "QB7ABC", nullptr), 0);
    EXPECT_EQ(sa.count, 0);
    EXPECT_EQ(ax25_sockaddr_from_text(&sa, nullptr, "D1"), -1);
    EXPECT_EQ(ax25_sockaddr_from_text(&sa, "QB7ABC", "D1,BAD-17"), -1);

    ASSERT_EQ(ax25_sockaddr_from_line(&sa, "QB7ABC-2,D1,D2,D3"), 0);
    EXPECT_EQ(text_of(sa.call), "QB7ABC-2");
    ASSERT_EQ(sa.count, 3);
    EXPECT_EQ(text_of(sa.digis[2]), "D3");
    ASSERT_EQ(ax25_sockaddr_from_line(&sa, "QB7ABC"), 0);
    EXPECT_EQ(sa.count, 0);
    EXPECT_EQ(ax25_sockaddr_from_line(&sa, nullptr), -1);
}

TEST(Ax25SockAddr, ReplyReversesDigipeatersAndKeepsSsidBitsOnly) {
    Addr src = wire("Q4ABC", 0xE1 | (2 << 1));
    uint8_t digis[AX25_MAX_DIGIS][AX25_ADDR_LEN];
    for (int i = 0; i < AX25_MAX_DIGIS; i++) {
        Addr d = wire("DIGI", static_cast<uint8_t>(0xE0 | (i << 1)));
        std::memcpy(digis[i], d.b, AX25_ADDR_LEN);
    }
    Ax25SockAddr sa;
    ax25_sockaddr_reply(&sa, src.b, digis, 3);
    EXPECT_EQ(sa.family, AX25_SOCKADDR_FAMILY);
    EXPECT_EQ(sa.call[6], 2 << 1);
    ASSERT_EQ(sa.count, 3);
    for (int i = 0; i < 3; i++) {
        Addr want = call("DIGI", 2 - i);
        EXPECT_EQ(0, std::memcmp(sa.digis[i], want.b, AX25_ADDR_LEN)) << i;
    }
    ax25_sockaddr_reply(&sa, src.b, digis, 12);  // never more than 8
    EXPECT_EQ(sa.count, 8);
    EXPECT_EQ(sa.digis[0][6], 7 << 1);
    ax25_sockaddr_reply(&sa, src.b, digis, -1);
    EXPECT_EQ(sa.count, 0);
}

TEST(Ax25Arp, ParseAndFormat) {
    uint8_t hw[AX25_MAX_DIGIS * AX25_ADDR_LEN];
    ASSERT_EQ(ax25_arp_parse(hw, "QB7ABC-1,D1"), 14);
    EXPECT_EQ(hw[6] & AX25_SSID_EXT, 0);
    EXPECT_EQ(hw[13] & AX25_SSID_EXT, AX25_SSID_EXT);
    char buf[AX25_PATH_TEXT_MAX];
    EXPECT_STREQ(ax25_arp_format(buf, sizeof buf, hw), "QB7ABC-1,D1");

    ASSERT_EQ(ax25_arp_parse(hw, "A,B,C,D,E,F,G,H,I"), 56);
    EXPECT_STREQ(ax25_arp_format(buf, sizeof buf, hw), "A,B,C,D,E,F,G,H");

    // Bad names are refused rather than stored as whatever was parsed so far.
    EXPECT_EQ(ax25_arp_parse(hw, "QB7ABC,NOCALL-16"), -1);
    EXPECT_EQ(ax25_arp_parse(hw, ""), -1);
    EXPECT_EQ(ax25_arp_parse(hw, nullptr), -1);
    EXPECT_EQ(ax25_arp_parse(hw, "A,,B"), -1);
}

TEST(Ax25Arp, FormatStopsAtExtensionBitOrEmptyAddress) {
    uint8_t hw[AX25_MAX_DIGIS * AX25_ADDR_LEN] = {};
    Addr a = call("AAA", 0), b = call("BBB", 1);
    std::memcpy(hw, a.b, 7);
    std::memcpy(hw + 7, b.b, 7);  // no extension bit: ends at the empty third address
    char buf[AX25_PATH_TEXT_MAX];
    EXPECT_STREQ(ax25_arp_format(buf, sizeof buf, hw), "AAA,BBB-1");
    hw[6] |= AX25_SSID_EXT;
    EXPECT_STREQ(ax25_arp_format(buf, sizeof buf, hw), "AAA");
}

class Ax25CallList : public ::testing::Test {
protected:
    CallListEntry* list = nullptr;
    int32_t live = g_mem.live;
    void TearDown() override {
        ax25_calllist_free(&list);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(g_mem.live, live);
    }
};

TEST_F(Ax25CallList, MatchesEverySsidOfACall) {
    EXPECT_EQ(ax25_calllist_match(call("NOCALL", 5).b, list), 0);
    ASSERT_EQ(ax25_calllist_add("NOCALL-5", &list), 1);
    ASSERT_EQ(ax25_calllist_add("Q4ABC", &list), 1);
    EXPECT_EQ(ax25_calllist_match(call("NOCALL", 7).b, list), 1);
    EXPECT_EQ(ax25_calllist_match(call("NOCALL", 5).b, list), 2);
    EXPECT_EQ(ax25_calllist_match(call("Q4ABC", 0).b, list), 2);
    EXPECT_EQ(ax25_calllist_match(call("Q4ABD", 0).b, list), 0);
    // The same call with another SSID adds nothing.
    EXPECT_EQ(ax25_calllist_add("NOCALL-9", &list), 1);
    EXPECT_EQ(list_count(list), 2);
    char buf[64];
    EXPECT_STREQ(ax25_calllist_text(list, buf, sizeof buf), "NOCALL-5,Q4ABC");
}

TEST_F(Ax25CallList, RefusesBadTextAndMemoryShortage) {
    EXPECT_EQ(ax25_calllist_add("NOCALL-16", &list), 0);
    EXPECT_EQ(ax25_calllist_add(nullptr, &list), 0);
    mem_fail_next(1);
    EXPECT_EQ(ax25_calllist_add("NOCALL", &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(Ax25CallList, TextKeepsRoomForOneMoreCall) {
    for (const char* t : {"AAAAAA-10", "BBBBBB-11", "CCCCCC-12", "DDDDDD-13"})
        ASSERT_EQ(ax25_calllist_add(t, &list), 1);
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    // size 21 leaves 10 characters before the limit: the second entry still
    // starts there and fills the buffer exactly; the third is left out and the
    // text that was cut short ends with ",".
    EXPECT_STREQ(ax25_calllist_text(list, buf, 21), "AAAAAA-10,BBBBBB-11,");
    EXPECT_EQ(buf[21], 'x');
    EXPECT_STREQ(ax25_calllist_text(list, buf, sizeof buf), "AAAAAA-10,BBBBBB-11,CCCCCC-12,");
    EXPECT_STREQ(ax25_calllist_text(list, buf, 10), "");
    EXPECT_STREQ(ax25_calllist_text(nullptr, buf, sizeof buf), "");
}

TEST(Ax25Callsign, Pattern) {
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"Q4ABC", 1},   {"Q1AW", 1},    {"2Q0ABC", 1},  {"2Q0A", 1},   {"G12A", 1},
        {"G12ABC", 1},  {"QB7A", 1},    {"QB7AB", 1},   {"QB7ABC", 1}, {"ABC123", 1},
        {"q5abc", 1},   {"Q4ABCD", 0},  {"ABC", 0},     {"ABCD", 0},   {"1234", 0},
        {"G4-AB", 0},   {"QB7ABCD", 0}, {"AB12CD", 0},  {"ABC12D", 0}, {"", 0},
    };
    uint8_t saved = g_cb;
    g_cb = 0;
    for (const Case& c : cases) EXPECT_EQ(ax25_callsign_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(ax25_callsign_valid(nullptr), 0);
    g_cb = 1;
    EXPECT_EQ(ax25_callsign_valid("ABCD"), 1);
    EXPECT_EQ(ax25_callsign_valid("Q4ABCD"), 1);
    EXPECT_EQ(ax25_callsign_valid("AB-CD"), 0);
    EXPECT_EQ(ax25_callsign_valid("ABC"), 0);
    EXPECT_EQ(ax25_callsign_valid("ABCDEFG"), 0);
    g_cb = saved;
}

}  // namespace
