// iface rx_frame -> ax25_iface_rx_frame() -> ax25_input() -> dispatch_ui()
//   -> the PID's receiver (link/ax25_pid.h) | l2_input() -> l2_rx_iframe()
//   -> l2_iframe_dispatch()
//
// ax25_input: every received AX.25 frame, whatever the interface, passes
// through these steps in this order; a step that consumes a frame ends it.
#include "link/ax25_rx.h"

#include <cstdio>
#include <strings.h>

#include "link/mon_tap.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/ax25_trace.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/port.h"
#include "base/publish.h"

namespace {
constexpr int TYPE_I = 0, TYPE_UI = AX25_CTL_UI, TYPE_TEST = AX25_CTL_TEST;

// QST, SSID 0, as a wire address.
const uint8_t k_qst[AX25_ADDR_LEN] = {'Q' << 1, 'S' << 1, 'T' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0};

// One received frame as the steps see it.
struct RxFrame {
    Port* port;
    const uint8_t* frame;
    int len;
    Ax25Header hdr;
    const uint8_t* info; // behind the control
    int info_len;
    int type;
    int pidc;            // PID class, PIDC_NONE without information
    ListenerCall* callentry;
    bool valid, qst;
};

int discard(Port* port) {
    port->cnt.discarded++;
    g_ax25_stats.discarded++;
    g_stats.ax_ignored++;
    return 0;
}

void count_received(Port* port, const uint8_t* frame, int len) {
    uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    g_ax25_stats.frames_rcvd++;
    util_counter_add(&g_ax25_stats.bytes_rcvd, n);
    // The statistics record counts every port's input here, whatever
    // carried it (KISS, AXUDP, AXIP, AXTCP...).
    g_stats.ax_rcvd++;
    util_counter_add(&g_stats.ax_bytes_rcvd, n);
    port->cnt.frames_rcvd++;
    util_counter_add(&port->cnt.bytes_rcvd, n);
    g_ax25_stats.bytes_rcvd_total += n;
    if ((g_log_flags & LOGF_CAPTURE) && len > 0) log_pcap(PCAP_LINK_AX25, frame, len);
    g_ax25_stats.rx_active = 1;
}

void report(RxFrame& f) {
    Port* port = f.port;
    bool internal = port->iface && port->iface->type == IF_INTERNAL;
    if (!internal && g_ax25_hooks.tap) g_ax25_hooks.tap(port, MON_AX25_RCVD, f.frame, f.len);
    ax25_trace_frame(port, &f.hdr, f.info, f.info_len, "rcvd");
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_AX25, 0)) {
        char topic[64];
        std::snprintf(topic, sizeof topic, "quarnel/ax25/%s/rcvd/%d", g_nodecall, port->number);
        mqtt_publish(topic, f.frame, f.len, 0);
    }
}

// Raw listeners get every frame to their call from the control field on.
void deliver_raw(RxFrame& f) {
    if (!f.callentry) return;
    int hl = f.len - f.info_len - ax25_ctrl_len(f.hdr.control, f.hdr.modulo);
    for (const ListenerEntry *e = f.callentry->listeners, *next; e; e = next) {
        next = list_next(e);
        if (e->kind == LISTEN_RAW && e->callback)
            ax25_listener_deliver(e, f.port, &f.hdr, f.frame + hl, f.len - hl);
    }
}

int rx_flags(const RxFrame& f) {
    return (f.qst ? AX25_RX_QST : 0) | (f.callentry ? AX25_RX_TO_NODE : 0);
}

// The receiver of the PID that hears frames before the digipeater (APRS):
// true when it ended the frame.
bool offer_heard(RxFrame& f) {
    const Ax25PidReceiver* rx =
        f.type == TYPE_UI ? ax25_pid_find(AX25_SLOT_HEARD, f.pidc) : nullptr;
    if (!rx) return false;
    bool qst = ax25_addr_compare(f.hdr.dest, k_qst) != AX25_ADDR_DIFFERENT;
    int flags = (qst ? AX25_RX_QST : 0) | (f.callentry ? AX25_RX_TO_NODE : 0);
    switch (rx->heard(f.port, &f.hdr, f.info + 1, f.info_len - 1, flags)) {
    case AX25_UI_OTHER:
        return false;
    case AX25_UI_DISCARD:
        discard(f.port);
        return true;
    default:
        return true;
    }
}

// A UI frame to its listeners, then to the receiver of its PID; one that
// nobody takes goes to the broadcast relay. Returns 1 when the frame was
// consumed.
int dispatch_ui(RxFrame& f) {
    Port* port = f.port;
    if (f.callentry) ax25_ui_deliver(f.callentry, port, &f.hdr, f.info, f.info_len);
    if (const Ax25PidReceiver* rx = ax25_pid_ui_receiver(f.pidc)) {
        switch (rx->ui(port, &f.hdr, f.info + 1, f.info_len - 1, rx_flags(f))) {
        case AX25_UI_SEEN:
            return 0;
        case AX25_UI_TAKEN:
            return 1;
        case AX25_UI_DISCARD:
            return discard(port), 1;
        default:
            break;
        }
    }
    ax25_bcast_relay(port, &f.hdr, f.frame, f.len);
    return 0;
}

