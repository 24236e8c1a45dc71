// Neighbour link supervision: every neighbour with a quality is looked at
// every ten seconds, its AX.25 link opened and watched, its trip time
// measured with L3RTT probes (frames to the pseudo-node L3RTT that the
// neighbour echoes back) or estimated from the link's own statistics, and
// the text of its probes read for its software and its INP3 limits. Also
// record route (NRR) frames in transit and at their end.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/event.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stat_event.h"
#include "base/stats.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/axroute.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"

RouteMonitorSink g_route_monitor_sink;

namespace {
constexpr int L3RTT_TTL = 2;
constexpr uint16_t TT_OFF = ROUTE_UNSUPERVISED;
constexpr uint8_t PORT_CF_NO_L3RTT = 0x08;
constexpr int RETRY_FAILED_SECS = 120;
constexpr int NRL3_NRR_MAX = 233; // longest record-route payload that gets one more entry
constexpr int NRR_TEXT_MAX = 1100;

const char* call_text(const uint8_t* call) {
    return ax25_addr_text(call);
}

bool is_nrl3(const Port* p) {
    return p && p->iface && p->iface->protocol == PR_NRL3;
}

bool is_ip_link(const Port* p) {
    return p && p->iface && (p->iface->protocol == PR_AXIP || p->iface->protocol == PR_AXUDP);
}

// The neighbour has sent a NODES broadcast since the link began to wait
// for it in vain: it lives, and the link is one it no longer knows (it
// restarted in the meantime). The link's end is no news of the neighbour.
bool link_outlived(const NetromRoute* r, const Ax25Link* al) {
    return al->unanswered_since && r->nodes_heard > al->unanswered_since;
}

void mark_netrom(Ax25Link* al) {
    if (al->use == L2U_NONE || al->use == L2U_OUTGOING) al->use = L2U_NETROM;
}

// The probe interval: 0 sends no probes; a value below 41 would never reach
// the steps at 20 and 40 seconds, so it counts as 41.
int l3rtt_interval() {
    int i = g_cfg.l3rtt_interval;
    if (i <= 0) return 0;
    return i < 41 ? 41 : i;
}

bool at_interval_second(int second) {
    int i = l3rtt_interval();
    return i && static_cast<int>(nr_uptime() % static_cast<uint32_t>(i)) == second;
}

// A trip-time sample from the link's acknowledgement time and its loss and
// retry rates, for a neighbour that does not answer L3RTT.
void estimate_tt(NetromRoute* r) {
    const AxRoute* a = r->axr;
    if (!a || !a->srtt) return;
    long e = static_cast<long>(a->srtt) / 20 + 1;
    long sample = (axr_lost_percent(a) + axr_retry_percent(a) / 100) * e / 100 + e;
    route_update_tt(r, static_cast<int>(sample));
}

void quality_sample(NetromRoute* r) {
    int q = nr_quality_from_tt(r->link_tt);
    if (!r->q_est) r->q_est = r->q_max = r->q_min = static_cast<uint8_t>(q);
    if (q > r->q_max) r->q_max = static_cast<uint8_t>(q);
    if (q < r->q_min) r->q_min = static_cast<uint8_t>(q);
    int d = q > r->q_est ? q - r->q_est : r->q_est - q;
    if (r->q_dev) d = (7 * r->q_dev + d) / 8;
    r->q_dev = static_cast<uint8_t>(d);
    r->q_est = static_cast<uint8_t>((q + 7 * r->q_est) / 8);
    if (r->flags & RTF_AUTOQUAL) r->quality = static_cast<uint8_t>(q);
}

void route_l3rtt_tick(NetromRoute* r, Ax25Link* al) {
    mark_netrom(al);
    // A connected link that has polled four times unanswered is as dead as
    // one that never came up: its frames would wait for all its retries.
    bool polling_dead = l2_link_status(al) == 2 && al->retries >= 4;
    if (l2_link_status(al) != 2 || polling_dead) {
        if (r->link_state == RTS_OPEN || al->retries >= 4) {
            if (link_outlived(r, al)) {
                // The neighbour is there: a new link takes the old one's
                // place at once.
                l2_link_abort(al);
                route_link_outlived(r);
                route_link_open(r);
                return;
            }
            route_link_down(r);
            l2_link_abort(al);
        }
        return;
    }
    r->up_secs += 10;
    if (r->link_state != RTS_OPEN) {
        route_link_up(r);
        return;
    }
    if (at_interval_second(20)) {
        if (r->probes == 3) {
            log_printf(LOG_INP3, LVL_NOTICE, "%s not responding to L3RTT", call_text(r->addr.dest));
            r->probes = 4;
        } else if (r->probes <= 2) {
            l3rtt_request_on_link(al, r);
        }
    }
    if (!(r->flags & RTF_L3RTT) && (at_interval_second(20) || !r->link_tt)) estimate_tt(r);
    if (at_interval_second(40) && r->link_tt) quality_sample(r);
}

void route_nrl3_tick(NetromRoute* r) {
    uint32_t idle = nr_now() - r->last_heard;
    if (r->link_state == RTS_OPEN && idle > static_cast<uint32_t>(g_cfg.link_idle_time))
        route_link_down(r);
    else if (r->link_state != RTS_OPEN && r->last_heard && idle < 60)
        route_link_up(r);
    if (at_interval_second(20)) l3rtt_request(r);
}

// The probe frame of route r: its length, 0 when the route is not probed.
int build_l3rtt(const NetromRoute* r, uint8_t* frame, int size) {
    Port* p = port_find(r->port);
    if (r->maxtt == TT_OFF || (p && (p->cflags & PORT_CF_NO_L3RTT))) return 0;
    L3Header h{};
    std::memcpy(h.origin, g_nodecall_addr, AX25_ADDR_LEN);
    std::memcpy(h.dest, g_l3rtt_call, AX25_ADDR_LEN);
    h.ttl = L3RTT_TTL;
    uint8_t* e = l3_header_build(&h, frame);
    const uint8_t l4[5] = {0, 0, 0, 0, 5};
    std::memcpy(e, l4, sizeof l4);
    e += sizeof l4;
    char opts[64] = "";
    if (r->maxtt) {
        int n = std::snprintf(opts, sizeof opts, "$M%u $N", r->maxtt);
        if (r->maxhops & 0x1F)
            n += std::snprintf(opts + n, sizeof opts - static_cast<size_t>(n), " $H%u",
                               r->maxhops & 0x1F);
        if (r->our_version > 3 && r->their_version != 3)
            n += std::snprintf(opts + n, sizeof opts - static_cast<size_t>(n), " $V%u",
                               r->our_version);
        if (g_cfg.preference == 3)
            std::snprintf(opts + n, sizeof opts - static_cast<size_t>(n), " $F1");
    }
    int room = size - static_cast<int>(e - frame);
    int n = std::snprintf(reinterpret_cast<char*>(e), static_cast<size_t>(room),
                          "L3RTT: %10u %10u %10u %10u %-6s LEVEL3_V2.1 %s%s %s\r",
                          static_cast<unsigned>(g_ticks), r->link_tt, r->rtt,
                          static_cast<unsigned>(nr_now() & 0xFFFF), g_nodealias, "Quarnel",
                          PROGRAM_VERSION, opts);
    if (n < 0 || n >= room) return 0;
    return static_cast<int>(e - frame) + n;
}

void log_request(const NetromRoute* r) {
    log_printf(LOG_NRL3, LVL_INFO, "L3RTT request to %s", call_text(r->addr.dest));
}

// Splits text at white space into at most max words, the last keeping the
// rest of the line.
int split_words(char* text, char** words, int max) {
    int n = 0;
    char* p = text;
    while (*p && n < max) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            p++;
        if (!*p) break;
        words[n++] = p;
        if (n == max) break;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p) *p++ = 0;
    }
    if (n) util_rtrim(words[n - 1]);
    return n;
}

