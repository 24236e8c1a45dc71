// TCP connection records: the pool made once at start-up, handles 1..999,
// lookups, the ring of recently closed connections and the segment format.
#include <cstring>
#include <new>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "ip/ip.h"
#include "ip/ip_tunnel.h"
#include "ip/tcp.h"

Tcb* g_tcb_list = nullptr;

namespace {
Tcb* s_pool = nullptr; // the records, made once
Tcb* s_free = nullptr; // free records, linked through next
int s_pool_size = 0;
int16_t s_last_handle = 0;
TcpConnKey s_closed[TCP_CLOSED_RING];

constexpr const char* k_names[] = {"Closed",      "Listen",   "SYN-Sent", "SYN-Rcvd",
                                   "Established", "FinWait1", "FinWait2", "Close-Wait",
                                   "Closing",     "Last-Ack", "Time-Wait"};
constexpr const char* k_upper[] = {"CLOSED",      "LISTEN",    "SYN-SENT",  "SYN-RCVD",
                                   "ESTABLISHED", "FINWAIT-1", "FINWAIT-2", "CLOSE-WAIT",
                                   "CLOSING",     "LAST-ACK",  "TIME-WAIT"};

void free_reseq(Tcb* t) {
    while (t->reseq) {
        TcpReseq* r = t->reseq;
        t->reseq = r->next;
        mbuf_free(r->data);
        delete r;
    }
    t->reseq_bytes = 0;
}
} // namespace

const char* tcp_state_name(int state) {
    return state >= 0 && state <= 10 ? k_names[state] : "Unknown";
}

const char* tcp_state_upper(int state) {
    return state >= 0 && state <= 10 ? k_upper[state] : "Unknown";
}

int tcp_state_code(int state) {
    switch (state) {
    case TCP_SYN_SENT:
    case TCP_SYN_RCVD:
        return 1;
    case TCP_ESTABLISHED:
        return 2;
    case TCP_FINWAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
    case TCP_TIME_WAIT:
        return 3;
    case TCP_FINWAIT1:
        return 4;
    case TCP_CLOSE_WAIT:
        return 5;
    default:
        return 0;
    }
}

TcpConnKey tcp_key(uint32_t local_addr, uint16_t local_port, uint32_t remote_addr,
                   uint16_t remote_port) {
    TcpConnKey k{};
    k.local_addr = local_addr;
    k.local_port = local_port;
    k.remote_addr = remote_addr;
    k.remote_port = remote_port;
    return k;
}

bool tcp_key_equal(const TcpConnKey& a, const TcpConnKey& b) {
    return a.local_addr == b.local_addr && a.local_port == b.local_port &&
           a.remote_addr == b.remote_addr && a.remote_port == b.remote_port;
}

int tcp_pool_init(int count) {
    tcp_pool_free();
    if (count < 1) count = 1;
    if (count > TCP_HANDLE_MAX) count = TCP_HANDLE_MAX;
    s_pool = new (std::nothrow) Tcb[count];
    if (!s_pool) return -2;
    std::memset(static_cast<void*>(s_pool), 0, sizeof(Tcb) * static_cast<size_t>(count));
    s_pool_size = count;
    for (int i = count - 1; i >= 0; i--) {
        s_pool[i].next = s_free;
        s_free = &s_pool[i];
    }
    s_last_handle = 0;
    std::memset(s_closed, 0, sizeof s_closed);
    return 0;
}

void tcp_pool_free() {
    while (g_tcb_list)
        tcp_tcb_free(g_tcb_list);
    delete[] s_pool;
    s_pool = s_free = nullptr;
    s_pool_size = 0;
    s_last_handle = 0;
}

int tcp_pool_size() {
    return s_pool_size;
}

Tcb* tsock_tcb_of(int handle) {
    if (handle < 1 || handle > TCP_HANDLE_MAX) return nullptr;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->handle == handle) return t;
    return nullptr;
}

Tcb* tcp_tcb_new(const TcpConnKey& key) {
    if (!s_free) return nullptr;
    // The next handle not in use; at most one cycle, since the pool holds
    // fewer records than there are handles.
    int16_t h = s_last_handle;
    for (int i = 0; i < TCP_HANDLE_MAX; i++) {
        h = static_cast<int16_t>(h >= TCP_HANDLE_MAX ? 1 : h + 1);
        if (!tsock_tcb_of(h)) break;
    }
    s_last_handle = h;
    Tcb* t = s_free;
    s_free = t->next;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->handle = h;
    t->key = key;
    t->created = t->last_activity = static_cast<int32_t>(g_node_time);
    t->rcv_wnd = t->init_wnd = TCP_RCV_WINDOW;
    t->mss = t->cwnd = TCP_DEFAULT_MSS;
    t->ssthresh = 65535;
    t->srtt = TCP_INITIAL_RTT_MS;
    t->rtx_timer.duration = ms_to_ticks(t->srtt);
    t->rtx_timer.callback = tcp_timeout;
    t->rtx_timer.arg = t;
    list_append(&g_tcb_list, t);
    g_stats.tcp_now++;
    g_stats.tcp_total++;
    if (g_stats.tcp_now > g_stats.tcp_peak) g_stats.tcp_peak = g_stats.tcp_now;
    return t;
}

