// Frames over IP and Ethernet as the drivers hand them up: AXUDP datagrams
// from the configured peer and from strangers (to a peer port and to the
// open ODN port, which learns peers), AXIP payloads, and Ethernet frames on
// an ether interface (AX.25 in type 0x08FF, IP, ARP) with their monitor
// text. Junk may ban its sender; the ban list is emptied for every input.
//
// Input: records [kind: bits 0..1 AXUDP peer port, AXUDP ODN port, AXIP,
//        Ethernet; bit 2 append a good FCS; bits 3..4 the sender]
//        [length low] [length high, bits 0..2] payload...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/netutil.h"
#include "console/monitor.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/ip_peers.h"
#include "net/net.h"
#include "support.h"
#include "support/free_port.h"

namespace {
Interface* s_ether;
uint16_t s_odn_udp;

// Senders: the AXUDP peer, the AXIP peer, two strangers.
constexpr uint32_t k_senders[4] = {0x7F000002u, 0x7F000003u, 0x7F000009u, 0x0A000001u};

void one_record(uint8_t kind, const uint8_t* bytes, size_t len) {
    uint8_t payload[2048 + 2];
    std::memcpy(payload, bytes, len);
    if (kind & 4) {
        uint16_t fcs = net_crc16_fcs(payload, static_cast<int>(len));
        payload[len++] = static_cast<uint8_t>(fcs & 0xFF);
        payload[len++] = static_cast<uint8_t>(fcs >> 8);
    }
    int n = static_cast<int>(len);
    uint32_t from = k_senders[(kind >> 3) & 3];
    switch (kind & 3) {
    case 0:
        axudp_input(from, 10094, payload, n, 0, nullptr);
        break;
    case 1:
        axudp_input(from, 10094, payload, n, s_odn_udp, nullptr);
        break;
    case 2:
        axip_ip_input(from, payload, n);
        break;
    default:
        eth_monitor_text(nullptr, 0xFFFF, payload, n);
        s_ether->ops.rx_frame(s_ether, payload, n);
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The ODN port's endpoint is a real socket: on a port nobody uses now.
    s_odn_udp = testsupport::free_port(INADDR_LOOPBACK);
    if (!s_odn_udp) std::abort();
    char config[1024];
    std::snprintf(
        config, sizeof config,
        FUZZ_NODE
        "INTERFACE 1\nTYPE axudp\nMTU 256\nENDINTERFACE\n"
        "INTERFACE 2\nTYPE axip\nMTU 256\nENDINTERFACE\n"
        "INTERFACE 3\nTYPE loopback\nPROTOCOL ether\nMTU 1500\nETHADDR "
        "02:00:00:00:00:01\nENDINTERFACE\n"
        "PORT 1\nID axudp\nINTERFACENUM 1\nIPLINK 127.0.0.2\nUDPLOCAL 0\nUDPREMOTE 10094\nENDPORT\n"
        "PORT 2\nID odn\nINTERFACENUM 1\nIPLINK 255.255.255.255\nUDPLOCAL %u\nENDPORT\n"
        "PORT 3\nID axip\nINTERFACENUM 2\nIPLINK 127.0.0.3\nENDPORT\n"
        "PORT 4\nID ether\nINTERFACENUM 3\nENDPORT\n",
        s_odn_udp);
    fuzz::start_node(argc, argv, config);
    fuzz::start_output_sink();
    s_ether = iface_find(3);
    if (!s_ether || !s_ether->ops.rx_frame || !g_odn_port) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    ip_ban_clear();
    while (!in.empty()) {
        uint8_t kind = in.u8();
        size_t len;
        const uint8_t* bytes = in.take(in.u16() & 0x7FF, &len);
        one_record(kind, bytes, len);
    }
    // Peers the ODN port learned from this input's frames.
    for (AxipPeer* p = g_axip_peers; p;) {
        AxipPeer* next = p->next;
        if (p->expiry.state != 0) axip_peer_free(p);
        p = next;
    }
    return 0;
}
