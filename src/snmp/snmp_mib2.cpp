// MIB-II: system, interfaces (one row per port), ip with its address, route
// and ARP tables, icmp, tcp with its connection and listener tables, udp
// with its endpoint table, and the agent's own snmp group.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "base/list.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "base/util.h"
#include "ip/arp.h"
#include "ip/ip_route.h"
#include "ip/tcp.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "snmp/snmp.h"

namespace {

constexpr uint32_t k_mib2[] = {1, 3, 6, 1, 2, 1};
// The documentation enterprise number: the node claims no registered one.
constexpr uint32_t k_enterprise = 32473;
constexpr int k_sys_text = 256;

char s_contact[k_sys_text], s_name[k_sys_text], s_location[k_sys_text];

using Base = SnmpBase;
Base mib2(std::initializer_list<uint32_t> tail) {
    return snmp_base(k_mib2, static_cast<int>(std::size(k_mib2)), tail);
}

// ---- scalars read from one number ----
struct Number {
    int column;
    uint8_t tag;
    uint32_t (*read)();
};

int number_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    const auto* n = static_cast<const Number*>(e->arg);
    uint32_t v = n->read();
    if (n->tag == SNMP_T_INTEGER)
        snmp_value_int(out, static_cast<int32_t>(v));
    else
        snmp_value_unsigned(out, n->tag, v);
    return 0;
}

int register_numbers(const Base& b, const Number* rows, int count) {
    for (int i = 0; i < count; i++)
        if (int rc =
                snmp_scalar_register(b.sub, b.len, rows[i].column, number_get, nullptr, &rows[i]);
            rc < 0)
            return rc;
    return 0;
}

#define STAT(field) [] { return static_cast<uint32_t>(g_stats.field); }
#define CONST(value) [] { return static_cast<uint32_t>(value); }

// ---- system ----
int system_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    char text[k_sys_text];
    switch (e->column) {
    case 1:
        std::snprintf(text, sizeof text, "%s %d-bit multi-protocol router, v%s (%s)", PROGRAM_NAME,
                      32, PROGRAM_VERSION, PROGRAM_DATE);
        snmp_value_text(out, text);
        return 0;
    case 2: {
        const uint32_t id[] = {1, 3, 6, 1, 4, 1, k_enterprise, 1, 1, 32};
        snmp_value_oid(out, id, static_cast<int>(std::size(id)));
        return 0;
    }
    case 3:
        snmp_value_unsigned(out, SNMP_T_TIMETICKS, g_uptime_seconds * 100u);
        return 0;
    case 4:
        snmp_value_text(out, s_contact);
        return 0;
    case 5:
        snmp_value_text(out, s_name);
        return 0;
    case 6:
        snmp_value_text(out, s_location);
        return 0;
    case 7:
        snmp_value_int(out, 72);
        return 0;
    default:
        return -1;
    }
}

int system_set(const SnmpMibEntry* e, const uint32_t*, int, const SnmpValue* v, bool commit) {
    char* target = e->column == 4   ? s_contact
                   : e->column == 5 ? s_name
                   : e->column == 6 ? s_location
                                    : nullptr;
    if (!target) return SNMP_NO_SUCH;
    if (v->tag != SNMP_T_STRING || v->len >= k_sys_text) return SNMP_BAD_VALUE;
    for (int i = 0; i < v->len; i++)
        if (v->data[i] < 0x20 || v->data[i] == 0x7F) return SNMP_BAD_VALUE; // one line of text
    if (commit) snmp_value_string(v, target, k_sys_text);
    return SNMP_OK;
}

// ---- interfaces ----
int if_type(const Port* p) {
    switch (p->iface ? p->iface->protocol : static_cast<uint8_t>(PR_NONE)) {
    case PR_ASCII:
    case PR_TNC:
    case PR_TNC2:
        return 33;
    case PR_KISS:
    case PR_AXIP:
    case PR_AXUDP:
    case PR_AX25:
    case PR_AXTCP:
        return 298;
    case PR_SLIP:
        return 28;
    case PR_PPP:
        return 23;
    case PR_ETHER:
        return 6;
    case PR_HDLC:
        return 118;
    case PR_MODEM:
        return 48;
    case PR_IP:
        return 131;
    default:
        return 1;
    }
}

