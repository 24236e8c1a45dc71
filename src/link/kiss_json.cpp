// KISS frames as JSON: the MQTT copies of frames a KISS interface sends and
// receives (raw, and the monitor's JSON object), and frames built from a
// flat JSON description (the MQTT put "kissmon").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/kiss.h"
#include "platform/platform.h"
#include "base/publish.h"

namespace {

constexpr int JSON_PAIRS_MAX = 20;
constexpr int JSON_BAD_FIELD = -12;
constexpr int JSON_FRAME_BUF = 2048;
constexpr int JSON_DATA_MAX = 2040;

struct Fields {
    JsonPair pairs[JSON_PAIRS_MAX];
    int count;
    const char* get(const char* name) const { return json_pair_lookup(name, count, pairs); }
};

// A whole decimal number within lo..hi, or `fallback` when the field is
// absent; false for anything else. The pair reader leaves the closing brace
// on the last unquoted value of a message.
bool number_in(const char* text, long lo, long hi, long fallback, long* out) {
    if (!text) {
        *out = fallback;
        return fallback >= lo;
    }
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || (*end && std::strcmp(end, "}") != 0) || n < lo || n > hi) return false;
    *out = n;
    return true;
}

// Builds the frame a description asks for; its length, or a negative result.
int build(const Fields& f, uint8_t* out) {
    long channel, type, n;
    if (!number_in(f.get("channel"), 0, 15, 0, &channel)) return JSON_BAD_FIELD;
    if (!number_in(f.get("frameType"), 0, 255, 0, &type)) return JSON_BAD_FIELD;
    int len = 1;
    const char* data = f.get("data");
    switch (type) {
    case KISS_CMD_POLL: break;
    case KISS_CMD_ACK:
        if (!number_in(f.get("frameId"), 0, 0xFFFF, -1, &n)) return JSON_BAD_FIELD;
        out[len++] = static_cast<uint8_t>(n & 0xFF);
        out[len++] = static_cast<uint8_t>(n >> 8);
        break;
    case KISS_CMD_TXDELAY: case KISS_CMD_PERSIST: case KISS_CMD_SLOTTIME: case KISS_CMD_TXTAIL:
    case KISS_CMD_FULLDUP:
        if (!number_in(f.get("value"), 0, 255, -1, &n)) return JSON_BAD_FIELD;
        out[len++] = static_cast<uint8_t>(n);
        break;
    case KISS_CMD_DATA:
        if (!data) return JSON_BAD_FIELD;
        break;
    default: return JSON_BAD_FIELD;
    }
    out[0] = static_cast<uint8_t>(channel << 4 | type);
    if (data && (type == KISS_CMD_DATA || type == KISS_CMD_ACK))
        len += json_unescape_bytes(data, reinterpret_cast<char*>(out + len), JSON_DATA_MAX + 1);
    return len;
}

} // namespace

JsonNode* kiss_frame_json(JsonNode* obj, const Interface* i, const uint8_t* frame, int length) {
    KissFrameInfo fi;
    if (!obj || !i || kiss_frame_info(frame, length, i->kissopts & KISS_OPT_CHECKSUM, &fi) < 0) return nullptr;
    json_add_string(obj, "time", util_fmt_iso8601(node_time_now()));
    json_add_int(obj, "iface", i->number);
    json_add_int(obj, "ctrl", frame[0]);
    json_add_int(obj, "channel", fi.channel);
    json_add_int(obj, "frameType", fi.frame_type);
    json_add_string(obj, "type", kiss_cmd_name(fi.frame_type));
    if (fi.value >= 0) json_add_int(obj, "value", fi.value);
    if (fi.frame_id >= 0) json_add_int(obj, "frameId", fi.frame_id);
    if (fi.payload_len > 0) {
        json_add_int(obj, "dlen", fi.payload_len);
        json_add_blob(obj, "data", frame + fi.payload_off, fi.payload_len);
    }
    return obj;
}

void kiss_mqtt_monitor(const char* direction, const Interface* i, const uint8_t* frame, int length) {
    KissFrameInfo fi;
    if (!i || kiss_frame_info(frame, length, false, &fi) < 0) return;
    JsonNode* obj = json_new_object();
    char* text = nullptr;
    if (kiss_frame_json(obj, i, frame, length)) {
        int size = json_length(obj, 1) + 1;
        text = static_cast<char*>(mem_alloc(static_cast<size_t>(size)));
    }
    if (text) {
        int n = json_print(obj, text);
        char topic[96];
        std::snprintf(topic, sizeof topic, "quarnel/kissmon/%s/%s/%d/%s", g_nodecall, direction, i->number,
                      kiss_cmd_name(fi.frame_type));
        mqtt_publish(topic, text, n, 0);
        mem_free(text);
    }
    json_free(obj);
}

void kiss_mqtt_copy(bool sent, const Interface* i, const uint8_t* frame, int length) {
    if (!i || !frame || length < 1) return;
    const char* direction = sent ? "sent" : "rcvd";
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_KISS, sent)) {
        char topic[64];
        std::snprintf(topic, sizeof topic, "quarnel/kiss/%s/%s/%d", g_nodecall, direction, i->number);
        mqtt_publish(topic, frame, length, 0);
    }
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_KISSMON, sent)) kiss_mqtt_monitor(direction, i, frame, length);
}

int kiss_json_send(Interface* i, const char* text) {
    if (!i || !text) return -1;
    char* copy = mem_strdup(text);
    auto* frame = static_cast<uint8_t*>(mem_alloc(JSON_FRAME_BUF));
    int rc = -2;
    if (copy && frame) {
        Fields f{};
        f.count = json_pairs_read(copy, f.pairs, JSON_PAIRS_MAX);
        rc = build(f, frame);
        if (rc > 0) rc = kiss_send_raw(i, frame, rc);
    }
    mem_free(copy);
    mem_free(frame);
    return rc;
}
