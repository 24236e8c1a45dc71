// NCMP, the NET/ROM control message protocol: router discovery, echo,
// unreachable reports, peercasts of INP3 entries and white-pages infocasts
// between nodes of this software. What it learns goes into the node table.
#include <cstdio>
#include "base/command.h"
#include <cstring>

#include "base/log.h"
#include "base/output.h"
#include "base/process.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_l4.h"

NcmpStats g_ncmp_stats;

namespace {
constexpr uint8_t NCMP_FAMILY = 0x0F, NCMP_PROTO = 0x00;
constexpr int NCMP_BASE_HEAD = 5, NCMP_STAMP_HEAD = 7, NCMP_ECHO_HEAD = 9;
constexpr int UNREACH_L4_MAX = 25;
constexpr int INFO_MAX = 120;
constexpr int WP_ITEM = 24;
constexpr uint32_t PROBE_TICKS = 527;
constexpr uint32_t REPROBE_SECS = 86540, SLOW_REPROBE_SECS = 259619;
constexpr uint32_t PEER_FRESH_SECS = 172800;
constexpr uint16_t PEER_RTT_MAX = 12000;
constexpr int PEER_HOPS_MAX = 10;
constexpr uint32_t INFOCAST_GAP_SECS = 5;
// Nodes looked at per daemon tick: a large table is walked over many ticks.
constexpr int DAEMON_STEP = 64;
constexpr const char* DAEMON_NAME = "NCMPD";

Timer s_probe_timer;

// The daemon's place in the node table: the callsign of the next node to
// look at, found again by its key each tick (a node may be freed or move
// in between). Empty: from the head.
struct DaemonState {
    uint8_t next[AX25_ADDR_LEN];
    bool has_next;
    bool served_in_pass;
    uint32_t last_infocast; // uptime seconds; 0 none yet
};
DaemonState s_daemon;

bool same_call(const uint8_t* a, const uint8_t* b) {
    return ax25_addr_compare(a, b) == 2;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

int head_length(int type) {
    if (type == NCMP_ROUTER_REQUEST || type == NCMP_ROUTER_REPLY) return NCMP_STAMP_HEAD;
    if (type == NCMP_ECHO_REQUEST || type == NCMP_ECHO_REPLY) return NCMP_ECHO_HEAD;
    return NCMP_BASE_HEAD;
}

// The first five bytes of every message.
void put_head(uint8_t* out, int version, int type, int code) {
    out[0] = NCMP_FAMILY;
    out[1] = NCMP_PROTO;
    out[2] = static_cast<uint8_t>((version & 0x0F) << 4 | (type & 0x0F));
    out[3] = static_cast<uint8_t>(code);
    out[4] = 0;
}

void count_sent(int type, int rc) {
    if (rc < 0) return;
    if (type >= 0 && type < NCMP_TYPES) g_ncmp_stats.sent[type]++;
}

int send_from_node(const uint8_t* dest, int ttl, const uint8_t* msg, int len) {
    return ncmp_l3_send(dest, g_nodecall_addr, ttl, msg, len);
}

NetromNode* known(const uint8_t* call) {
    return node_find_call(call);
}

int clamp_hops(int hops) {
    return hops < 0 ? 0 : (hops > 255 ? 255 : hops);
}

void router_request_in(const L3Header* hdr, const NcmpHeader& h, const uint8_t* msg) {
    if (NetromNode* n = known(hdr->origin)) {
        n->flags |= NF_SAME_SW;
        n->hops = static_cast<uint8_t>(clamp_hops(h.code - hdr->ttl + 1));
        n->confirmed = nr_now();
    }
    uint8_t reply[NCMP_STAMP_HEAD + AX25_ADDR_LEN + 4];
    std::memcpy(reply, msg, NCMP_STAMP_HEAD);
    put_head(reply, h.version > 1 ? 1 : h.version, NCMP_ROUTER_REPLY, hdr->ttl);
    std::memcpy(reply + NCMP_STAMP_HEAD, hdr->dest, AX25_ADDR_LEN);
    put32(reply + NCMP_STAMP_HEAD + AX25_ADDR_LEN, nr_now());
    count_sent(NCMP_ROUTER_REPLY, send_from_node(hdr->origin, 0, reply, sizeof reply));
}

void router_reply_in(const L3Header* hdr, const NcmpHeader& h, const uint8_t* body, int blen) {
    NetromNode* n = known(hdr->origin);
    if (!n) return;
    std::memcpy(n->reporter, n->call, AX25_ADDR_LEN);
    n->hops = static_cast<uint8_t>(clamp_hops(4 - h.code));
    node_update_rtt(&n->rtt, static_cast<int32_t>(timer_ticks_since(h.stamp)) * 55);
    n->confirmed = nr_now();
    n->flags |= NF_SAME_SW;
    if (blen < AX25_ADDR_LEN) return;
    if (NetromNode* asked = known(body))
        if (asked != n) std::memcpy(asked->reporter, n->call, AX25_ADDR_LEN);
}

void echo_request_in(const L3Header* hdr, const uint8_t* msg, int len) {
    uint8_t reply[L3_PAYLOAD_MAX];
    if (len > L3_PAYLOAD_MAX) return;
    std::memcpy(reply, msg, static_cast<size_t>(len));
    reply[2] = static_cast<uint8_t>((reply[2] & 0xF0) | NCMP_ECHO_REPLY);
    reply[3] = hdr->ttl;
    count_sent(NCMP_ECHO_REPLY, ncmp_l3_send(hdr->origin, hdr->dest, 0, reply, len));
}

void peercast_in(const L3Header* hdr, const uint8_t* body, int blen) {
    NetromNode* n = known(hdr->origin);
    uint16_t base_tt = 0;
    int hops = 0;
    if (n) {
        n->confirmed = nr_now();
        n->flags |= NF_SAME_SW;
        base_tt = static_cast<uint16_t>(n->rtt / 2);
        hops = n->hops;
    }
    inp3_rif_receive(nullptr, hdr->origin, base_tt, hops, body, blen);
}

void unreachable_in(const L3Header* hdr, int reason, const uint8_t* body, int blen) {
    if (blen < L3_HEADER_LEN + 5) return;
    L3Header ret;
    if (l3_header_parse(&ret, body, blen) < 0) return;
    const uint8_t* l4 = body + L3_HEADER_LEN;
    int l4len = blen - L3_HEADER_LEN;
    if (l4[4] & 0x0F) {
        l4_unreachable(hdr->origin, reason, &ret, l4, l4len);
        return;
    }
    NcmpHeader q;
    if (l4len > 8 && l4[0] == NCMP_FAMILY && l4[1] == NCMP_PROTO &&
        (l4[2] & 0x0F) == NCMP_ECHO_REQUEST && ncmp_header_parse(&q, l4, l4len) > 0 &&
        g_nr_hooks.ping_error)
        g_nr_hooks.ping_error(ret.dest, hdr->origin, q.stamp, q.seq, l4[2], reason);
}

// Items {length with these two bytes, type, data}: a length below 2 or
// past the end ends the walk.
void info_in(const uint8_t* body, int blen) {
    Reader rd;
    reader_init(&rd, body, blen);
    uint8_t type;
    const uint8_t* data;
    int size;
    while (reader_item(&rd, &type, &data, &size) == READ_OK)
        if (type == WP_ITEM && g_nr_hooks.wp_infocast_apply)
            g_nr_hooks.wp_infocast_apply(data, size);
}

bool probe_wanted(const NetromNode* n, uint32_t now) {
    if (n->flags & NF_LOCAL) return false;
    const NodeRouteSlot& s = n->slots[0];
    if ((s.flags & SLOT_DIRECT) || !s.route || (s.route->flags & RTF_SAME_SW)) return false;
    // A router request is a probe like L3RTT: it would also keep the idle
    // link of an unsupervised route up past its IDLETIME.
    if (s.route->maxtt == ROUTE_UNSUPERVISED) return false;
    const bool probed = n->originated != 0;
    if (probed && now - n->originated <= REPROBE_SECS) return false;
    if (s.obs < g_cfg.obs_min && s.time_obs < g_cfg.obs_min) return false;
    if (s.trip_time < 1 || s.trip_time > 100) return false;
    int hops = s.hop_byte & 0x1F;
    if (hops < 1 || hops > 3) return false;
    if (const Port* p = port_find(s.route->port))
        if (port_speed_factor(p) < 960 && probed && now - n->originated <= SLOW_REPROBE_SECS)
            return false;
    const bool has_router = n->reporter[0] && !same_call(n->reporter, n->call);
    if (has_router && probed && now - n->originated <= SLOW_REPROBE_SECS) return false;
    return true;
}

void probe_timer(void*) {
    timer_start(&s_probe_timer);
    uint32_t now = nr_now();
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        if (probe_wanted(n, now)) {
            ncmp_send_router_request(n->call);
            return;
        }
}

bool infocast_peer(const NetromNode* n) {
    return !(n->flags & NF_LOCAL) && same_call(n->reporter, n->call) &&
           nr_now() - n->confirmed <= PEER_FRESH_SECS && n->rtt <= PEER_RTT_MAX &&
           n->hops <= PEER_HOPS_MAX;
}

// The daemon walks the node table a step a pass; between two infocasts it
// waits whole uptime seconds, and needs no pass of its own then.
bool daemon_busy(void*) {
    return !(s_daemon.last_infocast && nr_uptime() - s_daemon.last_infocast < INFOCAST_GAP_SECS);
}

void daemon_stop(void*) {
    s_daemon.has_next = false;
}

void daemon_tick(void*) {
    uint32_t up = nr_uptime();
    if (s_daemon.last_infocast && up - s_daemon.last_infocast < INFOCAST_GAP_SECS) return;
    NetromNode* n = s_daemon.has_next ? node_find_call(s_daemon.next) : g_nr_nodes;
    // A node freed since the last tick: start again; the flags keep the
    // nodes served already from a second infocast.
    if (!n || !n->active) n = g_nr_nodes;
    for (int looked = 0; n && looked < DAEMON_STEP; looked++) {
        NetromNode* next = list_next(n);
        if (!(n->flags & NF_INFOCAST)) {
            n->flags |= NF_INFOCAST;
            if (infocast_peer(n)) {
                if (node_is_routable(n->call)) {
                    s_daemon.served_in_pass = true;
                    ncmp_send_peercast(n->call);
                    ncmp_send_info(n->call);
                    n->updated = nr_now();
                    s_daemon.last_infocast = up;
                    n = next;
                    break;
                }
                log_printf(LOG_NRL3, LVL_DEBUG, "Cant send NCMP infocast to %s - no viable route",
                           ax25_addr_text(n->call));
            }
        }
        n = next;
    }
    if (n) {
        std::memcpy(s_daemon.next, n->call, AX25_ADDR_LEN);
        s_daemon.has_next = true;
        return;
    }
    // The end of the table: a pass that served nobody ends the daemon.
    s_daemon.has_next = false;
    if (!s_daemon.served_in_pass) {
        proc_kill(DAEMON_NAME);
        return;
    }
    s_daemon.served_in_pass = false;
}

// An entry of a peercast: the node is this node's own application or a
// node with a hop count and a time that neither is the peer nor was learnt
// through it.
bool peercast_carries(const NetromNode* n, const uint8_t* peer) {
    if (same_call(n->call, g_nodecall_addr)) return false;
    if (n->flags & NF_LOCAL) return true;
    return n->hops && n->rtt && !same_call(n->call, peer) && !same_call(n->reporter, peer);
}

// The message grows in a buffer no larger than a layer 3 payload: a peercast
// the router would refuse is lost whole.
struct Builder {
    uint8_t buf[L3_PAYLOAD_MAX];
    int len;
    int type, code;
    const uint8_t* dest;
    void start() {
        put_head(buf, 0, type, code);
        len = NCMP_BASE_HEAD;
    }
    void flush() {
        count_sent(type, send_from_node(dest, 0, buf, len));
        start();
    }
};

void add_entry(Builder& b, const NetromNode* n) {
    if (inp3_full_entry_write(b.buf, &b.len, L3_PAYLOAD_MAX, n) >= 0) return;
    if (b.len == NCMP_BASE_HEAD) return; // an entry larger than any message
    b.flush();
    inp3_full_entry_write(b.buf, &b.len, L3_PAYLOAD_MAX, n);
}
} // namespace

int ncmp_header_parse(NcmpHeader* out, const uint8_t* msg, int len) {
    Reader rd;
    reader_init(&rd, msg, len);
    NcmpHeader h{};
    uint8_t kind;
    reader_skip(&rd, 2); // the family and protocol bytes
    reader_u8(&rd, &kind);
    reader_u8(&rd, &h.code);
    reader_skip(&rd, 1);
    if (rd.error != READ_OK) return rd.error;
    h.version = static_cast<uint8_t>(kind >> 4);
    h.type = static_cast<uint8_t>(kind & 0x0F);
    int need = head_length(h.type);
    if (need >= NCMP_STAMP_HEAD) reader_u16be(&rd, &h.stamp);
    if (need >= NCMP_ECHO_HEAD) reader_u16be(&rd, &h.seq);
    if (rd.error != READ_OK) return rd.error;
    if (out) *out = h;
    return need;
}

int ncmp_l3_send(const uint8_t* dest, const uint8_t* origin, int ttl, const uint8_t* msg, int len) {
    int rc = l3_send(origin, dest, ttl, msg, len);
    if (rc < 0)
        g_ncmp_stats.send_failed++;
    else
        g_ncmp_stats.send_ok++;
    g_proto_activity[PROTO_NCMP] |= 0x02;
    return rc;
}

int ncmp_receive(const L3Header* hdr, const uint8_t* payload, int length, int local) {
    g_proto_activity[PROTO_NCMP] |= 0x01;
    NcmpHeader h;
    int hl = ncmp_header_parse(&h, payload, length);
    // A message too short to read has still reached its destination when it
    // is for us; in transit it goes on untouched.
    if (hl < 0) return local ? 1 : 0;
    g_ncmp_stats.received++;
    // In transit only a router request is ours: the first node of this
    // software on the way answers it and it travels no further.
    if (!local && h.type != NCMP_ROUTER_REQUEST) return 0;
    g_ncmp_stats.handled++;
    if (h.type < NCMP_TYPES) g_ncmp_stats.rcvd[h.type]++;
    const uint8_t* body = payload + hl;
    int blen = length - hl;
    switch (h.type) {
    case NCMP_ROUTER_REQUEST:
        router_request_in(hdr, h, payload);
        break;
    case NCMP_ROUTER_REPLY:
        router_reply_in(hdr, h, body, blen);
        break;
    case NCMP_ECHO_REQUEST:
        echo_request_in(hdr, payload, length);
        break;
    case NCMP_ECHO_REPLY:
        if (g_nr_hooks.ping_reply) g_nr_hooks.ping_reply(hdr->origin, h.code, h.stamp, h.seq);
        break;
    case NCMP_PEERCAST:
        peercast_in(hdr, body, blen);
        break;
    case NCMP_UNREACHABLE:
        unreachable_in(hdr, h.code, body, blen);
        break;
    case NCMP_INFO:
        if (h.code == 0) info_in(body, blen);
        break;
    default:
        g_ncmp_stats.unknown++;
        log_printf(LOG_NRL3, LVL_DEBUG, "Rcvd NCMP type %d code %d from %s", h.type, h.code,
                   ax25_addr_text(hdr->origin));
        break;
    }
    return 1;
}

void ncmp_send_unreachable(int reason, const L3Header* hdr, const uint8_t* l4, int len) {
    if (!hdr || !l4 || len <= 4) {
        log_printf(LOG_NRL3, LVL_DEBUG, "Cant send NCMP Unreach - pkt too short (%d)", len);
        return;
    }
    const int type = l4[2] & 0x0F;
    if ((l4[4] & 0x0F) == 0 && l4[0] == NCMP_FAMILY && l4[1] == NCMP_PROTO &&
        type != NCMP_ECHO_REQUEST && type != NCMP_ROUTER_REQUEST) {
        log_printf(LOG_NRL3, LVL_DEBUG,
                   "NCMP Unreach not sent - NCMP, but not echo request %d %d %d %d", l4[4], l4[0],
                   l4[1], l4[2]);
        return;
    }
    uint8_t msg[NCMP_BASE_HEAD + L3_HEADER_LEN + UNREACH_L4_MAX];
    put_head(msg, 0, NCMP_UNREACHABLE, reason);
    l3_header_build(hdr, msg + NCMP_BASE_HEAD);
    int part = len < UNREACH_L4_MAX ? len : UNREACH_L4_MAX;
    std::memcpy(msg + NCMP_BASE_HEAD + L3_HEADER_LEN, l4, static_cast<size_t>(part));
    int mlen = NCMP_BASE_HEAD + L3_HEADER_LEN + part;
    if (same_call(hdr->origin, g_nodecall_addr)) {
        g_ncmp_stats.sent[NCMP_UNREACHABLE]++;
        L3Header self;
        std::memcpy(self.origin, g_nodecall_addr, AX25_ADDR_LEN);
        std::memcpy(self.dest, g_nodecall_addr, AX25_ADDR_LEN);
        self.ttl = static_cast<uint8_t>(g_cfg.l3_ttl);
        ncmp_receive(&self, msg, mlen, 1);
        return;
    }
    count_sent(NCMP_UNREACHABLE, send_from_node(hdr->origin, 0, msg, mlen));
}

int ncmp_send_echo(const uint8_t* target, int payload_len, uint16_t id, int ttl) {
    if (!target || payload_len < 0) return -1;
    if (payload_len > L3_PAYLOAD_MAX - NCMP_ECHO_HEAD)
        payload_len = L3_PAYLOAD_MAX - NCMP_ECHO_HEAD;
    uint8_t msg[L3_PAYLOAD_MAX];
    put_head(msg, 0, NCMP_ECHO_REQUEST, ttl);
    put16(msg + 5, id);
    put16(msg + 7, g_ticks);
    std::memset(msg + NCMP_ECHO_HEAD, '*', static_cast<size_t>(payload_len));
    int rc = ncmp_l3_send(target, g_nodecall_addr, ttl, msg, NCMP_ECHO_HEAD + payload_len);
    count_sent(NCMP_ECHO_REQUEST, rc);
    return rc < 0 ? rc : 0;
}

int ncmp_send_router_request(const uint8_t* node) {
    uint8_t msg[NCMP_STAMP_HEAD + AX25_ADDR_LEN];
    put_head(msg, 1, NCMP_ROUTER_REQUEST, 3);
    put16(msg + 5, g_ticks);
    std::memcpy(msg + NCMP_STAMP_HEAD, node, AX25_ADDR_LEN);
    int rc = send_from_node(node, 3, msg, sizeof msg);
    count_sent(NCMP_ROUTER_REQUEST, rc);
    if (NetromNode* n = known(node)) n->originated = nr_now();
    return rc;
}

void ncmp_send_peercast(const uint8_t* peer) {
    Builder b{};
    b.type = NCMP_PEERCAST;
    b.dest = peer;
    b.start();
    NetromNode own;
    inp3_own_entry(&own);
    own.updated = own.confirmed = nr_now();
    add_entry(b, &own);
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (!peercast_carries(n, peer)) continue;
        if (n->flags & NF_LOCAL) n->updated = n->confirmed = nr_now();
        add_entry(b, n);
    }
    if (b.len > NCMP_BASE_HEAD) b.flush();
}