// The value of an option "$X<number>" in the software text, -1 when absent.
long option_value(const char* text, char letter) {
    char key[3] = {'$', letter, 0};
    for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key))
        if (p == text || std::isspace(static_cast<unsigned char>(p[-1])))
            if (std::isdigit(static_cast<unsigned char>(p[2])))
                return std::strtol(p + 2, nullptr, 10);
    return -1;
}

struct SoftwareName {
    const char* text;
    uint8_t flag;
    uint8_t kind;
};
constexpr SoftwareName k_software[] = {
    {"QnPi", RTF_SAME_SW, 1},
    {"QnLin", RTF_SAME_SW, 1},
    {"QnWin", RTF_SAME_SW, 1},
    {"Quarnel", RTF_SAME_SW, 1},
    {"(X)NET", RTF_XNET, 2},
    {"TNN", 0, 3},
    {"BPQ", 0, 4},
};

void read_software(NetromRoute* r, const L3Header* hdr, const char* sw) {
    uint8_t flag = 0, kind = 0;
    for (const SoftwareName& s : k_software)
        if (util_stristr(sw, s.text)) {
            flag = s.flag;
            kind = s.kind;
            break;
        }
    uint8_t flags = static_cast<uint8_t>((r->flags & ~(RTF_SAME_SW | RTF_XNET)) | flag);
    if (std::strstr(sw, " $N") || std::strncmp(sw, "$N", 2) == 0) {
        Ax25Link* al = l2_find_link(r->port, &r->addr);
        if (al) al->flags |= L2F_INP3;
        if (!(r->flags & RTF_INP3) && r->link_tt) inp3_full_due();
        flags |= RTF_INP3;
    }
    if (flag == RTF_SAME_SW)
        if (NetromNode* n = node_find_call(hdr->origin)) {
            n->flags |= NF_SAME_SW;
            n->hops = 1;
        }
    r->peer_kind = kind;
    long v;
    if ((v = option_value(sw, 'H')) >= 0) r->their_maxhops = static_cast<uint8_t>(v);
    if ((v = option_value(sw, 'M')) >= 0)
        r->their_maxtt = static_cast<uint16_t>(v > 60000 ? 60000 : v);
    if ((v = option_value(sw, 'F')) >= 0) r->their_flags = static_cast<uint8_t>(v);
    v = option_value(sw, 'V');
    r->their_version = static_cast<uint8_t>(v >= 0 ? v : 3);
    r->flags = flags;
}

