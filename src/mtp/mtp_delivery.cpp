// Delivery of queued MTP messages to the next node: a scheduler picks a
// message that is due, a process ("MTPD" and its number) opens a NET/ROM
// circuit to the next hop, enters that node's MTP server with the node
// command MTP, offers the message and sends it when accepted. The answer
// decides whether the message is deleted, refused for good or kept for a
// later attempt.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/list.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/util.h"
#include "mtp/mtp.h"
#include "netrom/nr.h"
#include "session/session.h"

namespace {

enum DeliveryState : uint8_t { D_OPEN, D_CONNECTING, D_GREETING, D_REPLY, D_BODY, D_DONE };

struct MtpDelivery {
    MtpDelivery* prev;
    MtpDelivery* next;
    uint16_t number;
    uint8_t state;
    MtpMessage* msg;
    Stream stream;
    bool open;
    char line[STREAM_LINE_MAX + 4];
    int32_t pos;
    char name[20];
    char hop[10];
    int version;
    uint32_t last_step;
    uint32_t sent; // body bytes (and check bytes) sent
};

MtpDelivery* s_deliveries;

uint32_t now() {
    return static_cast<uint32_t>(g_node_time);
}

__attribute__((format(printf, 3, 4))) void dlog(const MtpDelivery* d, int level, const char* format,
                                                ...) {
    char text[400];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    mtp_log_clean(text); // the far node's lines are logged
    log_printf(LOG_MTPD, level, "%d %s", d->number, text);
}

void send_line(MtpDelivery* d, const char* text) {
    stream_puts(text, &d->stream);
    stream_putc('\r', &d->stream);
    stream_flush(&d->stream);
    g_mtp.cnt.d_bytes_sent += static_cast<uint32_t>(std::strlen(text) + 1);
    dlog(d, LVL_DEBUG, "Sent: %s", text);
}

void stop(MtpDelivery* d) {
    d->state = D_DONE;
}

void drop_message(MtpDelivery* d) {
    MtpMessage* m = d->msg;
    d->msg = nullptr;
    if (m) mtp_msg_delete(m);
}

void protocol_error(MtpDelivery* d, int n) {
    dlog(d, LVL_WARNING, "Protocol error %d", n);
    g_mtp.cnt.bad_responses++;
    stop(d);
}

bool connected(MtpDelivery* d) {
    return poll_link_state(stream_poll(&d->stream)) == LS_CONNECTED;
}

// One reply line; false while none is complete (or when the process gave
// up: its state is then D_DONE).
bool get_line(MtpDelivery* d) {
    int n = stream_gets(&d->stream, d->line, &d->pos);
    if (n >= 0) {
        g_mtp.cnt.d_bytes_rcvd += static_cast<uint32_t>(n + 1);
        // Every answer is progress: the time limit counts from here.
        d->last_step = now();
        dlog(d, LVL_DEBUG, "Rcvd: %s", d->line);
        return true;
    }
    bool up = connected(d);
    if (up && now() - d->last_step <= MTP_STEP_LIMIT) return false;
    dlog(d, LVL_INFO, "%s aborts job %s", up ? "Timeout" : "Disc", d->msg ? d->msg->id : "-");
    if (up)
        g_mtp.cnt.conn_timeouts++;
    else
        g_mtp.cnt.conn_failures++;
    stop(d);
    return false;
}

void step_open(MtpDelivery* d) {
    const NetromNode* n = node_find_name(d->hop);
    if (!n) {
        dlog(d, LVL_INFO, "Node %s unknown", d->hop);
        return stop(d);
    }
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, n->call, n->call, 0);
    sock_addr_set_netrom(&local, g_nodecall_addr, g_nodecall_addr, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    int h = ops && ops->open ? ops->open(nullptr, 0, &remote, &local, 0) : -1;
    if (h < 0) {
        dlog(d, LVL_INFO, "Can't open L4 conn to node %s", d->hop);
        return stop(d);
    }
    char text[64];
    stream_open(&d->stream, SK_L4, h, sock_addr_text(&remote, text), 0);
    d->open = true;
    dlog(d, LVL_INFO, "Connection to %s initiated", d->hop);
    d->last_step = now();
    d->state = D_CONNECTING;
}

void step_connecting(MtpDelivery* d) {
    int state = poll_link_state(stream_poll(&d->stream));
    if (state == LS_CONNECTED) {
        dlog(d, LVL_INFO, "Connected to %s", d->hop);
        send_line(d, "MTP");
        char line[STREAM_LINE_MAX + 32];
        mtp_msg_line(d->msg, line, sizeof line);
        send_line(d, line);
        d->last_step = now();
        d->state = D_GREETING;
        return;
    }
    if (state == LS_CONNECTING && now() - d->last_step <= MTP_STEP_LIMIT) return;
    dlog(d, LVL_INFO, "Failed to connect %s", d->hop);
    if (state == LS_CONNECTING)
        g_mtp.cnt.conn_timeouts++;
    else
        g_mtp.cnt.conn_failures++;
    stop(d);
}

void step_greeting(MtpDelivery* d) {
    if (!get_line(d)) return;
    const char* line = d->line;
    if (!std::strncmp(line, "MTP", 3)) {
        if (line[3] == 'v') d->version = std::atoi(line + 4);
        if (!std::strstr(line, "READY")) {
            dlog(d, LVL_INFO, "Server busy - aborting");
            return stop(d);
        }
        dlog(d, LVL_INFO, "Connected to server");
        d->state = D_REPLY;
    } else if (strcasestr(line, "invalid")) {
        g_mtp.cnt.no_mtp++;
        dlog(d, LVL_INFO, "No MTP server at target");
        stop(d);
    }
}

struct Refusal {
    const char* reason;
    uint32_t* counter;
    const char* text;
};

void refused(MtpDelivery* d, const char* reason) {
    MtpMessage* m = d->msg;
    if (!std::strcmp(reason, "MID")) {
        // The far node has it already: this copy is done with.
        dlog(d, LVL_INFO, "MID refused");
        g_mtp.cnt.they_mid++;
        g_mtp.cnt.forwarded++;
        drop_message(d);
        return stop(d);
    }
    const Refusal permanent[] = {{"CMDLEN", &g_mtp.cnt.they_malformed, "Proposal too long"},
                                 {"ARGS", &g_mtp.cnt.they_malformed, "Missing argument"},
                                 {"SIZE", &g_mtp.cnt.they_size, "Message too large"},
                                 {"TIME", &g_mtp.cnt.they_time, "Invalid timestamp"}};
    for (const Refusal& r : permanent) {
        if (std::strcmp(reason, r.reason) != 0) continue;
        g_mtp.cnt.undeliverable++;
        if (m->qos > 0) (*r.counter)++;
        dlog(d, LVL_NOTICE, "Msg %u (%s) undeliverable - %s", m->number, m->to,
             m->qos > 0 ? r.text : "");
        drop_message(d);
        return stop(d);
    }
    if (!std::strcmp(reason, "ROUTE")) g_mtp.cnt.they_route++;
    if (!std::strcmp(reason, "MEMORY")) g_mtp.cnt.they_memory++;
    dlog(d, LVL_INFO, "Possibly transient delivery error %s", reason);
    stop(d);
}

void send_header(MtpDelivery* d) {
    for (const Mbuf* t = d->msg->trace; t; t = t->next)
        send_line(d, reinterpret_cast<const char*>(t->data));
    send_line(d, "DATA");
    d->sent = 0;
    d->state = D_BODY;
}

void step_reply(MtpDelivery* d) {
    if (!get_line(d)) return;
    const char* line = d->line;
    if (!line[0]) return;
    bool known = !std::strncmp(line, "OK ", 3) || !std::strncmp(line, "NO ", 3) ||
                 !std::strncmp(line, "RCVD ", 5) || !std::strncmp(line, "FAIL ", 5);
    if (!known) return;
    char copy[STREAM_LINE_MAX + 4];
    util_strncpy(copy, line, sizeof copy - 1);
    char* words[3] = {};
    int n = 0;
    char* save = nullptr;
    for (char* w = strtok_r(copy, " ", &save); w && n < 3; w = strtok_r(nullptr, " ", &save))
        words[n++] = w;
    MtpMessage* m = d->msg;
    if (n < 2) return protocol_error(d, 2);
    if (std::strcmp(words[1], "-") != 0 && std::strcmp(words[1], m->id) != 0)
        return protocol_error(d, 3);
    switch (line[0]) {
    case 'O':
        if (m->size == 0) return protocol_error(d, 4);
        dlog(d, LVL_INFO, "Proposal accepted");
        g_mtp.cnt.they_accepted++;
        return send_header(d);
    case 'R': {
        dlog(d, LVL_INFO, "Transfer successful");
        if (m->size == 0) g_mtp.cnt.they_accepted++;
        size_t k = std::strlen(d->hop);
        if (!strncasecmp(m->to, d->hop, k) ||
            (m->host && !strncasecmp(m->host, d->hop, k) &&
             (!m->host[k] || m->host[k] == '.' || m->host[k] == '-')))
            g_mtp.cnt.delivered++;
        else
            g_mtp.cnt.forwarded++;
        drop_message(d);
        return stop(d);
    }
    case 'N':
        if (n < 3) return protocol_error(d, 5);
        return refused(d, words[2]);
    default:
        dlog(d, LVL_INFO, "Transfer failed");
        return stop(d);
    }
}

void step_body(MtpDelivery* d) {
    MtpMessage* m = d->msg;
    uint32_t total = m->size + ((m->flags & MTP_F_CRC) ? 2 : 0);
    if (!connected(d)) {
        g_mtp.cnt.conn_failures++;
        dlog(d, LVL_INFO, "Connection with %s failed", m->host ? m->host : m->to);
        return stop(d);
    }
    if (m->flags & MTP_F_CRC) {
        // The body's check goes behind it, least significant byte first.
        uint16_t fcs = net_crc16_fcs(m->body, static_cast<int>(m->size));
        m->body[m->size] = static_cast<uint8_t>(fcs & 0xFF);
        m->body[m->size + 1] = static_cast<uint8_t>(fcs >> 8);
    }
    // What the circuit takes now; the rest on the next tick.
    while (d->sent < total && (stream_poll(&d->stream) & SP_ROOM)) {
        uint32_t chunk = total - d->sent;
        if (chunk > 256) chunk = 256;
        if (stream_write(&d->stream, m->body + d->sent, static_cast<int>(chunk)) < 0) break;
        stream_flush(&d->stream);
        d->sent += chunk;
        g_mtp.cnt.d_bytes_sent += chunk;
        d->last_step = now();
    }
    if (m->flags & MTP_F_CRC) m->body[m->size] = 0;
    if (d->sent < total) return;
    if (g_log_flags & LOGF_SERVICES) dlog(d, LVL_INFO, "Sent msg %u to %s", m->number, d->hop);
    d->state = D_REPLY;
}

void tick(void* user) {
    auto* d = static_cast<MtpDelivery*>(user);
    // The message was deleted while this process held it.
    if (!d->msg && d->state != D_DONE) stop(d);
    switch (d->state) {
    case D_OPEN:
        step_open(d);
        break;
    case D_CONNECTING:
        step_connecting(d);
        break;
    case D_GREETING:
        step_greeting(d);
        break;
    case D_REPLY:
        step_reply(d);
        break;
    case D_BODY:
        step_body(d);
        break;
    default:
        break;
    }
    // The record goes with the process: nothing of it is touched after.
    if (d->state == D_DONE) proc_kill(d->name);
}

void release(void* user) {
    auto* d = static_cast<MtpDelivery*>(user);
    if (MtpMessage* m = d->msg) {
        m->fails++;
        m->last_try = now();
        m->flags &= ~MTP_F_HELD;
    }
    if (d->open) {
        stream_disconnect(&d->stream);
        stream_close(&d->stream);
    }
    dlog(d, LVL_INFO, "Stopped");
    list_remove(&s_deliveries, d);
    g_mtp.running--;
    mem_free(d);
}

bool expired(const MtpMessage* m, uint32_t t) {
    // A creation time ahead of the clock is not expired.
    return t > m->ts && t - m->ts > MTP_EXPIRY;
}

void start(MtpMessage* m, const char* hop) {
    auto* d = mem_new<MtpDelivery>();
    if (!d) return;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->number = ++g_mtp.processes;
    d->msg = m;
    std::snprintf(d->name, sizeof d->name, "MTPD%x", d->number);
    util_strncpy(d->hop, hop, sizeof d->hop - 1);
    if (proc_register(d->name, tick, d, release) < 0) {
        mem_free(d);
        return;
    }
    list_append(&s_deliveries, d);
    g_mtp.running++;
    m->flags |= MTP_F_HELD;
    dlog(d, LVL_INFO, "Started");
}

} // namespace