void ncmp_send_info(const uint8_t* peer) {
    if (!g_nr_hooks.wp_infocast_build) return;
    Builder b{};
    b.type = NCMP_INFO;
    b.dest = peer;
    b.start();
    uint8_t rec[64];
    for (int i = 0;; i++) {
        int rlen = g_nr_hooks.wp_infocast_build(rec, i);
        if (rlen < 0) break;
        if (rlen == 0 || rlen > static_cast<int>(sizeof rec)) continue;
        if (b.len + rlen + 2 > INFO_MAX) b.flush();
        b.buf[b.len] = static_cast<uint8_t>(rlen + 2);
        b.buf[b.len + 1] = WP_ITEM;
        std::memcpy(b.buf + b.len + 2, rec, static_cast<size_t>(rlen));
        b.len += rlen + 2;
    }
    if (b.len > 10) count_sent(NCMP_INFO, send_from_node(peer, 0, b.buf, b.len));
}

void ncmp_init() {
    timer_stop(&s_probe_timer);
    s_probe_timer.duration = PROBE_TICKS;
    s_probe_timer.callback = probe_timer;
    s_probe_timer.arg = nullptr;
    timer_start(&s_probe_timer);
}

void ncmp_cleanup() {
    timer_stop(&s_probe_timer);
    proc_kill(DAEMON_NAME);
    s_daemon = DaemonState{};
}

