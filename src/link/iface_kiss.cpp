// KISS as an interface's protocol: the KISS link of kiss.h wired to the
// interface's byte driver below and to the ports of its channels above,
// the poll clock, the TNC parameter timer and the CONFIG strings.
#include <cstring>

#include "link/mon_tap.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/timer.h"
#include "link/ax25.h"
#include "link/com.h"
#include "link/iface.h"
#include "link/kiss.h"
#include "link/port.h"
#include "link/rs_fec.h"
#include "link/link_errors.h"

namespace {

// The protocol record of a KISS interface (its `drv2`).
struct KissIface {
    KissLink link;
    uint16_t last_tick; // g_ticks when the poll clock last ran
};

Timer s_param_timer; // one for all KISS interfaces

KissIface* record(const Interface* i) {
    if (!iface_runs_kiss(i)) return nullptr;
    return static_cast<KissIface*>(i->drv2);
}

// The channels that have a port right now: ports enter and leave
// `chan_port` themselves, so the link's mask is refreshed before each use.
void sync_channels(const Interface* i, KissLink* link) {
    uint16_t mask = 0;
    for (int ch = 0; ch < KISS_CHANNELS; ++ch)
        if (i->chan_port[ch]) mask = static_cast<uint16_t>(mask | 1u << ch);
    link->chan_mask = mask;
}

int bytes_out(void* owner, const uint8_t* bytes, int length) {
    auto* i = static_cast<Interface*>(owner);
    if (!i->ops.send) return SLIP_ERR_SEND;
    return i->ops.send(i, bytes, length);
}

void deliver(void* owner, int channel, const uint8_t* ax25, int length) {
    auto* i = static_cast<Interface*>(owner);
    Port* p = port_find(i->chan_port[channel & 15]);
    if (!p || length <= 0) return;
    // Air time of the frame: 144 ticks-bits per byte plus the flags.
    if (p->speed) p->rx_busy_ticks += static_cast<uint32_t>(length * 144 + 576) / (p->speed * 100u);
    if (p->fec) rs_fec_input(p, ax25, length);
    else ax25_input(p, ax25, length);
}

// Every KISS frame in or out is traced on the port of its channel (the
// monitor chooses what it shows) and copied to MQTT as subscribed; TNC
// parameter frames are only traced.
void trace(void* owner, int kind, const uint8_t* frame, int length) {
    auto* i = static_cast<Interface*>(owner);
    if (length < 1) return;
    bool sent = (kind & ~KISS_MON_PARAM) == KISS_MON_SENT;
    if (g_mqtt_feed_flags && !(kind & KISS_MON_PARAM)) kiss_mqtt_copy(sent, i, frame, length);
    if (Port* p = port_find(i->chan_port[frame[0] >> 4]))
        mon_frame(p, sent ? KISS_MON_SENT : KISS_MON_RCVD, frame, length);
}

void param_timer_fired(void*) { kiss_send_params_all(); }

bool any_kiss_link() {
    for (Interface* i = g_ifaces; i; i = list_next(i))
        if (record(i)) return true;
    return false;
}

uint8_t options_for(const Interface* i) {
    // A loopback hands the frames back to itself: nothing there would poll,
    // acknowledge or ask for frames.
    return i->type == IF_LOOPBACK ? (i->kissopts & KISS_OPT_CHECKSUM) : i->kissopts;
}

} // namespace

KissLink* kiss_link(const Interface* i) {
    KissIface* k = record(i);
    return k ? &k->link : nullptr;
}

// Operations of the KISS protocol; tx_poll follows the POLLED option.
constexpr IfaceOps k_kiss_ops = {.rx_byte = kiss_rx_byte,
                                 .rx_bytes = kiss_rx_bytes,
                                 .rx_frame = kiss_rx_frame,
                                 .proto_close = kiss_close};

int kiss_attach(Interface* i) {
    if (i->type == IF_LOOPBACK) i->kissopts &= KISS_OPT_CHECKSUM;
    auto* k = mem_new<KissIface>();
    if (!k) {
        util_set_error("Not enough memory");
        return -2;
    }
    k->link.owner = i;
    k->link.send = bytes_out;
    k->link.deliver = deliver;
    k->link.monitor = trace;
    k->link.line = asy_line(i);
    if (kiss_link_init(&k->link, options_for(i), i->rxbuf_size) < 0) {
        mem_free(k);
        return -2;
    }
    k->last_tick = g_ticks;
    i->drv2 = k;
    iface_install_ops(i, k_kiss_ops);
    if (i->type == IF_LOOPBACK) return 0;
    timer_stop(&s_param_timer);
    s_param_timer.callback = param_timer_fired;
    s_param_timer.arg = nullptr;
    s_param_timer.duration = KISS_PARAM_FIRST_TICKS;
    if (i->kissopts & KISS_OPT_POLLED) i->ops.tx_poll = kiss_tx_poll;
    return 0;
}

void kiss_iface_start(Interface* i) {
    KissIface* k = record(i);
    if (!k || !i->up || i->type == IF_LOOPBACK) return;
    if (s_param_timer.callback) timer_start(&s_param_timer);
    for (Mbuf* b = i->config; b; b = list_next(b)) {
        // A CONFIG line is stored with its NUL; anything else is not sent.
        if (b->count < 1 || b->data[b->count - 1] != 0) continue;
        kiss_send_init(&k->link, reinterpret_cast<const char*>(b->data));
    }
    sync_channels(i, &k->link);
    kiss_iface_start(&k->link);
}