// ---- record route ----

struct PendingNrr {
    int session;
    uint32_t since; // uptime seconds
};
constexpr int NRR_PENDING_MAX = 16;
constexpr uint32_t NRR_PENDING_SECS = 300;
PendingNrr s_nrr[NRR_PENDING_MAX];

// Takes the session's request off the list: true when it was waiting.
bool nrr_take(int session) {
    uint32_t now = nr_uptime();
    for (PendingNrr& p : s_nrr)
        if (p.session == session && now - p.since <= NRR_PENDING_SECS) {
            p.session = 0;
            return true;
        }
    return false;
}

// Appends the text, cut where out ends; out stays terminated.
void append(char* out, size_t size, size_t* len, const char* text) {
    if (*len + 1 >= size) return;
    size_t n = std::strlen(text), room = size - 1 - *len;
    if (n > room) n = room;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = 0;
}
} // namespace

// ---- link state ----

void route_monitor_log(int level, const char* format, ...) {
    if (!g_route_monitor_sink) return;
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_route_monitor_sink(level, text);
}

void route_link_open(NetromRoute* r) {
    Port* p = port_find(r->port);
    if (!p) return;
    if (r->link_state == RTS_FAILED) {
        if (!is_ip_link(p) || !(r->flags & RTF_LOCKED) || !r->quality ||
            nr_now() - r->last_fail < static_cast<uint32_t>(RETRY_FAILED_SECS))
            return;
    }
    Ax25Link* al = l2_connect(p, &r->addr, g_nodecall_addr);
    if (al) mark_netrom(al);
    log_printf(LOG_NRL3, LVL_INFO, "LI %s", call_text(r->addr.dest));
    r->link_state = RTS_OPENING;
}

