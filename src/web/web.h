// Web server, statistics, MQTT and MTP: the entry points the rest of the node calls.
#pragma once
#include <cstdint>

struct StatsCounters {
    uint32_t timer_overruns;
    uint32_t longest_pass_ms;
    uint32_t reboots;
    uint32_t udp_sent, udp_send_failures;
    uint32_t tcp_socket_failures;
    int32_t highest_socket;
    uint64_t host_udp_out, host_tcp_out, host_tcp_in;
    uint64_t node_in, node_out;
    uint32_t refused_connections, failed_connections;
    uint32_t banned_connects[128]; // per listener service number (below 128)
    uint32_t connections[128];     // accepted connections per service
};
extern StatsCounters g_stats;

void stats_count_banned_connect(int service);
int stats_save();
void mqtt_publish(const char* topic, const void* data, int length, int retain);
void mqtt_client_start();
void mqtt_client_stop();
extern int g_mqtt_client_enabled;
int mtp_init();
void mtp_shutdown();
void mtp_delivery_poll();
int mapd_start(int kind);
void snmp_config_port(const char* value);
void http_robots_check();

// WebSocket: one text frame to a session whose connection was upgraded.
struct Session;
int ws_send_text(Session* s, const char* text, int length);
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
struct JsonNode;
void mqtt_publish_json(const char* topic, JsonNode* tree, int retain);
