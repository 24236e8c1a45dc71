// RHP requests that make and set up sockets: socket, bind, listen, connect
// and open, with the connect of stream handles through a session and the
// frame taps of raw and trace handles.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/transport.h"
#include "link/listener.h"
#include "link/port.h"
#include "session/agw_server.h"
#include "session/listeners.h"
#include "session/own_names.h"
#include "session/rhp.h"
#include "session/session.h"

namespace {
constexpr const char* SWITCH = "SWITCH";

void* user_of(const RhpHandle* h) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(h->number));
}

bool tap_mode(int mode) {
    return mode == RHPM_RAW || mode == RHPM_TRACE;
}

// The error of a listener registration: duplicate, a family that has no
// such listeners in this node, or anything else (memory).
int listen_error(int rc) {
    return rc == -9 ? RHPE_DUPLICATE : rc == -8 ? RHPE_UNSUPPORTED : RHPE_MEMORY;
}

// Family, mode and protocol of "socket" and "open": false after the reply.
bool socket_params(const RhpRequest& rq, int* family, int* mode, int* protocol) {
    *family = rhp_family_code(rq.get("pfam"));
    if (*family < 0) {
        rhp_reply_code(rq, 0, RHPE_FAMILY);
        return false;
    }
    *mode = rhp_mode_code(rq.get("mode"));
    if (*mode < 0) {
        rhp_reply_code(rq, 0, RHPE_MODE);
        return false;
    }
    if (*mode == RHPM_SEQPKT && *family != SA_AX25) {
        rhp_reply_code(rq, 0, RHPE_PARAMETER);
        return false;
    }
    *protocol = static_cast<int>(rq.number("ptcl", 0));
    return true;
}

// Whether another handle listens on the very address of h, on a port of its.
bool address_held(const RhpHandle* h) {
    for (const RhpConn* c = g_rhp_conns; c; c = list_next(c))
        for (const RhpHandle* o = c->handles; o; o = list_next(o))
            if (o != h && o->listening && rhp_ax25_call_listener(o) && o->mode == h->mode &&
                (o->port == 0 || h->port == 0 || o->port == h->port) &&
                ax25_addr_compare(o->local.b + 1, h->local.b + 1) == AX25_ADDR_SAME)
                return true;
    return false;
}

// Registers the receiver of a handle that is not a tap: the listener of its
// address's layer, or for inet datagrams one on the node's IP stack. An
// RhpError.
int listen_on(RhpHandle* h, int number, int type, int value, int flags) {
    if (h->local.b[0] == SA_IPV4 && type != SOCK_T_STREAM) return rhp_inet_listen(h);
    bool shared = rhp_ax25_call_listener(h);
    if (shared && address_held(h)) return RHPE_DUPLICATE;
    int rc = sock_listen(&h->local, number, type, value, rhp_dgram_rx, user_of(h), flags);
    if (rc < 0 && !(shared && rc == -9)) return listen_error(rc);
    h->listening = 1;
    return RHPE_OK;
}

int tap_add(RhpHandle* h, int flags) {
    // Watching the traffic of a port is for those who may transmit on it;
    // a user watches radio ports only (a tap of every port shows a user
    // those alone).
    if (!rhp_may_transmit(h->conn)) return RHPE_UNAUTHORISED;
    if (h->port != 0 && !rhp_tap_port_ok(h->conn, h->port)) return RHPE_UNAUTHORISED;
    int rc =
        sock_listener_add(h->family, h->port, rhp_tap_rx, user_of(h), static_cast<int8_t>(flags));
    if (rc == 0) h->tapped = 1;
    return rc == 0    ? RHPE_OK
           : rc == -2 ? RHPE_MEMORY
           : rc == -9 ? RHPE_DUPLICATE
           : rc == -8 ? RHPE_UNSUPPORTED
                      : RHPE_UNSPECIFIED;
}

