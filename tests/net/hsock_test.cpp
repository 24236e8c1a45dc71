#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dlfcn.h>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/runtime.h"
#include "base/transport.h"
#include "net/accept_rate.h"
#include "net/hsock.h"
#include "net/net.h"
#include "ip/ip.h"
#include "platform/platform.h"
#include "web/web.h"
#include "support/accept_burst.h"
#include "support/free_port.h"

namespace {
constexpr uint32_t LOOPBACK = 0x7F000001, LOOPBACK2 = 0x7F000002;

uint16_t free_port() {
    return testsupport::free_port(LOOPBACK);
}

// A blocking client connected from a chosen loopback address.
int connect_from(uint32_t from, uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0) {
        close(s);
        return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(LOOPBACK);
    dst.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0) {
        close(s);
        return -1;
    }
    return s;
}

void wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 2000);
}

// Every accept the node makes in this program goes through here, so that
// a test can act between two of them; without a hook it is the system's.
std::function<void(int)> g_after_accept;
} // namespace

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
    using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static auto real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
    int s = real(fd, addr, len, flags);
    if (s >= 0 && g_after_accept) g_after_accept(s);
    return s;
}

namespace {
class HostSockets : public ::testing::Test {
  protected:
    void TearDown() override {
        hsock_cleanup();
        ip_ban_clear();
        tcp_services_reset();
    }
};
} // namespace

TEST_F(HostSockets, SecondListenerOnAPortIsRefusedAndTheFirstStays) {
    uint16_t port = free_port();
    int s = hsock_listen_service(port, 4);
    ASSERT_GE(s, 0);
    EXPECT_EQ(hsock_listen_service(port, 21), HSOCK_PORT_IN_USE);
    HostListener* l = hsock_find_listener(port);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->socket, s);
    EXPECT_EQ(l->service, 4);
    int c = connect_from(LOOPBACK, port);
    EXPECT_GE(c, 0) << "the first listener still accepts";
    close(c);
    EXPECT_EQ(hsock_unlisten(port), 0);
    EXPECT_EQ(hsock_find_listener(port), nullptr);
    EXPECT_EQ(hsock_unlisten(port), -1);
}

TEST_F(HostSockets, PortTakenByAnotherProgramGivesAddressInUse) {
    uint16_t port = free_port();
    int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_EQ(hsock_listen_service(port, 21), -WSA_EADDRINUSE);
    EXPECT_EQ(hsock_find_listener(port), nullptr) << "no half-made listener is left";
    close(other);
}

TEST_F(HostSockets, BannedPeerIsRefusedCountedAndReported) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 4), 0);
    HostListener* l = hsock_find_listener(port);
    ASSERT_EQ(ip_ban_add(LOOPBACK2), 0);
    uint32_t events = g_ids_event_count, banned = g_stats.telnet_failed_logins;

    int c = connect_from(LOOPBACK2, port);
    ASSERT_GE(c, 0) << "127.0.0.2 must be usable as a source address";
    wait_readable(l->socket);
    HostPeer peer{};
    EXPECT_EQ(hsock_accept(l, &peer, 4), -1);
    EXPECT_EQ(peer.addr, LOOPBACK2);
    EXPECT_EQ(g_ids_event_count, events + 1);
    EXPECT_EQ(std::string(g_ids_last_event),
              "Rejected TCP conn from banned IP: 127.0.0.2 to port " + std::to_string(port));
    EXPECT_EQ(g_stats.telnet_failed_logins, banned + 1) << "a banned telnet caller counts as a refused telnet login";
    char b;
    wait_readable(c);
    EXPECT_LE(recv(c, &b, 1, 0), 0) << "the banned client finds the connection closed";
    close(c);

    // Another peer on the same listener is accepted, non-blocking.
    c = connect_from(LOOPBACK, port);
    wait_readable(l->socket);
    int s = hsock_accept(l, &peer, 4);
    ASSERT_GE(s, 0);
    EXPECT_EQ(peer.addr, LOOPBACK);
    EXPECT_EQ(hsock_recv(s, &b, 1, 0), -WSA_EWOULDBLOCK);
    EXPECT_EQ(hsock_accept(l, &peer, 4), -1) << "nothing pending";
    hsock_close(s);
    close(c);
}

