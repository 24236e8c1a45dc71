// TCP output: segments from the send queue within the peer's and the
// congestion window, acknowledgement processing with round-trip timing and
// fast retransmit, the retransmission timer, and segments outside any
// connection (resets).
#include <cstring>
#include <initializer_list>

#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
uint64_t s_isn_key[2];
bool s_isn_keyed = false;

inline uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// SipHash-2-4 of the four-tuple (12 bytes) under the start-up key.
uint64_t tuple_hash(const TcpConnKey& k) {
    uint64_t v0 = 0x736f6d6570736575ULL ^ s_isn_key[0];
    uint64_t v1 = 0x646f72616e646f6dULL ^ s_isn_key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ s_isn_key[0];
    uint64_t v3 = 0x7465646279746573ULL ^ s_isn_key[1];
    uint64_t m0 = (static_cast<uint64_t>(k.local_addr) << 32) | k.remote_addr;
    uint64_t m1 = (static_cast<uint64_t>(12) << 56) | (static_cast<uint64_t>(k.local_port) << 16) |
                  k.remote_port;
    for (uint64_t m : {m0, m1}) {
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 4; i++)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Copies up to n bytes of the queue from offset: the bytes copied.
int copy_queue(const Mbuf* q, int offset, uint8_t* out, int n) {
    int got = 0;
    for (const Mbuf* b = q; b && got < n; b = list_next(b)) {
        if (offset >= b->count) {
            offset -= b->count;
            continue;
        }
        int take = b->count - offset;
        if (take > n - got) take = n - got;
        std::memcpy(out + got, b->data + offset, static_cast<size_t>(take));
        got += take;
        offset = 0;
    }
    return got;
}

int sendq_length(const Tcb* t) {
    return mbuf_length(t->sendq);
}

uint16_t clamp16(uint32_t v) {
    return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}
} // namespace

void tcp_isn_rekey() {
    if (!plat_random_bytes(s_isn_key, sizeof s_isn_key)) {
        // No random source: the clock still separates runs.
        s_isn_key[0] = plat_tick_ms() * 0x9E3779B97F4A7C15ULL;
        s_isn_key[1] = static_cast<uint64_t>(g_node_time) ^ 0xD1B54A32D192ED03ULL;
    }
    s_isn_keyed = true;
}

uint32_t tcp_new_isn_at(const TcpConnKey& key, uint32_t now_ms) {
    if (!s_isn_keyed) tcp_isn_rekey();
    // A clock of 4 microseconds plus the keyed hash of the tuple.
    return static_cast<uint32_t>(now_ms) * 250u + static_cast<uint32_t>(tuple_hash(key));
}

uint32_t tcp_new_isn(const TcpConnKey& key) {
    return tcp_new_isn_at(key, plat_tick_ms());
}

uint32_t tcp_backoff(int n) {
    if (n <= 4) return 1u << (n < 0 ? 0 : n);
    return static_cast<uint32_t>(n * n);
}

namespace {
uint32_t route_mtu(uint32_t remote) {
    int mtu = ip_route_mtu(remote);
    return mtu > 0 ? static_cast<uint32_t>(mtu) : TCP_NO_ROUTE_MTU;
}
} // namespace

uint16_t tcp_mss_for(uint32_t remote, uint16_t offered) {
    uint32_t m = offered && offered < TCP_DEFAULT_MSS ? offered : TCP_DEFAULT_MSS;
    uint32_t mtu = route_mtu(remote);
    if (mtu > 40 && m > mtu - 40) m = mtu - 40;
    if (m < 1) m = 1;
    return static_cast<uint16_t>(m);
}

uint16_t tcp_mss_option(uint32_t remote) {
    uint32_t mtu = route_mtu(remote);
    if (mtu > TCP_MSS_OPTION_MAX + 39) return TCP_MSS_OPTION_MAX;
    return static_cast<uint16_t>(mtu > 40 ? mtu - 40 : 1);
}

void tcp_init_send_seq(Tcb* t) {
    uint32_t isn = tcp_new_isn(t->key);
    t->iss = t->snd_una = t->snd_nxt = t->snd_ptr = t->snd_wl2 = t->rtt_seq = isn;
    t->snd_count++;
    t->flags |= TF_ACK_OWED;
}

