// TCP input: checks, scan defence, finding or making the connection
// (listener, service table, SYN cache), the handshake states and the
// synchronised states with trimming, resets, acknowledgements, delivery,
// FIN and the resequencing of out-of-order segments.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/transport.h"
#include "ip/ip.h"
#include "ip/ip_tunnel.h"
#include "ip/tcp.h"
#include "net/accept_rate.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
// The least time between two acknowledgements that ask a connection's
// peer about a reset not at the sequence number expected.
constexpr uint32_t k_challenge_ms = 500;
constexpr int k_reseq_max = 256; // segments held out of order per connection
constexpr int k_service_ftp = 17, k_service_ftp_proxy = 24;

// The segment being worked on: its header and its data (owned).
struct Segment {
    TcpHeader h;
    Mbuf* data;
    int length;
    uint8_t tos;
};

bool quiet() {
    return (g_ip.quiet & IP_QUIET_TCP_RST) != 0;
}

// Private, loopback and 44-net sources are trusted: their SYN makes its
// record at once, while there is room for it (below).
bool trusted_source(uint32_t addr) {
    return ip_is_private(addr) || ip_is_net44(addr);
}

// Connection records SYNs may take before their handshakes complete: a few
// per address, and half the pool in all, so that a burst of SYNs from
// addresses that never answer (forged ones, trusted or not) cannot take
// every record while their SYN-ACKs are retried. Beyond that a trusted
// source goes through the SYN cache like any other.
constexpr int k_half_open_per_addr = 4;

bool half_open_room(uint32_t source) {
    int all = 0, from = 0;
    for (Tcb* t = g_tcb_list; t; t = t->next) {
        if (t->state != TCP_SYN_RCVD || !t->incoming) continue;
        all++;
        if (t->key.remote_addr == source) from++;
    }
    int half = g_cfg.max_tcp / 2;
    return from < k_half_open_per_addr && all < (half > 1 ? half : 1);
}

int32_t now_s() {
    return static_cast<int32_t>(g_node_time);
}

// Connections whose handshake completed in this second of node time.
// This stack takes each connection as its handshake completes, so none
// waits in a queue as at a host listener: the sign of a flood here is
// more of them in a second than the node lets in while busy, and the same
// busy pace then holds (a browser's connections at once are far fewer). Handshakes that never
// complete count for nothing: forged SYNs, which anybody can send in
// anybody's name, would otherwise hold every honest client to the busy
// pace, as the host's SYN cookies keep them out of its queue.
int32_t s_ready_second;
int s_ready;

void count_ready() {
    if (s_ready_second != now_s()) {
        s_ready_second = now_s();
        s_ready = 0;
    }
    if (++s_ready > ACCEPT_BUSY_ALL_PER_S) accept_rate_busy(plat_tick_ms());
}

void reset_unless_quiet(uint32_t src, uint32_t dst, uint8_t tos, int len, const TcpHeader* h) {
    if (!quiet()) tcp_send_reset(src, dst, tos, len, h);
}

void addr_text(char* out, size_t size, uint32_t src, uint32_t dst, uint16_t port) {
    char a[16], b[16];
    ip_ntoa(a, src);
    ip_ntoa(b, dst);
    snprintf(out, size, "%s -> %s:%d", a, b, port);
}

void accept_syn(Tcb* t, uint8_t tos, const TcpHeader* h) {
    t->flags |= TF_ACK_OWED;
    if ((tos & 7) > (t->tos & 7)) t->tos = tos;
    t->rcv_nxt = h->seq + 1;
    t->irs = t->snd_wl1 = h->seq;
    t->snd_wnd = h->window;
    t->mss = t->cwnd = tcp_mss_for(t->key.remote_addr, h->mss);
}

void enter_time_wait(Tcb* t) {
    tcp_set_state(t, TCP_TIME_WAIT);
    timer_stop(&t->rtx_timer);
    t->rtx_timer.duration = TCP_TIME_WAIT_TICKS;
    timer_start(&t->rtx_timer);
}

