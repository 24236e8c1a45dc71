// The agw interface against a packet engine played by the test on a real
// loopback connection: what a port sends arrives as "K" frames with the
// limits of the protocol, and with a radio the transmitter is keyed, the
// frames are paced by TXDELAY and their air time, and it is released after
// TXTAIL, also when the 16-bit tick count wraps in between.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/mem.h"
#include "base/timer.h"
#include "tnc/agw_client.h"
#include "link/agw_frame.h"
#include "link/iface.h"
#include "link/link_errors.h"
#include "link/port.h"
#include "support/free_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PttEvent {
    uint16_t tick;
    int on;
};
std::vector<PttEvent> g_ptt;
void record_ptt(int, int on) {
    g_ptt.push_back({g_ticks, on});
}

struct Engine : ::testing::Test {
    int listener = -1, conn = -1;
    uint16_t port = 0;
    Interface* i = nullptr;
    Port* p = nullptr;
    IfaceServices saved = g_iface_services;
    uint16_t saved_ticks = g_ticks;

    void SetUp() override {
        g_ptt.clear();
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        ASSERT_EQ(::listen(listener, 1), 0);
    }
    void TearDown() override {
        if (p) port_free(p);
        if (i) iface_free(i);
        if (conn >= 0) ::close(conn);
        ::close(listener);
        g_iface_services = saved;
        g_ticks = saved_ticks;
    }
    // An agw interface on the engine (with radio 0 when asked) and one port
    // on channel B, connected and past the engine's settling time.
    void start(bool radio) {
        i = iface_new(7);
        ASSERT_NE(i, nullptr);
        char num[8];
        std::snprintf(num, sizeof num, "%u", port);
        for (auto [k, v] :
             {std::pair{"type", "agw"}, {"ioaddr", "127.0.0.1"}, {"intnum", num}, {"mtu", "256"}})
            ASSERT_EQ(iface_config_line(i, k, v), 0);
        if (radio) i->radio = 0;
        ASSERT_EQ(iface_config_line(i, "endinterface", ""), 1);
        p = port_alloc(3);
        p->iface = i;
        p->channel = 1;
        p->txdelay = 300;
        p->txtail = 110;
        p->speed = 12;
        i->chan_port[1] = 3;
        ASSERT_EQ(i->ops.attach(p), 0);
        agw_rx_poll(i); // starts connecting
        pollfd pf{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&pf, 1, 2000), 1);
        conn = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        for (int k = 0; k <= AGW_SETTLE_TICKS && agw_client_state(i) != AGWC_CONNECTED; k++) {
            g_ticks++;
            agw_rx_poll(i);
        }
        ASSERT_EQ(agw_client_state(i), AGWC_CONNECTED);
        ASSERT_EQ(read_frame(1000)[4], 'k');
    }
    // One whole frame from the node, or nothing within ms.
    Bytes read_frame(int ms) {
        Bytes got;
        pollfd pf{conn, POLLIN, 0};
        while (got.size() < AGW_HEADER_LEN ||
               got.size() < AGW_HEADER_LEN + static_cast<size_t>(header_len(got))) {
            if (::poll(&pf, 1, ms) <= 0) return {};
            uint8_t b;
            if (::recv(conn, &b, 1, 0) != 1) return {};
            got.push_back(b);
        }
        return got;
    }
    static uint32_t header_len(const Bytes& f) {
        AgwHeader h;
        agw_header_decode(f.data(), &h);
        return h.data_len;
    }
};

TEST_F(Engine, FramesGoOutAsRawFramesWithinTheProtocolsLimits) {
    start(false);
    Bytes frame(AGW_FRAME_MAX, 0x41);
    EXPECT_EQ(p->send(p, frame.data(), AGW_FRAME_MAX + 1), AGW_ERR_TOO_LONG);
    EXPECT_EQ(p->send(p, frame.data(), AGW_FRAME_MAX), 0);
    Bytes got = read_frame(1000);
    ASSERT_EQ(got.size(), static_cast<size_t>(AGW_HEADER_LEN + AGW_FRAME_MAX + 1));
    AgwHeader h;
    agw_header_decode(got.data(), &h);
    EXPECT_EQ(h.kind, 'K');
    EXPECT_EQ(h.port, 1);
    EXPECT_EQ(h.data_len, static_cast<uint32_t>(AGW_FRAME_MAX + 1));
    EXPECT_EQ(got[AGW_HEADER_LEN], 0x10); // channel 1 times 16
    // The engine goes away: the port reports it until the next connection.
    ::close(conn);
    conn = -1;
    for (int k = 0; k < 100 && agw_client_state(i) == AGWC_CONNECTED; k++)
        agw_rx_poll(i);
    EXPECT_EQ(p->send(p, frame.data(), 10), AGW_ERR_NOT_CONNECTED);
    // A port whose interface runs no agw driver has no driver record.
    Interface other{};
    other.type = IF_LOOPBACK;
    Port* q = port_alloc(4);
    q->iface = &other;
    EXPECT_EQ(agw_port_send(q, frame.data(), 10), AGW_ERR_NO_DRIVER);
    port_free(q);
}

TEST_F(Engine, RadioPacingKeysWaitsSpacesAndReleases) {
    // The same timeline wherever the 16-bit tick count stands, also across
    // its wrap.
    for (uint16_t origin : {uint16_t(100), uint16_t(65520)}) {
        SCOPED_TRACE(origin);
        start(true);
        g_iface_services.radio_set_ptt = record_ptt;
        g_ptt.clear();
        g_ticks = origin;
        Bytes frame(100, 0x42);
        ASSERT_EQ(p->send(p, frame.data(), 100), 0);
        ASSERT_EQ(p->send(p, frame.data(), 100), 0);
        std::vector<int> sent_at; // ticks after the first poll
        for (int t = 0; t < 60; t++) {
            agw_tx_poll(i);
            if (!read_frame(5).empty()) sent_at.push_back(t);
            g_ticks++;
        }
        // Keyed at once; TXDELAY 300 ms is 6 ticks (330 ms); a 100-byte
        // frame at 1200 bit/s holds the air 1800 / 130 = 13 ticks; TXTAIL
        // 110 ms (2 ticks) after the second frame's air time the
        // transmitter is released.
        ASSERT_EQ(g_ptt.size(), 2u);
        EXPECT_EQ(g_ptt[0].on, 1);
        EXPECT_EQ(static_cast<uint16_t>(g_ptt[0].tick - origin), 0);
        EXPECT_EQ(sent_at, (std::vector<int>{6, 19}));
        EXPECT_EQ(g_ptt[1].on, 0);
        EXPECT_EQ(static_cast<uint16_t>(g_ptt[1].tick - origin), 19 + 13 + 3);
        port_free(p);
        p = nullptr;
        iface_free(i);
        i = nullptr;
        ::close(conn);
        conn = -1;
    }
}

TEST_F(Engine, RadioQueueIsBounded) {
    start(true);
    Bytes frame(20, 0x43);
    for (int k = 0; k < AGW_RADIO_QUEUE_MAX; k++)
        ASSERT_EQ(p->send(p, frame.data(), 20), 0);
    EXPECT_EQ(p->send(p, frame.data(), 20), AGW_ERR_SEND);
}

} // namespace
