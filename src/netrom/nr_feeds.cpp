// Layer 3 frames as JSON and on the MQTT monitor feeds: the members the
// AX.25 trace adds for a NET/ROM frame, the routing-frame copies (nr3amon),
// the raw and JSON copies of frames delivered here or sent on links (nr3b,
// nr3bmon), and frames put into the router from MQTT. Nothing is built for
// a feed whose bit is clear.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ax25_addr.h"
#include "base/geo.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/ax25_header.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"

bool nr_json_add_call(JsonNode* o, const char* name, const uint8_t* addr) {
    char text[AX25_CALL_TEXT_MAX];
    return json_add_string(o, name, nr_call_text(addr, text)) != nullptr;
}

namespace {

// An option's text as the monitor shows it: printable, cut to `max`.
bool add_option_text(JsonNode* o, const char* name, const RifOption& opt, int max) {
    char text[40];
    int k = 0;
    for (int i = 0; i < opt.length && k < max; i++)
        text[k++] =
            opt.value[i] >= ' ' && opt.value[i] < 0x7F ? static_cast<char>(opt.value[i]) : '.';
    text[k] = 0;
    return json_add_string(o, name, text) != nullptr;
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool add_software(JsonNode* o, const RifOption& opt) {
    static constexpr struct {
        uint8_t bit;
        const char* name;
    } k_flags[] = {{0x01, "isNode"},   {0x10, "isBBS"}, {0x02, "isPMS"},   {0x04, "isQNCHAT"},
                   {0x08, "isRTCHAT"}, {0x40, "isRMS"}, {0x20, "isDXCLUS"}};
    if (!json_add_string(o, "software", nr_software_type_name(opt.value[0]))) return false;
    if (opt.length + 2 < 5) return true;
    for (const auto& f : k_flags)
        if ((opt.value[2] & f.bit) && !json_add_bool(o, f.name, 1)) return false;
    return true;
}

bool add_option(JsonNode* o, const RifOption& opt) {
    const uint8_t* v = opt.value;
    const int n = opt.length;
    switch (opt.type) {
    case 0:
        return add_option_text(o, "alias", opt, 6);
    case 1: {
        if (n < 5) return true;
        char ip[16];
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
        return json_add_string(o, "ipAddr", ip) && json_add_int(o, "bitMask", v[4]);
    }
    case 16: {
        if (n < 8) return true;
        GeoPos pos{static_cast<int32_t>(get32(v)), static_cast<int32_t>(get32(v + 4))};
        return aprs_pos_json(&pos, o) == 0;
    }
    case 17:
        return n < 1 || add_software(o, opt);
    case 18:
        return n < 4 || json_add_ulong(o, "timestamp", get32(v));
    case 19:
        return n < 2 || json_add_int(o, "tcpPort", v[0] << 8 | v[1]);
    case 20:
        return n < 2 || json_add_int(o, "tzMins", static_cast<int16_t>(v[0] << 8 | v[1]));
    case 21:
        return add_option_text(o, "locator", opt, 8);
    case 22:
        return add_option_text(o, "qth", opt, 32);
    case 23:
        return add_option_text(o, "version", opt, 4);
    default:
        return json_add_int(o, "option", opt.type) && json_add_int(o, "optlen", n + 2);
    }
}

// A routing information frame (0xFF first, more than 10 bytes) carries INP3
// entries when its alias field is not text.
bool is_inp3(const uint8_t* d, int len) {
    if (len <= 10) return false;
    for (int i = 1; i <= 6; i++)
        if (d[i] < 32 || d[i] > 127) return true;
    return false;
}

// The NODES or INP3 form of a routing information frame.
bool routing_members(JsonNode* o, const uint8_t* d, int len) {
    JsonNode* nodes;
    if (is_inp3(d, len)) {
        if (!json_add_string(o, "type", "INP3") || !(nodes = json_add_array(o, "nodes")))
            return false;
        RifEntryView e;
        for (int pos = 0; (pos = rif_entry_read(d + 1, len - 1, pos, &e)) >= 0;) {
            JsonNode* item = json_add_item(nodes);
            if (!item || !nr_json_add_call(item, "call", e.call) ||
                !json_add_int(item, "hops", static_cast<int32_t>(e.hops)) ||
                !json_add_int(item, "tt", static_cast<int32_t>(e.tt)))
                return false;
            for (int i = 0; i < e.count; i++)
                if (!add_option(item, e.options[i])) return false;
        }
        return true;
    }
    char alias[7] = "";
    if (len >= 7) nr_alias_parse(d + 1, alias);
    if (!json_add_string(o, "type", "NODES") || !json_add_string(o, "fromAlias", alias) ||
        !(nodes = json_add_array(o, "nodes")))
        return false;
    for (int off = 7; off + 21 <= len; off += 21) {
        const uint8_t* e = d + off;
        char ea[7];
        nr_alias_parse(e + 7, ea);
        JsonNode* item = json_add_item(nodes);
        if (!item || !nr_json_add_call(item, "call", e) || !json_add_string(item, "alias", ea) ||
            !nr_json_add_call(item, "via", e + 13) || !json_add_int(item, "qual", e[20]))
            return false;
    }
    return true;
}

// The alias of a node poll (up to six bytes after the 0xFE).
void poll_alias(const uint8_t* d, int len, char* out) {
    uint8_t field[6] = {' ', ' ', ' ', ' ', ' ', ' '};
    std::memcpy(field, d + 1, static_cast<size_t>(len - 1 < 6 ? len - 1 : 6));
    nr_alias_parse(field, out);
}

bool is_nrr(const uint8_t* p, int n) {
    return n > 11 && p[0] == 0x00 && p[1] == 0x01 && p[4] == 0;
}

bool add_time(JsonNode* o) {
    return json_add_string(o, "time", util_fmt_iso8601(static_cast<time_t>(nr_now()))) != nullptr;
}

// The protocol named by a payload's first bytes (extension family and id).
const char* extension_name(int family, int id) {
    if (family == 0xC3) return id == 0x0C ? "IPV4" : nullptr;
    if (family == 0x0F) {
        switch (id) {
        case 0x00:
            return "NCMP";
        case 0x03:
            return "GNET";
        case 0x13:
            return "NDP";
        default:
            return nullptr;
        }
    }
    if (family == 0x00 && id == 0x01) return "NRR";
    return "EXT";
}

int l3_json_members(JsonNode* o, const L3Header* hdr, const uint8_t* payload, int length) {
    if (!add_time(o) || !nr_json_add_call(o, "fromNode", hdr->origin) ||
        !nr_json_add_call(o, "toNode", hdr->dest) || !json_add_int(o, "ttl", hdr->ttl))
        return -1;
    if (length <= 4) return 0;
    if (payload[4] & 0x0F) {
        if (!json_add_string(o, "protocol", "NRL4")) return -1;
    } else {
        if (!json_add_int(o, "protoFam", payload[0]) || !json_add_int(o, "protoId", payload[1]))
            return -1;
        const char* name = extension_name(payload[0], payload[1]);
        if (name && !json_add_string(o, "protocol", name)) return -1;
    }
    return json_add_int(o, "paylen", length) && json_add_blob(o, "payload", payload, length) ? 0
                                                                                             : -1;
}

void publish_routing(const char* direction, int port, const char* from, const char* to,
                     const uint8_t* d, int len) {
    if (!d || len < 1 || (d[0] != NR_ROUTING_INFO && d[0] != NR_NODE_POLL)) return;
    JsonNode* o = json_new_object();
    if (!o) return;
    bool ok = add_time(o) && json_add_string(o, "from", from) && json_add_string(o, "to", to) &&
              json_add_int(o, "port", port);
    if (ok && d[0] == NR_ROUTING_INFO) {
        ok = routing_members(o, d, len);
    } else if (ok) {
        char text[32] = "Routing poll (bad)";
        if (len >= 2) {
            char alias[7];
            poll_alias(d, len, alias);
            std::snprintf(text, sizeof text, "Routing poll from %s", alias);
        }
        ok = json_add_string(o, "type", text) != nullptr;
    }
    if (!ok) {
        json_free(o);
        return;
    }
    char topic[80];
    std::snprintf(topic, sizeof topic, "quarnel/nr3amon/%s/%s/%d", g_nodecall, direction, port);
    mqtt_publish_json(topic, o, 0);
}
} // namespace

int l3_frame_json(JsonNode* tree, const uint8_t* d, int len, int nodes_form) {
    if (!tree || !d || len <= 0) return 0;
    if (d[0] == NR_ROUTING_INFO) {
        if (!json_add_string(tree, "l3Type", "Routing info")) return -1;
        return !nodes_form || routing_members(tree, d, len) ? 0 : -1;
    }
    if (d[0] == NR_NODE_POLL) {
        if (!json_add_string(tree, "l3Type", "Routing poll")) return -1;
        if (len < 2) return 0;
        char alias[7];
        poll_alias(d, len, alias);
        return json_add_string(tree, "l3alias", alias) ? 0 : -1;
    }
    L3Header h;
    if (!l3_frame_is_netrom(d, len) || l3_header_parse(&h, d, len) < 0)
        return json_add_string(tree, "l3Type", "unknown") ? 0 : -1;
    if (!json_add_string(tree, "l3Type", "NetRom") || !nr_json_add_call(tree, "l3src", h.origin) ||
        !nr_json_add_call(tree, "l3dst", h.dest) || !json_add_int(tree, "ttl", h.ttl))
        return -1;
    const uint8_t* p = d + L3_HEADER_LEN;
    const int n = len - L3_HEADER_LEN;
    if (is_nrr(p, n)) {
        char route[1200], origin[AX25_CALL_TEXT_MAX], first[AX25_CALL_TEXT_MAX];
        nrr_route_text(p + 5, n - 5, route, sizeof route);
        bool request = std::strcmp(nr_call_text(p + 5, first), nr_call_text(h.origin, origin)) == 0;
        return json_add_string(tree, "l4Type", request ? "NRR Request" : "NRR Reply") &&
                       json_add_int(tree, "nrrId", p[2] << 8 | p[3]) &&
                       json_add_string(tree, "nrrRoute", route)
                   ? 0
                   : -1;
    }
    int hl = l4_part_json(tree, p, n);
    if (hl < 0) return -1;
    if (hl > 0 && hl < n && ax25_addr_compare(h.dest, g_l3rtt_call) == 2) {
        char text[256];
        int k = n - hl < 255 ? n - hl : 255;
        std::memcpy(text, p + hl, static_cast<size_t>(k));
        text[k] = 0;
        if (!json_add_string(tree, "payload", text)) return -1;
    }
    return 0;
}

int l3_frame_json_text(char* text, size_t size, const uint8_t* d, int len) {
    if (!text || !d || len <= 0) return 0;
    if (d[0] == NR_ROUTING_INFO) {
        json_cat_string(text, size, "l3Type", "Routing info");
        return len;
    }
    if (d[0] == NR_NODE_POLL) {
        json_cat_string(text, size, "l3type", "Routing poll");
        if (len < 2) return len;
        char alias[7];
        poll_alias(d, len, alias);
        json_cat_string(text, size, "l3alias", alias);
        return len < 7 ? len : 7;
    }
    L3Header h;
    if (!l3_frame_is_netrom(d, len) || l3_header_parse(&h, d, len) < 0) {
        json_cat_string(text, size, "l3type", "unknown");
        return 0;
    }
    char call[AX25_CALL_TEXT_MAX];
    json_cat_string(text, size, "l3type", "NetRom");
    json_cat_string(text, size, "l3src", nr_call_text(h.origin, call));
    json_cat_string(text, size, "l3dst", nr_call_text(h.dest, call));
    json_cat_int(text, size, "ttl", h.ttl);
    const int hl = l4_header_json_text(text, size, d + L3_HEADER_LEN, len - L3_HEADER_LEN);
    return L3_HEADER_LEN + (hl > 0 ? hl : 0);
}

void l3_mqtt_publish(const char* direction, Port* port, const uint8_t* source,
                     const Ax25Header* hdr, const uint8_t* data, int len, int) {
    if (!(g_mqtt_feed_flags &
          mqtt_feed_bit(MQTT_FEED_NR3AMON, std::strcmp(direction, "sent") == 0)))
        return;
    char from[AX25_CALL_TEXT_MAX] = "", to[AX25_CALL_TEXT_MAX] = "";
    if (source) nr_call_text(source, from);
    if (hdr) nr_call_text(hdr->dest, to);
    publish_routing(direction, port ? port->number : 0, from, to, data, len);
}

void nr_nodes_mqtt_sent(Port* port, const uint8_t* frame, int length) {
    nr_rif_mqtt_sent(port, nullptr, frame, length);
}

void nr_rif_mqtt_sent(Port* port, const uint8_t* neighbour, const uint8_t* frame, int length) {
    if (!(g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR3AMON, 1))) return;
    char to[AX25_CALL_TEXT_MAX] = "NODES";
    if (neighbour) nr_call_text(neighbour, to);
    publish_routing("sent", port ? port->number : 0, g_nodecall, to, frame, length);
}

