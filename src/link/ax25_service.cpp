// The calls through which the rest of the node uses AX.25 connected mode:
// send with a bounded backlog, connect, disconnect, abort, lookups of links
// by address, the packet length towards a station, port-wide operations,
// and the connect text a newly accepted link is sent.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/transport.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/axroute.h"
#include "link/iface.h"
#include "link/port.h"

constexpr int DEFAULT_PACLEN = 236;

// ---- sending ----

int l2_tx_backlog(const Ax25Link* link) {
#ifndef NDEBUG
    // Test builds hold the kept lengths to the queues they stand for.
    if (link->txq_bytes != mbuf_length(link->txq) || link->txq_frames != list_count(link->txq) ||
        link->rxq_bytes != mbuf_length(link->rxq)) {
        std::fprintf(stderr, "link %d: kept queue lengths differ from the queues\n", link->id);
        std::abort();
    }
#endif
    int queued = link->txq_bytes;
    int below = link->port && g_l2_tx_pending ? g_l2_tx_pending(link->port) : 0;
    return queued + (below > 0 ? below : 0);
}

int l2_tx_limit(const Ax25Link* link) {
    // A window larger than the usual backlog (modulo 128) could never be
    // filled from a stream: the limit grows to the window and one frame more.
    int window = link->mask == 7 && link->maxframe > 7 ? 7 : link->maxframe;
    int paclen = link->paclen > 0 ? link->paclen : 256;
    int full = (window + 1) * paclen;
    return full > L2_TX_BACKLOG ? full : L2_TX_BACKLOG;
}

int l2_can_queue(const Ax25Link* link) {
    return l2_tx_backlog(link) < l2_tx_limit(link) ? 1 : 0;
}

int l2_send(Ax25Link* link, uint8_t pid, const uint8_t* data, int len) {
    if (!link || len <= 0 || !data) return -13;
    if (!l2_can_queue(link)) return -2;
    return l2_queue_data(link, pid, data, len);
}

// ---- connecting and ending ----

Ax25Link* l2_connect_hdr(const Ax25Header* block, Port* port) {
    if (!port || !block) return nullptr;
    Ax25Link* link = l2_find_link_hdr(port->number, block);
    if (!link) link = l2_link_new(port, block, 1);
    if (!link) return nullptr;
    uint8_t state = link->state & L2_STATE_MASK;
    if (state == L2_DISCONNECTING) link->retries = 0;
    if (state == L2_DISCONNECTING || state == L2_UNCONNECTED) l2_connect_start(link);
    return link;
}

Ax25Link* l2_connect(Port* port, const Ax25Path* path, const uint8_t* source) {
    if (!port || !path || !source) return nullptr;
    Ax25Header block;
    std::memset(&block, 0, sizeof block);
    ax25_hdr_reply(&block, path, source);
    block.modulo = 8;
    return l2_connect_hdr(&block, port);
}

int l2_connect_send(Port* port, const Ax25Path* path, const uint8_t* source, uint8_t pid,
                    const uint8_t* data, int len) {
    Ax25Link* link = l2_connect(port, path, source);
    if (!link) return -1;
    return l2_send(link, pid, data, len);
}

void l2_link_abort(Ax25Link* link) {
    if (!link) return;
    log_printf(LOG_AX25, LVL_NOTICE, "%d Aborted link with %s", link->id,
               ax25_addr_text(link->addr.dest));
    l2_link_free(link);
}

// ---- lookups ----

int l2_hdr_from_sockaddr(Ax25Header* block, const Ax25SockAddr* dest, const Ax25SockAddr* source) {
    if (!block || !dest || !source || dest->count > AX25_MAX_DIGIS ||
        dest->family != AX25_SOCKADDR_FAMILY)
        return -1;
    std::memset(block, 0, sizeof *block);
    ax25_addr_key(source->call, block->source);
    ax25_addr_key(dest->call, block->dest);
    block->count = static_cast<int8_t>(dest->count);
    for (int i = 0; i < dest->count; i++)
        ax25_addr_key(dest->digis[i], block->digis[i]);
    block->crpf = 0;
    block->modulo = 8;
    return 0;
}

Ax25Link* l2_find_link(int port_number, const Ax25Path* path) {
    if (!path) return nullptr;
    Ax25Header block;
    std::memset(&block, 0, sizeof block);
    ax25_hdr_reply(&block, path, g_nodecall_addr);
    return l2_find_link_hdr(port_number, &block);
}

Ax25Link* l2_find_link_sockaddr(int port_number, const Ax25SockAddr* dest,
                                const Ax25SockAddr* source) {
    Ax25Header block;
    if (l2_hdr_from_sockaddr(&block, dest, source) < 0) return nullptr;
    return l2_find_link_hdr(port_number, &block);
}

int l2_paclen_for(const Ax25Path* path, int port_number) {
    Port* port = port_find(port_number);
    if (!port) return 0;
    if (path) {
        if (Ax25Link* link = l2_find_link(port_number, path)) return link->paclen;
        if (AxRoute* r = axr_find(path->dest, port_number); r && r->paclen) return r->paclen;
    }
    if (port->paclen) return port->paclen;
    return g_cfg.paclen > 0 ? g_cfg.paclen : DEFAULT_PACLEN;
}

