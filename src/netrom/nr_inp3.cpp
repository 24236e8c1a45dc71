// INP3 routing: routing information frames (RIFs) of trip times and hop
// counts exchanged with the neighbours that announce INP3 in their L3RTT
// probes. A full set goes to each such neighbour every INPBCINTERVAL
// seconds (in as many ten-second steps as the table needs), triggered
// updates in between carry the nodes whose trip time changed enough, and
// received entries become time routes and node details.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

uint32_t g_inp3_last_full;

namespace {
constexpr int HOP_LIMIT = 30;
constexpr uint16_t TT_UNREACHABLE = 60000;
constexpr uint32_t STALE_SECS = 427000;
constexpr uint16_t STUCK_TICKS = 539;

struct RifSender {
    ListNode links;
    uint8_t port;
    Ax25Path neighbour;
    Timer timer;
    Mbuf* queue;
    uint8_t rif[INP3_RIF_MAX];
    int len;
    NetromRoute* route;
    uint16_t last_send;
};

RifSender* s_senders;
uint32_t s_resume;         // nodes of an unfinished full broadcast already sent
uint32_t s_stamp;          // Unix time of the last full broadcast (this node's details)
uint32_t s_last_triggered; // Unix time of the last triggered entry

bool is_nrl3(const Port* p) {
    return p && p->iface && p->iface->protocol == PR_NRL3;
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2);
}

// ---- entry writing ----

struct EntryWriter {
    uint8_t* buf;
    int len, cap;
    bool ok = true;
    void bytes(const void* data, int n) {
        if (!ok || len + n > cap) {
            ok = false;
            return;
        }
        std::memcpy(buf + len, data, static_cast<size_t>(n));
        len += n;
    }
    void option(int type, const void* data, int n) {
        uint8_t head[2] = {static_cast<uint8_t>(n + 2), static_cast<uint8_t>(type)};
        bytes(head, 2);
        bytes(data, n);
    }
    void text(int type, const char* s, int max) {
        int n = static_cast<int>(strnlen(s, static_cast<size_t>(max)));
        if (n) option(type, s, n);
    }
};

bool advertised_ip(uint32_t a) {
    return a && !ip_is_private(a) && !ip_is_loopback(a);
}

void write_ip(EntryWriter& w, const NetromNode* n) {
    if (!advertised_ip(n->ip_addr)) return;
    uint8_t v[5];
    put32(v, n->ip_addr);
    v[4] = n->ip_bits;
    w.option(1, v, 5);
}

void write_tcp(EntryWriter& w, const NetromNode* n) {
    if (!n->tcp_port) return;
    uint8_t v[2];
    put16(v, n->tcp_port);
    w.option(19, v, 2);
}

void write_position(EntryWriter& w, const NetromNode* n) {
    if (!(n->flags & NF_POSITION)) return;
    uint8_t v[8];
    put32(v, static_cast<uint32_t>(n->position.lat));
    put32(v + 4, static_cast<uint32_t>(n->position.lon));
    w.option(16, v, 8);
}

void write_software(EntryWriter& w, const NetromNode* n) {
    if (!n->sw_type && !n->feature_count) return;
    uint8_t v[3] = {n->sw_type, n->features[0], n->features[1]};
    int count = n->feature_count > 2 ? 2 : static_cast<int>(n->feature_count);
    w.option(17, v, 1 + count);
}

void write_stamp(EntryWriter& w, const NetromNode* n) {
    if (!n->updated) return;
    uint8_t v[4];
    put32(v, n->updated);
    w.option(18, v, 4);
}

// The time zone travels in minutes, the unit the node keeps it in, both
// ways.
void write_tz(EntryWriter& w, const NetromNode* n) {
    if (!(n->flags & NF_TZ)) return;
    uint8_t v[2];
    put16(v, static_cast<uint16_t>(static_cast<int16_t>(n->tz_offset)));
    w.option(20, v, 2);
}

// The options that follow the alias in every entry, in the order sent.
void write_options(EntryWriter& w, const NetromNode* n) {
    write_ip(w, n);
    write_tcp(w, n);
    write_position(w, n);
    write_software(w, n);
    w.text(23, n->version, 4);
    write_stamp(w, n);
    write_tz(w, n);
}

