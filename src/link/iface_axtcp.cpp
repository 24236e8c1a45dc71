// AXTCP: AX.25 frames between nodes over TCP links. Each record is a 16-bit
// length and a frame with its CRC-16; each side registers with its node
// alias and callsign when the link comes up. An interface runs an optional
// server and any number of outgoing links, all feeding its one port.
//
// Links write through an output buffer of their own: a record goes in whole
// or not at all, so a short write of the socket never cuts a record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/mon_tap.h"
#include "base/errtext.h"
#include "net/hsock.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/timer.h"
#include "net/net.h"
#include "link/ax25.h"
#include "base/ax25_addr.h"
#include "base/text_numbers.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "link/link_errors.h"
#include "platform/platform.h"

AxtcpStats g_axtcp_stats;

namespace {

AxtcpStats& st = g_axtcp_stats;

enum LinkState { AL_UNCONNECTED = 0, AL_RESOLVING = 1, AL_CONNECTING = 2, AL_CONNECTED = 3 };
const char* const k_state_names[] = {"UNCONNECTEED", "RESOLVING", "CONNECTING", "CONNECTED"};

constexpr int k_rx_size = AXTCP_RECORD_MAX + 4;
constexpr int k_out_size = 8192;
constexpr uint32_t k_connect_s = 30, k_idle_s = 600;
constexpr int k_stations_max = 5;

struct AxtcpLink {
    AxtcpLink* prev;
    AxtcpLink* next;
    uint8_t incoming;
    char host[81];
    uint32_t addr;
    uint16_t port;
    uint8_t nodecall[7], nodealias[7];
    uint8_t rx[k_rx_size];
    int rxlen;
    int handle; // -1 when none
    int state;
    uint8_t registered;
    uint32_t time;
    int retries;
    uint8_t out[k_out_size];
    int outlen;
};

struct AxtcpStation {
    AxtcpStation* prev;
    AxtcpStation* next;
    uint8_t call[7];
    uint8_t linkcall[7];
};

struct AxtcpDrv {
    Interface* iface;
    uint16_t server_port; // 0 = no server
    AxtcpLink* links;
    AxtcpStation* stations;
};

AxtcpDrv* record(const Interface* i) {
    if (!i || i->protocol != PR_AXTCP) return nullptr;
    return static_cast<AxtcpDrv*>(i->drv);
}

void alog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void alog(int level, const char* format, ...) {
    if (!(g_log_flags & LOGF_AXTCP)) return;
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_ATCP, level, "%s", text);
}

bool would_block(int rc) {
    return rc == -WSA_EWOULDBLOCK || rc == -WSA_EINPROGRESS || rc == -WSA_ENOBUFS;
}

Port* first_port(const Interface* i) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface == i) return p;
    return nullptr;
}

void link_abort(AxtcpLink* l) {
    if (l->handle >= 0) tsock_host_close(l->handle);
    l->state = AL_UNCONNECTED;
    alog(LVL_NOTICE, "Connection aborted: %s:%d", net_ntoa(l->addr), l->port);
    l->rxlen = 0;
    l->outlen = 0;
    if (l->incoming) return; // freed by the next poll
    l->handle = -1;
    l->time = g_uptime_seconds;
    std::memset(l->nodecall, 0, 7);
    std::memset(l->nodealias, 0, 7);
    l->registered = 0;
    l->retries++;
}

// Writes what the socket takes; false when the link was aborted.
bool link_flush(AxtcpLink* l) {
    while (l->outlen > 0 && l->handle >= 0) {
        int n = tsock_host_send(l->handle, l->out, l->outlen, 0);
        if (n < 0) {
            if (would_block(n) || n == -WSA_ENOTCONN) return true;
            link_abort(l);
            return false;
        }
        std::memmove(l->out, l->out + n, static_cast<size_t>(l->outlen - n));
        l->outlen -= n;
    }
    return true;
}

// Queues one record (length and data) and writes what the socket takes.
int link_send(AxtcpLink* l, const uint8_t* data, int len) {
    if (len < 0 || len > AXTCP_RECORD_MAX + 2 || l->outlen + len + 2 > k_out_size) {
        st.unsent_misc++;
        return -1;
    }
    l->out[l->outlen++] = static_cast<uint8_t>(len >> 8);
    l->out[l->outlen++] = static_cast<uint8_t>(len);
    std::memcpy(l->out + l->outlen, data, static_cast<size_t>(len));
    l->outlen += len;
    if (l->state == AL_CONNECTED && !link_flush(l)) {
        st.unsent_misc++;
        return -1;
    }
    st.sent++;
    return 0;
}

int link_send_up(AxtcpLink* l, const uint8_t* data, int len) {
    if (l->state != AL_CONNECTED) {
        st.unsent_notconn++;
        return -1;
    }
    return link_send(l, data, len);
}

