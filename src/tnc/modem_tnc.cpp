// The modem TNC transport: the CTRL and DATA connections to the modem, their
// back-off, reading, line splitting and send queues, the disconnect and
// reset, and the interface operations of type vara.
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
#include "base/transport.h"
#include "link/iface.h"
#include "tnc/modem_conn.h"
#include "tnc/modem_tnc.h"
#include "link/port.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

bool later(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOTCONN ||
           rc == -WSA_EALREADY || rc == -WSA_ENOBUFS;
}

void conn_reset(ModemConn* c) {
    c->sock = -1;
    c->state = MC_CLOSED;
    c->fill = 0;
    mbuf_free_chain(&c->sendq);
    c->sendq_count = 0;
    c->sendq_bytes = 0;
}

void conn_close(ModemTnc* m, ModemConn* c, const char* name) {
    if (c->sock >= 0) {
        vara_log(m, LVL_INFO, "Closing %s connection", name);
        hsock_close(c->sock);
    }
    c->sock = -1;
    c->state = MC_CLOSED;
    c->fill = 0;
}

void established(ModemTnc* m, ModemConn* c, const char* name) {
    if (c->state == MC_ESTABLISHED) return;
    c->state = MC_ESTABLISHED;
    vara_log(m, LVL_INFO, "%s connection established", name);
}

int open_conn(ModemTnc* m, uint16_t port) {
    const char* what = "";
    int s = modem_conn_open(m->addr, port, &what);
    if (s < 0)
        vara_log(m, LVL_WARNING, "%s - %s err %d (%s)", "Cant connect to VARA modem", what, -s,
                 hsock_strerror(s));
    return s;
}

void ctrl_line(void* ctx, char* line) {
    ModemTnc* m = static_cast<ModemTnc*>(ctx);
    vara_log(m, LVL_DEBUG, "Ctrl rcvd: %s", line);
    if (m->hooks && m->hooks->ctrl_line) m->hooks->ctrl_line(m, line);
}

int queue_bytes(ModemConn* c, const uint8_t* data, int len) {
    Mbuf* b = mbuf_from_data(data, len);
    if (!b) return -1;
    list_append(&c->sendq, b);
    c->sendq_count++;
    c->sendq_bytes += len;
    return 0;
}

constexpr IfaceOps k_vara_ops = {.send = vara_iface_send,
                                 .tx_poll = vara_tx_poll,
                                 .rx_poll = vara_rx_poll,
                                 .driver_close = vara_close,
                                 .status = vara_status,
                                 .attach = vara_port_attach};

} // namespace

ModemTnc* vara_record(const Interface* i) {
    if (!i || i->type != IF_VARA) return nullptr;
    return static_cast<ModemTnc*>(i->drv);
}

Port* modem_port(const ModemTnc* m) {
    Port* p = m->port_number > 0 ? port_find(m->port_number) : nullptr;
    return p && p->iface == m->iface ? p : nullptr;
}

ModemTnc* vara_port_modem(const Port* p) {
    return p ? vara_record(p->iface) : nullptr;
}

void vara_log(ModemTnc* m, int level, const char* format, ...) {
    if (m->tries > 10 && log_get_level(LOG_ITNC) < 8) return;
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_ITNC, level, "[%d] %s", m->iface->number, text);
    if (m->tries == 10) {
        m->tries = 11;
        log_printf(LOG_ITNC, LVL_WARNING, "[%d] Too many retries, logging disabled!",
                   m->iface->number);
    }
}

int vara_iface_init(Interface* i) {
    if (i->ioaddr == 0) i->ioaddr = 0x7F000001u;
    if (i->intnum == 0) i->intnum = 8300;
    for (Interface* o = g_ifaces; o; o = list_next(o))
        if (o != i && o->type == IF_VARA && o->up && o->ioaddr == i->ioaddr &&
            o->intnum == i->intnum)
            return util_fail("Duplicate interface address");
    hsock_init();
    auto* m = mem_new<ModemTnc>();
    if (!m) {
        util_set_error("Not enough memory");
        return -2;
    }
    m->iface = i;
    m->detached_handle = -1;
    m->addr = i->ioaddr;
    m->ctrl_port = i->intnum;
    m->data_port = static_cast<uint16_t>(i->intnum + 1);
    conn_reset(&m->ctrl);
    conn_reset(&m->data);
    m->time = g_uptime_seconds - 1; // the first attempt at the first poll
    std::snprintf(m->own_call, sizeof m->own_call, "%s", g_nodecall);
    i->drv = m;
    iface_install_ops(i, k_vara_ops);
    vara_proto_init(m);
    return 0;
}