// The entry's end byte, and length moved behind it: the bytes the entry
// took, or -1 when it did not fit.
int write_end(EntryWriter& w, int* length) {
    const uint8_t end = 0;
    w.bytes(&end, 1);
    if (!w.ok) return -1;
    int written = w.len - *length;
    *length = w.len;
    return written;
}

void write_head(EntryWriter& w, const NetromNode* n, uint16_t tt, uint8_t hop_byte) {
    uint8_t head[10];
    for (int i = 0; i < 6; i++)
        head[i] = n->call[i] & 0xFE;
    head[6] = static_cast<uint8_t>((n->call[6] & AX25_SSID_MASK) | 0x60);
    head[7] = hop_byte;
    put16(head + 8, tt);
    w.bytes(head, 10);
}

// ---- the choice of what a neighbour is told ----

struct Best {
    int slot;    // -1 none
    uint16_t tt; // total through the slot
};

uint16_t total_of(const NodeRouteSlot& s) {
    if (!s.route || !s.route->link_tt) return TT_UNREACHABLE;
    uint32_t t = static_cast<uint32_t>(s.trip_time) + s.route->link_tt;
    return t > 59999 ? TT_UNREACHABLE : static_cast<uint16_t>(t);
}

bool has_time_route(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return true;
    for (const NodeRouteSlot& s : n->slots)
        if (!(s.flags & SLOT_DIRECT) && s.route && s.trip_time) return true;
    return false;
}

// The best time slot: the lowest total among slots with a fresh time
// route; skip_nonrf leaves out slots reached over a non-radio link.
Best best_time_slot(const NetromNode* n, bool skip_nonrf) {
    if (n->flags & NF_LOCAL) return {0, 1};
    Best b{-1, TT_UNREACHABLE};
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        if ((s.flags & SLOT_DIRECT) || !s.route || !s.trip_time || s.time_obs < g_cfg.obs_min)
            continue;
        if (skip_nonrf && (s.hop_byte & HOP_NONRF)) continue;
        uint16_t t = total_of(s);
        if (b.slot < 0 || t < b.tt) b = {i, t};
    }
    return b;
}

int slot_hops(const NetromNode* n, int slot) {
    if (n->flags & NF_LOCAL) return 0;
    return n->slots[slot].hop_byte & 0x1F;
}

// The entry this neighbour gets for the node: false when it gets none.
bool entry_for(const NetromNode* n, const NetromRoute* to, int mode, uint16_t* tt_out,
               uint8_t* hop_out) {
    if (!has_time_route(n)) return false;
    Best b = best_time_slot(n, (to->their_flags & 0x01) != 0);
    uint32_t t = TT_UNREACHABLE;
    int h = HOP_LIMIT;
    bool poison = false;
    uint8_t mark = 0;
    const Port* port = port_find(to->port);
    if (b.slot >= 0) {
        const NodeRouteSlot& s = n->slots[b.slot];
        t = (n->flags & NF_LOCAL) ? 1 : b.tt;
        h = slot_hops(n, b.slot);
        if (h < HOP_LIMIT) {
            if (to->their_maxhops < h + 1 || (port && port->maxtxhops < h + 1)) return false;
        } else {
            t = TT_UNREACHABLE;
        }
        if (!(n->flags & NF_LOCAL) && s.route == to) {
            if (mode >= 0) return false; // split horizon
            poison = true;
        }
        if (to->their_version > 3 && s.route && (s.route->flags & RTF_NONRF)) mark = HOP_NONRF;
    }
    if (mode < 0) {
        uint32_t r = n->reported_tt;
        if (inp3_tt_change(static_cast<int>(r), static_cast<int>(t)) == 0) return false;
        if (poison && b.slot >= 0 && n->slots[b.slot].trip_time == n->reported_slot_tt)
            return false;
        if (poison) t = TT_UNREACHABLE;
        if (t < TT_UNREACHABLE && t > to->their_maxtt) return false;
        if (r < t && t < TT_UNREACHABLE) {
            uint32_t m = 4 * r <= 23 ? 8 : 4 * r / 3;
            if (t - r < m) return false;
            t += m;
        }
    } else if (t < TT_UNREACHABLE && t > to->their_maxtt) {
        return false;
    }
    if (t >= TT_UNREACHABLE) {
        t = TT_UNREACHABLE;
        h = HOP_LIMIT;
    }
    *tt_out = static_cast<uint16_t>(t);
    *hop_out = static_cast<uint8_t>(mark | ((h + 1) & 0x1F));
    return true;
}