void ncmp_daemon_start() {
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        n->flags &= ~NF_INFOCAST;
    s_daemon.has_next = false;
    s_daemon.served_in_pass = false;
    if (!proc_find(DAEMON_NAME))
        proc_register_sleeper(DAEMON_NAME, daemon_tick, nullptr, daemon_stop, daemon_busy);
}

const char* ncmp_reason_name(int reason) {
    static constexpr const char* NAMES[8] = {
        "Host Unknown",        "Host Unreachable", "Network Unreachable",    "Protocol Unreachable",
        "Service Unreachable", "TTL Exceeded",     "Fragmentation Required", "Source Quench"};
    return reason >= 0 && reason < 8 ? NAMES[reason] : "Unknown";
}

int ncmp_peers_command(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_PEERS);
    txt_printf(ctx.out, TXT_PEERS_HEADING);
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (!same_call(n->reporter, n->call)) continue;
        out_printf(ctx.out, "  %-9s  %3u  %3u  %s", ax25_addr_text(n->call), n->rtt, n->hops,
                   util_fmt_ddmm_hhmm(n->confirmed));
        out_printf(ctx.out, "  %s  ", util_fmt_ddmm_hhmm(n->updated));
        if (n->flags & NF_POSITION)
            out_printf(ctx.out, "%8.4f %9.4f", n->position.lat / 6000.0, n->position.lon / 6000.0);
        else
            out_printf(ctx.out, "%8s %9s", "", "");
        out_printf(ctx.out, "  %s\r", node_software_name(n));
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int ncmp_monitor_text(Out* os, const uint8_t* msg, int len) {
    NcmpHeader h;
    int hl = ncmp_header_parse(&h, msg, len);
    if (hl < 0) {
        out_printf_text(os, "NCMP: Len=%d (too short)\r", len);
        return -1;
    }
    out_printf_text(os, "NCMP: Len=%d Vers=%d Type=", len, h.version);
    switch (h.type) {
    case NCMP_ROUTER_REQUEST:
    case NCMP_ROUTER_REPLY:
        out_printf_text(os, "%s, TTL=%d, Stamp=%d\r",
                        h.type == NCMP_ROUTER_REQUEST ? "Router Request" : "Router Reply", h.code,
                        h.stamp);
        break;
    case NCMP_ECHO_REQUEST:
    case NCMP_ECHO_REPLY:
        out_printf_text(os, "%s, TTL=%d, Id=%d, Seq=%d\r",
                        h.type == NCMP_ECHO_REQUEST ? "Echo request" : "Echo reply", h.code,
                        h.stamp, h.seq);
        break;
    case NCMP_PEERCAST:
        out_puts_text(os, "Peercast:\r");
        break;
    case NCMP_UNREACHABLE:
        out_printf_text(os, "Unreachable, Reason=%s. Returned packet:\r", ncmp_reason_name(h.code));
        break;
    case NCMP_INFO:
        out_puts_text(os, "Info:\r");
        if (h.code != 0) break;
        for (int pos = hl; len - pos >= 2;) {
            int ilen = msg[pos];
            if (ilen < 2 || ilen > len - pos) break;
            if (msg[pos + 1] == WP_ITEM && g_nr_hooks.wp_infocast_trace)
                g_nr_hooks.wp_infocast_trace(os, msg + pos + 2, ilen - 2);
            else
                out_printf_text(os, "Len=%d, type=%d\r", ilen, msg[pos + 1]);
            pos += ilen;
        }
        break;
    default:
        out_printf_text(os, "%d\r", h.type);
        break;
    }
    return hl;
}