int vara_port_attach(Port* p) {
    ModemTnc* m = vara_record(p->iface);
    if (!m) return -1;
    m->port_number = p->number;
    if (p->l3peer[0]) {
        util_strncpy(m->l3peer, p->l3peer, 10);
        m->l3_mode = 1;
        m->locked = 1;
    }
    return 0;
}

void vara_reset(ModemTnc* m) {
    mbuf_free_chain(&m->rxq);
    m->rxq_bytes = 0;
    mbuf_free_chain(&m->ctrl.sendq);
    m->ctrl.sendq_count = m->ctrl.sendq_bytes = 0;
    mbuf_free_chain(&m->data.sendq);
    m->data.sendq_count = m->data.sendq_bytes = 0;
    std::snprintf(m->own_call, sizeof m->own_call, "%s", g_nodecall);
    m->peer_call[0] = 0;
    m->link_state = ML_IDLE;
    if (m->in_use) modem_user_detach(m);
    m->buffer_count = 0;
    m->cmd_len = 0;
    m->slip_len = 0;
    m->slip_state = 0;
    if (m->iface->radio >= 0 && g_iface_services.radio_set_ptt)
        g_iface_services.radio_set_ptt(m->iface->radio, 0);
}

void vara_disconnect(ModemTnc* m) {
    conn_close(m, &m->ctrl, "CTRL");
    conn_close(m, &m->data, "DATA");
    m->time = g_uptime_seconds;
    vara_reset(m);
}

void vara_reconnect(ModemTnc* m) {
    m->tries++;
    m->time = g_uptime_seconds;
    int c = open_conn(m, m->ctrl_port);
    if (c < 0) return;
    int d = open_conn(m, m->data_port);
    if (d < 0) {
        hsock_close(c);
        return;
    }
    m->ctrl.sock = c;
    m->data.sock = d;
    m->ctrl.state = m->data.state = MC_CONNECTING;
    m->ctrl.fill = m->data.fill = 0;
    m->last_rx = g_uptime_seconds;
    vara_send_init(m);
    vara_log(m, LVL_INFO, "Connecting to TNC (try %d)", m->tries);
}

void vara_send_init(ModemTnc* m) {
    for (Mbuf* b = m->iface->config; b; b = list_next(b)) {
        char line[MODEM_CMD_MAX];
        int n =
            b->count < static_cast<int>(sizeof line) ? b->count : static_cast<int>(sizeof line) - 1;
        std::memcpy(line, b->data, static_cast<size_t>(n));
        line[n] = 0;
        vara_send_cmd(m, line);
    }
}

int vara_send_cmd(ModemTnc* m, const char* text) {
    size_t n = std::strlen(text);
    if (m->ctrl.sock < 0 || n >= MODEM_CMD_MAX) return -1;
    char shown[64];
    util_strncpy(shown, text, sizeof shown - 1);
    if (m->ctrl.sendq_count >= MODEM_CTRL_QUEUE_MAX) {
        vara_log(m, LVL_WARNING, "Failed to send cmd: %s", shown);
        return -1;
    }
    char line[MODEM_CMD_MAX + 1];
    std::memcpy(line, text, n);
    line[n] = '\r';
    if (queue_bytes(&m->ctrl, reinterpret_cast<const uint8_t*>(line), static_cast<int>(n) + 1) <
        0) {
        vara_log(m, LVL_WARNING, "Failed to send cmd: %s", shown);
        return -1;
    }
    vara_log(m, LVL_DEBUG, "Sent cmd: %s", shown);
    return 0;
}

int vara_send_data(ModemTnc* m, const uint8_t* data, int len) {
    if (m->data.sock < 0 || len <= 0) return -1;
    return queue_bytes(&m->data, data, len);
}

