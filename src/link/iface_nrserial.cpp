// NET/ROM serial framing between back-to-back controllers: STX, the frame
// with STX, ETX and DLE escaped by DLE, ETX, the 8-bit sum of the frame's
// bytes and two zero bytes.
#include <cstring>

#include "link/mon_tap.h"
#include "base/mbuf.h"
#include "link/ax25.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/link_errors.h"

namespace {
// rxstate: low byte the decoder state, next byte the running sum.
enum NrsState { NRS_IDLE = 0, NRS_FRAME = 1, NRS_ESCAPED = 2, NRS_SUM = 3 };

int state_of(const Interface* i) {
    return i->rxstate & 0xFF;
}
uint8_t sum_of(const Interface* i) {
    return static_cast<uint8_t>((i->rxstate >> 8) & 0xFF);
}
void set_state(Interface* i, int state, uint8_t sum) {
    i->rxstate = state | (sum << 8);
}

void store(Interface* i, uint8_t byte) {
    if (i->rxlen >= i->rxbuf_size) {
        i->counters[IFC_OVERRUNS]++;
        i->rxlen = 0;
        set_state(i, NRS_IDLE, 0);
        return;
    }
    i->rxbuf[i->rxlen++] = byte;
    set_state(i, NRS_FRAME, static_cast<uint8_t>(sum_of(i) + byte));
}
} // namespace

Mbuf* iface_netrom_encode(const uint8_t* frame, int length) {
    if (length < 0) return nullptr;
    Mbuf* b = mbuf_alloc(2 * length + 5);
    if (!b) return nullptr;
    uint8_t* o = b->data;
    int n = 0;
    uint8_t sum = 0;
    o[n++] = NRS_STX;
    for (int k = 0; k < length; k++) {
        uint8_t c = frame[k];
        if (c == NRS_STX || c == NRS_ETX || c == NRS_DLE) o[n++] = NRS_DLE;
        o[n++] = c;
        sum = static_cast<uint8_t>(sum + c);
    }
    o[n++] = NRS_ETX;
    o[n++] = sum;
    o[n++] = 0;
    o[n++] = 0;
    b->count = n;
    return b;
}

int iface_netrom_port_send(Port* p, const uint8_t* frame, int length) {
    Mbuf* b = iface_netrom_encode(frame, length);
    if (!b) return NR232_ERR_NOMEM;
    Interface* i = p->iface;
    int rc = (i && i->ops.send) ? i->ops.send(i, b->data, b->count) : NR232_ERR_NO_SEND;
    mbuf_free(b);
    return rc;
}

void iface_netrom_rx_byte(Interface* i, uint8_t byte) {
    if (!i->rxbuf) return;
    switch (state_of(i)) {
    case NRS_IDLE:
        if (byte == NRS_STX) {
            i->rxlen = 0;
            set_state(i, NRS_FRAME, 0);
        }
        break;
    case NRS_FRAME:
        // A new STX means the previous frame was cut off: start afresh.
        if (byte == NRS_STX) {
            i->rxlen = 0;
            set_state(i, NRS_FRAME, 0);
        } else if (byte == NRS_ETX) {
            set_state(i, NRS_SUM, sum_of(i));
        } else if (byte == NRS_DLE) {
            set_state(i, NRS_ESCAPED, sum_of(i));
        } else {
            store(i, byte);
        }
        break;
    case NRS_ESCAPED:
        store(i, byte);
        break;
    default: { // NRS_SUM
        int n = i->rxlen;
        bool good = byte == sum_of(i);
        i->rxlen = 0;
        set_state(i, NRS_IDLE, 0);
        if (!good) {
            i->counters[IFC_CHECKSUM]++;
            return;
        }
        if (n > 0 && i->ops.rx_frame) i->ops.rx_frame(i, i->rxbuf, n);
        break;
    }
    }
}

void iface_netrom_rx_frame(Interface* i, const uint8_t* frame, int length) {
    Port* p = port_find(i->chan_port[0]);
    if (!p) return;
    mon_frame(p, MON_AX25_RCVD, frame, length);
    ax25_input(p, frame, length);
}

// Operations of the NET/ROM serial framing.
constexpr IfaceOps k_nrserial_ops = {
    .rx_byte = iface_netrom_rx_byte, .rx_frame = iface_netrom_rx_frame};

int iface_netrom_attach(Interface* i) {
    iface_install_ops(i, k_nrserial_ops);
    i->rxstate = 0;
    return 0;
}