void route_link_up(NetromRoute* r) {
    r->link_state = RTS_OPEN;
    log_printf(LOG_NRL3, LVL_INFO, "LE %s", call_text(r->addr.dest));
    uint32_t now = nr_now();
    if (!r->first_up) r->first_up = now;
    r->last_up = now;
    r->up_count++;
    route_link_history_add(r, 1);
    evt_publish(EVT_ROUTE, r, 1);
    l3rtt_request(r);
}

void route_link_down(NetromRoute* r) {
    route_link_history_add(r, 0);
    r->link_tt = 0;
    if (!(r->flags & RTF_LOCKED)) r->quality = 0;
    r->flags &= static_cast<uint8_t>(~(RTF_INP3 | RTF_L3RTT | RTF_SAME_SW));
    r->link_state = RTS_FAILED;
    r->probes = 0;
    log_printf(LOG_NRL3, LVL_INFO, "LD %s", call_text(r->addr.dest));
    r->last_fail = nr_now();
    r->failures++;
    nr_port_state(r->port)->failures++;
    g_stats.l3_link_failures++;
    stat_log_event(1, "Route %s failure", call_text(r->addr.dest));
    route_monitor_log(3, "Route %s failure", call_text(r->addr.dest));
    evt_publish(EVT_ROUTE, r, 0);
    l4_route_failed(r);
}

// Only the link went: what the neighbour's broadcast taught stays (its
// quality, the nodes behind it, the trip time of the path), and the route
// is closed, not failed, so that supervision opens a new link. What the
// neighbour said of its software is asked again on the new link.
void route_link_outlived(NetromRoute* r) {
    route_link_history_add(r, 0);
    r->flags &= static_cast<uint8_t>(~(RTF_INP3 | RTF_L3RTT | RTF_SAME_SW));
    r->link_state = RTS_CLOSED;
    r->probes = 0;
    log_printf(LOG_NRL3, LVL_INFO, "LD %s, link older than its last NODES",
               call_text(r->addr.dest));
    l4_route_failed(r);
}

void route_l2_link_lost(const Ax25Link* al) {
    if (al->reason != L2R_RETRIED_OUT || !al->port) return;
    NetromRoute* r = route_find_call(al->addr.dest, al->port->number);
    if (!r || (r->link_state != RTS_OPEN && r->link_state != RTS_OPENING)) return;
    // The link is still on the list: the next step opens the new one.
    if (link_outlived(r, al))
        route_link_outlived(r);
    else
        route_link_down(r);
}

namespace {
void link_state_changed(Ax25Link* link, uint8_t) {
    if ((link->state & L2_STATE_MASK) == L2_UNCONNECTED) route_l2_link_lost(link);
}
} // namespace

void nr_link_watch_install() {
    l2_state_subscribe(link_state_changed);
}

void route_supervise_step(NetromRoute* r) {
    r->mon_secs += 10;
    Port* p = port_find(r->port);
    if (!p) return;
    if (is_nrl3(p)) {
        route_nrl3_tick(r);
        return;
    }
    Ax25Link* al = l2_find_link(r->port, &r->addr);
    if (al) {
        if (r->maxtt == TT_OFF) {
            if (g_uptime_seconds - al->last_activity > static_cast<uint32_t>(g_cfg.link_idle_time))
                l2_disconnect(al);
            return;
        }
        route_l3rtt_tick(r, al);
        return;
    }
    if (r->maxtt != TT_OFF) route_link_open(r);
}

// ---- probes ----

int l3_route_send_raw(NetromRoute* r, const uint8_t* frame, int length) {
    Port* p = port_find(r->port);
    if (!p) return -1;
    if (is_nrl3(p)) return l3_nrl3_send(r, p, frame, length);
    Ax25Link* al = l2_find_link(r->port, &r->addr);
    if (!al) return -1;
    return l3_link_transmit(al, p, frame, length);
}

