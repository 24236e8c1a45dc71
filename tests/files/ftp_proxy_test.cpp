// The FTP proxy: a client's PORT is turned into one naming a NAT entry for
// that client's own data port (another inside host gets no entry), the
// server's replies come back unchanged, and the server connection goes to
// port 21 of the address the client asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "files/ftp_proxy.h"
#include "support/fake_stream.h"

namespace {

constexpr uint32_t CLIENT = 0xC0A80105;  // 192.168.1.5, inside
constexpr uint32_t SERVER = 0x2C000009;  // 44.0.0.9, the address the client wanted
constexpr uint32_t OUTSIDE = 0x2C010203; // 44.1.2.3, the node's address towards it

struct NatCall {
    uint32_t inside;
    uint16_t port;
    uint32_t outside;
    uint32_t lifetime;
};
std::vector<NatCall> g_nat_calls;

bool recording_nat(uint32_t inside, uint16_t port, uint32_t outside, uint32_t lifetime,
                   uint32_t* out_addr, uint16_t* out_port) {
    g_nat_calls.push_back({inside, port, outside, lifetime});
    *out_addr = outside;
    *out_port = 61001;
    return true;
}

TEST(FtpProxy, PortOfTheClientItselfGetsANatEntry) {
    FtpxNatAdd saved = g_ftpx_nat_add;
    g_ftpx_nat_add = recording_nat;
    g_nat_calls.clear();
    char arg[64] = "192,168,1,5,4,1";
    EXPECT_EQ(ftpx_port_rewrite(arg, sizeof arg, CLIENT, OUTSIDE), FTPX_PORT_REWRITTEN);
    EXPECT_STREQ(arg, "44,1,2,3,238,73");
    ASSERT_EQ(g_nat_calls.size(), 1u);
    EXPECT_EQ(g_nat_calls[0].inside, CLIENT);
    EXPECT_EQ(g_nat_calls[0].port, 1025);
    EXPECT_EQ(g_nat_calls[0].outside, OUTSIDE);
    EXPECT_EQ(g_nat_calls[0].lifetime, 300000u);

    char other[64] = "192,168,1,6,4,1";
    EXPECT_EQ(ftpx_port_rewrite(other, sizeof other, CLIENT, OUTSIDE), FTPX_PORT_REFUSED);
    char bad[64] = "192,168,1,5,4";
    EXPECT_EQ(ftpx_port_rewrite(bad, sizeof bad, CLIENT, OUTSIDE), FTPX_PORT_KEPT);
    EXPECT_STREQ(bad, "192,168,1,5,4");
    EXPECT_EQ(g_nat_calls.size(), 1u);

    g_ftpx_nat_add = nullptr;
    char kept[64] = "192,168,1,5,4,1";
    EXPECT_EQ(ftpx_port_rewrite(kept, sizeof kept, CLIENT, OUTSIDE), FTPX_PORT_KEPT);
    EXPECT_STREQ(kept, "192,168,1,5,4,1");
    g_ftpx_nat_add = saved;
}

TEST(FtpProxy, RelaysBetweenClientAndServer) {
    FakeTransport tcp(SK_TCP);
    FtpxNatAdd saved = g_ftpx_nat_add;
    g_ftpx_nat_add = recording_nat;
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
    Session* saved_cur = g_cur_session;
    g_cur_session = &s;
    ASSERT_EQ(ftpx_service(&s), 0);
    SockAddr want{};
    sock_addr_set_ipv4(&want, SERVER, 21);
    EXPECT_EQ(FakeTransport::last_open,
              std::string(reinterpret_cast<const char*>(want.b), sock_addr_len(&want)));

    auto pass = [&] {
        int rc = s.poll_hook(s.app_data);
        stream_flush(&s.uplink);
        return rc;
    };
    EXPECT_EQ(pass(), 0); // still connecting
    FakeTransport::conns[server].link_state = LS_CONNECTED;
    FakeTransport::conns[server].input.push_back(
        "220 hello\r\n227 Entering Passive Mode (44,0,0,9,1,2)\r\n");
    FakeTransport::conns[client].input.push_back(
        "USER x\r\nPORT 192,168,1,5,4,1\r\nPORT 192,168,1,6,4,1\r\nPASV\r\n");
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(pass(), 0);
    EXPECT_EQ(FakeTransport::conns[server].sent, "USER x\r\nPORT 44,1,2,3,238,73\r\nPASV\r\n");
    EXPECT_EQ(
        FakeTransport::conns[client].sent,
        "220 hello\r\n227 Entering Passive Mode (44,0,0,9,1,2)\r\n500 Illegal PORT command.\r");
    // The server closes: once its output is relayed the session ends.
    FakeTransport::conns[server].link_state = LS_FAR_CLOSED;
    EXPECT_EQ(pass(), -1);
    s.close_hook(s.app_data);
    sess_app_free(&s);
    stream_close(&s.uplink);
    g_cur_session = saved_cur;
    g_ftpx_nat_add = saved;
}

} // namespace
