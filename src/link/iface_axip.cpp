// AXIP: AX.25 frames with their CRC-16 as the payload of IPv4 datagrams of
// protocol 93, sent and read on a raw host socket. The raw socket needs
// root or CAP_NET_RAW: without it the port does not start and says why,
// and the rest of the node runs on.
#include <cstdio>
#include <cstring>

#include "link/mon_tap.h"
#include "net/hsock.h"
#include "base/log.h"
#include "base/errtext.h"
#include "base/netutil.h"
#include "base/output.h"
#include "platform/platform.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"

namespace {

IpLinkStats& st = g_axip_stats;
constexpr int k_ip_proto_axip = 93;

// The port a datagram from `source` belongs to, or null.
Port* input_port(uint32_t source) {
    Port* p = port_find_by_peer(source, PR_AXIP);
    if (p && p != PORT_PEER_NONE) return p;
    if (g_odn_port && g_odn_port->iface && g_odn_port->iface->protocol == PR_AXIP &&
        axip_is_peer_ip(source))
        return g_odn_port;
    return nullptr;
}

void prepare_dest(Port* p, IpLinkIface* r, uint32_t addr) {
    r->dest = addr;
    r->dest_port = 0;
    r->via_host = ip_is_loopback(p->ipaddress) ? 1 : 0;
}

// AXIP peers have no UDP port.
int send_to_peer(Port* p, const uint8_t* frame, int len, uint32_t addr, uint16_t) {
    return axip_send_to(p, frame, len, addr);
}

} // namespace

void axip_status_closed(Out* os, Interface*) {
    out_printf(os, "\tAXIP socket not open: IP protocol 93 needs root or CAP_NET_RAW\r");
}

// Operations of a started AXIP interface, and of one whose raw socket
// could not be opened (it only says why).
constexpr IfaceOps k_axip_ops = {.send = axip_send, .rx_poll = axip_rx_poll,
                                 .driver_close = iplink_iface_free, .attach = axip_port_attach};
constexpr IfaceOps k_axip_closed_ops = {.driver_close = iplink_iface_free,
                                        .status = axip_status_closed};

// The node's own IP stack is not built: datagrams always go through the
// host stack's raw socket, opened here for all the interface's ports. A node
// without the privilege keeps running; the interface stays idle and says why.
int axip_iface_init(Interface* i) {
    i->protocol = PR_AXIP;
    int rc = iplink_iface_alloc(i);
    if (rc < 0) return rc;
    IpLinkIface* r = iplink_record(i);
    int s = hsock_raw_open(k_ip_proto_axip);
    if (s < 0) {
        char text[128];
        std::snprintf(
            text, sizeof text,
            "Interface %d: Can't open AXIP socket (IP protocol 93 needs root or CAP_NET_RAW)",
            i->number);
        // Start-up output and the boot log: the daily log is not open yet
        // while the configuration is read.
        std::printf("%s\n", text);
        log_boot(text);
        log_printf(LOG_SYST, LVL_ERROR, "%s", text);
        iface_install_ops(i, k_axip_closed_ops);
        return 0;
    }
    r->raw = s;
    plat_watch_fd(s);
    iface_install_ops(i, k_axip_ops);
    return 0;
}

int axip_port_attach(Port* p) {
    // An AXIP port with IPLINK 0.0.0.0 stays an ordinary port: a peer list
    // of AXIP peers is only reachable through the open ODN mode.
    if (iplink_attach_common(p, false) < 0) return -1;
    p->send = axip_port_send;
    return 0;
}

int axip_port_send(Port* p, const uint8_t* frame, int len) {
    return iplink_port_send(p, frame, len, &st, send_to_peer);
}

int axip_send_to(Port* p, const uint8_t* frame, int len, uint32_t addr) {
    IpLinkIface* r = iplink_record(p->iface);
    if (!r) {
        st.unsent_misc++;
        return AXIP_ERR_NOADDR;
    }
    int rc = axip_route_check(p, addr, &st);
    if (rc < 0) return rc;
    prepare_dest(p, r, addr);
    return iplink_send_frame(p, frame, len, &st);
}

