// What the web pages and the statistics read from the layers below the web
// server that write them: NET/ROM (netrom/nr_web.cpp) and the node's own IP
// stack (ip/ip_web.cpp, empty tables and zero counts until it is built).
#pragma once
#include <cstdint>

struct JsonNode;
struct Out;

// NET/ROM node and neighbour tables, layer 3 links and layer 4 circuits.
int node_count();
int node_table_size();
int node_suggested_size();
int nr_neighbour_count();
int l3_link_count();
int l4_circuit_count();
void node_stats_text(Out* os);
// HTML into out (at most size bytes, terminated): the length written,
// -1 when it did not fit.
int nr_route_info_html(const char* call, int port, char* out, int size);
int node_stats_html(char* out, int size);
int l4_circuits_html(char* out, int size);
int l4_circuit_html(int id, char* out, int size);
// Finds a node by callsign or alias for the remote node pages: 1 with its
// callsign, 0 when unknown.
int nr_node_find_name(const char* name, char* call, int size);
int node_stats_json(JsonNode* parent);
int l3_stats_json(JsonNode* parent);
int l4_stats_json(JsonNode* parent);

// The node's own TCP/IP stack and its intrusion detection.
int tcp_connection_count();
int ip_route_count();
void ids_report(Out* os);
int tcp_stats_json(JsonNode* parent);
int ip_stats_json(JsonNode* parent);
int ids_stats_json(JsonNode* parent);

// AX.25 links now (the link list's length).
int l2_link_count();

// The link layer's heard list page and AX.25 resource (link/heard.h, which
// this layer cannot include while it still reaches above itself).
struct JsonNode;
struct Out;
int mh_html_port(int port, char* out, int size);
int ax25_api_get(JsonNode** out, int nseg, char** segments, int port);
int ax25_api_post(Out* caller, int nseg, char** segments, const char* body);
