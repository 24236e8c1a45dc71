// Frame taps (per family 2, 3, 6) and the listen/unlisten router.
#include "session/listeners.h"

#include "base/mem.h"
#include "base/settings.h"
#include "netrom/nr.h"
#include <cstring>
#include "ip/ip.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "link/listener.h"
#include "link/port.h"

namespace {
SockListener* s_taps_ip;
SockListener* s_taps_ax25;
SockListener* s_taps_netrom;

// The IP stack keeps one tap of its own for the family-2 taps, in place
// while any of them is: datagrams received (direction 2) and sent (130).
void ip_to_taps(void*, int port, int direction, const uint8_t* data, int length) {
    sock_listener_deliver(SA_IPV4, port, (direction & 0x80) ? TAP_DIR_SENT : TAP_DIR_RECEIVED, data,
                          length);
}

void ip_taps_follow() {
    ip_tap_remove(0, ip_to_taps, nullptr);
    if (s_taps_ip) ip_tap_add(0, TAP_RECEIVED | TAP_SENT, ip_to_taps, nullptr);
}
} // namespace

SockListener** sock_listener_list(int family) {
    switch (family) {
    case SA_IPV4: return &s_taps_ip;
    case SA_AX25: return &s_taps_ax25;
    case SA_NETROM: return &s_taps_netrom;
    default: return nullptr;
    }
}

SockListener* sock_listener_find(SockListener* list, int port, SockTapCallback callback,
                                 void* user) {
    for (SockListener* l = list; l; l = list_next(l)) {
        if (l->port != 0 && l->port != port) continue;
        if (l->callback != callback) continue;
        if (user && l->user != user) continue;
        return l;
    }
    return nullptr;
}

int sock_listener_add(int family, int port, SockTapCallback callback, void* user, int direction) {
    SockListener** list = sock_listener_list(family);
    if (!list) return -8;
    if (sock_listener_find(*list, port, callback, user)) return -9;
    SockListener* l = mem_new<SockListener>();
    if (!l) return -2;
    l->port = port;
    l->callback = callback;
    l->user = user;
    l->direction = static_cast<uint8_t>(direction);
    list_append(list, l);
    if (family == SA_IPV4) ip_taps_follow();
    return 0;
}

int sock_listener_remove(int family, int port, SockTapCallback callback, void* user) {
    SockListener** list = sock_listener_list(family);
    if (!list) return -8;
    SockListener* l = sock_listener_find(*list, port, callback, user);
    if (!l) return -7;
    list_remove(list, l);
    mem_free(l);
    if (family == SA_IPV4) ip_taps_follow();
    return 0;
}

void sock_listener_deliver(int family, int port, int direction, const uint8_t* frame, int length) {
    SockListener** list = sock_listener_list(family);
    if (!list) return;
    uint8_t want = direction == TAP_DIR_SENT ? TAP_SENT : TAP_RECEIVED;
    SockListener* next = nullptr;
    for (SockListener* l = *list; l; l = next) {
        next = list_next(l); // a callback may remove its own tap
        if ((l->port == 0 || l->port == port) && (l->direction & want) && l->callback)
            l->callback(l->user, port, direction, frame, length);
    }
}

void sock_ax25_tap(Port* port, int kind, const uint8_t* frame, int len) {
    if (!port || !s_taps_ax25) return;
    sock_listener_deliver(SA_AX25, port->number, (kind & 0x80) ? TAP_DIR_SENT : TAP_DIR_RECEIVED,
                          frame, len);
}

void sock_listener_free_all() {
    list_free_all(&s_taps_ip);
    ip_taps_follow();
    list_free_all(&s_taps_ax25);
    list_free_all(&s_taps_netrom);
}

namespace {
// AX.25 callsign listeners go to the registry of the numbered port, or of
// every port for number 0.
int ax25_listen(const Ax25SockAddr* a, int number, int type, int value, SockListenCallback callback,
                void* user, int flags, bool add) {
    int done = 0, rc = 0;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (number != 0 && p->number != number) continue;
        if (add) {
            int r = ax25_listen_add(&p->registry, a->call, type, value, callback,
                                    reinterpret_cast<uintptr_t>(user), flags);
            if (r < 0) rc = r;
        } else {
            ax25_listen_remove(&p->registry, a->call, type, value);
        }
        done++;
    }
    if (!done) return -7;
    return rc;
}
// A NET/ROM listener: its node callsign answers circuits and datagrams; a
// node other than this one is advertised as a local node entry with the
// quality in the flags' high byte.
int netrom_listen(const uint8_t* a, int type, int value, SockListenCallback callback, void* user,
                  int flags) {
    NrLocalNode node{};
    std::memcpy(node.call, a + 1, AX25_ADDR_LEN);
    auto u = reinterpret_cast<uintptr_t>(user);
    if (ax25_addr_compare(node.call, g_nodecall_addr) == AX25_ADDR_SAME)
        return nr_listen(node.call, type, value, callback, u, flags & 0xFF);
    return nr_add_local_node(&node, type, value, callback, u, flags & 0xFF, (flags >> 8) & 0xFF);
}
} // namespace

int sock_listen(const void* addr, int number, int type, int value, SockListenCallback callback,
                void* user, int flags) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (!a) return -8;
    if (type == SOCK_T_STREAM || type == SOCK_T_SEQPACKET) callback = nullptr;
    if (type == SOCK_T_DGRAM) value = 0;
    switch (a[0]) {
    case SA_NAME:
        return sock_app_add(reinterpret_cast<const char*>(a + 1), value, number, flags);
    case SA_IPV4:
        if (type == SOCK_T_STREAM) {
            // Accepted connections become sessions of the service in value.
            int rc = tcp_listen(a, value);
            return rc < 0 ? rc : 0;
        }
        // Datagram and raw IP listeners belong to the node's own IP stack.
        (void)user;
        return -8;
    case SA_AX25:
        return ax25_listen(reinterpret_cast<const Ax25SockAddr*>(a), number, type, value, callback,
                           user, flags, true);
    case SA_NETROM:
        return netrom_listen(a, type, value, callback, user, flags);
    default: return -8;
    }
}

int sock_unlisten(const void* addr, int number, int type, int value) {
    const uint8_t* a = static_cast<const uint8_t*>(addr);
    if (!a) return -8;
    if (type == SOCK_T_DGRAM) value = 0; // as sock_listen registered it
    switch (a[0]) {
    case SA_NAME: return sock_app_remove(reinterpret_cast<const char*>(a + 1));
    case SA_IPV4:
        if (type == SOCK_T_STREAM) return tcp_unlisten(a);
        return -8;
    case SA_AX25:
        return ax25_listen(reinterpret_cast<const Ax25SockAddr*>(a), number, type, value, nullptr,
                           nullptr, 0, false);
    case SA_NETROM: {
        NrLocalNode node{};
        std::memcpy(node.call, a + 1, AX25_ADDR_LEN);
        nr_remove_local_node(&node, type, value);
        return 0;
    }
    default: return -8;
    }
}
