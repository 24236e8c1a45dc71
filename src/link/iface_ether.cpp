// Ethernet through packet capture, and the Ethernet framing of protocol
// ether on any frame driver.
#include "link/iface_ether.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/mon_tap.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/util.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/ax25_trace.h"
#include "link/iface.h"
#include "link/port.h"
#include "platform/pcap_dev.h"
#include "base/stats.h"

uint8_t g_eth_activity;

namespace {

const uint8_t k_broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The driver record of an external interface (its `drv`).
struct EthDriver {
    PcapDev* dev;
    uint32_t oversize_run; // oversize captures in a row
};

EthDriver* driver(const Interface* i) {
    return i && i->type == IF_EXTERNAL ? static_cast<EthDriver*>(i->drv) : nullptr;
}

bool mac_is_zero(const uint8_t* mac) {
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

// The AX.25 frame inside a 0x08FF frame, or -1 when the length field does
// not fit: it counts the 5 bytes of itself and the header and must not
// reach past the frame.
int ax25_payload_length(const uint8_t* frame, int length) {
    if (length < ETH_HDR_LEN + 2) return -1;
    int field = frame[ETH_HDR_LEN] | frame[ETH_HDR_LEN + 1] << 8;
    if (field < 5 || field - 5 > length - (ETH_HDR_LEN + 2)) return -1;
    return field - 5;
}

// An IPv4 datagram between two other hosts, seen in promiscuous mode.
bool foreign_unicast_ip(const uint8_t* frame, int length) {
    if (length < ETH_HDR_LEN + 20) return false;
    const uint8_t* ip = frame + ETH_HDR_LEN;
    if ((ip[0] >> 4) != 4 || (ip[0] & 0x0F) < 5) return false;
    uint32_t src = net_get32(ip + 12), dst = net_get32(ip + 16);
    return !ip_is_local(src) && !ip_is_local(dst);
}

void drop_oversize(Interface* i, EthDriver* d, int length) {
    i->counters[IFC_OVERRUNS]++;
    // Once per run of them, so a flood cannot fill the log.
    if (++d->oversize_run == 11)
        log_printf(LOG_SYST, LVL_WARNING,
                   "Interface %d: captured frames too long (%d bytes), dropped", i->number, length);
}

void deliver_capture(Interface* i, Port* p, const uint8_t* data, int length) {
    uint8_t frame[ETH_CAPTURE_MAX];
    std::memcpy(frame, data, static_cast<size_t>(length));
    util_counter_add(&i->rxbytes, static_cast<uint32_t>(length));
    g_stats.node_in += static_cast<uint64_t>(length);
    i->activity |= 1;
    if (i->protocol == PR_ETHER) {
        eth_input(p, frame, length);
    } else {
        mon_frame(p, MON_KIND_IP, frame, length);
        ax25_pid_packet(PID_IP, p, nullptr, frame, length, AX25_RX_TO_NODE);
    }
}

} // namespace

int eth_external_open(Interface* i) {
    if (!i->device) {
        util_set_error("Missing COM");
        return -1;
    }
    if (i->protocol != PR_ETHER) return 0;
    if (mac_is_zero(i->ethaddr)) {
        util_set_error("Missing ETHADDR");
        return -1;
    }
    if (eth_init(i) < 0) {
        util_set_error("Error initialising EXTERNAL interface");
        return -1;
    }
    return 0;
}

// Operations of an open capture adapter.
constexpr IfaceOps k_eth_ops = {
    .send = eth_send, .rx_poll = eth_poll, .driver_close = eth_close, .status = eth_status};

int eth_init(Interface* i) {
    auto* d = mem_new<EthDriver>();
    if (!d) {
        util_set_error("Not enough memory");
        return -1;
    }
    char err[PCAP_DEV_ERRLEN];
    d->dev = pcap_dev_open(i->device, err);
    if (!d->dev) {
        mem_free(d);
        // On the console: at start-up no session exists yet.
        std::printf("\nError opening EXTERN interface\n");
        std::printf("Pcap: %s\n", err);
        std::fflush(stdout);
        return -1;
    }
    i->drv = d;
    iface_install_ops(i, k_eth_ops);
    return 0;
}

void eth_poll(Interface* i) {
    EthDriver* d = driver(i);
    if (!d) return;
    Port* p = port_find(i->chan_port[0]);
    if (!p) return;
    // Bounded per tick: a flood waits in the capture buffer instead of
    // holding up the rest of the node.
    for (int n = 0; n < ETH_POLL_MAX; n++) {
        const uint8_t* data = nullptr;
        int wire = 0;
        int length = pcap_dev_next(d->dev, &data, &wire);
        if (length == 0) return;
        if (length < 0) {
            // A capture error ends receiving for this tick only.
            i->counters[IFC_BAD_FRAMES]++;
            return;
        }
        if (length > ETH_CAPTURE_MAX || wire > length) {
            drop_oversize(i, d, wire > length ? wire : length);
            continue;
        }
        d->oversize_run = 0;
        deliver_capture(i, p, data, length);
    }
}

int eth_send(Interface* i, const uint8_t* frame, int length) {
    if (length > ETH_MAX_FRAME) return ETH_ERR_TOO_LONG;
    EthDriver* d = driver(i);
    if (!d) return ETH_ERR_NO_DRIVER;
    int rc = pcap_dev_send(d->dev, frame, length);
    if (rc == 0) {
        util_counter_add(&i->txbytes, static_cast<uint32_t>(length));
        g_stats.node_out += static_cast<uint64_t>(length);
        i->activity |= 2;
    }
    return rc;
}

void eth_close(Interface* i) {
    EthDriver* d = driver(i);
    if (!d) return;
    pcap_dev_close(d->dev);
    mem_free(d);
    i->drv = nullptr;
}

void eth_status(Out* os, Interface* i) {
    if (i->protocol != PR_ETHER) return;
    char mac[18];
    out_printf(os, "\tMAC Address=%s\r", eth_mac_text(mac, i->ethaddr));
}

int eth_send_frame(Port* port, const uint8_t* dest, uint16_t type, const uint8_t* payload,
                   int length) {
    Interface* i = port ? port->iface : nullptr;
    if (!i) return ETH_ERR_NO_SEND;
    int head = ETH_HDR_LEN + (type == ETH_TYPE_AX25 ? 2 : 0);
    if (!dest || length < 0 || (length > 0 && !payload)) return -1;
    if (head + length > ETH_MAX_FRAME) return ETH_ERR_TOO_LONG;
    uint8_t frame[ETH_MAX_FRAME] = {};
    std::memcpy(frame, dest, 6);
    std::memcpy(frame + 6, i->ethaddr, 6);
    net_put16(frame + 12, type);
    if (type == ETH_TYPE_AX25) {
        frame[14] = static_cast<uint8_t>((length + 5) & 0xFF);
        frame[15] = static_cast<uint8_t>((length + 5) >> 8);
    }
    if (length > 0) std::memcpy(frame + head, payload, static_cast<size_t>(length));
    int total = head + length < ETH_MIN_FRAME ? ETH_MIN_FRAME : head + length;
    mon_frame(port, MON_KIND_ETHER | MON_SENT, frame, total);
    if (!i->ops.send) return ETH_ERR_NO_SEND;
    int rc = i->ops.send(i, frame, total);
    if (rc == 0) g_eth_activity |= 0x02;
    return rc;
}

int eth_port_send_ax25(Port* port, const uint8_t* frame, int length) {
    return eth_send_frame(port, k_broadcast, ETH_TYPE_AX25, frame, length);
}

void eth_iface_rx_frame(Interface* i, const uint8_t* frame, int length) {
    Port* p = port_find(i->chan_port[0]);
    if (!p) return;
    eth_input(p, frame, length);
}

void eth_input(Port* port, const uint8_t* frame, int length) {
    Interface* i = port ? port->iface : nullptr;
    if (!i || !frame) return;
    if (length < ETH_HDR_LEN) {
        i->counters[IFC_BAD_FRAMES]++;
        return;
    }
    g_eth_activity |= 0x01;
    EthHeader h = eth_hdr_parse(frame);
    // Only an adapter shows the node its own frames again (a loopback or a
    // pipe returns them on purpose, and an unset ETHADDR is all zeros).
    if (i->type == IF_EXTERNAL && std::memcmp(h.src, i->ethaddr, 6) == 0) return;
    bool unicast = !(h.dest[0] & 1);
    if (h.type == ETH_TYPE_IP && unicast && foreign_unicast_ip(frame, length)) return;
    mon_frame(port, MON_KIND_ETHER, frame, length);
    if (unicast && std::memcmp(h.dest, i->ethaddr, 6) != 0) return;
    port->cnt.iface_bytes_rcvd += static_cast<uint32_t>(length - ETH_HDR_LEN);
    i->activity |= 1;
    const uint8_t* payload = frame + ETH_HDR_LEN;
    int n = length - ETH_HDR_LEN;
    switch (h.type) {
    case ETH_TYPE_IP:
        ax25_pid_packet(PID_IP, port, nullptr, payload, n, unicast ? AX25_RX_TO_NODE : 0);
        break;
    case ETH_TYPE_ARP:
        ax25_pid_packet(PID_ARP, port, nullptr, payload, n, unicast ? AX25_RX_TO_NODE : 0);
        break;
    case ETH_TYPE_AX25: {
        int ax = ax25_payload_length(frame, length);
        if (ax < 0) {
            i->counters[IFC_BAD_FRAMES]++;
            return;
        }
        ax25_input(port, frame + ETH_HDR_LEN + 2, ax);
        break;
    }
    default:
        break;
    }
}

EthHeader eth_hdr_parse(const uint8_t* frame) {
    EthHeader h{};
    std::memcpy(h.dest, frame, 6);
    std::memcpy(h.src, frame + 6, 6);
    h.type = net_get16(frame + 12);
    return h;
}

char* eth_mac_text(char* out, const uint8_t* mac) {
    std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return out;
}

int eth_mac_parse(uint8_t* out, const char* text) {
    int n = 0;
    const char* p = text;
    while (p && n < 6) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFF) break;
        out[n++] = static_cast<uint8_t>(v);
        if (*end != ':') break;
        p = end + 1;
    }
    return n;
}

