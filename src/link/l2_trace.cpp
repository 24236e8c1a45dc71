// AX.25 frames as JSON: the "axmon" MQTT form and the L2Trace report, one
// JSON datagram per frame to the NetMon collector (and on MQTT).
#include <cstdint>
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
uint32_t s_netmon_addr; // resolved collector address, 0 until known

// Where a frame's members go: into a tree (the MQTT form, the REST views),
// or straight into text (the report sent for every frame, which allocates
// nothing). Each call says whether the member was added.
struct Members {
    JsonNode* tree;
    JsonWriter* text;

    bool string(const char* name, const char* value) {
        if (tree) return json_add_string(tree, name, value) != nullptr;
        jw_string(text, name, value);
        return !text->overflow;
    }
    bool number(const char* name, int64_t n) {
        if (tree)
            return (n >= INT32_MIN && n <= INT32_MAX
                        ? json_add_int(tree, name, static_cast<int32_t>(n))
                        : json_add_ulong(tree, name, static_cast<uint32_t>(n))) != nullptr;
        jw_number(text, name, n);
        return !text->overflow;
    }
    bool boolean(const char* name, bool flag) {
        if (tree) return json_add_bool(tree, name, flag) != nullptr;
        jw_bool(text, name, flag);
        return !text->overflow;
    }
    bool blob(const char* name, const uint8_t* data, int length) {
        if (tree) return json_add_blob(tree, name, data, length) != nullptr;
        jw_blob(text, name, data, length);
        return !text->overflow;
    }
    // An array member, and an object element of an array; close() ends
    // either (the tree needs nothing).
    Members array(const char* name) {
        if (tree) return Members{json_add_array(tree, name), nullptr};
        jw_open(text, name, '[');
        return *this;
    }
    Members item() {
        if (tree) return Members{json_add_item(tree), nullptr};
        jw_open(text, nullptr, '{');
        return *this;
    }
    bool ok() const { return tree || (text && !text->overflow); }
    void close(char bracket) {
        if (text) jw_close(text, bracket);
    }
    // The members a protocol's hook adds to a tree: a text form gets them
    // through a small tree of its own.
    int protocol(int (*hook)(JsonNode*, const uint8_t*, int, int), const uint8_t* data, int len,
                 int ui);
};

int Members::protocol(int (*hook)(JsonNode*, const uint8_t*, int, int), const uint8_t* data,
                      int len, int ui) {
    if (tree) return hook(tree, data, len, ui);
    JsonNode* part = json_new_object();
    if (!part) return -1;
    int rc = hook(part, data, len, ui);
    if (rc >= 0) jw_members_of(text, part);
    json_free(part);
    return rc < 0 || text->overflow ? -1 : rc;
}

bool add_call(Members m, const char* name, const uint8_t* addr) {
    char text[AX25_CALL_TEXT_MAX + 2];
    return m.string(name, ax25_addr_to_text(addr, text));
}

bool add_digis(Members m, const Ax25JsonKeys& keys, const Ax25Header* hdr) {
    if (hdr->count <= 0) return true;
    Members array = m.array("digis");
    if (!array.ok()) return false;
    for (int i = 0; i < hdr->count; i++) {
        Members item = array.item();
        if (!item.ok() || !add_call(item, keys.call, hdr->digis[i])) return false;
        if ((hdr->digis[i][6] & AX25_SSID_CH) && !item.boolean(keys.repeated, true)) return false;
        item.close('}');
    }
    array.close(']');
    return array.ok();
}

int frmr_members(Members m, int mask, const uint8_t* info, int len) {
    bool m128 = mask == 127;
    if (!info || len < 3 || (m128 && len <= 4)) return 0; // too short to describe
    int vs = (m128 ? info[2] >> 1 : info[1] >> 1) & mask;
    int vr = (m128 ? info[3] >> 1 : info[1] >> 5) & mask;
    if (!m.number("frmrVs", vs) || !m.number("frmrVr", vr)) return -1;
    return 0;
}

// Adds the address and control members; returns the type code, -1 on
// failure. *data and *dlen receive the bytes after the PID of an I or UI
// frame that has one (*dlen = -1 without a PID).
int frame_members(Members m, const Ax25JsonKeys& keys, const Ax25Header* hdr, const uint8_t* info,
                  int len, const uint8_t** data, int* dlen) {
    *data = nullptr;
    *dlen = -1;
    int type = ax25_ctrl_type(hdr->control);
    int mask = hdr->modulo == 128 ? 127 : 7;
    if (!add_call(m, keys.from, hdr->source) || !add_call(m, keys.to, hdr->dest) ||
        !add_digis(m, keys, hdr) || !m.number("ctrl", hdr->control) ||
        !m.string(keys.type, ax25_ctrl_name(type)) ||
        !m.number("modulo", hdr->modulo == 128 ? 128 : 8))
        return -1;
    if (type == AX25_CTL_FRMR && frmr_members(m, mask, info, len) < 0) return -1;
    bool with_info = type == TYPE_I || type == AX25_CTL_UI;
    // Only a frame with bytes after the control field has a PID.
    bool has_pid = with_info && info && len > 0;
    bool s_frame = ax25_ctrl_is_s(hdr->control);
    if ((type == TYPE_I || s_frame) && !m.number("rseq", ax25_ctrl_nr(hdr->control, hdr->modulo)))
        return -1;
    if (type == TYPE_I && !m.number("tseq", ax25_ctrl_ns(hdr->control, hdr->modulo))) return -1;
    if (!m.string("cr", ax25_cr_name(hdr->crpf))) return -1;
    if ((hdr->crpf & AX25_CRPF_PF) && !m.string("pf", ax25_pf_name(hdr->crpf))) return -1;
    if (!has_pid) return type;
    if (!m.number("ilen", len - 1) || !m.number("pid", info[0]) ||
        !m.string("ptcl", ax25_pid_name(info[0])))
        return -1;
    *data = info + 1;
    *dlen = len - 1;
    return type;
}

