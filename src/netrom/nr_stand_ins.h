// Entry points of the later NET/ROM parts that layer 3 calls: layer 4,
// NCMP, INP3, link supervision and record route, GlobalNet, NDP and the
// monitor feeds. Each lives in the file of its part; until that part is
// built the file holds the least that layer 3 needs of it.
#pragma once
#include <cstdint>

struct L3Header;
struct Port;
struct NetromRoute;
struct CallListEntry;

// Layer 4 (nr_l4.cpp).
int l4_init();
void l4_cleanup();
int l4_input(const L3Header* hdr, const uint8_t* payload, int length, int service);
int l4_is_listed_connreq(const uint8_t* payload, int length, const CallListEntry* list);
// NCMP (nr_ncmp.cpp).
const char* ncmp_reason_name(int reason);
void ncmp_send_unreachable(const L3Header* hdr, int reason);
int ncmp_receive(const L3Header* hdr, const uint8_t* payload, int length, int local);
void ncmp_init();
void ncmp_cleanup();
void ncmp_daemon_start();
// INP3 (nr_inp3.cpp).
void inp3_rif_receive(Port* port, const uint8_t* source, const uint8_t* data, int length);
void inp3_tick(int full);
// Link supervision and record route (nr_supervise.cpp).
void route_supervise_step(NetromRoute* r);
void l3_rtt_receive(NetromRoute* r, const L3Header* hdr, const uint8_t* payload, int length);
int l3_nrr_receive(const L3Header* hdr, const uint8_t* payload, int length, int local);
// GlobalNet and NDP (nr_gnet.cpp, nr_ndp.cpp).
int gnet_receive(const L3Header* hdr, const uint8_t* payload, int length);
void gnet_cleanup();
int gnet_send(uint32_t dest, uint32_t source, int ttl, int protocol, const uint8_t* data,
              int length);
int ndp_receive(const L3Header* hdr, const uint8_t* payload, int length);
// Monitor feeds of layer 3 (nr_monitor.cpp).
void l3_mqtt_json_publish(const char* direction, const L3Header* hdr, const uint8_t* payload,
                          int length);
void nr_nodes_mqtt_sent(Port* port, const uint8_t* frame, int length);
