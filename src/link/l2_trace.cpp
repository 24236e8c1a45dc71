// AX.25 frames as JSON: the "axmon" MQTT form and the L2Trace report, one
// JSON datagram per frame to the NetMon collector (and on MQTT).
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "net/hsock.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/util.h"
#include "net/net.h"
#include "link/ax25_header.h"
#include "link/ax25_trace.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "base/publish.h"

uint16_t g_l2_trace_serial;
TraceProtocolMembers g_trace_members;

namespace {
// The two JSON forms describe the address field and control alike, under
// their own key names.
struct Ax25JsonKeys {
    const char* from;
    const char* to;
    const char* call;
    const char* repeated;
    const char* type;
};
constexpr Ax25JsonKeys k_frame_keys = {"from", "to", "callsign", "repeated", "type"};
constexpr Ax25JsonKeys k_l2trace_keys = {"srce", "dest", "call", "rptd", "l2Type"};

constexpr int TYPE_I = 0;
constexpr int PIDC_IP = 0x0C, PIDC_ARP = 0x0D, PIDC_NETROM = 0x0F, PIDC_TEXT = 0x30;
uint32_t s_netmon_addr; // resolved collector address, 0 until known

bool add_call(JsonNode* tree, const char* name, const uint8_t* addr) {
    char text[AX25_CALL_TEXT_MAX + 2];
    return json_add_string(tree, name, ax25_addr_to_text(addr, text)) != nullptr;
}

bool add_digis(JsonNode* tree, const Ax25JsonKeys& keys, const Ax25Header* hdr) {
    if (hdr->count <= 0) return true;
    JsonNode* array = json_add_array(tree, "digis");
    if (!array) return false;
    for (int i = 0; i < hdr->count; i++) {
        JsonNode* item = json_add_item(array);
        if (!item || !add_call(item, keys.call, hdr->digis[i])) return false;
        if ((hdr->digis[i][6] & AX25_SSID_CH) && !json_add_bool(item, keys.repeated, 1))
            return false;
    }
    return true;
}
} // namespace

int ax25_frmr_json(JsonNode* tree, int mask, const uint8_t* info, int len) {
    bool m128 = mask == 127;
    if (!info || len < 3 || (m128 && len <= 4)) return 0; // too short to describe
    int vs = (m128 ? info[2] >> 1 : info[1] >> 1) & mask;
    int vr = (m128 ? info[3] >> 1 : info[1] >> 5) & mask;
    if (!json_add_int(tree, "frmrVs", vs) || !json_add_int(tree, "frmrVr", vr)) return -1;
    return 0;
}

// Adds the address and control members; returns the type code, -1 on
// failure. *data and *dlen receive the bytes after the PID of an I or UI
// frame that has one (*dlen = -1 without a PID).
static int json_members(JsonNode* tree, const Ax25JsonKeys& keys, const Ax25Header* hdr,
                        const uint8_t* info, int len, const uint8_t** data, int* dlen) {
    *data = nullptr;
    *dlen = -1;
    int type = ax25_ctrl_type(hdr->control);
    int mask = hdr->modulo == 128 ? 127 : 7;
    if (!add_call(tree, keys.from, hdr->source) || !add_call(tree, keys.to, hdr->dest) ||
        !add_digis(tree, keys, hdr) || !json_add_int(tree, "ctrl", hdr->control) ||
        !json_add_string(tree, keys.type, ax25_ctrl_name(type)) ||
        !json_add_int(tree, "modulo", hdr->modulo == 128 ? 128 : 8))
        return -1;
    if (type == AX25_CTL_FRMR && ax25_frmr_json(tree, mask, info, len) < 0) return -1;
    bool with_info = type == TYPE_I || type == AX25_CTL_UI;
    // Only a frame with bytes after the control field has a PID.
    bool has_pid = with_info && info && len > 0;
    bool s_frame = ax25_ctrl_is_s(hdr->control);
    if ((type == TYPE_I || s_frame) &&
        !json_add_int(tree, "rseq", ax25_ctrl_nr(hdr->control, hdr->modulo)))
        return -1;
    if (type == TYPE_I && !json_add_int(tree, "tseq", ax25_ctrl_ns(hdr->control, hdr->modulo)))
        return -1;
    if (!json_add_string(tree, "cr", ax25_cr_name(hdr->crpf))) return -1;
    if ((hdr->crpf & AX25_CRPF_PF) && !json_add_string(tree, "pf", ax25_pf_name(hdr->crpf)))
        return -1;
    if (!has_pid) return type;
    if (!json_add_int(tree, "ilen", len - 1) || !json_add_int(tree, "pid", info[0]) ||
        !json_add_string(tree, "ptcl", ax25_pid_name(info[0])))
        return -1;
    *data = info + 1;
    *dlen = len - 1;
    return type;
}

