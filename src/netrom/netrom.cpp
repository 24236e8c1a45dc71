#include "netrom/netrom.h"

// No router yet: nothing to start, save or time.
int nr_init() { return 0; }
void nr_cleanup() {}
void nr_timer_second() {}
void l3_fair_send() {}
int node_file_load(const char*) { return -1; }
int node_file_save(const char*) { return 0; }
int route_add_line(const char*) { return 0; }
int node_monitor_open() { return 0; }
void node_monitor_close() {}
int route_monitor_open() { return 0; }
void route_monitor_close() {}
void nr_qualadjust_parse(const char*) {}
int odn_start() { return -1; }
int nr_nodes_poll(Port*) { return -1; }
void nr_nodes_broadcast(Port*) {}
int node_count() { return 0; }
void nr_nodes_receive(const uint8_t*, Port*, const uint8_t*, int) {}
void l3_mqtt_publish(const char*, Port*, const uint8_t*, const Ax25Header*, const uint8_t*, int, int) {}
void l3_input(Port*, const uint8_t*, const uint8_t*, int, int) {}
// GlobalNet is not configured in this build.
uint32_t gnet_node_address() { return 0; }