// A pass takes every connection waiting at a listener, up to a bound, so
// that a flood does not wait in the system's queue in front of the
// others; the AXTCP listener's are its driver's.
TEST_F(HostSockets, PollAcceptsEveryWaitingConnectionUpToABoundAndNeverOnAxtcp) {
    uint16_t port = free_port(), axtcp = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    ASSERT_GE(hsock_listen_service(axtcp, SV_AXTCP), 0);
    HostListener* l = hsock_find_listener(port);
    std::vector<int> clients;
    for (int i = 0; i < 70; i++)
        clients.push_back(connect_from(LOOPBACK, port));
    int x = connect_from(LOOPBACK, axtcp);
    wait_readable(l->socket);
    EXPECT_EQ(hsock_listen_queue(l->socket), 70);
    uint32_t before = g_stats.connections[13];
    hsock_poll();
    // 64, unless a pass's few milliseconds ran out first (a loaded machine).
    uint32_t first = g_stats.connections[13] - before;
    EXPECT_GT(first, 1u);
    EXPECT_LE(first, 64u) << "a pass's bound";
    EXPECT_EQ(hsock_listen_queue(l->socket), static_cast<int>(70 - first));
    for (int pass = 0; pass < 70 && hsock_listen_queue(l->socket) > 0; pass++)
        hsock_poll();
    EXPECT_EQ(g_stats.connections[13], before + 70);
    HostPeer peer{};
    int s = hsock_accept(hsock_find_listener(axtcp), &peer, SV_AXTCP);
    EXPECT_GE(s, 0) << "the AXTCP connection was left for its driver";
    hsock_close(s);
    for (int fd : clients)
        close(fd);
    close(x);
    tsock_host_close_all();
}

// Only connections a pass cannot take show the node busy: several
// waiting at once (a browser's six, a node held up a moment) are taken by
// the pass all the same, and strangers keep their usual rate; more than a
// pass takes hold strangers to the busy pace.
TEST_F(HostSockets, ConnectionsAPassCannotTakeMakeTheNodeBusy) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    HostListener* l = hsock_find_listener(port);
    std::vector<int> clients;
    for (int i = 0; i < 9; i++)
        clients.push_back(connect_from(LOOPBACK, port));
    wait_readable(l->socket);
    EXPECT_EQ(hsock_listen_queue(l->socket), 9);
    accept_rate_clear();
    hsock_poll();
    EXPECT_EQ(hsock_listen_queue(l->socket), 0);
    EXPECT_EQ(testsupport::accept_burst(0xCB007102), 20)
        << "nine waiting, all taken, are no sign"; // 203.0.113.2
    for (int i = 0; i < 70; i++)
        clients.push_back(connect_from(LOOPBACK, port));
    EXPECT_EQ(hsock_listen_queue(l->socket), 70);
    hsock_poll();
    EXPECT_GT(hsock_listen_queue(l->socket), 0) << "a pass's bound";
    EXPECT_EQ(testsupport::accept_burst(0xCB007103), ACCEPT_BUSY_BURST);
    for (int fd : clients)
        close(fd);
    tsock_host_close_all();
    accept_rate_clear();
}

// Connections their peers reset while they waited (a flood opening and
// resetting them at once) cost a pass no more than refusing them: more of
// them than a pass refuses, all taken within its time, are no sign that
// the node is busy, and nobody is held to the busy pace for them.
TEST_F(HostSockets, ConnectionsResetWhileTheyWaitedMakeNoSignOfBusy) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    HostListener* l = hsock_find_listener(port);
    for (int i = 0; i < 300; i++) {
        int c = connect_from(LOOPBACK, port);
        ASSERT_GE(c, 0);
        linger hard{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(c);
    }
    wait_readable(l->socket);
    ASSERT_EQ(hsock_listen_queue(l->socket), 300);
    accept_rate_clear();
    hsock_poll();
    EXPECT_EQ(hsock_listen_queue(l->socket), 0);
    EXPECT_EQ(testsupport::accept_burst(0xCB007104), 20) << "no sign of busy"; // 203.0.113.4
    tsock_host_close_all();
    accept_rate_clear();
}

