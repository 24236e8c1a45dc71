// WA8DED host mode: protocol start and stop, the channel slots, bytes from
// the program (host frames and terminal lines), replies, the messages kept
// for the program, state reports and terminal-mode output.
#include "tnc/dedhost.h"

#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/util.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "link/port.h"

namespace {
DedChannel* s_slots[DED_SLOTS];
int s_hosts; // interfaces running host mode: the first adds the tap, the last removes it

constexpr uint8_t ESC = 0x1B, BELL = 0x07;

// A callsign never set, or set blank.
bool call_set(const uint8_t* call) {
    return call[0] && call[0] != (' ' << 1);
}

// The interface's own bytes: traced when a port is bound to its channel 0.
void trace(DedHost* h, bool sent, const uint8_t* bytes, int length) {
    Interface* i = h->iface;
    Port* p = i->chan_port[0] ? port_find(i->chan_port[0]) : nullptr;
    if (p) mon_frame(p, MON_KIND_DED | (sent ? MON_SENT : 0), bytes, length);
}

void send_text(DedHost* h, const char* text) {
    ded_send(h, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

// Terminal output: LF after each CR when A is on.
void term_write(DedHost* h, const uint8_t* bytes, int length) {
    uint8_t out[2 * DED_FRAME_DATA_MAX + 8];
    int n = 0;
    for (int k = 0; k < length; k++) {
        if (n + 2 > static_cast<int>(sizeof out)) {
            ded_send(h, out, n);
            n = 0;
        }
        out[n++] = bytes[k];
        if (bytes[k] == '\r' && h->a) out[n++] = '\n';
    }
    if (n) ded_send(h, out, n);
}

void term_text(DedHost* h, const char* text) {
    term_write(h, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

bool take_slots(DedHost* h) {
    for (int c = 0; c < h->count; c++) {
        int slot = 0;
        while (slot < DED_SLOTS && s_slots[slot])
            slot++;
        if (slot == DED_SLOTS) {
            util_set_errorf("Insufficient (%d) dedhost channels available", c);
            return false;
        }
        DedChannel* ch = &h->channels[c];
        ch->slot = static_cast<uint8_t>(slot);
        ch->number = static_cast<uint8_t>(c + 1);
        ch->applnum = h->applnum;
        ch->host = h;
        s_slots[slot] = ch;
    }
    return true;
}

void release(DedHost* h) {
    mbuf_free_chain(&h->mon_queue);
    ax25_calllist_free(&h->mon_calls);
    for (int c = 0; c < h->count; c++) {
        DedChannel* ch = &h->channels[c];
        if (ch->host && s_slots[ch->slot] == ch) s_slots[ch->slot] = nullptr;
        mbuf_free_chain(&ch->to_host);
        mbuf_free_chain(&ch->to_session);
    }
    mem_free(h);
}

// ---- terminal mode ----

// Removes the last character of the line being typed, echoing the erase.
void erase_one(DedHost* h) {
    Interface* i = h->iface;
    if (i->rxlen == 0) return;
    uint8_t removed = i->rxbuf[--i->rxlen];
    if (removed == ESC && i->rxlen == 0)
        send_text(h, "\b\b \b");
    else if (h->e)
        send_text(h, removed == BELL ? "\a" : "\b \b");
}

void echo_byte(DedHost* h, uint8_t byte) {
    if (!h->e) return;
    bool plain = byte == 0x07 || byte == 0x09 || byte == 0x0A || (byte >= 0x20 && byte <= 0x7F);
    uint8_t out = plain ? byte : '.';
    ded_send(h, &out, 1);
}

void end_line(DedHost* h) {
    Interface* i = h->iface;
    int n = i->rxlen;
    i->rxlen = 0;
    trace(h, false, i->rxbuf, n);
    ded_command(h, i->rxbuf, n);
}

void terminal_byte(DedHost* h, uint8_t byte) {
    Interface* i = h->iface;
    if ((h->z & 0x02) && (byte == 0x13 || byte == 0x11)) {
        h->xoff = byte == 0x13;
        return;
    }
    switch (byte) {
    case 0x08:
        erase_one(h);
        return;
    case 0x15:
    case 0x18:
        while (i->rxlen > 0)
            erase_one(h);
        return;
    case '\r':
        if (h->e) send_text(h, h->a ? "\r\n" : "\r");
        i->rxbuf[i->rxlen++] = byte;
        end_line(h);
        return;
    case ESC:
        if (h->e && i->rxlen == 0) send_text(h, "* ");
        if (i->rxlen < DED_LINE_MAX) i->rxbuf[i->rxlen++] = byte;
        return;
    default:
        if (i->rxlen >= DED_LINE_MAX) {
            const uint8_t bell = BELL;
            ded_send(h, &bell, 1);
            return;
        }
        i->rxbuf[i->rxlen++] = byte;
        echo_byte(h, byte);
        return;
    }
}

// ---- host mode ----

// [channel][0 data or command][length - 1][1..256 bytes]: no other framing.
void host_byte(DedHost* h, uint8_t byte) {
    Interface* i = h->iface;
    i->rxbuf[i->rxlen++] = byte;
    if (i->rxlen < 3 || i->rxlen != i->rxbuf[2] + 4) return;
    int n = i->rxlen;
    i->rxlen = 0;
    trace(h, false, i->rxbuf, n);
    ded_command(h, i->rxbuf, n);
}

// ---- reports and output ----

void queue_status(DedChannel* c, const char* format, const char* name) {
    char text[64];
    int n = std::snprintf(text, sizeof text, format, c->number, name);
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    ded_queue_msg(c, DED_MSG_STATUS, reinterpret_cast<const uint8_t*>(text), n);
}

bool quiet_reports(const DedHost* h) {
    return h->u && h->host_mode;
}

void report(DedChannel* c) {
    DedHost* h = c->host;
    if (c->state == DED_CONNECTED) {
        if (!quiet_reports(h)) queue_status(c, "(%d) CONNECTED to %s", c->remote);
        if (h->u && h->u_text[0] && list_count(c->to_session) < DED_TO_SESSION_MAX)
            mbuf_enqueue_copy(&c->to_session, h->u_text, static_cast<int>(std::strlen(h->u_text)));
        return;
    }
    if (c->state == DED_DISCONNECTING) {
        if (c->to_session) {
            c->flags |= DEDCH_REPORT; // the session has not taken everything yet
            return;
        }
        c->state = DED_DISCONNECTED;
    }
    if (!quiet_reports(h)) queue_status(c, "(%d) DISCONNECTED fm %s", c->remote);
    std::memcpy(c->call, h->own_call, sizeof c->call);
    c->remote[0] = 0;
    ded_channel_clear(c);
}

void print_monitor_entry(DedHost* h) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&h->mon_queue));
    h->free_buffers++;
    if (b->count >= 2 && b->data[0] == DED_MON_INFO) {
        term_write(h, b->data + 2, b->count - 2);
        term_text(h, "\r");
    } else if (b->count >= 2) {
        term_text(h, "\r");
        term_write(h, b->data + 1, b->count - 2); // without the terminating NUL
        term_text(h, "\r");
    }
    mbuf_free(b);
}

void print_message(DedHost* h, DedChannel* c) {
    Mbuf* b = static_cast<Mbuf*>(list_pop(&c->to_host));
    h->free_buffers++;
    if (b->count >= 5 && b->data[0] == DED_MSG_DATA) {
        term_write(h, b->data + 5, b->count - 5);
    } else if (b->count >= 5) {
        term_text(h, "\r* ");
        term_write(h, b->data + 5, b->count - 5);
        if (h->k) {
            time_t at = static_cast<time_t>(net_get32(b->data + 1));
            term_text(h, " - ");
            term_text(h, util_fmt_hhmmss(at));
        }
        term_text(h, "\a\r");
    }
    mbuf_free(b);
}

void terminal_output(DedHost* h) {
    Interface* i = h->iface;
    if (!asy_output_ready(i) || ((h->z & 0x01) && i->rxlen > 0)) return;
    if ((h->current == 0 || (h->mon_flags & DEDMON_WHILE_CONNECTED)) && h->mon_queue) {
        print_monitor_entry(h);
        return;
    }
    if (h->current >= 1) {
        DedChannel* c = &h->channels[h->current - 1];
        if (c->to_host) print_message(h, c);
    }
}

void take_own_call(DedHost* h) {
    char text[AX25_CALL_TEXT_MAX] = "";
    std::memset(h->own_call, 0, sizeof h->own_call);
    if (g_iface_services.appl_call_text && g_iface_services.appl_call_text(h->applnum - 1, text))
        ax25_addr_from_text(h->own_call, text);
    for (int c = 0; c < h->count; c++)
        std::memcpy(h->channels[c].call, h->own_call, sizeof h->own_call);
    h->started = 1;
}
} // namespace

constexpr IfaceOps k_ded_ops = {
    .aux_poll = ded_link_event, .rx_byte = ded_rx_byte, .proto_close = ded_detach};

DedHost* ded_host(const Interface* i) {
    return i && i->protocol == PR_DEDHOST ? static_cast<DedHost*>(i->drv2) : nullptr;
}

DedChannel* ded_slot(int slot) {
    return slot >= 0 && slot < DED_SLOTS ? s_slots[slot] : nullptr;
}

int ded_attach(Interface* i) {
    if (i->ioaddr < 1 || i->ioaddr > 8) {
        util_set_error("Bad or missing APPLNUM");
        return -5;
    }
    DedHost* h = mem_new<DedHost>();
    if (!h) {
        util_set_error("Not enough memory");
        return -2;
    }
    h->iface = i;
    h->applnum = static_cast<uint8_t>(i->ioaddr);
    h->count = static_cast<uint8_t>(i->intnum == 0                 ? DED_CHANNELS_DEFAULT
                                    : i->intnum > DED_CHANNELS_MAX ? DED_CHANNELS_MAX
                                                                   : i->intnum);
    if (!take_slots(h)) {
        release(h);
        return -1;
    }
    ax25_path_from_text(&h->unproto, "CQ");
    h->mon_flags = DEDMON_I | DEDMON_UI;
    h->free_buffers = DED_FREE_BUFFERS;
    h->a = h->e = 1;
    h->z = 3;
    h->r = h->x = 1;
    h->o = 2;
    h->p = 32;
    h->n = h->w = 10;
    h->t = 25;
    if (s_hosts == 0 && g_iface_services.tap_add)
        g_iface_services.tap_add(AX25_SOCKADDR_FAMILY, 0, ded_monitor_tap, nullptr, 3);
    s_hosts++;
    i->drv2 = h;
    iface_install_ops(i, k_ded_ops);
    return 0;
}

void ded_detach(Interface* i) {
    DedHost* h = ded_host(i);
    if (!h) return;
    release(h);
    i->drv2 = nullptr;
    if (--s_hosts == 0 && g_iface_services.tap_remove)
        g_iface_services.tap_remove(AX25_SOCKADDR_FAMILY, 0, ded_monitor_tap, nullptr);
}

void ded_rx_byte(Interface* i, uint8_t byte) {
    DedHost* h = ded_host(i);
    if (!h || !i->rxbuf || i->rxlen >= i->rxbuf_size) return;
    // A program that asks at once must already see the APPL's callsign, even
    // when its bytes come before the interface's first pass.
    if (!h->started) take_own_call(h);
    if (h->host_mode)
        host_byte(h, byte);
    else
        terminal_byte(h, byte);
}

void ded_link_event(Interface* i) {
    DedHost* h = ded_host(i);
    if (!h) return;
    if (!h->started) take_own_call(h);
    for (int n = 0; n < h->count; n++) {
        DedChannel* c = &h->channels[n];
        if (!(c->flags & DEDCH_REPORT) || list_count(c->to_host) > DED_REPORT_BACKLOG) continue;
        c->flags &= static_cast<uint8_t>(~DEDCH_REPORT);
        report(c);
    }
    if (h->host_mode || h->xoff) return;
    terminal_output(h);
}

void ded_send(DedHost* h, const uint8_t* bytes, int length) {
    Interface* i = h->iface;
    if (length <= 0 || !i->ops.send) return;
    trace(h, true, bytes, length);
    i->ops.send(i, bytes, length);
}

void ded_reply(DedHost* h, int code, const char* text) {
    if (!h->host_mode) {
        if (code == DED_OK) return;
        term_text(h, text ? text : "");
        term_text(h, "\r");
        return;
    }
    uint8_t out[DED_FRAME_DATA_MAX + 8];
    int n = 0;
    out[n++] = h->current;
    out[n++] = static_cast<uint8_t>(code);
    if (code != DED_OK) {
        size_t len = text ? strnlen(text, DED_FRAME_DATA_MAX) : 0;
        std::memcpy(out + n, text, len);
        n += static_cast<int>(len);
        out[n++] = 0;
    }
    ded_send(h, out, n);
}

void ded_ok(DedHost* h) {
    ded_reply(h, DED_OK, nullptr);
}

bool ded_queue_msg(DedChannel* c, uint8_t kind, const uint8_t* bytes, int length) {
    DedHost* h = c->host;
    if (h->free_buffers <= 0 || length < 0) return false;
    Mbuf* b = mbuf_alloc(length + 5);
    if (!b) return false;
    b->data[0] = kind;
    net_put32(b->data + 1, static_cast<uint32_t>(g_node_time));
    if (length) std::memcpy(b->data + 5, bytes, static_cast<size_t>(length));
    b->count = length + 5;
    list_append(&c->to_host, b);
    h->free_buffers--;
    return true;
}

void ded_channel_clear(DedChannel* c) {
    mbuf_free_chain(&c->to_session);
}

void ded_data(DedHost* h, const uint8_t* bytes, int length) {
    if (h->current == 0) {
        if (!call_set(h->own_call)) return;
        ax25_send_ui_all_ports(&h->unproto, h->own_call, bytes, length);
        ded_ok(h);
        return;
    }
    DedChannel* c = &h->channels[h->current - 1];
    if (!call_set(c->call)) return;
    if (c->state == DED_CONNECTED) {
        if (list_count(c->to_session) >= DED_TO_SESSION_MAX ||
            !mbuf_enqueue_copy(&c->to_session, bytes, length)) {
            ded_reply(h, DED_ERROR, "TNC BUSY - LINE IGNORED");
            return;
        }
    } else if (c->state == DED_DISCONNECTED && !h->host_mode) {
        ax25_send_ui_all_ports(&h->unproto, c->call, bytes, length);
    }
    ded_ok(h);
}
