// SLIP byte stuffing: the encoder, the byte decoder of protocol slip (IP
// datagrams over a serial line) and the port send that counts air time.
#include "link/mon_tap.h"
#include "base/check.h"
#include "base/mem.h"
#include "net/net.h"
#include "link/framing.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/link_errors.h"

namespace {
// rxstate bits of the decoder.
constexpr int32_t ST_ESCAPED = 1;
constexpr int32_t ST_DISCARD = 2; // a bad frame: everything up to the next FEND goes

constexpr int MON_SLIP_RCVD = 1;

void discard(Interface* i, int counter) {
    i->counters[counter]++;
    i->rxlen = 0;
    i->rxstate = ST_DISCARD;
}
} // namespace

int slip_encode(uint8_t* out, const uint8_t* data, int length) {
    int n = 0;
    out[n++] = SLIP_FEND;
    for (int k = 0; k < length; k++) {
        uint8_t c = data[k];
        if (c == SLIP_FEND) {
            out[n++] = SLIP_FESC;
            out[n++] = SLIP_TFEND;
        } else if (c == SLIP_FESC) {
            out[n++] = SLIP_FESC;
            out[n++] = SLIP_TFESC;
        } else {
            out[n++] = c;
        }
    }
    out[n++] = SLIP_FEND;
    return n;
}

int slip_send(Interface* i, const uint8_t* data, int length) {
    if (length < 0) return SLIP_ERR_SEND;
    auto* buf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(2 * length + 10)));
    if (!buf) return SLIP_ERR_NOMEM;
    int rc = SLIP_ERR_SEND;
    if (i->ops.send) rc = i->ops.send(i, buf, slip_encode(buf, data, length));
    mem_free(buf);
    return rc;
}

int slip_port_send(Port* p, const uint8_t* data, int length) {
    Interface* i = p->iface;
    if (!i) return SLIP_ERR_SEND;
    bool kiss = iface_runs_kiss(i);
    uint32_t overhead = kiss ? 3 : 2, bits = kiss ? 8 : 10;
    uint32_t rate = kiss ? p->speed * 100u : i->speed;
    uint32_t total = static_cast<uint32_t>(length) + overhead;
    util_counter_add(&p->cnt.bytes_sent, total);
    // A line without a speed has no air time to account for.
    if (rate) p->tx_busy_ticks += bits * total * 18 / rate;
    return slip_send(i, data, length);
}

int slip_decode_byte(uint8_t* buffer, int* position, int size, int* state, uint8_t byte) {
    if (byte == SLIP_FEND) {
        // Back-to-back FENDs are no frame; one that outgrew the buffer is
        // dropped whole rather than delivered cut or wrapped.
        int n = (*state & ST_DISCARD) ? 0 : *position;
        *position = 0;
        *state = 0;
        return n;
    }
    if (*state & ST_DISCARD) return 0;
    if (*state & ST_ESCAPED) {
        if (byte == SLIP_TFEND)
            byte = SLIP_FEND;
        else if (byte == SLIP_TFESC)
            byte = SLIP_FESC;
        *state &= ~ST_ESCAPED;
    } else if (byte == SLIP_FESC) {
        *state |= ST_ESCAPED;
        return 0;
    }
    if (*position >= size) {
        *state |= ST_DISCARD;
        return 0;
    }
    QN_ASSERT(*position >= 0);
    buffer[(*position)++] = byte;
    return 0;
}

void slip_rx_byte(Interface* i, uint8_t byte) {
    if (!i->rxbuf) return;
    if (byte == SLIP_FEND) {
        bool good = !(i->rxstate & ST_DISCARD) && i->rxlen > 0;
        int n = i->rxlen;
        i->rxlen = 0;
        i->rxstate = 0;
        if (good && i->ops.rx_frame) i->ops.rx_frame(i, i->rxbuf, n);
        return;
    }
    if (i->rxstate & ST_DISCARD) return;
    if (i->rxstate & ST_ESCAPED) {
        i->rxstate &= ~ST_ESCAPED;
        if (byte == SLIP_TFEND)
            byte = SLIP_FEND;
        else if (byte == SLIP_TFESC)
            byte = SLIP_FESC;
        else
            return discard(i, IFC_BAD_FRAMES);
    } else if (byte == SLIP_FESC) {
        i->rxstate |= ST_ESCAPED;
        return;
    }
    if (i->rxlen >= i->rxbuf_size) return discard(i, IFC_OVERRUNS);
    QN_ASSERT(i->rxlen >= 0);
    i->rxbuf[i->rxlen++] = byte;
}

void slip_rx_frame(Interface* i, const uint8_t* frame, int length) {
    Port* p = port_find(i->chan_port[0]);
    if (!p) return;
    if (i->speed) p->rx_busy_ticks += static_cast<uint32_t>(length + 2) * 180 / i->speed;
    util_counter_add(&p->cnt.bytes_rcvd, static_cast<uint32_t>(length));
    mon_frame(p, MON_SLIP_RCVD, frame, length);
    ax25_pid_packet(PID_IP, p, nullptr, frame, length, AX25_RX_TO_NODE);
}

// Operations of the SLIP framing.
constexpr IfaceOps k_slip_ops = {.rx_byte = slip_rx_byte, .rx_frame = slip_rx_frame};

int slip_attach(Interface* i) {
    iface_install_ops(i, k_slip_ops);
    i->rxstate = 0;
    return 0;
}
