#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/ax25_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_call(Bytes& f, const char* call, int ssid, uint8_t bits) {
    size_t n = std::strlen(call);
    for (size_t i = 0; i < 6; i++) f.push_back(static_cast<uint8_t>((i < n ? call[i] : ' ') << 1));
    f.push_back(static_cast<uint8_t>(ssid << 1 | bits));
}

// A received frame: destination, source, digipeaters (extension bit on the
// last), then the given control and information bytes.
Bytes frame(uint8_t dest_bits, uint8_t src_bits, int ndigis, Bytes rest) {
    Bytes f;
    put_call(f, "APRS", 0, dest_bits);
    put_call(f, "Q4ABC", 7, src_bits | (ndigis ? 0 : AX25_SSID_EXT));
    for (int i = 0; i < ndigis; i++)
        put_call(f, "DIGI", i, 0x60 | (i == ndigis - 1 ? AX25_SSID_EXT : 0));
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// Parses from a heap block of exactly len bytes, so that any read past the
// end is caught by the address sanitizer.
int parse(Ax25Header* hdr, const Bytes& f, size_t len, int modulo = 0) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[len ? len : 1]);
    if (len) std::memcpy(exact.get(), f.data(), len);
    return ax25_hdr_parse(hdr, exact.get(), static_cast<int>(len), modulo);
}
int parse(Ax25Header* hdr, const Bytes& f, int modulo = 0) { return parse(hdr, f, f.size(), modulo); }

std::string text(const uint8_t* a) {
    char buf[AX25_CALL_TEXT_MAX];
    return ax25_addr_to_text(a, buf);
}

constexpr uint8_t MOD8 = 0x60;   // source reserved bits as this node sends them
constexpr uint8_t MARK128 = 0x20;

TEST(Ax25HdrParse, ShortestFrame) {
    Ax25Header h;
    Bytes f = frame(0xE0, 0x60, 0, {AX25_CTL_SABM | AX25_CTL_PF8});
    ASSERT_EQ(f.size(), 15u);
    ASSERT_EQ(parse(&h, f), 15);
    EXPECT_EQ(text(h.dest), "APRS");
    EXPECT_EQ(text(h.source), "Q4ABC-7");
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.control, AX25_CTL_SABM | AX25_CTL_PF8);
    EXPECT_EQ(h.crpf, AX25_CR_COMMAND | AX25_CRPF_PF);
    EXPECT_EQ(h.modulo, 8);
    // SSID bytes are kept whole, C, reserved and extension bits included.
    EXPECT_EQ(h.dest[6], 0xE0);
    EXPECT_EQ(h.source[6], 0x60 | 7 << 1 | AX25_SSID_EXT);
}

TEST(Ax25HdrParse, EightDigipeatersAndNoMore) {
    Ax25Header h;
    Bytes eight = frame(0xE0, 0x60, 8, {0x03, 0xF0, 'x'});
    ASSERT_EQ(parse(&h, eight), 14 + 56 + 1);
    EXPECT_EQ(h.count, 8);
    EXPECT_EQ(text(h.digis[0]), "DIGI");
    EXPECT_EQ(text(h.digis[7]), "DIGI-7");

    // A ninth address without any extension bit before it.
    Bytes nine = frame(0xE0, 0x60, 9, {0x03, 0xF0});
    EXPECT_EQ(parse(&h, nine), -3);
    // An address field that never ends.
    Bytes endless = frame(0xE0, 0x60, 0, {});
    endless[13] &= ~AX25_SSID_EXT;
    for (int i = 0; i < 12; i++) put_call(endless, "X", 0, 0);
    endless.push_back(0x03);
    EXPECT_EQ(parse(&h, endless), -3);
}

TEST(Ax25HdrParse, InvalidCharactersInAnyAddress) {
    Ax25Header h;
    for (size_t at : {0u, 5u, 7u, 12u, 14u, 19u}) {
        Bytes f = frame(0xE0, 0x60, 1, {0x03, 0xF0});
        f[at] = 'a' << 1;
        EXPECT_EQ(parse(&h, f), -2) << at;
        f[at] = 0x82 | 0x01;  // a letter with bit 0 set
        EXPECT_EQ(parse(&h, f), -2) << at;
    }
}

TEST(Ax25HdrParse, TruncatedFramesNeverReadPastTheEnd) {
    // Every prefix of a frame with 8 digipeaters and a two-byte control.
    Bytes f = frame(0xE0, MARK128, 8, {0x00, 0x02});
    Ax25Header h;
    ASSERT_EQ(parse(&h, f, 128), static_cast<int>(f.size()));
    for (size_t len = 0; len < f.size(); len++) EXPECT_EQ(parse(&h, f, len, 128), -1) << len;
    EXPECT_EQ(ax25_hdr_parse(&h, nullptr, 20), -1);
    EXPECT_EQ(ax25_hdr_parse(&h, f.data(), -5), -1);
}