// Whether the handle may take what arrives for its local address: a named
// application is the sysop's, under a name a user can type and never one
// the node answers to itself; nobody takes the connections of a callsign
// the node answers to, read as the node reads a name, nor listens on a
// callsign no station can call. A user's listener takes one SSID of his
// call or all of them, and no more: the registry's other flags make the
// call one of the node's own, which the node digipeats through and
// answers for on the air. A callsign an AGWPE client registered is that
// client's: its stations' connects reach the client. An RhpError.
int listener_error(const RhpHandle* h) {
    const RhpConn* c = h->conn;
    bool streams = h->mode == RHPM_STREAM || h->mode == RHPM_SEQPKT;
    const uint8_t* b = h->local.b;
    switch (b[0]) {
    case SA_NAME: {
        if (!rhp_is_sysop(c)) return RHPE_UNAUTHORISED;
        // The name as the application table keeps it.
        char name[NAMED_APP_NAME_MAX + 1];
        std::memcpy(name, b + 1, NAMED_APP_NAME_MAX);
        name[NAMED_APP_NAME_MAX] = 0;
        if (node_owns_name(name)) return RHPE_DUPLICATE;
        return node_name_is_one_word(name) ? RHPE_OK : RHPE_LOCAL;
    }
    case SA_IPV4:
        return rhp_inet_listener_error(h);
    case SA_AX25:
    case SA_NETROM:
        if (!streams) return RHPE_OK;
        if (!rhp_is_sysop(c) && (h->sock_flags & (LISTEN_OWN_CALL | LISTEN_PORT_CALL)))
            return RHPE_UNAUTHORISED;
        if (node_owns_call_as_read(b + 1)) return RHPE_DUPLICATE;
        if (b[0] == SA_AX25 && !(h->sock_flags & LISTEN_ANY_SSID) && agws_find_client(b + 1))
            return RHPE_DUPLICATE;
        return node_call_is_one_word(b + 1) ? RHPE_OK : RHPE_LOCAL;
    default:
        return RHPE_OK;
    }
}

// The shell sessions of "SWITCH" tell the client at once.
void switch_connected(RhpHandle* h) {
    rhp_notify_status(h);
    static constexpr char text[] = "Connected to SWITCH\r";
    rhp_notify(h, true, "recv", nullptr, reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
}

// Connects a stream or seqpkt handle through a new session whose uplink is
// the handle: RHPE_OK, or the error.
int rhp_connect(RhpHandle* h) {
    bool shell = h->family == SA_NAME;
    if (int code = rhp_local_error(h->conn, h->local, h->mode)) return code;
    if (h->family == SA_IPV4) {
        if (int code = rhp_inet_dest_error(h->conn, sock_addr_ipv4(h->remote.b))) return code;
    }
    Session* s = sess_create(shell ? SV_HOST : SV_RHP, SK_RHP, h->number);
    if (!s) return RHPE_MEMORY;
    if (shell) {
        h->state = 2;
        h->status_flags |= RHPS_CONNECTED;
        return RHPE_OK;
    }
    int kind = h->family == SA_IPV4 ? SK_TCP : h->family == SA_AX25 ? SK_L2 : SK_L4;
    int rc = sess_downlink_open(s, kind, h->mode == RHPM_SEQPKT ? 4 : 0, h->port, &h->remote,
                                &h->local, nullptr);
    if (rc < 0) {
        // The session goes without touching the handle it was made for.
        stream_detach(&s->uplink);
        sess_set_kind(s, KD_DEAD);
        h->state = 0;
        return rc == -4 ? RHPE_ROUTE : RHPE_MEMORY;
    }
    h->state = 1;
    return RHPE_OK;
}

// "SWITCH" turns a handle into a named-application one: its local address
// becomes a name made of the old address's text.
void to_switch(RhpHandle* h) {
    h->family = SA_NAME;
    if (h->local.b[0] == SA_NAME) return;
    char text[64];
    rhp_addr_text(&h->local, text, sizeof text);
    text[10] = 0;
    h->local = SockAddr{};
    sock_addr_set_name(&h->local, text);
}
} // namespace

void rhp_req_socket(const RhpRequest& rq) {
    int family, mode, protocol;
    if (!socket_params(rq, &family, &mode, &protocol)) return;
    RhpHandle* h = rhp_handle_new(rq.conn);
    if (!h) {
        rhp_reply_code(rq, 0, RHPE_MEMORY);
        return;
    }
    h->family = static_cast<uint8_t>(family);
    h->mode = static_cast<uint8_t>(mode);
    h->protocol = static_cast<int16_t>(protocol);
    rhp_reply_code(rq, h->number, RHPE_OK);
}

