#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/netutil.h"

namespace {

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Crc16, StandardCheckValues) {
    EXPECT_EQ(net_crc16_fcs(bytes("123456789"), 9), 0x906E);  // CRC-16/X.25
    EXPECT_EQ(net_crc16_ccitt(bytes("123456789"), 9), 0x31C3); // CRC-16/XMODEM
    EXPECT_EQ(net_crc16_fcs(nullptr, 0), 0x0000);
    EXPECT_EQ(net_crc16_ccitt(nullptr, 0), 0x0000);
    // One byte exercises the table entry and the final complement on their own.
    const uint8_t a = 'A';
    EXPECT_EQ(net_crc16_fcs(&a, 1), 0xA3F5);
    EXPECT_EQ(net_crc16_ccitt(&a, 1), 0x58E5);
}

TEST(Crc16, FcsCheck) {
    // A frame with its FCS appended low byte first, as the framings send it.
    std::vector<uint8_t> frame = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x03, 0xF0, 'h', 'i'};
    uint16_t fcs = net_crc16_fcs(frame.data(), static_cast<int>(frame.size()));
    std::vector<uint8_t> good = frame;
    good.push_back(static_cast<uint8_t>(fcs & 0xFF));
    good.push_back(static_cast<uint8_t>(fcs >> 8));
    std::vector<uint8_t> swapped = frame;
    swapped.push_back(static_cast<uint8_t>(fcs >> 8));
    swapped.push_back(static_cast<uint8_t>(fcs & 0xFF));
    std::vector<uint8_t> corrupt = good;
    corrupt[3] ^= 0x01;
    const uint8_t zeros[2] = {0, 0};
    const uint8_t one[1] = {0};

    EXPECT_EQ(net_crc16_fcs_check(good.data(), static_cast<int>(good.size())), 1);
    EXPECT_EQ(net_crc16_fcs_check(swapped.data(), static_cast<int>(swapped.size())), 0);
    EXPECT_EQ(net_crc16_fcs_check(corrupt.data(), static_cast<int>(corrupt.size())), 0);
    EXPECT_EQ(net_crc16_fcs_check(zeros, 2), 1); // the FCS of no bytes is 0
    EXPECT_EQ(net_crc16_fcs_check(one, 1), 0);
    EXPECT_EQ(net_crc16_fcs_check(nullptr, 0), 0);
}

TEST(InternetChecksum, Rfc1071AndOddLengths) {
    // RFC 1071's example: the words sum to 0xDDF2.
    const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(net_cksum(0, rfc, 8), 0x220D);
    EXPECT_EQ(net_cksum(rfc, 8), 0x220D);
    // An odd last byte is the high byte of a last word.
    const uint8_t odd[] = {0x00, 0x01, 0xF2};
    EXPECT_EQ(net_cksum(0, odd, 3), static_cast<uint16_t>(~(0x0001 + 0xF200)));
    const uint8_t single = 0x01;
    EXPECT_EQ(net_cksum(0, &single, 1), 0xFEFF);
    EXPECT_EQ(net_cksum(0, nullptr, 0), 0xFFFF);
    // Carries out of the initial sum are folded in as well.
    EXPECT_EQ(net_cksum(0x0001FFFF, nullptr, 0), static_cast<uint16_t>(~0x0001));
    EXPECT_EQ(net_cksum(0xFFFFFFFF, rfc, 8), net_cksum(0xFFFF + 0xFFFF, rfc, 8));
}

