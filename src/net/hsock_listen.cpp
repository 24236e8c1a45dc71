// Host TCP listeners: the table of listening sockets, the accept poll that
// turns each accepted connection into a session, and the refusal of banned
// peers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/hsock.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "net/accept_rate.h"
#include "net/net.h"
#include "platform/platform.h"
#include "base/stats.h"
#include "base/text_numbers.h"
#include "base/transport.h"

namespace {
struct ServiceName {
    int service;
    const char* name;
};
constexpr ServiceName k_service_names[] = {
    {12, "Echo"},         {13, "Discard"},      {4, "Telnet"},       {14, "Finger"},
    {15, "TTYLink"},      {10, "Chat"},         {16, "RLogin"},      {17, "FTP Server"},
    {19, "APRS Server"},  {20, "Telnet Proxy"}, {21, "HTTP Server"}, {22, "SOCKS"},
    {23, "AGWHOST"},      {25, "RHP"},          {45, "SMTP Server"}, {46, "POP3 Server"},
    {90, "AXTCP Server"}, {44, "MQTT Broker"},
};

void count_banned(int service) {
    stats_count_banned_connect(service);
    g_stats.refused_connections++;
}
} // namespace

const char* hsock_service_name(int service) {
    for (const ServiceName& s : k_service_names)
        if (s.service == service) return s.name;
    return "";
}

const char* hsock_server_name(int service, char* buffer, size_t size) {
    const char* name = hsock_service_name(service);
    size_t n = std::strlen(name);
    bool named = (n >= 6 && strcasecmp(name + n - 6, "Server") == 0) ||
                 (n >= 6 && strcasecmp(name + n - 6, "Broker") == 0);
    std::snprintf(buffer, size, named ? "%s" : "%s server", name);
    return buffer;
}

int hsock_listen_socket(uint16_t port, uint32_t addr) {
    int s = hsock_socket(SOCK_STREAM, 0);
    if (s < 0) return s;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = hsock_bind(s, addr, port);
    // The longest queue of waiting connections the system allows (it cuts
    // a larger number to its own maximum): a burst of clients connecting
    // at once all get through while the node is busy.
    if (rc == 0) rc = hsock_listen(s, HSOCK_BACKLOG_MAX);
    if (rc < 0) {
        hsock_close(s);
        return rc;
    }
    return s;
}

HostListener* hsock_find_listener(uint16_t port) {
    for (HostListener* l = g_host_listeners; l; l = list_next(l))
        if (l->port == port) return l;
    return nullptr;
}

int hsock_listen_service(uint16_t port, int service, uint32_t addr) {
    if (hsock_find_listener(port)) return HSOCK_PORT_IN_USE;
    int s = hsock_listen_socket(port, addr);
    if (s < 0) return s;
    HostListener* l = mem_new<HostListener>();
    if (!l) {
        hsock_close(s);
        return -2;
    }
    l->port = port;
    l->service = static_cast<uint16_t>(service);
    l->socket = s;
    list_append(&g_host_listeners, l);
    // A connection arriving ends the main loop's idle wait at once.
    plat_watch_fd(s);
    return s;
}

int hsock_unlisten(uint16_t port) {
    HostListener* l = hsock_find_listener(port);
    if (!l) return -1;
    list_remove(&g_host_listeners, l);
    hsock_close(l->socket);
    mem_free(l);
    return 0;
}

int hsock_accept_socket(int listen_sock, HostPeer* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Non-blocking and not inherited by the programs the node starts, in
    // the one call that takes the connection.
    int s =
        accept4(listen_sock, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return -1;
    hsock_set_nodelay(s);
    if (peer) {
        peer->addr = ntohl(sa.sin_addr.s_addr);
        peer->port = ntohs(sa.sin_port);
    }
    if (s > g_stats.highest_socket) g_stats.highest_socket = s;
    return s;
}

int hsock_listen_queue(int listen_sock) {
    // The system counts a listener's waiting connections where it counts a
    // connection's unacknowledged segments.
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(listen_sock, IPPROTO_TCP, TCP_INFO, &info, &len) < 0) return 0;
    return static_cast<int>(info.tcpi_unacked);
}

