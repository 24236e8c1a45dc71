// The IP-link peer table and the ODN port: who an AXIP or AXUDP frame goes
// to, which peers were learned from frames, and the once-a-second keepalive
// count-down of the IP-link ports.
#include <cstdio>
#include "base/command.h"
#include <cstring>
#include <strings.h>

#include "platform/platform.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "net/hsock.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"

IpLinkStats g_axip_stats, g_axudp_stats;
AxipPeer* g_axip_peers;
Port* g_odn_port;
uint8_t g_odn_open;

namespace {

bool is_learned(const AxipPeer* p) {
    return p->expiry.state == TIMER_RUNNING;
}

// "call" or "call:alias"; the alias is optional and may be empty.
// "CALL[:ALIAS]". A blank call is none (UDPHOSTS.SYS could not keep it:
// it is written as nothing); a blank alias is no alias.
bool parse_call_alias(char* text, uint8_t* call, uint8_t* alias, bool* any_ssid) {
    char* a = util_split_at(text, ':');
    if (ax25_addr_from_text(call, text) != 1 || ax25_addr_blank(call)) return false;
    *any_ssid = std::strchr(text, '-') == nullptr;
    std::memset(alias, 0, 7);
    if (a && *a && ax25_addr_from_text(alias, a) != 1) return false;
    if (ax25_addr_blank(alias)) std::memset(alias, 0, 7);
    return true;
}

AxipPeer* peer_new(const uint8_t* call, uint32_t addr, uint16_t udp_port) {
    auto* p = mem_new<AxipPeer>();
    if (!p) return nullptr;
    std::memcpy(p->callsign, call, 7);
    p->addr = addr;
    p->udp_port = udp_port;
    return p;
}

// Learned peers come from whoever sends a frame: past the cap the one heard
// longest ago (the last learned in the list, as new ones go to the front)
// makes room.
void learned_cap() {
    int n = 0;
    AxipPeer* oldest = nullptr;
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p))
        if (is_learned(p)) {
            n++;
            if (!oldest || p->expiry.remaining < oldest->expiry.remaining) oldest = p;
        }
    if (n >= PEER_LEARNED_MAX && oldest) axip_peer_free(oldest);
}

bool dotted(const char* text, uint32_t* out) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

constexpr const char* k_hosts_file = "UDPHOSTS.SYS";
uint32_t s_dir_date; // the directory date of the last UDPHOSTS.SYS

} // namespace

// ---- peer table ----

uint32_t axip_peer_addr(const AxipPeer* p) {
    if (p->addr) return p->addr;
    int32_t a = dns_resolve(p->host);
    return (a == -1) ? 0 : static_cast<uint32_t>(a);
}

int axip_peer_config(Port* port, const char* value) {
    Interface* i = port ? port->iface : nullptr;
    if (!i || (i->protocol != PR_AXIP && i->protocol != PR_AXUDP)) return -5;
    char line[256];
    util_strncpy(line, value ? value : "", sizeof line - 1);
    ArgWords<4> w;
    if (util_parse_args(line, w) < 3) return -11;
    uint8_t call[7], alias[7];
    bool any_ssid = false;
    if (!parse_call_alias(w[0], call, alias, &any_ssid) || std::strlen(w[1]) >= 64) return -12;
    uint32_t addr = 0;
    bool is_dotted = dotted(w[1], &addr);
    if (is_dotted && addr == 0) return -12;
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p))
        if (!is_learned(p) && std::memcmp(p->callsign, call, 7) == 0) return -9;
    int32_t port_no = 0;
    util_next_number(w[2], &port_no);
    AxipPeer* p = peer_new(call, addr, static_cast<uint16_t>(port_no));
    if (!p) return -2;
    std::memcpy(p->alias, alias, 7);
    if (!is_dotted) util_strncpy(p->host, w[1], sizeof p->host - 1);
    if (any_ssid) p->flags |= PEER_ANY_SSID;
    list_append(&g_axip_peers, p);
    return 0;
}

