// RHP handles as the RHP transport of session streams: accepting incoming
// connections on listening handles, session data to the client as numbered
// "recv" notifications, client data to the session, flow control both ways.
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/transport.h"
#include "link/listener.h"
#include "session/own_names.h"
#include "session/rhp.h"

namespace {
constexpr int RHP_PACLEN = 256;
constexpr int ERR_UNKNOWN = -7;

bool same_ipv4(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 12) == 0;
}

// Whether an address a listener holds takes the one a connection came to
// (or from, for the remote side); an inet listener's zero address or port
// takes any.
bool addr_takes(const SockAddr& held, const uint8_t* given, bool wildcards) {
    if (held.b[0] != given[0]) return false;
    switch (given[0]) {
    case SA_NAME:
        return std::strncmp(reinterpret_cast<const char*>(held.b + 1),
                            reinterpret_cast<const char*>(given + 1), SOCKADDR_NAME_MAX) == 0;
    case SA_IPV4: {
        if (same_ipv4(held.b, given)) return true;
        if (!wildcards) return false;
        uint32_t a = sock_addr_ipv4(held.b), p = sock_addr_port(held.b);
        return (a == 0 || a == sock_addr_ipv4(given)) && (p == 0 || p == sock_addr_port(given));
    }
    case SA_AX25:
        return ax25_addr_compare(held.b + 1, given + 1) == AX25_ADDR_SAME;
    case SA_NETROM:
        return ax25_addr_compare(held.b + 1, given + 1) == AX25_ADDR_SAME &&
               ax25_addr_compare(held.b + 8, given + 8) == AX25_ADDR_SAME &&
               std::memcmp(held.b + 16, given + 16, 2) == 0;
    default:
        return false;
    }
}

// Whether a listener opened for every SSID of its callsign takes a
// connection to this one: never to a name the node answers to itself.
bool any_ssid_takes(const RhpHandle* h, const uint8_t* local) {
    return local[0] == SA_AX25 && h->local.b[0] == SA_AX25 && h->listening &&
           !(h->sock_flags & RHP_ACTIVE) && (h->sock_flags & LISTEN_ANY_SSID) &&
           ax25_addr_compare(h->local.b + 1, local + 1) == AX25_ADDR_SAME_CALL &&
           !node_owns_call(local + 1);
}

// The handle that takes a connection: one on the very address comes before
// one for every SSID of the call, whichever was opened first.
RhpHandle* listener_find(const uint8_t* local, const uint8_t* remote) {
    RhpHandle* any = nullptr;
    for (RhpConn* c = g_rhp_conns; c; c = list_next(c))
        for (RhpHandle* h = c->handles; h; h = list_next(h)) {
            // Packet streams are connected sockets as well: a passive seqpkt
            // "open" registers for them and must be able to take them.
            bool connected = h->mode == RHPM_STREAM || h->mode == RHPM_SEQPKT;
            if (!connected) continue;
            bool exact = addr_takes(h->local, local, false);
            if (!exact && (any || !any_ssid_takes(h, local))) continue;
            if (h->remote.b[0] && !(remote && addr_takes(h->remote, remote, true))) continue;
            if (exact) return h;
            any = h;
        }
    return any;
}

int poll_bits(const RhpHandle* h) {
    return SP_IDLE | ((h->client_flags & RHPF_HOLD) ? 0 : SP_ROOM) | (h->rxq ? 0 : 0x10);
}
} // namespace

const StreamOps g_rhp_stream_ops = {rhp_stream_open, rhp_stream_close, rhp_stream_recv,
                                    rhp_stream_send, rhp_stream_poll,  rhp_stream_status};

