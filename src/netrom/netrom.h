// NET/ROM networking: the entry points the rest of the node calls.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

struct Port;

int nr_init();
void nr_cleanup();
// The circuits still closing (their last data or their close not yet
// answered): 0 when there are none, another value whenever one of them
// moves on (an acknowledgement, a state, a circuit gone).
uint32_t l4_closing_progress();
void nr_timer_second();
void l3_fair_send();
int node_file_load(const char* path);
int node_file_save(const char* path);
// One line of the file (upper-cased in place): 0, -1 when it is refused.
int node_file_line(char* line);
int nr_savenodes_command(CmdCtx& ctx, int argc, char** argv);
int nr_loadnodes_command(CmdCtx& ctx, int argc, char** argv);
int route_add_line(const char* line);
int nr_qualadjust_parse(const char* value);
int odn_start();
// Saves the directory's peers with its stamp (when the client runs).
void odn_save_peers();
int nr_nodes_poll(Port* port);
// Starts a NODES broadcast on one port (a new IP-link neighbour came up).
void nr_nodes_broadcast(Port* port);
int node_count();
#include <cstdint>
// A NODES broadcast (0xFF) or node poll (0xFE) heard from `sender` on the
// port: data after the PID byte.
void nr_nodes_receive(const uint8_t* sender, Port* port, const uint8_t* data, int len);
// The "nr3amon" MQTT feed: a layer 3 packet heard or sent on the port.
struct Ax25Header;
void l3_mqtt_publish(const char* direction, Port* port, const uint8_t* source,
                     const Ax25Header* hdr, const uint8_t* data, int len, int ui);
// Registers NET/ROM's receivers of the NET/ROM PID with the link layer:
// routing broadcasts in UI frames, layer 3 over connected links and over a
// modem's layer-3 link.
void nr_pid_install();
// Gives the statistics rows the node table's figures.
void nr_stats_install();
// A NET/ROM layer 3 frame (data after the PID byte) that arrived over the
// connected AX.25 link with the neighbour `remote` on the port.
void l3_input(Port* port, const uint8_t* remote, const uint8_t* data, int len, int flags);
// The node's GlobalNet address (IPv4), 0 when GlobalNet is not configured.
uint32_t gnet_node_address();
// The TTL GlobalNet datagrams of this node start with.
int gnet_default_ttl();

// Monitor decoder and trace members of a NET/ROM layer 3 packet (data
// after the PID byte; nr_monitor.cpp, nr_feeds.cpp).
struct JsonNode;
void l3_monitor_text(Out* os, uint32_t layers, const uint8_t* data, int length);
int l3_frame_json(JsonNode* tree, const uint8_t* data, int length, int ui);
// The same as members appended to a text (", " before each) for the
// remote-host trace; how many leading bytes they describe (the routing
// body whole, a poll's alias, the layer 3 and 4 headers; 0 for anything
// else).
int l3_frame_json_text(char* text, size_t size, const uint8_t* data, int length);

// NET/ROM's top-level configuration keywords (registered at start-up).
struct CfgMainRow;
extern const CfgMainRow g_netrom_cfg_rows[];

// Circuits as session transport (stream kind 3), and the node lookup behind
// CONNECT: 1 with the node's callsign when a route exists, 0 when the node
// is known without one, -1 when unknown.
struct StreamOps;
extern const StreamOps g_l4_stream_ops;
int nr_node_lookup(const char* name, uint8_t call[7]);
