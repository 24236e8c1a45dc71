// Link records: the pool, creation, the address block, state changes and
// release.
#include "link/ax25_link.h"

#include <cstring>

#include "base/event.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/transport.h"
#include "link/axroute.h"
#include "link/port.h"
#include "platform/platform.h"

Ax25Link* g_links;
L2Stats g_l2_stats;
uint8_t g_l2_force_mod128;

static Ax25Link* s_pool;
static Ax25Link* s_free;
static int32_t s_next_id;

namespace {
L2StateListener s_state_listeners[L2_STATE_LISTENERS_MAX];
int s_state_listener_count;
} // namespace

int l2_state_subscribe(L2StateListener listener) {
    for (int i = 0; i < s_state_listener_count; i++)
        if (s_state_listeners[i] == listener) return 0;
    if (!listener || s_state_listener_count >= L2_STATE_LISTENERS_MAX) return -1;
    s_state_listeners[s_state_listener_count++] = listener;
    return 0;
}

void l2_state_unsubscribe(L2StateListener listener) {
    for (int i = 0; i < s_state_listener_count; i++) {
        if (s_state_listeners[i] != listener) continue;
        for (int j = i + 1; j < s_state_listener_count; j++)
            s_state_listeners[j - 1] = s_state_listeners[j];
        s_state_listener_count--;
        return;
    }
}

namespace {
// Link events: "LinkUpEvent" (direction 1) and "LinkDownEvent" (0).
int link_event_json(JsonNode* tree, void* link, int direction) {
    return l2_link_json(tree, static_cast<Ax25Link*>(link), direction);
}
} // namespace

// Destroys the links and the pools and clears the layer's own state. The
// settings MAXLINKS, T3 and IDLETIME are left alone: l2_init runs after the
// configuration has set them.
static void l2_release() {
    while (g_links)
        l2_link_free(g_links);
    s_free = nullptr;
    mem_free_ptr(s_pool);
    axr_free_all();
    s_next_id = 0;
    g_l2_force_mod128 = 0;
    std::memset(&g_l2_stats, 0, sizeof g_l2_stats);
}

int l2_init() {
    l2_release();
    evt_builder_set(EVT_LINK, link_event_json);
    int n = g_cfg.max_links > 0 ? g_cfg.max_links : 30;
    s_pool = static_cast<Ax25Link*>(mem_alloc(sizeof(Ax25Link) * static_cast<size_t>(n)));
    if (!s_pool) return -1;
    for (int i = 0; i < n; i++) list_append(&s_free, &s_pool[i]);
    return axr_init();
}

void l2_deinit() {
    l2_release();
    g_cfg.t3_ms = 180000;
    g_cfg.link_idle_time = 900;
    g_cfg.max_links = 30;
}

Ax25Link* l2_link_by_id(int id) {
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->id == id) return l;
    return nullptr;
}

static void timer_setup(Timer* t, uint32_t ticks, TimerCallback cb, Ax25Link* link) {
    t->duration = ticks ? ticks : 1;
    t->callback = cb;
    t->arg = link;
}

// T3 of a new link: the port's value spread by up to +-20 s in 4 s steps so
// that link checks of many links do not fall together. Never below T1 (or
// a few seconds when the port has no T1): a link whose T3 came out at a
// tick would poll its peer on every tick for as long as the peer answers.
// Worked out signed: a port T3 below 20 s must not wrap to an enormous
// duration.
static uint32_t t3_ticks(const Port* port) {
    constexpr int64_t k_floor_ms = 3000;
    int64_t spread = (static_cast<int64_t>(g_ticks % 11) - 5) * 4000;
    int64_t ms = spread + static_cast<int64_t>(port->t3_ms);
    int64_t floor = port->frack ? static_cast<int64_t>(port->frack) : k_floor_ms;
    if (ms < floor) ms = floor;
    return static_cast<uint32_t>((ms + 28) / 55);
}

