// The TNC2 emulator: protocol start and stop, the terminal's typing (command
// lines, converse lines), output to the terminal and the link's progress.
#include "tnc/tnc2.h"

#include <cstring>

#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/transport.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/port.h"

namespace {
int s_tncs; // interfaces running the emulator: the first adds the tap, the last removes it

constexpr uint8_t CTRL_C = 0x03;

void converse_line(Tnc2State* st, const uint8_t* line, int length) {
    if (st->link_state != TNC_LINK_NONE) {
        Mbuf* b = mbuf_from_data(line, length);
        if (b && l2_stream_put(b, st->link) < 0) mbuf_free(b);
        return;
    }
    Port* p = tnc_port(st);
    if (p) ax25_send_ui_text(p, &st->unproto, &st->mycall, line, length);
}

void end_line(Interface* i, Tnc2State* st) {
    int n = i->rxlen;
    i->rxlen = 0;
    if (st->flags & TNC_CONVERSE) {
        converse_line(st, i->rxbuf, n);
        return;
    }
    char line[400];
    int keep =
        n - 1 < static_cast<int>(sizeof line) - 1 ? n - 1 : static_cast<int>(sizeof line) - 1;
    std::memcpy(line, i->rxbuf, static_cast<size_t>(keep));
    line[keep] = 0;
    tnc_command(i, line);
    tnc_flush(i);
}

void link_gone(Interface* i, Tnc2State* st) {
    // A connect that never succeeded ends silently.
    if (st->link_state == TNC_LINK_CONNECTED || st->link_state == TNC_LINK_DISCONNECTING) {
        tnc_puts(i, "\r*** DISCONNECTED\r");
        tnc_flush(i);
    }
    st->link_state = TNC_LINK_NONE;
    st->flags &= static_cast<uint16_t>(~TNC_CONVERSE);
}
} // namespace

constexpr IfaceOps k_tnc_ops = {.tx_poll = tnc_tx_poll,
                                .aux_poll = tnc_link_poll,
                                .rx_byte = tnc_rx_byte,
                                .proto_close = tnc_detach};

Tnc2State* tnc_state(const Interface* i) {
    return i && i->protocol == PR_TNC2 ? static_cast<Tnc2State*>(i->drv2) : nullptr;
}

int tnc_attach(Interface* i) {
    Tnc2State* st = mem_new<Tnc2State>();
    if (!st) {
        util_set_error("Not enough memory");
        return -2;
    }
    st->flags = TNC_ECHO | TNC_AUTOLF;
    ax25_sockaddr_from_text(&st->mycall, "NOCALL", nullptr);
    ax25_sockaddr_from_text(&st->unproto, "CQ", nullptr);
    st->link = -1;
    i->drv2 = st;
    tnc_file_read(i);
    if (s_tncs == 0 && g_iface_services.tap_add)
        g_iface_services.tap_add(AX25_SOCKADDR_FAMILY, 0, tnc_monitor_tap, nullptr, 3);
    s_tncs++;
    iface_install_ops(i, k_tnc_ops);
    return 0;
}

void tnc_detach(Interface* i) {
    Tnc2State* st = tnc_state(i);
    if (!st) return;
    if (st->link_state != TNC_LINK_NONE) l2_stream_release(st->link);
    mem_free(st);
    i->drv2 = nullptr;
    if (--s_tncs == 0 && g_iface_services.tap_remove)
        g_iface_services.tap_remove(AX25_SOCKADDR_FAMILY, 0, tnc_monitor_tap, nullptr);
}

void tnc_rx_byte(Interface* i, uint8_t byte) {
    Tnc2State* st = tnc_state(i);
    if (!st || !i->rxbuf || i->rxbuf_size == 0) return;
    if (byte == CTRL_C) {
        if (!(st->flags & TNC_CONVERSE)) return;
        st->flags &= static_cast<uint16_t>(~TNC_CONVERSE);
        i->rxlen = 0;
        tnc_puts(i, "cmd:");
        tnc_flush(i);
        return;
    }
    i->rxbuf[i->rxlen++] = byte;
    if (i->type == IF_ASYNC && (st->flags & TNC_ECHO)) tnc_putc(i, byte);
    if (byte == '\r' || i->rxlen >= i->rxbuf_size) end_line(i, st);
}

void tnc_putc(Interface* i, int ch) {
    Tnc2State* st = tnc_state(i);
    if (!st) return;
    ch &= 0xFF;
    st->last_char = ch;
    bool lf = ch == '\r' && (st->flags & TNC_AUTOLF);
    if (i->type == IF_ASYNC) {
        asy_putc(i, static_cast<uint8_t>(ch));
        if (lf) asy_putc(i, '\n');
        return;
    }
    st->out_line[st->out_len++] = static_cast<uint8_t>(ch);
    if (lf) st->out_line[st->out_len++] = '\n';
    if (ch == '\r' || st->out_len > TNC_OUT_LINE - 2) tnc_flush(i);
}

void tnc_puts(Interface* i, const char* text) {
    while (*text)
        tnc_putc(i, static_cast<unsigned char>(*text++));
}

void tnc_flush(Interface* i) {
    Tnc2State* st = tnc_state(i);
    if (!st || st->out_len == 0) return;
    if (i->ops.send) i->ops.send(i, st->out_line, st->out_len);
    st->out_len = 0;
}

void tnc_queue(Interface* i, const uint8_t* bytes, int length) {
    if (length <= 0 || list_count(i->rxq) >= TNC_OUT_QUEUE_MAX) return;
    mbuf_enqueue_copy(&i->rxq, bytes, length);
}

void tnc_tx_poll(Interface* i) {
    Tnc2State* st = tnc_state(i);
    if (!st || !i->rxq) return;
    if ((st->flags & TNC_FLOW) && i->rxlen > 0) return;
    if (!asy_output_ready(i)) return;
    Mbuf* b = static_cast<Mbuf*>(list_pop(&i->rxq));
    for (int k = 0; k < b->count; k++)
        tnc_putc(i, b->data[k]);
    tnc_flush(i);
    mbuf_free(b);
}

void tnc_link_poll(Interface* i) {
    Tnc2State* st = tnc_state(i);
    if (!st || st->link_state == TNC_LINK_NONE) return;
    int coarse = l2_stream_poll(st->link) >> 8 & 0xFF;
    if (coarse == LS_CONNECTING || coarse == LS_DISCONNECTING) return;
    if (coarse != LS_CONNECTED && coarse != LS_MANY_RETRIES) {
        link_gone(i, st);
        return;
    }
    if (st->link_state == TNC_LINK_CONNECTING) {
        st->link_state = TNC_LINK_CONNECTED;
        tnc_puts(i, "\r*** CONNECTED to ");
        tnc_put_address(i, &st->connect_addr);
        tnc_flush(i);
        st->flags |= TNC_CONVERSE;
    }
    // What the station sends waits in the link while the terminal is behind.
    if (list_count(i->rxq) >= TNC_OUT_QUEUE_MAX) return;
    if (Mbuf* b = l2_stream_get(st->link)) {
        tnc_queue(i, b->data, b->count);
        mbuf_free(b);
    }
}
