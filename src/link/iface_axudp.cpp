// AXUDP: AX.25 frames with their CRC-16 in UDP datagrams. Each port listens
// on its UDPLOCAL and sends to the UDPREMOTE of its IPLINK host; the ODN port
// talks to the peers of the shared peer table instead and learns new ones.
#include <cstdio>
#include <cstring>

#include "link/mon_tap.h"
#include "base/errtext.h"
#include "base/netutil.h"
#include "base/output.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"

namespace {

IpLinkStats& st = g_axudp_stats;

constexpr char k_keepalive[] = "Keepalive"; // 9 bytes and the NUL

// Local address of the port's endpoint: a loopback peer is reached from a
// socket bound to a loopback address, everything else from any address.
// The port's IP address stays the port's own (IP over AX.25 answers ARP
// with it); a loopback one is the socket's address.
uint32_t local_address(const Port* p) {
    if (p->iplink_addr && ip_is_loopback(p->iplink_addr))
        return ip_is_loopback(p->ipaddress) ? p->ipaddress : 0x7F000001u;
    return 0;
}

int udplocal_clash(const Port* port) {
    for (Port* o = g_ports; o; o = list_next(o)) {
        if (o == port || !o->iface || o->iface->protocol != PR_AXUDP ||
            o->udplocal != port->udplocal)
            continue;
        if (o == g_odn_port || port == g_odn_port) return 1;
    }
    return 0;
}

void unsolicited_log(const Ax25Header* hdr, uint16_t local, uint32_t source, int len) {
    st.unsolicited++;
    char call[AX25_CALL_TEXT_MAX];
    ids_event(IDS_UNSOLICITED, "Unsolicited AXUDP from %s (%s) to UDP %d, len %d", net_ntoa(source),
              ax25_addr_to_text(hdr->source, call), local, len);
}

// The port a valid datagram belongs to, or null.
Port* input_port(uint32_t from, uint16_t local) {
    if (g_odn_port && local == g_odn_port->udplocal) return g_odn_port;
    Port* p = port_find_by_peer(from, PR_AXUDP);
    return p == PORT_PEER_NONE ? nullptr : p;
}

} // namespace

int axudp_frame_valid(const uint8_t* data, int len) {
    if (!data || len <= 16) return 0;
    if (!net_crc16_fcs_check(data, len)) return 0;
    return ax25_addr_valid(data) == 0 && ax25_addr_valid(data + 7) == 0;
}

// Operations of a started AXUDP interface; closing frees only the record,
// the endpoints stay open for the life of the node.
constexpr IfaceOps k_axudp_ops = {
    .send = axudp_send, .driver_close = iplink_iface_free, .attach = axudp_port_attach};

int axudp_iface_init(Interface* i) {
    i->protocol = PR_AXUDP;
    int rc = iplink_iface_alloc(i);
    if (rc < 0) return rc;
    iface_install_ops(i, k_axudp_ops);
    return 0;
}

int axudp_port_attach(Port* p) {
    if (iplink_attach_common(p, true) < 0) return -1;
    uint32_t local = local_address(p);
    if (udplocal_clash(p)) return util_fail("Duplicate UDPLOCAL");
    int ep = udp_open(local, p->udplocal, axudp_input, nullptr);
    if (ep < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Port %d AXUDP initialisation error %d", p->number, ep);
        return util_fail(text);
    }
    p->send = axudp_port_send;
    return 0;
}

int axudp_port_send(Port* p, const uint8_t* frame, int len) {
    return iplink_port_send(p, frame, len, &st, axudp_send_to);
}

int axudp_send_to(Port* p, const uint8_t* frame, int len, uint32_t addr, uint16_t udp) {
    IpLinkIface* r = iplink_record(p->iface);
    if (!r) {
        st.unsent_misc++;
        return AXIP_ERR_NOADDR;
    }
    r->dest = addr;
    r->dest_port = udp;
    r->src_port = p->udplocal;
    int rc = axip_route_check(p, addr, &st);
    return rc < 0 ? rc : iplink_send_frame(p, frame, len, &st);
}

int axudp_send_peers(Port* p, const uint8_t* frame, int len) {
    return iplink_send_peers(p, frame, len, &st, axudp_send_to);
}

int axudp_send(Interface* i, const uint8_t* data, int len) {
    IpLinkIface* r = iplink_record(i);
    if (!r) return AXIP_ERR_NOADDR;
    if (r->dest_port == 0) return axip_send(i, data, len);
    return iplink_count_tx(i, udp_send(r->dest, r->dest_port, 0x7F000001u, r->src_port, data, len),
                           len);
}

void axudp_keepalive_send(Port* p) {
    uint32_t addr = iplink_port_addr(p);
    if (!addr || axip_route_check(p, addr, &st) < 0) return;
    udp_send(addr, p->udpremote, 0x7F000001u, p->udplocal, k_keepalive, 9);
}

void axudp_input(uint32_t from, uint16_t from_port, const uint8_t* data, int len, uint16_t local,
                 void*) {
    st.heard++;
    if (len <= 0 || (len <= 10 && std::memcmp(data, k_keepalive, static_cast<size_t>(len)) == 0)) {
        st.keepalives++;
        return;
    }
    if (!axudp_frame_valid(data, len)) {
        st.non_axudp++;
        // Counted and dropped, never a ban: a datagram's sender is whatever
        // it says, so junk naming somebody would shut them out of the
        // node's other services.
        ids_event(IDS_REFUSED, "%s sent %d bytes of non-AXUDP to AXUDP port %d", net_ntoa(from),
                  len, local);
        return;
    }
    Port* p = input_port(from, local);
    Ax25Header hdr{};
    int n = len - 2;
    if (ax25_hdr_parse(&hdr, data, n) < 0) {
        st.non_axudp++;
        ids_event(IDS_UNSOLICITED, "Unknown UDP from host %s to UDP %d, len %d", net_ntoa(from),
                  local, len);
        return;
    }
    if (!p) return unsolicited_log(&hdr, local, from, len);
    iplink_count_rx(p, len);
    mon_frame(p, MON_AX25_RCVD, data, n);
    if (p == g_odn_port) {
        bool learn = (p->flags & PORT_LEARN) || g_odn_open;
        if (!learn && !axip_is_peer_ip(from)) return unsolicited_log(&hdr, local, from, n);
        if (learn && n < 1500) axip_peer_add_dynamic(hdr.source, from, from_port);
    }
    st.rcvd++;
    ax25_input(p, data, n);
}

void axudp_stats_text(Out* os) {
    static const char* const k_names[IPLINK_RX_COUNTERS] = {
        "total frames heard", "BPQ keepalives ignored", "other non-AXUDP ignored",
        "unsolicited AXUDP ignored", "valid AXUDP received"};
    const uint32_t values[] = {st.heard, st.keepalives, st.non_axudp, st.unsolicited, st.rcvd};
    iplink_kind_stats_print(os, "AXUDP", k_names, values, st);
}