// Cuts what lies before rcv.nxt and beyond the window: false (and the data
// freed) when nothing of the segment is acceptable.
bool trim(Tcb* t, Segment* s) {
    uint32_t seglen = static_cast<uint32_t>(s->length) + ((s->h.flags & TH_SYN) ? 1 : 0) +
                      ((s->h.flags & TH_FIN) ? 1 : 0);
    bool ok;
    if (t->rcv_wnd > 0)
        ok = tcp_seq_between(s->h.seq, t->rcv_nxt, t->rcv_nxt + t->rcv_wnd - 1) ||
             (seglen > 0 && tcp_seq_between(t->rcv_nxt, s->h.seq, s->h.seq + seglen - 1));
    else
        ok = seglen == 0 && s->h.seq == t->rcv_nxt;
    if (!ok) {
        s->data = mbuf_free(s->data);
        s->length = 0;
        return false;
    }
    if (tcp_seq_lt(s->h.seq, t->rcv_nxt)) {
        uint32_t dup = t->rcv_nxt - s->h.seq;
        if (s->h.flags & TH_SYN) {
            s->h.flags &= static_cast<uint8_t>(~TH_SYN);
            s->h.seq++;
            dup--;
        }
        uint32_t cut =
            dup < static_cast<uint32_t>(s->length) ? dup : static_cast<uint32_t>(s->length);
        if (cut > 0) {
            mbuf_pull(&s->data, static_cast<int>(cut));
            s->length -= static_cast<int>(cut);
            s->h.seq += cut;
            t->bytes_rercvd += cut;
        }
    }
    if (static_cast<uint32_t>(s->length) > t->rcv_wnd) {
        uint32_t excess = static_cast<uint32_t>(s->length) - t->rcv_wnd;
        t->bytes_rercvd += excess;
        s->length = t->rcv_wnd;
        s->h.flags &= static_cast<uint8_t>(~TH_FIN);
        Mbuf* kept = nullptr;
        if (s->length > 0 && mbuf_extract(&kept, s->data, 0, s->length) < 0) kept = nullptr;
        mbuf_free_chain(&s->data);
        s->data = kept;
        if (!kept) s->length = 0;
    }
    if (s->length == 0) s->data = mbuf_free(s->data);
    // What is kept starts at rcv.nxt or later, fits the window and is all
    // in the buffer.
    QN_ASSERT(!tcp_seq_lt(s->h.seq, t->rcv_nxt));
    QN_ASSERT(static_cast<uint32_t>(s->length) <= t->rcv_wnd);
    QN_ASSERT(mbuf_length(s->data) == s->length);
    return true;
}

// Keeps a segment that arrived ahead of a gap. What is already held, or
// would take more than the window, is dropped.
void reseq_insert(Tcb* t, Segment* s) {
    uint32_t end = s->h.seq + static_cast<uint32_t>(s->length);
    TcpReseq** at = &t->reseq;
    int held = 0;
    for (TcpReseq* r = t->reseq; r; r = r->next) {
        uint32_t rend = r->h.seq + static_cast<uint32_t>(r->length);
        if (tcp_seq_le(r->h.seq, s->h.seq) && tcp_seq_ge(rend, end) &&
            ((r->h.flags & TH_FIN) || !(s->h.flags & TH_FIN))) {
            s->data = mbuf_free(s->data);
            return;
        }
        held++;
    }
    if (held >= k_reseq_max || t->reseq_bytes + s->length > t->rcv_wnd) {
        s->data = mbuf_free(s->data);
        return;
    }
    TcpReseq* n = new (std::nothrow) TcpReseq{};
    if (!n) {
        s->data = mbuf_free(s->data);
        return;
    }
    n->h = s->h;
    n->data = s->data;
    n->length = s->length;
    n->tos = s->tos;
    s->data = nullptr;
    while (*at && tcp_seq_le((*at)->h.seq, n->h.seq))
        at = &(*at)->next;
    n->next = *at;
    *at = n;
    t->reseq_bytes += n->length;
}

