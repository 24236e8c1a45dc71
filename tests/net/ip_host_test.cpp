#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "base/errtext.h"
#include "net/acl.h"
#include "net/hsock.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "net/net.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "platform/platform.h"
#include "session/session.h"
#include "support/free_port.h"
#include "support/work_dir.h"

namespace {
constexpr uint32_t LOOPBACK = 0x7F000001, LOOPBACK2 = 0x7F000002;

uint16_t free_port() {
    return testsupport::free_port();
}

} // namespace

TEST(IpAddress, TextsAndClasses) {
    struct {
        const char* text;
        uint32_t addr;
    } aton[] = {{"127.0.0.1", 0x7F000001},
                {"44.131.1.2", 0x2C830102},
                {"10.1", 0x0A010000},
                {"*", 0},
                {"", 0},
                {"192.168.0.255", 0xC0A800FF}};
    for (const auto& c : aton)
        EXPECT_EQ(ip_aton(c.text), c.addr) << c.text;
    char buf[16];
    EXPECT_EQ(ip_ntoa(buf, 0xFFFFFFFF), 15);
    EXPECT_STREQ(buf, "255.255.255.255");
    EXPECT_TRUE(ip_is_loopback(LOOPBACK2));
    EXPECT_FALSE(ip_is_loopback(0x80000001));
    for (uint32_t a : {0x0A000001u, 0x7F000001u, 0xAC1F0001u, 0xC0A80101u})
        EXPECT_TRUE(ip_is_private(a)) << std::hex << a;
    for (uint32_t a : {0xAC200001u, 0x2C000001u, 0x08080808u})
        EXPECT_FALSE(ip_is_private(a)) << std::hex << a;
}

TEST(IpAddress, ResolveDottedQuadsAtOnceAndHostNamesLater) {
    EXPECT_EQ(dns_resolve("127.0.0.2"), 0x7F000002);
    for (const char* bad :
         {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "", "1.2.3.", "bad name", "a;b"})
        EXPECT_EQ(dns_resolve(bad), -1) << bad;
    EXPECT_EQ(dns_resolve(nullptr), -1);
    // A host name is looked up in the background: pending first (the IP
    // layer's resolver in front of the lookup keeps its answers too).
    dns_host_forget_all();
    dns_cache_clear();
    EXPECT_EQ(dns_resolve("localhost"), 0);
    int32_t a = 0;
    for (int i = 0; i < 500 && a == 0; i++) {
        usleep(10000);
        a = dns_resolve("LOCALHOST");
    }
    EXPECT_EQ(a, 0x7F000001);
}

TEST(IpBans, HitAddClearAndTheBoundedList) {
    ip_ban_clear();
    EXPECT_EQ(ip_ban_hit(LOOPBACK2), 0);
    EXPECT_EQ(ip_ban_add(LOOPBACK2), 0);
    EXPECT_EQ(ip_ban_add(LOOPBACK2), 0) << "adding twice keeps one entry";
    EXPECT_EQ(ip_ban_hit(LOOPBACK2), 1);
    EXPECT_EQ(ip_ban_hit(LOOPBACK), 0);
    // Automatic bans fill the rest; a new one replaces the automatic ban
    // hit longest ago, never a manual one.
    for (uint32_t i = 1; i < IP_BAN_MAX; i++) {
        g_node_time = 1000000 + i;
        EXPECT_EQ(ip_autoban(0x0A000000 + i), 1);
    }
    g_node_time = 1000000 + IP_BAN_MAX;
    EXPECT_EQ(ip_ban_hit(0x0A000001), 1) << "a hit makes it the most recent";
    EXPECT_EQ(ip_autoban(0x0B000002), 1);
    EXPECT_EQ(ip_ban_hit(0x0B000002), 1);
    EXPECT_EQ(ip_ban_hit(0x0A000002), 0) << "the least recently hit went";
    EXPECT_EQ(ip_ban_hit(0x0A000001), 1);
    EXPECT_EQ(ip_ban_hit(LOOPBACK2), 1) << "the manual ban stays";
    ip_ban_clear();
    // A list full of manual bans refuses both kinds.
    for (uint32_t i = 0; i < IP_BAN_MAX; i++)
        EXPECT_EQ(ip_ban_add(0x0A000000 + i), 0);
    EXPECT_EQ(ip_ban_add(0x0B000001), -1);
    EXPECT_EQ(ip_autoban(0x0B000002), -1);
    ip_ban_clear();
    EXPECT_EQ(ip_ban_hit(0x0A000000), 0);
    g_node_time = 0;
}

