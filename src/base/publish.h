// Publishing on the node's MQTT topics. Every layer may publish; the MQTT
// broker and client install the publisher when they start. Until then, and
// for feeds nobody subscribes to, nothing is built or sent.
#pragma once
#include <cstdint>

struct JsonNode;

// Delivers one message to the broker and the client; set by the MQTT layer.
using MqttPublisher = void (*)(const char* topic, const void* data, int length, int retain);
extern MqttPublisher g_mqtt_publisher;

// One message on a topic; nothing happens while no publisher is installed.
void mqtt_publish(const char* topic, const void* data, int length, int retain);

// MQTT feeds with subscribers: two bits per feed kind (rcvd, then sent),
// recomputed by the broker from the subscriptions. Publishers test their
// feed's bit before they build a message.
enum MqttFeed {
    MQTT_FEED_KISS, MQTT_FEED_KISSMON, MQTT_FEED_AX25, MQTT_FEED_AXMON, MQTT_FEED_NR3A,
    MQTT_FEED_NR3AMON, MQTT_FEED_NR3B, MQTT_FEED_NR3BMON, MQTT_FEED_NR4MON, MQTT_FEED_IPV4,
    MQTT_FEED_IP4MON, MQTT_FEED_UDPMON
};
extern uint32_t g_mqtt_feed_flags;
constexpr uint32_t mqtt_feed_bit(int feed, int sent) { return 1u << (2 * feed + (sent ? 1 : 0)); }

// Serialises and publishes a JSON tree, then frees it (also on failure).
void mqtt_publish_json(const char* topic, JsonNode* tree, int retain);