void tcp_tcb_free(Tcb* t) {
    if (!t) return;
    if (!(t->flags & TF_CLONED)) ip_local_release(t->key.local_addr);
    list_remove(&g_tcb_list, t);
    timer_stop(&t->rtx_timer);
    timer_stop(&t->rtt_timer);
    free_reseq(t);
    mbuf_free_chain(&t->rcvq);
    mbuf_free_chain(&t->sendq);
    std::memmove(&s_closed[1], &s_closed[0], sizeof s_closed[0] * (TCP_CLOSED_RING - 1));
    s_closed[0] = t->key;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->next = s_free;
    s_free = t;
    if (g_stats.tcp_now > 0) g_stats.tcp_now--;
}

void tcp_abort(Tcb* t) {
    if (!t) return;
    if (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) g_stats.tcp_estab_resets++;
    tcp_tcb_free(t);
}

void tcp_set_state(Tcb* t, int state) {
    t->state = static_cast<int8_t>(state);
}

Tcb* tcp_find_conn(const TcpConnKey& key) {
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (tcp_key_equal(t->key, key)) return t;
    return nullptr;
}

Tcb* tcp_find_listener(const TcpConnKey& key) {
    for (Tcb* t = g_tcb_list; t; t = list_next(t)) {
        if (t->key.local_addr != key.local_addr || t->key.local_port != key.local_port) continue;
        if ((t->key.remote_addr == 0 || t->key.remote_addr == key.remote_addr) &&
            (t->key.remote_port == 0 || t->key.remote_port == key.remote_port) &&
            (t->state == TCP_LISTEN || t->state == TCP_CLOSED))
            return t;
    }
    return nullptr;
}

bool tcp_recently_closed(const TcpConnKey& key) {
    for (const TcpConnKey& k : s_closed)
        if (tcp_key_equal(k, key) && (k.local_port || k.remote_port)) return true;
    return false;
}

int tcp_count_established() {
    int n = 0;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) n++;
    return n;
}

int tcp_connection_count() {
    int n = 0;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        n++;
    return n;
}

int tcp_decode_header(TcpHeader* h, const uint8_t* data, int length) {
    std::memset(h, 0, sizeof *h);
    if (!data || length < 8) return -1;
    h->source_port = net_get16(data);
    h->dest_port = net_get16(data + 2);
    h->seq = net_get32(data + 4);
    if (length < 12) return length;
    if (length < 20) return -1;
    int hlen = (data[12] >> 4) * 4;
    if (hlen < 20 || hlen > length) return -1;
    h->ack = net_get32(data + 8);
    h->flags = data[13];
    h->window = net_get16(data + 14);
    h->checksum = net_get16(data + 16);
    h->urgent = net_get16(data + 18);
    h->header_length = static_cast<uint8_t>(hlen);
    h->option_length = static_cast<uint8_t>(hlen - 20);
    std::memcpy(h->options, data + 20, h->option_length);
    for (int i = 0; i < h->option_length;) {
        uint8_t kind = h->options[i];
        if (kind == 0) break;
        if (kind == 1) {
            i++;
            continue;
        }
        if (i + 1 >= h->option_length) break;
        int olen = h->options[i + 1];
        if (olen < 2 || i + olen > h->option_length) break; // a broken option ends the scan
        if (kind == 2 && olen == 4) h->mss = net_get16(h->options + i + 2);
        i += olen;
    }
    return hlen;
}

Mbuf* tcp_build_segment(uint32_t source, uint32_t dest, const TcpHeader* h, const uint8_t* data,
                        int length) {
    if (length < 0) return nullptr;
    int hlen = h->mss ? 24 : 20;
    Mbuf* b = mbuf_alloc(hlen + length);
    if (!b) return nullptr;
    uint8_t* p = b->data;
    net_put16(p, h->source_port);
    net_put16(p + 2, h->dest_port);
    net_put32(p + 4, h->seq);
    net_put32(p + 8, (h->flags & TH_ACK) ? h->ack : 0);
    p[12] = static_cast<uint8_t>((hlen / 4) << 4);
    p[13] = h->flags;
    net_put16(p + 14, h->window);
    net_put16(p + 16, 0);
    net_put16(p + 18, static_cast<uint16_t>(h->urgent));
    if (h->mss) {
        p[20] = 2;
        p[21] = 4;
        net_put16(p + 22, h->mss);
    }
    if (length > 0 && data) std::memcpy(p + hlen, data, static_cast<size_t>(length));
    b->count = hlen + length;
    IpPseudoHeader ph{source, dest, IP_PROTO_TCP, static_cast<uint16_t>(b->count)};
    net_put16(p + 16, net_pseudo_cksum(&ph, p, b->count));
    return b;
}