void kiss_init_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) kiss_iface_start(i);
}

int kiss_port_send(Port* p, const uint8_t* frame, int length) {
    if (!p) return KISS_ERR_NOPORT;
    KissIface* k = record(p->iface);
    if (!k || !p->iface->up) return KISS_ERR_NOPORT;
    KissLink* link = &k->link;
    int rc = kiss_port_send(link, p->channel, frame, length);
    if (rc >= 0 && !(link->opts & KISS_OPT_SLAVE) && p->speed) {
        int flen = length + ((link->opts & KISS_OPT_ACKMODE) ? 3 : 1) + ((link->opts & KISS_OPT_CHECKSUM) ? 1 : 0);
        // 8 bits a byte with 3 bytes of framing, at the port's speed.
        p->tx_busy_ticks += static_cast<uint32_t>(8 * (flen + 3) * 18) / (p->speed * 100u);
    }
    return rc;
}

int kiss_send_raw(Interface* i, const uint8_t* frame, int length) {
    KissIface* k = record(i);
    if (!k || !i->up) return -1;
    return kiss_send_raw(&k->link, frame, length);
}

int kiss_port_backlog(Port* p) {
    KissIface* k = p ? record(p->iface) : nullptr;
    return k ? kiss_port_backlog(&k->link, p->channel) : 0;
}

void kiss_rx_byte(Interface* i, uint8_t byte) {
    KissIface* k = record(i);
    if (!k) return;
    KissLink* link = &k->link;
    sync_channels(i, link);
    uint32_t bad = link->dec.bad_frames, over = link->dec.overruns, sum = link->checksum_errors;
    kiss_rx_byte(link, byte);
    i->counters[IFC_BAD_FRAMES] += link->dec.bad_frames - bad;
    i->counters[IFC_OVERRUNS] += link->dec.overruns - over;
    i->counters[IFC_CHECKSUM] += link->checksum_errors - sum;
}

int kiss_rx_bytes(Interface* i, const uint8_t* data, int length) {
    KissIface* k = record(i);
    if (!k) return length;
    KissLink* link = &k->link;
    sync_channels(i, link);
    uint32_t bad = link->dec.bad_frames, over = link->dec.overruns, sum = link->checksum_errors;
    int used = kiss_rx_run(link, data, length);
    i->counters[IFC_BAD_FRAMES] += link->dec.bad_frames - bad;
    i->counters[IFC_OVERRUNS] += link->dec.overruns - over;
    i->counters[IFC_CHECKSUM] += link->checksum_errors - sum;
    return used;
}

void kiss_rx_frame(Interface* i, const uint8_t* frame, int length) {
    KissIface* k = record(i);
    if (!k) return;
    KissLink* link = &k->link;
    sync_channels(i, link);
    uint32_t bad = link->dec.bad_frames, sum = link->checksum_errors;
    kiss_rx_frame(link, frame, length);
    i->counters[IFC_BAD_FRAMES] += link->dec.bad_frames - bad;
    i->counters[IFC_CHECKSUM] += link->checksum_errors - sum;
}

void kiss_tx_poll(Interface* i) {
    KissIface* k = record(i);
    if (!k) return;
    KissLink* link = &k->link;
    // The poll answer wait counts 55 ms ticks; after a long pass the ticks
    // beyond the wait change nothing, so the catch-up is bounded.
    uint16_t n = timer_ticks_since(k->last_tick);
    k->last_tick = g_ticks;
    for (int t = 0; t < n && t <= KISS_POLL_TICKS; ++t) kiss_tick(link);
    sync_channels(i, link);
    kiss_tx_poll(link);
}

void kiss_close(Interface* i) {
    KissIface* k = record(i);
    if (!k) return;
    kiss_close(&k->link);
    mem_free(k);
    i->drv2 = nullptr;
    if (!any_kiss_link()) timer_stop(&s_param_timer);
}

void kiss_options_update(Interface* i) {
    KissIface* k = record(i);
    if (!k) return;
    KissLink* link = &k->link;
    bool was_polled = link->opts & KISS_OPT_POLLED;
    link->opts = options_for(i);
    if (kiss_ackmode_update(link) < 0) i->kissopts &= static_cast<uint8_t>(~KISS_OPT_ACKMODE);
    bool polled = link->opts & KISS_OPT_POLLED;
    void (*poll)(Interface*) = kiss_tx_poll;
    i->ops.tx_poll = polled ? poll : nullptr;
    if (polled && !was_polled) {
        k->last_tick = g_ticks;
        link->poll_allowed = 1;
    } else if (!polled) {
        link->poll_ticks = 0;
    }
}

void kiss_send_params_all() {
    for (Port* p = g_ports; p; p = list_next(p)) {
        KissIface* k = record(p->iface);
        if (!k || !p->iface->up || p->iface->type == IF_LOOPBACK) continue;
        KissTncParams params{p->txdelay, p->persist, p->slottime, p->txtail, p->fulldup};
        kiss_send_params(&k->link, p->channel, &params);
    }
    s_param_timer.callback = param_timer_fired;
    s_param_timer.duration = KISS_PARAM_REPEAT_TICKS;
    if (any_kiss_link()) timer_start(&s_param_timer);
}
