// Host TCP handles: connections on the operating system's stack, numbered
// from 1000 so they never collide with the node's own TCP handles.
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"
#include "base/runtime.h"
#include "base/stats.h"

#include <sys/socket.h> // MSG_PEEK

namespace {
struct HostTcp {
    int socket;    // -1 when free
    int state;     // 1 connecting, 2 connected (incoming), 3 listening
    uint32_t peer; // listening: the only address whose connection is taken (0 any)
    bool counted;  // counted as a current connection of the host stack
    HostTcpInfo info;
};
HostTcp s_slots[TSOCK_HOST_MAX];
bool s_ready;
uint32_t s_connections;

void ready() {
    if (s_ready) return;
    for (HostTcp& h : s_slots)
        h = HostTcp{-1, 0, 0, false, {}};
    s_ready = true;
}

HostTcp* slot_of(int handle) {
    ready();
    int i = handle - TSOCK_HOST_BASE;
    if (i < 0 || i >= TSOCK_HOST_MAX || s_slots[i].socket < 0) return nullptr;
    return &s_slots[i];
}

// A connection counts once it is made: accepted, or connected by us.
void count_connected(HostTcp* h, bool incoming) {
    if (h->counted) return;
    h->counted = true;
    g_stats.htcp_total++;
    if (++g_stats.htcp_now > g_stats.htcp_peak) g_stats.htcp_peak = g_stats.htcp_now;
    if (incoming)
        g_stats.htcp_conn_in++;
    else
        g_stats.htcp_conn_out++;
}
} // namespace

int tsock_host_adopt(int sock, int state) {
    ready();
    if (sock < 0) return -WSA_ENOTSOCK;
    for (int i = 0; i < TSOCK_HOST_MAX; i++) {
        if (s_slots[i].socket >= 0) continue;
        s_slots[i] = HostTcp{sock, state, 0, false, {}};
        HostTcpInfo& info = s_slots[i].info;
        info.outgoing = state == 1;
        info.created = info.last_activity = g_node_time;
        if (state == 2) count_connected(&s_slots[i], true);
        // Data arriving ends the idle wait; the handle comes back with it, so
        // the session that waits on it is found without a search.
        plat_watch_socket_tag(sock, static_cast<uint32_t>(TSOCK_HOST_BASE + i));
        return TSOCK_HOST_BASE + i;
    }
    return -WSA_EMFILE;
}

int tsock_host_open(uint32_t addr, uint16_t port) {
    int sock = hsock_tcp_socket();
    if (sock < 0) return sock;
    int rc = hsock_connect(sock, addr, port);
    if (rc < 0) {
        hsock_close(sock);
        return rc;
    }
    int handle = tsock_host_adopt(sock, 1);
    if (handle < 0) hsock_close(sock);
    return handle;
}

int tsock_host_listen(uint32_t local_addr, uint32_t peer_addr) {
    int sock = hsock_listen_ephemeral(local_addr);
    if (sock < 0) return sock;
    int handle = tsock_host_adopt(sock, 3);
    if (handle < 0) {
        hsock_close(sock);
        return handle;
    }
    slot_of(handle)->peer = peer_addr;
    return handle;
}

int tsock_host_accept_peer(int handle) {
    HostTcp* h = slot_of(handle);
    if (!h || h->state != 3) return -1;
    if (!plat_fd_ready(h->socket)) return 0;
    // Connections from anyone but the peer are closed as they come, so a
    // stranger can neither take the transfer nor fill the backlog.
    for (int i = 0; i < 8; i++) {
        HostPeer from{};
        int s = hsock_accept_socket(h->socket, &from);
        if (s < 0) return 0;
        if (h->peer && from.addr != h->peer) {
            hsock_close(s);
            g_stats.refused_connections++;
            char text[16];
            ip_ntoa(text, from.addr);
            ids_event(IDS_ATTACK, "%s tried a data connection meant for another address", text);
            continue;
        }
        hsock_close(h->socket);
        h->socket = s;
        h->state = 2;
        h->info.last_activity = g_node_time;
        count_connected(h, true);
        plat_watch_socket_tag(s, static_cast<uint32_t>(handle));
        tsock_host_note_peer(handle, from.addr, from.port);
        return 1;
    }
    return 0;
}

uint16_t tsock_local_port(int handle) {
    HostTcp* h = slot_of(handle);
    return h ? hsock_local_port(h->socket) : 0;
}

int tsock_host_state(int handle) {
    HostTcp* h = slot_of(handle);
    return h ? h->state : -1;
}

void tsock_host_set_state(int handle, int state) {
    HostTcp* h = slot_of(handle);
    if (!h) return;
    h->state = state;
    if (state == 2) count_connected(h, !h->info.outgoing);
}

bool tsock_host_info(int handle, HostTcpInfo* info) {
    HostTcp* h = slot_of(handle);
    if (!h) return false;
    *info = h->info;
    return true;
}

int tsock_host_socket(int handle) {
    HostTcp* h = slot_of(handle);
    return h ? h->socket : -1;
}

namespace {
// The result of a send on the handle, its bytes counted.
int counted_sent(HostTcp* h, int n) {
    if (n > 0) {
        util_counter_add(&h->info.bytes_sent, static_cast<uint32_t>(n));
        h->info.last_activity = g_node_time;
    }
    return n;
}
} // namespace

int tsock_host_send(int handle, const void* data, int length, int flags) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    return counted_sent(h, hsock_send(h->socket, data, length, flags));
}

int tsock_host_sendv(int handle, const HsockPiece* pieces, int count, int flags) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    return counted_sent(h, hsock_sendv(h->socket, pieces, count, flags));
}

int tsock_host_sendfile(int handle, int fd, int64_t* offset, int length) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    return counted_sent(h, hsock_sendfile(h->socket, fd, offset, length));
}

int tsock_host_recv(int handle, void* buffer, int size, int flags) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    int n = hsock_recv(h->socket, buffer, size, flags);
    if (n > 0 && !(flags & MSG_PEEK)) {
        util_counter_add(&h->info.bytes_rcvd, static_cast<uint32_t>(n));
        h->info.last_activity = g_node_time;
    }
    return n;
}

int tsock_host_splice_in(int handle, int pipe_w, int size) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    int n = hsock_splice_in(h->socket, pipe_w, size);
    if (n > 0) {
        util_counter_add(&h->info.bytes_rcvd, static_cast<uint32_t>(n));
        h->info.last_activity = g_node_time;
    }
    return n;
}

int tsock_host_close(int handle) {
    HostTcp* h = slot_of(handle);
    if (!h) return -WSA_ENOTSOCK;
    tsock_host_forget(handle); // the stream side's queue and flags go too
    // A handle's socket is made close-on-exec (hsock_socket, accept4) and
    // never duplicated: this close is its last and takes it out of the
    // wait's set without a call of its own.
    plat_unwatch_closing(h->socket);
    hsock_close(h->socket);
    if (h->counted && g_stats.htcp_now > 0) g_stats.htcp_now--;
    *h = HostTcp{-1, 0, 0, false, {}};
    return 0;
}

int tsock_host_drop(int handle) {
    // Releases the handle; the socket goes with it, so nothing is left open.
    return tsock_host_close(handle);
}

void tsock_host_count_conn() {
    s_connections++;
}

void tsock_host_close_all() {
    ready();
    for (int i = 0; i < TSOCK_HOST_MAX; i++)
        if (s_slots[i].socket >= 0) tsock_host_close(TSOCK_HOST_BASE + i);
}
