// Radio pacing of an agw interface with a radio: the node keys the
// transmitter itself, waits the port's TXDELAY, sends the queued frames one
// by one spaced by their estimated air time, and releases the transmitter
// TXTAIL after the last one.
//
// Tick stamps are 16-bit; every comparison uses the signed difference, so
// a stamp set in the future (the end of a frame's air time) reads as "not
// yet" rather than as a very old stamp.
#include <cstring>

#include "base/mbuf.h"
#include "base/timer.h"
#include "tnc/agw_internal.h"
#include "link/iface.h"
#include "link/link_errors.h"
#include "link/port.h"

namespace {

int16_t ticks_since(uint16_t stamp) {
    return static_cast<int16_t>(static_cast<uint16_t>(g_ticks - stamp));
}

void set_ptt(AgwIface* a, int on) {
    a->ptt_on = static_cast<uint8_t>(on);
    if (g_iface_services.radio_set_ptt) g_iface_services.radio_set_ptt(a->iface->radio, on);
}

void drop_first(AgwIface* a) {
    mbuf_free(static_cast<Mbuf*>(list_pop(&a->txq)));
    a->txq_count--;
}

// Air time of a frame in ticks at the port's speed (hundreds of bit/s).
int32_t air_ticks(const Port* p, int len) {
    return len * 18 / ((p->speed + 1) * 10);
}

} // namespace

int agw_port_send_radio(Port* p, const uint8_t* frame, int len) {
    if (len < 0 || len > AGW_FRAME_MAX) return AGW_ERR_TOO_LONG;
    AgwIface* a = agw_record(p->iface);
    if (!a) return AGW_ERR_NO_DRIVER;
    if (a->state != AGWC_CONNECTED) return AGW_ERR_NOT_CONNECTED;
    // The queue only grows while the transmitter cannot keep up: past its
    // bound the frame is refused rather than held without end.
    if (a->txq_count >= AGW_RADIO_QUEUE_MAX) return AGW_ERR_SEND;
    Mbuf* b = mbuf_alloc(len + 1);
    if (!b) return AGW_ERR_NOMEM;
    b->data[0] = static_cast<uint8_t>(p->number);
    std::memcpy(b->data + 1, frame, static_cast<size_t>(len));
    b->count = len + 1;
    list_append(&a->txq, b);
    a->txq_count++;
    return 0;
}

void agw_tx_poll(Interface* i) {
    AgwIface* a = agw_record(i);
    if (!a) return;
    if (i->radio < 0) {
        mbuf_free_chain(&a->txq);
        a->txq_count = 0;
        return;
    }
    if (!a->txq) {
        if (a->ptt_on && ticks_since(a->ptt_stamp) > static_cast<int32_t>(a->tail_ms / 55)) {
            set_ptt(a, 0);
            a->ptt_stamp = g_ticks;
            a->hold = 0;
            a->delay_done = 0;
        }
        return;
    }
    Mbuf* b = a->txq;
    Port* p = port_find(b->data[0]);
    if (!p) {
        drop_first(a);
        return;
    }
    if (!a->ptt_on) {
        set_ptt(a, 1);
        a->key_stamp = g_ticks;
        a->delay_done = 0;
        return;
    }
    if (!a->delay_done) {
        if (ticks_since(a->key_stamp) * 55 < p->txdelay) return;
        a->delay_done = 1;
    }
    if (a->hold > 0 && ticks_since(a->send_stamp) < a->hold) return;
    int len = b->count - 1;
    agw_port_send(p, b->data + 1, len);
    a->hold = air_ticks(p, len);
    a->send_stamp = g_ticks;
    a->tail_ms = p->txtail;
    a->ptt_stamp = static_cast<uint16_t>(g_ticks + a->hold);
    drop_first(a);
}