int hsock_listen_ephemeral(uint32_t addr) {
    int s = hsock_socket(SOCK_STREAM, 0);
    if (s < 0) return s;
    int rc = hsock_bind(s, addr, 0);
    if (rc == 0) rc = hsock_listen(s, 1);
    if (rc < 0) {
        hsock_close(s);
        return rc;
    }
    return s;
}

int hsock_accept(HostListener* listener, HostPeer* peer, int service) {
    if (!listener) return -1;
    HostPeer from{};
    int s = hsock_accept_socket(listener->socket, &from);
    if (s < 0) return -1;
    if (peer) *peer = from;
    if (ip_ban_hit(from.addr)) {
        close(s);
        char text[16];
        ip_ntoa(text, from.addr);
        ids_event(IDS_REFUSED, "Rejected TCP conn from banned IP: %s to port %u", text,
                  static_cast<unsigned>(listener->port));
        count_banned(service);
        return -1;
    }
    return s;
}

namespace {
// Connections a listener takes in one pass: every one waiting, up to so
// many and for so long, so that a flood from many addresses does not wait
// in the system's queue in front of everybody else (the session share
// and the accept rate, not the queue, then decide who gets in), while the
// sessions already in still have their turn between two passes when each
// newcomer is costly.
constexpr int k_accepted_per_pass = 64;
// Connections taken before their sessions start: the most a pass starts
// beyond its time when starts cost more than they did.
constexpr int k_batch = 16;
constexpr int64_t k_accepting_us = 10000;
// What starting a session costs, in microseconds, as the last passes found
// it: a pass takes no more connections than it can start within its time.
int64_t s_start_us = 250;
// Refused connections closed in one pass, besides those accepted.
constexpr int k_refused_per_pass = 256;
// Connections their peers reset while they waited, closed in one pass
// besides: closing one costs no more than refusing it, and a flood of
// connections opened and reset at once, counted among the refused, made
// the node busy whenever a pass found more than those waiting, though it
// took them in a fraction of its time, and held everybody else to the
// busy pace for it.
constexpr int k_reset_per_pass = 4 * k_refused_per_pass;

// An accepted connection becomes a session of the listener's service.
void start_session(HostListener* l, int s, const HostPeer& peer) {
    char text[16];
    ip_ntoa(text, peer.addr);
    log_printf(LOG_TCPH, LVL_DEBUG, "Accepted %s:%u -> %u", text, static_cast<unsigned>(peer.port),
               static_cast<unsigned>(l->port));
    int handle = tsock_host_adopt(s, 2);
    if (handle < 0) {
        close(s);
        g_stats.failed_connections++;
        return;
    }
    tsock_host_note_peer(handle, peer.addr, peer.port);
    tsock_host_count_conn();
    if (l->service < 128) g_stats.connections[l->service]++;
    if (transport_session_start(l->service, SK_TCP, handle) < 0) {
        // The handle owns the socket now: closing it releases both.
        tsock_host_close(handle);
        g_stats.failed_connections++;
    }
}

// A connection its peer reset while it waited to be taken: nobody is left
// to serve (a flood of connections opened and reset at once), and a
// session for it would hold a door until its first pass.
bool reset_while_waiting(int s) {
    int error = 0;
    socklen_t len = sizeof error;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0;
}

// Closed with a reset, as the system resets what waits at a listener that
// closes.
void close_unserved(int s) {
    linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(s);
}

bool still_listening(const HostListener* l, int socket) {
    for (const HostListener* o = g_host_listeners; o; o = list_next(o))
        if (o == l && o->socket == socket) return true;
    return false;
}

// The connections waiting at a listener become sessions, those beyond
// their address's rate are closed, up to the bounds of a pass. The pass
// takes a batch of them first and starts their sessions after, each looked
// at again for a reset: a flood of connections opened and reset at once
// has more of its resets in by then, where one started the moment it was
// taken would hold a door, and push out someone else's, until the node
// next reads it. A batch is no larger than the time left can start.
struct Taken {
    int s;
    HostPeer peer;
};

// Starts the sessions of a batch; false when the listener closed meanwhile
// (what is left of the batch is reset).
bool start_batch(HostListener* l, int socket, Taken* taken, int n) {
    int64_t starting = plat_monotonic_us();
    int started = 0;
    bool listening = true;
    for (int i = 0; i < n; i++) {
        // A session's start may close listeners, this one too.
        if (listening && i > 0) listening = still_listening(l, socket);
        if (!listening) {
            close_unserved(taken[i].s);
            continue;
        }
        if (reset_while_waiting(taken[i].s)) {
            close(taken[i].s);
            continue;
        }
        start_session(l, taken[i].s, taken[i].peer);
        started++;
    }
    if (started) {
        int64_t each = (plat_monotonic_us() - starting) / started;
        s_start_us += (each - s_start_us) / 4;
        if (s_start_us < 1) s_start_us = 1;
    }
    return listening && still_listening(l, socket);
}

void accept_ready(HostListener* l) {
    uint32_t now = plat_tick_ms();
    int socket = l->socket;
    int accepted = 0, refused = 0, reset = 0;
    int64_t began = plat_monotonic_us();
    for (bool more = true; more;) {
        Taken taken[k_batch];
        int n = 0;
        while (n < k_batch) {
            if (accepted == k_accepted_per_pass || refused == k_refused_per_pass ||
                reset == k_reset_per_pass ||
                plat_monotonic_us() - began + n * s_start_us >= k_accepting_us) {
                // The pass could not take them all: they come faster than
                // the node takes them.
                if (hsock_listen_queue(socket) > 0) accept_rate_busy(now);
                more = false;
                break;
            }
            HostPeer peer{};
            int s = hsock_accept(l, &peer, l->service);
            if (s < 0) {
                // Nobody waiting, or a banned peer turned away (its
                // address is known): the next may wait behind it.
                if (!peer.addr) {
                    more = false;
                    break;
                }
                refused++;
                continue;
            }
            if (!accept_rate_allows(peer.addr, now)) {
                close(s);
                g_stats.refused_connections++;
                refused++;
                continue;
            }
            if (reset_while_waiting(s)) {
                close(s);
                reset++;
                continue;
            }
            taken[n++] = Taken{s, peer};
            accepted++;
        }
        if (n && !start_batch(l, socket, taken, n)) return;
    }
}
} // namespace