void link_register(AxtcpLink* l) {
    alog(LVL_INFO, "Registering with %s", l->incoming ? "client" : "server");
    uint8_t rec[15];
    std::memcpy(rec, g_nodealias_addr, 7);
    std::memcpy(rec + 7, g_nodecall_addr, 7);
    rec[6] &= static_cast<uint8_t>(~AX25_SSID_EXT);
    rec[13] |= AX25_SSID_EXT; // the record reads as a frame: the source ends the address field
    rec[14] = 0;
    uint8_t frame[17];
    std::memcpy(frame, rec, 15);
    uint16_t crc = net_crc16_fcs(rec, 15);
    frame[15] = static_cast<uint8_t>(crc & 0xFF);
    frame[16] = static_cast<uint8_t>(crc >> 8);
    link_send(l, frame, 17);
}

void link_connect(AxtcpLink* l) {
    l->time = g_uptime_seconds;
    int h = tsock_host_open(l->addr, l->port);
    if (h < 0) return; // stays RESOLVING: the next poll tries again
    alog(LVL_INFO, "Attempting connect to %s:%d", net_ntoa(l->addr), l->port);
    l->handle = h;
    l->state = AL_CONNECTING;
}

void link_resolve_poll(AxtcpLink* l) {
    int32_t a = dns_resolve(l->host);
    if (a != -1 && a != 0) {
        l->addr = static_cast<uint32_t>(a);
        link_connect(l);
        return;
    }
    if (a == -1) {
        alog(LVL_WARNING, "Can't resolve [%s]", l->host);
    } else if (g_uptime_seconds - l->time > k_connect_s) {
        alog(LVL_WARNING, "Timeout resolving [%s]", l->host);
    } else {
        return;
    }
    l->state = AL_UNCONNECTED;
    l->retries++;
}

void link_resolve(AxtcpLink* l) {
    l->time = g_uptime_seconds;
    l->state = AL_RESOLVING;
    alog(LVL_INFO, "Resolving [%s]", l->host);
    link_resolve_poll(l);
}

void learn_station(AxtcpDrv* d, const AxtcpLink* l, const uint8_t* source) {
    AxtcpStation* s = d->stations;
    while (s && ax25_addr_compare(s->call, source) != AX25_ADDR_SAME)
        s = list_next(s);
    if (s)
        list_remove(&d->stations, s);
    else if (!(s = mem_new<AxtcpStation>()))
        return;
    std::memcpy(s->call, source, 7);
    std::memcpy(s->linkcall, l->nodecall, 7);
    list_push_front(&d->stations, s);
    while (list_count(d->stations) > k_stations_max)
        mem_free(list_take_last(&d->stations));
}

void link_rx(AxtcpDrv* d, AxtcpLink* l, const uint8_t* rec, int len) {
    st.heard++;
    Port* p = first_port(d->iface);
    if (!p) return;
    if (len <= 16) {
        st.too_short++;
        ids_event(IDS_FAILURE, "%s sent %d bytes of non-AXTCP payload to port %d",
                  net_ntoa(l->addr), len, p->number);
        return;
    }
    iplink_count_rx(p, len);
    if (!net_crc16_fcs_check(rec, len)) {
        st.bad_crc++;
        ids_event(IDS_FAILURE, "'AXTCP' from %s, on port %d, len %d, CRC fail", net_ntoa(l->addr),
                  p->number, len);
        return;
    }
    int n = len - 2;
    if (!l->registered) {
        std::memcpy(l->nodealias, rec, 7);
        std::memcpy(l->nodecall, rec + 7, 7);
        l->registered = 1;
        l->retries = 0;
        char call[AX25_CALL_TEXT_MAX], alias[AX25_CALL_TEXT_MAX];
        alog(LVL_INFO, "Connected to %s:%s", ax25_addr_to_text(l->nodecall, call),
             ax25_addr_to_text(l->nodealias, alias));
        if (g_iface_services.neighbour_up) g_iface_services.neighbour_up(p);
    }
    mon_frame(p, MON_AX25_RCVD, rec, n);
    const uint8_t* source = rec + 7;
    if (ax25_addr_compare(source, l->nodecall) != AX25_ADDR_SAME &&
        ax25_addr_compare(source, l->nodealias) == AX25_ADDR_DIFFERENT)
        learn_station(d, l, source);
    st.rcvd++;
    ax25_input(p, rec, n);
}

struct Delivery {
    AxtcpDrv* drv;
    AxtcpLink* link;
};

bool deliver_record(void* ctx, const uint8_t* data, int length) {
    auto* to = static_cast<Delivery*>(ctx);
    link_rx(to->drv, to->link, data, length);
    return to->link->state != AL_UNCONNECTED;
}

