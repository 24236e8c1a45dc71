// Circuits as a session transport (stream kind 3): the six operations, the
// state a session reads, the services a CONN REQX reaches, the connect text
// of node sessions, IP over NET/ROM, unreachable reports for our requests
// and the node lookup behind CONNECT.
#include <cstdio>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "base/transport.h"
#include "netrom/netrom.h"
#include "netrom/nr_l4.h"

namespace {
struct ServiceRow {
    uint16_t service;
    uint8_t session_type;
};
// CONN REQX service numbers and the applications they start.
constexpr ServiceRow SERVICES[] = {
    {1, SV_INFO},  {2, SV_PMS},   {3, SV_BBS},   {7, SV_ECHO},  {8, SV_CHAT},   {9, SV_DSCD},
    {13, SV_DAYT}, {14, SV_APRS}, {15, 120},     {16, SV_WXSV}, {18, SV_SMS},   {19, SV_CHGN},
    {21, SV_NFTP}, {23, SV_NTRM}, {25, SV_SMTP}, {26, SV_MHSV}, {27, SV_DXSV},  {28, SV_WALL},
    {29, SV_BLOG}, {79, SV_FING}, {80, SV_HTTP}, {87, SV_TTYL}, {110, SV_POP3}, {125, SV_MTPS},
};
// The mailbox answers service 3 only as a full BBS.
constexpr uint16_t BBS_SERVICE = 3;
constexpr int PMS_TYPE_BBS = 4;

bool service_offered(const ServiceRow& r) {
    return r.service != BBS_SERVICE || g_cfg.pms_type == PMS_TYPE_BBS;
}

int queued_bytes(const L4Circuit* c) {
    return mbuf_length(c->txq);
}

// A family-6 socket address of the circuit end: node, user, service.
uint8_t put_addr(uint8_t* out, const NrSockAddr* a) {
    SockAddr sa;
    int len = sock_addr_set_netrom(&sa, a->node, a->user, a->value);
    std::memcpy(out, sa.b, static_cast<size_t>(len));
    return static_cast<uint8_t>(len);
}

// Splits a buffer longer than the circuit carries into frames that fit;
// the original is freed. Null when memory runs out (the original stays).
Mbuf* split_to_frames(Mbuf* b, int max) {
    Mbuf* pieces = nullptr;
    for (int off = 0; off < b->count; off += max) {
        int n = b->count - off < max ? b->count - off : max;
        if (!mbuf_enqueue_copy(&pieces, b->data + off, n)) {
            mbuf_free_chain(&pieces);
            return nullptr;
        }
    }
    mbuf_free(b);
    return pieces;
}

} // namespace

int l4_connect(Out*, int service, const void* remote_addr, const void* local_addr, int ext) {
    const uint8_t* remote = static_cast<const uint8_t*>(remote_addr);
    const uint8_t* local = static_cast<const uint8_t*>(local_addr);
    if (!remote || !local || local[0] != SA_NETROM) return L4_ERR_PARAM;
    const bool gnet = service == -1;
    if (gnet ? remote[0] != SA_IPV4 && remote[0] != SA_IPV4_ALT : remote[0] != SA_NETROM)
        return L4_ERR_PARAM;
    if (!gnet && !node_is_routable(remote + 1)) return L4_ERR_NOROUTE;
    L4Circuit* c = l4_circuit_alloc(l4_window_limit());
    if (!c) return L4_ERR_UNSPEC;
    c->local.family = c->remote.family = NR_SOCKADDR_FAMILY;
    std::memcpy(c->local.node, local + 1, AX25_ADDR_LEN);
    std::memcpy(c->local.user, local + 8, AX25_ADDR_LEN);
    if (gnet) {
        // A GlobalNet peer: its address, and ours in the port field.
        c->kind = L4K_GNET;
        c->gnet_remote = sock_addr_ipv4(remote);
        c->gnet_local = sock_addr_port(remote);
    } else {
        c->kind = L4K_NETROM;
        std::memcpy(c->remote.node, remote + 1, AX25_ADDR_LEN);
        std::memcpy(c->remote.user, remote + 8, AX25_ADDR_LEN);
        c->remote.value = static_cast<uint16_t>(service);
        c->service = static_cast<uint16_t>(service);
    }
    c->ext = static_cast<uint8_t>(ext);
    c->state = L4S_CONNECTING;
    char lu[AX25_CALL_TEXT_MAX], ru[AX25_CALL_TEXT_MAX], rn[AX25_CALL_TEXT_MAX];
    log_printf(LOG_NRL4, LVL_INFO, "%s Req conn to %s at %s, svc %d",
               ax25_addr_to_text(c->local.user, lu), ax25_addr_to_text(c->remote.user, ru),
               ax25_addr_to_text(c->remote.node, rn), c->service);
    c->conn_retries = 0;
    l4_send_control(c, L4_CONN_REQ);
    g_stats.l4_conn_out_tried++;
    timer_start(&c->t1);
    return c->our_cct;
}

