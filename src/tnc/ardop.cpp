// The ardop interface type: the CTRL and DATA connections to the modem,
// their back-off, the control lines and the data records.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/timer.h"
#include "tnc/ardop.h"
#include "link/iface.h"
#include "tnc/modem_conn.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

bool not_yet(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOTCONN ||
           rc == -WSA_EALREADY;
}

void conn_close(ArdopTnc* a, ArdopConn* c, const char* name) {
    if (c->sock >= 0) {
        ardop_log(a, LVL_INFO, "Closing %s connection", name);
        hsock_close(c->sock);
    }
    c->sock = -1;
    c->state = AC_CLOSED;
    c->fill = 0;
}

int open_conn(ArdopTnc* a, uint16_t port) {
    const char* what = "";
    int s = modem_conn_open(a->addr, port, &what);
    if (s < 0)
        ardop_log(a, LVL_WARNING, "%s - %s err %d (%s)", "Cant connect to ARDOP API", what, -s,
                  hsock_strerror(s));
    return s;
}

void mark_connected(ArdopTnc* a) {
    if (a->ctrl.state == AC_ESTABLISHED) return;
    ardop_log(a, LVL_INFO, "Connected to TNC");
    a->ctrl.state = AC_ESTABLISHED;
    a->attempts = 0;
}

void ctrl_line(void* ctx, char* line) {
    ardop_ctrl_line(static_cast<ArdopTnc*>(ctx), line);
}

// Every whole record in the buffer; false when a length broke the framing.
bool split_records(ArdopTnc* a) {
    ArdopConn* c = &a->data;
    int pos = 0;
    while (c->fill - pos >= 2) {
        int len = c->rx[pos] << 8 | c->rx[pos + 1];
        if (len > ARDOP_RECORD_MAX) {
            ardop_log(a, LVL_WARNING, "Record length %d too long", len);
            ardop_disconnect(a);
            return false;
        }
        if (c->fill - pos < len + 2) break;
        ardop_data_frame(a, c->rx + pos + 2, len);
        pos += len + 2;
    }
    c->fill -= pos;
    std::memmove(c->rx, c->rx + pos, static_cast<size_t>(c->fill));
    return true;
}

constexpr IfaceOps k_ardop_ops = {.rx_poll = ardop_rx_poll,
                                  .driver_close = ardop_close,
                                  .status = ardop_status,
                                  .attach = ardop_port_attach};

} // namespace

ArdopTnc* ardop_record(const Interface* i) {
    if (!i || i->type != IF_ARDOP) return nullptr;
    return static_cast<ArdopTnc*>(i->drv);
}

ArdopTnc* ardop_port_modem(const Port* p) {
    return p ? ardop_record(p->iface) : nullptr;
}

void ardop_log(ArdopTnc* a, int level, const char* format, ...) {
    if (a->attempts > 10) return;
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_ARDP, level, "Iface %d %s", a->iface->number, text);
}

int ardop_iface_init(Interface* i) {
    if (i->ioaddr == 0) i->ioaddr = 0x7F000001u;
    if (i->intnum == 0) i->intnum = 8515;
    for (Interface* o = g_ifaces; o; o = list_next(o))
        if (o != i && o->type == IF_ARDOP && o->up && o->ioaddr == i->ioaddr &&
            o->intnum == i->intnum)
            return util_fail("Duplicate interface address");
    hsock_init();
    auto* a = mem_new<ArdopTnc>();
    if (!a) return util_fail("Not enough memory");
    a->iface = i;
    a->addr = i->ioaddr;
    a->ctrl_port = i->intnum;
    a->ctrl.sock = a->data.sock = -1;
    a->time = g_uptime_seconds - 1; // the first attempt at the first poll
    i->drv = a;
    iface_install_ops(i, k_ardop_ops);
    return 0;
}

int ardop_port_attach(Port* p) {
    ArdopTnc* a = ardop_record(p->iface);
    if (!a) return -1;
    a->port_number = p->number;
    return 0;
}

void ardop_clear_queues(ArdopTnc* a) {
    mbuf_free_chain(&a->rxq);
    a->rxq_bytes = 0;
    a->cmd_len = 0;
}

