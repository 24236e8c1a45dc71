// Ethernet framing of protocol ether: the frames an ether port sends, the
// input filter and dispatch (hostile frames counted and dropped), MAC
// texts and the monitor line. The capture driver itself runs against a
// real veth pair in tests/blackbox/test_ether.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/rt_capture.h"
#include "support/ax25_fixture.h"
#include "console/monitor.h"
#include "link/iface_ether.h"

namespace {

using ax25test::Bytes;

const uint8_t k_own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t k_peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t k_bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An Ethernet frame: destination, source, EtherType, then the body as given.
Bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& body) {
    Bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A 0x08FF body: the length field (low byte first) and the AX.25 frame.
Bytes ax25_body(const Bytes& frame, int field) {
    Bytes b{static_cast<uint8_t>(field & 0xFF), static_cast<uint8_t>(field >> 8)};
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

class Ether : public ax25test::Ax25Ports {
  protected:
    Port* port = nullptr;
    void SetUp() override {
        Ax25Ports::SetUp();
        iface[0].protocol = PR_ETHER;
        std::memcpy(iface[0].ethaddr, k_own, 6);
        port = add_port(1);
        iface[0].chan_port[0] = 1;
    }
    void TearDown() override {
        iface[0].chan_port[0] = 0;
        Ax25Ports::TearDown();
    }
    void input(const Bytes& f) { eth_input(port, f.data(), static_cast<int>(f.size())); }
};

TEST_F(Ether, AnAx25FrameIsBroadcastAsAPaddedTypeOfEightFf) {
    ASSERT_EQ(port->send, eth_port_send_ax25);
    Bytes ax = ax25test::ui_frame("Q1NODE-1", "ID", 0xF0, "0123456");
    ASSERT_EQ(ax.size(), 23u);
    ax.resize(20); // any 20 bytes
    ASSERT_EQ(port->send(port, ax.data(), 20), 0);
    ASSERT_EQ(ax25test::g_sent.size(), 1u);
    Bytes expected = eth(k_bcast, k_own, 0x08FF, ax25_body(ax, 25));
    expected.resize(60, 0);
    EXPECT_EQ(ax25test::g_sent[0].frame, expected);
    EXPECT_EQ(expected[14], 0x19);
    EXPECT_EQ(expected[15], 0x00);
}

TEST_F(Ether, FramesLongerThanEthernetAllowsAreNotSent) {
    Bytes big(1499, 0x41); // 14 + 2 + 1499 = 1515
    EXPECT_EQ(eth_port_send_ax25(port, big.data(), 1499), ETH_ERR_TOO_LONG);
    EXPECT_EQ(eth_port_send_ax25(port, big.data(), 1498), 0);
    EXPECT_EQ(ax25test::g_sent.back().frame.size(), 1514u);
    EXPECT_EQ(eth_send(&iface[0], big.data(), 1515), ETH_ERR_TOO_LONG);
    EXPECT_EQ(eth_send(&iface[0], big.data(), 100), ETH_ERR_NO_DRIVER); // not a capture interface
    iface[0].ops.send = nullptr;
    EXPECT_EQ(eth_port_send_ax25(port, big.data(), 20), ETH_ERR_NO_SEND);
}

// Received frames: what reaches AX.25 input and what is counted as bad.
TEST_F(Ether, InputAcceptsGoodFramesAndCountsHostileOnes) {
    Bytes ax = ax25test::ui_frame("Q1ABC", "Q1NODE-1", 0xF0, "hi");
    int n = static_cast<int>(ax.size());
    struct Case {
        const char* what;
        Bytes frame;
        bool delivered, bad;
    };
    Bytes runt(13, 0xFF);
    Bytes no_field = eth(k_bcast, k_peer, 0x08FF, {0x05});
    const Case cases[] = {
        {"broadcast", eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, n + 5)), true, false},
        {"unicast to us", eth(k_own, k_peer, 0x08FF, ax25_body(ax, n + 5)), true, false},
        {"padded to 60",
         [&] {
             Bytes f = eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, n + 5));
             f.resize(80);
             return f;
         }(),
         true, false},
        {"unicast to another station", eth(k_peer, k_peer, 0x08FF, ax25_body(ax, n + 5)), false,
         false},
        {"shorter than a header", runt, false, true},
        {"no length field", no_field, false, true},
        {"length field below 5", eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, 4)), false, true},
        {"length field past the frame", eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, n + 6)), false,
         true},
        {"length field 0xFFFF", eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, 0xFFFF)), false, true},
        {"other EtherType", eth(k_bcast, k_peer, 0x88B5, ax25_body(ax, n + 5)), false, false},
    };
    for (const Case& c : cases) {
        uint32_t rcvd = port->cnt.frames_rcvd, bad = iface[0].counters[IFC_BAD_FRAMES];
        input(c.frame);
        EXPECT_EQ(port->cnt.frames_rcvd - rcvd, c.delivered ? 1u : 0u) << c.what;
        EXPECT_EQ(iface[0].counters[IFC_BAD_FRAMES] - bad, c.bad ? 1u : 0u) << c.what;
    }
}

