// The FTP proxy session: the client is the uplink, the server connection
// the downlink.
#include "files/ftp_proxy.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "base/sockaddr.h"
#include "base/timer.h"
#include "base/transport.h"
#include "ip/ip.h"
#include "ip/nat.h"

namespace {
constexpr uint16_t FTP_PORT = 21;
// The server has this long to answer the connection (30 s in ticks).
constexpr uint16_t CONNECT_TICKS = 540;
constexpr uint32_t NAT_LIFETIME_MS = 300000;

struct FtpProxy {
    Session* session;
    bool connected;
    uint32_t client_addr;
    uint32_t server_addr;
    uint32_t outside_addr; // the node's address towards the server
    uint16_t start_tick;
};

uint32_t addr_of(Stream* s, bool remote) {
    StreamStatus st{};
    if (stream_status(s, STATUS_GET, &st) < 0) return 0;
    uint8_t len = remote ? st.remote_len : st.local_len;
    const uint8_t* a = remote ? st.remote_addr : st.local_addr;
    if (len == 0 || (a[0] != SA_IPV4 && a[0] != SA_IPV4_ALT)) return 0;
    return sock_addr_ipv4(a);
}

// One command line of the client on its way to the server.
void forward_line(FtpProxy* x, char* line) {
    Session* s = x->session;
    if (strncasecmp(line, "PORT ", 5) == 0) {
        size_t room = SESS_LINE_SIZE - 5;
        int rc = ftpx_port_rewrite(line + 5, room, x->client_addr, x->outside_addr);
        if (rc == FTPX_PORT_REFUSED) {
            sess_puts("500 Illegal PORT command.\r");
            return;
        }
    }
    stream_puts(line, &s->downlink);
    stream_puts("\r\n", &s->downlink);
    stream_flush(&s->downlink);
}

int ftpx_poll(void* data) {
    FtpProxy* x = static_cast<FtpProxy*>(data);
    Session* s = x->session;
    int ls = poll_link_state(stream_poll(&s->downlink));
    if (!x->connected) {
        if (ls == LS_CONNECTING) {
            if (static_cast<uint16_t>(g_ticks - x->start_tick) > CONNECT_TICKS)
                return SESS_POLL_FAIL;
        } else if (ls == LS_CONNECTED) {
            sess_log(s, "CD");
            x->connected = true;
        } else {
            sess_log(s, "CF");
            return SESS_POLL_FAIL;
        }
    } else if (ls == LS_CONNECTED || ls == LS_FAR_CLOSED) {
        sess_relay(s, 0);
        if (ls == LS_FAR_CLOSED && s->held[0] < 0 && !stream_input_pending(&s->downlink))
            return SESS_POLL_DONE;
    } else {
        return SESS_POLL_DONE;
    }
    if (sess_getline(s) >= 0) forward_line(x, s->line);
    return SESS_POLL_KEEP;
}

void ftpx_close(void* data) {
    FtpProxy* x = static_cast<FtpProxy*>(data);
    if (x) stream_hang_up(&x->session->downlink);
}
} // namespace

int ftpx_port_rewrite(char* arg, size_t size, uint32_t client_addr, uint32_t outside_addr) {
    unsigned v[6];
    char end = 0;
    if (std::sscanf(arg, "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) !=
        6)
        return FTPX_PORT_KEPT;
    for (unsigned n : v)
        if (n > 255) return FTPX_PORT_KEPT;
    uint32_t inside = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
    uint16_t port = static_cast<uint16_t>(v[4] << 8 | v[5]);
    // Only the client's own data port gets a way in: a PORT for another
    // inside host would open that host to the server.
    if (inside != client_addr) return FTPX_PORT_REFUSED;
    NatEntry* e = nat_add_dynamic(inside, port, outside_addr, IP_PROTO_TCP, NAT_LIFETIME_MS);
    if (!e) return FTPX_PORT_KEPT;
    uint32_t global = e->global ? e->global : outside_addr;
    uint16_t global_port = e->global_port;
    int n =
        std::snprintf(arg, size, "%u,%u,%u,%u,%u,%u", global >> 24, (global >> 16) & 0xFF,
                      (global >> 8) & 0xFF, global & 0xFF, global_port >> 8u, global_port & 0xFFu);
    return n > 0 && static_cast<size_t>(n) < size ? FTPX_PORT_REWRITTEN : FTPX_PORT_KEPT;
}

int ftpx_service(Session* s) {
    FtpProxy* x = mem_new<FtpProxy>();
    if (!x) return -2;
    x->session = s;
    x->client_addr = addr_of(&s->uplink, true);
    x->server_addr = addr_of(&s->uplink, false);
    x->outside_addr = ip_source_for(x->server_addr);
    const StreamOps* ops = g_stream_ops[SK_TCP];
    SockAddr far{};
    sock_addr_set_ipv4(&far, x->server_addr, FTP_PORT);
    int h = ops && ops->open ? ops->open(0, &far, nullptr, 0) : -1;
    if (h < 0) {
        mem_free(x);
        return -1;
    }
    char name[64];
    sock_addr_text(&far, name);
    // Raw both ways: the server's replies reach the client as they are.
    stream_open(&s->downlink, SK_TCP, h, name, 0);
    x->start_tick = g_ticks;
    s->app_data = x;
    s->poll_hook = ftpx_poll;
    s->close_hook = ftpx_close;
    return 0;
}
