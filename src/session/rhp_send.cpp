// RHP "send" and "sendto": client data queued for the session of a
// connected handle (with the busy flag that asks the client to pause),
// datagrams of the four families, and raw frames and packets.
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "ip/ip.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "session/rhp.h"
#include "session/session.h"

namespace {
constexpr int DATA_STATIC = 8192;

int queue_data(RhpHandle* h, const uint8_t* data, int length) {
    if (h->state == 0) return RHPE_NOT_CONNECTED;
    if (h->rxq_bytes > RHP_QUEUE_MAX) return RHPE_BUFFERS;
    if (length <= 0) return RHPE_OK;
    Mbuf* b = mbuf_from_data(data, length);
    if (!b) {
        log_printf(LOG_RHP, LVL_WARNING, "send: No memory");
        return RHPE_MEMORY;
    }
    int before = h->rxq_bytes;
    list_append(&h->rxq, b);
    h->rxq_bytes += length;
    if (!(h->status_flags & RHPS_BUSY) && before + length > RHP_BUSY_ABOVE)
        h->status_flags |= RHPS_BUSY;
    return RHPE_OK;
}

// Source and destination of a datagram: false after the reply.
bool dgram_ends(const RhpRequest& rq, RhpHandle* h, SockAddr* src, SockAddr* dst) {
    if (const char* text = rq.get("local")) {
        if (rhp_addr_parse(h->family, text, src, true) < 0) {
            rhp_reply_code(rq, h->number, RHPE_LOCAL);
            return false;
        }
    } else if (h->bind & RHPB_BOUND) {
        *src = h->local;
    } else {
        rhp_reply(rq, h->number, RHPE_LOCAL, "Not bound", nullptr);
        return false;
    }
    if (const char* text = rq.get("remote")) {
        if (rhp_addr_parse(h->family, text, dst, false) < 0) {
            rhp_reply_code(rq, h->number, RHPE_REMOTE);
            return false;
        }
    } else if (h->bind & RHPB_CONNECTED) {
        *dst = h->remote;
    } else {
        rhp_reply(rq, h->number, RHPE_REMOTE, "Not connected", nullptr);
        return false;
    }
    int family = h->local_family ? h->local_family : h->family;
    if (src->b[0] != family) {
        rhp_reply_code(rq, h->number, RHPE_LOCAL);
        return false;
    }
    if (dst->b[0] != family) {
        rhp_reply_code(rq, h->number, RHPE_REMOTE);
        return false;
    }
    // Sent from an address the client may use, to one it may reach.
    int code = rhp_local_error(rq.conn, *src, h->mode);
    if (code == RHPE_OK && family == SA_IPV4)
        code = rhp_inet_dest_error(rq.conn, sock_addr_ipv4(dst->b));
    if (code != RHPE_OK) {
        rhp_reply_code(rq, h->number, code);
        return false;
    }
    return true;
}

int send_ax25(const RhpHandle* h, Port* port, const SockAddr& src, const SockAddr& dst,
              const uint8_t* data, int length) {
    if (!port) return RHPE_PORT;
    auto* s = reinterpret_cast<const Ax25SockAddr*>(src.b);
    auto* d = reinterpret_cast<const Ax25SockAddr*>(dst.b);
    int rc;
    if (h->mode == RHPM_DGRAM)
        rc = ax25_send_ui_text(port, d, s, data, length);
    else if (h->mode == RHPM_CUSTOM)
        rc = ax25_send_ui_buf(port, d, s, data, length);
    else
        rc = ax25_send_addressed(port, d, s, data, length);
    return rc < 0 ? RHPE_UNSPECIFIED : RHPE_OK;
}

int send_netrom(const RhpHandle* h, const SockAddr& src, const SockAddr& dst, int ttl,
                const uint8_t* data, int length) {
    // A layer 4 header written by the client names whom it likes: the
    // sysop's.
    if (h->mode == RHPM_SEMIRAW && !rhp_is_sysop(h->conn)) return RHPE_UNAUTHORISED;
    auto* s = reinterpret_cast<const NrSockAddr*>(src.b);
    auto* d = reinterpret_cast<const NrSockAddr*>(dst.b);
    if (h->mode == RHPM_CUSTOM) {
        l3_send_protext(s->node, d->node, ttl, static_cast<uint16_t>(h->protocol), data, length);
        return RHPE_OK;
    }
    int rc = h->mode == RHPM_SEMIRAW ? l3_send(s->node, d->node, ttl, data, length)
                                     : ndp_send(s->node, d->node, s->value, d->value, data, length);
    return rc < 0 ? RHPE_UNSPECIFIED : RHPE_OK;
}

// From 127.0.0.1 the host socket of the source port sends; from any other
// address the node's stack, from its own addresses only. The send's result
// is not the client's concern.
int send_udp(const SockAddr& src, const SockAddr& dst, const uint8_t* data, int length) {
    uint32_t from = sock_addr_ipv4(src.b);
    if (from != IP_LOOPBACK_ADDR && !rhp_inet_source_ok(from)) return RHPE_LOCAL;
    udp_send(sock_addr_ipv4(dst.b), static_cast<uint16_t>(sock_addr_port(dst.b)), from,
             static_cast<uint16_t>(sock_addr_port(src.b)), data, length);
    return RHPE_OK;
}

void send_dgram(const RhpRequest& rq, RhpHandle* h, Port* port, const uint8_t* data, int length) {
    SockAddr src{}, dst{};
    if (!dgram_ends(rq, h, &src, &dst)) return;
    int ttl = static_cast<int>(rq.number("ttl", 0));
    int code;
    switch (src.b[0]) {
    case SA_AX25:
        code = send_ax25(h, port, src, dst, data, length);
        break;
    case SA_NETROM:
        code = send_netrom(h, src, dst, ttl, data, length);
        break;
    case SA_IPV4:
        if (h->mode == RHPM_DGRAM) {
            code = send_udp(src, dst, data, length);
        } else {
            code = rhp_inet_send_ip(h, src, dst, static_cast<int>(rq.number("tos", 0)), ttl,
                                    static_cast<int>(rq.number("flags", 0)), data, length);
        }
        break;
    default:
        code = RHPE_UNSUPPORTED;
        break;
    }
    rhp_reply_code(rq, h->number, code);
}

// A frame or packet as the client encoded it. Only what its layer can read
// goes in: an AX.25 frame whose header parses, from a callsign the client
// may send as; an IPv4 datagram (IP input checks it whole) from a source
// the client may claim; or a layer 3 packet of a NET/ROM frame's size. A
// datagram or packet written whole claims any host or node as its sender:
// those are the sysop's.
int send_raw(const RhpHandle* h, Port* port, const uint8_t* data, int length) {
    switch (h->family) {
    case SA_AX25: {
        if (!port) return RHPE_PORT;
        Ax25Header hdr;
        if (ax25_hdr_parse(&hdr, data, length) < 0) return RHPE_PARAMETER;
        if (!rhp_call_ok(h->conn, hdr.source)) return RHPE_UNAUTHORISED;
        return ax25_port_transmit(port, data, length) < 0 ? RHPE_MEMORY : RHPE_OK;
    }
    case SA_IPV4: {
        if (length < IP_HDR_MIN) return RHPE_PARAMETER;
        if (!rhp_is_sysop(h->conn) || !rhp_inet_inject_ok(h->conn, net_get32(data + 12)))
            return RHPE_UNAUTHORISED;
        // As if received by the node itself, whatever port the handle has:
        // taken as received on that port, a datagram for the port's own
        // network would be dropped there, and the port's taps would report
        // a reception that never happened.
        ip_input(nullptr, data, length, IP_LINK_UNICAST);
        return RHPE_OK;
    }
    case SA_NETROM:
        if (length <= L3_HEADER_LEN || length > L3_FRAME_MAX) return RHPE_PARAMETER;
        if (!rhp_is_sysop(h->conn)) return RHPE_UNAUTHORISED;
        l3_input(nullptr, nullptr, data, length, L3_INJECTED);
        return RHPE_OK;
    default:
        return RHPE_UNSUPPORTED;
    }
}
} // namespace