TEST(Ax25HdrParse, CommandResponseForms) {
    struct Case {
        uint8_t dest_c, src_c, kind;
    } cases[] = {
        {0x80, 0x00, AX25_CR_COMMAND},
        {0x00, 0x80, AX25_CR_RESPONSE},
        {0x00, 0x00, 0},
        {0x80, 0x80, 3},  // other stacks send both: accepted as the old form
    };
    for (const Case& c : cases) {
        Ax25Header h;
        Bytes f = frame(0x60 | c.dest_c, 0x60 | c.src_c, 2, {AX25_CTL_UA});
        ASSERT_EQ(parse(&h, f), 14 + 14 + 1);
        EXPECT_EQ(h.crpf, c.kind);
    }
}

// The modulo of I and S frames is the caller's (the link's) decision; the
// reserved bits of the source are only a mark that the caller may consult.
TEST(Ax25HdrParse, ModuloComesFromTheCaller) {
    struct Case {
        uint8_t src_bits;
        Bytes ctl;
        int modulo;
        int ctl_len;
        uint16_t control;
        int result_modulo;
        int mark;
        uint8_t pf;
    } cases[] = {
        // I frame N(S)=1 N(R)=3 with P, modulo 128: two bytes, low first.
        {MARK128, {0x02, 0x07}, 128, 2, 0x0702, 128, 1, AX25_CRPF_PF},
        // The same bytes without a known link are read as modulo 8.
        {MARK128, {0x02, 0x07}, 0, 1, 0x02, 8, 1, 0},
        // A peer that sends the reserved bits as 0 is not modulo 128.
        {0x00, {0x02, 0xF0}, 0, 1, 0x02, 8, 0, 0},
        {0x00, {0x12, 0xF0}, 8, 1, 0x12, 8, 0, AX25_CRPF_PF},
        // ... unless its link is.
        {0x00, {0x02, 0x07}, 128, 2, 0x0702, 128, 0, AX25_CRPF_PF},
        // S frame RR N(R)=3 with P, modulo 128.
        {MARK128, {0x01, 0x07}, 128, 2, 0x0701, 128, 1, AX25_CRPF_PF},
        // Bit 0x10 of a modulo-128 I frame is N(S), not P.
        {MARK128, {0x10, 0x06}, 128, 2, 0x0610, 128, 1, 0},
        // U frames have one control byte in both moduli.
        {MARK128, {AX25_CTL_SABM | AX25_CTL_PF8}, 128, 1, 0x3F, 128, 1, AX25_CRPF_PF},
        {MARK128, {AX25_CTL_SABME}, 128, 1, 0x6F, 128, 1, 0},
        {MOD8, {AX25_CTL_UI, 0xF0}, 0, 1, 0x03, 8, 0, 0},
    };
    for (const Case& c : cases) {
        Ax25Header h;
        Bytes f = frame(0xE0, c.src_bits, 1, c.ctl);
        SCOPED_TRACE(testing::Message() << std::hex << c.control << " mod " << std::dec << c.modulo);
        ASSERT_EQ(parse(&h, f, c.modulo), 21 + c.ctl_len);
        EXPECT_EQ(h.control, c.control);
        EXPECT_EQ(h.modulo, c.result_modulo);
        EXPECT_EQ(ax25_hdr_mod128_mark(&h), c.mark);
        EXPECT_EQ(h.crpf & AX25_CRPF_PF, c.pf);
    }
}

TEST(Ax25HdrBuild, ExtensionBitOnTheLastAddressOnly) {
    Ax25Header h{};
    std::memcpy(h.dest, frame(0, 0, 0, {}).data(), 7);
    std::memcpy(h.source, frame(0, 0, 0, {}).data() + 7, 7);
    h.dest[6] |= AX25_SSID_EXT;  // stray extension bits are cleared
    for (int i = 0; i < AX25_MAX_DIGIS; i++) {
        Bytes d;
        put_call(d, "DIGI", i, 0xE1);  // H bit kept
        std::memcpy(h.digis[i], d.data(), 7);
    }
    for (int count : {0, 1, 8, 9, -1}) {
        uint8_t out[AX25_ADDR_FIELD_MAX + 8];
        std::memset(out, 0xAA, sizeof out);
        int n = count < 0 ? 0 : count > 8 ? 8 : count;
        uint8_t* end = ax25_hdr_build(out, h.source, h.dest, count, h.digis);
        ASSERT_EQ(end - out, 14 + 7 * n) << count;
        EXPECT_EQ(*end, 0xAA);
        for (int a = 0; a < 2 + n; a++) {
            uint8_t ssid = out[a * 7 + 6];
            EXPECT_EQ(ssid & AX25_SSID_EXT, a == 1 + n ? 1 : 0) << count << " " << a;
            if (a >= 2) {
                EXPECT_EQ(ssid & 0xFE, 0xE0 | (a - 2) << 1);
            }
        }
    }
}