bool reseq_pop(Tcb* t, Segment* s) {
    TcpReseq* r = t->reseq;
    if (!r || tcp_seq_gt(r->h.seq, t->rcv_nxt)) return false;
    t->reseq = r->next;
    t->reseq_bytes -= r->length;
    s->h = r->h;
    s->data = r->data;
    s->length = r->length;
    s->tos = r->tos;
    delete r;
    return true;
}

void deliver_data(Tcb* t, Segment* s) {
    t->last_activity = now_s();
    if (t->state != TCP_SYN_RCVD && t->state != TCP_ESTABLISHED && t->state != TCP_FINWAIT1 &&
        t->state != TCP_FINWAIT2) {
        s->data = mbuf_free(s->data);
        return;
    }
    t->rcv_nxt += static_cast<uint32_t>(s->length);
    if (t->flags & TF_USER_CLOSED) {
        // Nobody reads any more: taken and thrown away, the window stays open.
        s->data = mbuf_free(s->data);
    } else {
        while (s->data) {
            Mbuf* b = static_cast<Mbuf*>(list_pop(&s->data));
            list_append(&t->rcvq, b);
        }
        t->rcv_wnd = static_cast<uint16_t>(t->rcv_wnd - s->length);
    }
    t->flags |= TF_ACK_OWED;
}

void process_fin(Tcb* t) {
    t->flags |= TF_ACK_OWED;
    switch (t->state) {
    case TCP_SYN_RCVD:
    case TCP_ESTABLISHED:
        t->rcv_nxt++;
        tcp_set_state(t, TCP_CLOSE_WAIT);
        break;
    case TCP_FINWAIT1:
        t->rcv_nxt++;
        if (t->snd_count == 0)
            enter_time_wait(t);
        else
            tcp_set_state(t, TCP_CLOSING);
        break;
    case TCP_FINWAIT2:
        t->rcv_nxt++;
        enter_time_wait(t);
        break;
    case TCP_TIME_WAIT:
        enter_time_wait(t);
        break;
    default:
        break;
    }
}

// A segment with nothing new in it (an old duplicate, or a probe of our
// closed window) still tells what the peer has received. Its
// acknowledgement counts: a peer that can only probe while our window is
// closed would otherwise never let our lost data be sent again before the
// retransmission timer. Segments beyond the window are no such evidence.
bool old_but_acknowledging(const Tcb* t, const TcpHeader* h) {
    return (h->flags & (TH_ACK | TH_RST | TH_SYN)) == TH_ACK &&
           (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) &&
           tcp_seq_le(h->seq, t->rcv_nxt);
}