int rhp_stream_open(Out*, int number, const void* local, const void* remote, int) {
    auto* l = static_cast<const uint8_t*>(local);
    auto* r = static_cast<const uint8_t*>(remote);
    // A named application: the caller's name comes first, the application's second.
    bool name = l && l[0] == SA_NAME;
    if (name) std::swap(l, r);
    RhpHandle* lis = name ? rhp_handle_find(number) : l ? listener_find(l, r) : nullptr;
    if (!lis) {
        log_printf(LOG_RHP, LVL_DEBUG, "No listener");
        return -1;
    }
    if (!(lis->client_flags & RHPF_CONOK)) {
        log_printf(LOG_RHP, LVL_DEBUG, "Can't accept - CONOK is OFF");
        return -1;
    }
    RhpHandle* child = rhp_handle_new(lis->conn);
    if (!child) return -2;
    if (l) std::memcpy(child->local.b, l, static_cast<size_t>(sock_addr_len(l)));
    if (r) std::memcpy(child->remote.b, r, static_cast<size_t>(sock_addr_len(r)));
    child->family = lis->family;
    child->local_family = lis->local_family;
    child->mode = lis->mode;
    child->port = lis->port;
    child->protocol = lis->protocol;
    child->sock_flags = lis->sock_flags | RHP_ACTIVE;
    char rtext[100] = "", ltext[100] = "";
    if (r) rhp_addr_text(r, rtext, sizeof rtext);
    if (l) rhp_addr_text(l, ltext, sizeof ltext);
    RhpMembers m;
    m.add("\"child\": %d", child->number);
    m.add_quoted("remote", rtext);
    m.add_quoted("local", ltext);
    m.add(", \"port\": \"%d\"", lis->port);
    if (!m.fits() || rhp_notify(lis, true, "accept", m.text, nullptr, 0) < 0) {
        rhp_handle_release(child);
        return -2;
    }
    child->state = 2;
    return child->number;
}

int rhp_stream_close(int handle) {
    RhpHandle* h = rhp_handle_find(handle);
    if (!h) return ERR_UNKNOWN;
    rhp_notify(h, true, "close", nullptr, nullptr, 0);
    rhp_handle_release(h);
    return 0;
}

Mbuf* rhp_stream_recv(int handle) {
    RhpHandle* h = rhp_handle_find(handle);
    if (!h) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&h->rxq));
    if (!b) return nullptr;
    h->rxq_bytes -= b->count;
    if (h->rxq_bytes < RHP_UNBUSY_BELOW && (h->status_flags & RHPS_BUSY)) {
        h->status_flags &= static_cast<uint8_t>(~RHPS_BUSY);
        rhp_notify_status(h);
    }
    return b;
}

int rhp_stream_send(Mbuf* b, int handle) {
    RhpHandle* h = rhp_handle_find(handle);
    if (!h) return ERR_UNKNOWN;
    if (!b || (h->client_flags & RHPF_HOLD)) return -1;
    int rc = rhp_notify(h, true, "recv", nullptr, b->data, b->count);
    if (rc < 0) return rc == -1 ? -2 : rc; // the buffer stays with the session
    mbuf_free(b);
    return 0;
}

int rhp_stream_poll(int handle) {
    RhpHandle* h = rhp_handle_find(handle);
    if (!h) return ERR_UNKNOWN;
    return make_poll_word(h->state, poll_bits(h));
}

int rhp_stream_status(int handle, int request, void* argument) {
    RhpHandle* h = rhp_handle_find(handle);
    if (!h) return ERR_UNKNOWN;
    if (request == STATUS_GET) {
        if (argument) {
            auto* st = static_cast<StreamStatus*>(argument);
            *st = StreamStatus{};
            st->kind = SK_RHP;
            char text[100];
            rhp_addr_text(&h->local, text, sizeof text);
            std::snprintf(st->remote_name, sizeof st->remote_name, "%.29s", text);
            st->packet_length = RHP_PACLEN;
            st->flags = static_cast<uint32_t>(poll_bits(h));
        }
        return h->state;
    }
    if (request == STATUS_NOTE_STATE) {
        bool up = argument && *static_cast<const int*>(argument) == 2;
        if (up) {
            h->status_flags |= RHPS_CONNECTED;
            h->state = 2;
        } else {
            h->status_flags &= static_cast<uint8_t>(~RHPS_CONNECTED);
        }
        rhp_notify_status(h);
    }
    return 0;
}
