// The agw interface type: the connection to an AGWPE packet engine, its
// login and raw-frame request, and the "K" frames both ways.
//
// Everything sent goes through the connection's output buffer whole, so a
// short write of the socket never cuts a frame; the reader checks every
// header's data length before it waits for the data.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/timer.h"
#include "tnc/agw_internal.h"
#include "link/ax25.h"
#include "link/iface.h"
#include "link/link_errors.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

const char* const k_state_names[] = {"UNCONNECTED", "CONNECTING", "CONNECTED"};
constexpr int k_login_len = AGW_HEADER_LEN + 510;

// Errors that only mean "not yet": the connection is still being made or
// the socket has no room now.
bool pending(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOTCONN ||
           rc == -WSA_EALREADY || rc == -WSA_ENOBUFS;
}

void disconnect(AgwIface* a) {
    if (a->sock >= 0) hsock_close(a->sock);
    a->sock = -1;
    a->state = AGWC_UNCONNECTED;
    a->time = g_uptime_seconds;
    a->rxlen = 0;
    a->outlen = 0;
    a->login_left = 0;
}

bool queue_out(AgwIface* a, const uint8_t* data, int len) {
    if (len > AGW_OUT_SIZE - a->outlen) return false;
    std::memcpy(a->out + a->outlen, data, static_cast<size_t>(len));
    a->outlen += len;
    return true;
}

// Writes what the socket takes: 0 (all or some sent, or "not yet"), or the
// socket's error.
int flush(AgwIface* a) {
    while (a->outlen > 0) {
        int n = hsock_send(a->sock, a->out, a->outlen, 0);
        if (n < 0) return pending(n) ? 0 : n;
        std::memmove(a->out, a->out + n, static_cast<size_t>(a->outlen - n));
        a->outlen -= n;
        a->login_left = a->login_left > n ? a->login_left - n : 0;
        util_counter_add(&a->iface->txbytes, static_cast<uint32_t>(n));
    }
    return 0;
}

void start_connect(AgwIface* a) {
    int s = hsock_tcp_socket();
    if (s < 0) {
        agw_log(a, LVL_WARNING, "%s - %s err %d (%s)", "Cant connect to AGWPE", "socket()", -s,
                hsock_strerror(s));
        a->time = g_uptime_seconds;
        return;
    }
    int rc = hsock_connect(s, a->addr, a->port);
    if (rc < 0) {
        agw_log(a, LVL_WARNING, "%s - %s err %d (%s)", "Cant connect to AGWPE", "connect()", -rc,
                hsock_strerror(rc));
        hsock_close(s);
        a->retries++;
        a->time = g_uptime_seconds;
        return;
    }
    plat_watch_fd(s);
    a->sock = s;
    a->state = AGWC_CONNECTING;
    a->connect_tick = g_ticks;
    a->rxlen = 0;
    a->outlen = 0;
    // The login (when a password is set) and the raw-frame request wait in
    // the output until the connection takes them.
    uint8_t frame[k_login_len];
    if (a->password[0]) {
        agw_header_encode(frame, 0, 'P', 0, "", "", 510);
        std::memset(frame + AGW_HEADER_LEN, 0, 510);
        // Each field is 255 bytes, NUL-padded; a 255-character password
        // fills its field without a terminator.
        std::memcpy(frame + AGW_HEADER_LEN, g_nodecall, strnlen(g_nodecall, sizeof g_nodecall));
        std::memcpy(frame + AGW_HEADER_LEN + 255, a->password, strnlen(a->password, 255));
        queue_out(a, frame, k_login_len);
        a->login_left = k_login_len;
    }
    agw_header_encode(frame, 0, 'k', 0, "", "", 0);
    queue_out(a, frame, AGW_HEADER_LEN);
    agw_log(a, LVL_INFO, "Connecting to AGWPE (try %d)", a->retries);
}

