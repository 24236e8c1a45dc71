// Reed-Solomon FEC: the codec against libfec as an independent oracle,
// correction limits, the frame layer's sizes and interleaving, and an FEC
// port's send and receive paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/ax25_fixture.h"
#include "base/errtext.h"
#include "link/framing.h"
#include "link/rs_fec.h"

#ifdef QN_HAVE_LIBFEC
extern "C" {
void* init_rs_char(int symsize, int gfpoly, int fcr, int prim, int nroots, int pad);
void encode_rs_char(void* rs, unsigned char* data, unsigned char* parity);
int decode_rs_char(void* rs, unsigned char* data, int* eras_pos, int no_eras);
void free_rs_char(void* rs);
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(std::mt19937& rng, int n) {
    Bytes b(static_cast<size_t>(n));
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Flips `count` distinct bytes of buf[0..len) to other values.
void corrupt(std::mt19937& rng, uint8_t* buf, int len, int count) {
    std::vector<int> pos(static_cast<size_t>(len));
    for (int k = 0; k < len; k++)
        pos[static_cast<size_t>(k)] = k;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int k = 0; k < count; k++)
        buf[pos[static_cast<size_t>(k)]] ^= static_cast<uint8_t>(1 + rng() % 255);
}

const int k_sizes[] = {1, 15, 120, 239};

#ifdef QN_HAVE_LIBFEC
struct Oracle {
    void* rs;
    explicit Oracle(int n) : rs(init_rs_char(8, 0x11d, 1, 1, 16, 239 - n)) {}
    ~Oracle() { free_rs_char(rs); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;
};
#endif

TEST(RsCodec, ParityMatchesLibfecForShortenedBlocks) {
#ifndef QN_HAVE_LIBFEC
    GTEST_SKIP() << "libfec (Debian libfec-dev) is not installed: no independent oracle";
#else
    std::mt19937 rng(7);
    for (int n : k_sizes) {
        Oracle oracle(n);
        ASSERT_NE(oracle.rs, nullptr);
        for (int trial = 0; trial < 20; trial++) {
            Bytes data = random_bytes(rng, n);
            uint8_t expected[RS_PARITY];
            encode_rs_char(oracle.rs, data.data(), expected);
            uint8_t block[255];
            std::memcpy(block, data.data(), static_cast<size_t>(n));
            ASSERT_EQ(rs_encode_block(block, n), n + RS_PARITY);
            EXPECT_EQ(Bytes(block + n, block + n + RS_PARITY),
                      Bytes(expected, expected + RS_PARITY))
                << "n=" << n;
            EXPECT_EQ(Bytes(block, block + n), data);
        }
    }
#endif
}

TEST(RsCodec, UpToEightErrorsAreCorrectedAndNineAreReported) {
    std::mt19937 rng(11);
    for (int n : k_sizes) {
        for (int errors = 0; errors <= 9; errors++) {
            for (int trial = 0; trial < 30; trial++) {
                Bytes data = random_bytes(rng, n);
                uint8_t block[255];
                std::memcpy(block, data.data(), static_cast<size_t>(n));
                rs_encode_block(block, n);
                Bytes sent(block, block + n + RS_PARITY);
                corrupt(rng, block, n + RS_PARITY, errors);
                Bytes received(block, block + n + RS_PARITY);
                int rc = rs_decode_block(block, n);
                if (errors <= 8) {
                    ASSERT_EQ(rc, errors) << "n=" << n << " trial " << trial;
                    ASSERT_EQ(Bytes(block, block + n), data);
                } else {
                    // Never a wrong success: nine errors are beyond the code.
                    ASSERT_EQ(rc, -1) << "n=" << n << " trial " << trial;
                    ASSERT_EQ(Bytes(block, block + n + RS_PARITY), received)
                        << "a failed decode changes nothing";
                }
#ifdef QN_HAVE_LIBFEC
                if (errors <= 8) {
                    Oracle oracle(n);
                    ASSERT_EQ(decode_rs_char(oracle.rs, received.data(), nullptr, 0), errors);
                    EXPECT_EQ(received, sent);
                }
#endif
            }
        }
    }
}

// The n data bytes of a shortened block stand for a full block whose
// leading 239 - n bytes are zero. Take a codeword of the full code whose
// first byte is not zero and show only its tail: to a receiver of the
// shortened code that is a block with one error in the padding (plus any
// made in the tail), which nothing may "correct".
TEST(RsCodec, AnErrorPlacedInThePaddingIsUncorrectable) {
    std::mt19937 rng(3);
    const int n = 120;
    for (int extra = 0; extra <= 7; extra++) {
        uint8_t full[255];
        Bytes data = random_bytes(rng, 239);
        data[0] = 0x55;
        std::memcpy(full, data.data(), 239);
        ASSERT_EQ(rs_encode_block(full, 239), 255);
        uint8_t* tail = full + (239 - n);
        corrupt(rng, tail, n + RS_PARITY, extra);
        EXPECT_EQ(rs_decode_block(tail, n), -1) << extra << " errors besides the padding";
    }
}

TEST(RsCodec, BlockLengthsOutsideTheCodeAreRefused) {
    uint8_t block[512] = {};
    EXPECT_EQ(rs_encode_block(block, 0), -1);
    EXPECT_EQ(rs_encode_block(block, 240), -1);
    EXPECT_EQ(rs_decode_block(block, 0), -1);
    EXPECT_EQ(rs_decode_block(block, 240), -1);
    EXPECT_EQ(rs_encode_pair(block, 239), -1);
    EXPECT_EQ(rs_encode_pair(block, 479), -1);
    EXPECT_EQ(rs_deinterleave(block, 33), -1); // second block without data
}

// Frame layer: encoded sizes by AX.25 frame length, round trips with
// eight errors in every block.
TEST(RsFrame, EncodedLengthsAndRoundTripsWithErrors) {
    struct Case {
        int ax25_len, encoded;
    };
    const Case cases[] = {{15, 35},   {20, 40},   {235, 255}, {236, 272},
                          {237, 273}, {330, 366}, {474, 510}, {475, -1}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        Bytes frame = random_bytes(rng, c.ax25_len);
        Bytes fec = {0x00, 0x01, 0x03, 0x00};
        fec.insert(fec.end(), frame.begin(), frame.end());
        const uint8_t* p = fec.data();
        int n = rs_encode_frame(&p, static_cast<int>(fec.size()));
        ASSERT_EQ(n, c.encoded) << c.ax25_len;
        if (n < 0) continue;
        Bytes wire(p, p + n);
        // Errors: eight per block (every other byte belongs to the other
        // block when there are two).
        if (n < 256) {
            corrupt(rng, wire.data(), n, 8);
        } else {
            Bytes even, odd;
            for (int k = 0; k < n; k++)
                (k % 2 ? odd : even).push_back(wire[static_cast<size_t>(k)]);
            corrupt(rng, even.data(), static_cast<int>(even.size()), 8);
            corrupt(rng, odd.data(), static_cast<int>(odd.size()), 8);
            for (int k = 0; k < n; k++)
                wire[static_cast<size_t>(k)] = (k % 2 ? odd : even)[static_cast<size_t>(k / 2)];
        }
        const uint8_t* out = wire.data();
        int len = n;
        ASSERT_EQ(rs_decode_frame(&out, &len), 0) << c.ax25_len;
        EXPECT_EQ(Bytes(out, out + len), frame) << c.ax25_len;
    }
}

TEST(RsFrame, OneBlockIsTheComplementedFecFrameAndItsParity) {
    Bytes fec = {0x00, 0x01, 0x03, 0x00};
    for (int k = 0; k < 15; k++)
        fec.push_back(static_cast<uint8_t>(0x40 + k));
    const uint8_t* p = fec.data();
    ASSERT_EQ(rs_encode_frame(&p, static_cast<int>(fec.size())), 35);
    uint8_t block[64];
    std::memcpy(block, fec.data(), fec.size());
    rs_encode_block(block, 19);
    for (int k = 0; k < 35; k++)
        EXPECT_EQ(p[k], static_cast<uint8_t>(~block[k])) << k;
}

// Odd FEC-frame length: the first block holds the extra byte, and each
// de-interleaved block is a codeword of its own (checked by libfec when
// it is there, else by the decoder finding nothing to correct).
TEST(RsFrame, TwoBlocksInterleaveFirstBlockFirstWithTheLargerHalf) {
    std::mt19937 rng(9);
    Bytes fec = random_bytes(rng, 241);
    const uint8_t* p = fec.data();
    ASSERT_EQ(rs_encode_frame(&p, 241), 273);
    Bytes first, second;
    for (int k = 0; k < 273; k++)
        (k % 2 ? second : first).push_back(static_cast<uint8_t>(~p[k]));
    ASSERT_EQ(first.size(), 121u + 16u);
    ASSERT_EQ(second.size(), 120u + 16u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 121), Bytes(fec.begin(), fec.begin() + 121));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 120), Bytes(fec.begin() + 121, fec.end()));
    EXPECT_EQ(rs_decode_block(first.data(), 121), 0);
    EXPECT_EQ(rs_decode_block(second.data(), 120), 0);