void axip_peer_add_dynamic(const uint8_t* call, uint32_t addr, uint16_t udp_port) {
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p)) {
        if (ax25_addr_compare(p->callsign, call) != AX25_ADDR_SAME) continue;
        if (!is_learned(p)) return; // a fixed peer stays as configured
        // A peer behind NAT may come back from another address or port.
        p->addr = addr;
        p->udp_port = udp_port;
        timer_stop(&p->expiry);
        timer_start(&p->expiry);
        return;
    }
    learned_cap();
    AxipPeer* p = peer_new(call, addr, udp_port);
    if (!p) return;
    p->expiry.duration = PEER_LEARNED_TICKS;
    p->expiry.callback = axip_peer_free;
    p->expiry.arg = p;
    list_push_front(&g_axip_peers, p);
    timer_start(&p->expiry);
}

int axip_peer_resolve(const uint8_t* dest, uint32_t* addr, uint16_t* udp_port) {
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p)) {
        int c = ax25_addr_compare(p->callsign, dest);
        bool match = c == AX25_ADDR_SAME ||
                     (c == AX25_ADDR_SAME_CALL && (p->flags & PEER_ANY_SSID)) ||
                     (p->alias[0] && ax25_addr_compare(p->alias, dest) != AX25_ADDR_DIFFERENT);
        if (!match) continue;
        uint32_t a = axip_peer_addr(p);
        if (!a) return AXIP_ERR_NOADDR;
        *addr = a;
        *udp_port = p->udp_port;
        return 0;
    }
    return AXIP_ERR_NOADDR;
}

AxipPeer* axip_find_peer(const uint8_t* call) {
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p))
        if (ax25_addr_compare(p->callsign, call) == AX25_ADDR_SAME) return p;
    return nullptr;
}

int axip_is_peer_ip(uint32_t addr) {
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p))
        if (p->addr && p->addr == addr) return 1;
    return 0;
}

int link_addr_is_configured_peer(uint32_t addr) {
    if (!addr) return 0;
    for (const Port* p = g_ports; p; p = list_next(const_cast<Port*>(p)))
        if (p->iplink && p->iplink_addr == addr) return 1;
    for (const AxipPeer* p = g_axip_peers; p; p = list_next(const_cast<AxipPeer*>(p)))
        if (p->addr == addr && !is_learned(p)) return 1;
    for (const Interface* i = g_ifaces; i; i = list_next(const_cast<Interface*>(i))) {
        if (i->type != IF_TCP && i->type != IF_UDP) continue;
        if (i->ioaddr == addr) return 1;
        // A TCP server interface takes its one client from the CONFIG line.
        if (i->type == IF_TCP && !i->ioaddr && i->config &&
            ip_aton(reinterpret_cast<const char*>(i->config->data)) == addr)
            return 1;
    }
    return 0;
}

void axip_peer_free(void* arg) {
    auto* p = static_cast<AxipPeer*>(arg);
    timer_stop(&p->expiry);
    list_remove(&g_axip_peers, p);
    mem_free(p);
}

int axip_peer_count(int learned) {
    int n = 0;
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p))
        if (is_learned(p) == (learned != 0)) n++;
    return n;
}

void axip_peers_free() {
    if (axip_odn_open_active()) axip_peers_save();
    while (g_axip_peers)
        axip_peer_free(g_axip_peers);
    g_odn_port = nullptr;
    g_odn_open = 0;
}

uint32_t axip_dir_date() {
    return s_dir_date;
}

void axip_dir_date_set(uint32_t date) {
    s_dir_date = date;
}

AxipPeer* axip_peer_fixed(const uint8_t* call, const char* alias, uint32_t addr,
                          uint16_t udp_port) {
    AxipPeer* p = nullptr;
    int fixed = 0;
    for (AxipPeer* q = g_axip_peers; q; q = list_next(q)) {
        if (is_learned(q)) continue;
        fixed++;
        if (!p && std::memcmp(q->callsign, call, 7) == 0) p = q;
    }
    if (!p) {
        if (fixed >= PEER_DIRECTORY_MAX) return nullptr;
        p = peer_new(call, addr, udp_port);
        if (!p) return nullptr;
        list_append(&g_axip_peers, p);
    }
    std::memset(p->alias, 0, 7);
    if (alias && alias[0] && ax25_addr_from_text(p->alias, alias) != 1) std::memset(p->alias, 0, 7);
    p->host[0] = 0;
    p->addr = addr;
    p->udp_port = udp_port;
    return p;
}

