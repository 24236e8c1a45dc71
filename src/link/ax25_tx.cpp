// The central AX.25 sender: encoding, the per-port output layer (TXOK,
// TXPORT, capture, monitor, MQTT, counters) and the bridge copy.
#include "link/ax25_tx.h"

#include <cstdio>

#include "link/mon_tap.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/stats.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/ax25_trace.h"
#include "link/rs_fec.h"
#include "base/publish.h"

Ax25Stats g_ax25_stats;
Ax25Hooks g_ax25_hooks;

static bool is_internal(const Port* port) {
    return port->iface && port->iface->type == IF_INTERNAL;
}

static void count_failed(Port* port) {
    if (port) port->cnt.send_failed++;
    g_ax25_stats.send_failed++;
    g_stats.ax_send_errors++;
}

static void count_refused(Port* port) {
    port->cnt.refused++;
    g_ax25_stats.refused++;
    g_stats.ax_discarded++;
}

// Frames the drivers of these kinds trace themselves.
static bool traces_own_output(const Interface* i) {
    return i && (iface_runs_kiss(i) || i->protocol == PR_ETHER || i->type == IF_AGW);
}

int ax25_port_output(Port* port, const uint8_t* frame, int len) {
    g_ax25_stats.tx_active = 1;
    if (!port) {
        count_failed(nullptr);
        return AX25_ERR_NOPORT;
    }
    if (!(port->txok & TXOK_SEND)) {
        count_refused(port);
        return AX25_ERR_TXOK;
    }
    if (port->txport) {
        Port* other = port_find(port->txport);
        if (!other) {
            count_failed(port);
            return AX25_ERR_NOPORT;
        }
        port = other;
    }
    if (!port->send) {
        count_failed(port);
        return AX25_ERR_NOSEND;
    }
    if (g_log_flags & LOGF_CAPTURE) log_pcap(PCAP_LINK_AX25, frame, len);
    if (!traces_own_output(port->iface)) mon_frame(port, MON_AX25_SENT, frame, len);
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_AX25, 1)) {
        char topic[64];
        std::snprintf(topic, sizeof topic, "quarnel/ax25/%s/sent/%d", g_nodecall, port->number);
        mqtt_publish(topic, frame, len, 0);
    }
    int rc = port->fec ? ax25_send_fec(port, frame, len) : port->send(port, frame, len);
    if (rc == -2) {
        count_refused(port);
    } else if (rc == 0) {
        port->cnt.l2_sent++;
        g_ax25_stats.l2_sent++;
        g_stats.ax_sent++;
        util_counter_add(&port->cnt.bytes_sent, static_cast<uint32_t>(len));
        util_counter_add(&g_ax25_stats.bytes_sent, static_cast<uint32_t>(len));
        util_counter_add(&g_stats.ax_bytes_sent, static_cast<uint32_t>(len));
    } else {
        count_failed(port);
    }
    return rc;
}

int ax25_port_transmit(Port* port, const uint8_t* frame, int len) {
    if (port && is_internal(port)) {
        mon_frame(port, MON_AX25_RCVD, frame, len);
        port_send_internal(port, frame, len);
        return 0;
    }
    int rc = ax25_port_output(port, frame, len);
    if (g_ax25_hooks.tap && port) g_ax25_hooks.tap(port, MON_AX25_SENT, frame, len);
    return rc;
}

int ax25_send_encoded(Port* port, const uint8_t* frame, int len) {
    int rc = ax25_port_transmit(port, frame, len);
    Ax25Header hdr;
    int hl = frame && len > 0 ? ax25_hdr_parse(&hdr, frame, len) : -1;
    if (hl >= 0) ax25_trace_frame(port, &hdr, frame + hl, len - hl, "sent");
    return rc;
}

// Frame class bits tested against PIPEFLAG for the bridge copy.
constexpr uint16_t PIPE_UI = 0x10, PIPE_OTHER = 0x20, PIPE_NETROM = 0x80, PIPE_IP = 0x100;

static uint16_t pipe_class(const Ax25Header* hdr, const uint8_t* info, int len) {
    bool ui = (hdr->control & 0xEF) == AX25_CTL_UI;
    uint16_t mask = ui ? PIPE_UI : PIPE_OTHER;
    if ((ui || ax25_ctrl_is_i(hdr->control)) && len > 0) {
        int pidc = ax25_pid_class(info[0]);
        if (pidc == PIDC_IP || pidc == PIDC_ARP) mask |= PIPE_IP;
        if (pidc == PIDC_NETROM) mask |= PIPE_NETROM;
    }
    return mask;
}

int ax25_send_frame(Port* port, Ax25Header* hdr, const uint8_t* info, int len) {
    if (len < 0 || len > AX25_INFO_MAX || (len > 0 && !info)) return AX25_ERR_LENGTH;
    if (hdr->count < 0 || hdr->count > AX25_MAX_DIGIS) return AX25_ERR_DIGIS;
    uint8_t frame[AX25_HEADER_MAX + AX25_INFO_MAX];
    int total = ax25_frame_encode(hdr, info, len, frame, static_cast<int>(sizeof frame));
    if (total < 0) return AX25_ERR_DIGIS;
    int rc = ax25_port_transmit(port, frame, total);
    ax25_trace_frame(port, hdr, info, len, "sent");
    if (port && port->pipe_port) {
        Port* target = port_find(port->pipe_port);
        uint16_t mask = pipe_class(hdr, info, len);
        if (target && (port->pipeflag & mask) == mask) ax25_port_output(target, frame, total);
    }
    return rc;
}

int port_send_iface(Port* port, const uint8_t* frame, int len) {
    Interface* i = port->iface;
    if (!i || !i->ops.send) return AX25_ERR_NOIFSEND;
    return i->ops.send(i, frame, len);
}