Ax25Link* l2_link_claim(int id) {
    Ax25Link* link = l2_link_by_id(id);
    if (link) link->flags |= L2F_CLAIMED;
    return link;
}

int l2_link_status(const Ax25Link* link) {
    if (!link) return LS_NONE;
    switch (link->state & L2_STATE_MASK) {
    case L2_CONNECTING:
        return LS_CONNECTING;
    case L2_FRMR_SENT:
    case L2_CONNECTED:
        return link->sabm_count > 9 ? LS_MANY_RETRIES : LS_CONNECTED;
    case L2_DISCONNECTING:
        return LS_DISCONNECTING;
    default:
        return LS_NONE;
    }
}

// ---- port-wide ----

int l2_port_txq_len(const Port* port) {
    int n = 0;
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->port == port) n += l->txq_frames;
    return n;
}

int l2_port_txq_count(const Port* port) {
    return l2_port_txq_len(port);
}

void l2_port_idle_disconnect(const Port* port, uint32_t seconds) {
    Ax25Link* next;
    for (Ax25Link* l = g_links; l; l = next) {
        next = list_next(l);
        if (l->port == port && g_uptime_seconds - l->last_activity > seconds) l2_disconnect(l);
    }
}

void l2_port_drop_links(const Port* port) {
    Ax25Link* next;
    for (Ax25Link* l = g_links; l; l = next) {
        next = list_next(l);
        if (l->port == port) l2_link_free(l);
    }
}

int l2_link_count(int* network) {
    int n = 0, net = 0;
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        n++;
        const Interface* i = l->port ? l->port->iface : nullptr;
        if (i && (i->type == IF_AXIP || i->type == IF_AXUDP || i->type == IF_AXTCP)) net++;
    }
    if (network) *network = net;
    return n;
}

int l2_link_state_mib(uint8_t state) {
    static constexpr uint8_t CODES[][2] = {{13, 6},  {21, 7},  {37, 8},   {69, 9}, {101, 10},
                                           {53, 11}, {85, 12}, {117, 13}, {77, 14}};
    if (state >= 1 && state <= 5) return state;
    for (const auto& c : CODES)
        if (c[0] == state) return c[1];
    return (state & 0xE8) ? 16 : 17;
}

// ---- connect text ----

namespace {
// Characters collect here and go out as I frames of the link's packet length
// (at most 256).
struct TextSender {
    Ax25Link* link;
    uint8_t buf[256];
    int count, limit;
};

void sender_flush(TextSender* t) {
    if (t->count > 0) l2_queue_data(t->link, PID_NO_L3, t->buf, t->count);
    t->count = 0;
}

void sender_putc(TextSender* t, int ch) {
    t->buf[t->count++] = static_cast<uint8_t>(ch);
    if (t->count >= t->limit) sender_flush(t);
}

bool names_file(const char* line) {
    return line[0] == '/' || line[0] == '.' || strncasecmp(line, "ctext", 5) == 0;
}

void send_file(TextSender* t, const char* line) {
    char path[256];
    snprintf(path, sizeof path, "%s", line);
    size_t n = std::strlen(path);
    while (n > 0 && static_cast<unsigned char>(path[n - 1]) <= ' ')
        path[--n] = 0;
    FILE* f = util_fopen_read(path);
    if (!f) return;
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != 0xFF) {
        if (ch == '\r') continue;
        sender_putc(t, ch == '\n' ? '\r' : ch);
    }
    std::fclose(f);
    log_msg("file sent");
}
} // namespace

// The text is queued whole, however long: a connect text is what the user
// sees first and is not cut at the send backlog.
void l2_send_ctext(Ax25Link* link, const Mbuf* lines) {
    if (!link || !lines) return;
    TextSender t{};
    t.link = link;
    t.limit = link->paclen > 0 && link->paclen < 256 ? link->paclen : 256;
    const char* first = reinterpret_cast<const char*>(lines->data);
    if (lines->count > 0 && first[lines->count - 1] == 0 && names_file(first)) {
        send_file(&t, first);
    } else {
        for (const Mbuf* l = lines; l; l = list_next(l)) {
            const uint8_t* p = l->data;
            for (int i = 0; i < l->count && p[i]; i++)
                sender_putc(&t, p[i]);
        }
    }
    sender_flush(&t);
}

void l2_send_port_ctext(Ax25Link* link) {
    if (!link || !link->port) return;
    l2_send_ctext(link, link->port->ctext ? link->port->ctext : g_ctext);
    if (g_motd_days > 0 && g_motd_text[0]) {
        TextSender t{};
        t.link = link;
        t.limit = 256;
        for (const char* p = g_motd_text; *p; p++)
            sender_putc(&t, static_cast<unsigned char>(*p));
        sender_putc(&t, '\r');
        sender_flush(&t);
    }
}
