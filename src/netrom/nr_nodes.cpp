// NODES broadcasts and node polls: the sender that advertises the node
// table port by port with its pacing and scheduling, the receiver that
// turns a neighbour's broadcast into route slots, and the poll.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/publish.h"
#include "base/reader.h"
#include "base/settings.h"
#include "base/stat_event.h"
#include "base/stats.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

const uint8_t g_nr_nodes_call[AX25_ADDR_LEN] = {'N' << 1, 'O' << 1, 'D' << 1, 'E' << 1,
                                                'S' << 1, ' ' << 1, 0x60};

namespace {
constexpr int NODES_ENTRY = 21, NODES_HEAD = 7, NODES_CLOSE_AT = 233 - NODES_ENTRY;
constexpr int MAX_PORTS = 256;
NrPortState s_ports[MAX_PORTS];
uint8_t s_latch;

// One entry of a NODES broadcast, in place: destination, alias (six
// characters, blank-padded), best neighbour, quality.
struct NodesEntry {
    const uint8_t* dest;
    const uint8_t* alias;
    const uint8_t* via;
    uint8_t quality;
};

ReadResult nodes_entry_read(Reader* rd, NodesEntry* e) {
    reader_bytes(rd, AX25_ADDR_LEN, &e->dest);
    reader_bytes(rd, 6, &e->alias);
    reader_bytes(rd, AX25_ADDR_LEN, &e->via);
    reader_u8(rd, &e->quality);
    return rd->error;
}

int nodes_interval(const Port* p) {
    return p->nodesinterval == 0xFFFF ? g_cfg.nodes_interval : p->nodesinterval;
}

void timer_cb_send(void* arg) {
    if (Port* p = port_find(static_cast<int>(reinterpret_cast<intptr_t>(arg)))) nr_nodes_send(p);
}

void timer_cb_broadcast(void* arg) {
    if (Port* p = port_find(static_cast<int>(reinterpret_cast<intptr_t>(arg))))
        nr_nodes_broadcast(p);
}

void set_timer(Port* p, TimerCallback cb, uint32_t ticks) {
    Timer& t = s_ports[p->number].timer;
    timer_stop(&t);
    t.callback = cb;
    t.arg = reinterpret_cast<void*>(static_cast<intptr_t>(p->number));
    t.duration = ticks ? ticks : 1;
    timer_start(&t);
}

int send_nodes_frame(Port* p, const uint8_t* frame, int length) {
    if (p->iface && (p->iface->protocol == PR_NRL3 || p->iface->protocol == PR_VARA))
        return p->iface->ops.send ? p->iface->ops.send(p->iface, frame, length) : -1;
    Ax25Path path{};
    std::memcpy(path.dest, g_nr_nodes_call, AX25_ADDR_LEN);
    return ax25_send_ui_path(p, &path, g_nodecall_addr, PID_NETROM, frame, length);
}

// The slot a node is advertised with: among route slots whose neighbour
// has a measured link trip time, the best quality with a fresh count, else
// the best with a count between 1 and OBSMIN - 1; -1 for none.
int advertisable_slot(const NetromNode* n) {
    int best = -1, stale = -1;
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        if ((s.flags & SLOT_DIRECT) || !s.route || !s.route->link_tt) continue;
        if (s.obs >= g_cfg.obs_min) {
            if (best < 0 || s.quality > n->slots[best].quality) best = i;
        } else if (s.obs >= 1) {
            if (stale < 0 || s.quality > n->slots[stale].quality) stale = i;
        }
    }
    return best >= 0 ? best : stale;
}

void put_call(uint8_t* out, const uint8_t* call) {
    for (int i = 0; i < 6; i++)
        out[i] = call[i] & 0xFE;
    out[6] = static_cast<uint8_t>((call[6] & AX25_SSID_MASK) | 0x60);
}

bool port_may_poll(const Port* p) {
    return iface_carries_ax25(p->iface);
}
} // namespace

NrPortState* nr_port_state(int port) {
    return &s_ports[(port > 0 && port < MAX_PORTS) ? port : 0];
}

void nr_nodes_ports_reset() {
    for (NrPortState& s : s_ports) {
        timer_stop(&s.timer);
        s = NrPortState{};
    }
    s_latch = 0;
}

int nr_nodes_port_enabled(const Port* p) {
    return p && p->quality && !axip_is_odn_open_port(p) && !(p->flags & PORT_OWN_CALL) &&
           nodes_interval(p);
}