void rhp_req_bind(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    if (h->bind & RHPB_BOUND) {
        rhp_reply(rq, 0, RHPE_UNSUPPORTED, "Already bound", nullptr);
        return;
    }
    if (const char* local = rq.get("local")) {
        if (h->mode == RHPM_RAW) {
            rhp_reply_code(rq, h->number, RHPE_UNSUPPORTED);
            return;
        }
        if (rhp_addr_parse(h->family, local, &h->local, true) < 0) {
            rhp_reply_code(rq, h->number, RHPE_LOCAL);
            return;
        }
        if (int code = rhp_local_error(rq.conn, h->local, h->mode)) {
            h->local = SockAddr{};
            rhp_reply_code(rq, h->number, code);
            return;
        }
        h->local_family = h->family;
    } else if (h->mode != RHPM_RAW) {
        rhp_reply_code(rq, h->number, RHPE_LOCAL);
        return;
    }
    long port = rq.number("port", 0);
    if (port != 0 && !port_find(static_cast<int>(port))) {
        rhp_reply_code(rq, 0, RHPE_PORT);
        return;
    }
    h->port = static_cast<int32_t>(port);
    if (tap_mode(h->mode) && !rq.get("port")) {
        rhp_reply(rq, 0, RHPE_PORT, "Missing port", nullptr);
        return;
    }
    if (h->mode == RHPM_DGRAM && h->family != SA_NAME) {
        int code = listen_on(h, h->port, SOCK_T_DGRAM, 0, 0);
        if (code != RHPE_OK) {
            rhp_reply_code(rq, h->number, code);
            return;
        }
    }
    h->bind |= RHPB_BOUND;
    rhp_reply_code(rq, h->number, RHPE_OK);
}

void rhp_req_listen(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    if (!rq.get("flags")) {
        rhp_reply(rq, h->number, RHPE_PARAMETER, "Missing flags", nullptr);
        return;
    }
    h->sock_flags = static_cast<uint16_t>(rq.number("flags", 0));
    if (tap_mode(h->mode)) {
        rhp_reply_code(rq, h->number, tap_add(h, h->sock_flags));
        return;
    }
    if (h->mode != RHPM_STREAM) {
        rhp_reply_code(rq, h->number, RHPE_UNSUPPORTED);
        return;
    }
    if (!h->local.b[0]) {
        rhp_reply(rq, h->number, RHPE_LOCAL, "Not bound", nullptr);
        return;
    }
    if (h->family == SA_NETROM && rq.get("qual"))
        h->sock_flags =
            static_cast<uint16_t>((h->sock_flags & 0xFF) | (rq.number("qual", 0) & 0xFF) << 8);
    if (int code = listener_error(h)) {
        rhp_reply_code(rq, h->number, code);
        return;
    }
    bool name = h->family == SA_NAME;
    int code = listen_on(h, name ? h->number : h->port, SOCK_T_STREAM,
                         rhp_listen_value(h->family, h->mode, h->protocol), h->sock_flags);
    if (code != RHPE_OK) {
        rhp_reply_code(rq, h->number, code);
        return;
    }
    h->client_flags = RHPF_CONOK;
    rhp_reply_code(rq, h->number, RHPE_OK);
}

void rhp_req_connect(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    if (h->mode == RHPM_RAW) {
        rhp_reply_code(rq, h->number, RHPE_UNSUPPORTED);
        return;
    }
    if (!h->local.b[0]) {
        rhp_reply(rq, h->number, RHPE_LOCAL, "Not bound", nullptr);
        return;
    }
    const char* remote = rq.get("remote");
    if (!remote) {
        rhp_reply_code(rq, h->number, RHPE_REMOTE);
        return;
    }
    if (strcasecmp(remote, SWITCH) == 0) {
        to_switch(h);
        remote = SWITCH;
    }
    if (rhp_addr_parse(h->family, remote, &h->remote, false) < 0) {
        rhp_reply_code(rq, h->number, RHPE_REMOTE);
        return;
    }
    if (h->mode != RHPM_STREAM && h->mode != RHPM_SEQPKT) {
        // A datagram socket keeps the address as its default destination;
        // on the node's stack its UDP endpoint then hears that peer only.
        bool link = h->family == SA_AX25 || h->family == SA_NETROM;
        int code = link ? RHPE_UNSUPPORTED
                   : h->family == SA_IPV4
                       ? rhp_inet_dest_error(rq.conn, sock_addr_ipv4(h->remote.b))
                       : RHPE_OK;
        if (code == RHPE_OK) code = rhp_inet_connect(h);
        if (code == RHPE_OK) h->bind |= RHPB_CONNECTED;
        rhp_reply_code(rq, h->number, code);
        return;
    }
    int rc = rhp_connect(h);
    if (rc != RHPE_OK) {
        rhp_reply_code(rq, 0, rc);
        return;
    }
    rhp_reply_code(rq, h->number, RHPE_OK);
    if (h->family == SA_NAME) switch_connected(h);
}