TEST(InternetChecksum, Ipv4HeaderVerifiesToZero) {
    uint8_t hdr[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                     0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    EXPECT_EQ(net_cksum(0, hdr, 20), 0);
    hdr[10] = hdr[11] = 0;
    EXPECT_EQ(net_cksum(0, hdr, 20), 0xB861);
}

TEST(InternetChecksum, LongBlockDoesNotLoseCarries) {
    // 200 000 bytes of 0xFF would overflow a 32-bit running sum of words.
    std::vector<uint8_t> big(200000, 0xFF);
    EXPECT_EQ(net_cksum(0, big.data(), static_cast<int>(big.size())), 0x0000);
    big.back() = 0xFE;
    EXPECT_EQ(net_cksum(0, big.data(), static_cast<int>(big.size())), 0x0001);
}

// The sum word by word as RFC 1071 defines it, to hold the node's own
// (which adds several bytes a step) against.
uint16_t word_by_word(uint32_t initial, const uint8_t* data, int length) {
    uint64_t sum = initial;
    int i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

TEST(InternetChecksum, EveryLengthAndAlignmentAgreesWithTheWordSum) {
    // Bytes that make carries in every position, at every start address
    // modulo 8 and every length up to a few steps past a multiple of 8
    // (odd tails included), with an initial sum and without.
    std::vector<uint8_t> block(1600);
    uint32_t seed = 12345;
    for (uint8_t& b : block) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    for (int start = 0; start < 8; start++)
        for (int length = 0; length <= 72; length++)
            for (uint32_t initial : {0u, 0x1234u, 0x0002FFFFu}) {
                const uint8_t* d = block.data() + start;
                ASSERT_EQ(net_cksum(initial, d, length), word_by_word(initial, d, length))
                    << "start " << start << " length " << length << " initial " << initial;
            }
    for (int length : {1400, 1499, 1500, 1591})
        EXPECT_EQ(net_cksum(0, block.data() + 1, length),
                  word_by_word(0, block.data() + 1, length));
    // Blocks that sum to a multiple of 0xFFFF keep the representation the
    // word sum gives them (0xFFFF before the complement, never 0).
    const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(net_cksum(0, ones, 10), 0x0000);
    const uint8_t halves[] = {0x80, 0x00, 0x7F, 0xFF, 0, 0, 0, 0, 0x12};
    EXPECT_EQ(net_cksum(0, halves, 9), word_by_word(0, halves, 9));
}

TEST(InternetChecksum, UpdateFromChangedWordsEqualsAFullSum) {
    // A UDP datagram between two addresses gets new addresses and ports (as
    // address translation does); the checksum brought up to date from the
    // six changed words must be the one a full sum gives, representation
    // included. Among the payloads is one whose new checksum is 0x0000 and
    // one whose old checksum field held 0xFFFF.
    struct Case {
        uint32_t old_src, old_dst, new_src, new_dst;
        uint16_t new_sport, new_dport;
        uint16_t payload_word;
    };
    const Case cases[] = {
        {0x0A2C0001, 0x0A2D0001, 0x0A2D0002, 0x0A2D0001, 1025, 9000, 0x1234},
        {0xC0000201, 0xC6336401, 0xC6336402, 0xC0000201, 53, 40000, 0xFFFF},
        {0x0A000001, 0x0A000002, 0x0A000001, 0x0A000002, 7, 7, 0x0000},
        {0xFFFFFFFF, 0x00000001, 0x00000000, 0x00000000, 0, 0, 0x8000},
    };
    auto full = [](uint32_t src, uint32_t dst, uint8_t* seg) {
        net_put16(seg + 6, 0);
        IpPseudoHeader ph{src, dst, 17, 12};
        return net_pseudo_cksum(&ph, seg, 12);
    };
    auto words = [](uint16_t* w, uint32_t src, uint32_t dst, const uint8_t* seg) {
        w[0] = static_cast<uint16_t>(src >> 16);
        w[1] = static_cast<uint16_t>(src);
        w[2] = static_cast<uint16_t>(dst >> 16);
        w[3] = static_cast<uint16_t>(dst);
        w[4] = net_get16(seg);
        w[5] = net_get16(seg + 2);
    };
    for (const Case& c : cases) {
        uint8_t seg[12] = {0x30, 0x39, 0x23, 0x28, 0x00, 0x0C, 0, 0, 0, 0, 0, 0};
        net_put16(seg + 8, c.payload_word);
        uint8_t changed[12];
        std::memcpy(changed, seg, sizeof seg);
        net_put16(changed, c.new_sport);
        net_put16(changed + 2, c.new_dport);
        uint16_t want = full(c.new_src, c.new_dst, changed);
        uint16_t old_sum = full(c.old_src, c.old_dst, seg);
        net_put16(seg + 6, old_sum);
        uint16_t was[6], now[6];
        words(was, c.old_src, c.old_dst, seg);
        words(now, c.new_src, c.new_dst, changed);
        EXPECT_EQ(net_cksum_update(old_sum, was, now, 6), want) << std::hex << c.old_src;
    }
    // Payload words chosen so that the new checksum is 0x0000, and so that
    // the old one is, written 0xFFFF (the other form of its zero).
    bool new_zero = false, old_zero = false;
    for (uint32_t w = 0; w <= 0xFFFF && !(new_zero && old_zero); w++) {
        uint8_t seg[12] = {0x30, 0x39, 0x23, 0x28, 0x00, 0x0C, 0, 0, 0, 0, 0, 0};
        net_put16(seg + 10, static_cast<uint16_t>(w));
        uint8_t changed[12];
        std::memcpy(changed, seg, sizeof seg);
        net_put16(changed, 1025);
        uint16_t want = full(0x0A2D0002, 0x0A2D0001, changed);
        uint16_t old_sum = full(0x0A2C0001, 0x0A2D0001, seg);
        uint16_t was[6], now[6];
        words(was, 0x0A2C0001, 0x0A2D0001, seg);
        words(now, 0x0A2D0002, 0x0A2D0001, changed);
        if (want == 0 && !new_zero) {
            new_zero = true;
            EXPECT_EQ(net_cksum_update(old_sum, was, now, 6), 0x0000);
        }
        if (old_sum == 0 && !old_zero) {
            old_zero = true;
            EXPECT_EQ(net_cksum_update(0xFFFF, was, now, 6), want);
        }
    }
    EXPECT_TRUE(new_zero && old_zero);
}

TEST(InternetChecksum, PseudoHeaders) {
    // A UDP header 1 -> 2, length 8, checksum field 0, between 127.0.0.1 ends.
    uint8_t udp[8] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00};
    IpPseudoHeader ph{0x7F000001, 0x7F000001, 17, 8};
    uint16_t sum = net_pseudo_cksum(&ph, udp, 8);
    EXPECT_EQ(sum, static_cast<uint16_t>(~(0x7F00 + 1 + 0x7F00 + 1 + 17 + 8 + 1 + 2 + 8)));
    net_put16(udp + 6, sum);
    EXPECT_EQ(net_pseudo_cksum(&ph, udp, 8), 0);
    udp[6] = udp[7] = 0;
    EXPECT_EQ(net_pseudo_cksum(nullptr, udp, 8), static_cast<uint16_t>(~(1 + 2 + 8)));

    // ICMPv6 echo request body between ::1 and ::1.
    const uint16_t lo6[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    const uint16_t net6[8] = {0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x0010};
    EXPECT_EQ(net_ipv6_addr_sum(lo6), 1u);
    EXPECT_EQ(net_ipv6_addr_sum(net6), 0x2001u + 0x0db8u + 0x10u);
    uint8_t icmp[4] = {0x80, 0x00, 0x00, 0x00};
    uint16_t s6 = net_ipv6_pseudo_cksum(lo6, lo6, 58, icmp, 4);
    EXPECT_EQ(s6, static_cast<uint16_t>(~(1 + 1 + 58 + 4 + 0x8000)));
    net_put16(icmp + 2, s6);
    EXPECT_EQ(net_ipv6_pseudo_cksum(lo6, lo6, 58, icmp, 4), 0);
    // The high half of a large length counts as a word of its own.
    EXPECT_EQ(net_ipv6_pseudo_cksum(lo6, lo6, 0, nullptr, 0x00010002),
              static_cast<uint16_t>(~(1 + 1 + 1 + 2)));
}

TEST(ByteOrder, BigEndianFields) {
    uint8_t buf[6] = {};
    uint8_t* p = net_put16(buf, 0x1234);
    EXPECT_EQ(p, buf + 2);
    p = net_put32(p, 0xA1B2C3D4);
    EXPECT_EQ(p, buf + 6);
    const uint8_t want[6] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(std::memcmp(buf, want, 6), 0);
    EXPECT_EQ(net_get16(buf), 0x1234);
    EXPECT_EQ(net_get32(buf + 2), 0xA1B2C3D4u);
    EXPECT_EQ(net_get16(buf + 2), 0xA1B2); // no sign extension of high bytes
}

TEST(ByteOrder, AddressTextAndRecord) {
    EXPECT_STREQ(net_ntoa(0x7F000001), "127.0.0.1");
    EXPECT_STREQ(net_ntoa(0xFFFFFFFF), "255.255.255.255");
    EXPECT_STREQ(net_ntoa(0), "0.0.0.0");

    uint8_t rec[NET_IP_SOCKADDR_LEN + 2];
    std::memset(rec, 0xAA, sizeof rec);
    net_set_ip_sockaddr(rec, 0x7F000001, 8080);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 0);
    EXPECT_EQ(rec[3], 0);
    uint32_t addr, port;
    std::memcpy(&addr, rec + 4, 4);
    std::memcpy(&port, rec + 8, 4);
    EXPECT_EQ(addr, 0x7F000001u);
    EXPECT_EQ(port, 8080u);
    EXPECT_EQ(rec[NET_IP_SOCKADDR_LEN], 0xAA); // nothing written past the record
}

TEST(Netmask, LengthAndPrefix) {
    EXPECT_EQ(net_masklen(0xFFFFFF00), 24);
    EXPECT_EQ(net_masklen(0), 0);
    EXPECT_EQ(net_masklen(0xFFFFFFFF), 32);
    EXPECT_EQ(net_masklen(0x80000000), 1);
    EXPECT_EQ(net_prefix_mask(24), 0xFFFFFF00u);
    EXPECT_EQ(net_prefix_mask(0), 0u);
    EXPECT_EQ(net_prefix_mask(32), 0xFFFFFFFFu);
    EXPECT_EQ(net_prefix_mask(-3), 0u);
    EXPECT_EQ(net_prefix_mask(40), 0xFFFFFFFFu);
    for (int bits = 0; bits <= 32; bits++) EXPECT_EQ(net_masklen(net_prefix_mask(bits)), bits) << bits;
}

TEST(AddressText, DottedQuad) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"010.1.1.1", 1}, {"255.255.255.255", 1}, {"0.0.0.0", 1},  {"127.0.0.1", 1},
        {"256.1.1.1", 0}, {"1.2.3", 0},           {"1.2.3.4.5", 0}, {"1..2.3", 0},
        {"1234.1.1.1", 0}, {"", 0},               {"1.2.3.4 ", 0},  {"1.2.3.", 0},
        {".1.2.3", 0},    {"a.b.c.d", 0},         {"1.2.3.0004", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(net_is_dotted_quad(c.text), c.want) << c.text;
    EXPECT_EQ(net_is_dotted_quad(nullptr), 0);
}

