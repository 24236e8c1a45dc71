// SLIP, HDLC, NET/ROM serial framing and the loopback interface, driven
// through an interface record and a port on its channel 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/monitor.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/port.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> g_traced, g_slip_traced;
void trace(Port*, int kind, const uint8_t* data, int len) {
    if (kind == MON_AX25_RCVD) g_traced.emplace_back(data, data + len);
    if (kind == 1) g_slip_traced.emplace_back(data, data + len); // a SLIP frame received
}

// A UI frame Q1AAA>Q1BBB with a few information bytes (17 bytes).
Bytes ui_frame() {
    Bytes f;
    auto put = [&](const char* call, uint8_t ssid) {
        for (int k = 0; k < 6; k++)
            f.push_back(static_cast<uint8_t>((call[k] ? call[k] : ' ') << 1));
        f.push_back(ssid);
    };
    put("Q1BBB", 0xE0);
    put("Q1AAA", 0x61);
    f.push_back(0x03);
    f.push_back(0xF0);
    f.push_back('h');
    return f;
}

Bytes with_fcs(Bytes f) {
    uint16_t c = net_crc16_fcs(f.data(), static_cast<int>(f.size()));
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}

struct Framing : ::testing::Test {
    Interface* i = nullptr;
    Port* p = nullptr;
    Bytes wire;
    static Framing* self;
    static int capture(Interface*, const uint8_t* d, int n) {
        self->wire.insert(self->wire.end(), d, d + n);
        return 0;
    }
    void SetUp() override {
        self = this;
        g_traced.clear();
        g_mon_frame_hook = trace;
        i = mem_new<Interface>();
        i->number = 1;
        i->rxbuf_size = 64;
        i->rxbuf = static_cast<uint8_t*>(mem_alloc(64));
        i->ops.send = capture;
        p = mem_new<Port>();
        p->number = 7;
        p->iface = i;
        i->chan_port[0] = 7;
        list_append(&g_ports, p);
    }
    void TearDown() override {
        g_mon_frame_hook = nullptr;
        list_remove(&g_ports, p);
        mem_free(p);
        mem_free(i->rxbuf);
        mbuf_free_chain(&i->rxq);
        mem_free(i);
    }
    void feed(void (*rx)(Interface*, uint8_t), const Bytes& b) {
        for (uint8_t c : b)
            rx(i, c);
    }
};
Framing* Framing::self;

std::vector<Bytes> g_frames;
void collect(Interface*, const uint8_t* d, int n) {
    g_frames.emplace_back(d, d + n);
}

TEST(SlipEncode, EscapesFendAndFesc) {
    const uint8_t in[] = {0xC0, 0xDB};
    uint8_t out[8];
    int n = slip_encode(out, in, 2);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));
}

TEST_F(Framing, SlipDecoderDropsBadEscapesAndOverlongFramesUntilTheNextFend) {
    g_frames.clear();
    i->ops.rx_frame = collect;
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> frames;
        int bad, overruns;
    };
    Bytes big(70, 0x41);
    Bytes big_then_good = {0xC0};
    big_then_good.insert(big_then_good.end(), big.begin(), big.end());
    big_then_good.insert(big_then_good.end(), {0x42, 0xC0, 0x43, 0xC0});
    const Case cases[] = {
        {"escapes", {0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0x01, 0xC0, 0xDB}}, 0, 0},
        {"empty frames are no frames", {0xC0, 0xC0, 0xC0}, {}, 0, 0},
        {"bad escape kills the frame",
         {0xC0, 0x01, 0xDB, 0x05, 0x02, 0xC0, 0x03, 0xC0},
         {{0x03}},
         1,
         0},
        {"overlong frame is discarded, not wrapped", big_then_good, {{0x43}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_frames.clear();
        std::memset(i->counters, 0, sizeof i->counters);
        feed(slip_rx_byte, c.in);
        EXPECT_EQ(g_frames, c.frames);
        EXPECT_EQ(i->counters[IFC_BAD_FRAMES], static_cast<uint32_t>(c.bad));
        EXPECT_EQ(i->counters[IFC_OVERRUNS], static_cast<uint32_t>(c.overruns));
    }
}

TEST_F(Framing, SlipPortSendWithoutSpeedCountsNoAirTime) {
    i->protocol = PR_SLIP;
    i->speed = 0;
    const uint8_t d[] = {1, 2, 3};
    EXPECT_EQ(slip_port_send(p, d, 3), 0);
    EXPECT_EQ(p->tx_busy_ticks, 0u);
    EXPECT_EQ(wire, (Bytes{0xC0, 1, 2, 3, 0xC0}));
}

