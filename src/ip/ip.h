// The node's own TCP/IP stack: the entry points the rest of the node calls.
// The stack is built later; until then these keep start-up, shutdown and
// housekeeping order intact.
#pragma once
#include <cstdint>

struct Port;

int ip_init();
void ip_deinit();
int ip_load_routes();
int ids_screens_init();
void ids_screens_free();
void dns_server_add_text(int argc, char** argv);
void ddns_poll();
void tcp_sweep();
void icmp_host_poll();
int ppp_start(Port* port);
// IPv4 input from a port: origin 1 when addressed to a registered call or
// over a link, 0 for a broadcast. The buffer stays the caller's.
void ip_input(Port* port, const uint8_t* data, int len, int origin);
void arp_input(Port* port, const uint8_t* data, int len);
// Registers the IP and ARP receivers with the link layer (UI and I frames
// by PID, and the packets of Ethernet and SLIP).
void ip_pid_install();
// Starts the DHCP client on the port; negative on failure.
int dhcp_start(Port* port);
// The top-level keywords of the node's TCP/IP.
struct CfgMainRow;
extern const CfgMainRow g_ip_cfg_rows[];

// Monitor decoders and L2Trace members of IP and ARP (ip_monitor.cpp).
// Stand-ins until the node's own stack lands: nothing is shown or added.
struct JsonNode;
void ip_dump(uint32_t layers, const uint8_t* data, int length, int whole);
void arp_dump(uint32_t layers, const uint8_t* data, int length);
int ip_to_json(JsonNode* tree, const uint8_t* data, int length);
int arp_to_json(JsonNode* tree, const uint8_t* data, int length);