void node_reported_tt(NetromNode* n, int mode) {
    if (!has_time_route(n)) {
        n->reported_tt = n->reported_slot_tt = 0;
        return;
    }
    Best b = best_time_slot(n, false);
    if (b.slot < 0) {
        n->reported_tt = TT_UNREACHABLE;
        return;
    }
    uint16_t t = slot_hops(n, b.slot) >= HOP_LIMIT ? TT_UNREACHABLE : b.tt;
    if (mode >= 0 || inp3_tt_change(n->reported_tt, t) != 0) n->reported_tt = t;
    n->reported_slot_tt = (n->flags & NF_LOCAL) ? 1 : n->slots[b.slot].trip_time;
}

// ---- senders ----

void sender_free(RifSender* s) {
    timer_stop(&s->timer);
    list_remove(&s_senders, s);
    mbuf_free_chain(&s->queue);
    mem_free(s);
}

void sender_timer(void* arg);

// The time a refused RIF waits: the time its bytes take at the port's
// radio speed (hundreds of bit/s); 12 ticks where that is not known.
uint32_t pacing_ticks(int port) {
    const Port* p = port_find(port);
    if (!p || !p->speed) return 12;
    return static_cast<uint32_t>((24000 / p->speed + 228) / 55);
}

RifSender* sender_start(NetromRoute* r, int mode) {
    RifSender* s = s_senders;
    for (; s; s = list_next(s))
        if (s->port == r->port && ax25_addr_compare(s->neighbour.dest, r->addr.dest) == 2) break;
    if (s) {
        timer_stop(&s->timer);
        if (mode == 0) mbuf_free_chain(&s->queue);
        list_remove(&s_senders, s);
    } else {
        s = mem_new<RifSender>();
        if (!s) return nullptr;
        s->port = r->port;
        s->neighbour = r->addr;
    }
    s->rif[0] = NR_ROUTING_INFO;
    s->len = 1;
    s->route = r;
    s->last_send = g_ticks;
    s->timer.callback = sender_timer;
    s->timer.arg = s;
    s->timer.duration = pacing_ticks(r->port);
    if (!s->timer.duration) s->timer.duration = 1;
    list_append(&s_senders, s);
    if (mode == 0) {
        NetromNode own{};
        inp3_own_entry(&own);
        inp3_rip_entry_write(s->rif, &s->len, &own, 0, 1, 0);
    }
    return s;
}

bool sender_ready(const NetromRoute* r) {
    if (!(r->flags & RTF_INP3) || r->maxtt == 0 || r->maxtt == 0xFFFF || !r->quality ||
        r->link_tt < 1 || r->link_tt > 1000)
        return false;
    Port* p = port_find(r->port);
    if (!p) return false;
    if (is_nrl3(p)) return true;
    Ax25Link* al = l2_find_link(r->port, &r->addr);
    return al && l2_link_status(al) == 2;
}

// Sends what the sender has queued while its link takes it; frames a
// refused send left behind wait for the timer.
void sender_send(RifSender* s) {
    Port* p = port_find(s->port);
    // The route may have gone since the sender started.
    s->route = route_find_call(s->neighbour.dest, s->port);
    if (!s->route || !p) {
        sender_free(s);
        return;
    }
    while (s->queue) {
        Mbuf* m = s->queue;
        int rc;
        if (is_nrl3(p)) {
            rc = l3_nrl3_send(s->route, p, m->data, m->count);
        } else {
            Ax25Link* al = l2_find_link(s->port, &s->neighbour);
            if (!al || l2_link_status(al) != 2) break;
            rc = l3_link_transmit(al, p, m->data, m->count);
            if (rc >= 0) nr_rif_mqtt_sent(p, s->neighbour.dest, m->data, m->count);
        }
        if (rc < 0) break;
        g_proto_activity[PROTO_INP3] |= 0x02;
        list_remove(&s->queue, m);
        mbuf_free(m);
        s->last_send = g_ticks;
    }
    if (s->queue && timer_ticks_since(s->last_send) <= STUCK_TICKS)
        timer_start(&s->timer);
    else
        sender_free(s);
}

void sender_timer(void* arg) {
    sender_send(static_cast<RifSender*>(arg));
}