Ax25Link* l2_link_alloc(Port* port) {
    if (!port) return nullptr;
    Ax25Link* link = static_cast<Ax25Link*>(list_pop(&s_free));
    if (!link) return nullptr;
    std::memset(link, 0, sizeof *link);
    list_append(&g_links, link);
    do {
        s_next_id = s_next_id >= 32767 ? 1 : s_next_id + 1;
    } while (l2_link_by_id(s_next_id));
    link->id = s_next_id;
    link->port = port;
    link->mask = 7;
    link->addr.modulo = 8;
    if (port->cflags & PORT_CF_SEGMENT) link->flags = L2F_SEGMENT;
    link->state = L2_UNCONNECTED;
    link->version = 2;
    link->n2 = port->retries;
    link->maxframe = port->maxframe ? port->maxframe : 1;
    link->paclen = static_cast<int16_t>(port->paclen ? port->paclen : 120);
    timer_setup(&link->t1, ms_to_ticks(port->frack), l2_t1_expiry, link);
    timer_setup(&link->t2, ms_to_ticks(port->resptime), l2_t2_expiry, link);
    timer_setup(&link->t3, t3_ticks(port), l2_t3_expiry, link);
    timer_setup(&link->status, ms_to_ticks(L2_STATUS_SECS * 1000), l2_status_timer, link);
    link->start_time = static_cast<uint32_t>(plat_time_now());
    link->last_activity = g_uptime_seconds;
    g_l2_stats.links_live++;
    g_l2_stats.links_total++;
    if (g_l2_stats.links_live > g_l2_stats.links_peak) g_l2_stats.links_peak = g_l2_stats.links_live;
    return link;
}

void l2_hdr_reverse(Ax25Header* out, const Ax25Header* hdr) {
    Ax25Header r;
    std::memset(&r, 0, sizeof r);
    ax25_addr_key(hdr->source, r.dest);
    ax25_addr_key(hdr->dest, r.source);
    int count = hdr->count < 0 ? 0 : hdr->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : hdr->count;
    for (int i = 0; i < count; i++) ax25_addr_key(hdr->digis[count - 1 - i], r.digis[i]);
    r.count = static_cast<int8_t>(count);
    r.modulo = 8;
    *out = r;
}

// The address block as a link keeps it: SSID bytes hold SSID bits only.
static void block_as_is(Ax25Header* out, const Ax25Header* hdr) {
    Ax25Header r;
    std::memset(&r, 0, sizeof r);
    ax25_addr_key(hdr->dest, r.dest);
    ax25_addr_key(hdr->source, r.source);
    int count = hdr->count < 0 ? 0 : hdr->count > AX25_MAX_DIGIS ? AX25_MAX_DIGIS : hdr->count;
    for (int i = 0; i < count; i++) ax25_addr_key(hdr->digis[i], r.digis[i]);
    r.count = static_cast<int8_t>(count);
    r.modulo = 8;
    *out = r;
}

// Binds a link to its neighbour record: 0, or -1 when there is none to have.
int l2_bind_route(Ax25Link* link) {
    AxRoute* r = axr_get(link->addr.dest, link->port->number);
    if (!r) return -1;
    if (!r->users) {
        r->maxframe = link->port->maxframe;
        r->paclen = static_cast<uint16_t>(link->paclen);
        r->frack = link->port->frack;
    }
    r->users++;
    r->flags |= AXR_LINKED;
    r->linked_since = static_cast<uint32_t>(plat_time_now());
    link->route = r;
    if (r->paclen) link->paclen = static_cast<int16_t>(r->paclen);
    if (r->maxframe > 7 || g_l2_force_mod128) {
        link->mask = 127;
        link->addr.modulo = 128;
    }
    g_l2_force_mod128 = 0;
    int factor = link->addr.count + 1;
    link->t1.duration *= static_cast<uint32_t>(factor);
    link->t2.duration *= static_cast<uint32_t>(factor);
    link->t3.duration *= static_cast<uint32_t>(factor);
    return 0;
}

Ax25Link* l2_link_new(Port* port, const Ax25Header* hdr, int as_is) {
    Ax25Link* link = l2_link_alloc(port);
    if (!link) return nullptr;
    if (as_is)
        block_as_is(&link->addr, hdr);
    else
        l2_hdr_reverse(&link->addr, hdr);
    if (l2_bind_route(link) < 0) {
        g_l2_force_mod128 = 0;
        l2_link_free(link);
        return nullptr;
    }
    return link;
}