// Reads the link; false when it was aborted.
bool link_read(AxtcpDrv* d, AxtcpLink* l) {
    int n = tsock_host_recv(l->handle, l->rx + l->rxlen, k_rx_size - l->rxlen, 0);
    if (n <= 0) {
        if (n < 0 && (would_block(n) || (n == -WSA_ENOTCONN && l->state == AL_CONNECTING)))
            return true;
        link_abort(l);
        return false;
    }
    d->iface->activity |= 1;
    l->time = g_uptime_seconds;
    if (l->state == AL_CONNECTING) {
        l->state = AL_CONNECTED;
        tsock_host_set_state(l->handle, 2);
        alog(LVL_INFO, "Link connected");
        if (!l->incoming) link_register(l);
    }
    l->rxlen += n;
    Delivery to{d, l};
    if (len_records_take(l->rx, &l->rxlen, 0x3FF, AXTCP_RECORD_MAX, deliver_record, &to) < 0) {
        st.bad_header++;
        link_abort(l);
        return false;
    }
    return l->state != AL_UNCONNECTED;
}

int count_incoming(const AxtcpDrv* d) {
    int n = 0;
    for (const AxtcpLink* l = d->links; l; l = list_next(l))
        if (l->incoming) n++;
    return n;
}

void server_accept(AxtcpDrv* d) {
    HostListener* hl = d->server_port ? hsock_find_listener(d->server_port) : nullptr;
    if (!hl) return;
    HostPeer peer{};
    int s = hsock_accept(hl, &peer, SV_AXTCP);
    if (s < 0) {
        return;
    }
    // Links are records of some size: a flood of connections gets no more
    // than the server's share.
    if (count_incoming(d) >= AXTCP_INCOMING_MAX) {
        hsock_close(s);
        st.failed_logins++;
        alog(LVL_NOTICE, "Too many links, refused %s", net_ntoa(peer.addr));
        return;
    }
    int h = tsock_host_adopt(s, 2);
    if (h < 0) {
        hsock_close(s);
        return;
    }
    auto* l = mem_new<AxtcpLink>();
    if (!l) {
        tsock_host_close(h);
        return;
    }
    l->incoming = 1;
    l->addr = peer.addr;
    l->handle = h;
    l->state = AL_CONNECTED;
    l->time = g_uptime_seconds;
    list_append(&d->links, l);
    tsock_host_count_conn();
    link_register(l);
}

void poll_link(AxtcpDrv* d, AxtcpLink* l) {
    switch (l->state) {
    case AL_UNCONNECTED: {
        if (l->incoming) {
            list_remove(&d->links, l);
            mem_free(l);
            return;
        }
        uint32_t wait = static_cast<uint32_t>(l->retries * 5 < 60 ? l->retries * 5 : 60);
        if (g_uptime_seconds - l->time > wait || l->time == 0) link_resolve(l);
        return;
    }
    case AL_RESOLVING:
        link_resolve_poll(l);
        return;
    case AL_CONNECTING:
        if (g_uptime_seconds - l->time > k_connect_s) {
            alog(LVL_NOTICE, "Failed to connect %s:%d", net_ntoa(l->addr), l->port);
            link_abort(l);
            return;
        }
        link_read(d, l);
        return;
    default:
        if (!link_flush(l) || !link_read(d, l)) return;
        if (g_uptime_seconds - l->time > k_idle_s) {
            alog(LVL_NOTICE, "Link %s:%d broken", net_ntoa(l->addr), l->port);
            link_abort(l);
        }
        return;
    }
}

int send_all(AxtcpDrv* d, const uint8_t* data, int len) {
    for (AxtcpLink* l = d->links; l; l = list_next(l))
        link_send_up(l, data, len);
    return 0;
}

} // namespace

// Operations of a started AXTCP interface.
constexpr IfaceOps k_axtcp_ops = {
    .send = axtcp_send, .rx_poll = axtcp_rx_poll, .driver_close = axtcp_close,
    .status = axtcp_status, .attach = axtcp_port_attach};

int axtcp_iface_init(Interface* i) {
    auto* d = mem_new<AxtcpDrv>();
    if (!d) {
        util_set_error("Not enough memory");
        return -2;
    }
    d->iface = i;
    d->server_port = i->intnum;
    if (i->intnum) {
        int rc = hsock_listen_service(i->intnum, SV_AXTCP);
        if (rc < 0) {
            char text[48];
            std::snprintf(text, sizeof text, "Error %d initialising AXTCP", rc);
            util_set_error(text);
            mem_free(d);
            return rc;
        }
    }
    for (Mbuf* b = i->config; b; b = list_next(b)) {
        char line[160];
        util_strncpy(line, reinterpret_cast<const char*>(b->data), sizeof line - 1);
        ArgWords<4> w;
        if (util_parse_args(line, w) <= 2) continue;
        auto* l = mem_new<AxtcpLink>();
        if (!l) break;
        util_strncpy(l->host, w[1], sizeof l->host - 1);
        int32_t port = 0;
        util_next_number(w[2], &port);
        l->port = static_cast<uint16_t>(port);
        l->handle = -1;
        list_append(&d->links, l);
    }
    i->protocol = PR_AXTCP;
    i->drv = d;
    iface_install_ops(i, k_axtcp_ops);
    return 0;
}