// ---- UDPHOSTS.SYS ----

// Every peer with a stored address is written as a HOST line, learned ones
// included, so that a restart finds the same peers again.
int axip_peers_save() {
    FILE* f = plat_rewrite_open(k_hosts_file, "w");
    if (!f) return -1;
    std::fprintf(f, "DATE %lu %s\n", static_cast<unsigned long>(s_dir_date),
                 util_fmt_ddmm_hhmm(static_cast<time_t>(s_dir_date)));
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p)) {
        if (!p->addr) continue;
        char call[AX25_CALL_TEXT_MAX], alias[AX25_CALL_TEXT_MAX] = "", addr[16];
        ax25_addr_to_text(p->callsign, call);
        if (p->alias[0]) ax25_addr_to_text(p->alias, alias);
        ip_ntoa(addr, p->addr);
        std::fprintf(f, "HOST %s:%s %s %u VER=\n", call, alias, addr,
                     static_cast<unsigned>(p->udp_port));
    }
    return plat_rewrite_close(f, k_hosts_file);
}

int axip_peers_load() {
    FILE* f = std::fopen(k_hosts_file, "r");
    if (!f) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '#') continue;
        util_rtrim(line);
        ArgWords<5> w;
        int n = util_parse_args(line, w);
        if (n >= 2 && strcasecmp(w[0], "DATE") == 0) {
            int32_t d = 0;
            util_next_number(w[1], &d);
            s_dir_date = static_cast<uint32_t>(d);
            continue;
        }
        // STUB lines name nodes behind a host; they belong to the NET/ROM
        // node table, which keeps no such entries yet.
        if (n < 4 || strcasecmp(w[0], "HOST") != 0) continue;
        uint8_t call[7], alias[7];
        bool any_ssid = false;
        uint32_t addr = 0;
        if (!parse_call_alias(w[1], call, alias, &any_ssid) || !dotted(w[2], &addr) || !addr)
            continue;
        int32_t udp = 0;
        util_next_number(w[3], &udp);
        AxipPeer* p = peer_new(call, addr, static_cast<uint16_t>(udp));
        if (!p) break;
        std::memcpy(p->alias, alias, 7);
        list_append(&g_axip_peers, p);
    }
    std::fclose(f);
    return 0;
}

int axip_init() {
    // Junk that claims to come from a peer must not ban the peer: the link
    // to it would stop.
    ip_ban_exempt_register(link_addr_is_configured_peer);
    return axip_odn_open_active() ? axip_peers_load() : 0;
}

// ---- ODN port ----

int axip_is_odn_open_port(const Port* port) {
    return port && port == g_odn_port && g_odn_open;
}
int axip_port_is_odn_open(const Port* port) {
    return axip_is_odn_open_port(port);
}
int axip_odn_open_active() {
    return g_odn_port && g_odn_open;
}

int axip_odn_claim(Port* port, uint32_t addr, bool peer_list_allowed) {
    bool open = addr == 0xFFFFFFFFu;
    if (!open && !(addr == 0 && peer_list_allowed)) return 0;
    if (g_odn_port && g_odn_port != port) return util_fail("Duplicate ODN Port");
    g_odn_port = port;
    g_odn_open = open ? 1 : 0;
    return 0;
}

int axip_to_broadcast(const uint8_t* frame, int len) {
    if (!frame || len <= 14) return 0;
    static const char* const k_names[] = {"NODES ", "QST   ", "ID    "};
    for (const char* name : k_names) {
        int k = 0;
        while (k < 6 && (frame[k] >> 1) == static_cast<uint8_t>(name[k]))
            k++;
        if (k == 6) return 1;
    }
    return 0;
}

// ---- shared send steps ----

// A host name may move: it is resolved on every use, and the address cached
// at attach time stands in while the resolver has no answer. An IPLINK
// given as an address is taken as it stands: every frame sent asks.
uint32_t iplink_port_addr(const Port* port) {
    if (port->iplink_fixed) return port->iplink_addr;
    int32_t a = port->iplink ? dns_resolve(port->iplink) : -1;
    return (a == -1 || a == 0) ? port->iplink_addr : static_cast<uint32_t>(a);
}