// The route of every sender still points at a live route: one that went
// (dropped, deleted) takes its sender with it.
void senders_check_routes() {
    for (RifSender *s = s_senders, *next; s; s = next) {
        next = list_next(s);
        if (!route_find_call(s->neighbour.dest, s->port)) sender_free(s);
    }
}

bool add_node(NetromNode* n, int mode, RifSender* first) {
    int need = inp3_entry_length(n, mode);
    for (RifSender* s = first; s; s = list_next(s))
        if (s->len + need > INP3_RIF_MAX) return false;
    for (RifSender* s = first; s; s = list_next(s)) {
        uint16_t tt;
        uint8_t hop;
        if (!entry_for(n, s->route, mode, &tt, &hop)) continue;
        if (inp3_rip_entry_write(s->rif, &s->len, n, tt, hop, mode) > 0 && mode != 0)
            s_last_triggered = nr_now();
    }
    node_reported_tt(n, mode);
    return true;
}

void send_all(int mode) {
    senders_check_routes();
    RifSender* first = nullptr;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        if (!sender_ready(r)) continue;
        RifSender* s = sender_start(r, mode);
        if (s && !first) first = s;
    }
    // Senders started earlier are on the list before this pass's.
    if (!first) return;
    NetromNode* n = g_nr_nodes;
    if (mode == 1)
        for (uint32_t i = 0; n && i < s_resume; i++)
            n = list_next(n);
    bool finished = true;
    uint32_t added = 0;
    for (; n; n = list_next(n)) {
        if (ax25_addr_compare(n->call, g_nodecall_addr) == 2) {
            added++;
            continue;
        }
        if (!add_node(n, mode, first)) {
            finished = false;
            break;
        }
        added++;
    }
    if (mode >= 0) s_resume = finished ? 0 : (mode == 1 ? s_resume : 0) + added;
    for (RifSender *s = first, *next; s; s = next) {
        next = list_next(s);
        if (s->len > 1) {
            if (Mbuf* m = mbuf_alloc(s->len)) {
                std::memcpy(m->data, s->rif, static_cast<size_t>(s->len));
                m->count = s->len;
                list_append(&s->queue, m);
            }
        }
        s->len = 1;
        sender_send(s);
    }
}

// ---- receiving ----

struct Entry {
    uint8_t call[AX25_ADDR_LEN];
    uint8_t hop_byte;
    uint16_t tt;
    bool has_alias, has_ip, has_pos, has_sw, has_stamp, has_tcp, has_tz;
    char alias[7], locator[9], qth[33], version[5];
    uint32_t ip;
    uint8_t bits;
    GeoPos pos;
    uint8_t sw, features[2];
    int feature_count;
    uint32_t stamp;
    uint16_t tcp;
    int16_t tz;
};

void copy_text(char* out, int cap, const uint8_t* data, int n) {
    if (n > cap) n = cap;
    int k = 0;
    for (int i = 0; i < n && data[i]; i++)
        if (data[i] >= ' ' && data[i] < 0x7F) out[k++] = static_cast<char>(data[i]);
    out[k] = 0;
}

// One option into the entry; options whose length does not fit their
// field are left out.
void read_option(Entry& e, int type, const uint8_t* d, int n) {
    switch (type) {
    case 0:
        copy_text(e.alias, 6, d, n);
        e.has_alias = e.alias[0] != 0;
        break;
    case 1:
        if (n == 5 && d[4] <= 32) {
            e.ip = get32(d);
            e.bits = d[4];
            e.has_ip = true;
        }
        break;
    case 16:
        if (n == 8) {
            e.pos = {static_cast<int32_t>(get32(d)), static_cast<int32_t>(get32(d + 4))};
            e.has_pos = true;
        }
        break;
    case 17:
        if (n >= 1 && n <= 3) {
            e.sw = d[0];
            e.feature_count = n - 1;
            for (int i = 0; i < e.feature_count; i++)
                e.features[i] = d[1 + i];
            e.has_sw = true;
        }
        break;
    case 18:
        if (n == 4) {
            e.stamp = get32(d);
            e.has_stamp = true;
        }
        break;
    case 19:
        if (n == 2) {
            e.tcp = get16(d);
            e.has_tcp = true;
        }
        break;
    case 20:
        if (n == 2) {
            e.tz = static_cast<int16_t>(get16(d));
            e.has_tz = true;
        }
        break;
    case 21:
        copy_text(e.locator, 8, d, n);
        break;
    case 22:
        copy_text(e.qth, 32, d, n);
        break;
    case 23:
        copy_text(e.version, 4, d, n);
        break;
    default:
        break;
    }
}

