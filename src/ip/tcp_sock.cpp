// The node's own TCP as a row of the stream operations (handles 1..999):
// open, close, receive, send, poll and status; the choice between it and
// the host's stack for a connection or a listener; and TCP start-up,
// clean-up and the five-second sweep.
#include <cstdio>
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "base/transport.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/tcp.h"
#include "net/net.h"

namespace {
uint16_t s_ephemeral = 0;
bool s_installed = false;

// The ports the node keeps for its services whether or not they listen.
constexpr uint16_t k_reserved_ports[] = {1080, 1448, 2323, 3600, 8000};

int own_open(uint32_t remote, uint16_t rport, uint32_t local, uint16_t lport) {
    bool passive = remote == 0 || rport == 0;
    if (local == 0) local = ip_source_for(remote);
    if (lport == 0) lport = tcp_ephemeral_port();
    if (ip_local_add(local) < 0) return -1;
    Tcb* t = tcp_tcb_new(tcp_key(local, lport, remote, passive ? 0 : rport));
    if (!t) {
        ip_local_release(local);
        return -1;
    }
    t->flags |= TF_APP_OPEN;
    if (passive) {
        tcp_set_state(t, TCP_LISTEN);
        return t->handle;
    }
    t->rcv_wnd = t->init_wnd = TCP_RCV_WINDOW;
    t->mss = t->cwnd = tcp_mss_for(remote, 0);
    tcp_init_send_seq(t);
    tcp_set_state(t, TCP_SYN_SENT);
    g_stats.tcp_conn_out++;
    tcp_output(t);
    return t->handle;
}

int own_close(int handle) {
    Tcb* t = tsock_tcb_of(handle);
    if (!t) return -1;
    // Closed already: the graceful close goes on by itself, a second
    // close must not cut it short.
    if (t->flags & TF_USER_CLOSED) return 0;
    switch (t->state) {
    case TCP_SYN_RCVD:
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
        tcp_set_state(t, t->state == TCP_CLOSE_WAIT ? TCP_LAST_ACK : TCP_FINWAIT1);
        mbuf_free_chain(&t->rcvq);
        t->flags |= TF_USER_CLOSED;
        t->flags &= static_cast<uint8_t>(~TF_SESSION);
        t->fin_queued = true;
        t->snd_count++;
        tcp_output(t);
        return 1;
    default:
        tcp_tcb_free(t);
        return 0;
    }
}

Mbuf* own_recv(int handle) {
    Tcb* t = tsock_tcb_of(handle);
    if (!t || !t->rcvq) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&t->rcvq));
    uint32_t before = t->rcv_wnd;
    uint32_t after = before + static_cast<uint32_t>(b->count);
    if (after > TCP_RCV_WINDOW) after = TCP_RCV_WINDOW;
    t->rcv_wnd = static_cast<uint16_t>(after);
    // Tell the peer once the window has room for a whole segment again, or
    // has grown by one of the peer's segments since it was last offered:
    // a peer that sends larger segments than ours waits for that much.
    uint32_t step = tcp_mss_option(t->key.remote_addr);
    if (step > TCP_RCV_WINDOW / 2) step = TCP_RCV_WINDOW / 2;
    if ((before < t->mss && after >= t->mss) || after >= t->adv_wnd + step) {
        t->flags |= TF_ACK_OWED;
        tcp_output(t);
    }
    return b;
}

int own_send(Mbuf* b, int handle) {
    Tcb* t = tsock_tcb_of(handle);
    if (!b || !t || t->state == TCP_CLOSED || (t->flags & TF_USER_CLOSED)) return -1;
    if (t->state == TCP_LISTEN) {
        if (t->key.remote_port == 0) return -1; // nobody to send to yet
        tcp_init_send_seq(t);
        tcp_set_state(t, TCP_SYN_SENT);
    }
    if (t->state != TCP_SYN_SENT && t->state != TCP_SYN_RCVD && t->state != TCP_ESTABLISHED &&
        t->state != TCP_CLOSE_WAIT)
        return -1;
    // The queue never grows past what its counters hold.
    if (t->snd_count + static_cast<uint32_t>(b->count) > TCP_SENDQ_CAP) return -1;
    t->snd_count += static_cast<uint32_t>(b->count);
    list_append(&t->sendq, b);
    tcp_output(t);
    return 0;
}