#ifdef QN_HAVE_LIBFEC
    Oracle o1(121), o2(120);
    uint8_t par[RS_PARITY];
    encode_rs_char(o1.rs, first.data(), par);
    EXPECT_EQ(Bytes(par, par + 16), Bytes(first.begin() + 121, first.end()));
    encode_rs_char(o2.rs, second.data(), par);
    EXPECT_EQ(Bytes(par, par + 16), Bytes(second.begin() + 120, second.end()));
#endif
}

TEST(RsFrame, PayloadLengthsOutsideTheCodeAreRefused) {
    uint8_t buf[600] = {};
    for (int len : {0, 34, 511, 600}) {
        const uint8_t* p = buf;
        int n = len;
        EXPECT_EQ(rs_decode_frame(&p, &n), -1) << len;
        EXPECT_EQ(p, buf);
    }
    const uint8_t* p = buf;
    EXPECT_EQ(rs_encode_frame(&p, 479), -1);
    EXPECT_EQ(rs_encode_frame(&p, 0), -1);
}

// The decoded frame stays put while another frame is encoded (a reply sent
// from inside the receive path), and the other way round.
TEST(RsFrame, EncoderAndDecoderKeepSeparateBuffers) {
    Bytes a(40, 0x11), b(60, 0x22);
    const uint8_t* pa = a.data();
    int na = rs_encode_frame(&pa, 40);
    Bytes wire_a(pa, pa + na);
    const uint8_t* d = wire_a.data();
    int nd = na;
    ASSERT_EQ(rs_decode_frame(&d, &nd), 0);
    Bytes decoded(d, d + nd);
    const uint8_t* pb = b.data();
    rs_encode_frame(&pb, 60);
    EXPECT_EQ(Bytes(d, d + nd), decoded);
    EXPECT_NE(pb, d - RS_HEADER_LEN);
}