int vara_sock_send(ModemTnc* m, ModemConn* c, const char* name) {
    while (c->sendq && c->sock >= 0) {
        Mbuf* b = c->sendq;
        int n = hsock_send(c->sock, b->data, b->count, 0);
        if (n < 0) {
            if (later(n)) return 0;
            vara_log(m, LVL_WARNING, "%s %s err %d (%s)", name, "send()", -n, hsock_strerror(n));
            vara_disconnect(m);
            return -1;
        }
        established(m, c, name);
        c->sendq_bytes -= n;
        util_counter_add(&m->iface->txbytes, static_cast<uint32_t>(n));
        m->iface->activity |= 2;
        if (n < b->count) {
            b->data += n;
            b->count -= n;
            return 0;
        }
        mbuf_free(static_cast<Mbuf*>(list_pop(&c->sendq)));
        c->sendq_count--;
    }
    return 0;
}

int vara_ctrl_rx(ModemTnc* m) {
    ModemConn* c = &m->ctrl;
    int n = hsock_recv(c->sock, c->rx + c->fill, MODEM_RX_SIZE - c->fill, 0);
    if (n < 0) {
        if (n == -WSA_EWOULDBLOCK) {
            if (g_uptime_seconds - m->last_rx >= MODEM_SILENCE_SECS) {
                vara_log(m, LVL_NOTICE, "TNC has gone away!");
                vara_disconnect(m);
                return -1;
            }
            return 0;
        }
        vara_log(m, LVL_WARNING, "%s %s err %d (%s)", "CTRL", "recv()", -n, hsock_strerror(n));
        vara_disconnect(m);
        return -1;
    }
    if (n == 0) {
        vara_log(m, LVL_INFO, "CTRL connection closed by TNC");
        vara_disconnect(m);
        return -1;
    }
    established(m, c, "CTRL");
    m->tries = 0;
    m->iface->activity |= 1;
    util_counter_add(&m->iface->rxbytes, static_cast<uint32_t>(n));
    m->last_rx = g_uptime_seconds;
    c->fill += n;
    if (!modem_split_lines(c->rx, &c->fill, MODEM_RX_SIZE, &c->sock, ctrl_line, m))
        vara_log(m, LVL_WARNING, "Ctrl line too long, dropped");
    return m->ctrl.sock < 0 ? -1 : 0;
}

int vara_data_rx(ModemTnc* m) {
    ModemConn* c = &m->data;
    // Only what the user's queue has room for is read: the modem keeps the
    // rest until the user has taken what came before.
    int room = m->l3_mode ? MODEM_RX_SIZE : MODEM_USER_QUEUE_MAX - m->rxq_bytes;
    if (room <= 0) return 0;
    int n = hsock_recv(c->sock, c->rx, room < MODEM_RX_SIZE ? room : MODEM_RX_SIZE, 0);
    if (n < 0) {
        if (n == -WSA_EWOULDBLOCK) return 0;
        vara_log(m, LVL_WARNING, "%s %s err %d (%s)", "DATA", "recv()", -n, hsock_strerror(n));
        vara_disconnect(m);
        return -1;
    }
    if (n == 0) {
        vara_log(m, LVL_INFO, "Connection closed by TNC");
        vara_disconnect(m);
        return -1;
    }
    established(m, c, "DATA");
    m->iface->activity |= 1;
    util_counter_add(&m->iface->rxbytes, static_cast<uint32_t>(n));
    // The modem says CONNECTED on the control connection before a caller's
    // first bytes come on this one, but both can arrive between the two
    // reads of one pass. Bytes nobody is there to take send us back to the
    // control connection first, so that line makes the caller's session
    // before the bytes are handed on (and dropped only if it did not).
    if (!m->l3_mode && !m->in_use && vara_ctrl_rx(m) < 0) return -1;
    if (m->hooks && m->hooks->data_in) m->hooks->data_in(m, c->rx, n);
    return 0;
}

namespace {
// A connection counts as established once the modem has taken it: layer 3
// needs the data connection before the modem ever sends on it. False when
// the connection failed (everything is closed then).
bool check_connected(ModemTnc* m, ModemConn* c, const char* name) {
    if (c->state != MC_CONNECTING) return true;
    int rc = hsock_connect_result(c->sock);
    if (rc == 0) return true;
    if (rc < 0) {
        vara_log(m, LVL_WARNING, "%s %s err %d (%s)", name, "connect()", -rc, hsock_strerror(rc));
        vara_disconnect(m);
        return false;
    }
    established(m, c, name);
    return true;
}
} // namespace