// Parses the entry at rd's position: READ_OK with the reader behind it, or
// the reason it cannot be read (the reader then at the end).
ReadResult parse_entry(Reader* rd, Entry* e) {
    *e = Entry{};
    uint8_t call[AX25_ADDR_LEN];
    reader_callsign(rd, call);
    reader_u8(rd, &e->hop_byte);
    reader_u16be(rd, &e->tt);
    if (rd->error == READ_OK) {
        ax25_addr_key(call, e->call);
        for (;;) {
            uint8_t olen;
            if (reader_peek_u8(rd, &olen) != READ_OK) {
                reader_fail(rd, READ_SHORT); // no end byte
                break;
            }
            if (olen == 0) {
                reader_skip(rd, 1);
                return READ_OK;
            }
            uint8_t type;
            const uint8_t* d;
            int n;
            if (reader_item(rd, &type, &d, &n) != READ_OK) break;
            read_option(*e, type, d, n);
        }
    }
    ReadResult why = rd->error;
    reader_skip(rd, reader_left(rd));
    return why;
}

void learn_ip(Port* port, uint32_t addr, int bits) {
    // Amprnet (44/8 less 44.192/10) only, and not over a link whose own
    // peer is such an address.
    if ((addr >> 24) != 44 || (addr & 0xFFC00000u) == 0x2CC00000u || !bits || !port) return;
    if (port->iface && (port->iface->protocol == PR_AXIP || port->iface->protocol == PR_AXUDP)) {
        uint32_t peer = port->iplink_addr;
        if ((peer >> 24) == 44 && (peer & 0xFFC00000u) != 0x2CC00000u) return;
    }
    if (g_nr_hooks.ip_route_learn) g_nr_hooks.ip_route_learn(port->number, addr, bits);
}

void apply_details(NetromNode* n, const Entry& e, bool ncmp, bool from_port, uint16_t extra_tt,
                   int extra_hops) {
    if (e.has_stamp) {
        if (e.stamp < n->updated) return;
        n->updated = e.stamp;
        n->ip_addr = e.has_ip ? e.ip : 0;
        n->ip_bits = e.has_ip ? e.bits : 0;
        n->tcp_port = e.has_tcp ? e.tcp : 0;
        if (e.has_tz) {
            n->tz_offset = e.tz;
            n->flags |= NF_TZ;
        } else {
            n->tz_offset = 0;
            n->flags &= ~NF_TZ;
        }
        n->sw_type = e.has_sw ? e.sw : 0;
        n->feature_count = e.has_sw ? static_cast<uint32_t>(e.feature_count) : 0;
        std::memset(n->features, 0, sizeof n->features);
        for (int i = 0; e.has_sw && i < e.feature_count; i++)
            n->features[i] = e.features[i];
        if (e.locator[0] || ncmp) util_strncpy(n->locator, e.locator, sizeof n->locator - 1);
        if (e.qth[0] || ncmp) util_strncpy(n->qth, e.qth, sizeof n->qth - 1);
        if (e.version[0] || ncmp) util_strncpy(n->version, e.version, sizeof n->version - 1);
        if (ncmp) {
            if (extra_tt) {
                uint32_t t = static_cast<uint32_t>(e.tt) + extra_tt;
                n->info_tt = static_cast<uint16_t>(t > TT_UNREACHABLE ? TT_UNREACHABLE : t);
            }
            if (extra_hops) n->hops = static_cast<uint8_t>((e.hop_byte & 0x1F) + extra_hops);
        }
    } else if (from_port && !e.has_alias && !ncmp) {
        return;
    } else if (!n->updated) {
        if (e.has_ip) {
            n->ip_addr = e.ip;
            n->ip_bits = e.bits;
        }
        if ((ncmp || node_is_same_software(n)) && !(n->feature_count && (n->features[0] & 0x08))) {
            n->features[0] |= 0x08;
            if (!n->feature_count) n->feature_count = 1;
        }
    }
    if (e.has_pos) node_set_position(n, e.pos);
}
} // namespace

