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

namespace {
// The open text goes upstream, whose readers nobody knows; the sysop's
// (when there is one) only to the local clients logged in as the sysop.
int publish_by_level(const char* topic, const void* open, int open_length, const void* sysop,
                     int sysop_length, int qos, int retain) {
    if (qos > 2) qos = 2;
    Mbuf* body = mqtt_publish_frame(topic, open, open_length, qos, retain);
    if (!body) return -1;
    Mbuf* whole = sysop ? mqtt_publish_frame(topic, sysop, sysop_length, qos, retain) : nullptr;
    int flags = (retain ? 1 : 0) | qos * 2;
    int rc = 0;
    if (mqtt_uplink_running()) {
        Mbuf* f = mqtt_frame_build(MQ_PUBLISH, flags, body->data, body->count, nullptr, 0);
        rc = f ? mqtt_uplink_queue(f) : -1;
        if (rc == 0) g_mqtt_counters.pub_msgs_sent++;
    }
    // Without memory for the sysop's text the sysop gets the open one.
    mqtt_distribute_by_level(topic, body->data, body->count, whole ? whole->data : nullptr,
                             whole ? whole->count : 0, flags & ~1);
    mbuf_free(whole);
    mbuf_free(body);
    return rc;
}
} // namespace

int mqtt_publish_qos(const char* topic, const void* data, int length, int qos, int retain) {
    return publish_by_level(topic, data, length, nullptr, 0, qos, retain);
}

namespace {
void publisher(const char* topic, const void* data, int length, int retain) {
    mqtt_publish_qos(topic, data, length, 0, retain);
}

// Another publisher in ours' place (a test's capture) gets the open text.
void publisher_by_level(const char* topic, const void* open, int open_length, const void* sysop,
                        int sysop_length) {
    if (g_mqtt_publisher != publisher)
        mqtt_publish(topic, open, open_length, 0);
    else
        publish_by_level(topic, open, open_length, sysop, sysop_length, 0, 0);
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
    g_mqtt_publisher_by_level = publisher_by_level;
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
