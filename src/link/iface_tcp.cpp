// The tcp interface type: an interface's byte pipe over one TCP connection,
// as a client that keeps reconnecting or as a server that takes one client
// at a time. Byte protocols (KISS, SLIP, ...) get the stream as it comes;
// frame protocols send and receive frames behind a 2-byte length.
//
// The socket is non-blocking. Everything sent goes through an output buffer
// of the connection, and a send is taken whole or refused, so a short write
// never cuts a record in two.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "net/hsock.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/timer.h"
#include "net/net.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "link/kiss.h"
#include "link/link_errors.h"
#include "platform/platform.h"

namespace {
enum TcpState { TS_UNCONNECTED = 0, TS_CONNECTING = 1, TS_CONNECTED = 2 };
const char* const k_state_names[] = {"UNCONNECTED", "CONNECTING", "CONNECTED"};

// Room for many frames: a pass reads what the peer has sent, not a frame's
// worth of it.
constexpr int k_rx_size = 16384;
// Reads of a full buffer in one pass; what is left waits for the next.
constexpr int k_reads_per_pass = 4;
constexpr int k_out_size = 16384;
constexpr uint32_t k_server_idle_s = 300;

} // namespace

struct TcpIface {
    uint8_t number;
    uint32_t addr; // remote host (client) or connected client (server)
    uint16_t port;
    int sock;              // -1 when none
    HostListener listener; // socket -1 for a client interface
    uint32_t accept_addr;  // the only client a server takes; 0 any
    uint8_t rx[k_rx_size];
    int rxlen;
    uint8_t out[k_out_size];
    int outlen;
    int state;
    uint32_t time;
    int retries;
};

namespace {

TcpIface* record(const Interface* i) {
    if (!i || i->type != IF_TCP) return nullptr;
    return static_cast<TcpIface*>(i->drv);
}

bool would_block(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOTCONN;
}

void mark_connected(TcpIface* t) {
    t->retries = 0;
    if (t->state != TS_CONNECTED) {
        tcpif_log(t, LVL_INFO, "Connected to server");
        t->state = TS_CONNECTED;
    }
}

// Writes what the socket takes of the output buffer; false when the
// connection broke (it is closed then).
bool flush(Interface* i, TcpIface* t) {
    while (t->outlen > 0 && t->sock >= 0) {
        int n = hsock_send(t->sock, t->out, t->outlen, 0);
        if (n < 0) {
            if (would_block(n)) return true;
            tcpif_log(t, LVL_WARNING, "%s err %d (%s)", "send()", -n, hsock_strerror(n));
            tcpif_close_socket(t);
            return false;
        }
        std::memmove(t->out, t->out + n, static_cast<size_t>(t->outlen - n));
        t->outlen -= n;
        util_counter_add(&i->txbytes, static_cast<uint32_t>(n));
        mark_connected(t);
    }
    return true;
}

void server_accept(TcpIface* t) {
    HostPeer peer{};
    int s = hsock_accept(&t->listener, &peer, SV_TCP_IFACE);
    if (s < 0) return;
    if (t->accept_addr && peer.addr != t->accept_addr) {
        hsock_close(s);
        tcpif_log(t, LVL_INFO, "Rejected client %s", net_ntoa(peer.addr));
        return;
    }
    plat_watch_fd(s);
    t->sock = s;
    t->addr = peer.addr;
    t->port = peer.port;
    t->state = TS_CONNECTED;
    t->time = g_uptime_seconds;
    t->rxlen = 0;
    t->outlen = 0;
    tcpif_log(t, LVL_INFO, "New connect from client %s", net_ntoa(peer.addr));
}

struct Delivery {
    Interface* iface;
    TcpIface* t;
};

bool deliver_frame(void* ctx, const uint8_t* data, int length) {
    auto* d = static_cast<Delivery*>(ctx);
    if (d->iface->ops.rx_frame) d->iface->ops.rx_frame(d->iface, data, length);
    return d->t->sock >= 0; // the frame's handling may have closed the interface
}

// Frames behind their 2-byte length.
void deliver_frames(Interface* i, TcpIface* t) {
    Delivery d{i, t};
    if (len_records_take(t->rx, &t->rxlen, 0xFFFF, TCPIF_FRAME_MAX, deliver_frame, &d) < 0) {
        tcpif_log(t, LVL_WARNING, "rcvd invalid framelength %d", t->rx[0] << 8 | t->rx[1]);
        tcpif_close_socket(t);
    }
}

// Hands received bytes to the byte protocol, in runs where it takes them.
void deliver_bytes(Interface* i, TcpIface* t, int n) {
    int k = 0;
    while (k < n && t->sock >= 0) {
        if (i->ops.rx_bytes)
            k += i->ops.rx_bytes(i, t->rx + k, n - k);
        else if (i->ops.rx_byte)
            i->ops.rx_byte(i, t->rx[k++]);
        else
            return;
    }
}

// One read: true when it filled the room it had, so more may be waiting.
bool read_once(Interface* i, TcpIface* t, bool first) {
    int room = k_rx_size - t->rxlen;
    int n = hsock_recv(t->sock, t->rx + t->rxlen, room, 0);
    if (n == 0) {
        tcpif_log(t, LVL_INFO, "Rcvd graceful close");
        tcpif_close_socket(t);
        return false;
    }
    if (n < 0) {
        if (would_block(n)) {
            if (first && t->listener.socket >= 0 && g_uptime_seconds - t->time > k_server_idle_s) {
                tcpif_log(t, LVL_NOTICE, "Client inactivity timeout");
                tcpif_close_socket(t);
            }
            return false;
        }
        tcpif_log(t, LVL_WARNING, "%s err %d (%s)", "recv()", -n, hsock_strerror(n));
        tcpif_close_socket(t);
        return false;
    }
    mark_connected(t);
    t->time = g_uptime_seconds;
    i->activity |= 1;
    util_counter_add(&i->rxbytes, static_cast<uint32_t>(n));
    if (i->ops.rx_byte || i->ops.rx_bytes) {
        deliver_bytes(i, t, n);
    } else {
        t->rxlen += n;
        deliver_frames(i, t);
    }
    return n == room && t->sock >= 0;
}

void read_socket(Interface* i, TcpIface* t) {
    for (int k = 0; k < k_reads_per_pass; k++)
        if (!read_once(i, t, k == 0)) return;
}

} // namespace