void l3_mqtt_json_publish(const char* direction, const L3Header* hdr, const uint8_t* payload,
                          int length) {
    if (!hdr || !payload || length < 0 || length > L3_PAYLOAD_MAX) return;
    const int sent = std::strcmp(direction, "sent") == 0;
    char topic[80];
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR3B, sent)) {
        uint8_t frame[L3_FRAME_MAX];
        l3_header_build(hdr, frame);
        std::memcpy(frame + L3_HEADER_LEN, payload, static_cast<size_t>(length));
        std::snprintf(topic, sizeof topic, "quarnel/nr3b/%s/%s", g_nodecall, direction);
        mqtt_publish(topic, frame, L3_HEADER_LEN + length, 0);
    }
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR3BMON, sent)) {
        JsonNode* o = json_new_object();
        if (o && l3_json_members(o, hdr, payload, length) < 0) {
            json_free(o);
            o = nullptr;
        }
        if (o) {
            std::snprintf(topic, sizeof topic, "quarnel/nr3bmon/%s/%s", g_nodecall, direction);
            mqtt_publish_json(topic, o, 0);
        }
    }
    // Received layer 4 frames reach the nr4mon feed from the layer 4 input.
    if (sent && length > 4 && (payload[4] & 0x0F)) l4_mqtt_monitor(1, hdr, payload, length);
}