int axip_send_peers(Port* p, const uint8_t* frame, int len) {
    return iplink_send_peers(p, frame, len, &st, send_to_peer);
}

int axip_send(Interface* i, const uint8_t* data, int len) {
    if (len <= 1) return AXIP_ERR_SHORT;
    IpLinkIface* r = iplink_record(i);
    if (!r || r->raw < 0) return AXIP_ERR_NOADDR;
    // What went out is remembered even when the send fails: a loopback
    // echo must never be taken for a frame of the peer.
    iplink_echo_remember(r, static_cast<uint16_t>(data[len - 1] << 8 | data[len - 2]));
    return iplink_count_tx(i, hsock_raw_send(r->raw, r->dest, data, len), len);
}

void axip_keepalive_send(Port* p) {
    uint32_t addr = iplink_port_addr(p);
    if (!addr) {
        st.unsent_resolve++;
        return;
    }
    IpLinkIface* r = iplink_record(p->iface);
    if (!r || axip_route_check(p, addr, &st) < 0) return;
    prepare_dest(p, r, addr);
    axip_send(p->iface, reinterpret_cast<const uint8_t*>("Keepalive"), 9);
}

void axip_rx_poll(Interface* i) {
    IpLinkIface* r = iplink_record(i);
    if (!r || r->raw < 0) return;
    uint8_t buf[1500];
    // A bounded number per tick, so a flood cannot hold the main loop.
    for (int k = 0; k < 16; k++) {
        int n = hsock_recvfrom(r->raw, buf, sizeof buf, nullptr);
        if (n <= 0) return;
        if (n < 20) continue;
        int hlen = (buf[0] & 0x0F) * 4;
        if (hlen < 20 || hlen > n) continue;
        uint32_t source = net_get32(buf + 12);
        if (ip_ban_hit(source)) {
            ids_event(IDS_FAILURE, "Blocked AXIP from banned IP %s", net_ntoa(source));
            continue;
        }
        axip_ip_input(source, buf + hlen, n - hlen);
    }
}

void axip_ip_input(uint32_t source, const uint8_t* payload, int n) {
    st.heard++;
    if (n == 9 && std::memcmp(payload, "Keepalive", 9) == 0) {
        st.keepalives++; // a peer's keepalive is expected traffic, not an intrusion
        return;
    }
    if (n <= 16) {
        st.too_short++;
        ids_event(IDS_FAILURE, "%s sent %d bytes of non-AXIP payload using IP protocol 93",
                  net_ntoa(source), n);
        return;
    }
    if (!net_crc16_fcs_check(payload, n)) {
        st.bad_crc++;
        ids_event(IDS_FAILURE, "'AXIP' rcvd from %s, len %d, CRC fail", net_ntoa(source), n);
        return;
    }
    Port* p = input_port(source);
    if (!p) {
        st.unsolicited++;
        return;
    }
    iplink_count_rx(p, n);
    IpLinkIface* r = iplink_record(p->iface);
    uint16_t crc = static_cast<uint16_t>(payload[n - 1] << 8 | payload[n - 2]);
    if (r && ip_is_loopback(source) && iplink_echo_match(r, crc)) return; // our own echo
    st.rcvd++;
    mon_frame(p, MON_AX25_RCVD, payload, n - 2);
    ax25_input(p, payload, n - 2);
}

void axip_stats_text(Out* os) {
    static const char* const k_names[IPLINK_RX_COUNTERS] = {
        "total frames heard", "frames ignored (too short)", "frames ignored (bad CRC)",
        "frames ignored (unsolicited)", "valid frames received"};
    const uint32_t values[] = {st.heard, st.too_short, st.bad_crc, st.unsolicited, st.rcvd};
    iplink_kind_stats_print(os, "AXIP", k_names, values, st);
}