// The queue holds what is in flight as well as what waits: below a window
// larger than the usual mark, a writer that stops at the mark could never
// fill it. The room grows to the window the peer and the congestion rules
// allow, and one segment more; but never so far that a writer's piece
// handed over on that room would pass the queue's cap and be refused.
int sendq_high(const Tcb* t) {
    int window = t->snd_wnd < t->cwnd ? t->snd_wnd : t->cwnd;
    int full = window + t->mss;
    if (full > TCP_SENDQ_CAP - TCP_SEND_PIECE_MAX) full = TCP_SENDQ_CAP - TCP_SEND_PIECE_MAX;
    return full > TCP_SENDQ_HIGH ? full : TCP_SENDQ_HIGH;
}

int own_poll(int handle) {
    Tcb* t = tsock_tcb_of(handle);
    if (!t) return 0;
    int queued = mbuf_length(t->sendq);
    int low = 0;
    if (queued < sendq_high(t)) low |= SP_ROOM;
    if (queued == 0) low |= SP_IDLE;
    if (!t->rcvq) low |= SP_TCP_NOTHING_RECEIVED;
    return make_poll_word(tcp_state_code(t->state), low);
}

bool own_addrs(int handle, bool remote, uint32_t* addr, uint16_t* port) {
    Tcb* t = tsock_tcb_of(handle);
    if (!t) return false;
    *addr = remote ? t->key.remote_addr : t->key.local_addr;
    *port = remote ? t->key.remote_port : t->key.local_port;
    return true;
}

int own_status(int handle, int code, void* data) {
    Tcb* t = tsock_tcb_of(handle);
    if (code == STATUS_FAILED) return t ? 0 : 1;
    if (!t) return -1;
    if (code == STATUS_REMOTE_IP || code == STATUS_LOCAL_IP) {
        StreamIpv4* ip = static_cast<StreamIpv4*>(data);
        return own_addrs(handle, code == STATUS_REMOTE_IP, &ip->addr, &ip->port) ? 0 : -1;
    }
    if (code == STATUS_WATCH) {
        if (data) t->waiting = *static_cast<const int*>(data) == 0;
        return 0;
    }
    if (code != STATUS_GET) return 0;
    int word = own_poll(handle);
    if (!data) return poll_link_state(word);
    StreamStatus* st = static_cast<StreamStatus*>(data);
    *st = StreamStatus{};
    st->kind = SK_ITCP;
    snprintf(st->remote_name, sizeof st->remote_name, "%s:%u", net_ntoa(t->key.remote_addr),
             static_cast<unsigned>(t->key.remote_port));
    SockAddr sa{};
    st->remote_len =
        static_cast<uint8_t>(sock_addr_set_ipv4(&sa, t->key.remote_addr, t->key.remote_port));
    memcpy(st->remote_addr, sa.b, st->remote_len);
    st->local_len =
        static_cast<uint8_t>(sock_addr_set_ipv4(&sa, t->key.local_addr, t->key.local_port));
    memcpy(st->local_addr, sa.b, st->local_len);
    st->port = ip_route_port(t->key.remote_addr);
    st->packet_length = t->mss;
    st->flags = static_cast<uint32_t>(word & (SS_ROOM | SS_IDLE));
    return poll_link_state(word);
}

// The IPv4 address and port of a SockAddr; false for another family.
bool ipv4_of(const void* sa, uint32_t* addr, uint16_t* port) {
    const uint8_t* a = static_cast<const uint8_t*>(sa);
    if (!a || (a[0] != SA_IPV4 && a[0] != SA_IPV4_ALT)) return false;
    *addr = sock_addr_ipv4(a);
    *port = static_cast<uint16_t>(sock_addr_port(a));
    return true;
}

int own_stream_open(Out*, int, const void* far, const void* local, int) {
    uint32_t remote = 0, here = 0;
    uint16_t remote_port = 0, here_port = 0;
    if (!ipv4_of(far, &remote, &remote_port)) return -1;
    ipv4_of(local, &here, &here_port);
    return own_open(remote, remote_port, here, here_port);
}

// A listener's address on the own stack: one of its own addresses.
bool own_listen_addr(const void* addr, uint32_t* ip, uint16_t* port) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    return s_installed && a && a[0] == SA_IPV4 && ipv4_of(a, ip, port) && *ip && ip_is_local(*ip);
}

// A port the node keeps for a service of its own: on the node's stack its
// services answer every port of theirs (configured or not), and a listener
// there would take their connections.
bool service_port(uint16_t port) {
    for (uint16_t p : k_reserved_ports)
        if (p == port) return true;
    uint16_t socks = tcp_socks_port();
    if (socks && port == socks) return true;
    for (int i = 0; i < g_tcp_service_count; i++)
        if (g_tcp_services[i].own_port == port) return true;
    return false;
}