int if_cell(const void* r, int col, SnmpValue* out) {
    const Port* p = static_cast<const Port*>(r);
    const PortCounters& c = p->cnt;
    auto counter = [&](uint32_t v) { snmp_value_unsigned(out, SNMP_T_COUNTER, v); };
    switch (col) {
    case 1:
        snmp_value_int(out, p->number);
        break;
    case 2:
        snmp_value_text(out, p->id ? p->id : "");
        break;
    case 3:
        snmp_value_int(out, if_type(p));
        break;
    case 4:
        snmp_value_int(out, port_mru(p));
        break;
    case 5:
        snmp_value_unsigned(out, SNMP_T_GAUGE, p->speed * 100u);
        break;
    case 6:
        snmp_value_text(out, port_addr_text(p));
        break;
    case 7:
    case 8:
        snmp_value_int(out, 1);
        break;
    case 9:
        snmp_value_unsigned(out, SNMP_T_TIMETICKS, 0);
        break;
    case 10:
        counter(util_counter_value(&c.bytes_rcvd));
        break;
    case 11:
        counter(c.frames_rcvd - c.qst);
        break;
    case 12:
        counter(c.qst);
        break;
    case 13:
        counter(c.discarded);
        break;
    case 14:
        counter(c.corrupt);
        break;
    case 15:
        counter(0);
        break;
    case 16:
        counter(util_counter_value(&c.bytes_sent));
        break;
    case 17:
        counter(c.l2_sent);
        break;
    case 18:
        counter(0);
        break;
    case 19:
        counter(c.refused);
        break;
    case 20:
        counter(c.send_failed);
        break;
    case 21:
        snmp_value_unsigned(out, SNMP_T_GAUGE, static_cast<uint32_t>(l2_port_txq_len(p)));
        break;
    default:
        return -1;
    }
    return 0;
}

constexpr SnmpTable k_if_table = {snmp_list_first<&g_ports>, snmp_list_next, snmp_port_index,
                                  if_cell, nullptr};

// ---- ip ----
uint32_t ip_in_hdr_errors() {
    const NodeStats& s = g_stats;
    return s.ip_param_problem + s.ip_ttl_expired + s.ip_bad_header + s.ip_bad_cksum +
           s.ip_bad_version + s.ip_banned;
}

const Number k_ip[] = {
    {1, SNMP_T_INTEGER, [] { return g_ip_routes ? 1u : 2u; }},
    {2, SNMP_T_INTEGER, [] { return static_cast<uint32_t>(g_cfg.ip_ttl); }},
    {3, SNMP_T_COUNTER, STAT(ip_heard)},
    {4, SNMP_T_COUNTER, ip_in_hdr_errors},
    {5, SNMP_T_COUNTER, STAT(ip_addr_errors)},
    {6, SNMP_T_COUNTER, STAT(ip_routed)},
    {7, SNMP_T_COUNTER, STAT(ip_unknown_protos)},
    {8, SNMP_T_COUNTER, STAT(ip_in_discards)},
    {9, SNMP_T_COUNTER, STAT(ip_delivered)},
    {10, SNMP_T_COUNTER, STAT(ip_out_requests)},
    {11, SNMP_T_COUNTER, STAT(ip_out_discards)},
    {12, SNMP_T_COUNTER, STAT(ip_no_route)},
    {13, SNMP_T_INTEGER, CONST(30)},
    {14, SNMP_T_COUNTER, STAT(ip_reasm_reqds)},
    {15, SNMP_T_COUNTER, STAT(ip_reassembled)},
    {16, SNMP_T_COUNTER, STAT(ip_reasm_fails)},
    {17, SNMP_T_COUNTER, STAT(ip_fragmented)},
    {18, SNMP_T_COUNTER, STAT(ip_too_big)},
    {19, SNMP_T_COUNTER, STAT(ip_frag_creates)},
};