// One in-order segment: false when the TCB is gone.
bool process_in_order(Tcb* t, Segment* s) {
    TcpHeader* h = &s->h;
    if (h->flags & TH_RST) {
        s->data = mbuf_free(s->data);
        if (t->state == TCP_SYN_RCVD && (t->flags & TF_APP_OPEN)) {
            // An application's own listener waits for the next SYN.
            tcp_set_state(t, TCP_LISTEN);
            t->key.remote_addr = 0;
            t->key.remote_port = 0;
            timer_stop(&t->rtx_timer);
            t->snd_count = 0;
            t->flags = TF_APP_OPEN;
            return true;
        }
        if (t->state == TCP_SYN_RCVD) {
            char text[64];
            addr_text(text, sizeof text, t->key.remote_addr, t->key.local_addr, t->key.local_port);
            ids_event(12, "%s Possible SYN scan", text);
            g_stats.tcp_syn_scans++;
        }
        tcp_abort(t);
        return false;
    }
    if (!(h->flags & TH_ACK)) {
        s->data = mbuf_free(s->data);
        return true;
    }
    switch (t->state) {
    case TCP_SYN_RCVD:
        if (!tcp_seq_between(h->ack, t->snd_una + 1, t->snd_nxt)) {
            tcp_send_reset(t->key.remote_addr, t->key.local_addr, s->tos, s->length, h);
            s->data = mbuf_free(s->data);
            return true;
        }
        tcp_process_ack(t, h, s->length);
        tcp_set_state(t, TCP_ESTABLISHED);
        if (!(t->flags & TF_APP_OPEN) && tcp_accept(t) < 0) {
            tcp_send_reset(t->key.remote_addr, t->key.local_addr, s->tos, s->length, h);
            g_stats.tcp_conn_in_failed++;
            s->data = mbuf_free(s->data);
            tcp_abort(t);
            return false;
        }
        break;
    case TCP_FINWAIT1:
        tcp_process_ack(t, h, s->length);
        if (t->snd_count == 0) tcp_set_state(t, TCP_FINWAIT2);
        break;
    case TCP_CLOSING:
        tcp_process_ack(t, h, s->length);
        if (t->snd_count == 0) enter_time_wait(t);
        break;
    case TCP_LAST_ACK:
        tcp_process_ack(t, h, s->length);
        if (t->snd_count == 0) {
            s->data = mbuf_free(s->data);
            tcp_tcb_free(t);
            return false;
        }
        break;
    case TCP_TIME_WAIT:
        t->flags |= TF_ACK_OWED;
        enter_time_wait(t);
        break;
    default:
        tcp_process_ack(t, h, s->length);
        break;
    }
    if ((h->flags & TH_URG) && (!(t->flags & TF_URGENT) || tcp_seq_gt(h->urgent, t->rcv_up))) {
        t->rcv_up = h->urgent;
        t->flags |= TF_URGENT;
    }
    if (s->length > 0)
        deliver_data(t, s);
    else
        s->data = mbuf_free(s->data);
    if (t->state == TCP_FINWAIT2 && (t->flags & TF_USER_CLOSED)) {
        t->rtx_timer.duration = TCP_TIME_WAIT_TICKS;
        timer_start(&t->rtx_timer);
    }
    if (h->flags & TH_FIN) process_fin(t);
    return true;
}
} // namespace

int service_index_by_port(uint16_t port) {
    if (port == 0) return -1;
    int found = -1;
    for (int i = 0; i < g_tcp_service_count; i++)
        if (g_tcp_services[i].own_port == port) found = i;
    return found;
}

void tcp_process(Tcb* t, const TcpHeader* hdr, const uint8_t* data, int length, uint8_t tos) {
    // A reset is taken only at exactly the sequence number expected next,
    // as it came, whatever it carries (trimmed to the window, one with data
    // from before that number would reach it). One elsewhere in the window
    // may be forged by somebody who knows the ports but not where the
    // connection stands: the peer is asked with an acknowledgement instead,
    // which a peer that did reset answers with a reset at that number
    // (RFC 5961). At most one question a connection in k_challenge_ms, so
    // that forged resets make no flood of them.
    if ((hdr->flags & TH_RST) && hdr->seq != t->rcv_nxt) {
        util_counter_add(&t->bytes_rcvd, static_cast<uint32_t>(length));
        uint32_t now = plat_tick_ms();
        if (t->rcv_wnd > 0 && tcp_seq_between(hdr->seq, t->rcv_nxt, t->rcv_nxt + t->rcv_wnd - 1) &&
            (!t->challenged || now - t->challenged_ms >= k_challenge_ms)) {
            t->challenged = true;
            t->challenged_ms = now;
            t->flags |= TF_ACK_OWED;
            tcp_output(t);
        }
        return;
    }
    Segment s{*hdr, nullptr, length, tos};
    if (length > 0) {
        s.data = mbuf_from_data(data, length);
        if (!s.data) return;
    }
    util_counter_add(&t->bytes_rcvd, static_cast<uint32_t>(length));
    if (!trim(t, &s)) {
        if (!(s.h.flags & TH_RST)) t->flags |= TF_ACK_OWED;
        if (old_but_acknowledging(t, hdr)) tcp_process_ack(t, hdr, length);
        tcp_output(t);
        return;
    }
    if (s.h.seq != t->rcv_nxt) {
        if (s.length > 0 || (s.h.flags & (TH_SYN | TH_FIN))) {
            reseq_insert(t, &s);
            t->flags |= TF_ACK_OWED;
            tcp_output(t);
            return;
        }
    }
    for (;;) {
        if (!process_in_order(t, &s)) return;
        // Segments held behind the gap that this one filled.
        bool next = false;
        while (reseq_pop(t, &s)) {
            if (trim(t, &s) && s.h.seq == t->rcv_nxt) {
                next = true;
                break;
            }
            s.data = mbuf_free(s.data);
        }
        if (!next) break;
    }
    tcp_output(t);
}