int axip_peer_address(Port* port, const uint8_t* frame, int len, uint32_t* addr,
                      uint16_t* udp_port) {
    if (port != g_odn_port) {
        uint32_t v = iplink_port_addr(port);
        if (!v) return AXIP_ERR_NOADDR;
        *addr = v;
        *udp_port = port->udpremote;
        return 0;
    }
    if (len >= 9 && std::memcmp(frame, "Keepalive", 9) == 0) return AXIP_ERR_NOADDR;
    if (len < 7) return AXIP_ERR_NOADDR;
    return axip_peer_resolve(frame, addr, udp_port);
}

int iplink_port_send(Port* port, const uint8_t* frame, int len, IpLinkStats* st,
                     IpLinkSendTo send_to) {
    if (port == g_odn_port && axip_to_broadcast(frame, len)) {
        if (g_odn_open) {
            st->unsent_misc++;
            return AXIP_ERR_ODN;
        }
        return iplink_send_peers(port, frame, len, st, send_to);
    }
    uint32_t addr = 0;
    uint16_t udp = 0;
    if (axip_peer_address(port, frame, len, &addr, &udp) < 0) {
        st->unsent_resolve++;
        return AXIP_ERR_RESOLVE;
    }
    return send_to(port, frame, len, addr, udp);
}

int iplink_send_peers(Port* port, const uint8_t* frame, int len, IpLinkStats* st,
                      IpLinkSendTo send_to) {
    if (!g_axip_peers) {
        st->unsent_misc++;
        return 0;
    }
    int result = 0;
    for (AxipPeer* peer = g_axip_peers; peer; peer = list_next(peer)) {
        uint32_t addr = axip_peer_addr(peer);
        int rc = addr ? send_to(port, frame, len, addr, peer->udp_port) : AXIP_ERR_NOADDR;
        if (rc < 0) result = rc;
    }
    return result;
}

int iplink_send_frame(Port* port, const uint8_t* frame, int len, IpLinkStats* st) {
    int rc = hdlc_port_send(port, frame, len);
    if (rc < 0) {
        st->unsent_misc++;
        return rc;
    }
    st->sent++;
    // Keepalives are for quiet links: any frame sent puts the next one off.
    if (port != g_odn_port) port->keepalive_left = port->keepalive;
    return rc;
}

int axip_ether_port_exists() {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface && p->iface->protocol == PR_ETHER) return 1;
    return 0;
}

// The node's own IP stack, whose routing table the check would consult, is
// not part of this build: every IP link goes through the host stack, so
// there is no route that could lead back into the link itself.
int axip_route_check(Port*, uint32_t, IpLinkStats*) {
    return 0;
}

int iplink_attach_common(Port* port, bool peer_list_allowed) {
    if (!port->iplink || !port->iplink[0]) return util_fail("Missing IPLINK");
    if (port_iplink_dup(port, port->iplink) < 0) return util_fail("Duplicate IPLINK");
    uint32_t addr = 0;
    port->iplink_fixed = dotted(port->iplink, &addr);
    if (port->iplink_fixed) {
        port->iplink_addr = addr;
        if (axip_odn_claim(port, addr, peer_list_allowed) < 0) return -1;
    }
    for (const Mbuf* b = port->peers; b; b = list_next(b)) {
        int rc = axip_peer_config(port, reinterpret_cast<const char*>(b->data));
        if (rc < 0 && rc != -9) {
            char text[96];
            std::snprintf(text, sizeof text, "Bad PEER line (error %d)", rc);
            return util_fail(text);
        }
    }
    return 0;
}

IpLinkIface* iplink_record(Interface* i) {
    if (!i || (i->protocol != PR_AXIP && i->protocol != PR_AXUDP)) return nullptr;
    return static_cast<IpLinkIface*>(i->drv);
}

int iplink_iface_alloc(Interface* i) {
    auto* r = mem_new<IpLinkIface>();
    if (!r) {
        util_set_error("Not enough memory");
        return -2;
    }
    r->raw = -1;
    i->drv = r;
    return 0;
}