uint32_t tcp_rto_ms(const Tcb* t) {
    uint64_t rto = static_cast<uint64_t>(tcp_backoff(t->retries)) * (t->srtt + 2ull * t->mdev);
    if (rto > TCP_RTO_MAX_MS) rto = TCP_RTO_MAX_MS;
    if (rto < TCP_RTO_MIN_MS) rto = TCP_RTO_MIN_MS;
    return static_cast<uint32_t>(rto);
}

int tcp_ip_send(uint32_t source, uint32_t dest, uint8_t tos, const uint8_t* segment, int length) {
    int rc = ip_send(source, dest, IP_PROTO_TCP, tos, 0, segment, length, 0, false);
    if (rc >= 0) {
        g_stats.tcp_segs_sent++;
        util_counter_add(&g_stats.tcp_bytes_sent, static_cast<uint32_t>(length));
    }
    return rc;
}

int tcp_send_segment(uint32_t source, uint32_t dest, uint8_t tos, const TcpHeader* h,
                     const uint8_t* data, int length) {
    Mbuf* b = tcp_build_segment(source, dest, h, data, length);
    if (!b) return -2;
    int rc = tcp_ip_send(source, dest, tos, b->data, b->count);
    mbuf_free(b);
    return rc;
}

void tcp_send_reset(uint32_t remote, uint32_t local, uint8_t tos, int data_length,
                    const TcpHeader* h) {
    if (h->flags & TH_RST) return;
    TcpHeader r{};
    r.source_port = h->dest_port;
    r.dest_port = h->source_port;
    if (h->flags & TH_ACK) {
        r.seq = h->ack;
        r.flags = TH_RST;
    } else {
        r.ack = h->seq + static_cast<uint32_t>(data_length) + ((h->flags & TH_SYN) ? 1 : 0) +
                ((h->flags & TH_FIN) ? 1 : 0);
        r.flags = TH_RST | TH_ACK;
    }
    g_stats.tcp_resets_sent++;
    tcp_send_segment(local, remote, tos, &r, nullptr, 0);
}

