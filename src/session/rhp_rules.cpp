// Who may use what through RHP. Host programs are the sysop's tool: the
// sysop's client names any address, callsign, port or application. A client
// that proved a user's password may do what that user may do at the node's
// prompt, no more: act under the user's own callsign, send from the node's
// own addresses towards what the node routes, watch what everyone on a
// radio channel hears, and hold no more than its share of the handles.
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "link/port.h"
#include "net/net.h"
#include "session/rhp.h"
#include "session/session.h"

namespace {
bool stream_mode(int mode) {
    return mode == RHPM_STREAM || mode == RHPM_SEQPKT;
}

// A client that proved no user's callsign has a zero-filled one.
bool has_user(const RhpConn* c) {
    return c->user_call[0] != 0;
}

bool same_user(const RhpConn* a, const RhpConn* b) {
    return has_user(a) && has_user(b) &&
           ax25_addr_compare(a->user_call, b->user_call) != AX25_ADDR_DIFFERENT;
}

bool own_node_call(const uint8_t* call) {
    return ax25_addr_compare(call, g_nodecall_addr) == AX25_ADDR_SAME;
}
} // namespace

bool rhp_is_sysop(const RhpConn* c) {
    return c && c->authorised && c->trusted;
}

bool rhp_call_ok(const RhpConn* c, const uint8_t* call) {
    if (rhp_is_sysop(c)) return true;
    return c && has_user(c) && ax25_addr_compare(c->user_call, call) != AX25_ADDR_DIFFERENT;
}

int rhp_local_error(const RhpConn* c, const SockAddr& local, int mode) {
    if (rhp_is_sysop(c)) return RHPE_OK;
    const uint8_t* b = local.b;
    bool ok = false;
    switch (b[0]) {
    case SA_NAME: {
        // The node shell's session: its name is the callsign it runs under.
        char name[SOCKADDR_NAME_MAX + 1];
        std::memcpy(name, b + 1, SOCKADDR_NAME_MAX);
        name[SOCKADDR_NAME_MAX] = 0;
        uint8_t call[AX25_ADDR_LEN];
        char back[AX25_CALL_TEXT_MAX];
        ok = ax25_addr_from_text(call, name) == 1 &&
             strcasecmp(ax25_addr_to_text(call, back), name) == 0 && rhp_call_ok(c, call);
        break;
    }
    case SA_AX25:
        ok = rhp_call_ok(c, reinterpret_cast<const Ax25SockAddr*>(b)->call);
        break;
    case SA_NETROM:
        // The user's own callsign; the node's part the user's too, or this
        // node's for datagrams (a user's port on the node, as a UDP port on
        // its address), never for circuits the node itself would answer.
        ok = rhp_call_ok(c, b + 8) &&
             (rhp_call_ok(c, b + 1) || (own_node_call(b + 1) && !stream_mode(mode)));
        break;
    case SA_IPV4: {
        uint32_t addr = sock_addr_ipv4(b);
        ok = addr == 0 || (!ip_is_loopback(addr) && ip_is_local(addr));
        break;
    }
    default:
        break;
    }
    return ok ? RHPE_OK : RHPE_UNAUTHORISED;
}

bool rhp_share_ok(const RhpConn* c) {
    if (!c || rhp_is_sysop(c)) return true;
    int by_addr = 0, by_user = 0;
    for (const RhpConn* o = g_rhp_conns; o; o = list_next(o)) {
        if (c->client_addr && o->client_addr == c->client_addr) by_addr += o->handle_count;
        if (same_user(c, o)) by_user += o->handle_count;
    }
    // Each may hold as many as are still free: the first comes to half of
    // them all, the next to half of what the first left, and so on, so a
    // user who holds none always finds some.
    int free = RHP_HANDLES_MAX - rhp_handle_total();
    return by_addr < free && by_user < free;
}

bool rhp_tap_port_ok(const RhpConn* c, int port) {
    if (rhp_is_sysop(c)) return true;
    // Everyone on a radio channel hears it; the node's LAN, tunnel and
    // Internet links carry other users' traffic (passwords among it).
    const Port* p = port > 0 ? port_find(port) : nullptr;
    return p && p->has_radio;
}
