#include "web/web.h"

StatsCounters g_stats;
int g_mqtt_client_enabled;

void stats_count_banned_connect(int service) {
    if (service >= 0 && service < 128) g_stats.banned_connects[service]++;
}
int stats_save() { return 0; }
void mqtt_publish(const char*, const void*, int, int) {}
void mqtt_client_start() {}
void mqtt_client_stop() {}
int mtp_init() { return 0; }
void mtp_shutdown() {}
void mtp_delivery_poll() {}
int mapd_start(int) { return -1; }
void snmp_config_port(const char*) {}
void http_robots_check() {}