void l3rtt_request(NetromRoute* r) {
    uint8_t frame[L3_FRAME_MAX];
    int n = build_l3rtt(r, frame, sizeof frame);
    if (!n) return;
    log_request(r);
    l3_route_send_raw(r, frame, n);
    r->probes++;
}

void l3rtt_request_on_link(Ax25Link* al, NetromRoute* r) {
    uint8_t frame[L3_FRAME_MAX];
    int n = build_l3rtt(r, frame, sizeof frame);
    if (!n) return;
    log_request(r);
    l3_link_transmit(al, al->port, frame, n);
    r->probes++;
}

void l3_rtt_receive(NetromRoute* r, const L3Header* hdr, const uint8_t* payload, int length) {
    char text[256];
    int n = length - 5;
    if (n < 0) n = 0;
    if (n > 255) n = 255;
    if (n) std::memcpy(text, payload + 5, static_cast<size_t>(n));
    text[n] = 0;
    // Bytes after a NUL are not part of the text.
    char* words[7];
    int count = split_words(text, words, 7);
    if (ax25_addr_compare(hdr->origin, g_nodecall_addr) == 2) {
        if (!r || count < 7) return;
        r->flags |= RTF_L3RTT;
        uint16_t sent = static_cast<uint16_t>(std::strtoul(words[1], nullptr, 10));
        int tt = timer_ticks_since(sent) * 100 / 36 + 1;
        log_printf(LOG_NRL3, LVL_INFO, "L3RTT reply from %s, TT=%dms", call_text(r->addr.dest),
                   tt * 10);
        r->rtt = static_cast<uint16_t>(tt > 0xFFFF ? 0xFFFF : tt);
        r->probes = 0;
        route_update_tt(r, tt);
        return;
    }
    long sntt = count >= 3 ? std::strtol(words[2], nullptr, 10) : 0;
    log_printf(LOG_NRL3, LVL_INFO, "L3RTT request from %s, TTL %d, their SNTT %ld",
               call_text(hdr->origin), hdr->ttl, sntt);
    // A TTL of 0 is spent as well: taking one from it would give 255.
    if (hdr->ttl <= 1) return;
    if (r) {
        uint8_t frame[L3_FRAME_MAX];
        L3Header h = *hdr;
        h.ttl--;
        uint8_t* e = l3_header_build(&h, frame);
        int plen = length > L3_PAYLOAD_MAX ? L3_PAYLOAD_MAX : length;
        if (plen > 0) std::memcpy(e, payload, static_cast<size_t>(plen));
        l3_route_send_raw(r, frame, L3_HEADER_LEN + plen);
        log_printf(LOG_NRL3, LVL_INFO, "L3RTT reply to %s, TTL %d", call_text(hdr->origin), h.ttl);
        if (sntt > 0) r->rev_tt = static_cast<uint16_t>(sntt > 0xFFFF ? 0xFFFF : sntt);
    }
    if (count >= 7 && r) read_software(r, hdr, words[6]);
}

void node_update_rtt(uint16_t* rtt, int32_t sample_ms) {
    if (!rtt || sample_ms < 0) return;
    int64_t v = sample_ms;
    if (*rtt) v = (v + 70 * static_cast<int64_t>(*rtt)) / 8;
    *rtt = v > 655345 ? 0xFFFF : static_cast<uint16_t>((v + 5) / 10);
}

// ---- record route ----

void nrr_request_sent(int session) {
    if (session <= 0) return;
    PendingNrr* slot = &s_nrr[0];
    for (PendingNrr& p : s_nrr) {
        if (p.session == session) {
            slot = &p;
            break;
        }
        if (p.since < slot->since || !p.session) slot = &p;
    }
    slot->session = session;
    slot->since = nr_uptime();
}

void nrr_pending_clear() {
    std::memset(s_nrr, 0, sizeof s_nrr);
}

