// The packet-radio groups: under the transmission subtree the AX.25 ports,
// links, heard list and link-layer statistics, under the experimental
// subtree the NET/ROM settings, per-port settings, neighbours, nodes,
// circuits and statistics.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "base/ax25_addr.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/heard.h"
#include "link/port.h"
#include "link/port_setting.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"
#include "snmp/snmp.h"

namespace {

constexpr uint32_t k_ax25[] = {1, 3, 6, 1, 2, 1, 10, 298};
constexpr uint32_t k_netrom[] = {1, 3, 6, 1, 3, 298};

using Base = SnmpBase;
template <size_t N> Base below(const uint32_t (&root)[N], std::initializer_list<uint32_t> tail) {
    return snmp_base(root, static_cast<int>(N), tail);
}

// A multi-line text (ctext) joined into one value.
void lines_value(SnmpValue* out, const Mbuf* lines) {
    char text[SNMP_VALUE_MAX + 1];
    int n = 0;
    for (const Mbuf* m = lines; m && n < SNMP_VALUE_MAX; m = m->next) {
        const char* line = reinterpret_cast<const char*>(m->data);
        for (int i = 0; i < m->count && line[i] && n < SNMP_VALUE_MAX; i++)
            text[n++] = line[i];
    }
    text[n] = 0;
    snmp_value_text(out, text);
}

// ---- the AX.25 port table ----
// The keyword of each column that is a port setting (null: none).
constexpr const char* k_port_keywords[30] = {
    nullptr,    nullptr,    "txok",     "txdelay", "txtail",    "slottime",  "persist", "fulldup",
    "txport",   "digiport", "digiflag", nullptr,   "paclen",    "maxframe",  "retries", "frack",
    "resptime", nullptr,    nullptr,    "users",   "sesslimit", nullptr,     "idtext",  "idpath",
    "aprspath", "unproto",  "ctext",    "ctflags", "exclude",   "validcalls"};

int port_cell(const void* r, int col, SnmpValue* out) {
    const Port* p = static_cast<const Port*>(r);
    char text[SNMP_VALUE_MAX];
    if (col >= 1 && col <= 29 && k_port_keywords[col]) {
        const PortSetting* row = port_setting_find(k_port_keywords[col]);
        if (row && row->width && row->key.type == CFG_T_INT && col != 27) {
            snmp_value_int(out, static_cast<int32_t>(port_field_get(p, *row)));
            return 0;
        }
    }
    switch (col) {
    case 1:
        snmp_value_int(out, p->number);
        break;
    case 11: {
        const uint8_t zero_dot_two_one[] = {2, 1};
        snmp_value_bytes(out, SNMP_T_OID, zero_dot_two_one, 2);
        break;
    }
    case 17:
        snmp_value_int(out, static_cast<int32_t>(p->t3_ms));
        break;
    case 18:
        snmp_value_int(out, g_cfg.link_idle_time * 1000);
        break;
    case 21:
        snmp_value_int(out, g_idinterval);
        break;
    case 22:
        lines_value(out, p->idtext);
        break;
    case 23:
        snmp_value_text(out, p->idpath ? p->idpath : "");
        break;
    case 24:
        snmp_value_text(out, p->aprspath ? p->aprspath : "");
        break;
    case 25:
        snmp_value_text(out, ax25_path_to_text(&p->unproto, text, sizeof text));
        break;
    case 26:
        lines_value(out, p->ctext);
        break;
    case 27:
        snmp_value_int(out, static_cast<int32_t>(p->ctflags + 1));
        break;
    case 28:
        snmp_value_text(out, ax25_calllist_text(p->exclude, text, sizeof text));
        break;
    case 29:
        snmp_value_text(out, ax25_calllist_text(p->validcalls, text, sizeof text));
        break;
    default:
        return -1;
    }
    return 0;
}

// Sets a port setting as its configuration line would, after the same
// range check: a value outside the keyword's range is badValue.
int port_setting_put(Port* p, int col, const SnmpValue* v, bool commit) {
    const PortSetting* row = port_setting_find(k_port_keywords[col]);
    if (!row) return SNMP_NO_SUCH;
    char text[SNMP_VALUE_MAX + 1];
    if (row->key.type == CFG_T_INT) {
        int64_t n;
        // Within the keyword's range and what its command takes.
        if ((v->tag != SNMP_T_INTEGER && v->tag != SNMP_T_GAUGE) || !snmp_value_number(v, &n) ||
            n < 0 || (row->limit && n > row->limit))
            return SNMP_BAD_VALUE;
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    } else {
        if (!snmp_value_string(v, text, sizeof text)) return SNMP_BAD_VALUE;
        for (const char* c = text; *c; c++)
            if (static_cast<unsigned char>(*c) < 0x20) return SNMP_BAD_VALUE;
        if (col == 25) {
            Ax25Path path{};
            if (ax25_path_from_text(&path, text) < 0) return SNMP_BAD_VALUE;
        }
    }
    if (!text[0] || cfg_check_value(&row->key, text) < 0) return SNMP_BAD_VALUE;
    if (!commit) return SNMP_OK;
    // A list or a text replaces what the port had.
    if (col == 26) mbuf_free_chain(&p->ctext);
    if (col == 28) ax25_calllist_free(&p->exclude);
    if (col == 29) ax25_calllist_free(&p->validcalls);
    return port_setting_apply(p, *row, text) < 0 ? SNMP_BAD_VALUE : SNMP_OK;
}

int port_set(const void* r, int col, const SnmpValue* v, bool commit) {
    // The registry hands rows out as const; the port is the live record.
    Port* p = const_cast<Port*>(static_cast<const Port*>(r));
    if (col == 11 || col == 18 || col == 21) return SNMP_OK; // taken, nothing changes
    if (col == 27) {
        int64_t n;
        if (v->tag != SNMP_T_INTEGER || !snmp_value_number(v, &n) || n < 1 || n > 4)
            return SNMP_BAD_VALUE;
        if (commit) p->ctflags = static_cast<uint32_t>(n - 1);
        return SNMP_OK;
    }
    if (col < 2 || col > 29 || !k_port_keywords[col]) return SNMP_NO_SUCH;
    return port_setting_put(p, col, v, commit);
}

constexpr SnmpTable k_port_table = {snmp_list_first<&g_ports>, snmp_list_next, snmp_port_index,
                                    port_cell, port_set};

// ---- AX.25 links ----
int link_index(const void* r, uint32_t* sub, int max) {
    if (max < 1) return -1;
    sub[0] = static_cast<uint32_t>(static_cast<const Ax25Link*>(r)->id);
    return 1;
}
// Timer ticks as hundredths of a second.
uint32_t hundredths(uint32_t ticks) {
    return ticks * 55 / 10;
}
int link_cell(const void* r, int col, SnmpValue* out) {
    const Ax25Link* l = static_cast<const Ax25Link*>(r);
    const Ax25LinkCounters& c = l->cnt;
    const uint32_t counters[] = {c.frames_rcvd,  c.bytes_rcvd, c.frames_sent,   c.bytes_sent,
                                 c.reassembled,  c.segmented,  c.segments_sent, c.i_outseq,
                                 c.resequenced,  c.i_rcvd,     c.i_bytes_rcvd,  c.bad_pid,
                                 c.rx_discarded, c.tx_failed,  c.i_sent,        c.i_bytes_sent,
                                 c.i_resent,     c.rej_rcvd,   c.rej_sent,      c.rnr_rcvd,
                                 c.rnr_sent,     c.frmr_rcvd,  c.frmr_sent,     c.t1_expiries};
    if (col >= 29 && col <= 52) {
        snmp_value_unsigned(out, SNMP_T_COUNTER, counters[col - 29]);
        return 0;
    }
    auto ticks = [&](uint32_t v) { snmp_value_unsigned(out, SNMP_T_TIMETICKS, v); };
    switch (col) {
    case 1:
        snmp_value_int(out, l->id);
        break;
    case 2:
        snmp_value_int(out, (l->flags & 0x10) ? 2 : 1);
        break;
    case 3:
        snmp_value_int(out, l->version);
        break;
    case 4:
        snmp_value_text(out, ax25_addr_text(l->addr.source));
        break;
    case 5:
        snmp_value_text(out, ax25_addr_text(l->addr.dest));
        break;
    case 6:
        snmp_value_int(out, l->port ? l->port->number : 0);
        break;
    case 7:
        snmp_value_int(out, l->mask == 7 ? 1 : 2);
        break;
    case 8:
        snmp_value_unsigned(out, SNMP_T_COUNTER, c.events);
        break;
    case 9:
        snmp_value_int(out, l->reason);
        break;
    case 10:
        snmp_value_int(out, l2_link_state_mib(l->state));
        break;
    case 11:
        snmp_value_int(out, l->vr);
        break;
    case 12:
        snmp_value_int(out, l->vs);
        break;
    case 13:
        snmp_value_int(out, l->paclen);
        break;
    case 14:
        snmp_value_int(out, l->port ? port_mru(l->port) : 0);
        break;
    case 15:
        snmp_value_int(out, l->maxframe);
        break;
    case 16:
        snmp_value_int(out, l->outstanding);
        break;
    case 17:
        snmp_value_int(out, l->n2);
        break;
    case 18:
        snmp_value_int(out, l->retries);
        break;
    case 19:
        ticks(hundredths(l->t1.duration));
        break;
    case 20:
        ticks(hundredths(l->t2.duration));
        break;
    case 21:
        ticks(hundredths(l->t3.duration));
        break;
    case 22: {
        uint32_t run = l->t3.state == TIMER_RUNNING
                           ? l->t3.duration - static_cast<uint32_t>(l->t3.remaining)
                           : 0;
        ticks((run * 55 + 28) / 10);
        break;
    }
    case 23:
        ticks((g_uptime_seconds - l->last_activity) * 100u);
        break;
    case 24:
        snmp_value_unsigned(out, SNMP_T_GAUGE, static_cast<uint32_t>(list_count(l->txq)));
        break;
    case 25:
        snmp_value_unsigned(out, SNMP_T_GAUGE, static_cast<uint32_t>(list_count(l->rxq)));
        break;
    case 26:
        snmp_value_bytes(out, SNMP_T_STRING, l->frmr_info, 5);
        break;
    case 27:
        snmp_value_bytes(out, SNMP_T_STRING, l->frmr_rcvd, 5);
        break;
    case 28: {
        uint8_t b[8];
        std::memcpy(b, l->addr.dest, 7);
        b[7] = static_cast<uint8_t>(l->addr.count);
        snmp_value_bytes(out, SNMP_T_STRING, b, 8);
        break;
    }
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_link_table = {snmp_list_first<&g_links>, snmp_list_next, link_index,
                                    link_cell, nullptr};

// ---- the node-wide heard list (rows are positions + 1) ----
bool heard_kept(int n) {
    return mh_entry_at(n) != nullptr;
}
int heard_index(const void* r, uint32_t* sub, int max) {
    if (max < 1) return -1;
    sub[0] = static_cast<uint32_t>(snmp_place_of(r) + 1);
    return 1;
}
void iso_time(SnmpValue* out, uint32_t t) {
    snmp_value_text(out, t ? util_fmt_iso8601(static_cast<time_t>(t)) : "");
}
int heard_cell(const void* r, int col, SnmpValue* out) {
    const MhEntry* e = mh_entry_at(snmp_place_of(r));
    if (!e) return -1;
    auto counter = [&](uint32_t v) { snmp_value_unsigned(out, SNMP_T_COUNTER, v); };
    switch (col) {
    case 1:
        snmp_value_int(out, snmp_place_of(r) + 1);
        break;
    case 2:
        snmp_value_text(out, ax25_addr_text(e->call));
        break;
    case 3:
        snmp_value_text(out, (e->flags & MH_VIA_DIGI) && e->via[0] ? ax25_addr_text(e->via) : "");
        break;
    case 4:
        snmp_value_int(out, static_cast<int32_t>(e->port));
        break;
    case 5:
        iso_time(out, e->first_heard);
        break;
    case 6:
        iso_time(out, e->last_heard);
        break;
    case 7:
        counter(e->frames);
        break;
    case 8:
        snmp_value_int(out, static_cast<int32_t>(e->flags));
        break;
    case 9:
    case 10:
    case 11:
        counter(e->counters[col - 9]);
        break;
    case 12:
        snmp_value_int(out, e->lat);
        break;
    case 13:
        snmp_value_int(out, e->lon);
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_heard_table = {snmp_places_first<mh_all_count, heard_kept>,
                                     snmp_places_next<mh_all_count, heard_kept>, heard_index,
                                     heard_cell, nullptr};

// ---- AX.25 statistics ----
uint32_t ax25_stat(int col) {
    const NodeStats& s = g_stats;
    switch (col) {
    case 1:
        return s.ax_rcvd;
    case 2:
        return util_counter_value(&s.ax_bytes_rcvd);
    case 3:
        return s.ax_corrupt;
    case 4:
        return s.ax_ignored;
    case 5:
        return s.ax_multicast;
    case 6:
        return s.ax_digid;
    case 7:
        return s.ax_sent;
    case 8:
        return util_counter_value(&s.ax_bytes_sent);
    case 9:
        return s.ax_discarded;
    case 10:
        return s.ax_send_errors;
    case 11:
        return static_cast<uint32_t>(g_cfg.max_links);
    case 12:
        return s.lapb_now;
    case 13:
        return s.lapb_peak;
    case 14:
        return s.lapb_total;
    case 15:
        return s.lapb_heard;
    case 16:
        return s.lapb_ignored;
    case 17:
        return s.lapb_conn_in;
    case 18:
        return s.lapb_conn_out;
    case 19:
        return s.lapb_conn_in_refused;
    case 20:
        return s.lapb_conn_out_failed;
    case 21:
        return s.lapb_i_rcvd;
    case 22:
        return s.lapb_i_outseq;
    case 23:
        return s.lapb_i_sent;
    case 24:
        return s.lapb_i_resent;
    case 25:
        return s.lapb_rej_rcvd;
    case 26:
        return s.lapb_rej_sent;
    case 27:
        return s.lapb_frmr_rcvd;
    case 28:
        return s.lapb_frmr_sent;
    case 29:
        return s.lapb_sent;
    case 30:
        return s.lapb_not_sent;
    default:
        return s.lapb_t1_timeouts;
    }
}

int ax25_stat_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    uint32_t v = ax25_stat(e->column);
    if (e->column == 11)
        snmp_value_int(out, static_cast<int32_t>(v));
    else
        snmp_value_unsigned(out, e->column == 12 || e->column == 13 ? SNMP_T_GAUGE : SNMP_T_COUNTER,
                            v);
    return 0;
}

// ---- NET/ROM settings ----
int nr_setting_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    const int32_t numbers[] = {g_cfg.paclen,         g_cfg.l4_window,     g_cfg.l4_timeout * 100,
                               g_cfg.l4_delay * 100, g_cfg.l4_t3,         g_cfg.l4_retries,
                               g_cfg.max_circuits,   g_cfg.l3_ttl,        g_cfg.max_nodes,
                               g_cfg.max_routes,     g_cfg.min_qual,      g_cfg.obs_init,
                               g_cfg.obs_min,        g_cfg.nodes_interval};
    if (e->column == 1)
        snmp_value_text(out, g_nodecall);
    else if (e->column == 2)
        snmp_value_text(out, g_nodealias);
    else
        snmp_value_int(out, numbers[e->column - 3]);
    return 0;
}

// Taken and ignored: the node's NET/ROM settings change only by its
// configuration.
int nr_setting_set(const SnmpMibEntry*, const uint32_t*, int, const SnmpValue*, bool) {
    return SNMP_OK;
}

// ---- per-port NET/ROM ----
int nr_port_cell(const void* r, int col, SnmpValue* out) {
    const Port* p = static_cast<const Port*>(r);
    const PortCounters& c = p->cnt;
    auto counter = [&](uint32_t v) { snmp_value_unsigned(out, SNMP_T_COUNTER, v); };
    switch (col) {
    case 1:
        snmp_value_int(out, p->number);
        break;
    case 2:
        snmp_value_int(out, p->quality);
        break;
    case 3:
        snmp_value_int(out, p->minqual);
        break;
    case 4:
        snmp_value_int(out, p->mintxqual);
        break;
    case 5:
        snmp_value_int(out, p->nodesinterval == 0xFFFF ? g_cfg.nodes_interval : p->nodesinterval);
        break;
    case 6:
    case 7:
        snmp_value_text(out, "");
        break; // the port keeps no such times
    case 8:
        counter(c.l2_heard);
        break;
    case 9:
        counter(c.l3_heard);
        break;
    case 10:
        counter(util_counter_value(&c.bytes_rcvd));
        break;
    case 11:
        counter(c.l2_sent);
        break;
    case 12:
        counter(c.digipeated);
        break;
    case 13:
        counter(c.l3_relayed);
        break;
    case 14:
        counter(c.l3_rcvd);
        break;
    case 15:
        counter(c.l3_sent);
        break;
    case 16:
        counter(c.t1_timeouts);
        break;
    case 17:
        counter(c.info_rcvd);
        break;
    case 18:
        counter(c.info_sent);
        break;
    case 19:
        counter(util_counter_value(&c.bytes_sent));
        break;
    default:
        return -1;
    }
    return 0;
}

int nr_port_set(const void* r, int col, const SnmpValue* v, bool commit) {
    static constexpr const char* keywords[] = {nullptr,   nullptr,     "quality",
                                               "minqual", "mintxqual", "nodesinterval"};
    if (col < 2 || col > 5) return SNMP_NO_SUCH;
    int64_t n;
    if (v->tag != SNMP_T_INTEGER || !snmp_value_number(v, &n) || n < 0 || (col < 5 && n > 255))
        return SNMP_BAD_VALUE;
    const PortSetting* row = port_setting_find(keywords[col]);
    char text[16];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    if (!row || cfg_check_value(&row->key, text) < 0) return SNMP_BAD_VALUE;
    if (!commit) return SNMP_OK;
    Port* p = const_cast<Port*>(static_cast<const Port*>(r));
    return port_setting_apply(p, *row, text) < 0 ? SNMP_BAD_VALUE : SNMP_OK;
}

constexpr SnmpTable k_nr_port_table = {snmp_list_first<&g_ports>, snmp_list_next, snmp_port_index,
                                       nr_port_cell, nr_port_set};

// ---- NET/ROM neighbours ----
int nbr_index(const void* r, uint32_t* sub, int max) {
    const NetromRoute* n = static_cast<const NetromRoute*>(r);
    if (max < 1) return -1;
    sub[0] = n->port;
    int k = snmp_index_text(ax25_addr_text(n->addr.dest), sub + 1, max - 1 < 9 ? max - 1 : 9);
    return k < 0 ? -1 : k + 1;
}
int nbr_cell(const void* r, int col, SnmpValue* out) {
    const NetromRoute* n = static_cast<const NetromRoute*>(r);
    auto minus_when_zero = [&](uint32_t v) {
        snmp_value_int(out, v ? static_cast<int32_t>(v) : -1);
    };
    switch (col) {
    case 1:
        snmp_value_int(out, n->port);
        break;
    case 2:
        snmp_value_text(out, ax25_addr_text(n->addr.dest));
        break;
    case 3:
        snmp_value_int(out, n->quality);
        break;
    case 4:
        snmp_value_int(out, n->nodes_via);
        break;
    case 5:
        snmp_value_int(out, n->flags);
        break;
    case 6:
        snmp_value_int(out, n->link_state + 1);
        break;
    case 7:
        snmp_value_unsigned(out, SNMP_T_COUNTER, n->rx_bytes);
        break;
    case 8:
        snmp_value_unsigned(out, SNMP_T_COUNTER, n->nrl3_tx_bytes);
        break;
    case 9:
        snmp_value_unsigned(out, SNMP_T_GAUGE, n->rx_rate);
        break;
    case 10:
        snmp_value_unsigned(out, SNMP_T_GAUGE, n->tx_rate);
        break;
    case 11:
        snmp_value_unsigned(out, SNMP_T_GAUGE, n->q_est);
        break;
    case 12:
        iso_time(out, n->first_up);
        break;
    case 13:
        iso_time(out, n->nodes_heard);
        break;
    case 14:
        snmp_value_int(out, static_cast<int32_t>(n->up_count));
        break;
    case 15:
        minus_when_zero(n->rtt);
        break;
    case 16:
        minus_when_zero(n->link_tt);
        break;
    case 17:
        snmp_value_int(out, n->maxtt);
        break;
    case 18:
        snmp_value_int(out, n->their_maxtt);
        break;
    case 19:
        snmp_value_int(out, n->maxhops);
        break;
    default:
        return -1;
    }
    return 0;
}
// Taken and ignored: neighbours change through the ROUTES command.
int nbr_set(const void*, int, const SnmpValue*, bool) {
    return SNMP_OK;
}
constexpr SnmpTable k_nbr_table = {snmp_list_first<&g_nr_routes>, snmp_list_next, nbr_index,
                                   nbr_cell, nbr_set};

// ---- nodes ----
int node_index(const void* r, uint32_t* sub, int max) {
    return snmp_index_text(ax25_addr_text(static_cast<const NetromNode*>(r)->call), sub,
                           max < 9 ? max : 9);
}
int node_cell(const void* r, int col, SnmpValue* out) {
    const NetromNode* n = static_cast<const NetromNode*>(r);
    auto field = [&](int kind, int slot) {
        int v = node_route_field(n, kind, slot);
        snmp_value_int(out, v < 0 ? 0 : v);
    };
    if (col >= 4 && col <= 15) {
        int slot = (col - 4) / 4, k = (col - 4) % 4;
        if (k == 0) {
            const char* via = node_route_via_text(n, slot);
            snmp_value_text(out, via ? via : "");
        } else {
            field(k, slot); // port, quality, obsolescence
        }
        return 0;
    }
    if (col >= 16 && col <= 24) {
        int slot = (col - 16) / 3, k = (col - 16) % 3;
        field(k == 0 ? 4 : k == 1 ? 5 : 6, slot); // trip time, hops, time obsolescence
        return 0;
    }
    switch (col) {
    case 1:
        snmp_value_text(out, ax25_addr_text(n->call));
        break;
    case 2:
        snmp_value_text(out, n->alias);
        break;
    case 3:
        snmp_value_int(out, node_route_count(n));
        break;
    case 25:
        snmp_value_ipaddr(out, n->ip_addr);
        break;
    case 26:
        snmp_value_int(out, n->hops);
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_node_table = {snmp_list_first<&g_nr_nodes>, snmp_list_next, node_index,
                                    node_cell, nullptr};

// ---- layer 4 circuits ----
int cct_index(const void* r, uint32_t* sub, int max) {
    if (max < 1) return -1;
    sub[0] = static_cast<const L4Circuit*>(r)->our_cct;
    return 1;
}
int cct_cell(const void* r, int col, SnmpValue* out) {
    const L4Circuit* c = static_cast<const L4Circuit*>(r);
    switch (col) {
    case 1:
        snmp_value_int(out, c->our_cct);
        break;
    case 2:
        snmp_value_int(out, c->their_cct);
        break;
    case 3:
        snmp_value_int(out, c->state + 1);
        break;
    case 4:
        snmp_value_text(out, ax25_addr_text(c->local.user));
        break;
    case 5:
        snmp_value_text(out, ax25_addr_text(c->local.node));
        break;
    case 6:
        snmp_value_text(out, ax25_addr_text(c->remote.user));
        break;
    case 7:
        snmp_value_text(out, ax25_addr_text(c->remote.node));
        break;
    case 8:
        snmp_value_int(out, c->service);
        break;
    case 9:
        snmp_value_int(out, c->window);
        break;
    case 10:
        snmp_value_int(out, c->outstanding);
        break;
    case 11:
        snmp_value_int(out, c->reason);
        break;
    case 12:
        snmp_value_int(out, c->incoming);
        break;
    case 13:
        snmp_value_int(out, c->srtt_valid ? c->srtt : -1);
        break;
    case 14:
        snmp_value_unsigned(out, SNMP_T_GAUGE, static_cast<uint32_t>(list_count(c->txq)));
        break;
    case 15:
        snmp_value_unsigned(out, SNMP_T_GAUGE, static_cast<uint32_t>(list_count(c->rxq)));
        break;
    case 16:
        snmp_value_unsigned(out, SNMP_T_COUNTER, static_cast<uint32_t>(c->frames_rcvd));
        break;
    case 17:
    case 18:
        snmp_value_unsigned(out, SNMP_T_COUNTER, static_cast<uint32_t>(c->frames_sent));
        break;
    default:
        return -1;
    }
    return 0;
}
constexpr SnmpTable k_cct_table = {snmp_list_first<&g_l4_circuits>, snmp_list_next, cct_index,
                                   cct_cell, nullptr};

// ---- NET/ROM statistics ----
uint32_t nr_stat(int col) {
    const NodeStats& s = g_stats;
    switch (col) {
    case 1:
        return s.l3_nodes_peak;
    case 2:
        return s.l3_overflows;
    case 3:
        return s.l3_bcasts_heard;
    case 4:
        return s.l3_pkts_in;
    case 5:
        return util_counter_value(&s.l3_octets_in);
    case 6:
        return s.l3_in_faulty;
    case 7:
        return s.l3_in_ignored;
    case 8:
        return s.l3_pkts_rcvd;
    case 9:
        return s.l3_pkts_sent;
    case 10:
        return s.l3_out_dropped;
    case 11:
        return s.l3_out_errors;
    case 12:
        return s.l3_out_pkts;
    case 13:
        return util_counter_value(&s.l3_out_octets);
    case 14:
        return s.l3_link_failures;
    case 15:
        return s.l4_info_sent;
    case 16:
        return s.l4_info_rcvd;
    case 17:
        return s.l4_info_resent;
    case 18:
        return s.l4_info_reseq;
    case 19:
        return s.l4_pkts_in;
    case 20:
        return s.l4_pkts_sent;
    case 21:
        return s.l4_pkts_in;
    case 22:
        return s.l4_now;
    case 23:
        return s.l4_peak;
    case 24:
        return s.l4_chokes_sent;
    case 25:
        return s.l4_chokes_rcvd;
    case 26:
        return s.l4_resets_sent;
    case 27:
        return s.l4_resets_rcvd;
    case 28:
        return s.l3_bcasts_heard;
    case 29:
        return s.l4_t1_timeouts;
    case 30:
        return s.l4_failures;
    case 31:
        return s.l4_conn_in;
    case 32:
        return s.l4_conn_out_made;
    default:
        return s.l3_relayed;
    }
}

int nr_stat_get(const SnmpMibEntry* e, const uint32_t*, int, SnmpValue* out) {
    snmp_value_unsigned(out, SNMP_T_COUNTER, nr_stat(e->column));
    return 0;
}

int scalars(const Base& b, int first, int last, SnmpGet get, SnmpSet set) {
    for (int col = first; col <= last; col++)
        if (int rc = snmp_scalar_register(b.sub, b.len, col, get, set, nullptr); rc < 0) return rc;
    return 0;
}

} // namespace

int snmp_ax25_register() {
    Base ports = below(k_ax25, {1, 1});
    int rc = snmp_table_register(ports.sub, ports.len, &k_port_table, 1, 29);
    Base links = below(k_ax25, {2, 1});
    if (rc >= 0) rc = snmp_table_register(links.sub, links.len, &k_link_table, 1, 52);
    Base heard = below(k_ax25, {3, 1});
    if (rc >= 0) rc = snmp_table_register(heard.sub, heard.len, &k_heard_table, 1, 13);
    if (rc >= 0) rc = scalars(below(k_ax25, {4}), 1, 31, ax25_stat_get, nullptr);
    if (rc >= 0) rc = scalars(below(k_netrom, {1, 1}), 1, 16, nr_setting_get, nr_setting_set);
    Base nr_ports = below(k_netrom, {2, 1});
    if (rc >= 0) rc = snmp_table_register(nr_ports.sub, nr_ports.len, &k_nr_port_table, 1, 19);
    Base nbrs = below(k_netrom, {3, 1});
    if (rc >= 0) rc = snmp_table_register(nbrs.sub, nbrs.len, &k_nbr_table, 1, 19);
    Base nodes = below(k_netrom, {4, 1});
    if (rc >= 0) rc = snmp_table_register(nodes.sub, nodes.len, &k_node_table, 1, 26);
    Base ccts = below(k_netrom, {5, 1});
    if (rc >= 0) rc = snmp_table_register(ccts.sub, ccts.len, &k_cct_table, 1, 18);
    if (rc >= 0) rc = scalars(below(k_netrom, {6}), 1, 33, nr_stat_get, nullptr);
    return rc;
}