void eth_monitor_text(Out* os, uint16_t layers, const uint8_t* frame, int length) {
    if (!frame) return;
    if (layers & MON_L_ETHER) {
        mon_header(os);
        out_puts_text(os, "ETH:  ");
        if (length <= 13) {
            out_puts_text(os, "(bad len)\r");
            return;
        }
        EthHeader h = eth_hdr_parse(frame);
        char src[18], dst[18], line[96];
        std::snprintf(line, sizeof line, "%s -> %s len=%u type=", eth_mac_text(src, h.src),
                      eth_mac_text(dst, h.dest), static_cast<unsigned>(length));
        out_puts_text(os, line);
        if (h.type == ETH_TYPE_IP)
            std::snprintf(line, sizeof line, "IP");
        else if (h.type == ETH_TYPE_ARP)
            std::snprintf(line, sizeof line, "ARP");
        else if (h.type == ETH_TYPE_AX25)
            std::snprintf(line, sizeof line, "AX25");
        else if (h.type >= 1500)
            std::snprintf(line, sizeof line, "0x%x", h.type);
        else
            std::snprintf(line, sizeof line, "802.3, len=%d", h.type);
        out_puts_text(os, line);
        out_puts_text(os, "\r");
        if (layers & MON_L_HEX) out_hex_dump(os, frame, length);
    }
    if (length < ETH_HDR_LEN) return;
    const uint8_t* payload = frame + ETH_HDR_LEN;
    int n = length - ETH_HDR_LEN;
    switch (net_get16(frame + 12)) {
    case ETH_TYPE_IP:
        if (g_mon_decoders.ip) g_mon_decoders.ip(os, layers, payload, n, 1);
        break;
    case ETH_TYPE_ARP:
        if (g_mon_decoders.arp) g_mon_decoders.arp(os, layers, payload, n);
        break;
    case ETH_TYPE_AX25: {
        int ax = ax25_payload_length(frame, length);
        if (ax > 0) ax25_monitor_text(os, frame + ETH_HDR_LEN + 2, ax);
        break;
    }
    default:
        break;
    }
}