// An FEC port: frames leave encoded through the port's send operation; a
// received payload is decoded before AX.25 input, a hopeless one counted.
class RsFecPort : public ax25test::Ax25Ports {
  protected:
    static inline Bytes s_out;
    static int capture(Port*, const uint8_t* frame, int length) {
        s_out.assign(frame, frame + length);
        return 0;
    }
};

TEST_F(RsFecPort, FecIsRefusedWhereTheInterfaceCannotDecodeIt) {
    Port* p = add_port(1);
    EXPECT_EQ(rs_fec_set(p, 1), -1);
    EXPECT_STREQ(g_error_text, "FEC needs a KISS interface");
    EXPECT_EQ(p->fec, 0);
}

TEST_F(RsFecPort, SentFramesAreEncodedAndReceivedOnesDecoded) {
    Port* p = add_port(1);
    iface[0].protocol = PR_KISS;
    ASSERT_EQ(rs_fec_set(p, 1), 0);
    p->send = capture;
    Bytes ui = ax25test::ui_frame("Q1NODE-1", "ID", 0xF0, "hello over FEC");
    ASSERT_EQ(ax25_port_output(p, ui.data(), static_cast<int>(ui.size())), 0);
    ASSERT_EQ(s_out.size(), ui.size() + 4 + 16);
    Bytes wire = s_out;
    const uint8_t* d = s_out.data();
    int n = static_cast<int>(s_out.size());
    ASSERT_EQ(rs_decode_frame(&d, &n), 0);
    EXPECT_EQ(Bytes(d, d + n), ui);

    std::mt19937 rng(1);
    uint32_t before = p->cnt.frames_rcvd;
    Bytes damaged = wire;
    corrupt(rng, damaged.data(), static_cast<int>(damaged.size()), 8);
    EXPECT_EQ(rs_fec_input(p, damaged.data(), static_cast<int>(damaged.size())), 0);
    EXPECT_EQ(p->cnt.frames_rcvd, before + 1);
    damaged = wire;
    corrupt(rng, damaged.data(), static_cast<int>(damaged.size()), 9);
    EXPECT_EQ(rs_fec_input(p, damaged.data(), static_cast<int>(damaged.size())), -1);
    EXPECT_EQ(p->cnt.frames_rcvd, before + 1);
    EXPECT_EQ(iface[0].counters[IFC_CHECKSUM], 1u);
    EXPECT_EQ(rs_fec_input(p, wire.data(), 34), -1);
    EXPECT_EQ(iface[0].counters[IFC_CHECKSUM], 2u);
    iface[0].protocol = PR_AX25;
}