// Replies leave as soon as they are written: no TCP socket the node makes
// or accepts waits for the far end to acknowledge earlier small writes.
TEST_F(HostSockets, TcpSocketsSendSmallWritesAtOnce) {
    auto nodelay = [](int fd) {
        int on = 0;
        socklen_t len = sizeof on;
        EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        return on != 0;
    };
    int listener = hsock_listen_socket(0, LOOPBACK);
    ASSERT_GE(listener, 0);
    uint16_t port = hsock_local_port(listener);
    int client = connect_from(LOOPBACK, port);
    ASSERT_GE(client, 0);
    EXPECT_FALSE(nodelay(client)) << "a plain socket delays small writes";
    wait_readable(listener);
    HostPeer peer{};
    int accepted = hsock_accept_socket(listener, &peer);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(nodelay(accepted));
    int out = hsock_tcp_socket();
    ASSERT_GE(out, 0);
    EXPECT_TRUE(nodelay(out));
    for (int fd : {out, accepted, listener})
        hsock_close(fd);
    close(client);
}

TEST_F(HostSockets, NonBlockingConnectReportsSuccessOrRefusal) {
    uint16_t closed = free_port();
    int s = hsock_tcp_socket();
    ASSERT_GE(s, 0);
    int rc = hsock_connect(s, LOOPBACK, closed);
    if (rc == 0) {
        // Still in progress: the refusal surfaces on the first receive.
        pollfd p{s, POLLIN | POLLOUT, 0};
        poll(&p, 1, 2000);
        char b;
        EXPECT_EQ(hsock_recv(s, &b, 1, 0), -WSA_ECONNREFUSED);
    } else {
        EXPECT_EQ(rc, -WSA_ECONNREFUSED);
    }
    hsock_close(s);
}

TEST_F(HostSockets, DatagramsAndByteCountersAndSendFailures) {
    int rx = hsock_udp_open(LOOPBACK, 0);
    ASSERT_GE(rx, 0);
    uint16_t port = hsock_local_port(rx);
    int tx = hsock_udp_open(0, 0);
    NodeStats before = g_stats;
    ASSERT_EQ(hsock_sendto(tx, LOOPBACK, port, "hello", 5), 0);
    EXPECT_EQ(g_stats.udp_sent, before.udp_sent + 1);
    EXPECT_EQ(g_stats.host_udp_out, before.host_udp_out + 5);
    EXPECT_EQ(g_stats.node_out, before.node_out + 33);
    wait_readable(rx);
    char buf[16];
    HostPeer peer{};
    ASSERT_EQ(hsock_recvfrom(rx, buf, sizeof buf, &peer), 5);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(peer.addr, LOOPBACK);
    EXPECT_EQ(hsock_recvfrom(rx, buf, sizeof buf, nullptr), -WSA_EWOULDBLOCK);

    EXPECT_LT(hsock_sendto(-1, LOOPBACK, port, "x", 1), 0);
    EXPECT_EQ(g_stats.udp_send_failures, before.udp_send_failures + 1);
    hsock_close(rx);
    hsock_close(tx);
}

// One call takes what is waiting, up to the batch's size: each datagram's
// bytes, length (an empty one too) and sender, counted like single reads;
// a socket with nothing waiting says so.
TEST_F(HostSockets, DatagramBatches) {
    int rx = hsock_udp_open(LOOPBACK, 0);
    ASSERT_GE(rx, 0);
    uint16_t port = hsock_local_port(rx);
    int tx = hsock_udp_open(LOOPBACK2, 0);
    ASSERT_GE(tx, 0);
    uint16_t tx_port = hsock_local_port(tx);
    const char* texts[] = {"one", "", "three", "four"};
    for (const char* t : texts)
        ASSERT_EQ(hsock_sendto(tx, LOOPBACK, port, t, static_cast<int>(std::strlen(t))), 0);
    wait_readable(rx);
    usleep(20000); // all of them queued
    uint8_t bufs[3][8];
    HostDatagram batch[3];
    for (int i = 0; i < 3; i++)
        batch[i] = HostDatagram{bufs[i], static_cast<int>(sizeof bufs[i]), -1, {}};
    NodeStats before = g_stats;
    ASSERT_EQ(hsock_recv_batch(rx, batch, 3), 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            std::string(reinterpret_cast<char*>(bufs[i]), static_cast<size_t>(batch[i].length)),
            texts[i]);
        EXPECT_EQ(batch[i].peer.addr, LOOPBACK2);
        EXPECT_EQ(batch[i].peer.port, tx_port);
    }
    EXPECT_EQ(g_stats.node_in, before.node_in + 3 + 0 + 5 + 3 * 28);
    ASSERT_EQ(hsock_recv_batch(rx, batch, 3), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bufs[0]), static_cast<size_t>(batch[0].length)),
              "four");
    EXPECT_EQ(hsock_recv_batch(rx, batch, 3), -WSA_EWOULDBLOCK);
    EXPECT_LT(hsock_recv_batch(-1, batch, 3), 0);
    hsock_close(rx);
    hsock_close(tx);
}

