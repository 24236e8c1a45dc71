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

// A message whose text depends on who reads it: `open` for readers who
// have not logged in (and for the upstream broker, whose readers nobody
// knows), `sysop` for the broker's clients that logged in as the sysop.
// Until the MQTT layer installs its publisher of two texts, the open one
// goes to the plain publisher. Never retained.
using MqttPublisherByLevel = void (*)(const char* topic, const void* open, int open_length,
                                      const void* sysop, int sysop_length);
extern MqttPublisherByLevel g_mqtt_publisher_by_level;
void mqtt_publish_by_level(const char* topic, const void* open, int open_length, const void* sysop,
                           int sysop_length);

// Whether the installed publisher would deliver a message to anyone now,
// so that a message nobody gets is not built. The MQTT layer answers for
// its own publisher (its upstream client runs, or a local client has a
// subscription); without an answer every publisher counts as heard.
using MqttAudience = bool (*)(MqttPublisher publisher);
extern MqttAudience g_mqtt_audience;
bool mqtt_heard();

// MQTT feeds with subscribers: two bits per feed kind (rcvd, then sent),
// recomputed by the broker from the subscriptions. Publishers test their
// feed's bit before they build a message.
enum MqttFeed {
    MQTT_FEED_KISS, MQTT_FEED_KISSMON, MQTT_FEED_AX25, MQTT_FEED_AXMON, MQTT_FEED_NR3A,
    MQTT_FEED_NR3AMON, MQTT_FEED_NR3B, MQTT_FEED_NR3BMON, MQTT_FEED_NR4MON, MQTT_FEED_IPV4,
    MQTT_FEED_IP4MON, MQTT_FEED_UDPMON
};
extern uint32_t g_mqtt_feed_flags;
// Set while a broker client follows the node's L2Trace reports.
extern uint32_t g_mqtt_l2trace;
constexpr uint32_t mqtt_feed_bit(int feed, int sent) { return 1u << (2 * feed + (sent ? 1 : 0)); }

// Serialises and publishes a JSON tree, then frees it (also on failure).
void mqtt_publish_json(const char* topic, JsonNode* tree, int retain);

// The broker's and the upstream client's counters, kept by the MQTT layer
// and shown by the statistics.
struct MqttBrokerCounters {
    uint32_t clients_now, clients_peak, clients_total, subscribers, num_topics, max_topics;
    uint32_t msgs_rcvd, pkts_rcvd, bytes_rcvd, msgs_sent, pkts_sent, bytes_sent;
    uint32_t dropped;       // frames not queued for a client that was too far behind
    uint32_t frames_queued; // frames waiting in the broker sessions' queues
    uint32_t retained;      // retained messages held
    // The upstream client's side.
    uint32_t pub_connected, pub_pkts_rcvd, pub_pkts_sent, pub_msgs_rcvd, pub_msgs_sent,
        pub_bytes_rcvd, pub_bytes_sent, pub_queued;
};
extern MqttBrokerCounters g_mqtt_counters;

// The counters as the statistics name them, in the order they are shown.
struct MqttCounterRow {
    const char* name;
    uint32_t MqttBrokerCounters::*field;
};
constexpr MqttCounterRow k_mqtt_broker_rows[] = {
    {"clientsNow", &MqttBrokerCounters::clients_now},
    {"clientsPeak", &MqttBrokerCounters::clients_peak},
    {"clientsTotal", &MqttBrokerCounters::clients_total},
    {"subscribers", &MqttBrokerCounters::subscribers},
    {"numTopics", &MqttBrokerCounters::num_topics},
    {"maxTopics", &MqttBrokerCounters::max_topics},
    {"msgsRcvd", &MqttBrokerCounters::msgs_rcvd},
    {"msgsSent", &MqttBrokerCounters::msgs_sent},
    {"pktsRcvd", &MqttBrokerCounters::pkts_rcvd},
    {"pktsSent", &MqttBrokerCounters::pkts_sent},
    {"bytesRcvd", &MqttBrokerCounters::bytes_rcvd},
    {"bytesSent", &MqttBrokerCounters::bytes_sent}};
constexpr MqttCounterRow k_mqtt_publisher_rows[] = {
    {"pktsRcvd", &MqttBrokerCounters::pub_pkts_rcvd},
    {"pktsSent", &MqttBrokerCounters::pub_pkts_sent},
    {"msgsRcvd", &MqttBrokerCounters::pub_msgs_rcvd},
    {"msgsSent", &MqttBrokerCounters::pub_msgs_sent},
    {"bytesRcvd", &MqttBrokerCounters::pub_bytes_rcvd},
    {"bytesSent", &MqttBrokerCounters::pub_bytes_sent}};