int nrr_route_text(const uint8_t* entries, int length, char* out, int size) {
    size_t len = 0, cap = static_cast<size_t>(size);
    if (!out || size <= 0) return 0;
    out[0] = 0;
    int prev = -1;
    for (int off = 0; off + 8 <= length; off += 8) {
        const uint8_t* e = entries + off;
        int ttl = e[7] & 0x7F;
        // Hops missing since the previous entry: its TTL less this one's
        // less one, the turn mark left out of both.
        if (prev >= 0) {
            int gap = prev - ttl - 1;
            for (int k = 0; k < gap && len < static_cast<size_t>(NRR_TEXT_MAX); k++)
                append(out, cap, &len, " ?");
        }
        if (len) append(out, cap, &len, " ");
        char call[AX25_CALL_TEXT_MAX];
        uint8_t key[AX25_ADDR_LEN];
        ax25_addr_key(e, key);
        append(out, cap, &len, ax25_addr_to_text(key, call));
        if (e[7] & 0x80) append(out, cap, &len, "*");
        prev = ttl;
        if (len > static_cast<size_t>(NRR_TEXT_MAX)) break;
    }
    return static_cast<int>(len);
}

int l3_nrr_receive(const L3Header* hdr, const uint8_t* payload, int length, int local) {
    if (length < 5) return 0;
    const uint8_t* entries = payload + 5;
    int elen = length - 5;
    if (elen >= 8 && ax25_addr_compare(entries, g_nodecall_addr) == 2) {
        log_printf(LOG_NRL3, LVL_INFO, "NRR Reply from %s", call_text(hdr->origin));
        char route[NRR_TEXT_MAX + 64], text[NRR_TEXT_MAX + 128];
        nrr_route_text(entries, elen, route, sizeof route);
        std::snprintf(text, sizeof text, "Route reply: %s %s", route, g_nodecall);
        int id = payload[2] << 8 | payload[3];
        g_proto_activity[PROTO_NRR] |= 0x01;
        if (id && nrr_take(id) && g_nr_hooks.session_reply) g_nr_hooks.session_reply(id, text);
        return 1;
    }
    if (length > NRL3_NRR_MAX) return 0;
    uint8_t buf[L3_PAYLOAD_MAX];
    std::memcpy(buf, payload, static_cast<size_t>(length));
    std::memcpy(buf + length, local ? hdr->dest : g_nodecall_addr, AX25_ADDR_LEN);
    buf[length + 7] = hdr->ttl;
    int blen = length + 8;
    bool returning = false, loop = false;
    if (!local)
        for (int off = 5 + 8; off + 8 <= blen - 8; off += 8) {
            if (buf[off + 7] & 0x80) returning = true;
            if (ax25_addr_compare(buf + off, g_nodecall_addr) == 2) loop = true;
        }
    L3Header h = *hdr;
    bool unknown = !local && !node_find_call(hdr->dest);
    if (local || (!returning && (loop || unknown))) {
        char o[AX25_CALL_TEXT_MAX], d[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(hdr->origin, o);
        ax25_addr_to_text(hdr->dest, d);
        if (local)
            log_printf(LOG_NRL3, LVL_INFO, "Rcvd NRR from %s", o);
        else
            log_printf(LOG_NRL3, LVL_NOTICE,
                       loop ? "NRR %s > %s routing loop" : "NRR %s > %s no route", o, d);
        buf[blen - 1] |= 0x80;
        std::memcpy(h.origin, hdr->dest, AX25_ADDR_LEN);
        std::memcpy(h.dest, hdr->origin, AX25_ADDR_LEN);
        if (!local) h.ttl = static_cast<uint8_t>(g_cfg.l3_ttl ? g_cfg.l3_ttl : 25);
    } else {
        if (h.ttl <= 1) {
            stat_log_event(0, "NRR < %s TTL expired", call_text(hdr->origin));
            log_printf(LOG_NRL3, LVL_NOTICE, "NRR < %s TTL expired", call_text(hdr->origin));
            return 1;
        }
        h.ttl--;
    }
    l3_route_frame(&h, buf, blen);
    return 1;
}