// Automatic bans lapse after a day without a hit and timed ones at their
// end; the sysop's bans stay.
TEST(IpBans, AutomaticBansLapse) {
    ip_ban_clear();
    constexpr uint32_t manual = 0x0B000001, quiet = 0x0B000002, busy = 0x0B000003,
                       timed = 0x0B000004;
    g_node_time = 5000000;
    ASSERT_EQ(ip_ban_add(manual), 0);
    ASSERT_EQ(ip_autoban(quiet), 1);
    ASSERT_EQ(ip_autoban(busy), 1);
    ASSERT_EQ(ip_autoban_for(timed, 3600), 1);
    g_node_time += 3599;
    EXPECT_EQ(ip_ban_hit(timed), 1);
    g_node_time += 1;
    EXPECT_EQ(ip_ban_hit(timed), 0) << "the hour is over";
    g_node_time += IP_AUTOBAN_LAPSE_S - 3600 - 1;
    EXPECT_EQ(ip_ban_hit(busy), 1);
    g_node_time += 1;
    EXPECT_EQ(ip_ban_hit(quiet), 0) << "a day without a hit";
    EXPECT_EQ(ip_ban_hit(busy), 1) << "hit a second ago";
    g_node_time += 10 * IP_AUTOBAN_LAPSE_S;
    EXPECT_EQ(ip_ban_hit(manual), 1);
    EXPECT_EQ(ip_ban_hit(busy), 0);
    ip_ban_clear();
    g_node_time = 0;
}

// One rule decides what an automatic ban may take; it holds for every
// caller because ip_autoban asks it.
TEST(IpBans, NeverTheNodesOwnGround) {
    WorkDir wd;
    WorkDir::write("ACCESS.SYS", "203.0.113.0/24 11\n");
    acl_clear();
    ip_ban_clear();
    static uint32_t s_peer;
    s_peer = ip_aton("198.51.100.7");
    ip_ban_exempt_register([](uint32_t a) { return a == s_peer ? 1 : 0; });
    struct {
        const char* addr;
        bool allowed;
    } cases[] = {{"127.0.0.1", false}, {"127.9.9.9", false}, {"203.0.113.5", false},
                 {"198.51.100.7", false}, {"198.51.100.8", true}, {"0.0.0.0", false}};
    for (const auto& c : cases) {
        uint32_t a = ip_aton(c.addr);
        EXPECT_EQ(ip_autoban_allowed(a), c.allowed) << c.addr;
        EXPECT_EQ(ip_autoban(a), c.allowed ? 1 : 0) << c.addr;
        EXPECT_EQ(ip_autoban_for(a, 60), c.allowed ? 1 : 0) << c.addr;
        EXPECT_EQ(ip_ban_hit(a), c.allowed ? 1 : 0) << c.addr;
    }
    uint32_t saved = g_cfg.ip_address;
    g_cfg.ip_address = ip_aton("198.51.100.44"); // IPADDRESS: the node's own
    EXPECT_FALSE(ip_autoban_allowed(g_cfg.ip_address));
    g_cfg.ip_address = saved;
    s_peer = 0; // the check stays registered: it must spare nobody after this test
    ip_ban_clear();
    acl_clear();
}