int inp3_tt_change(int r, int t) {
    if ((t >= TT_UNREACHABLE && r < TT_UNREACHABLE) || r < t) return -1;
    if (4 * t < 3 * r && r - t > 10) return 1;
    return 0;
}

int inp3_entry_length(const NetromNode* n, int mode) {
    if (mode < 0) return 11;
    uint8_t buf[INP3_RIF_MAX + 64];
    int len = 0;
    EntryWriter w{buf, 0, static_cast<int>(sizeof buf)};
    write_head(w, n, 1, 1);
    w.text(0, n->alias, 6);
    write_options(w, n);
    len = w.len + 1;
    return len;
}

int inp3_rip_entry_write(uint8_t* rif, int* length, const NetromNode* n, uint16_t tt,
                         uint8_t hop_byte, int mode) {
    EntryWriter w{rif, *length, INP3_RIF_MAX};
    write_head(w, n, tt, hop_byte);
    if (mode >= 0 && tt != TT_UNREACHABLE) {
        w.text(0, n->alias, 6);
        write_options(w, n);
    }
    return write_end(w, length);
}

int inp3_full_entry_write(uint8_t* buf, int* length, int cap, const NetromNode* n) {
    EntryWriter w{buf, *length, cap};
    uint16_t tt = n->info_tt > TT_UNREACHABLE ? TT_UNREACHABLE : n->info_tt;
    write_head(w, n, tt, n->hops);
    write_options(w, n);
    w.text(21, n->locator, 8);
    w.text(22, n->qth, 32);
    return write_end(w, length);
}

void inp3_own_entry(NetromNode* n) {
    *n = NetromNode{};
    std::memcpy(n->call, g_nodecall_addr, AX25_ADDR_LEN);
    std::snprintf(n->alias, sizeof n->alias, "%.6s", g_nodealias);
    n->ip_addr = g_cfg.ip_address;
    n->ip_bits = 32;
    if (const TcpService* t = tcp_service_by_id(SV_TELN)) n->tcp_port = t->own_port;
    if (g_node_pos_known) node_set_position(n, g_node_pos);
    n->tz_offset = util_tz_bias();
    n->flags |= NF_TZ;
    std::snprintf(n->version, sizeof n->version, "%.4s", PROGRAM_VERSION);
    util_strncpy(n->qth, g_cfg.qth, sizeof n->qth - 1);
    util_strncpy(n->locator, g_locator, sizeof n->locator - 1);
    n->updated = n->confirmed = s_stamp;
    n->sw_type = 4;
    n->features[0] = gnet_node_address() ? 0x7F : 0x3F;
    n->features[1] = g_cfg.pms_type == 4 ? 0x15 : 0x07;
    if (g_chat_links) n->features[1] |= 0x08;
    n->feature_count = 2;
}

uint32_t inp3_stamp() {
    return s_stamp;
}
uint32_t inp3_last_triggered() {
    return s_last_triggered;
}

void inp3_forget_stale(NetromNode* n) {
    if (!n->updated || nr_now() - n->updated <= STALE_SECS) return;
    n->sw_type = 0;
    n->version[0] = 0;
    std::memset(n->features, 0, sizeof n->features);
    n->feature_count = 0;
    n->tcp_port = 0;
    n->confirmed = 0;
    n->updated = 0;
}

void inp3_age() {
    uint32_t now = nr_now();
    s_stamp = now;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (n->flags & NF_LOCAL) n->updated = n->confirmed = now;
        inp3_forget_stale(n);
        for (NodeRouteSlot& s : n->slots) {
            if ((s.flags & SLOT_DIRECT) || !s.route || !s.time_obs) continue;
            // A neighbour's own node keeps its time route while the link is
            // measured.
            if ((s.hop_byte & 0x1F) == 1 && s.route->link_tt &&
                ax25_addr_compare(n->call, s.route->addr.dest) == 2)
                continue;
            s.time_obs--;
        }
    }
}

void inp3_full_due() {
    uint32_t interval = static_cast<uint32_t>(g_cfg.inp_bc_interval);
    g_inp3_last_full = nr_uptime() - interval - 1;
}

void inp3_tick(int mode) {
    if (mode == 0) {
        inp3_age();
        send_all(0);
        return;
    }
    send_all(-1);
    if (s_resume) send_all(1);
}