void ardop_disconnect(ArdopTnc* a) {
    conn_close(a, &a->ctrl, "CTRL");
    conn_close(a, &a->data, "DATA");
    a->time = g_uptime_seconds;
    // Nothing from the old connection may reach the session after a new one.
    ardop_clear_queues(a);
}

void ardop_reconnect(ArdopTnc* a) {
    a->attempts++;
    a->time = g_uptime_seconds;
    int c = open_conn(a, a->ctrl_port);
    if (c < 0) return;
    int d = open_conn(a, static_cast<uint16_t>(a->ctrl_port + 1));
    if (d < 0) {
        hsock_close(c);
        return;
    }
    a->ctrl.sock = c;
    a->data.sock = d;
    a->ctrl.state = a->data.state = AC_CONNECTING;
    a->ctrl.fill = a->data.fill = 0;
    ardop_log(a, LVL_INFO, "Connecting to TNC (try %d)", a->attempts);
}

int ardop_send_cmd(ArdopTnc* a, const char* text) {
    size_t n = std::strlen(text);
    if (a->ctrl.sock < 0 || n >= ARDOP_CMD_MAX) return -1;
    char line[ARDOP_CMD_MAX + 1];
    std::memcpy(line, text, n);
    line[n] = '\r';
    int rc = hsock_send(a->ctrl.sock, line, static_cast<int>(n) + 1, 0);
    if (rc < 0) {
        if (!not_yet(rc)) {
            ardop_log(a, LVL_WARNING, "%s err %d (%s)", "send()", -rc, hsock_strerror(rc));
            ardop_disconnect(a);
        }
        return -1;
    }
    mark_connected(a);
    util_counter_add(&a->iface->txbytes, static_cast<uint32_t>(rc));
    a->iface->activity |= 2;
    return 0;
}

void ardop_send_init(ArdopTnc* a) {
    for (Mbuf* b = a->iface->config; b && a->ctrl.sock >= 0; b = list_next(b)) {
        char line[ARDOP_CMD_MAX];
        int n =
            b->count < static_cast<int>(sizeof line) ? b->count : static_cast<int>(sizeof line) - 1;
        std::memcpy(line, b->data, static_cast<size_t>(n));
        line[n] = 0;
        ardop_send_cmd(a, line);
    }
}

int ardop_user_queue(ArdopTnc* a, const void* data, int len) {
    // Reading stops at the bound, so a record that arrives below it is
    // taken whole: the queue overshoots by one record at most.
    if (!a->in_use || len <= 0 || a->rxq_bytes >= ARDOP_USER_QUEUE_MAX) return -1;
    if (!mbuf_enqueue_copy(&a->rxq, data, len)) return -1;
    a->rxq_bytes += len;
    return 0;
}

void ardop_ctrl_line(ArdopTnc* a, const char* line) {
    if (strncasecmp(line, "BUFFER ", 7) == 0) {
        a->buffer_count = std::atoi(line + 7);
    } else if (strcasecmp(line, "BUSY FALSE") == 0) {
        a->busy = 0;
    } else if (strcasecmp(line, "BUSY TRUE") == 0) {
        a->busy = 1;
    } else if (strncasecmp(line, "PING ", 5) != 0) {
        if (ardop_user_queue(a, line, static_cast<int>(std::strlen(line))) == 0)
            ardop_user_queue(a, "\r", 1);
    }
}

namespace {
// Reads what waits on a connection into its buffer: the bytes read, 0 when
// nothing waits, -1 when the connection is gone (then closed).
int read_conn(ArdopTnc* a, ArdopConn* c, const char* name) {
    int n = hsock_recv(c->sock, c->rx + c->fill, ARDOP_RX_SIZE - c->fill, 0);
    if (n == -WSA_EWOULDBLOCK) return 0;
    if (n < 0)
        ardop_log(a, LVL_WARNING, "%s %s err %d (%s)", name, "recv()", -n, hsock_strerror(n));
    else if (n == 0)
        ardop_log(a, LVL_INFO, "Connection closed by TNC");
    if (n <= 0) {
        ardop_disconnect(a);
        return -1;
    }
    a->iface->activity |= 1;
    util_counter_add(&a->iface->rxbytes, static_cast<uint32_t>(n));
    c->state = AC_ESTABLISHED;
    c->fill += n;
    return n;
}
} // namespace