TEST_F(Framing, HdlcSendAppendsFcsLowByteFirst) {
    Bytes f = ui_frame();
    ASSERT_EQ(hdlc_port_send(p, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(wire, with_fcs(f));
    // CRC-16/X.25 check value.
    EXPECT_EQ(net_crc16_fcs(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x906E);
    i->ops.send = nullptr;
    EXPECT_EQ(hdlc_port_send(p, f.data(), static_cast<int>(f.size())), -2401);
}

TEST_F(Framing, HdlcReceiveChecksTheFcs) {
    Bytes good = with_fcs(ui_frame());
    Bytes bad = good;
    bad[3] ^= 0x02;
    hdlc_rx_frame(i, bad.data(), static_cast<int>(bad.size()));
    EXPECT_EQ(p->cnt.frames_rcvd, 0u);
    EXPECT_EQ(i->counters[IFC_CHECKSUM], 1u);
    const uint8_t one = 0x55;
    hdlc_rx_frame(i, &one, 1); // shorter than an FCS
    EXPECT_EQ(i->counters[IFC_CHECKSUM], 2u);
    hdlc_rx_frame(i, good.data(), static_cast<int>(good.size()));
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
    ASSERT_EQ(g_traced.size(), 1u);
    EXPECT_EQ(g_traced[0], ui_frame());
}

TEST(NetromSerial, EncodeEscapesAndSums) {
    const uint8_t in[] = {0x02, 0x10, 0x03};
    Mbuf* b = iface_netrom_encode(in, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b->data, b->data + b->count),
              (Bytes{0x02, 0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x03, 0x15, 0x00, 0x00}));
    mbuf_free(b);
}

TEST_F(Framing, NetromSerialDecoder) {
    i->ops.rx_frame = collect;
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> frames;
        int checksum_errors, overruns;
    };
    Bytes overlong = {0x02};
    overlong.insert(overlong.end(), 70, 0x41);
    overlong.insert(overlong.end(), {0x03, 0x00, 0x02, 0x07, 0x03, 0x07});
    const Case cases[] = {
        {"escaped bytes",
         {0x02, 0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x03, 0x15, 0x00, 0x00},
         {{0x02, 0x10, 0x03}},
         0,
         0},
        {"bad sum, then a fresh frame",
         {0x02, 0x41, 0x03, 0x40, 0x02, 0x42, 0x03, 0x42},
         {{0x42}},
         1,
         0},
        {"STX inside a frame starts afresh",
         {0x02, 0x41, 0x41, 0x02, 0x43, 0x03, 0x43},
         {{0x43}},
         0,
         0},
        {"overrun", overlong, {{0x07}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_frames.clear();
        std::memset(i->counters, 0, sizeof i->counters);
        feed(iface_netrom_rx_byte, c.in);
        EXPECT_EQ(g_frames, c.frames);
        EXPECT_EQ(i->counters[IFC_CHECKSUM], static_cast<uint32_t>(c.checksum_errors));
        EXPECT_EQ(i->counters[IFC_OVERRUNS], static_cast<uint32_t>(c.overruns));
    }
}

TEST_F(Framing, LoopbackHandsFramesBackOnePerTick) {
    g_frames.clear();
    loop_iface_init(i);
    i->ops.rx_frame = collect;
    const uint8_t a[] = {1}, b[] = {2, 2};
    ASSERT_EQ(loop_send(i, a, 1), 0);
    ASSERT_EQ(loop_send(i, b, 2), 0);
    loop_poll(i);
    EXPECT_EQ(g_frames, (std::vector<Bytes>{{1}}));
    loop_poll(i);
    EXPECT_EQ(g_frames, (std::vector<Bytes>{{1}, {2, 2}}));
    // A protocol with no receive side: frames are counted and dropped.
    i->ops.rx_frame = nullptr;
    loop_send(i, a, 1);
    loop_poll(i);
    EXPECT_EQ(i->counters[IFC_BAD_FRAMES], 1u);
    // The queue is bounded.
    int refused = 0;
    for (int k = 0; k < LOOP_QUEUE_MAX + 5; k++)
        if (loop_send(i, a, 1) < 0) refused++;
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(list_count(i->rxq), LOOP_QUEUE_MAX);
}

TEST_F(Framing, NetromSerialOverLoopbackRoundTrip) {
    loop_iface_init(i);
    iface_netrom_attach(i);
    Bytes f = ui_frame();
    f.push_back(0x02); // information bytes that need escaping
    f.push_back(0x10);
    f.push_back(0x03);
    ASSERT_EQ(iface_netrom_port_send(p, f.data(), static_cast<int>(f.size())), 0);
    loop_poll(i);
    ASSERT_EQ(g_traced.size(), 1u);
    EXPECT_EQ(g_traced[0], f);
    EXPECT_EQ(p->cnt.frames_rcvd, 1u);
}

// A call turns a modem line into a SLIP or KISS line and the end of the
// call makes it a terminal line again, the KISS record and the port's send
// gone with it (a leak or a stale send would outlive the call).
TEST_F(Framing, ACallSwitchesAModemLineToSlipOrKissAndBack) {
    g_slip_traced.clear();
    i->type = IF_LOOPBACK; // no serial line: terminal input needs no carrier
    i->up = 1;
    i->protocol = PR_MODEM;
    i->ops.rx_byte = tty_rx_byte;
    const Bytes datagram{0x45, 0xC0, 0xDB, 0x01};
    const Bytes stuffed{0xC0, 0x45, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0};

    ASSERT_EQ(iface_dial_mode(i, PR_DIAL_SLIP), 0);
    feed(i->ops.rx_byte, stuffed);
    EXPECT_EQ(g_slip_traced, (std::vector<Bytes>{datagram}));

    ASSERT_EQ(iface_dial_mode(i, PR_DIAL_KISS), 0);
    ASSERT_NE(p->send, nullptr);
    const Bytes ui = ui_frame();
    ASSERT_GE(p->send(p, ui.data(), static_cast<int>(ui.size())), 0);
    Bytes kiss{0xC0, 0x00};
    kiss.insert(kiss.end(), ui.begin(), ui.end());
    kiss.push_back(0xC0);
    EXPECT_EQ(wire, kiss);

    ASSERT_EQ(iface_dial_mode(i, PR_MODEM), 0);
    EXPECT_EQ(p->send, nullptr);
    EXPECT_EQ(kiss_link(i), nullptr);
    feed(i->ops.rx_byte, stuffed);
    feed(i->ops.rx_byte, {'h', 'i', '\r'});
    EXPECT_EQ(g_slip_traced.size(), 1u);
    ASSERT_EQ(list_count(i->rxq), 1);
    auto* line = static_cast<Mbuf*>(i->rxq);
    EXPECT_EQ(Bytes(line->data, line->data + line->count),
              (Bytes{0xC0, 0x45, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0, 'h', 'i', '\r'}));
}

} // namespace