int axtcp_port_attach(Port* p) {
    p->send = hdlc_port_send;
    return 0;
}

void axtcp_rx_poll(Interface* i) {
    AxtcpDrv* d = record(i);
    if (!d) return;
    server_accept(d);
    for (AxtcpLink* l = d->links; l;) {
        AxtcpLink* next = list_next(l); // an incoming link may be freed
        poll_link(d, l);
        l = next;
    }
}

int axtcp_send(Interface* i, const uint8_t* data, int len) {
    AxtcpDrv* d = record(i);
    // Both sides hold records to the same limit: what the far end would
    // refuse (and drop the link for) is never sent.
    if (!d || len > AXTCP_RECORD_MAX) return AXTCP_ERR_RECORD;
    i->activity |= 2;
    util_counter_add(&i->txbytes, static_cast<uint32_t>(len));
    if (axip_to_broadcast(data, len)) return send_all(d, data, len);
    const uint8_t* dest = data;
    for (AxtcpLink* l = d->links; l; l = list_next(l))
        if (l->registered && (ax25_addr_compare(l->nodecall, dest) == AX25_ADDR_SAME ||
                              ax25_addr_compare(l->nodealias, dest) != AX25_ADDR_DIFFERENT))
            return link_send_up(l, data, len);
    for (AxtcpStation* s = d->stations; s; s = list_next(s)) {
        if (ax25_addr_compare(s->call, dest) != AX25_ADDR_SAME) continue;
        for (AxtcpLink* l = d->links; l; l = list_next(l))
            if (l->registered && ax25_addr_compare(l->nodecall, s->linkcall) == AX25_ADDR_SAME)
                return link_send_up(l, data, len);
        break;
    }
    bool any = false;
    for (AxtcpLink* l = d->links; l; l = list_next(l))
        if (l->registered && ax25_addr_compare(l->nodecall, dest) != AX25_ADDR_DIFFERENT &&
            link_send_up(l, data, len) == 0)
            any = true;
    return any ? 0 : send_all(d, data, len);
}

void axtcp_status(Out* os, Interface* i) {
    AxtcpDrv* d = record(i);
    if (!d) return;
    if (d->server_port)
        out_printf(os, "\tServer enabled, TCP: %u\r", static_cast<unsigned>(d->server_port));
    out_printf(os, "\tLinks: ");
    if (!d->links) {
        txt_printf(os, TXT_NONE);
        return;
    }
    out_printf(os, "\r");
    for (AxtcpLink* l = d->links; l; l = list_next(l)) {
        out_printf(os, "\t%s %s:%u ", l->incoming ? "IN " : "OUT", net_ntoa(l->addr),
                   static_cast<unsigned>(l->port));
        if (l->registered) {
            char call[AX25_CALL_TEXT_MAX], alias[AX25_CALL_TEXT_MAX];
            out_printf(os, "%s:%s ", ax25_addr_to_text(l->nodealias, alias),
                       ax25_addr_to_text(l->nodecall, call));
        }
        if (l->host[0]) out_printf(os, "%s ", l->host);
        out_printf(os, "%s\r", k_state_names[l->state]);
    }
}

void axtcp_close(Interface* i) {
    AxtcpDrv* d = record(i);
    if (!d) return;
    if (d->server_port) hsock_unlisten(d->server_port);
    while (d->links) {
        auto* l = static_cast<AxtcpLink*>(list_pop(&d->links));
        if (l->handle >= 0) tsock_host_close(l->handle);
        mem_free(l);
    }
    while (d->stations)
        mem_free(list_pop(&d->stations));
    mem_free(d);
    i->drv = nullptr;
}

void axtcp_stats_text(Out* os) {
    static const char* const k_names[] = {"total frames heard",
                                          "frames ignored (too short)",
                                          "frames ignored (bad header)",
                                          "frames ignored (bad CRC)",
                                          "frames received OK",
                                          "frames sent",
                                          "frames unsent (not connected)",
                                          "frames unsent (miscellaneous reasons)",
                                          "failed / blocked logins"};
    const uint32_t values[] = {st.heard,          st.too_short,   st.bad_header,
                               st.bad_crc,        st.rcvd,        st.sent,
                               st.unsent_notconn, st.unsent_misc, st.failed_logins};
    iplink_stats_print(os, "AXTCP", k_names, values, 9);
}
