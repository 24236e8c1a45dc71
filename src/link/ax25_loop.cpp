// Internal ports: what the node sends on them comes back as received on the
// same port. The frames wait in a bounded queue for the next tick, so a frame
// that provokes a reply (a TEST echoed between two of the node's own calls)
// costs one frame per tick instead of recursing until the stack is gone.
#include "base/list.h"
#include "base/mbuf.h"
#include "base/timer.h"
#include "link/ax25.h"
#include "link/ax25_tx.h"
#include "link/port.h"

namespace {
Mbuf* s_queue; // first data byte: port number; then the frame
int s_queued;
Timer s_timer;

void loop_timer(void*) { ax25_loop_poll(); }
} // namespace

int port_send_internal(Port* port, const uint8_t* frame, int len) {
    if (s_queued >= AX25_LOOP_QUEUE_MAX || len <= 0 || len > AX25_RX_FRAME_MAX) {
        g_ax25_stats.loop_dropped++;
        return -1;
    }
    Mbuf* b = mbuf_alloc(len + 1);
    if (!b) {
        g_ax25_stats.loop_dropped++;
        return AX25_ERR_NOMEM;
    }
    b->data[0] = static_cast<uint8_t>(port->number);
    for (int i = 0; i < len; i++) b->data[i + 1] = frame[i];
    b->count = len + 1;
    list_append(&s_queue, b);
    s_queued++;
    if (s_timer.state != TIMER_RUNNING) {
        s_timer.duration = 1;
        s_timer.callback = loop_timer;
        timer_start(&s_timer);
    }
    return 0;
}

void ax25_loop_poll() {
    // One round: replies queued by these frames wait for the next tick.
    Mbuf* round = s_queue;
    s_queue = nullptr;
    s_queued = 0;
    while (round) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&round));
        // The port is looked up again: it may have been dropped meanwhile.
        if (Port* p = port_find(b->data[0])) ax25_input(p, b->data + 1, b->count - 1);
        mbuf_free(b);
    }
}

void ax25_loop_clear() {
    mbuf_free_chain(&s_queue);
    s_queued = 0;
    timer_stop(&s_timer);
}