int ax25_frame_json(JsonNode* tree, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                    int len) {
    if (!tree || !hdr) return -1;
    if (!json_add_string(tree, "time", util_fmt_iso8601(g_node_time)) ||
        !json_add_int(tree, "port", port ? port->number : 0))
        return -1;
    const uint8_t* data;
    int dlen;
    int type = json_members(tree, k_frame_keys, hdr, info, len, &data, &dlen);
    if (type < 0) return -1;
    if (dlen > 0 && !json_add_blob(tree, "data", data, dlen)) return -1;
    return type;
}

void ax25_mqtt_monitor(const char* direction, const Port* port, const Ax25Header* hdr,
                       const uint8_t* info, int len) {
    JsonNode* tree = json_new_object();
    if (!tree) return;
    int type = ax25_frame_json(tree, port, hdr, info, len);
    if (type < 0) {
        json_free(tree);
        return;
    }
    char topic[96];
    std::snprintf(topic, sizeof topic, "quarnel/axmon/%s/%s/%d/%s", g_nodecall, direction,
                  port ? port->number : 0, ax25_ctrl_name(type));
    mqtt_publish_json(topic, tree, 0);
}

// ---- L2Trace ----

int l2_trace_enabled() {
    if (!netmon_configured()) {
        s_netmon_addr = 0; // a restart without NETMON forgets the old collector
        return 0;
    }
    int32_t addr = dns_resolve(g_netmon_addr);
    if (addr != 0 && addr != -1) s_netmon_addr = static_cast<uint32_t>(addr);
    return s_netmon_addr != 0;
}

int l2_trace_send_json(JsonNode* tree, const char* topic) {
    if (!tree) return -1;
    int size = json_length(tree, 1) + 100;
    char* text = static_cast<char*>(mem_alloc(static_cast<size_t>(size)));
    if (!text) {
        json_free(tree);
        return -1;
    }
    int n = json_print(tree, text);
    json_free(tree);
    mqtt_publish(topic, text, n, 0);
    // The status socket listens on loopback only (the remote console), so
    // reports to the collector leave from the NetMon socket when there is one.
    int sock = g_netmon_socket >= 0 ? g_netmon_socket : g_status_socket;
    int rc = sock >= 0 ? hsock_sendto(sock, s_netmon_addr, g_netmon_port, text, n) : -1;
    mem_free(text);
    return rc < 0 ? -1 : 0;
}

// The payload members by PID class; data is after the PID.
static int payload_members(JsonNode* tree, int type, int pid, const uint8_t* data, int dlen) {
    switch (pid & 0x3F) {
    case PIDC_IP:
        return g_trace_members.ip ? g_trace_members.ip(tree, data, dlen) : 0;
    case PIDC_ARP:
        return g_trace_members.arp ? g_trace_members.arp(tree, data, dlen) : 0;
    case PIDC_NETROM:
        return g_trace_members.netrom ? g_trace_members.netrom(tree, data, dlen, type == AX25_CTL_UI) : 0;
    case PIDC_TEXT:
        if (dlen <= 0) return 0;
        if (type == AX25_CTL_UI) return json_add_blob(tree, "info", data, dlen) ? 0 : -1;
        return json_add_int(tree, "icrc", net_crc16_fcs(data, dlen)) ? 0 : -1;
    default:
        return 0;
    }
}

int l2_trace_json(JsonNode* tree, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                  int len, int sent) {
    if (!tree || !hdr) return -1;
    char port_text[12];
    std::snprintf(port_text, sizeof port_text, "%d", port ? port->number : 0);
    if (!json_add_string(tree, "@type", "L2Trace") ||
        !json_add_string(tree, "reportFrom", g_nodecall) ||
        !json_add_int(tree, "serial", g_l2_trace_serial) ||
        !json_add_ulong(tree, "time", static_cast<uint32_t>(g_node_time)) ||
        !json_add_string(tree, "port", port_text) ||
        !json_add_bool(tree, "isRF", port && port->has_radio) ||
        !json_add_string(tree, "dirn", sent ? "sent" : "rcvd"))
        return -1;
    const uint8_t* data;
    int dlen;
    int type = json_members(tree, k_l2trace_keys, hdr, info, len, &data, &dlen);
    if (type < 0) return -1;
    if (dlen >= 0 && payload_members(tree, type, info[0], data, dlen) < 0) return -1;
    return 0;
}

void l2_trace_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len, int sent) {
    JsonNode* tree = json_new_object();
    if (!tree) return;
    g_l2_trace_serial++;
    if (l2_trace_json(tree, port, hdr, info, len, sent) < 0) {
        json_free(tree);
        return;
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/L2Trace/%s/%d", g_nodecall,
                  port ? port->number : 0);
    l2_trace_send_json(tree, topic);
}

static void trace_hook(Port* port, const Ax25Header* hdr, const uint8_t* info, int len,
                       const char* direction) {
    int sent = std::strcmp(direction, "sent") == 0;
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_AXMON, sent))
        ax25_mqtt_monitor(direction, port, hdr, info, len);
    if (l2_trace_enabled()) l2_trace_frame(port, hdr, info, len, sent);
}

void ax25_trace_install() {
    g_ax25_hooks.trace = trace_hook;
}