void rhp_req_open(const RhpRequest& rq) {
    int family, mode, protocol;
    if (!socket_params(rq, &family, &mode, &protocol)) return;
    long port = rq.number("port", 0);
    if (port != 0 && !port_find(static_cast<int>(port))) {
        rhp_reply_code(rq, 0, RHPE_PORT);
        return;
    }
    int flags = static_cast<int>(rq.number("flags", 0));
    SockAddr local{}, remote{};
    if (!tap_mode(mode)) {
        const char* rtext = rq.get("remote");
        if (rtext && strcasecmp(rtext, SWITCH) == 0) {
            family = SA_NAME;
            rtext = SWITCH;
        }
        if (rtext && rhp_addr_parse(family, rtext, &remote, false) < 0) {
            rhp_reply_code(rq, 0, RHPE_REMOTE);
            return;
        }
        const char* ltext = rq.get("local");
        if (ltext && rhp_addr_parse(family, ltext, &local, true) < 0) {
            rhp_reply_code(rq, 0, RHPE_LOCAL);
            return;
        }
        if (family == SA_NETROM && !(flags & RHP_ACTIVE))
            flags = (flags & 0xFF) | static_cast<int>(rq.number("qual", 0) & 0xFF) << 8;
        bool active = (flags & RHP_ACTIVE) != 0;
        int code = !local.b[0]                                ? RHPE_LOCAL
                   : active && !remote.b[0]                   ? RHPE_REMOTE
                   : mode == RHPM_SEQPKT && family != SA_AX25 ? RHPE_UNSPECIFIED
                   : active && family == SA_AX25 && !port     ? RHPE_PORT
                                                          : rhp_local_error(rq.conn, local, mode);
        if (code != RHPE_OK) {
            rhp_reply_code(rq, 0, code);
            return;
        }
    }
    RhpHandle* h = rhp_handle_new(rq.conn);
    if (!h) {
        rhp_reply_code(rq, 0, RHPE_MEMORY);
        return;
    }
    h->family = h->local_family = static_cast<uint8_t>(family);
    h->mode = static_cast<uint8_t>(mode);
    h->protocol = static_cast<int16_t>(protocol);
    h->port = static_cast<int32_t>(port);
    h->sock_flags = static_cast<uint16_t>(flags);
    h->local = local;
    h->remote = remote;
    // What "open" was given stands as if bound and, for a datagram handle,
    // connected: sends need not name the addresses again.
    if (local.b[0]) h->bind |= RHPB_BOUND;
    if (remote.b[0] && mode != RHPM_STREAM && mode != RHPM_SEQPKT) h->bind |= RHPB_CONNECTED;
    if (tap_mode(mode)) {
        int code = tap_add(h, flags);
        if (code != RHPE_OK) {
            rhp_handle_release(h);
            rhp_reply_code(rq, 0, code == RHPE_UNAUTHORISED ? code : RHPE_UNSPECIFIED);
            return;
        }
        rhp_reply_code(rq, h->number, RHPE_OK);
        return;
    }
    if (!(flags & RHP_ACTIVE)) {
        bool name = family == SA_NAME;
        int value = rhp_listen_value(family, mode, protocol);
        // Named applications take their own flags: 0x20 open to guests, 0x08 hidden.
        int app_flags =
            name ? ((flags & 0x01) ? NAPP_GUEST : 0) | ((flags & 0x02) ? NAPP_HIDDEN : 0) : flags;
        int code = listener_error(h);
        if (code == RHPE_OK)
            code = listen_on(h, name ? h->number : h->port, mode, value, app_flags);
        if (code != RHPE_OK) {
            rhp_handle_release(h);
            rhp_reply_code(rq, 0, code);
            return;
        }
        h->client_flags = RHPF_CONOK;
        if (family == SA_NETROM) std::memcpy(h->local.b + 8, h->local.b + 1, 7);
        rhp_reply_code(rq, h->number, RHPE_OK);
        return;
    }
    if (mode == RHPM_STREAM || mode == RHPM_SEQPKT) {
        int rc = rhp_connect(h);
        if (rc != RHPE_OK) {
            rhp_handle_release(h);
            rhp_reply_code(rq, 0, rc);
            return;
        }
    }
    rhp_reply_code(rq, h->number, RHPE_OK);
    if (family == SA_NAME && (mode == RHPM_STREAM || mode == RHPM_SEQPKT)) switch_connected(h);
}