TEST(TcpServices, KeywordValuesSetModesAndPorts) {
    tcp_services_reset();
    EXPECT_EQ(g_tcp_service_count, 17);
    struct {
        const char* value;
        uint16_t own, host, mode;
    } cases[] = {{"8080", 8080, 8080, 1}, {"80 8080", 80, 8080, 2}, {"   ", 0, 0, 0},
                 {"", 0, 0, 0},           {"0", 0, 0, 1},           {"99999", 0, 0, 1}};
    for (const auto& c : cases) {
        tcp_service_config(21, c.value);
        const TcpService* s = tcp_service_by_id(21);
        EXPECT_EQ(s->own_port, c.own) << '"' << c.value << '"';
        EXPECT_EQ(s->host_port, c.host) << '"' << c.value << '"';
        EXPECT_EQ(s->mode, c.mode) << '"' << c.value << '"';
    }
    tcp_service_config(77, "1234"); // not a TCP service: ignored
    EXPECT_EQ(tcp_service_by_id(77), nullptr);
    tcp_services_reset();
    EXPECT_EQ(tcp_service_by_id(4)->own_port, 23);
    EXPECT_EQ(tcp_service_by_id(4)->mode, 0);
}

TEST(TcpServices, OpenListensOnConfiguredHostPortsOnlyAndReportsFailures) {
    tcp_services_reset();
    uint16_t telnet = free_port();
    char value[16];
    std::snprintf(value, sizeof value, "23 %u", telnet);
    tcp_service_config(4, value);
    tcp_service_config(21, "8080 0"); // own stack only
    ASSERT_EQ(tcp_services_open(), 0);
    ASSERT_NE(hsock_find_listener(telnet), nullptr);
    EXPECT_EQ(hsock_find_listener(telnet)->service, 4);
    EXPECT_EQ(hsock_find_listener(8080), nullptr);
    EXPECT_EQ(tcp_http_fallback(), 0) << "HTTP is configured: no fallback listener";
    EXPECT_EQ(tcp_services_open(), HSOCK_PORT_IN_USE);
    char expected[96];
    std::snprintf(expected, sizeof expected, "Error 100 (%s) opening Telnet server port %u",
                  hsock_strerror(-100), telnet);
    EXPECT_STREQ(g_error_text, expected);
    hsock_cleanup();
    tcp_services_reset();
}

namespace {
struct Got {
    int count;
    uint32_t from;
    char data[16];
};
void on_datagram(uint32_t from, uint16_t, const uint8_t* data, int length, uint16_t, void* user) {
    Got* g = static_cast<Got*>(user);
    g->count++;
    g->from = from;
    std::snprintf(g->data, sizeof g->data, "%.*s", length, reinterpret_cast<const char*>(data));
}
void send_from(uint32_t from, uint16_t port, const char* text) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(LOOPBACK);
    dst.sin_port = htons(port);
    sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    close(s);
}
} // namespace

TEST(UdpHost, PollDeliversDatagramsAndDropsBannedSenders) {
    ip_ban_clear();
    Got got{};
    int ep = udp_host_open(LOOPBACK, 0, on_datagram, &got);
    ASSERT_GE(ep, 0);
    int sock = udp_host_socket(ep);
    uint16_t port = hsock_local_port(sock);
    ip_ban_add(LOOPBACK2);
    uint32_t drops = g_udp_banned_drops;
    send_from(LOOPBACK2, port, "banned");
    send_from(LOOPBACK, port, "ping");
    pollfd p{sock, POLLIN, 0};
    poll(&p, 1, 2000);
    usleep(20000); // both datagrams queued
    udp_host_poll();
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.from, LOOPBACK);
    EXPECT_STREQ(got.data, "ping");
    EXPECT_EQ(g_udp_banned_drops, drops + 1);
    udp_close_all();
    EXPECT_EQ(udp_host_socket(ep), -1);
    ip_ban_clear();
}

namespace {
// What a batch-reading endpoint was handed, in order; closes its endpoint
// on the datagram numbered close_at (-1: never).
struct Seen {
    std::vector<std::string> texts;
    int close_at = -1;
    int endpoint = -1;
};
void on_seen(uint32_t, uint16_t, const uint8_t* data, int length, uint16_t, void* user) {
    Seen* s = static_cast<Seen*>(user);
    s->texts.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (static_cast<int>(s->texts.size()) - 1 == s->close_at) udp_host_close(s->endpoint);
}
} // namespace