int ardop_ctrl_rx(ArdopTnc* a) {
    ArdopConn* c = &a->ctrl;
    if (c->sock < 0) return -1;
    int n = read_conn(a, c, "CTRL");
    if (n <= 0) return n;
    ardop_log(a, LVL_INFO, "Ctrl rcvd %d bytes", n);
    modem_split_lines(c->rx, &c->fill, ARDOP_RX_SIZE, &c->sock, ctrl_line, a);
    return c->sock < 0 ? -1 : 0;
}

int ardop_data_rx(ArdopTnc* a) {
    ArdopConn* c = &a->data;
    if (c->sock < 0) return -1;
    // Payload the session has not taken yet keeps the rest in the socket.
    if (a->rxq_bytes >= ARDOP_USER_QUEUE_MAX) return 0;
    int n = read_conn(a, c, "DATA");
    if (n <= 0) return n;
    return split_records(a) ? 0 : -1;
}

void ardop_data_frame(ArdopTnc* a, const uint8_t* record, int len) {
    // Without its three type letters a record is no record at all.
    if (len < 3) {
        ardop_log(a, LVL_WARNING, "Record of %d bytes dropped", len);
        return;
    }
    char type[4] = {static_cast<char>(record[0]), static_cast<char>(record[1]),
                    static_cast<char>(record[2]), 0};
    ardop_log(a, LVL_INFO, "Rcvd frame type '%s'", type);
    Port* p = a->port_number > 0 ? port_find(a->port_number) : nullptr;
    if (p && p->iface == a->iface) mon_frame(p, MON_KIND_KISS, record, len);
    if (std::memcmp(type, "ARQ", 3) == 0 && len > 3) ardop_user_queue(a, record + 3, len - 3);
}

void ardop_rx_poll(Interface* i) {
    ArdopTnc* a = ardop_record(i);
    if (!a) return;
    if (a->ctrl.state == AC_CLOSED) {
        uint32_t wait = static_cast<uint32_t>(a->attempts < 60 ? a->attempts : 60);
        if (g_uptime_seconds - a->time > wait) ardop_reconnect(a);
        return;
    }
    if (a->ctrl.state == AC_CONNECTING) {
        // The CONFIG lines go once the modem has taken the connection, all
        // of them then rather than some lost to a connection still pending.
        int rc = hsock_connect_result(a->ctrl.sock);
        if (rc < 0) {
            ardop_log(a, LVL_WARNING, "%s %s err %d (%s)", "CTRL", "connect()", -rc,
                      hsock_strerror(rc));
            ardop_disconnect(a);
            return;
        }
        if (rc == 0) return;
        ardop_send_init(a);
        // Without CONFIG lines nothing has been sent: the connection is made all the same.
        if (a->ctrl.sock >= 0) mark_connected(a);
    }
    if (ardop_ctrl_rx(a) < 0) return;
    ardop_data_rx(a);
}

void ardop_status(Out* os, Interface* i) {
    out_printf(os, "\tHost=%s:%u \r", net_ntoa(i->ioaddr), static_cast<unsigned>(i->intnum));
}

void ardop_close(Interface* i) {
    ArdopTnc* a = ardop_record(i);
    if (!a) return;
    ardop_disconnect(a);
    mem_free(a);
    i->drv = nullptr;
}

void ardop_stream_cmds(ArdopTnc* a, const uint8_t* data, int len) {
    for (int k = 0; k < len; k++) {
        uint8_t ch = data[k];
        if (ch == '\n') continue;
        if (ch != '\r') {
            if (a->cmd_len < ARDOP_CMD_LINE_MAX) a->cmd_line[a->cmd_len++] = static_cast<char>(ch);
            continue;
        }
        a->cmd_line[a->cmd_len] = 0;
        a->cmd_len = 0;
        ardop_send_cmd(a, a->cmd_line);
    }
}