// A port where NODES is off (QUALITY 0, NODESINTERVAL 0, a callsign of its
// own, the open ODN port) sends no broadcast, whoever asks for one.
void nr_nodes_broadcast(Port* p) {
    if (!p || !nr_nodes_port_enabled(p)) return;
    NrPortState& s = s_ports[p->number];
    log_printf(LOG_NRL3, LVL_INFO, "NB > %d", p->number);
    s.resume[0] = 0;
    if (s.timer.state == TIMER_RUNNING)
        log_printf(LOG_NRL3, LVL_WARNING, "Previous NB > %d aborted!", p->number);
    timer_stop(&s.timer);
    s.timer.callback = timer_cb_send;
    s.first_frame = 1;
    nr_nodes_send(p);
    s.next_due = nr_now() + static_cast<uint32_t>(nodes_interval(p)) * 60;
}

void nr_nodes_send(Port* p) {
    NrPortState& s = s_ports[p->number];
    uint8_t frame[NODES_HEAD + 10 * NODES_ENTRY + NODES_ENTRY];
    frame[0] = NR_ROUTING_INFO;
    nr_alias_pad(frame + 1, g_nodealias);
    int len = NODES_HEAD, entries = 0;
    // Each frame takes the resume point; only a frame that fills sets it again.
    char resume[AX25_CALL_TEXT_MAX];
    std::memcpy(resume, s.resume, sizeof resume);
    s.resume[0] = 0;
    NetromNode* n = resume[0] ? node_after_key(resume) : g_nr_nodes;
    for (; n; n = list_next(n)) {
        if (!n->alias[0]) continue;
        const uint8_t* via;
        int q;
        if (n->flags & NF_LOCAL) {
            via = g_nodecall_addr;
            q = n->slots[0].quality;
        } else {
            int i = advertisable_slot(n);
            if (i < 0) continue;
            const NodeRouteSlot& slot = n->slots[i];
            if ((slot.hop_byte & 0x1F) > p->maxtxhops) continue;
            via = slot.route->addr.dest;
            q = slot.quality;
        }
        if (q && q < p->mintxqual) continue;
        uint8_t* e = frame + len;
        put_call(e, n->call);
        nr_alias_pad(e + 7, n->alias);
        put_call(e + 13, via);
        e[20] = static_cast<uint8_t>(q);
        n->last_sent_quality = static_cast<uint8_t>(q);
        len += NODES_ENTRY;
        entries++;
        if (len >= NODES_CLOSE_AT) {
            std::memcpy(s.resume, n->sort_key, sizeof s.resume);
            break;
        }
    }
    if (entries || s.first_frame) {
        send_nodes_frame(p, frame, len);
        nr_nodes_mqtt_sent(p, frame, len);
    }
    s.first_frame = 0;
    if (s.resume[0]) {
        s.timer.callback = timer_cb_send;
        set_timer(p, timer_cb_send,
                  static_cast<uint32_t>((300000 / port_speed_factor(p) + 228) / 55));
    } else {
        s.last_bcast = nr_now();
        log_printf(LOG_NRL3, LVL_INFO, "NE %d", p->number);
    }
}

int nr_nodes_poll(Port* p) {
    if (!p || !port_may_poll(p) || !nr_nodes_port_enabled(p)) return NRL3_NOTSUPP;
    log_printf(LOG_NRL3, LVL_INFO, "NP > %d", p->number);
    uint8_t frame[7];
    frame[0] = NR_NODE_POLL;
    nr_alias_pad(frame + 1, g_nodealias);
    send_nodes_frame(p, frame, sizeof frame);
    return 0;
}

void nr_nodes_poll_answer(Port* p) {
    set_timer(p, timer_cb_broadcast, nr_rand() % 540 + 1);
}

void nr_nodes_due_all() {
    for (NrPortState& s : s_ports)
        s.next_due = 0;
}

void nr_nodes_error(const Port* p, const uint8_t* source, const char* text) {
    log_printf(LOG_NRL3, LVL_NOTICE, "ERR NB %d %s %s", p->number, ax25_addr_text(source), text);
}