// Datagrams are read in batches: a pass takes at most UDP_HOST_BATCH of
// them, in the order they came, and leaves the rest for the next; an
// endpoint closed by its own callback is handed nothing more of its batch.
TEST(UdpHost, PollTakesABoundedBatchInOrder) {
    for (int close_at : {-1, 1}) {
        SCOPED_TRACE(close_at);
        Seen seen;
        seen.close_at = close_at;
        seen.endpoint = udp_host_open(LOOPBACK, 0, on_seen, &seen);
        ASSERT_GE(seen.endpoint, 0);
        int sock = udp_host_socket(seen.endpoint);
        uint16_t port = hsock_local_port(sock);
        std::vector<std::string> sent;
        for (int i = 0; i < UDP_HOST_BATCH + 3; i++) {
            sent.push_back("d" + std::to_string(i));
            send_from(LOOPBACK, port, sent.back().c_str());
        }
        pollfd p{sock, POLLIN, 0};
        poll(&p, 1, 2000);
        usleep(20000); // all of them queued
        udp_host_poll();
        if (close_at < 0) {
            EXPECT_EQ(seen.texts,
                      std::vector<std::string>(sent.begin(), sent.begin() + UDP_HOST_BATCH));
            udp_host_poll();
            EXPECT_EQ(seen.texts, sent);
        } else {
            EXPECT_EQ(seen.texts,
                      std::vector<std::string>(sent.begin(), sent.begin() + close_at + 1));
            EXPECT_EQ(udp_host_socket(seen.endpoint), -1);
        }
        udp_close_all();
    }
}