int l4_disconnect(int number) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c) return -1;
    if (c->state == L4S_CONNECTED && c->txq) {
        l4_set_state(c, L4S_DRAINING);
        l4_output(c);
        return 1;
    }
    if (c->state == L4S_CONNECTED || c->state == L4S_DRAINING) {
        char user[AX25_CALL_TEXT_MAX];
        log_printf(LOG_NRL4, LVL_INFO, "Req disc from %s, theirCct=%d ourCct=%d",
                   ax25_addr_to_text(c->remote.user, user), c->their_cct, c->our_cct);
        l4_send_control(c, L4_DISC_REQ);
        l4_set_state(c, L4S_DISCONNECTING);
        return 1;
    }
    l4_circuit_delete(c);
    return 0;
}

Mbuf* l4_recv(int number) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c) return nullptr;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&c->rxq));
    if (b) l4_rx_consumed(c, b->count);
    return b;
}

int l4_send(Mbuf* b, int number) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c || !b) return -1;
    // A circuit the peer has closed (kept only for what it sent before) or
    // that we are closing sends nothing more: what is written to it now
    // goes nowhere, and must not sit in the queue, where the writer would
    // wait for ever for it to leave.
    if (c->state == L4S_FAILED || c->state == L4S_DISCONNECTING) {
        mbuf_free(b);
        return 0;
    }
    // One buffer is one INFO frame: a longer one would be refused at
    // every try and end the circuit.
    int max = l4_packet_length(c);
    if (b->count > max) {
        Mbuf* pieces = split_to_frames(b, max);
        if (!pieces) return -1;
        list_append_chain(&c->txq, pieces);
    } else {
        list_append(&c->txq, b);
    }
    l4_output(c);
    return 0;
}

int l4_state_code(const L4Circuit* c) {
    switch (c->state) {
    case L4S_CONNECTING:
        return LS_CONNECTING;
    case L4S_CONNECTED:
        return LS_CONNECTED;
    case L4S_DISCONNECTING:
    case L4S_DRAINING:
        return LS_DISCONNECTING;
    case L4S_FAILED:
        // Closed by the peer with data still unread: the session reads
        // it first.
        return c->reason == L4R_DREQ ? LS_FAR_CLOSED : LS_FAILED_REASON;
    default:
        return LS_NONE;
    }
}

int l4_poll(int number) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c) return 0;
    int bytes = queued_bytes(c);
    int low =
        (bytes < L4_TX_LIMIT ? SP_ROOM : 0) | (c->txq ? 0 : SP_IDLE) | (c->rxq ? SP_INPUT : 0);
    return make_poll_word(l4_state_code(c), low);
}

int l4_packet_length(const L4Circuit* c) {
    if (c->kind == L4K_GNET) return L4_GNET_PAYLOAD_MAX;
    int n = l3_max_payload(c->remote.node);
    return n < L4_NR_PAYLOAD_MAX ? n : L4_NR_PAYLOAD_MAX;
}

int l4_status(int number, int code, void* data) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c) return -1;
    if (code != STATUS_GET) return 0;
    if (!data) return l4_state_code(c);
    StreamStatus* st = static_cast<StreamStatus*>(data);
    std::memset(st, 0, sizeof *st);
    st->kind = SK_L4;
    char reason[40], node[AX25_CALL_TEXT_MAX];
    if (l4_fail_reason(number, reason, sizeof reason, node, sizeof node) == 0 &&
        c->reason >= L4R_NCMP_BASE)
        std::snprintf(st->remote_name, sizeof st->remote_name, "%.9s: %.18s", node, reason);
    else
        nr_addr_text(&c->remote, st->remote_name, sizeof st->remote_name);
    st->local_len = put_addr(st->local_addr, &c->local);
    st->remote_len = put_addr(st->remote_addr, &c->remote);
    st->port = c->kind == L4K_GNET ? 0 : l3_link_port(c->remote.node);
    st->packet_length = l4_packet_length(c);
    int bytes = queued_bytes(c);
    if (bytes < L4_TX_LIMIT) st->flags |= SS_ROOM;
    if (!c->txq) st->flags |= SS_IDLE;
    if (c->ext & 0x01) st->flags |= SS_ANSI;
    return l4_state_code(c);
}

