// MQTT frames: assembling them from a byte stream, building them, topic
// matching, and the frames the node's own clients send.
#include <cstdio>
#include <cstring>

#include "base/check.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/reader.h"
#include "base/settings.h"
#include "mqtt/mqtt.h"

namespace {
constexpr const char* k_frame_names[16] = {
    "RESERVED0", "CONNECT", "CONNACK", "PUBLISH",  "PUBACK",  "PUBREC",   "PUBREL",  "PUBCOMP",
    "SUBSCRIBE", "SUBACK",  "UNSUB",   "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONN", "RESERVED2"};

uint16_t s_publish_id;
uint16_t s_subscribe_id;

uint16_t next_id(uint16_t* counter) {
    if (++*counter == 0) *counter = 1;
    return *counter;
}

void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
} // namespace

const char* mqtt_frame_name(int type) {
    return k_frame_names[type & 15];
}

uint16_t mqtt_next_publish_id() {
    return next_id(&s_publish_id);
}

uint16_t mqtt_next_subscribe_id() {
    return next_id(&s_subscribe_id);
}

void mqtt_reader_init(MqttReader* r) {
    r->frame = r->inline_buf;
    r->fill = r->header = r->remaining = 0;
}

void mqtt_reader_reset(MqttReader* r) {
    if (r->frame != r->inline_buf) mem_free(r->frame);
    mqtt_reader_init(r);
}

int mqtt_reader_feed(MqttReader* r, uint8_t byte) {
    if (r->header == 0) {
        // Still in the fixed header: the type byte, then 1..4 length bytes.
        r->inline_buf[r->fill++] = byte;
        if (r->fill < 2) return MQTT_RD_MORE;
        Reader rd;
        reader_init(&rd, r->inline_buf + 1, r->fill - 1);
        uint32_t value;
        ReadResult got = reader_varlen(&rd, MQTT_LENGTH_BYTES_MAX, &value);
        if (got == READ_SHORT) return MQTT_RD_MORE;
        if (got != READ_OK || value > static_cast<uint32_t>(MQTT_FRAME_MAX))
            return MQTT_RD_BAD_LENGTH;
        int length = static_cast<int>(value);
        r->header = r->fill;
        r->remaining = length;
        if (r->header + length > MQTT_INLINE) {
            auto* heap = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(r->header + length)));
            if (!heap) return MQTT_RD_NOMEM;
            std::memcpy(heap, r->inline_buf, static_cast<size_t>(r->fill));
            r->frame = heap;
        }
    } else {
        // Body bytes come only while the frame is short of its length.
        QN_ASSERT(r->fill < r->header + r->remaining);
        r->frame[r->fill++] = byte;
    }
    return r->fill == r->header + r->remaining ? MQTT_RD_FRAME : MQTT_RD_MORE;
}

ReadResult mqtt_publish_parse(const uint8_t* body, int length, int qos, MqttPublishParts* out) {
    Reader rd;
    reader_init(&rd, body, length);
    MqttPublishParts p{};
    if (ReadResult got = reader_field16(&rd, &p.topic, &p.topic_len); got != READ_OK) return got;
    if (p.topic_len < 1 || p.topic_len > MQTT_TOPIC_MAX) return READ_BAD_LENGTH;
    if (qos > 0) {
        if (ReadResult got = reader_u16be(&rd, &p.id); got != READ_OK) return got;
    }
    p.payload = reader_here(&rd);
    p.payload_len = static_cast<int>(reader_left(&rd));
    *out = p;
    return READ_OK;
}

int mqtt_length_encode(uint8_t* out, int length) {
    if (length < 0 || length > 268435455) return 0;
    int n = 0;
    do {
        uint8_t b = static_cast<uint8_t>(length % 128);
        length /= 128;
        if (length > 0) b |= 0x80;
        out[n++] = b;
    } while (length > 0);
    return n;
}

Mbuf* mqtt_frame_build(int type, int flags, const void* a, int alen, const void* b, int blen) {
    if (alen < 0 || blen < 0) return nullptr;
    uint8_t head[5];
    head[0] = static_cast<uint8_t>((type << 4) | (flags & 15));
    int n = mqtt_length_encode(head + 1, alen + blen);
    if (n == 0) return nullptr;
    Mbuf* m = mbuf_alloc(1 + n + alen + blen);
    if (!m) return nullptr;
    std::memcpy(m->data, head, static_cast<size_t>(1 + n));
    m->count = 1 + n;
    if (alen) std::memcpy(m->data + m->count, a, static_cast<size_t>(alen));
    m->count += alen;
    if (blen) std::memcpy(m->data + m->count, b, static_cast<size_t>(blen));
    m->count += blen;
    return m;
}

int mqtt_frame_queue(Mbuf** queue, int type, int flags, const void* body, int length) {
    Mbuf* m = mqtt_frame_build(type, flags, body, length, nullptr, 0);
    if (!m) return -1;
    list_append(queue, m);
    return 0;
}