void tcpif_log(TcpIface* t, int level, const char* format, ...) {
    if (t->retries > 10) return;
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_ITCP, level, "Iface %d %s", t->number, text);
    if (t->retries == 10)
        log_printf(LOG_ITCP, LVL_NOTICE, "Iface %d Too many retries, logging disabled!", t->number);
}

void tcpif_close_socket(TcpIface* t) {
    if (t->sock >= 0) hsock_close(t->sock);
    t->state = TS_UNCONNECTED;
    tcpif_log(t, LVL_DEBUG, "Socket closed");
    t->sock = -1;
    t->time = g_uptime_seconds;
    t->rxlen = 0;
    t->outlen = 0;
}

int tcpif_connect(TcpIface* t) {
    t->retries++;
    tcpif_log(t, LVL_DEBUG, "initiating connect to %s:%d (try %d)", net_ntoa(t->addr), t->port,
              t->retries);
    t->time = g_uptime_seconds;
    int s = hsock_tcp_socket();
    if (s < 0) {
        tcpif_log(t, LVL_WARNING, "%s err %d (%s)", "socket()", -s, hsock_strerror(s));
        return s;
    }
    int rc = hsock_connect(s, t->addr, t->port);
    if (rc < 0) {
        tcpif_log(t, LVL_WARNING, "%s err %d (%s)", "connect()", -rc, hsock_strerror(rc));
        hsock_close(s);
        return rc;
    }
    plat_watch_fd(s);
    t->sock = s;
    t->state = TS_CONNECTING;
    t->rxlen = 0;
    t->outlen = 0;
    tcpif_log(t, LVL_DEBUG, "Socket %d connecting", s);
    return 0;
}

// Operations of a started TCP pipe.
constexpr IfaceOps k_tcpif_ops = {
    .send = tcpif_send, .rx_poll = tcpif_rx_poll, .driver_close = tcpif_close,
    .status = tcpif_status};