void rhp_req_send(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    bool sendto = std::strcmp(rq.type, "sendto") == 0;
    if (h->mode == RHPM_TRACE || (sendto && h->mode == RHPM_RAW)) {
        rhp_reply_code(rq, 0, RHPE_UNSUPPORTED);
        return;
    }
    if (h->mode != RHPM_STREAM && h->mode != RHPM_SEQPKT && !rhp_may_transmit(rq.conn)) {
        rhp_reply_code(rq, h->number, RHPE_UNAUTHORISED);
        return;
    }
    Port* port = rq.get("port") ? port_find(static_cast<int>(rq.number("port", 0)))
                 : h->port      ? port_find(h->port)
                                : nullptr;
    const char* text = rq.get("data");
    if (!text) {
        rhp_reply(rq, 0, RHPE_PARAMETER, "Missing data", nullptr);
        return;
    }
    static uint8_t s_data[DATA_STATIC];
    int size = static_cast<int>(std::strlen(text)) + 10;
    uint8_t* data = size <= DATA_STATIC ? s_data : static_cast<uint8_t*>(mem_alloc(size));
    if (!data) {
        rhp_reply_code(rq, 0, RHPE_MEMORY);
        return;
    }
    int length = json_unescape_bytes(text, reinterpret_cast<char*>(data), size);
    switch (h->mode) {
    case RHPM_STREAM:
    case RHPM_SEQPKT: {
        int code = queue_data(h, data, length);
        char extra[24];
        std::snprintf(extra, sizeof extra, "\"status\": %d", h->status_flags);
        rhp_reply(rq, h->number, code, nullptr, code == RHPE_OK ? extra : nullptr);
        break;
    }
    case RHPM_RAW:
        rhp_reply_code(rq, h->number, send_raw(h, port, data, length));
        break;
    default:
        send_dgram(rq, h, port, data, length);
        break;
    }
    if (data != s_data) mem_free(data);
}
