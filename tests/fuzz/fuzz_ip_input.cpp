// The node's IPv4 stack as datagrams from outside reach it: input on a raw-IP
// port (unicast and broadcast), datagrams out of a tunnel, IP and ARP in
// AX.25 on a radio-like port, the monitor's texts and JSON of whatever
// arrives, datagrams injected as JSON, and time passing (reassembly, NAT,
// ARP and TCP timers). Routes to both ports, an overload NAT entry, an ACL
// and a UDP honeypot are in place; TCP segments meet the node's services and
// its SYN cache. After every record what outsiders can make the node hold
// must stay within its bounds.
//
// Input: records [head] [length low] [length high: bits 0..1] bytes...,
// where head bits 0..2 say what:
//   0 a datagram on the raw-IP port, addressed to the node
//   1 the same as a link broadcast
//   2 a datagram out of a tunnel (no port)
//   3 an ARP packet on the AX.25 port
//   4 the bytes through the monitor's IP and ARP texts and JSON
//   5 time: `length` ticks pass (no bytes read)
//   6 a datagram on the AX.25 port
//   7 a datagram described as monitor JSON (the IP monitor's form,
//     ip_inject_json, and the UDP monitor's, udp_inject_json)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/timer.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/ip.h"
#include "ip/ip_monitor.h"
#include "ip/ip_reasm.h"
#include "ip/ip_route.h"
#include "ip/nat.h"
#include "ip/tcp.h"
#include "ip/udp.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/net.h"
#include "support.h"

namespace {
Out* s_out; // the output sink's target
Port* s_ip_port;
Port* s_ax_port;
uint32_t s_now_ms;

const char* const k_config = FUZZ_NODE
    "IPADDRESS 44.1.0.2\n"
    "INTERFACE 1\nTYPE loopback\nPROTOCOL ip\nMTU 576\nENDINTERFACE\n"
    "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
    "PORT 1\nID raw ip\nINTERFACENUM 1\nIPADDRESS 44.1.0.2\nNETMASK 255.255.255.0\nENDPORT\n"
    "PORT 2\nID radio\nINTERFACENUM 2\nIPADDRESS 44.2.0.2\nNETMASK 255.255.255.0\nENDPORT\n";

const uint8_t k_none[MON_FILTER_LEN] = {};

void tables() {
    ip_route_add(0x2C010000u, 24, nullptr, 1, 'd', 1, 0, false);
    ip_route_add(0x2C020000u, 24, nullptr, 2, 'd', 1, 0, false);
    ip_route_add(0x2C030000u, 16, "44.1.0.9", 0, 'e', 2, 0, false);
    ip_route_set_default(2, "44.2.0.1", 'v');
    AclAddress any{0, 0, 0};
    acl_rule_add(any, any, 0, true);
    char ov[] = "NAT", add[] = "ADD", kind[] = "overload", local[] = "44.1.0.0",
         global[] = "0.0.0.0", mask[] = "255.255.255.0";
    char* words[] = {ov, add, kind, local, global, mask};
    CmdCtx ctx = cmd_ctx_file(nullptr);
    nat_cmd(ctx, 6, words);
    ip_portban_add(7777, 7777, IP_BAN_UDP);
}

void clear() {
    ip_route_clear();
    nat_clear();
    acl_rules_clear();
    arp_flush();
    ip_reasm_clear();
    ip_ban_clear();
    ip_heard_clear();
    while (g_tcb_list)
        tcp_tcb_free(g_tcb_list);
    tcp_syncache_resize(0);
    tcp_syncache_resize(TCP_SYNCACHE_DEFAULT);
}

void pass_time(int ticks) {
    for (int i = 0; i < ticks; i++) {
        s_now_ms += TICK_MS;
        timer_poll_at(s_now_ms);
    }
}

void monitor(const uint8_t* bytes, int len) {
    g_mon_view = MonView{0xFFFF, 0, k_none, k_none, 0};
    ip_dump(s_out, 0xFFFF, bytes, len, 1);
    arp_dump(s_out, 0xFFFF, bytes, len);
    JsonNode* o = json_new_object();
    if (!o) return;
    ip_to_json(o, bytes, len);
    arp_to_json(o, bytes, len);
    json_free(o);
}

void check_bounds() {
    if (ip_reasm_count() > IP_REASM_MAX_DATAGRAMS || ip_reasm_bytes() > IP_REASM_MAX_BYTES)
        std::abort();
    if (nat_dynamic_count() > NAT_DYNAMIC_MAX) std::abort();
    if (ip_heard_count() > IP_HEARD_MAX || ip_ban_count() > IP_BAN_MAX) std::abort();
    for (const ArpEntry* e = g_arp_entries; e; e = list_next(e))
        if (e->queued > g_arp.maxq || e->hwlen > ARP_HWADDR_MAX) std::abort();
    if (tcp_connection_count() > tcp_pool_size() || g_syncache_stats.active > tcp_syncache_size())
        std::abort();
    // What a peer can make a connection hold: never more than the window.
    for (const Tcb* t = g_tcb_list; t; t = list_next(t))
        if (t->reseq_bytes > TCP_RCV_WINDOW || mbuf_length(t->rcvq) > TCP_RCV_WINDOW) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::publish_all_feeds();
    s_out = fuzz::start_output_sink();
    s_ip_port = port_find(1);
    s_ax_port = port_find(2);
    if (!s_ip_port || !s_ax_port) std::abort();
    ip_install();
    if (arp_init() != 0) std::abort();
    if (tcp_pool_size() == 0 && tcp_init() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    clear();
    tables();
    while (!in.empty()) {
        uint8_t head = in.u8();
        int length = in.u16() & 0x3FF;
        size_t got = 0;
        const uint8_t* bytes =
            (head & 7) == 5 ? nullptr : in.take(static_cast<size_t>(length), &got);
        int len = static_cast<int>(got);
        switch (head & 7) {
        case 0:
            ip_input(s_ip_port, bytes, len, IP_LINK_UNICAST);
            break;
        case 1:
            ip_input(s_ip_port, bytes, len, IP_LINK_BCAST);
            break;
        case 2:
            ip_input(nullptr, bytes, len, IP_LINK_TUNNEL);
            break;
        case 3:
            arp_input(s_ax_port, bytes, len);
            break;
        case 4:
            monitor(bytes, len);
            break;
        case 5:
            pass_time(length);
            break;
        case 6:
            ip_input(s_ax_port, bytes, len, IP_LINK_UNICAST);
            break;
        default: {
            char text[0x400 + 1];
            std::memcpy(text, bytes, got);
            text[got] = 0;
            ip_inject_json(text);
            udp_inject_json(text);
            break;
        }
        }
        check_bounds();
    }
    return 0;
}
