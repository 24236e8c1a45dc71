// The FTP proxy: a client's PORT is turned into one naming a NAT entry for
// that client's own data port made through the node's NAT (another
// inside host gets no entry), the
// server's replies come back unchanged, and the server connection goes to
// port 21 of the address the client asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/list.h"
#include "base/sockaddr.h"
#include "base/settings.h"
#include "files/ftp_proxy.h"
#include "ip/ip_route.h"
#include "ip/nat.h"
#include "support/fake_stream.h"

namespace {

constexpr uint32_t CLIENT = 0xC0A80105;  // 192.168.1.5, inside
constexpr uint32_t SERVER = 0x2C000009;  // 44.0.0.9, the address the client wanted
constexpr uint32_t OUTSIDE = 0x2C010203; // 44.1.2.3, the node's address towards it

// The dynamic NAT entries made so far.
int entries() {
    return nat_dynamic_count();
}

// One rewrite of a PORT or EPRT argument: the result, and for a rewrite
// the entry made and the argument that names it.
struct RewriteCase {
    const char* arg;
    int rc;
    const char* want; // rewritten: the form, with %u for the translated port
};

void check_rewrites(const RewriteCase* cases, size_t count,
                    int (*rewrite)(char*, size_t, uint32_t, uint32_t, FtpxDataPort*)) {
    for (size_t i = 0; i < count; i++) {
        const RewriteCase& c = cases[i];
        nat_clear();
        char arg[64];
        std::snprintf(arg, sizeof arg, "%s", c.arg);
        FtpxDataPort made{};
        EXPECT_EQ(rewrite(arg, sizeof arg, CLIENT, OUTSIDE, &made), c.rc) << "[" << c.arg << "]";
        if (c.rc != FTPX_PORT_REWRITTEN) {
            EXPECT_STREQ(arg, c.arg);
            EXPECT_EQ(entries(), 0) << c.arg;
            continue;
        }
        ASSERT_EQ(entries(), 1) << c.arg;
        const NatEntry* e = g_nat_entries;
        EXPECT_EQ(e->kind, NAT_DYNAMIC);
        EXPECT_EQ(e->local, CLIENT);
        EXPECT_EQ(e->local_port, 1025);
        EXPECT_EQ(e->global, OUTSIDE);
        EXPECT_EQ(e->protocol, 6);
        EXPECT_GT(e->timer.duration, 0u);
        EXPECT_EQ(made.inside, CLIENT);
        EXPECT_EQ(made.inside_port, 1025);
        EXPECT_EQ(made.global_port, e->global_port);
        char want[64];
        if (std::strchr(c.want, ','))
            std::snprintf(want, sizeof want, c.want, e->global_port >> 8u, e->global_port & 0xFFu);
        else
            std::snprintf(want, sizeof want, c.want, e->global_port);
        EXPECT_STREQ(arg, want) << c.arg;
    }
    nat_clear();
}

// Only the client's own data port gets an entry; blanks are read where
// servers skip them, and nothing else the proxy cannot read passes.
TEST(FtpProxy, PortOfTheClientItselfGetsANatEntry) {
    const RewriteCase cases[] = {
        {"192,168,1,5,4,1", FTPX_PORT_REWRITTEN, "44,1,2,3,%u,%u"},
        {"192,168,1,5,4,1 ", FTPX_PORT_REWRITTEN, "44,1,2,3,%u,%u"},
        {" 192,168,1,5,4,1", FTPX_PORT_REWRITTEN, "44,1,2,3,%u,%u"},
        {"192, 168 ,1,\t5,4,1\t", FTPX_PORT_REWRITTEN, "44,1,2,3,%u,%u"},
        {"192,168,1,6,4,1", FTPX_PORT_REFUSED, nullptr}, // another inside host
        {"192,168,1,6,4,1  ", FTPX_PORT_REFUSED, nullptr},
        {"192,168,1,5,4", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,4,1,7", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,4,1x", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,4,256", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,4,+1", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,4 1,1", FTPX_PORT_UNREADABLE, nullptr},
        {"192,168,1,5,,4,1", FTPX_PORT_UNREADABLE, nullptr},
        {"", FTPX_PORT_UNREADABLE, nullptr},
    };
    check_rewrites(cases, std::size(cases), ftpx_port_rewrite);
}

TEST(FtpProxy, EprtOfTheClientItselfGetsANatEntry) {
    const RewriteCase cases[] = {
        {"|1|192.168.1.5|1025|", FTPX_PORT_REWRITTEN, "|1|44.1.2.3|%u|"},
        {"!1!192.168.1.5!1025!", FTPX_PORT_REWRITTEN, "!1!44.1.2.3!%u!"},
        {"|1|192.168.1.5|1025| ", FTPX_PORT_REWRITTEN, "|1|44.1.2.3|%u|"},
        {" |1|192.168.1.5|1025|", FTPX_PORT_REWRITTEN, "|1|44.1.2.3|%u|"},
        {"|1|192.168.1.6|1025|", FTPX_PORT_REFUSED, nullptr}, // another inside host
        {"|1|192.168.1.6|1025| ", FTPX_PORT_REFUSED, nullptr},
        {"|2|::1|1025|", FTPX_PORT_FAMILY, nullptr}, // IPv6
        {"|2|192.168.1.5|1025|", FTPX_PORT_FAMILY, nullptr},
        {"|01|192.168.1.5|1025|", FTPX_PORT_FAMILY, nullptr},
        {"||192.168.1.5|1025|", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1.5|0|", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1.5|65536|", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1.5|1025", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1.5|1025|x", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1|1025|", FTPX_PORT_UNREADABLE, nullptr},
        {"|1|192.168.1.256|1025|", FTPX_PORT_UNREADABLE, nullptr},
        {"|1| 192.168.1.5|1025|", FTPX_PORT_UNREADABLE, nullptr},
        {"111192.168.1.51102511", FTPX_PORT_UNREADABLE, nullptr}, // a digit is no delimiter
        {" ", FTPX_PORT_UNREADABLE, nullptr},
        {"", FTPX_PORT_UNREADABLE, nullptr},
    };
    check_rewrites(cases, std::size(cases), ftpx_eprt_rewrite);
    // No room for the rewritten argument: no entry is left.
    char small[] = "|1|192.168.1.5|1025|";
    EXPECT_EQ(ftpx_eprt_rewrite(small, 12, CLIENT, OUTSIDE), FTPX_PORT_NO_ENTRY);
    EXPECT_STREQ(small, "|1|192.168.1.5|1025|");
    EXPECT_EQ(entries(), 0);
    nat_clear();
}

TEST(FtpProxy, RelaysBetweenClientAndServer) {
    FakeTransport tcp(SK_TCP);
    FakeTransport own_tcp(SK_ITCP); // the server is routed: the own stack reaches it
    nat_clear();
    // The server is routed through a gateway: the node's own address is
    // the outside one.
    uint32_t saved_addr = g_cfg.ip_address;
    g_cfg.ip_address = OUTSIDE;
    ip_route_clear();
    ASSERT_EQ(ip_route_add(0x2C000000, 24, "44.1.0.1", 0, 'e', 1, 0, false), 0);
    int client = FakeTransport::add("192.168.1.5:1024");
    FakeTransport::conns[client].remote_ip = CLIENT;
    FakeTransport::conns[client].local_ip = SERVER;
    int server = FakeTransport::add("44.0.0.9:21");
    FakeTransport::conns[server].local_ip = OUTSIDE;
    FakeTransport::conns[server].link_state = LS_CONNECTING;
    FakeTransport::open_result = server;

    static Session s;
    s = Session{};
    s.held[0] = s.held[1] = -1;
    ASSERT_EQ(stream_open(&s.uplink, SK_TCP, client, "client", 0), 0);
    ASSERT_EQ(ftpx_service(&s), 0);
    SockAddr want{};
    sock_addr_set_ipv4(&want, SERVER, 21);
    EXPECT_EQ(FakeTransport::last_open,
              std::string(reinterpret_cast<const char*>(want.b), sock_addr_len(&want)));

    auto pass = [&] {
        int rc = s.poll_hook(&s, s.app_data);
        stream_flush(&s.uplink);
        return rc;
    };
    EXPECT_EQ(pass(), 0); // still connecting
    FakeTransport::conns[server].link_state = LS_CONNECTED;
    FakeTransport::conns[server].input.push_back(
        "220 hello\r\n227 Entering Passive Mode (44,0,0,9,1,2)\r\n");
    // Every line that names a data address, however a server would find
    // its word, is rewritten or answered here.
    FakeTransport::conns[client].input.push_back(
        "USER x\r\n port 192,168,1,5,4,1 \r\nPORT 192,168,1,6,4,1\r\nPASV\r\n"
        "\xff\xf4"
        "EPRT\t|1|192.168.1.5|1026|\r\nEPRT |1|192.168.1.6|1026|\r\n"
        "EPRT |2|::1|22|\r\nPORT 192,168,1,5\r\nLPRT 4,4,192,168,1,6,2,4,1\r\n"
        "PORTS 1\r\n");
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(pass(), 0);
    ASSERT_EQ(entries(), 2);
    const NatEntry* eprt = g_nat_entries;
    const NatEntry* port = list_next(eprt);
    ASSERT_EQ(port->local_port, 1025);
    ASSERT_EQ(eprt->local_port, 1026);
    char port_line[64], eprt_line[64];
    std::snprintf(port_line, sizeof port_line, "PORT 44,1,2,3,%u,%u\r\n", port->global_port >> 8u,
                  port->global_port & 0xFFu);
    std::snprintf(eprt_line, sizeof eprt_line, "EPRT |1|44.1.2.3|%u|\r\n", eprt->global_port);
    EXPECT_EQ(FakeTransport::conns[server].sent,
              std::string("USER x\r\n") + port_line + "PASV\r\n" + eprt_line + "PORTS 1\r\n");
    EXPECT_EQ(FakeTransport::conns[client].sent,
              "220 hello\r\n227 Entering Passive Mode (44,0,0,9,1,2)\r\n"
              "500 Illegal PORT command.\r\n500 Illegal EPRT command.\r\n"
              "522 Network protocol not supported, use (1)\r\n"
              "501 Syntax error in parameters or arguments.\r\n"
              "502 LPRT not implemented, use PORT or EPRT.\r\n");
    // The server closes: once its output is relayed the session ends, and
    // the entries made for the client's data ports go with it.
    FakeTransport::conns[server].link_state = LS_FAR_CLOSED;
    EXPECT_EQ(pass(), -1);
    s.close_hook(s.app_data);
    EXPECT_EQ(entries(), 0);
    sess_app_free(&s);
    stream_close(&s.uplink);
    g_cfg.ip_address = saved_addr;
    ip_route_clear();
    nat_clear();
}

// A server the node has no route for, or on the host's own loopback, is
// not the node's to reach: the proxy opens no connection to it.
TEST(FtpProxy, ConnectsOnlyToWhatTheNodeRoutes) {
    FakeTransport tcp(SK_TCP);
    FakeTransport own_tcp(SK_ITCP); // what the node routes, its own stack reaches
    ip_route_clear();
    ASSERT_EQ(ip_route_add(0x2C000000, 24, "44.1.0.1", 0, 'e', 1, 0, false), 0);
    struct Case {
        uint32_t server;
        bool opened;
    } cases[] = {{SERVER, true}, {0x2C000109, false}, {0xC0A80201, false}, {0x7F000001, false}};
    for (const Case& c : cases) {
        for (FakeConn& conn : FakeTransport::conns)
            conn = FakeConn{};
        FakeTransport::last_open.clear();
        int client = FakeTransport::add("192.168.1.5:1024");
        FakeTransport::conns[client].remote_ip = CLIENT;
        FakeTransport::conns[client].local_ip = c.server;
        FakeTransport::open_result = FakeTransport::add("server");
        static Session s;
        s = Session{};
        s.held[0] = s.held[1] = -1;
        ASSERT_EQ(stream_open(&s.uplink, SK_TCP, client, "client", 0), 0);
        EXPECT_EQ(ftpx_service(&s), c.opened ? 0 : -1) << std::hex << c.server;
        EXPECT_EQ(!FakeTransport::last_open.empty(), c.opened) << std::hex << c.server;
        if (s.close_hook) s.close_hook(s.app_data);
        sess_app_free(&s);
        stream_close(&s.uplink);
    }
    ip_route_clear();
}

} // namespace