TEST_F(HostSockets, CleanupClosesListenersAndStatusSocketSoTheyBindAgain) {
    uint16_t port = free_port(), status = free_port();
    ASSERT_GE(hsock_listen_service(port, 4), 0);
    g_status_socket = hsock_udp_open(0, status);
    ASSERT_GE(g_status_socket, 0);
    hsock_cleanup();
    EXPECT_EQ(g_host_listeners, nullptr);
    EXPECT_EQ(g_status_socket, -1);
    EXPECT_GE(hsock_listen_service(port, 4), 0) << "a restart binds the listener again";
    int again = hsock_udp_open(0, status);
    EXPECT_GE(again, 0) << "and the status port";
    hsock_close(again);
}

TEST(HostSocketNames, ServiceTable) {
    struct {
        int service;
        const char* name;
    } cases[] = {{21, "HTTP Server"},
                 {4, "Telnet"},
                 {90, "AXTCP Server"},
                 {44, "MQTT Broker"},
                 {25, "RHP"},
                 {99, ""},
                 {-1, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(hsock_service_name(c.service), c.name);
}

// The host-socket poll asks only listeners the main loop's wait found
// ready, and one that is ready is accepted in the same pass.
TEST_F(HostSockets, OnlyAListenerTheWaitFoundReadyIsAccepted) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    plat_wait(0); // the listener has been seen, with nothing waiting
    int a = connect_from(LOOPBACK, port);
    uint32_t before = g_stats.connections[13];
    hsock_poll();
    EXPECT_EQ(g_stats.connections[13], before) << "not asked before a wait reports it";
    EXPECT_GE(plat_wait(2000), 1);
    EXPECT_TRUE(plat_fd_ready(hsock_find_listener(port)->socket));
    hsock_poll();
    EXPECT_EQ(g_stats.connections[13], before + 1);
    close(a);
    tsock_host_close_all();
}

// A connection reset after the node took it but before its session began
// gets none: the pass takes every waiting connection first and looks at
// each again before it starts a session, so that a flood of connections
// opened and reset at once holds no door with what has reset meanwhile.
TEST_F(HostSockets, AConnectionResetWhileThePassTakesTheOthersGetsNoSession) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    HostListener* l = hsock_find_listener(port);
    int gone = connect_from(LOOPBACK, port);
    int stays = connect_from(LOOPBACK, port);
    wait_readable(l->socket);
    ASSERT_EQ(hsock_listen_queue(l->socket), 2);
    int first = -1, taken = 0;
    g_after_accept = [&](int s) {
        if (++taken == 1) {
            first = s;
            return;
        }
        if (taken != 2) return;
        // As the node takes the next, the first one's peer resets it, and
        // the node's end has seen the reset.
        linger hard{1, 0};
        setsockopt(gone, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(gone);
        pollfd p{first, 0, 0};
        poll(&p, 1, 2000);
    };
    uint32_t before = g_stats.connections[13];
    hsock_poll();
    g_after_accept = nullptr;
    ASSERT_EQ(taken, 2);
    EXPECT_EQ(g_stats.connections[13], before + 1) << "a session for the one reset";
    close(stays);
    tsock_host_close_all();
}

// A session start that closes listeners, its own or the next one served:
// what waits at its own is reset as the system resets what waits at a
// listener that closes, and a listener closed before its turn is not
// served (nor read after it is freed).
std::function<void()> g_on_start;
int start_hook(int, int, int) {
    if (g_on_start) g_on_start();
    return -1; // the handle is closed for it
}

TEST_F(HostSockets, ASessionStartThatClosesListenersLeavesNothingHalfServed) {
    auto reset_seen = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2000);
        char c;
        return recv(fd, &c, 1, 0) < 0 && errno == ECONNRESET;
    };
    TransportSessionStart saved = transport_session_start_set(start_hook);
    uint16_t first = free_port(), second = free_port();
    ASSERT_GE(hsock_listen_service(first, 13), 0);
    ASSERT_GE(hsock_listen_service(second, 13), 0);
    std::vector<int> at_first;
    for (int i = 0; i < 3; i++)
        at_first.push_back(connect_from(LOOPBACK, first));
    int at_second = connect_from(LOOPBACK, second);
    wait_readable(hsock_find_listener(first)->socket);
    wait_readable(hsock_find_listener(second)->socket);
    EXPECT_GE(plat_wait(0), 2);
    int starts = 0;
    g_on_start = [&] {
        if (starts++ == 0) {
            hsock_unlisten(second);
            hsock_unlisten(first);
        }
    };
    hsock_poll();
    g_on_start = nullptr;
    transport_session_start_set(saved);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(reset_seen(at_first[1]));
    EXPECT_TRUE(reset_seen(at_first[2]));
    EXPECT_TRUE(reset_seen(at_second));
    for (int fd : at_first)
        close(fd);
    close(at_second);
    tsock_host_close_all();
}

