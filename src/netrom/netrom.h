// NET/ROM networking: the entry points the rest of the node calls. The router,
// node table and circuits are built later; until then these keep the node's
// start-up, shutdown and housekeeping order intact.
#pragma once

struct Port;

int nr_init();
void nr_cleanup();
void nr_timer_second();
void l3_fair_send();
int node_file_load(const char* path);
int node_file_save(const char* path);
int route_add_line(const char* line);
int node_monitor_open();
void node_monitor_close();
int route_monitor_open();
void route_monitor_close();
void nr_qualadjust_parse(const char* value);
int odn_start();
int nr_nodes_poll(Port* port);
int node_count();