int mqtt_topic_match(const char* topic, const char* filter) {
    // Level by level. A '+' takes one level (which may be empty); a '#' as
    // the last level takes whatever non-empty rest the topic has, so "a/#"
    // matches "a/b" and "a/b/c" but neither "a" nor "a/".
    const char* t = topic;
    const char* f = filter;
    if (!*t) return 0;
    for (;;) {
        const char* fe = std::strchr(f, '/');
        size_t flen = fe ? static_cast<size_t>(fe - f) : std::strlen(f);
        if (flen == 1 && f[0] == '#' && !fe) return *t != 0;
        const char* te = std::strchr(t, '/');
        size_t tlen = te ? static_cast<size_t>(te - t) : std::strlen(t);
        if (!(flen == 1 && f[0] == '+') && (flen != tlen || std::memcmp(f, t, flen) != 0)) return 0;
        if (!fe && !te) return 1;
        if (!fe || !te) return 0;
        f = fe + 1;
        t = te + 1;
    }
}

int mqtt_topic_split(char* text, char** levels, int max) {
    if (!text || !*text || max <= 0) return 0;
    int n = 0;
    levels[n++] = text;
    for (char* p = text; *p && n < max; p++)
        if (*p == '/') {
            *p = 0;
            levels[n++] = p + 1;
        }
    return n;
}

Mbuf* mqtt_publish_frame(const char* topic, const void* data, int length, int qos, int retain) {
    size_t tlen = std::strlen(topic);
    if (length < 0 || tlen == 0 || tlen > MQTT_TOPIC_MAX) return nullptr;
    Mbuf* m = mbuf_alloc(static_cast<int>(tlen) + length + 4);
    if (!m) return nullptr;
    put16(m->data, static_cast<int>(tlen));
    std::memcpy(m->data + 2, topic, tlen);
    m->count = 2 + static_cast<int>(tlen);
    // No log line per message: publishing runs inside other modules' work
    // (a session's start among them), and at full rate the log would cost
    // more than the message.
    (void)retain;
    if (qos > 0) {
        put16(m->data + m->count, mqtt_next_publish_id());
        m->count += 2;
    }
    if (length > 0) std::memcpy(m->data + m->count, data, static_cast<size_t>(length));
    m->count += length;
    return m;
}

int mqtt_connect_frame(uint8_t* buffer, uint32_t client_number, int keep_alive) {
    char id[32];
    int idlen = std::snprintf(id, sizeof id, "qnl%s-%lx", g_nodecall,
                              static_cast<unsigned long>(client_number));
    if (idlen < 0 || idlen >= static_cast<int>(sizeof id)) idlen = static_cast<int>(sizeof id) - 1;
    uint8_t* p = buffer;
    *p++ = 0x10;
    *p++ = static_cast<uint8_t>(idlen + 12);
    const uint8_t fixed[] = {0, 4, 'M', 'Q', 'T', 'T', 4, 0x02};
    std::memcpy(p, fixed, sizeof fixed);
    p += sizeof fixed;
    put16(p, keep_alive);
    put16(p + 2, idlen);
    p += 4;
    std::memcpy(p, id, static_cast<size_t>(idlen));
    return static_cast<int>(p - buffer) + idlen;
}

namespace {
int queue_filter_frame(int type, const char* filter, int qos, bool with_qos, Mbuf** queue) {
    size_t flen = std::strlen(filter);
    if (flen == 0 || flen > 65535) return -1;
    uint16_t id = mqtt_next_subscribe_id();
    uint8_t head[4];
    put16(head, id);
    put16(head + 2, static_cast<int>(flen));
    uint8_t q = static_cast<uint8_t>(qos & 3);
    // The filter and the QoS byte as one piece after the identifier.
    Mbuf* tail = mbuf_alloc(static_cast<int>(flen) + 1);
    if (!tail) return -1;
    std::memcpy(tail->data, filter, flen);
    tail->data[flen] = q;
    Mbuf* m =
        mqtt_frame_build(type, 2, head, 4, tail->data, static_cast<int>(flen) + (with_qos ? 1 : 0));
    mbuf_free(tail);
    if (!m) return -1;
    list_append(queue, m);
    log_printf(LOG_MQTT, LVL_DEBUG, with_qos ? "Subscribe [%d] %s" : "Unsub [%d] %s", id, filter);
    return 0;
}
} // namespace

int mqtt_subscribe_frame(const char* filter, int qos, Mbuf** queue) {
    return queue_filter_frame(MQ_SUBSCRIBE, filter, qos, true, queue);
}

int mqtt_unsubscribe_frame(const char* filter, Mbuf** queue) {
    return queue_filter_frame(MQ_UNSUBSCRIBE, filter, 0, false, queue);
}