// Only a capture adapter shows the node its own frames again; a loopback
// or a pipe hands them back on purpose.
TEST_F(Ether, OwnSourceMacIsDroppedOnTheCaptureDriverOnly) {
    Bytes ax = ax25test::ui_frame("Q1ABC", "Q1NODE-1", 0xF0, "hi");
    Bytes f = eth(k_bcast, k_own, 0x08FF, ax25_body(ax, static_cast<int>(ax.size()) + 5));
    uint32_t rcvd = port->cnt.frames_rcvd;
    input(f);
    EXPECT_EQ(port->cnt.frames_rcvd, rcvd + 1);
    iface[0].type = IF_EXTERNAL;
    input(f);
    EXPECT_EQ(port->cnt.frames_rcvd, rcvd + 1);
    iface[0].type = IF_LOOPBACK;
}

TEST_F(Ether, FramesThroughTheInterfaceReceiveOperation) {
    Bytes ax = ax25test::ui_frame("Q1ABC", "Q1NODE-1", 0xF0, "hi");
    Bytes f = eth(k_bcast, k_peer, 0x08FF, ax25_body(ax, static_cast<int>(ax.size()) + 5));
    uint32_t rcvd = port->cnt.frames_rcvd;
    eth_iface_rx_frame(&iface[0], f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(port->cnt.frames_rcvd, rcvd + 1);
    EXPECT_EQ(port->cnt.iface_bytes_rcvd, f.size() - 14);
    iface[0].chan_port[0] = 0; // no port on channel 0: dropped
    eth_iface_rx_frame(&iface[0], f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(port->cnt.frames_rcvd, rcvd + 1);
}

TEST(EtherMac, TextAndParse) {
    char text[18];
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xFF};
    EXPECT_STREQ(eth_mac_text(text, mac), "00:1A:2B:C3:D4:FF");
    struct Case {
        const char* text;
        int groups;
    };
    const Case cases[] = {{"00:1a:2B:c3:d4:ff", 6},    {"02:00:00", 3}, {"", 0}, {"zz:00", 0},
                          {"01:02:03:04:05:06:07", 6}, {"100:02", 0}};
    for (const Case& c : cases) {
        uint8_t out[6] = {};
        EXPECT_EQ(eth_mac_parse(out, c.text), c.groups) << c.text;
    }
    uint8_t out[6] = {};
    eth_mac_parse(out, "00:1a:2B:c3:d4:ff");
    EXPECT_EQ(std::memcmp(out, mac, 6), 0);
}

TEST(EtherMonitor, HeaderLineByEtherType) {
    struct Case {
        uint16_t type;
        const char* shown;
    };
    const Case cases[] = {{0x0800, "type=IP\r"},
                          {0x0806, "type=ARP\r"},
                          {0x08FF, "type=AX25\r"},
                          {0x88B5, "type=0x88b5\r"},
                          {0x0040, "type=802.3, len=64\r"}};
    for (const Case& c : cases) {
        rt::CaptureSession cap;
        Bytes f = eth(k_bcast, k_peer, c.type, Bytes(46, 0));
        eth_monitor_text(cap.out(), MON_L_ETHER, f.data(), static_cast<int>(f.size()));
        EXPECT_EQ(cap.text(),
                  std::string("ETH:  02:00:00:00:00:02 -> FF:FF:FF:FF:FF:FF len=60 ") + c.shown);
    }
    rt::CaptureSession cap;
    Bytes runt(13, 0);
    eth_monitor_text(cap.out(), MON_L_ETHER, runt.data(), 13);
    EXPECT_EQ(cap.text(), "ETH:  (bad len)\r");
}

} // namespace