TEST(Ax25HdrEncode, CBitsFromCrpf) {
    struct Case {
        uint8_t crpf, dest_c, src_c;
    } cases[] = {
        {AX25_CR_COMMAND, 0x80, 0}, {AX25_CR_RESPONSE, 0, 0x80},
        {0, 0, 0},                  {3, 0, 0},
        {AX25_CR_COMMAND | AX25_CRPF_PF, 0x80, 0},
    };
    for (const Case& c : cases) {
        Ax25Header h;
        ASSERT_GT(parse(&h, frame(0xE0, 0xE0, 0, {0x03})), 0);  // both C bits set on arrival
        h.crpf = c.crpf;
        uint8_t out[AX25_ADDR_FIELD_MAX];
        ax25_hdr_encode(&h, out);
        EXPECT_EQ(out[6] & 0x80, c.dest_c) << int(c.crpf);
        EXPECT_EQ(out[13] & 0x80, c.src_c) << int(c.crpf);
    }
}

TEST(Ax25HdrReservedBits, Modulo8And128) {
    Ax25Header h;
    ASSERT_GT(parse(&h, frame(0x00, 0x00, 3, {0x03})), 0);
    h.count = 2;  // the third digipeater is outside the header
    h.digis[2][6] &= ~0x60;
    ax25_hdr_set_reserved_bits(&h, 0);
    EXPECT_EQ(h.dest[6] & 0x60, 0x60);
    EXPECT_EQ(h.source[6] & 0x60, 0x60);
    EXPECT_EQ(h.digis[1][6] & 0x60, 0x60);
    EXPECT_EQ(h.digis[2][6] & 0x60, 0);
    EXPECT_EQ(ax25_hdr_mod128_mark(&h), 0);
    ax25_hdr_set_reserved_bits(&h, 1);
    EXPECT_EQ(h.source[6] & 0x60, 0x20);
    EXPECT_EQ(h.dest[6] & 0x60, 0x60);
    EXPECT_EQ(ax25_hdr_mod128_mark(&h), 1);
    EXPECT_EQ(h.source[6] & AX25_SSID_MASK, 7 << 1);  // SSID untouched
}

TEST(Ax25HdrReply, FromPathWithSsidBitsOnly) {
    Ax25Path p;
    ASSERT_EQ(ax25_path_from_text(&p, "APRS-1,WIDE1-1,WIDE2-2"), 0);
    p.dest[6] |= 0xE1;
    p.digis[1][6] |= 0x80;
    uint8_t src[7];
    ASSERT_EQ(ax25_addr_from_text(src, "Q4ABC-7"), 1);
    src[6] |= 0xE1;
    Ax25Header h{};
    EXPECT_EQ(ax25_hdr_reply(&h, &p, src), 2);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.dest[6], 1 << 1);
    EXPECT_EQ(h.source[6], 7 << 1);
    EXPECT_EQ(h.digis[1][6], 2 << 1);
    EXPECT_EQ(text(h.digis[0]), "WIDE1-1");
    p.count = 30;  // a corrupt count stops at 8
    EXPECT_EQ(ax25_hdr_reply(&h, &p, src), 8);
}

