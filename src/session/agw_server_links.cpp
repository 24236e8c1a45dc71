// Callsigns a client registers and the connected-mode links on them:
// connect, data both ways, disconnect and the link events.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "link/ax25_link.h"
#include "link/listener.h"
#include "link/port.h"
#include "session/agw_server.h"
#include "session/own_names.h"
#include "session/session.h"

namespace {

constexpr int k_agw_service = 31;
constexpr uint8_t k_agw_owned = L2F_AGW | L2F_CLAIMED;

bool same_call(const uint8_t* a, const uint8_t* b) {
    return ax25_addr_compare(a, b) == AX25_ADDR_SAME;
}

AgwCall* find_call(const AgwClient* c, const uint8_t* call) {
    for (AgwCall* e = c->calls; e; e = list_next(e))
        if (same_call(e->call, call)) return e;
    return nullptr;
}

// A registration of the very call on some port. One of every SSID of the
// call (a host program's listener) does not hold it: a registration of one
// SSID comes before it.
bool held_by_a_port(const uint8_t* call) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (ax25_listen_exact_find(p->registry, call)) return true;
    return false;
}

// The client's own link: owned by a client, on one of its callsigns.
bool owns(const AgwClient* c, const Ax25Link* link) {
    return (link->flags & L2F_AGW) && find_call(c, link->addr.source);
}

bool parse_calls(const AgwClient* c, uint8_t* remote, uint8_t* local) {
    return ax25_addr_from_text(remote, c->hdr.call_to) >= 1 &&
           ax25_addr_from_text(local, c->hdr.call_from) >= 1;
}

void link_event(AgwClient* c, const Ax25Link* link, char kind, const char* prefix,
                const char* word) {
    char remote[AX25_CALL_TEXT_MAX], local[AX25_CALL_TEXT_MAX], text[80];
    ax25_addr_to_text(link->addr.dest, remote);
    ax25_addr_to_text(link->addr.source, local);
    int n =
        std::snprintf(text, sizeof text, "*** %sCONNECTED %s Station %s\r", prefix, word, remote);
    agws_send_frame(c, agws_port_index(link->port), kind, 0, remote, local, n + 1, text);
}

} // namespace

AgwClient* agws_find_client(const uint8_t* call) {
    for (AgwClient* c = g_agw_clients; c; c = list_next(c))
        if (find_call(c, call)) return c;
    return nullptr;
}

int agws_register(AgwClient* c, const uint8_t* call) {
    // A callsign the node answers to stays the node's, the sysop's client
    // notwithstanding: its connects would reach the client instead. It is
    // read as the node reads a name ("\tQ1NOD", "PMS-1"); a callsign no
    // station can call is nobody's.
    if (held_by_a_port(call) || node_owns_call_as_read(call) || !node_call_is_one_word(call) ||
        agws_find_client(call) || c->call_count >= AGWS_CALLS_MAX)
        return -1;
    AgwCall* e = mem_new<AgwCall>();
    if (!e) return -2;
    std::memcpy(e->call, call, AX25_ADDR_LEN);
    list_append(&c->calls, e);
    c->call_count++;
    ax25_listen(0, call, LISTEN_AGW, k_agw_service, nullptr, 0, 0);
    return 0;
}

void agws_unregister(AgwClient* c, const uint8_t* call) {
    AgwCall* e = find_call(c, call);
    if (!e) return;
    ax25_unlisten(0, e->call, LISTEN_AGW, k_agw_service);
    list_remove(&c->calls, e);
    mem_free(e);
    c->call_count--;
}

void agws_call_free(AgwClient* c) {
    while (c->calls) {
        AgwCall* e = c->calls;
        ax25_unlisten(0, e->call, LISTEN_AGW, k_agw_service);
        list_remove(&c->calls, e);
        mem_free(e);
    }
    c->call_count = 0;
}

Ax25Link* agws_find_link(AgwClient* c, Port* port, const uint8_t* remote, const uint8_t* local) {
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->port == port && owns(c, l) && same_call(l->addr.dest, remote) &&
            same_call(l->addr.source, local))
            return l;
    return nullptr;
}

void agws_connect(AgwClient* c, Port* port) {
    uint8_t local[AX25_ADDR_LEN];
    Ax25Path path{};
    if (!parse_calls(c, path.dest, local) || !find_call(c, local)) return;
    if (c->hdr.kind == 'v' && agws_digi_list(c, &path) < 0) return;
    Ax25Link* link = l2_connect(port, &path, local);
    if (link) link->flags |= k_agw_owned;
}

void agws_send_data(AgwClient* c, Port* port) {
    uint8_t remote[AX25_ADDR_LEN], local[AX25_ADDR_LEN];
    if (c->hdr.data_len == 0 || !parse_calls(c, remote, local)) return;
    Ax25Link* link = agws_find_link(c, port, remote, local);
    if (!link) return;
    uint8_t pid = c->hdr.pid ? c->hdr.pid : 0xF0;
    l2_send(link, pid, c->data, static_cast<int>(c->hdr.data_len));
}

void agws_disconnect(AgwClient* c, Port* port) {
    uint8_t remote[AX25_ADDR_LEN], local[AX25_ADDR_LEN];
    Ax25Link* link = nullptr;
    if (port && parse_calls(c, remote, local)) link = agws_find_link(c, port, remote, local);
    if (link) {
        l2_disconnect(link);
        return;
    }
    char text[64];
    int n = std::snprintf(text, sizeof text, "*** DISCONNECTED from Station %s\r", c->hdr.call_to);
    agws_send_frame(c, c->hdr.port, 'd', 0, c->hdr.call_to, c->hdr.call_from, n + 1, text);
}

void agws_link_data(AgwClient* c) {
    Stream* up = &c->session->uplink;
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        if (!l->rxq || !owns(c, l)) continue;
        if (!(stream_poll(up) & SP_ROOM)) return;
        Mbuf* b = l->rxq;
        char remote[AX25_CALL_TEXT_MAX], local[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(l->addr.dest, remote);
        ax25_addr_to_text(l->addr.source, local);
        int pid = b->count > 0 ? b->data[0] : 0xF0;
        int len = b->count > 1 ? b->count - 1 : 0;
        if (agws_send_frame(c, agws_port_index(l->port), 'D', pid, remote, local, len,
                            b->data + 1) < 0)
            return;
        mbuf_free(l2_rxq_take(l));
        l2_rx_unblock(l);
    }
}

void agws_drop_links(AgwClient* c) {
    for (Ax25Link* l = g_links; l;) {
        Ax25Link* next = list_next(l);
        // The disconnect may free the link at once.
        if (owns(c, l)) l2_disconnect(l);
        l = next;
    }
}

void agws_link_notify(Ax25Link* link, int flag) {
    AgwClient* c = agws_find_client(link->addr.source);
    if (!c) return;
    if ((link->state & L2_STATE_MASK) == L2_CONNECTED)
        link_event(c, link, 'C', "", link->use == L2U_OUTGOING ? "With" : "To");
    else
        link_event(c, link, 'd', "DIS", flag ? "From" : "With");
}

void agws_install() {
    l2_state_subscribe(agws_link_state_changed);
}

void agws_link_state_changed(Ax25Link* link, uint8_t old_state) {
    if (!(link->flags & L2F_AGW)) return;
    uint8_t now = link->state & L2_STATE_MASK, was = old_state & L2_STATE_MASK;
    if (now == L2_CONNECTED && was <= L2_CONNECTING)
        agws_link_notify(link, 0);
    else if (now == L2_UNCONNECTED)
        agws_link_notify(link, was == L2_DISCONNECTING ? 1 : 0);
}