int own_listen(uint32_t addr, uint16_t port, int service) {
    // Never a port a node service holds, nor one another listener has.
    if (service_port(port)) return -9;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if ((t->key.local_addr == addr || t->key.local_addr == 0) && t->key.local_port == port &&
            t->key.remote_addr == 0 && t->key.remote_port == 0)
            return -9;
    if (ip_local_add(addr) < 0) return -1;
    Tcb* t = tcp_tcb_new(tcp_key(addr, port, 0, 0));
    if (!t) {
        ip_local_release(addr);
        return -1;
    }
    t->app_id = static_cast<uint8_t>(service);
    return t->handle;
}

int own_unlisten(uint32_t addr, uint16_t port) {
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->key.local_addr == addr && t->key.local_port == port && t->key.remote_addr == 0 &&
            t->key.remote_port == 0 && t->state == TCP_CLOSED) {
            tcp_tcb_free(t);
            return 0;
        }
    return -1;
}

} // namespace

bool tcp_port_in_use(uint16_t port) {
    if (!s_installed) return false;
    for (uint16_t p : k_reserved_ports)
        if (p == port) return true;
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->key.local_port == port) return true;
    return false;
}

const StreamOps g_tcp_own_ops = {own_stream_open, own_close, own_recv,
                                 own_send,        own_poll,  own_status};

int tcp_stack_for(const void* far, const void* local) {
    uint32_t remote = 0, here = 0;
    uint16_t remote_port = 0, here_port = 0;
    if (!s_installed || !ipv4_of(far, &remote, &remote_port)) return SK_TCP;
    // By where the far end is routed, or for a listening open by the local
    // address it listens on.
    if (remote_port != 0) return ip_is_host_route(remote) != 0 ? SK_TCP : SK_ITCP;
    return ipv4_of(local, &here, &here_port) && here && ip_is_local(here) ? SK_ITCP : SK_TCP;
}

int tcp_open_either(const void* far, const void* local, const StreamOps** ops) {
    *ops = tcp_stack_for(far, local) == SK_ITCP ? &g_tcp_own_ops : &g_tsock_ops;
    return (*ops)->open(nullptr, 0, far, local, 0);
}

int tcp_listen(const void* addr, int service) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (own_listen_addr(addr, &ip, &port)) return own_listen(ip, port, service);
    return tsock_listen(addr, service);
}

int tcp_unlisten(const void* addr) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (own_listen_addr(addr, &ip, &port)) return own_unlisten(ip, port);
    return tsock_unlisten(addr, 0);
}

uint16_t tcp_ephemeral_port() {
    if (s_ephemeral == 0) s_ephemeral = static_cast<uint16_t>(g_node_time);
    s_ephemeral++;
    if (s_ephemeral < 1000) s_ephemeral = static_cast<uint16_t>(s_ephemeral + 1000);
    return s_ephemeral;
}

void tcp_ephemeral_reset() {
    s_ephemeral = 0;
}

void tcp_install() {
    s_installed = true;
    transport_tcp_open_set(
        [](const void* far, const StreamOps** ops) { return tcp_open_either(far, nullptr, ops); });
}

int tcp_init() {
    tcp_isn_rekey();
    tcp_gone_clear();
    int max = g_cfg.max_tcp;
    if (max > TCP_HANDLE_MAX) max = TCP_HANDLE_MAX;
    // The sysop's SYNCACHESIZE and SYNCACHELIFE (their defaults unless set).
    if (tcp_pool_init(max) < 0 || tcp_syncache_init(g_cfg.syn_cache_size) < 0) return -2;
    tcp_syncache_set_life(g_cfg.syn_cache_life);
    return 0;
}

void tcp_deinit() {
    tcp_syncache_free();
    tcp_pool_free();
    tcp_syncache_set_life(TCP_SYNCACHE_LIFE_DEFAULT);
    tcp_ephemeral_reset();
}

void tcp_sweep() {
    Tcb* next = nullptr;
    for (Tcb* t = g_tcb_list; t; t = next) {
        next = list_next(t);
        if (t->key.remote_addr && ip_is_banned(t->key.remote_addr)) {
            tcp_abort(t);
            continue;
        }
        if (t->state == TCP_SYN_RCVD &&
            static_cast<int32_t>(g_node_time) - t->last_activity > TCP_SYN_RCVD_IDLE_S)
            tcp_abort(t);
    }
    tcp_syncache_age();
}