TEST(AddressText, MacAddress) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"00:1a:2B:3c:4d:5e", 1},  {"00:1a:2B:3c:4d:5e:", 0}, {"00-1a-2B-3c-4d-5e", 0},
        {"00:1a:2B:3c:4d", 0},     {"00:1a:2B:3c:4d:5", 0},   {"0:1a:2B:3c:4d:5e", 0},
        {"00:1a:2B:3c:4d:5g", 0},  {"", 0},                   {"00:1a:2B:3c:4d:5e:6f", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(net_is_mac_addr(c.text), c.want) << c.text;
}

// Reference decoder for the round trips (decoding belongs to the password module).
std::vector<uint8_t> b64_decode(const std::string& s) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        size_t v = digits.find(c);
        if (v == std::string::npos) {
            ADD_FAILURE() << "bad digit " << c;
            return out;
        }
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"a", "YQ=="},    {"ab", "YWI="},
    };
    for (const auto& c : cases) {
        char out[32];
        std::memset(out, 'X', sizeof out);
        int n = util_base64_encode(bytes(c.in), static_cast<int>(std::strlen(c.in)), out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
    }
    EXPECT_EQ(util_base64_digit(0), 'A');
    EXPECT_EQ(util_base64_digit(26), 'a');
    EXPECT_EQ(util_base64_digit(52), '0');
    EXPECT_EQ(util_base64_digit(62), '+');
    EXPECT_EQ(util_base64_digit(63), '/');
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::vector<uint8_t> data(256);
    for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(255 - i);
    for (int len = 0; len <= 256; len++) {
        std::vector<char> out(util_base64_size(static_cast<size_t>(len)));
        int n = util_base64_encode(data.data(), len, out.data(), out.size());
        ASSERT_EQ(n, (len + 2) / 3 * 4) << len;
        std::vector<uint8_t> back = b64_decode(out.data());
        ASSERT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + len)) << len;
    }
}

TEST(Base64, RefusesAShortOutput) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    // "abcd" needs 8 digits and a NUL.
    EXPECT_EQ(util_base64_encode(bytes("abcd"), 4, out, sizeof out), -1);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(util_base64_encode(bytes("abc"), 3, out, 5), 4);
    EXPECT_STREQ(out, "YWJj");
    EXPECT_EQ(util_base64_encode(bytes("abc"), 3, out, 4), -1);
    EXPECT_EQ(util_base64_encode(nullptr, 3, out, sizeof out), -1);
}

} // namespace