void vara_rx_poll(Interface* i) {
    ModemTnc* m = vara_record(i);
    if (!m) return;
    if (m->ctrl.state == MC_CLOSED) {
        uint32_t wait = static_cast<uint32_t>(m->tries < 60 ? m->tries : 60);
        if (g_uptime_seconds - m->time > wait) vara_reconnect(m);
        return;
    }
    if (!check_connected(m, &m->ctrl, "CTRL") || !check_connected(m, &m->data, "DATA")) return;
    if (vara_ctrl_rx(m) < 0) return;
    vara_data_rx(m);
}

void vara_tx_poll(Interface* i) {
    ModemTnc* m = vara_record(i);
    if (!m || m->ctrl.sock < 0) return;
    if (vara_sock_send(m, &m->ctrl, "CTRL") < 0) return;
    if (m->link_state == ML_CONNECTED) vara_sock_send(m, &m->data, "DATA");
}

void vara_status(Out* os, Interface* i) {
    out_printf(os, "\tHost=%s:%u \r", net_ntoa(i->ioaddr), static_cast<unsigned>(i->intnum));
}

void vara_close(Interface* i) {
    ModemTnc* m = vara_record(i);
    if (!m) return;
    if (m->link_state != ML_IDLE && m->hooks && m->hooks->abort) {
        m->hooks->abort(m);
        // The abort is the modem's last word from this node: one try to get
        // it out before the sockets close.
        vara_sock_send(m, &m->ctrl, "CTRL");
    }
    vara_disconnect(m);
    mem_free(m);
    i->drv = nullptr;
}

// ---- the attached user ----

int modem_handle(const ModemTnc* m) {
    return m->port_number > 0 ? (m->port_number & 0xFF) | m->generation << 8 : -1;
}

int modem_user_attach(ModemTnc* m, bool terminal) {
    m->generation = static_cast<uint16_t>(m->generation >= 0x7FFF ? 1 : m->generation + 1);
    m->in_use = 1;
    m->terminal = terminal ? 1 : 0;
    m->link_was_up = 0;
    m->link_ended = 0;
    return modem_handle(m);
}

void modem_user_detach(ModemTnc* m) {
    m->detached_handle = modem_handle(m);
    m->detached_state = m->terminal ? LS_BACK_TO_NODE : m->link_was_up ? LS_FAR_CLOSED : LS_NONE;
    m->in_use = 0;
    m->terminal = 0;
    m->link_was_up = 0;
    m->link_ended = 0;
    m->generation = static_cast<uint16_t>(m->generation >= 0x7FFF ? 1 : m->generation + 1);
    mbuf_free_chain(&m->rxq);
    m->rxq_bytes = 0;
    m->cmd_len = 0;
}

int modem_user_queue(ModemTnc* m, const void* data, int len) {
    if (!m->in_use || len <= 0 || m->rxq_bytes >= MODEM_USER_QUEUE_MAX) return -1;
    if (!mbuf_enqueue_copy(&m->rxq, data, len)) return -1;
    m->rxq_bytes += len;
    return 0;
}

int modem_user_text(ModemTnc* m, const char* text) {
    return modem_user_queue(m, text, static_cast<int>(std::strlen(text)));
}

bool modem_tx_room(const ModemTnc* m) {
    int32_t waiting = m->data.sendq_bytes + (m->buffer_count > 0 ? m->buffer_count : 0);
    return waiting < MODEM_TX_LIMIT;
}

void vara_stream_cmds(ModemTnc* m, const uint8_t* data, int len) {
    for (int k = 0; k < len; k++) {
        uint8_t ch = data[k];
        if (ch == '\n') continue;
        if (ch != '\r') {
            if (m->cmd_len < MODEM_CMD_LINE_MAX) m->cmd_line[m->cmd_len++] = static_cast<char>(ch);
            continue;
        }
        m->cmd_line[m->cmd_len] = 0;
        m->cmd_len = 0;
        char line[MODEM_CMD_LINE_MAX + 1];
        std::memcpy(line, m->cmd_line, sizeof line);
        if (m->hooks && m->hooks->user_cmd) m->hooks->user_cmd(m, line);
        // A command may have detached the user or reset the transport.
        if (!m->in_use) return;
    }
}