void connect_poll(AgwIface* a) {
    if (static_cast<uint16_t>(g_ticks - a->connect_tick) < AGW_SETTLE_TICKS) return;
    bool login = a->login_left > 0;
    int rc = flush(a);
    if (rc < 0) {
        if (login)
            agw_log(a, LVL_WARNING, "%s - %s err %d (%s)", "Cant connect to AGWPE", "AGW P send()",
                    -rc, hsock_strerror(rc));
        else
            agw_log(a, LVL_WARNING, "%s err %d (%s)", "AGW k send()", -rc, hsock_strerror(rc));
        disconnect(a);
        a->retries++;
        return;
    }
    if (a->outlen > 0) return;
    a->state = AGWC_CONNECTED;
    a->retries = 0;
    a->time = g_uptime_seconds;
    agw_log(a, LVL_INFO, "Connected to AGWPE");
}

// Hands every whole frame in the buffer on; false when the connection was
// closed for a header announcing more data than any frame holds.
bool deliver(Interface* i, AgwIface* a) {
    while (a->rxlen >= AGW_HEADER_LEN) {
        AgwHeader h;
        agw_header_decode(a->rx, &h);
        if (h.data_len > static_cast<uint32_t>(AGW_DATA_MAX)) {
            agw_log(a, LVL_WARNING, "Frame data length %u too long, closing", h.data_len);
            disconnect(a);
            return false;
        }
        int total = AGW_HEADER_LEN + static_cast<int>(h.data_len);
        if (a->rxlen < total) return true;
        agw_rx_kframe(i, a->rx, total);
        if (a->sock < 0) return false;
        a->rxlen -= total;
        std::memmove(a->rx, a->rx + total, static_cast<size_t>(a->rxlen));
    }
    return true;
}

void read_socket(Interface* i, AgwIface* a) {
    int n = hsock_recv(a->sock, a->rx + a->rxlen, static_cast<int>(sizeof a->rx) - a->rxlen, 0);
    if (n < 0) {
        if (n == -WSA_EWOULDBLOCK) return;
        agw_log(a, LVL_WARNING, "%s - %s err %d (%s)", "Connection closed", "rcv()", -n,
                hsock_strerror(n));
        disconnect(a);
        return;
    }
    if (n == 0) {
        agw_log(a, LVL_INFO, "Connection closed by AGWPE");
        disconnect(a);
        return;
    }
    i->activity |= 1;
    util_counter_add(&i->rxbytes, static_cast<uint32_t>(n));
    a->rxlen += n;
    deliver(i, a);
}

constexpr IfaceOps k_agw_ops = {.rx_poll = agw_rx_poll,
                                .driver_close = agw_close,
                                .status = agw_status,
                                .attach = agw_port_attach};

} // namespace

AgwIface* agw_record(const Interface* i) {
    if (!i || i->type != IF_AGW) return nullptr;
    return static_cast<AgwIface*>(i->drv);
}

int agw_client_state(const Interface* i) {
    AgwIface* a = agw_record(i);
    return a ? a->state : AGWC_UNCONNECTED;
}

void agw_log(AgwIface* a, int level, const char* format, ...) {
    if (a->retries > 10) return;
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_AGWC, level, "Iface %d %s", a->iface->number, text);
    if (a->retries == 10)
        log_printf(LOG_AGWC, LVL_WARNING, "Iface %d Too many retries, logging disabled!",
                   a->iface->number);
}

int agw_iface_init(Interface* i) {
    if (i->ioaddr == 0) i->ioaddr = 0x7F000001u;
    if (i->intnum == 0) i->intnum = 8000;
    for (Interface* o = g_ifaces; o; o = list_next(o))
        if (o != i && o->type == IF_AGW && o->up && o->ioaddr == i->ioaddr &&
            o->intnum == i->intnum)
            return util_fail("Duplicate interface");
    hsock_init();
    auto* a = mem_new<AgwIface>();
    if (!a) return util_fail("Not enough memory");
    a->iface = i;
    a->addr = i->ioaddr;
    a->port = i->intnum;
    a->sock = -1;
    // The first attempt goes out at the first poll.
    a->time = g_uptime_seconds - 1;
    if (i->config) {
        const char* line = reinterpret_cast<const char*>(i->config->data);
        util_get_word(line, static_cast<int>(sizeof a->password) - 1, a->password);
    }
    i->kissopts = 0;
    i->drv = a;
    iface_install_ops(i, k_agw_ops);
    if (i->radio >= 0) iface_install_ops(i, {.tx_poll = agw_tx_poll});
    return 0;
}