int l4_fail_reason(int number, char* reason, int reason_size, char* node, int node_size) {
    L4Circuit* c = l4_circuit_find(static_cast<uint16_t>(number));
    if (!c || c->state != L4S_FAILED) return -1;
    char call[AX25_CALL_TEXT_MAX];
    std::snprintf(node, static_cast<size_t>(node_size), "%s",
                  ax25_addr_to_text(c->remote.node, call));
    if (c->reason >= L4R_NCMP_BASE)
        std::snprintf(reason, static_cast<size_t>(reason_size), "%s",
                      ncmp_reason_name(c->reason - L4R_NCMP_BASE));
    else
        std::snprintf(reason, static_cast<size_t>(reason_size), "code %d", c->reason);
    return 0;
}

int l4_service_lookup(int service) {
    for (const ServiceRow& r : SERVICES)
        if (r.service == service) return service_offered(r) ? r.session_type : 0;
    return 0;
}

int l4_services_text(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int used = 0;
    buf[0] = 0;
    for (const ServiceRow& r : SERVICES) {
        if (!service_offered(r)) continue;
        int n = std::snprintf(buf + used, static_cast<size_t>(size - used), "%s%u", used ? "," : "",
                              r.service);
        if (n < 0 || n >= size - used) break;
        used += n;
    }
    return used;
}

// The connect text in frames of the circuit's packet length.
void l4_send_ctext(L4Circuit* c) {
    const int max = l4_packet_length(c);
    uint8_t buf[L4_NR_PAYLOAD_MAX];
    int n = 0;
    for (const Mbuf* line = g_ctext; line; line = list_next(line)) {
        for (int i = 0; line->data && i < line->count && line->data[i]; i++) {
            buf[n++] = line->data[i];
            if (n == max) {
                mbuf_enqueue_copy(&c->txq, buf, n);
                n = 0;
            }
        }
    }
    if (n > 0) mbuf_enqueue_copy(&c->txq, buf, n);
    l4_output(c);
}

int l4_send_ip(const uint8_t* node, const uint8_t* datagram, int len) {
    L4Header h{};
    h.op = L4_PROT_EXT;
    h.cct = static_cast<uint16_t>(PROTEXT_IP_SENT); // family 0x0C, protocol 0x0C
    return l4_frame_send_l3(node, g_nodecall_addr, &h, datagram, len);
}

void l4_unreachable(const uint8_t* reporter, int reason, const L3Header* returned,
                    const uint8_t* frame, int len) {
    L4Header h;
    if (!reporter || !returned || l4_header_parse(&h, frame, len) < 0) return;
    int op = l4_opcode(&h);
    if ((op != L4_CONN_REQ && op != L4_CONN_REQX) || reason == 7) return;
    // Only a request still waiting for its answer fails, and only when
    // the report is about the frame sent to that circuit's node.
    L4Circuit* c = l4_circuit_find(h.cct);
    if (!c || c->state != L4S_CONNECTING || c->kind != L4K_NETROM ||
        ax25_addr_compare(returned->dest, c->remote.node) != AX25_ADDR_SAME)
        return;
    c->reason = static_cast<uint8_t>(reason + L4R_NCMP_BASE);
    std::memcpy(c->remote.node, reporter, AX25_ADDR_LEN);
    l4_set_state(c, L4S_FAILED);
}

// A CONNECT REQUEST (opcode 1) whose user callsign (payload bytes 6..12)
// is on the list.
int l4_is_listed_connreq(const uint8_t* payload, int length, const CallListEntry* list) {
    L4Header h;
    if (l4_header_parse(&h, payload, length) < 0 || l4_opcode(&h) != L4_CONN_REQ) return 0;
    return ax25_calllist_match(h.user, list) != AX25_ADDR_DIFFERENT;
}

int nr_node_lookup(const char* name, uint8_t call[AX25_ADDR_LEN]) {
    NetromNode* n = name ? node_find_name(name) : nullptr;
    if (!n) return -1;
    std::memcpy(call, n->call, AX25_ADDR_LEN);
    return node_is_routable(n->call) ? 1 : 0;
}

// A circuit wakes its reader on input, room and every change of state.
const StreamOps g_l4_stream_ops = {l4_connect, l4_disconnect, l4_recv, l4_send,
                                   l4_poll,    l4_status,     true};