int tcp_output(Tcb* t) {
    if (!t || t->state == TCP_CLOSED || t->state == TCP_LISTEN) return 0;
    static uint8_t data[TCP_MSS_OPTION_MAX];
    for (int round = 0; round < TCP_OUTPUT_ROUNDS; round++) {
        uint32_t in_flight = t->snd_ptr - t->snd_una;
        bool syn_state = t->state == TCP_SYN_SENT || t->state == TCP_SYN_RCVD;
        if (in_flight > 0 && !(t->flags & TF_SYN_ACKED) && syn_state) break;
        int32_t unsent = static_cast<int32_t>(t->snd_count - in_flight);
        // A connection nobody holds closes by itself once the peer has
        // closed and everything is sent.
        if (unsent <= 0 && !(t->flags & (TF_APP_OPEN | TF_SESSION)) && t->state == TCP_CLOSE_WAIT &&
            !t->fin_queued) {
            tcp_set_state(t, TCP_LAST_ACK);
            t->fin_queued = true;
            t->snd_count++;
            unsent = 1;
        }
        if (unsent < 0) unsent = 0;
        int32_t usable;
        if (t->snd_wnd > 0) {
            uint32_t w = t->snd_wnd < t->cwnd ? t->snd_wnd : t->cwnd;
            usable = w > in_flight ? static_cast<int32_t>(w - in_flight) : 0;
            // Only whole segments while data is unacknowledged.
            if (in_flight > 0 && unsent < t->mss) usable = 0;
        } else {
            if (in_flight > 0 && !syn_state) break;
            usable = 1; // a probe of the closed window
        }
        bool is_syn = syn_state && t->snd_ptr == t->iss && !(t->flags & TF_SYN_ACKED);
        int32_t len = t->mss;
        if (unsent < len) len = unsent;
        if (usable < len) len = usable;
        if (is_syn) len = unsent > 0 ? 1 : 0; // the SYN goes out alone
        if (len <= 0 && !(t->flags & TF_ACK_OWED)) break;
        if (len < 0) len = 0;
        t->flags &= static_cast<uint8_t>(~TF_ACK_OWED);

        TcpHeader h{};
        h.source_port = t->key.local_port;
        h.dest_port = t->key.remote_port;
        h.flags = t->state == TCP_SYN_SENT ? 0 : TH_ACK;
        int datalen = len;
        if (is_syn && len > 0) {
            h.flags |= TH_SYN;
            h.mss = tcp_mss_option(t->key.remote_addr);
            datalen = 0;
        }
        h.seq = t->snd_ptr;
        h.ack = t->rcv_nxt;
        h.window = t->adv_wnd = t->rcv_wnd;
        int copied = 0;
        if (!is_syn && datalen > 0) {
            int offset = static_cast<int>(t->snd_ptr - t->snd_una);
            copied = copy_queue(t->sendq, offset, data, datalen);
            if (copied < datalen) {
                // The queue is exhausted: the sequence number left is our FIN.
                h.flags |= TH_FIN;
                len = copied + 1;
            }
            if (copied > 0 && in_flight + static_cast<uint32_t>(len) == t->snd_count)
                h.flags |= TH_PSH;
        }
        if (len > 0 && tcp_seq_lt(t->snd_ptr, t->snd_nxt)) {
            g_stats.tcp_segs_resent++;
            uint32_t back = t->snd_nxt - t->snd_ptr;
            t->bytes_resent +=
                back < static_cast<uint32_t>(len) ? back : static_cast<uint32_t>(len);
        }
        t->snd_ptr += static_cast<uint32_t>(len);
        if (tcp_seq_gt(t->snd_ptr, t->snd_nxt)) t->snd_nxt = t->snd_ptr;
        if (len > 0) {
            if (t->rtx_timer.state != TIMER_RUNNING || (t->flags & TF_RETRANSMIT)) {
                t->rtx_timer.duration = ms_to_ticks(tcp_rto_ms(t));
                timer_start(&t->rtx_timer);
            }
            if (!t->rtt_running) {
                t->rtt_running = true;
                t->rtt_start = g_ticks;
                t->rtt_seq = t->snd_ptr;
            }
        }
        tcp_send_segment(t->key.local_addr, t->key.remote_addr, t->tos, &h, data, copied);
        util_counter_add(&t->bytes_sent, static_cast<uint32_t>(copied));
        if (round == TCP_OUTPUT_ROUNDS - 1) log_write("too many loops");
    }
    return 0;
}

