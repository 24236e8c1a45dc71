// Terminal transport: interfaces of protocol ascii, modem and tnc collect
// received characters into lines; the first complete line on a free line
// starts a session, which reads the lines and writes text through the TTY
// stream operations.
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/util.h"
#include "link/com.h"
#include "link/iface.h"
#include "base/service.h"
#include "base/transport.h"

namespace {

constexpr int TTY_CLAIMED = 2;
constexpr int TTY_RXQ_MAX = 32; // lines waiting for the session
constexpr int TTY_PACLEN = 256;

// Only interfaces that run a terminal protocol are TTY handles.
Interface* tty_iface(int number) {
    Interface* i = iface_find(number);
    if (!i) return nullptr;
    int p = i->protocol;
    return p == PR_ASCII || p == PR_MODEM || p == PR_TNC ? i : nullptr;
}

int modem_status(const Interface* i) {
    AsyncLine* line = asy_line(i);
    return line ? com_control(line->com - 1, COM_CTL_STATUS, 0) : 0;
}

void end_line(Interface* i) {
    // A session that stopped reading must not make the queue grow without
    // end: the newest line is the one dropped, and counted.
    if (list_count(i->rxq) >= TTY_RXQ_MAX) ++i->counters[IFC_OVERRUNS];
    else if (!mbuf_enqueue_copy(&i->rxq, i->rxbuf, i->rxlen)) ++i->counters[IFC_OVERRUNS];
    i->rxlen = 0;
}

} // namespace

const StreamOps g_tty_stream_ops = {
    tty_stream_open, tty_stream_close, tty_stream_get, tty_stream_put, tty_stream_status, tty_stream_state,
};

void tty_rx_byte(Interface* i, uint8_t byte) {
    if (!i->rxbuf || i->rxbuf_size == 0) return;
    if (i->protocol == PR_TNC && i->rxstate != TTY_CLAIMED) return;
    bool async = i->type == IF_ASYNC;
    if (async && i->protocol == PR_MODEM && !(modem_status(i) & COM_ST_CD)) {
        i->rxstate = 0; // the call is gone
        return;
    }
    i->rxbuf[i->rxlen++] = byte;
    if (async && (i->flags & IFACE_ECHO)) {
        asy_putc(i, byte);
        if (byte == '\r') asy_putc(i, '\n');
    }
    if (byte != '\r' && i->rxlen < i->rxbuf_size) return;
    end_line(i);
    // The session starts with a whole line to read, never with half of one.
    if (i->rxstate != TTY_CLAIMED && i->protocol != PR_TNC) {
        int service = i->protocol == PR_MODEM ? SV_PSTN : SV_TTY;
        if (transport_session_start(service, SK_TTY, i->number) >= 0) i->rxstate = TTY_CLAIMED;
    }
}

int tty_stream_open(Out*, int number, const void*, const void*, int) {
    Interface* i = tty_iface(number);
    if (!i || i->rxstate == TTY_CLAIMED) return -1;
    i->rxstate = TTY_CLAIMED;
    return number;
}

int tty_stream_close(int number) {
    Interface* i = tty_iface(number);
    if (!i) return -1;
    mbuf_free_chain(&i->rxq);
    i->rxstate = 0;
    i->flags &= ~IFACE_ECHO;
    AsyncLine* line = asy_line(i);
    if (line && i->protocol == PR_MODEM) {
        // Hang the call up: DTR off for 200 ms, then on again.
        com_control(line->com - 1, COM_CTL_DTR, 0);
        util_busy_wait(200);
        com_control(line->com - 1, COM_CTL_DTR, 1);
    }
    return 0;
}

Mbuf* tty_stream_get(int number) {
    Interface* i = tty_iface(number);
    return i ? static_cast<Mbuf*>(list_pop(&i->rxq)) : nullptr;
}

int tty_stream_put(Mbuf* b, int number) {
    Interface* i = tty_iface(number);
    if (!b || !i || !i->ops.send) return -1;
    // A refused block stays with the caller, which offers it again later.
    if (b->count > 0 && i->ops.send(i, b->data, b->count) < 0) return -1;
    mbuf_free(b);
    return 0;
}

int tty_stream_status(int number) {
    Interface* i = tty_iface(number);
    if (!i) return 0;
    int flags = SP_ROOM | SP_IDLE;
    if (AsyncLine* line = asy_line(i)) {
        // Room while a packet's worth fits in the transmit buffer: without
        // it a terminal session would never be handed its next line.
        int pending = com_tx_pending(line->com - 1);
        flags = (pending + TTY_PACLEN <= COM_BUF_SIZE ? SP_ROOM : 0) |
                (modem_status(i) & COM_ST_TX_IDLE ? SP_IDLE : 0);
    }
    return flags | i->rxstate << 8;
}

int tty_stream_state(int number, int query, void* out) {
    Interface* i = tty_iface(number);
    if (!i) return -1;
    if (query != STATUS_GET) return 0;
    if (out) {
        auto* st = static_cast<StreamStatus*>(out);
        *st = StreamStatus{};
        st->kind = 1;
        std::strcpy(st->remote_name, "NOCALL");
        st->port = i->chan_port[0];
        st->packet_length = TTY_PACLEN;
        st->flags = 3;
    }
    return i->rxstate;
}
