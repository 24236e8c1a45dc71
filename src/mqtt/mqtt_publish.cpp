// The node's own publications: to the upstream broker while its client
// runs and to every local subscriber whose filter matches.
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/settings.h"
#include "mqtt/mqtt.h"

int mqtt_publish_qos(const char* topic, const void* data, int length, int qos, int retain) {
    if (qos > 2) qos = 2;
    Mbuf* body = mqtt_publish_frame(topic, data, length, qos, retain);
    if (!body) return -1;
    int flags = (retain ? 1 : 0) | qos * 2;
    int rc = 0;
    if (mqtt_uplink_running()) {
        Mbuf* f = mqtt_frame_build(MQ_PUBLISH, flags, body->data, body->count, nullptr, 0);
        rc = f ? mqtt_uplink_queue(f) : -1;
        if (rc == 0) g_mqtt_counters.pub_msgs_sent++;
    }
    mqtt_distribute(topic, body->data, body->count, flags & ~1);
    mbuf_free(body);
    return rc;
}

namespace {
void publisher(const char* topic, const void* data, int length, int retain) {
    mqtt_publish_qos(topic, data, length, 0, retain);
}

// Ours reaches the upstream broker while its client runs and the local
// clients that subscribe to anything (which filters match is left to the
// delivery). Another publisher (a test's capture) hears everything.
bool audience(MqttPublisher p) {
    return p != publisher || mqtt_uplink_running() || g_mqtt_counters.subscribers > 0;
}
} // namespace

void mqtt_publish_install() {
    g_mqtt_publisher = publisher;
    g_mqtt_audience = audience;
}

int mqtt_publish_text(const char* topic, const char* text) {
    return mqtt_publish_qos(topic, text, static_cast<int>(std::strlen(text)), 0, 0);
}

int mqtt_publish_event(const char* name, const char* key, const char* value) {
    char topic[MQTT_TOPIC_MAX + 1];
    int n = std::snprintf(topic, sizeof topic, "quarnel/event/%s/%s", g_nodecall, name);
    if (n < 0 || n >= static_cast<int>(sizeof topic)) return -1;
    char text[512];
    int len = std::snprintf(text, sizeof text, "{");
    len += json_fmt_string(text + len, sizeof text - static_cast<size_t>(len), key, value);
    if (len + 2 > static_cast<int>(sizeof text)) return -1;
    text[len++] = '}';
    text[len] = 0;
    return mqtt_publish_qos(topic, text, len, 0, 0);
}

int mqtt_publish_status(int online) {
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/status", g_nodecall);
    const char* text = online ? "online" : "offline";
    return mqtt_publish_qos(topic, text, static_cast<int>(std::strlen(text)), 0, 1);
}

int mqtt_publish_session(MqttSession* m, Out* os, const char* topic, const void* data, int length,
                         int retain) {
    Mbuf* body = mqtt_publish_frame(topic, data, length, m ? 1 : 0, retain);
    if (!body) return -1;
    if (m) {
        Mbuf* f =
            mqtt_frame_build(MQ_PUBLISH, 2 | (retain ? 1 : 0), body->data, body->count, nullptr, 0);
        if (f) {
            log_printf(LOG_MQTT, LVL_DEBUG, "Queuing for session %d", 0);
            mqtt_session_queue(m, f);
        }
    } else {
        out_write(os, body->data, body->count);
    }
    g_mqtt_counters.pkts_sent++;
    g_mqtt_counters.bytes_sent += static_cast<uint32_t>(length + 2);
    mbuf_free(body);
    return 0;
}

int mqtt_inject(const JsonNode* json) {
    const char* topic = json_get_value(json, "topic");
    const char* payload = json_get_value(json, "payload");
    if (!topic || !*topic || !payload || !*payload) return -12;
    Mbuf* body = mqtt_publish_frame(topic, payload, static_cast<int>(std::strlen(payload)), 0, 0);
    if (!body) return -12;
    mqtt_distribute(topic, body->data, body->count, 0);
    mbuf_free(body);
    return 0;
}