int mtp_msg_line(const MtpMessage* m, char* out, int size) {
    int n = std::snprintf(out, static_cast<size_t>(size), "MSG to=%s from=%s id=%s", m->to, m->from,
                          m->id);
    // ttl goes too: the far node must not keep a message longer than its
    // sender allowed.
    const MtpItem items[] = {{"size", m->size, false}, {"ts", m->ts, true},
                             {"qos", m->qos, false},   {"cmp", m->cmp, false},
                             {"seq", m->seq, false},   {"ack", m->ack, false},
                             {"dlv", m->dlv, false},   {"ndv", m->ndv, false},
                             {"rsn", m->rsn, false},   {"ttl", m->ttl, false}};
    n = mtp_items_format(out, size, n, items, sizeof items / sizeof items[0]);
    if ((m->flags & MTP_F_CRC) && n >= 0 && n < size) {
        uint16_t crc = net_crc16_fcs(reinterpret_cast<const uint8_t*>(out), n);
        n += std::snprintf(out + n, static_cast<size_t>(size - n), " crc=%x", crc);
    }
    return n < size ? n : size - 1;
}

void mtp_delivery_poll() {
    if (g_mtp.clients) mtp_sys_publish();
    uint32_t t = now();
    for (MtpMessage* m = g_mtp.queue; m && g_mtp.running < MTP_DELIVERY_MAX;) {
        MtpMessage* next = list_next(m);
        if (m->flags & (MTP_F_LOCAL | MTP_F_HELD)) {
            m = next;
            continue;
        }
        if (expired(m, t)) {
            if (m->qos)
                log_printf(LOG_MTPD, LVL_NOTICE, "Msg %u (%s) undeliverable - timeout", m->number,
                           m->to);
            log_printf(LOG_MTPD, LVL_INFO, "Deleting expired msg %u", m->number);
            g_mtp.cnt.undeliverable++;
            mtp_msg_delete(m);
            m = next;
            continue;
        }
        char hop[16];
        // A message that failed lately waits; one whose next hop is gone
        // waits for the node table to learn it again, until it expires.
        if ((m->fails && t - m->last_try < MTP_RETRY) ||
            !mtp_next_hop(m->host ? m->host : "", hop, sizeof hop)) {
            m = next;
            continue;
        }
        // At most one process is started per call.
        start(m, hop);
        return;
    }
}

void mtp_delivery_forget(const MtpMessage* m) {
    for (MtpDelivery* d = s_deliveries; d; d = list_next(d))
        if (d->msg == m) d->msg = nullptr;
}

void mtp_delivery_stop_all() {
    while (s_deliveries)
        proc_kill(s_deliveries->name);
}
