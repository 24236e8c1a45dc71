// What NET/ROM needs of the layers above it: the IP input for IP carried
// in NET/ROM, the raw NET/ROM taps of the socket layer, the request time
// of a session awaiting a reply, and the callsign proxies it registers.
#include <cstdio>
#include <cstring>

#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/ping.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "node/main.h"
#include "pms/pms_wp.h"
#include "session/appl.h"
#include "session/command.h"
#include "session/proxy.h"
#include "session/sess_list.h"
#include "session/session.h"
#include "base/config.h"
#include "base/timer.h"
#include "base/sockaddr.h"
#include "session/sock_tables.h"

namespace {
void netrom_tap(int port, int kind, const uint8_t* frame, int len) {
    sock_listener_deliver(SA_NETROM, port, kind == NR_TAP_SENT ? TAP_DIR_SENT : TAP_DIR_RECEIVED,
                          frame, len);
}

// An amprnet prefix a neighbour advertised: a direct route on its port for
// four hours, unless a route to that prefix is there already.
void inp3_ip_route_learn(int port, uint32_t addr, int bits) {
    ip_route_add(addr, bits, nullptr, port, 'd', 1, 14400, false);
}

// What a user reaches at this node by NET/ROM besides the node, its chat
// and its mailbox: every callsign proxy, and every APPL that is a local
// node (callsign, alias and a quality). The directory lists them as
// services of the node.
int odn_services(OdnService* out, int max) {
    int n = 0;
    for (const ProxyEntry* e = g_proxies; e && n < max; e = list_next(const_cast<ProxyEntry*>(e))) {
        std::memcpy(out[n].call, e->call, AX25_ADDR_LEN);
        out[n].call[6] &= AX25_SSID_MASK;
        std::snprintf(out[n].alias, sizeof out[n].alias, "%.6s", e->alias);
        out[n].kind = 3;
        n++;
    }
    for (const Appl* a = g_appls; a && n < max; a = list_next(const_cast<Appl*>(a))) {
        if ((a->flags & (APPL_HAS_CALL | APPL_HAS_ALIAS)) != (APPL_HAS_CALL | APPL_HAS_ALIAS) ||
            a->quality == 0)
            continue;
        char alias[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(a->alias, alias);
        if (char* dash = std::strchr(alias, '-')) *dash = 0;
        std::memcpy(out[n].call, a->call, AX25_ADDR_LEN);
        out[n].call[6] &= AX25_SSID_MASK;
        std::snprintf(out[n].alias, sizeof out[n].alias, "%.6s", alias);
        out[n].kind = 3;
        n++;
    }
    return n;
}

void session_stamp(int number) {
    if (Session* s = sess_find(number)) s->request_stamp = g_ticks;
}
} // namespace

void nr_hooks_install() {
    g_nr_hooks.ip_input = ip_input;
    g_nr_hooks.tap = netrom_tap;
    g_nr_hooks.appl_register_all = appl_register_all;
    g_nr_hooks.host_reset = host_reset;
    g_nr_hooks.proxy_register_all = proxy_register_all;
    g_nr_hooks.proxy_delete = proxy_delete;
    g_nr_hooks.session_reply = sess_queue_rtt;
    g_nr_hooks.session_stamp = session_stamp;
    g_nr_hooks.ip_route_learn = inp3_ip_route_learn;
    g_nr_hooks.wp_infocast_build = pms_wp_infocast_build;
    g_nr_hooks.wp_infocast_apply = pms_wp_infocast_apply;
    g_nr_hooks.wp_infocast_trace = pms_wp_infocast_trace;
    g_nr_hooks.ping_reply = ping_node_reply;
    g_nr_hooks.ping_error = [](const uint8_t* target, const uint8_t* reporter, uint16_t id,
                               uint16_t seq, int,
                               int reason) { ping_node_error(target, reporter, id, seq, reason); };
    g_nr_hooks.gping_reply = ping_gnet_reply;
    g_nr_hooks.gping_error = ping_gnet_error;
    g_nr_hooks.odn_services = odn_services;
    g_sess_node_lookup = nr_node_lookup;
    stream_register_ops(SK_L4, &g_l4_stream_ops);
}