// The host stack's connection counters and what the sysop's tables show
// of one connection: counted when it is made (not while it is being made),
// once, with its direction; bytes and activity each way; current drops
// on the close.
TEST_F(HostSockets, HostConnectionsAreCountedOnceMadeWithTheirDirectionAndBytes) {
    uint16_t port = free_port();
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    NodeStats before = g_stats;
    time_t saved_time = g_node_time;
    g_node_time = 5000;

    int out = tsock_host_open(LOOPBACK, port);
    ASSERT_GE(out, TSOCK_HOST_BASE);
    HostTcpInfo info{};
    ASSERT_TRUE(tsock_host_info(out, &info));
    EXPECT_TRUE(info.outgoing);
    EXPECT_EQ(info.created, 5000);
    EXPECT_EQ(g_stats.htcp_total, before.htcp_total) << "not made yet";
    tsock_host_set_state(out, 2);
    tsock_host_set_state(out, 2);
    EXPECT_EQ(g_stats.htcp_total, before.htcp_total + 1);
    EXPECT_EQ(g_stats.htcp_conn_out, before.htcp_conn_out + 1);
    EXPECT_EQ(g_stats.htcp_now, before.htcp_now + 1);

    int far = accept(l, nullptr, nullptr);
    ASSERT_GE(far, 0);
    int in = tsock_host_adopt(far, 2); // as a listener hands one over
    ASSERT_GE(in, TSOCK_HOST_BASE);
    ASSERT_TRUE(tsock_host_info(in, &info));
    EXPECT_FALSE(info.outgoing);
    EXPECT_EQ(g_stats.htcp_conn_in, before.htcp_conn_in + 1);
    EXPECT_EQ(g_stats.htcp_now, before.htcp_now + 2);
    EXPECT_GE(g_stats.htcp_peak, before.htcp_now + 2);

    g_node_time = 5007;
    ASSERT_EQ(tsock_host_send(out, "hello", 5, 0), 5);
    wait_readable(far);
    char buf[8];
    ASSERT_EQ(tsock_host_recv(in, buf, 2, MSG_PEEK), 2) << "a peek counts nothing";
    ASSERT_EQ(tsock_host_recv(in, buf, sizeof buf, 0), 5);
    ASSERT_TRUE(tsock_host_info(out, &info));
    EXPECT_STREQ(util_counter_text(&info.bytes_sent), "5");
    EXPECT_STREQ(util_counter_text(&info.bytes_rcvd), "0");
    EXPECT_EQ(info.last_activity, 5007);
    ASSERT_TRUE(tsock_host_info(in, &info));
    EXPECT_STREQ(util_counter_text(&info.bytes_rcvd), "5");

    EXPECT_EQ(tsock_host_close(out), 0);
    EXPECT_EQ(tsock_host_close(in), 0);
    EXPECT_FALSE(tsock_host_info(out, &info));
    EXPECT_EQ(g_stats.htcp_now, before.htcp_now);
    EXPECT_EQ(g_stats.htcp_total, before.htcp_total + 2);
    close(l);
    g_node_time = saved_time;
}