// ipAddrTable: the distinct addresses configured on the ports.
bool port_has_addr(const Port* p) {
    if (p->ipaddress == 0 || p->ipaddress == 0xFFFFFFFFu) return false;
    for (const Port* q = g_ports; q != p; q = q->next)
        if (q->ipaddress == p->ipaddress) return false; // listed at its first port
    return true;
}
int addr_index(const void* r, uint32_t* sub, int max) {
    return snmp_index_addr(static_cast<const Port*>(r)->ipaddress, sub, max);
}
int addr_cell(const void* r, int col, SnmpValue* out) {
    const Port* p = static_cast<const Port*>(r);
    switch (col) {
    case 1:
        snmp_value_ipaddr(out, p->ipaddress);
        break;
    case 2:
        snmp_value_int(out, p->number);
        break;
    case 3:
        snmp_value_ipaddr(out, p->netmask);
        break;
    case 4:
        snmp_value_int(out, 1);
        break;
    case 5:
        snmp_value_int(out, 65535);
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_addr_table = {snmp_list_first_if<&g_ports, port_has_addr>,
                                    snmp_list_next_if<&g_ports, port_has_addr>, addr_index,
                                    addr_cell, nullptr};

// ipRouteTable: the routes, indexed by destination; the first route of a
// destination stands for it. Columns as managers number them: the next hop
// at 7, type, protocol and age, the mask at 11, the fifth metric at 12.
bool route_first_of_dest(const IpRoute* r) {
    for (const IpRoute* q = g_ip_routes; q != r; q = q->next)
        if (q->dest == r->dest) return false;
    return true;
}
int route_index(const void* r, uint32_t* sub, int max) {
    return snmp_index_addr(static_cast<const IpRoute*>(r)->dest, sub, max);
}
uint32_t prefix_mask(int bits) {
    return bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
}
int route_cell(const void* row, int col, SnmpValue* out) {
    const IpRoute* r = static_cast<const IpRoute*>(row);
    bool learned = r->timer.state == TIMER_RUNNING;
    switch (col) {
    case 1:
        snmp_value_ipaddr(out, r->dest);
        break;
    case 2:
        snmp_value_int(out, r->port ? r->port->number : 0);
        break;
    case 3:
        snmp_value_int(out, r->metric);
        break;
    case 4:
    case 5:
    case 6:
    case 12: // the metrics a route does not have
        snmp_value_int(out, -1);
        break;
    case 7: {
        int64_t gw = ip_route_gateway_addr(r);
        snmp_value_ipaddr(out, gw > 0 ? static_cast<uint32_t>(gw) : 0);
        break;
    }
    case 8:
        snmp_value_int(out, (r->mode == 'r' || r->mode == 's') ? 2 : r->gateway ? 4 : 3);
        break;
    case 9:
        snmp_value_int(out, r->mode == 'e' && learned ? 8 : learned ? 2 : 1);
        break;
    case 10: {
        uint32_t age = learned
                           ? (r->timer.duration - static_cast<uint32_t>(r->timer.remaining)) / 18
                           : g_uptime_seconds;
        snmp_value_int(out, static_cast<int32_t>(age));
        break;
    }
    case 11:
        snmp_value_ipaddr(out, prefix_mask(r->bits));
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_route_table = {snmp_list_first_if<&g_ip_routes, route_first_of_dest>,
                                     snmp_list_next_if<&g_ip_routes, route_first_of_dest>,
                                     route_index, route_cell, nullptr};

// ipNetToMediaTable: the ARP cache, indexed by hardware type and address.
int arp_index(const void* r, uint32_t* sub, int max) {
    const ArpEntry* a = static_cast<const ArpEntry*>(r);
    if (max < 5) return -1;
    sub[0] = a->hwtype;
    return 1 + snmp_index_addr(a->ip, sub + 1, 4);
}
int arp_cell(const void* r, int col, SnmpValue* out) {
    const ArpEntry* a = static_cast<const ArpEntry*>(r);
    char text[SNMP_VALUE_MAX];
    switch (col) {
    case 1:
        snmp_value_int(out, a->hwtype);
        break;
    case 2:
        if (arp_hwaddr_text(text, sizeof text, a->hwaddr, a->hwlen, a->hwtype) < 0) text[0] = 0;
        snmp_value_text(out, text);
        break;
    case 3:
        snmp_value_ipaddr(out, a->ip);
        break;
    case 4:
        snmp_value_int(out, a->timer.state == TIMER_RUNNING ? 3 : 4);
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_arp_table = {snmp_list_first<&g_arp_entries>, snmp_list_next, arp_index,
                                   arp_cell, nullptr};

// ---- icmp ----
constexpr int k_icmp_types[] = {3, 11, 12, 4, 5, 8, 0, 13, 14, 17, 18};

int icmp_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    const IcmpCounters& c = g_stats.icmp_own;
    int col = e->column;
    uint32_t v = 0;
    if (col == 1)
        v = c.rcvd;
    else if (col == 2)
        v = c.corrupt;
    else if (col <= 13)
        v = c.rcvd_type[k_icmp_types[col - 3]];
    else if (col == 14)
        v = c.sent;
    else if (col == 15)
        v = c.unsent;
    else
        v = c.sent_type[k_icmp_types[col - 16]];
    snmp_value_unsigned(out, SNMP_T_COUNTER, v);
    return 0;
}

// ---- tcp ----
uint32_t tcp_curr_estab() {
    uint32_t n = 0;
    for (const Tcb* t = g_tcb_list; t; t = t->next)
        if (t->state == TCP_ESTABLISHED || t->state == TCP_CLOSE_WAIT) n++;
    return n;
}

const Number k_tcp[] = {
    {1, SNMP_T_INTEGER, CONST(4)},
    {2, SNMP_T_INTEGER, CONST(TCP_RTO_MIN_MS)},
    {3, SNMP_T_INTEGER, CONST(TCP_RTO_MAX_MS)},
    {4, SNMP_T_INTEGER, [] { return static_cast<uint32_t>(g_cfg.max_tcp); }},
    {5, SNMP_T_COUNTER, STAT(tcp_conn_out)},
    {6, SNMP_T_COUNTER, STAT(tcp_conn_in)},
    {7, SNMP_T_COUNTER, [] { return g_stats.tcp_conn_in_failed + g_stats.tcp_conn_out_refused; }},
    {8, SNMP_T_COUNTER, STAT(tcp_estab_resets)},
    {9, SNMP_T_GAUGE, tcp_curr_estab},
    {10, SNMP_T_COUNTER, STAT(tcp_segs_rcvd)},
    {11, SNMP_T_COUNTER, [] { return g_stats.tcp_segs_sent - g_stats.tcp_segs_resent; }},
    {12, SNMP_T_COUNTER, STAT(tcp_segs_resent)},
    {14, SNMP_T_COUNTER, STAT(tcp_rcv_errors)},
    {15, SNMP_T_COUNTER, STAT(tcp_resets_sent)},
};

// tcpConnTable: the own stack's connections.
constexpr int k_tcp_state_mib[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11};
constexpr int k_delete_tcb = 12;

int tcb_index(const void* r, uint32_t* sub, int max) {
    const TcpConnKey& k = static_cast<const Tcb*>(r)->key;
    if (max < 10) return -1;
    snmp_index_addr(k.local_addr, sub, 4);
    sub[4] = k.local_port;
    snmp_index_addr(k.remote_addr, sub + 5, 4);
    sub[9] = k.remote_port;
    return 10;
}
int tcb_cell(const void* r, int col, SnmpValue* out) {
    const Tcb* t = static_cast<const Tcb*>(r);
    switch (col) {
    case 1:
        snmp_value_int(out,
                       t->state >= 0 && t->state <= TCP_TIME_WAIT ? k_tcp_state_mib[t->state] : 1);
        break;
    case 2:
        snmp_value_ipaddr(out, t->key.local_addr);
        break;
    case 3:
        snmp_value_int(out, t->key.local_port);
        break;
    case 4:
        snmp_value_ipaddr(out, t->key.remote_addr);
        break;
    case 5:
        snmp_value_int(out, t->key.remote_port);
        break;
    default:
        return -1;
    }
    return 0;
}
int tcb_set(const void* r, int col, const SnmpValue* v, bool commit) {
    if (col != 1) return SNMP_NO_SUCH;
    int64_t n;
    if (v->tag != SNMP_T_INTEGER || !snmp_value_number(v, &n) || n != k_delete_tcb)
        return SNMP_BAD_VALUE;
    // The registry hands rows out as const; the TCB is the live record.
    if (commit) tcp_abort(const_cast<Tcb*>(static_cast<const Tcb*>(r)));
    return SNMP_OK;
}
constexpr SnmpTable k_tcb_table = {snmp_list_first<&g_tcb_list>, snmp_list_next, tcb_index,
                                   tcb_cell, tcb_set};

// tcpListenerTable: the TCP services with an own-stack port; rows are
// positions + 1 in the service table. The own stack takes a service's
// connections on every address it owns, which the table writes as 0.0.0.0
// in the index and the address column alike, so that a walk and a Get name
// the same row; a Get naming the node's own address finds the row too.
int listener_count() {
    return g_tcp_service_count;
}
bool listener_kept(int i) {
    return g_tcp_services[i].own_port != 0;
}
const TcpService& listener_of(const void* r) {
    return g_tcp_services[snmp_place_of(r)];
}
int listener_index(const void* r, uint32_t* sub, int max) {
    if (max < 6) return -1;
    sub[0] = 1;
    snmp_index_addr(0, sub + 1, 4);
    sub[5] = listener_of(r).own_port;
    return 6;
}
int listener_get(const SnmpMibEntry* e, const uint32_t* inst, int n, SnmpValue* out) {
    uint32_t own[4], idx[6];
    snmp_index_addr(g_cfg.ip_address, own, 4);
    if (n != 6 || g_cfg.ip_address == 0 || std::memcmp(inst + 1, own, sizeof own) != 0)
        return snmp_table_get(e, inst, n, out);
    std::memcpy(idx, inst, sizeof idx);
    std::memset(idx + 1, 0, sizeof own);
    return snmp_table_get(e, idx, n, out);
}
int listener_cell(const void* r, int col, SnmpValue* out) {
    const TcpService& t = listener_of(r);
    switch (col) {
    case 1:
        snmp_value_int(out, 1);
        break;
    case 2:
        snmp_value_ipaddr(out, 0);
        break;
    case 3:
        snmp_value_int(out, t.own_port);
        break;
    case 4:
        snmp_value_int(out, t.service);
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_listener_table = {snmp_places_first<listener_count, listener_kept>,
                                        snmp_places_next<listener_count, listener_kept>,
                                        listener_index, listener_cell, nullptr};

// ---- udp ----
const Number k_udp[] = {
    {1, SNMP_T_COUNTER, STAT(udp_rcvd)},
    {2, SNMP_T_COUNTER, STAT(udp_unwanted)},
    {3, SNMP_T_COUNTER,
     [] {
         const NodeStats& s = g_stats;
         return s.udp_runts + s.udp_empty + s.udp_bad_cksum + s.udp_bcast + s.udp_banned;
     }},
    {4, SNMP_T_COUNTER, STAT(udp_sent_own)},
};

// udpTable: own-stack endpoints only; rows are endpoint numbers + 1.
int udp_count() {
    return UDP_ENDPOINT_MAX;
}
bool udp_kept(int i) {
    const UdpEndpoint* e = udp_endpoint(i);
    return e && e->own;
}
const UdpEndpoint* udp_of(const void* r) {
    return udp_endpoint(snmp_place_of(r));
}
int udp_index(const void* r, uint32_t* sub, int max) {
    const UdpEndpoint* e = udp_of(r);
    if (!e || max < 5) return -1;
    snmp_index_addr(e->addr, sub, 4);
    sub[4] = e->port;
    return 5;
}
int udp_cell(const void* r, int col, SnmpValue* out) {
    const UdpEndpoint* e = udp_of(r);
    if (!e) return -1;
    if (col == 1)
        snmp_value_ipaddr(out, e->addr);
    else if (col == 2)
        snmp_value_int(out, e->port);
    else
        return -1;
    return 0;
}
constexpr SnmpTable k_udp_table = {snmp_places_first<udp_count, udp_kept>,
                                   snmp_places_next<udp_count, udp_kept>, udp_index, udp_cell,
                                   nullptr};

// ---- snmp ----
int snmp_group_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    snmp_value_unsigned(out, SNMP_T_COUNTER,
                        snmp_counter(static_cast<int>(reinterpret_cast<uintptr_t>(e->arg))));
    return 0;
}

int table(std::initializer_list<uint32_t> entry, const SnmpTable* t, int first, int last,
          SnmpGet get = nullptr) {
    Base b = mib2(entry);
    return snmp_table_register(b.sub, b.len, t, first, last, get);
}

#undef STAT
#undef CONST
} // namespace

int snmp_port_index(const void* r, uint32_t* sub, int max) {
    if (max < 1) return -1;
    sub[0] = static_cast<uint32_t>(static_cast<const Port*>(r)->number);
    return 1;
}

void snmp_system_reset() {
    std::snprintf(s_contact, sizeof s_contact, "%s", "sysop@localhost");
    std::snprintf(s_name, sizeof s_name, "%s", g_hostname);
    std::snprintf(s_location, sizeof s_location, "%s", "broom cupboard");
}

int snmp_mib2_register() {
    Base sys = mib2({1});
    for (int col = 1; col <= 7; col++)
        if (int rc = snmp_scalar_register(sys.sub, sys.len, col, system_get, system_set, nullptr);
            rc < 0)
            return rc;
    static const Number if_number = {1, SNMP_T_INTEGER,
                                     [] { return static_cast<uint32_t>(port_count()); }};
    int rc = register_numbers(mib2({2}), &if_number, 1);
    if (rc >= 0) rc = table({2, 2, 1}, &k_if_table, 1, 21);
    if (rc >= 0) rc = register_numbers(mib2({4}), k_ip, static_cast<int>(std::size(k_ip)));
    if (rc >= 0) rc = table({4, 20, 1}, &k_addr_table, 1, 5);
    if (rc >= 0) rc = table({4, 21, 1}, &k_route_table, 1, 12);
    if (rc >= 0) rc = table({4, 22, 1}, &k_arp_table, 1, 4);
    Base icmp = mib2({5});
    for (int col = 1; rc >= 0 && col <= 26; col++)
        rc = snmp_scalar_register(icmp.sub, icmp.len, col, icmp_get, nullptr, nullptr);
    if (rc >= 0) rc = register_numbers(mib2({6}), k_tcp, static_cast<int>(std::size(k_tcp)));
    if (rc >= 0) rc = table({6, 13, 1}, &k_tcb_table, 1, 5);
    if (rc >= 0) rc = table({6, 20, 1}, &k_listener_table, 1, 4, listener_get);
    if (rc >= 0) rc = register_numbers(mib2({7}), k_udp, static_cast<int>(std::size(k_udp)));
    if (rc >= 0) rc = table({7, 5, 1}, &k_udp_table, 1, 2);
    return rc;
}

int snmp_snmp_group_register() {
    // snmp.1..6, 13..17 and 21 in the order of the agent's counters.
    constexpr uint32_t columns[SNMP_COUNTERS] = {1, 2, 3, 4, 5, 6, 13, 14, 15, 16, 17, 21};
    Base b = mib2({11});
    for (int i = 0; i < SNMP_COUNTERS; i++)
        if (int rc = snmp_scalar_register(b.sub, b.len, static_cast<int>(columns[i]),
                                          snmp_group_get, nullptr,
                                          reinterpret_cast<const void*>(static_cast<uintptr_t>(i)));
            rc < 0)
            return rc;
    return 0;
}
