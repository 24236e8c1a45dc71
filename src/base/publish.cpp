// Publishing on MQTT through the installed publisher; a JSON tree is
// serialised once, then freed.
#include "base/json.h"
#include "base/mem.h"
#include "base/publish.h"

uint32_t g_mqtt_feed_flags;
uint32_t g_mqtt_l2trace;
MqttBrokerCounters g_mqtt_counters;
MqttPublisher g_mqtt_publisher;
MqttAudience g_mqtt_audience;
MqttPublisherByLevel g_mqtt_publisher_by_level;

bool mqtt_heard() {
    return g_mqtt_publisher && (!g_mqtt_audience || g_mqtt_audience(g_mqtt_publisher));
}

void mqtt_publish(const char* topic, const void* data, int length, int retain) {
    if (g_mqtt_publisher) g_mqtt_publisher(topic, data, length, retain);
}

void mqtt_publish_by_level(const char* topic, const void* open, int open_length, const void* sysop,
                           int sysop_length) {
    if (g_mqtt_publisher_by_level)
        g_mqtt_publisher_by_level(topic, open, open_length, sysop, sysop_length);
    else
        mqtt_publish(topic, open, open_length, 0);
}

void mqtt_publish_json(const char* topic, JsonNode* tree, int retain) {
    if (!tree) return;
    int size = json_length(tree, 1) + 1;
    char* text = size > 0 ? static_cast<char*>(mem_alloc(static_cast<size_t>(size))) : nullptr;
    if (text) {
        int n = json_print(tree, text);
        mqtt_publish(topic, text, n, retain);
        mem_free(text);
    }
    json_free(tree);
}