int tcp_accept(Tcb* t) {
    int service = -1;
    if (t->flags & TF_CLONED) {
        service = t->app_id;
    } else {
        int i = service_index_by_port(t->key.local_port);
        if (i >= 0) service = g_tcp_services[i].service;
    }
    if (service < 0) return -1;
    count_ready();
    // Each address is held to the same accept rate as on the host's
    // listeners; counted once the handshake is done, so that SYNs forged
    // in someone's name spend nothing of his.
    if (!accept_rate_allows(t->key.remote_addr, plat_tick_ms())) {
        g_stats.refused_connections++;
        return -1;
    }
    if (service == k_service_ftp && !ip_is_local(t->key.local_addr)) service = k_service_ftp_proxy;
    t->flags |= TF_SESSION;
    if (transport_session_start(service, SK_ITCP, t->handle) < 0) {
        t->flags &= static_cast<uint8_t>(~TF_SESSION);
        return -1;
    }
    return 0;
}

void tcp_input(uint32_t source, uint32_t dest, const uint8_t* segment, int length, bool broadcast,
               uint8_t tos) {
    g_stats.tcp_segs_rcvd++;
    util_counter_add(&g_stats.tcp_bytes_rcvd, static_cast<uint32_t>(length > 0 ? length : 0));
    if (broadcast) {
        g_stats.tcp_bcasts++;
        g_stats.tcp_rcv_errors++;
        return;
    }
    if (!segment || length < 20) {
        g_stats.tcp_runts++;
        g_stats.tcp_rcv_errors++;
        return;
    }
    IpPseudoHeader ph{source, dest, IP_PROTO_TCP, static_cast<uint16_t>(length)};
    if (net_pseudo_cksum(&ph, segment, length) != 0) {
        g_stats.tcp_cksum_errors++;
        g_stats.tcp_rcv_errors++;
        return;
    }
    TcpHeader h;
    int hlen = tcp_decode_header(&h, segment, length);
    if (hlen < 20) {
        g_stats.tcp_runts++;
        g_stats.tcp_rcv_errors++;
        return;
    }
    h.urgent += h.seq;
    int dlen = length - hlen;
    const uint8_t* data = segment + hlen;
    TcpConnKey key = tcp_key(dest, h.dest_port, source, h.source_port);
    if (h.flags & TH_RST) g_stats.tcp_resets_rcvd++;
    char text[64];
    if ((h.flags & 0x3F) == 0) {
        reset_unless_quiet(source, dest, tos, dlen, &h);
        addr_text(text, sizeof text, source, dest, h.dest_port);
        ids_event(12, "%s TCP NULL Scan", text);
        g_stats.tcp_null_scans++;
        return;
    }
    if ((h.flags & (TH_FIN | TH_PSH | TH_URG)) == (TH_FIN | TH_PSH | TH_URG)) {
        reset_unless_quiet(source, dest, tos, dlen, &h);
        addr_text(text, sizeof text, source, dest, h.dest_port);
        ids_event(12, "%s Xmas Tree packet", text);
        g_stats.tcp_xmas_scans++;
        return;
    }
    Tcb* t = tcp_find_conn(key);
    if (!t && !(h.flags & TH_SYN)) {
        // A client that began again from its port resets the answer to its
        // last handshake: no scan, and its next SYN is answered as its own.
        if ((h.flags & TH_RST) && tcp_syncache_has_slots() && tcp_syncache_reset(key, h.seq))
            return;
        // Trusted sources too: those beyond their room went through the cache.
        if ((h.flags & TH_ACK) && !(h.flags & TH_FIN) && tcp_syncache_has_slots()) {
            bool refused = false;
            t = tcp_syncache_complete(key, &h, &refused);
            if (t) {
                tcp_process(t, &h, data, dlen, tos);
                return;
            }
            if (refused) {
                // No scan: a newcomer the full table has no room for, and
                // what it sends behind its handshake is no scan either.
                g_stats.tcp_conn_in_refused++;
                tcp_remember_closed(key);
                reset_unless_quiet(source, dest, tos, dlen, &h);
                return;
            }
        }
        if (!tcp_recently_closed(key)) {
            const char* kind = "";
            uint8_t f = h.flags & (TH_FIN | TH_ACK | TH_SYN | TH_RST | TH_PSH | TH_URG);
            if (f == TH_FIN) {
                kind = "FIN ";
                g_stats.tcp_fin_scans++;
            } else if (f == TH_ACK) {
                kind = "ACK ";
                g_stats.tcp_ack_scans++;
            } else if (f == (TH_FIN | TH_ACK)) {
                kind = "Maimon ";
                g_stats.tcp_maimon_scans++;
            } else {
                g_stats.tcp_other_scans++;
            }
            addr_text(text, sizeof text, source, dest, h.dest_port);
            ids_event(12, "%s Possible TCP %sscan", text, kind);
        }
        reset_unless_quiet(source, dest, tos, dlen, &h);
        g_stats.tcp_no_socket++;
        g_stats.tcp_rcv_errors++;
        return;
    }
    bool made = false;
    // A SYN on the tuple of a connection whose TIME-WAIT gave way, not
    // beyond where it ended: answered as TIME-WAIT answers it.
    uint32_t gone_snd = 0, gone_rcv = 0;
    if (!t && (h.flags & (TH_SYN | TH_ACK | TH_RST)) == TH_SYN &&
        tcp_gone_answers_syn(key, h.seq, &gone_snd, &gone_rcv)) {
        TcpHeader ack{};
        ack.source_port = h.dest_port;
        ack.dest_port = h.source_port;
        ack.seq = gone_snd;
        ack.ack = gone_rcv;
        ack.flags = TH_ACK;
        ack.window = TCP_RCV_WINDOW;
        tcp_send_segment(dest, source, tos, &ack, nullptr, 0);
        return;
    }
    if (!t) {
        Tcb* listener = tcp_find_listener(key);
        int svc = service_index_by_port(h.dest_port);
        if (!listener && (svc < 0 || (h.dest_port != 21 && !ip_is_local(dest)))) {
            reset_unless_quiet(source, dest, tos, dlen, &h);
            g_stats.tcp_no_socket++;
            g_stats.tcp_rcv_errors++;
            addr_text(text, sizeof text, source, dest, h.dest_port);
            if (ids_track(source, h.dest_port, 0) > 0) {
                ip_autoban(source);
                ids_event(12, "%s TCP port scan - IP banned!", text);
            } else if (ip_honeypot_hit(h.dest_port, IP_BAN_TCP)) {
                // A sender the node cannot do without is reported, never
                // banned: its address is easy to forge.
                ids_event(12,
                          ip_autoban(source) > 0 ? "%s TCP honeypot hit - IP banned!"
                                                 : "%s TCP honeypot hit - not banned",
                          text);
            } else {
                ids_event(14, "%s TCP SYN - %s", text, quiet() ? "ignored" : "refused");
                g_stats.tcp_conn_in_refused++;
            }
            return;
        }
        if (!listener || !(listener->flags & TF_APP_OPEN)) {
            uint8_t app = listener ? listener->app_id : 0;
            // An FTP connection to an address that is not the node's (one
            // the NAT hands over) goes to the proxy. It claims no local
            // address: that would make the server's address the node's own
            // for as long as it lasts, and the proxy's own connection to
            // the server would come back to the node.
            if (!listener && !ip_is_local(dest) && g_tcp_services[svc].service == k_service_ftp)
                app = k_service_ftp_proxy;
            bool room = half_open_room(source);
            if (dlen == 0 && tcp_syncache_has_slots() && (!trusted_source(source) || !room)) {
                tcp_syncache_add(key, &h, tos, app);
                return;
            }
            // Without the cache (switched off, or a SYN carrying data):
            // ignored, not reset, so that a real peer tries again.
            if ((h.flags & TH_SYN) && !(h.flags & (TH_ACK | TH_RST)) && !room) {
                g_stats.tcp_conn_in_refused++;
                return;
            }
            if (!listener && !app && ip_local_add(dest) < 0) {
                reset_unless_quiet(source, dest, tos, dlen, &h);
                return;
            }
            t = tcp_tcb_new(key, TCB_FOR_SYN);
            if (!t) {
                if (!listener && !app) ip_local_release(dest);
                // A SYN takes no live connection's record: the cache
                // answers it, and the handshake's end may make room.
                if (dlen == 0 && tcp_syncache_has_slots()) {
                    tcp_syncache_add(key, &h, tos, app);
                    return;
                }
                tcp_send_reset(source, dest, tos, dlen, &h);
                return;
            }
            made = true;
            t->last_activity = now_s();
            t->incoming = 1;
            if (listener || app) {
                t->flags |= TF_CLONED;
                t->app_id = app;
            }
        } else {
            t = listener;
            t->key.remote_addr = source;
            t->key.remote_port = h.source_port;
            t->incoming = 1;
        }
        t->rcv_wnd = t->init_wnd = TCP_RCV_WINDOW;
        tcp_set_state(t, TCP_LISTEN);
    }
    switch (t->state) {
    case TCP_CLOSED:
        tcp_send_reset(source, dest, tos, dlen, &h);
        return;
    case TCP_LISTEN:
        if ((h.flags & (TH_RST | TH_ACK)) || !(h.flags & TH_SYN)) {
            if ((h.flags & TH_ACK) && !(h.flags & TH_RST))
                tcp_send_reset(source, dest, tos, dlen, &h);
            if (made) tcp_tcb_free(t);
            return;
        }
        g_stats.tcp_conn_in++;
        accept_syn(t, tos, &h);
        tcp_init_send_seq(t);
        tcp_set_state(t, TCP_SYN_RCVD);
        break;
    case TCP_SYN_SENT:
        if ((h.flags & TH_ACK) && !tcp_seq_between(h.ack, t->iss + 1, t->snd_nxt)) {
            tcp_send_reset(source, dest, tos, dlen, &h);
            return;
        }
        if (h.flags & TH_RST) {
            if (h.flags & TH_ACK) {
                g_stats.tcp_conn_out_refused++;
                tcp_abort(t);
            }
            return;
        }
        if ((h.flags & TH_ACK) && (tos & 7) != (t->tos & 7)) {
            tcp_send_reset(source, dest, tos, dlen, &h);
            g_stats.tcp_prec_errors++;
            return;
        }
        if (!(h.flags & TH_SYN)) return;
        accept_syn(t, tos, &h);
        if (h.flags & TH_ACK) {
            tcp_process_ack(t, &h, dlen);
            tcp_set_state(t, TCP_ESTABLISHED);
        } else {
            tcp_set_state(t, TCP_SYN_RCVD);
        }
        break;
    default:
        tcp_process(t, &h, data, dlen, tos);
        return;
    }
    if (dlen == 0 && !(h.flags & TH_FIN))
        tcp_output(t);
    else
        tcp_process(t, &h, data, dlen, tos);
}

void tcp_icmp_error(uint32_t source, uint32_t dest, int type, int, const uint8_t* quoted,
                    int length) {
    TcpHeader h;
    if (tcp_decode_header(&h, quoted, length) < 0) return;
    Tcb* t = tcp_find_conn(tcp_key(source, h.source_port, dest, h.dest_port));
    if (!t || !tcp_seq_between(h.seq, t->snd_una, t->snd_nxt)) return;
    if (type == 3 || type == 11) {
        if (t->state == TCP_SYN_SENT || t->state == TCP_SYN_RCVD) tcp_abort(t);
    } else if (type == 4) {
        uint16_t half = static_cast<uint16_t>(t->cwnd / 2);
        t->cwnd = half > t->mss ? half : t->mss;
    }
}