TEST_F(RsFecPort, FramesTooLongToEncodeAreNotSent) {
    Port* p = add_port(1);
    p->send = capture;
    Bytes big(475, 0x20);
    EXPECT_EQ(ax25_send_fec(p, big.data(), 475), -1);
    EXPECT_EQ(ax25_send_fec(p, big.data(), -1), -1);
    p->send = nullptr;
    EXPECT_EQ(ax25_send_fec(p, big.data(), 20), -1);
}

// The whole path on a KISS loopback: the port's frame leaves FEC-encoded in
// a KISS data frame, comes back, and reaches AX.25 input decoded (an
// undecoded frame would count as corrupt there).
TEST_F(RsFecPort, KissLoopbackCarriesFecFramesBackToAx25Input) {
    Interface* i = &iface[0];
    i->protocol = PR_KISS;
    i->rxbuf_size = 340;
    loop_iface_init(i);
    ASSERT_EQ(kiss_attach(i), 0);
    Port* p = add_port(1);
    i->chan_port[0] = 1;
    ASSERT_EQ(rs_fec_set(p, 1), 0);
    Bytes ui = ax25test::ui_frame("Q1ABC", "Q1NODE-1", 0xF0, "round trip");
    uint32_t heard = p->cnt.l2_heard, corrupt = p->cnt.corrupt;
    ASSERT_EQ(ax25_port_output(p, ui.data(), static_cast<int>(ui.size())), 0);
    loop_poll(i);
    EXPECT_EQ(p->cnt.l2_heard, heard + 1);
    EXPECT_EQ(p->cnt.corrupt, corrupt);
    EXPECT_EQ(i->counters[IFC_CHECKSUM], 0u);
    kiss_close(i);
    i->chan_port[0] = 0;
    i->protocol = PR_AX25;
    i->ops = IfaceOps{};
}

} // namespace