int inp3_rip_entry_receive(Port* port, NetromRoute* route, const uint8_t* source, uint16_t extra_tt,
                           int extra_hops, const uint8_t* data, int* pos, int length) {
    Entry e;
    Reader rd;
    reader_init(&rd, data, length);
    reader_skip(&rd, static_cast<size_t>(*pos));
    ReadResult got = parse_entry(&rd, &e);
    *pos = reader_pos(&rd);
    if (got != READ_OK) return got;
    if (ax25_addr_valid(e.call) < 0 || nr_local_call_find(e.call)) return 0;
    const bool ncmp = port == nullptr;
    uint16_t tt = e.tt;
    uint8_t hop_byte = e.hop_byte;
    if (route && ax25_addr_compare(e.call, route->addr.dest) == 2) {
        hop_byte = static_cast<uint8_t>((hop_byte & 0xE0) | 1);
        tt = 1;
        if (e.has_ip) learn_ip(port, e.ip, e.bits);
    }
    NetromNode* n = node_find_call(e.call);
    if (!ncmp) {
        if (!n) {
            if (!route || tt >= TT_UNREACHABLE || tt > route->maxtt ||
                (hop_byte & 0x1F) > (route->maxhops & 0x1F) || !route->link_tt ||
                (g_cfg.preference == 3 && (hop_byte & HOP_NONRF)))
                return 0;
        }
        NodeUpdate u{};
        u.kind = 1;
        std::memcpy(u.dest, e.call, AX25_ADDR_LEN);
        std::memcpy(u.alias, e.alias, sizeof u.alias);
        std::memcpy(u.neighbour, source, AX25_ADDR_LEN);
        u.port = static_cast<uint8_t>(port->number);
        u.trip_time = tt == 0 ? 1 : (tt > TT_UNREACHABLE ? TT_UNREACHABLE : tt);
        u.hop_byte = hop_byte;
        if (route && (route->flags & RTF_NONRF)) u.hop_byte |= HOP_NONRF;
        n = node_update(&u);
    }
    if (!n || (n->flags & NF_LOCAL)) return 0;
    apply_details(n, e, ncmp, !ncmp, extra_tt, extra_hops);
    return 1;
}

ReadResult inp3_rif_check(const uint8_t* data, int length) {
    Reader rd;
    reader_init(&rd, data, length);
    while (reader_left(&rd) > 0) {
        Entry e;
        if (ReadResult got = parse_entry(&rd, &e); got != READ_OK) return got;
    }
    return READ_OK;
}

int inp3_rif_valid(const uint8_t* data, int length) {
    return inp3_rif_check(data, length) == READ_OK;
}

void inp3_rif_receive(Port* port, const uint8_t* source, uint16_t extra_tt, int extra_hops,
                      const uint8_t* data, int length) {
    if (!data || length <= 0 || !inp3_rif_valid(data, length)) return;
    g_proto_activity[PROTO_INP3] |= 0x01;
    NetromRoute* route = nullptr;
    if (port) {
        route = route_find_call(source, port->number);
        if (route) {
            if (NetromNode* own = node_find_call(source)) {
                for (NodeRouteSlot& s : own->slots)
                    if (!(s.flags & SLOT_DIRECT) && s.route == route)
                        s.time_obs = static_cast<uint8_t>(g_cfg.obs_init);
                node_evict_touch(own); // its staleness may have changed
            }
            route->flags |= RTF_INP3;
            if (route->maxtt == 0 || route->maxtt == 0xFFFF) return;
        }
    }
    int pos = 0;
    while (length - pos > 10)
        if (inp3_rip_entry_receive(port, route, source, extra_tt, extra_hops, data, &pos, length) <
            0)
            break;
}

void inp3_cleanup() {
    while (s_senders)
        sender_free(s_senders);
    s_resume = 0;
    s_stamp = 0;
    s_last_triggered = 0;
    g_inp3_last_full = 0;
}

// The trip time of a slot as INP3 counts it: the neighbour's link trip time
// added, 60000 (unreachable) at most.
int inp3_slot_trip_time(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return 1;
    if (!s->trip_time) return 0;
    if (!s->route || !s->route->link_tt) return 60000;
    int t = s->trip_time + s->route->link_tt;
    return t > 60000 ? 60000 : t;
}