TEST(Ax25Ctrl, BuildAndTakeApart) {
    EXPECT_EQ(ax25_ctrl_s(AX25_CTL_RR, 3, 1, 128), 0x701);
    EXPECT_EQ(ax25_ctrl_s(AX25_CTL_REJ, 5, 0, 8), 0xA9);
    EXPECT_EQ(ax25_ctrl_i(5, 3, 1, 8), 0x7A);
    EXPECT_EQ(ax25_ctrl_i(127, 127, 1, 128), 0xFFFE);
    EXPECT_EQ(ax25_ctrl_u(AX25_CTL_SABME, 1), 0x7F);
    EXPECT_EQ(ax25_ctrl_u(AX25_CTL_UA | AX25_CTL_PF8, 0), AX25_CTL_UA);
    for (int modulo : {8, 128}) {
        for (int n = 0; n < modulo; n++) {
            for (int pf : {0, 1}) {
                uint16_t i = ax25_ctrl_i(n, modulo - 1 - n, pf, modulo);
                ASSERT_TRUE(ax25_ctrl_is_i(i));
                ASSERT_EQ(ax25_ctrl_ns(i, modulo), n);
                ASSERT_EQ(ax25_ctrl_nr(i, modulo), modulo - 1 - n);
                ASSERT_EQ(ax25_ctrl_pf(i, modulo), pf);
                uint16_t s = ax25_ctrl_s(AX25_CTL_SREJ, n, pf, modulo);
                ASSERT_TRUE(ax25_ctrl_is_s(s));
                ASSERT_EQ(s & 0x0F, AX25_CTL_SREJ);
                ASSERT_EQ(ax25_ctrl_nr(s, modulo), n);
                ASSERT_EQ(ax25_ctrl_pf(s, modulo), pf);
            }
        }
    }
    uint16_t u = ax25_ctrl_u(AX25_CTL_DISC, 1);
    EXPECT_TRUE(ax25_ctrl_is_u(u));
    EXPECT_EQ(ax25_ctrl_pf(u, 128), 1);
}

TEST(Ax25Ctrl, WireBytes) {
    struct Case {
        uint16_t control;
        int modulo;
        Bytes wire;
    } cases[] = {
        {0x701, 128, {0x01, 0x07}},  // RR, low byte first
        {0x0702, 128, {0x02, 0x07}},
        {0x7F, 128, {0x7F}},         // SABME with P
        {0x73, 128, {0x73}},         // UA with F
        {0x7A, 8, {0x7A}},
        {0x01, 8, {0x01}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(ax25_ctrl_len(c.control, c.modulo), static_cast<int>(c.wire.size()));
        uint8_t* end = ax25_ctrl_put(out, c.control, c.modulo);
        ASSERT_EQ(end - out, static_cast<int>(c.wire.size()));
        EXPECT_EQ(Bytes(out, end), c.wire);
        EXPECT_EQ(*end, 0xAA);
    }
}

// Encoding a header and decoding it again with the link's modulo gives the
// same addresses, control and command/response kind.
TEST(Ax25Frame, RoundTrip) {
    struct Case {
        uint16_t control;
        int modulo;
        int count;
        uint8_t crpf;
    } cases[] = {
        {0x0702 | AX25_CTL_PF128, 128, 8, AX25_CR_COMMAND | AX25_CRPF_PF},
        {0x0601, 128, 0, AX25_CR_RESPONSE},
        {AX25_CTL_SABME | AX25_CTL_PF8, 128, 3, AX25_CR_COMMAND | AX25_CRPF_PF},
        {0x7A, 8, 2, AX25_CR_COMMAND | AX25_CRPF_PF},
        {AX25_CTL_UI, 8, 8, AX25_CR_COMMAND},
        {AX25_CTL_DM, 8, 1, 0},
    };
    const uint8_t info[] = {0xF0, 'h', 'i'};
    for (const Case& c : cases) {
        Ax25Header h{};
        ASSERT_EQ(ax25_addr_from_text(h.dest, "QB7ABC-1"), 1);
        ASSERT_EQ(ax25_addr_from_text(h.source, "Q4ABC-15"), 1);
        for (int i = 0; i < c.count; i++) {
            char name[24];
            std::snprintf(name, sizeof name, "D%d-%d", i, i + 1);
            ASSERT_EQ(ax25_addr_from_text(h.digis[i], name), 1);
        }
        h.count = static_cast<int8_t>(c.count);
        h.control = c.control;
        h.modulo = static_cast<uint8_t>(c.modulo);
        h.crpf = c.crpf;
        ax25_hdr_set_reserved_bits(&h, c.modulo == 128);
        int size = ax25_frame_size(&h, sizeof info);
        ASSERT_GT(size, 0);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
        ASSERT_EQ(ax25_frame_encode(&h, info, sizeof info, buf.get(), size), size);

        Ax25Header back;
        int hlen = ax25_hdr_parse(&back, buf.get(), size, c.modulo);
        ASSERT_EQ(hlen, size - static_cast<int>(sizeof info));
        EXPECT_EQ(0, std::memcmp(buf.get() + hlen, info, sizeof info));
        EXPECT_EQ(ax25_addr_compare(back.dest, h.dest), AX25_ADDR_SAME);
        EXPECT_EQ(ax25_addr_compare(back.source, h.source), AX25_ADDR_SAME);
        ASSERT_EQ(back.count, c.count);
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(ax25_addr_compare(back.digis[i], h.digis[i]), AX25_ADDR_SAME);
        EXPECT_EQ(back.control, c.control);
        EXPECT_EQ(back.modulo, c.modulo);
        EXPECT_EQ(back.crpf, c.crpf);
        EXPECT_EQ(ax25_hdr_mod128_mark(&back), c.modulo == 128 ? 1 : 0);
    }
}

TEST(Ax25Frame, EncodeRefusesBadCountAndSmallBuffer) {
    Ax25Header h{};
    ASSERT_EQ(ax25_addr_from_text(h.dest, "A"), 1);
    ASSERT_EQ(ax25_addr_from_text(h.source, "B"), 1);
    h.control = AX25_CTL_UI;
    h.modulo = 8;
    uint8_t info[4] = {0xF0, 1, 2, 3};
    uint8_t out[64];
    EXPECT_EQ(ax25_frame_size(&h, 4), 19);
    EXPECT_EQ(ax25_frame_encode(&h, info, 4, out, 18), -1);
    EXPECT_EQ(ax25_frame_encode(&h, info, 4, out, 19), 19);
    EXPECT_EQ(ax25_frame_encode(&h, nullptr, 4, out, sizeof out), -1);
    EXPECT_EQ(ax25_frame_size(&h, -1), -1);
    h.count = 9;
    EXPECT_EQ(ax25_frame_size(&h, 0), -1);
    EXPECT_EQ(ax25_frame_encode(&h, info, 0, out, sizeof out), -1);
    h.count = -1;
    EXPECT_EQ(ax25_frame_size(&h, 0), -1);
}

}  // namespace