void iplink_iface_free(Interface* i) {
    auto* r = static_cast<IpLinkIface*>(i->drv);
    if (!r) return;
    if (r->raw >= 0) hsock_close(r->raw);
    mem_free(r);
    i->drv = nullptr;
}

void iplink_echo_remember(IpLinkIface* r, uint16_t crc) {
    r->echo_crc[r->echo_next] = crc;
    r->echo_used[r->echo_next] = 1;
    r->echo_next = static_cast<uint8_t>((r->echo_next + 1) % IPLINK_ECHO_SLOTS);
}

int iplink_echo_match(IpLinkIface* r, uint16_t crc) {
    for (int k = 0; k < IPLINK_ECHO_SLOTS; k++)
        if (r->echo_used[k] && r->echo_crc[k] == crc) {
            r->echo_used[k] = 0; // each echo is seen once
            return 1;
        }
    return 0;
}

// The port's own byte counts are kept by the frame input above.
void iplink_count_rx(Port* port, int len) {
    auto n = static_cast<uint32_t>(len);
    if (Interface* i = port->iface) {
        util_counter_add(&i->rxbytes, n);
        i->activity |= 1;
    }
}

int iplink_count_tx(Interface* iface, int rc, int len) {
    if (rc >= 0) {
        util_counter_add(&iface->txbytes, static_cast<uint32_t>(len));
        iface->activity |= 2;
    }
    return rc;
}

// ---- keepalives ----

void axip_keepalive_tick() {
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (p == g_odn_port || p->keepalive == 0 || !p->iface) continue;
        int proto = p->iface->protocol;
        if (proto != PR_AXIP && proto != PR_AXUDP) continue;
        if (p->keepalive_left > 1) {
            p->keepalive_left--;
            continue;
        }
        p->keepalive_left = p->keepalive;
        if (proto == PR_AXIP)
            axip_keepalive_send(p);
        else
            axudp_keepalive_send(p);
    }
}

void axip_second() {
    axip_keepalive_tick();
}

// ---- ODN command ----

int axip_cmd_odn(CmdCtx& ctx, int, char**) {
    out_printf_colour(ctx.out, COL_HEADING, "ODN List:\r\r");
    out_printf_colour(ctx.out, COL_HEADING,
                      "  Callsign:Alias       IP-address      UDPaddr  Timer\r");
    for (AxipPeer* p = g_axip_peers; p; p = list_next(p)) {
        char call[AX25_CALL_TEXT_MAX], alias[AX25_CALL_TEXT_MAX] = "", both[24], addr[16];
        ax25_addr_to_text(p->callsign, call);
        if (p->alias[0]) ax25_addr_to_text(p->alias, alias);
        std::snprintf(both, sizeof both, "%s:%s", call, alias);
        ip_ntoa(addr, p->addr);
        unsigned long secs =
            is_learned(p) ? static_cast<unsigned long>(p->expiry.remaining) / 18 : 0;
        out_printf(ctx.out, "  %-20s %-15s %5d    %-5lu\r", both, addr, p->udp_port, secs);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

void iplink_stats_print(Out* os, const char* title, const char* const* names,
                        const uint32_t* values, int count) {
    out_printf(os, "%s stats:\r\r", title);
    for (int k = 0; k < count; k++)
        out_printf(os, "%8lu %s\r", static_cast<unsigned long>(values[k]), names[k]);
}

void iplink_kind_stats_print(Out* os, const char* title, const char* const* rx_names,
                             const uint32_t* rx_values, const IpLinkStats& st) {
    static const char* const k_sent[] = {"frames sent", "frames unsent (resolution failure)",
                                         "frames unsent (no route)", "frames unsent (routing loop)",
                                         "frames unsent (miscellaneous reasons)"};
    const uint32_t sent[] = {st.sent, st.unsent_resolve, st.unsent_noroute, st.unsent_loop,
                             st.unsent_misc};
    iplink_stats_print(os, title, rx_names, rx_values, IPLINK_RX_COUNTERS);
    for (int k = 0; k < 5; k++)
        out_printf(os, "%8lu %s\r", static_cast<unsigned long>(sent[k]), k_sent[k]);
}