int tcpif_init(Interface* i) {
    for (Interface* o = g_ifaces; o; o = list_next(o))
        if (o != i && o->type == IF_TCP && o->up && o->ioaddr == i->ioaddr &&
            o->intnum == i->intnum) {
            util_set_error("Duplicate interface");
            return -9;
        }
    auto* t = mem_new<TcpIface>();
    if (!t) {
        util_set_error("Not enough memory");
        return -2;
    }
    t->number = i->number;
    t->sock = -1;
    t->listener.socket = -1;
    t->addr = i->ioaddr;
    t->port = i->intnum;
    if (i->ioaddr == 0) {
        int s = hsock_listen_socket(i->intnum);
        if (s < 0) {
            char text[48];
            std::snprintf(text, sizeof text, "Iface %d error %d", i->number, -s);
            util_set_error(text);
            log_printf(LOG_ITCP, LVL_ERROR, "%s", text);
            mem_free(t);
            return s;
        }
        plat_watch_fd(s);
        t->listener.socket = s;
        t->listener.port = i->intnum;
        t->listener.service = SV_TCP_IFACE;
        if (i->config) t->accept_addr = ip_aton(reinterpret_cast<const char*>(i->config->data));
    }
    i->kissopts = (i->protocol == PR_KISS) ? static_cast<uint8_t>(i->kissopts & ~KISS_OPT_SLAVE) : 0;
    i->drv = t;
    iface_install_ops(i, k_tcpif_ops);
    return 0;
}

void tcpif_rx_poll(Interface* i) {
    TcpIface* t = record(i);
    if (!t) return;
    if (t->state == TS_UNCONNECTED) {
        if (t->listener.socket < 0) {
            uint32_t wait = static_cast<uint32_t>(t->retries < 60 ? t->retries : 60);
            if (g_uptime_seconds - t->time > wait) tcpif_connect(t);
            return;
        }
        server_accept(t);
        if (t->sock < 0) return;
    }
    if (!flush(i, t)) return;
    read_socket(i, t);
}

int tcpif_send(Interface* i, const uint8_t* data, int len) {
    TcpIface* t = record(i);
    if (!t) return TCPIF_ERR_NO_DRIVER;
    if (t->state == TS_UNCONNECTED || t->sock < 0) return TCPIF_ERR_NOT_CONNECTED;
    bool framed = tcpif_framed(i->protocol);
    // The far end takes at most 1598 bytes a frame: more would break the link.
    if (len < 0 || (framed && len > TCPIF_FRAME_MAX)) return TCPIF_ERR_SEND;
    int need = len + (framed ? 2 : 0);
    if (need > k_out_size - t->outlen) return TCPIF_ERR_SEND;
    if (framed) {
        t->out[t->outlen++] = static_cast<uint8_t>(len >> 8);
        t->out[t->outlen++] = static_cast<uint8_t>(len);
    }
    std::memcpy(t->out + t->outlen, data, static_cast<size_t>(len));
    t->outlen += len;
    i->activity |= 2;
    if (t->state == TS_CONNECTING) return 0; // goes out once the connection is made
    return flush(i, t) ? 0 : TCPIF_ERR_SEND;
}

int tcpif_framed(int protocol) {
    return protocol == PR_ETHER || protocol == PR_HDLC || protocol == PR_IP ||
           protocol == PR_AX25 || protocol == PR_NRL3;
}

void tcpif_status(Out* os, Interface* i) {
    TcpIface* t = record(i);
    if (!t) return;
    const char* state = k_state_names[t->state];
    if (t->listener.socket < 0) {
        out_printf(os, "\tCLIENT - remote host: %s:%u, %s, retries: %d\r", net_ntoa(t->addr),
                   static_cast<unsigned>(t->port), state, t->retries);
        return;
    }
    out_printf(os, "\tSERVER - local port: %u, %s", static_cast<unsigned>(i->intnum), state);
    if (t->state == TS_CONNECTED)
        out_printf(os, " %s:%u", net_ntoa(t->addr), static_cast<unsigned>(t->port));
    out_printf(os, "\r");
}

void tcpif_close(Interface* i) {
    TcpIface* t = record(i);
    if (!t) return;
    if (t->listener.socket >= 0) hsock_close(t->listener.socket);
    if (t->sock >= 0) hsock_close(t->sock);
    mem_free(t);
    i->drv = nullptr;
}