int agw_port_attach(Port* p) {
    Interface* i = p->iface;
    p->send = i && i->radio >= 0 ? agw_port_send_radio : agw_port_send;
    return 0;
}

void agw_rx_poll(Interface* i) {
    AgwIface* a = agw_record(i);
    if (!a) return;
    switch (a->state) {
    case AGWC_UNCONNECTED: {
        uint32_t wait = static_cast<uint32_t>(a->retries < 60 ? a->retries : 60);
        if (g_uptime_seconds - a->time > wait) start_connect(a);
        return;
    }
    case AGWC_CONNECTING:
        connect_poll(a);
        return;
    default:
        break;
    }
    int rc = flush(a);
    if (rc < 0) {
        agw_log(a, LVL_WARNING, "%s err %d (%s)", "send()", -rc, hsock_strerror(rc));
        disconnect(a);
        return;
    }
    read_socket(i, a);
}

void agw_rx_kframe(Interface* i, const uint8_t* frame, int total) {
    if (total < AGW_HEADER_LEN || frame[4] != 'K') return;
    int data_len = total - AGW_HEADER_LEN;
    // The data starts with the port byte: without it there is no frame.
    if (data_len < 1) return;
    int channel = frame[0];
    if (channel >= 16 || !i->chan_port[channel]) return;
    Port* p = port_find(i->chan_port[channel]);
    if (!p) return;
    const uint8_t* ax25 = frame + AGW_HEADER_LEN + 1;
    int len = data_len - 1;
    p->cnt.iface_bytes_rcvd += static_cast<uint32_t>(len);
    mon_frame(p, MON_AX25_RCVD, ax25, len);
    ax25_input(p, ax25, len);
}

int agw_port_send(Port* p, const uint8_t* frame, int len) {
    if (len < 0 || len > AGW_FRAME_MAX) return AGW_ERR_TOO_LONG;
    AgwIface* a = agw_record(p->iface);
    if (!a) return AGW_ERR_NO_DRIVER;
    if (a->state != AGWC_CONNECTED) return AGW_ERR_NOT_CONNECTED;
    mon_frame(p, MON_AX25_SENT, frame, len);
    int need = AGW_HEADER_LEN + 1 + len;
    if (need > AGW_OUT_SIZE - a->outlen) return AGW_ERR_SEND;
    uint8_t head[AGW_HEADER_LEN + 1];
    agw_header_encode(head, p->channel, 'K', 0, "", "", static_cast<uint32_t>(len + 1));
    head[AGW_HEADER_LEN] = static_cast<uint8_t>(p->channel * 16);
    queue_out(a, head, sizeof head);
    queue_out(a, frame, len);
    int rc = flush(a);
    if (rc < 0) {
        agw_log(a, LVL_WARNING, "%s err %d (%s)", "send()", -rc, hsock_strerror(rc));
        disconnect(a);
        return AGW_ERR_SEND;
    }
    p->iface->activity |= 2;
    return 0;
}

void agw_status(Out* os, Interface* i) {
    AgwIface* a = agw_record(i);
    int state = a ? a->state : AGWC_UNCONNECTED;
    out_printf(os, "\tServer=%s:%u %s", net_ntoa(i->ioaddr), static_cast<unsigned>(i->intnum),
               k_state_names[state]);
    if (state != AGWC_CONNECTED) out_printf(os, ", Retries=%d", a ? a->retries : 0);
    out_printf(os, "\r");
}

void agw_close(Interface* i) {
    AgwIface* a = agw_record(i);
    if (!a) return;
    if (a->sock >= 0) hsock_close(a->sock);
    mbuf_free_chain(&a->txq);
    mem_free(a);
    i->drv = nullptr;
}