namespace {
// A loopback connection from the given address, its node side adopted as a
// connected host handle; the client's socket goes into *client.
int adopted_from(uint32_t from, int* client) {
    uint16_t port = free_port();
    int l = hsock_listen_socket(port);
    if (l < 0) return -1;
    *client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    dst.sin_addr.s_addr = htonl(LOOPBACK);
    dst.sin_port = htons(port);
    int s = -1;
    if (bind(*client, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
        connect(*client, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0)
        s = accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
    hsock_close(l);
    return s < 0 ? -1 : tsock_host_adopt(s, 2);
}

uint16_t local_port(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

void wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 2000);
}

std::string take(int handle) {
    Mbuf* b = tsock_recv(handle);
    if (!b) return "(none)";
    std::string text(reinterpret_cast<char*>(b->data), static_cast<size_t>(b->count));
    mbuf_free(b);
    return text;
}
} // namespace

// Idle connections are read from one readiness scan per pass: what arrives
// after a quiet pass is read on the next one, a close is seen, a handle
// adopted after the scan is read at once, and a new connection in a closed
// one's slot is not reported with the old connection's addresses.
TEST(HostTcpStream, QuietPassesHideNothingAndAddressesFollowTheConnection) {
    int client = -1;
    int h = adopted_from(LOOPBACK, &client);
    ASSERT_GE(h, TSOCK_HOST_BASE);
    StreamStatus st{};
    EXPECT_EQ(tsock_status(h, STATUS_GET, &st), LS_CONNECTED);
    char name[32];
    std::snprintf(name, sizeof name, "127.0.0.1:%u", static_cast<unsigned>(local_port(client)));
    EXPECT_STREQ(st.remote_name, name);
    EXPECT_EQ(take(h), "(none)");
    ASSERT_EQ(write(client, "abc", 3), 3);
    wait_readable(tsock_host_socket(h));
    g_tick_passes++;
    EXPECT_EQ(take(h), "abc");
    EXPECT_EQ(poll_link_state(tsock_poll(h)), LS_CONNECTED);
    close(client);
    wait_readable(tsock_host_socket(h));
    g_tick_passes++;
    EXPECT_EQ(poll_link_state(tsock_poll(h)), LS_FAR_CLOSED);
    EXPECT_EQ(tsock_remote_addr(h), LOOPBACK) << "kept after the far end closed";

    EXPECT_EQ(tsock_host_close(h), 0);
    int h2 = adopted_from(LOOPBACK2, &client);
    ASSERT_GE(h2, TSOCK_HOST_BASE);
    ASSERT_EQ(write(client, "xyz", 3), 3);
    wait_readable(tsock_host_socket(h2));
    EXPECT_EQ(take(h2), "xyz");
    EXPECT_EQ(tsock_remote_addr(h2), LOOPBACK2);
    EXPECT_EQ(tsock_local_addr(h2), LOOPBACK);
    EXPECT_EQ(tsock_status(h2, STATUS_GET, &st), LS_CONNECTED);
    std::snprintf(name, sizeof name, "127.0.0.2:%u", static_cast<unsigned>(local_port(client)));
    EXPECT_STREQ(st.remote_name, name);
    close(client);
    tsock_host_close(h2);
}

namespace {
int s_started = -1;
int note_started(int, int kind, int handle) {
    if (kind == SK_TCP) s_started = handle;
    return 0;
}
} // namespace

// A connection taken by a listener reports the far end the accept gave;
// the local address is left out only for a caller that says it has no use
// for it, and comes whole when asked for.
TEST(HostTcpStream, AcceptedConnectionNamesBothEnds) {
    uint16_t port = free_port();
    ASSERT_GE(hsock_listen_service(port, 13), 0);
    TransportSessionStart saved = transport_session_start_set(note_started);
    s_started = -1;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(LOOPBACK2);
    dst.sin_addr.s_addr = htonl(LOOPBACK);
    dst.sin_port = htons(port);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
    plat_wait(2000);
    hsock_poll();
    transport_session_start_set(saved);
    int h = s_started;
    ASSERT_GE(h, TSOCK_HOST_BASE);

    StreamStatus brief{};
    brief.without_local = true;
    EXPECT_EQ(tsock_status(h, STATUS_GET, &brief), LS_CONNECTED);
    char name[32];
    std::snprintf(name, sizeof name, "127.0.0.2:%u", static_cast<unsigned>(local_port(client)));
    EXPECT_STREQ(brief.remote_name, name);
    ASSERT_GT(brief.remote_len, 0);
    EXPECT_EQ(sock_addr_ipv4(brief.remote_addr), LOOPBACK2);
    EXPECT_EQ(sock_addr_port(brief.remote_addr), static_cast<uint32_t>(local_port(client)));
    EXPECT_EQ(brief.local_len, 0);

    StreamStatus whole{};
    EXPECT_EQ(tsock_status(h, STATUS_GET, &whole), LS_CONNECTED);
    EXPECT_STREQ(whole.remote_name, name);
    ASSERT_GT(whole.local_len, 0);
    EXPECT_EQ(sock_addr_ipv4(whole.local_addr), LOOPBACK);
    EXPECT_EQ(sock_addr_port(whole.local_addr), static_cast<uint32_t>(port));
    EXPECT_EQ(tsock_remote_addr(h), LOOPBACK2);
    EXPECT_EQ(tsock_local_addr(h), LOOPBACK);

    tsock_host_close(h);
    hsock_unlisten(port);
    close(client);
}

// Closing a connection delivers all the node handed to the socket and then
// ends it in order (FIN, not a reset): also when the far end sent something
// nobody read, and when it did so after a read that found the socket empty
// in an earlier pass.
TEST(HostTcpStream, CloseDeliversAllOutputThenEndsInOrder) {
    enum Input { NONE, UNREAD, AFTER_A_DRY_READ };
    for (Input input : {NONE, UNREAD, AFTER_A_DRY_READ}) {
        SCOPED_TRACE(input == NONE     ? "without input"
                     : input == UNREAD ? "with unread input"
                                       : "after a dry read");
        int client = -1;
        int h = adopted_from(LOOPBACK, &client);
        ASSERT_GE(h, TSOCK_HOST_BASE);
        if (input == AFTER_A_DRY_READ) {
            ASSERT_EQ(write(client, "read", 4), 4);
            wait_readable(tsock_host_socket(h));
            ASSERT_EQ(take(h), "read");
            g_tick_passes++;
        }
        if (input != NONE) {
            ASSERT_EQ(write(client, "never read", 10), 10);
            wait_readable(tsock_host_socket(h));
        }
        std::string sent;
        char chunk[4096];
        for (int i = 0; i < 16; i++) {
            for (size_t k = 0; k < sizeof chunk; k++)
                chunk[k] = static_cast<char>('a' + (i * 7 + k) % 26);
            Mbuf* b = mbuf_from_data(chunk, sizeof chunk);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(tsock_send(b, h), 0) << "chunk " << i;
            sent.append(chunk, sizeof chunk);
        }
        ASSERT_NE(tsock_poll(h) & SP_IDLE, 0) << "all handed to the socket before the close";
        EXPECT_EQ(tsock_close(h), 0);

        std::string got;
        ssize_t n = 0;
        char buf[8192];
        for (;;) {
            wait_readable(client);
            n = read(client, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(n, 0) << "ended by a reset: " << std::strerror(errno);
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent) << "the bytes differ";
        close(client);
    }
}

// Bulk transfers without a buffer per block: a file goes after what the
// handle had queued, a full socket says so until it has room, the file's
// end says 0; input comes straight into the reader's buffer.
TEST(HostTcpStream, AFileFollowsQueuedOutputAndInputNeedsNoBuffers) {
    WorkDir dir;
    int client = -1;
    int h = adopted_from(LOOPBACK, &client);
    ASSERT_GE(h, TSOCK_HOST_BASE);
    std::string file(2 << 20, 0);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
    WorkDir::write("big.dat", file);
    FILE* f = std::fopen("big.dat", "rb");
    ASSERT_NE(f, nullptr);

    // Output queued until the socket is full: the file waits behind it.
    std::string sent;
    char chunk[4096];
    for (int i = 0; (tsock_poll(h) & SP_IDLE) && i < 4096; i++) {
        std::memset(chunk, 'a' + i % 26, sizeof chunk);
        Mbuf* b = mbuf_from_data(chunk, sizeof chunk);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(tsock_send(b, h), 0);
        sent.append(chunk, sizeof chunk);
    }
    ASSERT_FALSE(tsock_poll(h) & SP_IDLE) << "some output queued";
    int64_t at = 0;
    EXPECT_EQ(tsock_send_file(h, fileno(f), &at, 1 << 20), TSOCK_NO_ROOM);
    EXPECT_EQ(at, 0);

    // The client reads; the file goes out as the socket has room, to its end.
    std::string got;
    char buf[65536];
    int last = 1;
    for (int round = 0; round < 100000 && last != 0; round++) {
        wait_readable(client);
        ssize_t n = read(client, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
        last = tsock_send_file(h, fileno(f), &at, 1 << 20);
        ASSERT_TRUE(last >= 0 || last == TSOCK_NO_ROOM) << last;
    }
    EXPECT_EQ(last, 0) << "the file's end";
    EXPECT_EQ(at, static_cast<int64_t>(file.size()));
    EXPECT_EQ(tsock_close(h), 0);
    for (ssize_t n; wait_readable(client), (n = read(client, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    sent += file;
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes differ";
    close(client);
    std::fclose(f);

    // Input straight into a buffer: what waits, then nothing, then the end.
    h = adopted_from(LOOPBACK, &client);
    ASSERT_GE(h, TSOCK_HOST_BASE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int folder = open(".", O_RDONLY);
    for (int fd : {fds[0], folder}) {
        at = 0;
        EXPECT_EQ(tsock_send_file(h, fd, &at, 100), TSOCK_DIRECT_NO) << "no file to send from";
        close(fd);
    }
    close(fds[1]);
    ASSERT_EQ(write(client, "abc", 3), 3);
    wait_readable(tsock_host_socket(h));
    g_tick_passes++;
    EXPECT_EQ(tsock_recv_into(h, buf, 2), 2);
    EXPECT_EQ(tsock_recv_into(h, buf + 2, 100), 1);
    EXPECT_EQ(std::string(buf, 3), "abc");
    g_tick_passes++;
    EXPECT_EQ(tsock_recv_into(h, buf, 100), 0);
    close(client);
    wait_readable(tsock_host_socket(h));
    g_tick_passes++;
    EXPECT_EQ(tsock_recv_into(h, buf, 100), 0);
    EXPECT_EQ(poll_link_state(tsock_poll(h)), LS_FAR_CLOSED);
    EXPECT_EQ(tsock_close(h), 0);
    // A handle of the node's own TCP (or none at all) has neither.
    EXPECT_EQ(tsock_recv_into(TSOCK_HOST_BASE + TSOCK_HOST_MAX - 1, buf, 100), TSOCK_DIRECT_NO);
}

// An upload kept in the kernel: input goes from the socket to a file through
// a pipe, in as many holds as it takes, whole and in order; bytes held and
// not written are dropped, and a file that takes nothing leaves the pipe
// empty for the next hold.
TEST(HostTcpStream, InputHeldInTheKernelReachesTheFileWholeOrIsDropped) {
    WorkDir dir;
    int client = -1;
    int h = adopted_from(LOOPBACK, &client);
    ASSERT_GE(h, TSOCK_HOST_BASE);
    std::string data(3 << 20, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>((i * 13 + i / 65521) & 0xFF);
    data += "tail";
    std::thread writer([&] {
        for (size_t at = 0; at < data.size();) {
            ssize_t n = write(client, data.data() + at, data.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(client);
    });
    int fd = open("up.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int holds = 0;
    size_t total = 0;
    for (int round = 0; round < 1000000; round++) {
        wait_readable(tsock_host_socket(h));
        g_tick_passes++;
        int n = tsock_recv_hold(h, 256 * 1024);
        ASSERT_GE(n, 0);
        if (n == 0 && poll_link_state(tsock_poll(h)) == LS_FAR_CLOSED) break;
        if (n == 0) continue;
        holds++;
        total += static_cast<size_t>(n);
        ASSERT_TRUE(tsock_held_to_file(h, fd));
    }
    writer.join();
    close(fd);
    EXPECT_EQ(total, data.size());
    EXPECT_GT(holds, 4) << "more than one pipe's worth";
    EXPECT_TRUE(WorkDir::read("up.dat") == data) << "the bytes differ";
    EXPECT_EQ(tsock_close(h), 0);

    // Held and never written: gone with the next hold. A file that takes
    // nothing (opened for reading) fails, and the next bytes are whole.
    h = adopted_from(LOOPBACK, &client);
    ASSERT_GE(h, TSOCK_HOST_BASE);
    WorkDir::write("ro.dat", "");
    int ro = open("ro.dat", O_RDONLY);
    // A file that takes no pipe (appending): the bytes are copied instead.
    int append = open("app.dat", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(ro, 0);
    ASSERT_GE(append, 0);
    auto hold = [&](const char* text) {
        EXPECT_EQ(write(client, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        wait_readable(tsock_host_socket(h));
        g_tick_passes++;
        return tsock_recv_hold(h, 256 * 1024);
    };
    EXPECT_EQ(hold("first"), 5);
    EXPECT_EQ(hold("second"), 6);
    EXPECT_TRUE(tsock_held_to_file(h, append));
    EXPECT_EQ(hold("third"), 5);
    EXPECT_FALSE(tsock_held_to_file(h, ro));
    EXPECT_EQ(hold("fourth"), 6);
    EXPECT_TRUE(tsock_held_to_file(h, append));
    // A full disk: the copy fails too, and the pipe is empty afterwards.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(hold("fifth"), 5);
        EXPECT_FALSE(tsock_held_to_file(h, full));
        close(full);
    }
    EXPECT_EQ(hold("sixth"), 5);
    EXPECT_TRUE(tsock_held_to_file(h, append));
    EXPECT_EQ(WorkDir::read("app.dat"), "secondfourthsixth");
    EXPECT_EQ(WorkDir::read("ro.dat"), "");
    close(ro);
    close(append);
    close(client);
    EXPECT_EQ(tsock_close(h), 0);
    // The node's own TCP (or no connection at all) keeps nothing in the kernel.
    EXPECT_EQ(tsock_recv_hold(TSOCK_HOST_BASE + TSOCK_HOST_MAX - 1, 100), TSOCK_DIRECT_NO);
}
