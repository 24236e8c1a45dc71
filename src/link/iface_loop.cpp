// The loopback interface: every block sent is handed back to the same
// interface's receive side, one block per tick, so a loopback with protocol
// kiss, slip or netrom decodes exactly the bytes its own send produced.
#include "base/mbuf.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/link_errors.h"
#include "base/stats.h"

int loop_send(Interface* i, const uint8_t* data, int length) {
    if (length < 0) return LOOP_ERR_QUEUE;
    // Nothing takes frames out faster than one a tick: a bounded queue keeps
    // a sender in a loop from eating memory.
    if (list_count(i->rxq) >= LOOP_QUEUE_MAX) {
        i->counters[IFC_REFUSED]++;
        return LOOP_ERR_QUEUE;
    }
    if (!mbuf_enqueue_copy(&i->rxq, data, length)) return LOOP_ERR_QUEUE;
    util_counter_add(&i->txbytes, static_cast<uint32_t>(length));
    g_stats.node_out += static_cast<uint64_t>(length);
    i->activity |= 2;
    return 0;
}

void loop_poll(Interface* i) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&i->rxq));
    if (!b) return;
    util_counter_add(&i->rxbytes, static_cast<uint32_t>(b->count));
    g_stats.node_in += static_cast<uint64_t>(b->count);
    i->activity |= 1;
    if (i->ops.rx_byte) {
        for (int k = 0; k < b->count; k++)
            i->ops.rx_byte(i, b->data[k]);
    } else if (i->ops.rx_frame) {
        i->ops.rx_frame(i, b->data, b->count);
    } else {
        // A protocol with no receive side (ppp): the block has nowhere to go.
        i->counters[IFC_BAD_FRAMES]++;
    }
    mbuf_free(b);
}

// Operations of a loopback.
constexpr IfaceOps k_loop_ops = {.send = loop_send, .rx_poll = loop_poll};

int loop_iface_init(Interface* i) {
    iface_install_ops(i, k_loop_ops);
    return 0;
}