void nr_nodes_receive(const uint8_t* sender, Port* p, const uint8_t* frame, int length) {
    if (!sender || !p || !frame || length < 1) return;
    // A poll and an empty broadcast are both 7 bytes (the kind and the
    // sender's alias). A node with an empty table still sends the empty
    // broadcast, and it must make it a neighbour here: otherwise two fresh
    // nodes never learn each other.
    if (length < NODES_HEAD) return;
    g_stats.l3_bcasts_heard++;
    NrPortState& st = s_ports[p->number];
    st.nodes_frames++;
    st.nodes_bytes += static_cast<uint32_t>(length);
    uint8_t source[AX25_ADDR_LEN];
    ax25_addr_key(sender, source);
    if (ax25_addr_valid(source) < 0 || ax25_addr_compare(source, g_nodecall_addr) == AX25_ADDR_SAME)
        return;
    if ((frame[0] != NR_ROUTING_INFO && frame[0] != NR_NODE_POLL) || !nr_nodes_port_enabled(p))
        return;
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR3A, 0)) {
        char topic[64];
        std::snprintf(topic, sizeof topic, "quarnel/nr3a/%s/rcvd/%d", g_nodecall, p->number);
        mqtt_publish(topic, frame, length, 0);
    }
    if (frame[0] == NR_NODE_POLL) {
        log_printf(LOG_NRL3, LVL_INFO, "NP %d < %s", p->number, ax25_addr_text(source));
        nr_nodes_poll_answer(p);
        return;
    }
    for (int i = 1; i <= 6; i++)
        if (frame[i] < 32 || frame[i] > 127) {
            inp3_rif_receive(p, source, 0, 0, frame + 1, length - 1);
            return;
        }
    char alias[7], text[64];
    if (!nr_alias_parse(frame + 1, alias) || nr_alias_check(alias) < 0) {
        std::snprintf(text, sizeof text, "[%s] bad alias", alias);
        nr_nodes_error(p, source, text);
        return;
    }
    if ((length - NODES_HEAD) % NODES_ENTRY != 0) {
        std::snprintf(text, sizeof text, "bad len (%d)", length);
        nr_nodes_error(p, source, text);
        return;
    }
    NetromRoute* route = route_heard(source, p, HEARD_NODES);
    if (route && route->link_state == RTS_FAILED) route->link_state = RTS_CLOSED;
    int sq = node_update_neighbour(p, source, alias);
    Reader rd;
    NodesEntry e;
    reader_init(&rd, frame, length);
    reader_skip(&rd, NODES_HEAD);
    while (nodes_entry_read(&rd, &e) == READ_OK)
        node_prefetch(e.dest, e.alias);
    bool reported = false;
    reader_init(&rd, frame, length);
    reader_skip(&rd, NODES_HEAD);
    while (nodes_entry_read(&rd, &e) == READ_OK) {
        char ealias[7];
        if (!nr_alias_parse(e.alias, ealias)) continue;
        uint8_t dest[AX25_ADDR_LEN], via[AX25_ADDR_LEN];
        ax25_addr_key(e.dest, dest);
        ax25_addr_key(e.via, via);
        if (ax25_addr_valid(dest) < 0 || nr_alias_check(ealias) < 0) {
            char call[AX25_CALL_TEXT_MAX];
            // The callsign text of a bad entry is made of valid characters only.
            int k = 0;
            for (int i = 0; i < 6 && ax25_char_valid(dest[i]); i++)
                call[k++] = static_cast<char>(dest[i] >> 1);
            call[k] = 0;
            std::snprintf(text, sizeof text, "[%s:%s] - bad call/alias", ealias, call);
            nr_nodes_error(p, source, text);
            if (!reported) stat_log_event(1, "%s: %s", ax25_addr_text(source), text);
            reported = true;
            continue;
        }
        if (nr_local_call_find(dest) || ax25_addr_compare(via, g_nodecall_addr) == AX25_ADDR_SAME)
            continue;
        int q = e.quality;
        if (q) {
            if (route && (route->flags & RTF_XNET)) q = nr_quality_from_tt(6376 - 25 * q);
            q = nr_qualadjust_apply(dest, nr_quality_scale(q, sq));
            if (q < p->minqual) continue;
        }
        NodeUpdate u{};
        std::memcpy(u.dest, dest, AX25_ADDR_LEN);
        std::memcpy(u.alias, ealias, sizeof u.alias);
        std::memcpy(u.neighbour, source, AX25_ADDR_LEN);
        u.port = static_cast<uint8_t>(p->number);
        u.quality = static_cast<uint8_t>(q);
        node_update(&u);
    }
}

void nr_nodes_schedule(uint32_t uptime) {
    if (uptime % 75 <= 70) {
        s_latch = 1;
        return;
    }
    if (!s_latch) return;
    s_latch = 0;
    Port* best = nullptr;
    uint32_t now = nr_now();
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!nr_nodes_port_enabled(p) || (p->txport && p->txport != p->number)) continue;
        if (s_ports[p->number].next_due >= now) continue;
        if (!best || port_speed_factor(p) > port_speed_factor(best)) best = p;
    }
    if (best) nr_nodes_broadcast(best);
}