void tcp_process_ack(Tcb* t, const TcpHeader* h, int data_length) {
    if (tcp_seq_gt(h->ack, t->snd_nxt)) {
        t->flags |= TF_ACK_OWED;
        return;
    }
    uint16_t old_wnd = t->snd_wnd;
    if (tcp_seq_gt(h->seq, t->snd_wl1) ||
        (h->seq == t->snd_wl1 && tcp_seq_ge(h->ack, t->snd_wl2))) {
        if (t->snd_wnd == 0 && h->window > 0) t->snd_ptr = t->snd_una;
        t->snd_wnd = h->window;
        t->snd_wl1 = h->seq;
        t->snd_wl2 = h->ack;
    }
    if (tcp_seq_le(h->ack, t->snd_una)) {
        if (h->ack != t->snd_una) return;
        // A duplicate carries nothing else and comes while data is
        // outstanding; anything else is no sign of a lost segment.
        bool dup = data_length == 0 && !(h->flags & (TH_SYN | TH_FIN)) && h->window == old_wnd &&
                   t->snd_una != t->snd_nxt;
        if (!dup) return;
        t->dup_acks++;
        if (t->dup_acks == 3) {
            uint32_t half = t->cwnd / 2u;
            t->ssthresh = clamp16(half > t->mss ? half : t->mss);
            uint32_t saved = t->snd_ptr;
            t->snd_ptr = t->snd_una;
            t->cwnd = t->mss;
            tcp_output(t);
            if (tcp_seq_gt(saved, t->snd_ptr)) t->snd_ptr = saved;
            t->cwnd = clamp16(t->ssthresh + 3u * t->mss);
        } else if (t->dup_acks > 3) {
            t->cwnd = clamp16(static_cast<uint32_t>(t->cwnd) + t->mss);
        }
        return;
    }
    uint32_t acked = h->ack - t->snd_una;
    if (t->dup_acks >= 3 && t->cwnd > t->ssthresh) t->cwnd = t->ssthresh;
    t->dup_acks = 0;
    if (t->cwnd < t->snd_wnd && !(t->flags & TF_RETRANSMIT)) {
        uint32_t grow = t->cwnd < t->ssthresh ? (acked < t->mss ? acked : t->mss)
                                              : static_cast<uint32_t>(t->mss) * t->mss / t->cwnd;
        uint32_t c = t->cwnd + (grow ? grow : 1);
        t->cwnd = clamp16(c > t->snd_wnd ? t->snd_wnd : c);
    }
    if (t->rtt_running && tcp_seq_ge(h->ack, t->rtt_seq)) {
        t->rtt_running = false;
        if (!(t->flags & TF_RETRANSMIT)) {
            uint32_t sample = timer_ticks_since(t->rtt_start) * TICK_MS + 28;
            bool handshake = t->state == TCP_SYN_SENT || t->state == TCP_SYN_RCVD;
            if (t->srtt >= sample || !handshake) {
                uint32_t err = sample > t->srtt ? sample - t->srtt : t->srtt - sample;
                t->srtt = (sample + 7 * t->srtt) / 8;
                t->mdev = t->mdev == 0 ? err : (err + 3 * t->mdev) / 4;
            } else {
                t->srtt = sample;
            }
        }
    }
    t->retries = 0;
    if (!(t->flags & TF_SYN_ACKED)) {
        t->flags |= TF_SYN_ACKED;
        if (t->snd_count > 0) t->snd_count--;
        acked--;
    }
    int qlen = sendq_length(t);
    int from_queue = acked > static_cast<uint32_t>(qlen) ? qlen : static_cast<int>(acked);
    mbuf_pull(&t->sendq, from_queue);
    t->snd_count = acked >= t->snd_count ? 0 : t->snd_count - acked;
    t->snd_una = h->ack;
    timer_stop(&t->rtx_timer);
    if (t->snd_una != t->snd_nxt) {
        t->rtx_timer.duration = ms_to_ticks(tcp_rto_ms(t));
        timer_start(&t->rtx_timer);
    }
    if (tcp_seq_lt(t->snd_ptr, t->snd_una)) t->snd_ptr = t->snd_una;
    t->flags &= static_cast<uint8_t>(~TF_RETRANSMIT);
}

void tcp_timeout(void* arg) {
    Tcb* t = static_cast<Tcb*>(arg);
    if (t->state == TCP_SYN_RCVD &&
        static_cast<int32_t>(g_node_time) - t->last_activity > TCP_SYN_RCVD_IDLE_S) {
        char remote[16], local[16];
        ip_ntoa(remote, t->key.remote_addr);
        ip_ntoa(local, t->key.local_addr);
        ids_event(14, "%s -> %s:%d possible TCP scan / DOS attack", remote, local,
                  t->key.local_port);
        tcp_abort(t);
        return;
    }
    // TIME-WAIT is over; a user-closed connection whose data and FIN are
    // all acknowledged waits no longer for the peer's FIN.
    if (t->state == TCP_TIME_WAIT || ((t->flags & TF_USER_CLOSED) && t->state == TCP_FINWAIT2)) {
        tcp_tcb_free(t);
        return;
    }
    t->retries++;
    if (t->retries > TCP_RETRIES) {
        g_stats.tcp_timeouts++;
        tcp_abort(t);
        return;
    }
    t->flags |= TF_RETRANSMIT;
    t->snd_ptr = t->snd_una;
    uint32_t half = t->cwnd / 2u;
    t->ssthresh = clamp16(half > t->mss ? half : t->mss);
    t->cwnd = t->mss;
    t->dup_acks = 0;
    tcp_output(t);
}