void l2_link_free(Ax25Link* link) {
    if (!link || link->state == L2_DEAD) return;
    timer_stop(&link->t1);
    timer_stop(&link->t2);
    timer_stop(&link->t3);
    timer_stop(&link->status);
    l2_txq_clear(link);
    l2_rxq_clear(link);
    mbuf_free_chain(&link->asmq);
    if (link->reseq) {
        for (int i = 0; i < L2_RESEQ_SLOTS; i++) mbuf_free(link->reseq[i]);
        mem_free_ptr(link->reseq);
    }
    if (AxRoute* r = link->route) {
        if (r->flags & AXR_LINKED) {
            r->flags &= static_cast<uint8_t>(~AXR_LINKED);
            r->connected_secs += static_cast<uint32_t>(plat_time_now()) - r->linked_since;
        }
        axr_unref(r);
    }
    int id = link->id;
    list_remove(&g_links, link);
    std::memset(link, 0, sizeof *link);
    transport_wake(SK_L2, id); // its reader finds it gone
    list_push_front(&s_free, link);
    if (g_l2_stats.links_live) g_l2_stats.links_live--;
}

bool l2_log_on() { return (g_log_flags & (LOGF_AX25 | LOGF_DEBUG)) != 0; }

void l2_set_state(Ax25Link* link, uint8_t state) {
    uint8_t old = link->state;
    link->state = state;
    if ((state & L2_STATE_MASK) == L2_UNCONNECTED && (old & L2_STATE_MASK) != L2_UNCONNECTED) {
        timer_stop(&link->t1);
        timer_stop(&link->t2);
        timer_stop(&link->t3);
        timer_stop(&link->status);
        l2_txq_clear(link);
        evt_publish(EVT_LINK, link, 0);
        if (l2_log_on())
            log_printf(LOG_AX25, LVL_INFO, "%d disconnected from %s", link->id,
                       ax25_addr_text(link->addr.dest));
    }
    if ((state & L2_STATE_MASK) == L2_CONNECTED && (old & L2_STATE_MASK) <= L2_CONNECTING)
        evt_publish(EVT_LINK, link, 1);
    if ((state & L2_STATE_MASK) == L2_CONNECTED && link->mask == 127 && !link->reseq)
        link->reseq = static_cast<Mbuf**>(mem_alloc(sizeof(Mbuf*) * L2_RESEQ_SLOTS));
    if ((old & L2_STATE_MASK) != (state & L2_STATE_MASK)) {
        for (int i = 0; i < s_state_listener_count; i++)
            s_state_listeners[i](link, old);
        transport_wake(SK_L2, link->id);
    }
}

void l2_txq_add(Ax25Link* link, Mbuf* b) {
    link->txq_bytes += b->count;
    link->txq_frames++;
    list_append(&link->txq, b);
}

void l2_txq_drop_first(Ax25Link* link) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&link->txq));
    if (!b) return;
    link->txq_bytes -= b->count;
    link->txq_frames--;
    mbuf_free(b);
    transport_wake(SK_L2, link->id);
}

void l2_txq_clear(Ax25Link* link) {
    mbuf_free_chain(&link->txq);
    link->txq_bytes = link->txq_frames = 0;
}

void l2_rxq_add(Ax25Link* link, Mbuf* b) {
    link->rxq_bytes += b->count;
    list_append(&link->rxq, b);
    transport_wake(SK_L2, link->id);
}

Mbuf* l2_rxq_take(Ax25Link* link) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&link->rxq));
    if (b) link->rxq_bytes -= b->count;
    return b;
}

void l2_rxq_clear(Ax25Link* link) {
    mbuf_free_chain(&link->rxq);
    link->rxq_bytes = 0;
}

Ax25Link* l2_find_link_hdr(int port_number, const Ax25Header* block) {
    size_t n = static_cast<size_t>(2 + block->count) * AX25_ADDR_LEN;
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        if (!l->port || l->port->number != port_number || l->addr.count != block->count) continue;
        if (std::memcmp(l->addr.dest, block->dest, n) == 0) return l;
    }
    return nullptr;
}

const char* l2_state_name(uint8_t state) {
    static const char* const names[8] = {"dead",      "unconnected", "connecting", "REJsent",
                                         "disconnecting", "connected", "REJrcvd",  "?"};
    return names[state & L2_STATE_MASK];
}

int l2_rx_queue_bytes(const Ax25Link* link) {
    return link->rxq_bytes;
}

int l2_listen(Port* port, const uint8_t* call) {
    if (!port || !call) return -1;
    for (Ax25Link* l = g_links; l; l = list_next(l))
        if (l->port == port && ax25_addr_compare(l->addr.source, call) == AX25_ADDR_SAME) return -1;
    Ax25Link* link = l2_link_alloc(port);
    if (!link) return -1;
    ax25_addr_key(call, link->addr.source);
    link->flags |= L2F_LISTENING;
    link->state = L2_CONNECTING; // waits for a SABM; no timer runs
    return link->id;
}