void hsock_poll() {
    udp_host_poll();
    accept_rate_report(plat_tick_ms());
    // Raw sockets of IP protocols 94 and 4 belong to the node's IP stack and
    // are read by it once it opens them.
    // Only a listener the wait found ready has a connection waiting. The
    // ready ones are listed first: a session start may close listeners,
    // and each is served only while it is still there.
    constexpr int k_ready_max = 64;
    HostListener* ready[k_ready_max];
    int sockets[k_ready_max];
    int n = 0;
    for (HostListener* l = g_host_listeners; l && n < k_ready_max; l = list_next(l)) {
        if (l->service == SV_AXTCP || !plat_fd_ready(l->socket)) continue;
        ready[n] = l;
        sockets[n++] = l->socket;
    }
    for (int i = 0; i < n; i++)
        if (still_listening(ready[i], sockets[i])) accept_ready(ready[i]);
}

void hsock_list_listeners(Out* os) {
    txt_printf(os, TXT_TCP_LISTENERS, "Windows");
    txt_printf(os, TXT_LISTENERS_HEAD);
    for (HostListener* l = g_host_listeners; l; l = list_next(l)) {
        char where[40] = "";
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        if (getsockname(l->socket, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            char addr[16];
            ip_ntoa(addr, ntohl(sa.sin_addr.s_addr));
            std::snprintf(where, sizeof where, "%-15s  %-5u", addr,
                          static_cast<unsigned>(ntohs(sa.sin_port)));
        }
        out_printf(os, "  %-22s  %s\r", where, hsock_service_name(l->service));
    }
    txt_printf(os, TXT_END_OF_LIST);
}

const char* hsock_strerror(int error) {
    return plat_error_text(plat_errno_of_wsa(error < 0 ? -error : error));
}