// A TEST command to one of the node's calls comes back as a
// response with the same information field. Responses are never answered,
// so two stations echoing each other cannot start an endless exchange.
void answer_test(RxFrame& f) {
    Ax25Header reply;
    l2_hdr_reverse(&reply, &f.hdr);
    ax25_hdr_set_reserved_bits(&reply, 0);
    bool poll = (f.hdr.crpf & AX25_CRPF_PF) != 0;
    reply.control = static_cast<uint16_t>(AX25_CTL_TEST | (poll ? AX25_CTL_PF8 : 0));
    reply.modulo = 8;
    reply.crpf = static_cast<uint8_t>(AX25_CR_RESPONSE | (poll ? AX25_CRPF_PF : 0));
    ax25_send_frame(f.port, &reply, f.info, f.info_len);
}

bool is_test_command(const Ax25Header& hdr) {
    // Version-1 frames (both C bits equal) carry no response form: they are
    // taken as commands.
    return (hdr.crpf & AX25_CR_MASK) != AX25_CR_RESPONSE;
}
} // namespace

int ax25_listener_deliver(const ListenerEntry* entry, Port* port, const Ax25Header* hdr,
                          const uint8_t* data, int len) {
    if (!entry || !entry->callback || !hdr) return 0;
    Ax25SockAddr reply, dest;
    ax25_sockaddr_reply(&reply, hdr->source, hdr->digis, hdr->count);
    ax25_sockaddr_reply(&dest, hdr->dest, nullptr, 0);
    return entry->callback(&reply, data, len > 0 ? len : 0, &dest, port, entry->value, 0);
}

void ax25_ui_deliver(const ListenerCall* callentry, Port* port, const Ax25Header* hdr,
                     const uint8_t* info, int len) {
    if (!callentry || !info || len < 1) return;
    int pidc = info[0] & 0x3F;
    // The next entry is taken first: a callback may remove its own listener.
    for (const ListenerEntry *e = callentry->listeners, *next; e; e = next) {
        next = list_next(e);
        if ((e->kind != LISTEN_DATAGRAM && e->kind != LISTEN_DATAGRAM_PID) || !e->callback) continue;
        if (e->number == 0) {
            if (pidc == PIDC_NO_L3) ax25_listener_deliver(e, port, hdr, info + 1, len - 1);
        } else if (e->number == 255 || (e->number & 0x3F) == pidc) {
            ax25_listener_deliver(e, port, hdr, info, len);
        }
    }
}

int ax25_input(Port* port, const uint8_t* frame, int len) {
    if (!port) return 0;
    if (!frame) len = 0;
    count_received(port, frame, len);
    if (port->txok & TXOK_DEAF) return discard(port);
    // The header is filled by its parser: the record is not cleared first,
    // every frame of every port comes this way.
    RxFrame f;
    f.port = port;
    f.frame = frame;
    f.len = len;
    f.callentry = nullptr;
    f.valid = f.qst = false;
    int hl = (!frame || len < 0 || len > AX25_RX_FRAME_MAX) ? -1 : ax25_hdr_parse(&f.hdr, frame, len, 0);
    if (hl < 0) {
        port->cnt.corrupt++;
        g_ax25_stats.corrupt++;
        g_stats.ax_corrupt++;
        return 0;
    }
    f.info = frame + hl;
    f.info_len = len - hl;
    report(f);
    f.type = ax25_ctrl_type(f.hdr.control);
    bool has_pid = (f.type == TYPE_I || f.type == TYPE_UI) && f.info_len > 0;
    f.pidc = has_pid ? (f.info[0] & 0x3F) : PIDC_NONE;
    port->cnt.l2_heard++;
    g_ax25_stats.l2_heard++;
    g_stats.ax_heard++;
    if (f.type == TYPE_UI) {
        g_ax25_stats.ui_heard++;
        g_stats.ax_ui_heard++;
    }

    bool excluded = ax25_calllist_match(f.hdr.source, port->exclude) ||
                    ax25_calllist_match(f.hdr.source, g_ax25_exclude);
    f.valid = !port->validcalls || ax25_calllist_match(f.hdr.source, port->validcalls);
    f.callentry = ax25_listen_find(port->registry, f.hdr.dest);
    deliver_raw(f);
    if (!excluded || (port->pipeflag & PIPE_RX_EXCLUDED))
        ax25_bridge_rx(port, &f.hdr, frame, len, excluded);
    if (excluded) return discard(port);
    // Every port's frames are offered: the port's own heard list is kept
    // only where the port asks for one (MHEARD), but the positions heard feed
    // the node-wide DX list on every port.
    mh_frame_heard(port, &f.hdr, f.type, f.info, f.info_len);
    if (offer_heard(f)) return 0;
    if (f.valid && !ax25_listen_find(port->registry, f.hdr.source) &&
        ax25_digipeat_frame(port, &f.hdr, frame, len))
        return 0;
    if (ax25_addr_compare(f.hdr.dest, k_qst) != AX25_ADDR_DIFFERENT) {
        f.qst = true;
        port->cnt.qst++;
        g_ax25_stats.qst++;
        g_stats.ax_multicast++;
    }
    if (f.type == TYPE_UI && f.valid && dispatch_ui(f)) return 0;
    if (f.type == TYPE_TEST && f.callentry && is_test_command(f.hdr)) {
        answer_test(f);
        return 0;
    }
    l2_input(port, &f.hdr, frame, len, f.callentry);
    return 0;
}

void ax25_iface_rx_frame(Interface* iface, const uint8_t* frame, int len) {
    Port* port = port_find(iface->chan_port[0]);
    if (!port || iface->chan_port[0] == 0) return;
    port->cnt.iface_bytes_rcvd += static_cast<uint32_t>(len > 0 ? len : 0);
    mon_frame(port, MON_AX25_RCVD, frame, len);
    ax25_input(port, frame, len);
}