// An independent decoder reads the frames this module encodes. Skipped where
// tshark is not installed; the tests above stand without it.
namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

void put_le32(FILE* f, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

TEST(Ax25FrameTshark, AgreesOnAddressesAndControl) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    struct Case {
        const char* dest;
        const char* source;
        const char* digis;
        uint16_t control;
        uint8_t crpf;
        bool pid;
        const char* expect;  // source, destination, control, N(R), N(S), P, F, PID
    } cases[] = {
        {"APRS", "Q4ABC-7", "WIDE1-1,WIDE2-2", AX25_CTL_UI, AX25_CR_COMMAND, true,
         "Q4ABC-7\tAPRS\t0x03\t\t\t\t\t0xf0"},
        {"QB7ABC-1", "Q4ABC-15", "D1,D2,D3,D4,D5,D6,D7,D8-15", 0xB4, AX25_CR_COMMAND, true,
         "Q4ABC-15\tQB7ABC-1\t0xb4\t5\t2\t1\t\t0xf0"},
        {"QB7ABC", "Q0XYZ-2", "", AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND, false,
         "Q0XYZ-2\tQB7ABC\t0x3f\t\t\t1\t\t"},
        {"Q0XYZ-2", "QB7ABC", "", 0x71, AX25_CR_RESPONSE, false,
         "QB7ABC\tQ0XYZ-2\t0x71\t3\t\t\t1\t"},
    };
    char path[] = "/tmp/ax25_tshark_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    for (uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 3u}) put_le32(f, v);  // link type 3
    for (const Case& c : cases) {
        Ax25Header h{};
        ASSERT_EQ(ax25_addr_from_text(h.dest, c.dest), 1);
        ASSERT_EQ(ax25_addr_from_text(h.source, c.source), 1);
        int n = ax25_digis_from_text(h.digis, c.digis);
        ASSERT_GE(n, 0);
        h.count = static_cast<int8_t>(n);
        h.control = c.control;
        h.modulo = 8;
        h.crpf = c.crpf;
        ax25_hdr_set_reserved_bits(&h, 0);
        const uint8_t info[] = {0xF0, 'h', 'i'};
        uint8_t out[AX25_HEADER_MAX + sizeof info];
        int len = ax25_frame_encode(&h, info, c.pid ? sizeof info : 0, out, sizeof out);
        ASSERT_GT(len, 0);
        for (uint32_t v : {0u, 0u, uint32_t(len), uint32_t(len)}) put_le32(f, v);
        std::fwrite(out, 1, static_cast<size_t>(len), f);
    }
    std::fclose(f);
    std::string got = run(std::string("tshark -r ") + path +
                          " -T fields -e _ws.col.Source -e _ws.col.Destination -e ax25.ctl"
                          " -e ax25.ctl.n_r -e ax25.ctl.n_s -e ax25.ctl.p -e ax25.ctl.f"
                          " -e ax25.pid 2>/dev/null");
    std::remove(path);
    std::string want;
    for (const Case& c : cases) want += std::string(c.expect) + "\n";
    EXPECT_EQ(got, want);
}

}  // namespace
