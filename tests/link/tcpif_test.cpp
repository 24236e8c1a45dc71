// The tcp interface with frame protocols over a real loopback connection: a
// receiver that reads slowly makes the socket take only part of what is
// written, and every record still arrives whole and in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "link/iface.h"
#include "link/iface_net.h"
#include "support/free_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t free_tcp_port() {
    return testsupport::free_port(INADDR_LOOPBACK);
}

struct TcpServer : ::testing::Test {
    Interface* i = nullptr;
    int client = -1;
    void SetUp() override {
        uint16_t port = free_tcp_port();
        i = iface_new(9);
        ASSERT_NE(i, nullptr);
        char num[8];
        std::snprintf(num, sizeof num, "%u", port);
        for (auto [k, v] :
             {std::pair{"type", "tcp"}, {"protocol", "ax25"}, {"intnum", num}, {"mtu", "256"}})
            ASSERT_EQ(iface_config_line(i, k, v), 0);
        ASSERT_EQ(iface_config_line(i, "endinterface", ""), 1);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 2048;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // The connection is complete: the next poll accepts it.
        tcpif_rx_poll(i);
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
        iface_free(i);
    }
    // Reads what has arrived (waiting up to ms for the first byte).
    Bytes drain(int ms) {
        Bytes got;
        pollfd p{client, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            uint8_t buf[4096];
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            ms = 0;
        }
        return got;
    }
};

TEST_F(TcpServer, ShortWritesNeverCutARecord) {
    // Keep writing 1000-byte frames until the interface refuses one: by then
    // the socket (whose buffer grows to a few megabytes) has taken only part
    // of some record.
    constexpr int k_most = 20000;
    Bytes frame(1000);
    int sent = 0;
    for (; sent < k_most; sent++) {
        for (size_t k = 0; k < frame.size(); k++)
            frame[k] = static_cast<uint8_t>(sent + k);
        if (tcpif_send(i, frame.data(), static_cast<int>(frame.size())) < 0) break;
    }
    ASSERT_LT(sent, k_most) << "the output buffer is bounded";
    ASSERT_GT(sent, 2);
    // The receiver catches up while the poll writes the rest.
    Bytes stream;
    for (int k = 0; k < 200000 && stream.size() < static_cast<size_t>(sent) * 1002; k++) {
        tcpif_rx_poll(i);
        Bytes got = drain(1);
        stream.insert(stream.end(), got.begin(), got.end());
    }
    ASSERT_EQ(stream.size(), static_cast<size_t>(sent) * 1002);
    for (int r = 0; r < sent; r++) {
        const uint8_t* rec = stream.data() + static_cast<size_t>(r) * 1002;
        ASSERT_EQ(rec[0] << 8 | rec[1], 1000) << "record " << r;
        for (int k = 0; k < 1000; k++)
            ASSERT_EQ(rec[2 + k], static_cast<uint8_t>(r + k)) << r;
    }
}

TEST_F(TcpServer, FramesBeyondTheReceiversLimitAreRefused) {
    Bytes big(TCPIF_FRAME_MAX + 1, 0x55);
    EXPECT_EQ(tcpif_send(i, big.data(), TCPIF_FRAME_MAX + 1), -1501);
    EXPECT_EQ(tcpif_send(i, big.data(), TCPIF_FRAME_MAX), 0);
    for (int k = 0; k < 50; k++)
        tcpif_rx_poll(i);
    Bytes got = drain(200);
    ASSERT_EQ(got.size(), static_cast<size_t>(TCPIF_FRAME_MAX) + 2);
    EXPECT_EQ(got[0] << 8 | got[1], TCPIF_FRAME_MAX);
}

} // namespace