int ip_hook(JsonNode* tree, const uint8_t* data, int len, int) {
    return g_trace_members.ip(tree, data, len);
}
int arp_hook(JsonNode* tree, const uint8_t* data, int len, int) {
    return g_trace_members.arp(tree, data, len);
}

// The payload members by PID class; data is after the PID.
int payload_members(Members m, int type, int pid, const uint8_t* data, int dlen) {
    switch (ax25_pid_class(pid)) {
    case PIDC_IP:
        return g_trace_members.ip ? m.protocol(ip_hook, data, dlen, 0) : 0;
    case PIDC_ARP:
        return g_trace_members.arp ? m.protocol(arp_hook, data, dlen, 0) : 0;
    case PIDC_NETROM:
        return g_trace_members.netrom
                   ? m.protocol(g_trace_members.netrom, data, dlen, type == AX25_CTL_UI)
                   : 0;
    case PIDC_NO_L3:
        if (dlen <= 0) return 0;
        if (type == AX25_CTL_UI) return m.blob("info", data, dlen) ? 0 : -1;
        return m.number("icrc", net_crc16_fcs(data, dlen)) ? 0 : -1;
    default:
        return 0;
    }
}

int l2_trace_members(Members m, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                     int len, int sent) {
    char port_text[12];
    std::snprintf(port_text, sizeof port_text, "%d", port ? port->number : 0);
    if (!m.string("@type", "L2Trace") || !m.string("reportFrom", g_nodecall) ||
        !m.number("serial", g_l2_trace_serial) ||
        !m.number("time", static_cast<uint32_t>(g_node_time)) || !m.string("port", port_text) ||
        !m.boolean("isRF", port && port->has_radio) || !m.string("dirn", sent ? "sent" : "rcvd"))
        return -1;
    const uint8_t* data;
    int dlen;
    int type = frame_members(m, k_l2trace_keys, hdr, info, len, &data, &dlen);
    if (type < 0) return -1;
    if (dlen >= 0 && payload_members(m, type, info[0], data, dlen) < 0) return -1;
    return 0;
}
} // namespace

int ax25_frmr_json(JsonNode* tree, int mask, const uint8_t* info, int len) {
    return frmr_members(Members{tree, nullptr}, mask, info, len);
}

// Adds the address and control members; returns the type code, -1 on
// failure.
static int json_members(JsonNode* tree, const Ax25JsonKeys& keys, const Ax25Header* hdr,
                        const uint8_t* info, int len, const uint8_t** data, int* dlen) {
    return frame_members(Members{tree, nullptr}, keys, hdr, info, len, data, dlen);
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

// Reports are written into one buffer that every report reuses.
namespace {
constexpr int REPORT_MAX = 8192;
char s_report[REPORT_MAX];

int send_report(const char* topic, const char* text, int n) {
    mqtt_publish(topic, text, n, 0);
    return l2_trace_send_text(text, n);
}
} // namespace

int l2_trace_send_text(const char* text, int n) {
    if (!text || n <= 0) return -1;
    // The status socket listens on loopback only (the remote console), so
    // reports to the collector leave from the NetMon socket when there is one.
    int sock = g_netmon_socket >= 0 ? g_netmon_socket : g_status_socket;
    int rc =
        sock >= 0 && s_netmon_addr ? hsock_sendto(sock, s_netmon_addr, g_netmon_port, text, n) : -1;
    return rc < 0 ? -1 : 0;
}

int l2_trace_send_json(JsonNode* tree, const char* topic) {
    if (!tree) return -1;
    int n = json_length(tree, 1);
    if (n >= REPORT_MAX) {
        json_free(tree);
        return -1;
    }
    json_print(tree, s_report);
    json_free(tree);
    return send_report(topic, s_report, n);
}

int l2_trace_json(JsonNode* tree, const Port* port, const Ax25Header* hdr, const uint8_t* info,
                  int len, int sent) {
    if (!tree || !hdr) return -1;
    return l2_trace_members(Members{tree, nullptr}, port, hdr, info, len, sent);
}

int l2_trace_text(char* buffer, int size, const Port* port, const Ax25Header* hdr,
                  const uint8_t* info, int len, int sent) {
    if (!hdr) return -1;
    JsonWriter w;
    jw_init(&w, buffer, size);
    jw_open(&w, nullptr, '{');
    if (l2_trace_members(Members{nullptr, &w}, port, hdr, info, len, sent) < 0) return -1;
    jw_close(&w, '}');
    return w.overflow ? -1 : w.len;
}

void l2_trace_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len, int sent) {
    g_l2_trace_serial++;
    int n = l2_trace_text(s_report, REPORT_MAX, port, hdr, info, len, sent);
    if (n < 0) return;
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/L2Trace/%s/%d", g_nodecall,
                  port ? port->number : 0);
    send_report(topic, s_report, n);
}

void ax25_trace_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len,
                      const char* direction) {
    int sent = std::strcmp(direction, "sent") == 0;
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_AXMON, sent))
        ax25_mqtt_monitor(direction, port, hdr, info, len);
    if (g_mqtt_l2trace || l2_trace_enabled()) l2_trace_frame(port, hdr, info, len, sent);
}