int l3_mqtt_put_raw(const uint8_t* frame, int length) {
    L3Header h;
    if (!frame || !l3_frame_is_netrom(frame, length) || l3_header_parse(&h, frame, length) < 0)
        return -1;
    return l3_route_frame(&h, frame + L3_HEADER_LEN, length - L3_HEADER_LEN);
}

int l3_json_frame_header(L3Header* h, int count, const JsonPair* pairs) {
    const char* from = json_pair_lookup("fromNode", count, pairs);
    const char* to = json_pair_lookup("toNode", count, pairs);
    if (!from || !to || !ax25_addr_from_text(h->origin, from) || ax25_addr_valid(h->origin) < 0 ||
        !ax25_addr_from_text(h->dest, to) || ax25_addr_valid(h->dest) < 0)
        return -1;
    const char* ttl = json_pair_lookup("ttl", count, pairs);
    int value = g_cfg.l3_ttl;
    if (ttl) {
        if (!util_is_number(ttl) || std::strlen(ttl) > 3) return -1;
        value = std::atoi(ttl);
    }
    if (value < 0 || value > 255) return -1;
    h->ttl = static_cast<uint8_t>(value);
    return 0;
}

int l3_mqtt_put_json(const char* text) {
    if (!text) return -12;
    char* copy = static_cast<char*>(mem_alloc(std::strlen(text) + 1));
    if (!copy) return -2;
    std::strcpy(copy, text);
    JsonPair pairs[L3_JSON_PAIRS_MAX];
    int count = json_pairs_read(copy, pairs, L3_JSON_PAIRS_MAX);
    L3Header h{};
    int rc = l3_json_frame_header(&h, count, pairs);
    const char* payload = json_pair_lookup("payload", count, pairs);
    uint8_t* bytes = nullptr;
    if (rc == 0 && !payload) rc = -12;
    if (rc == 0 && !(bytes = static_cast<uint8_t*>(mem_alloc(L3_JSON_PAYLOAD_MAX + 1)))) rc = -2;
    if (rc == 0) {
        int n =
            json_unescape_bytes(payload, reinterpret_cast<char*>(bytes), L3_JSON_PAYLOAD_MAX + 1);
        rc = n <= 4 ? -12 : l3_inject_json_frame(&h, bytes, n, 1);
    }
    mem_free(bytes);
    mem_free(copy);
    return rc;
}
