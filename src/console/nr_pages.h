// The NET/ROM pages of the operator console (nr_pages.cpp): the nodes
// monitor and the routes monitor, each with its copy for remote viewers.
#pragma once
#include <cstdint>

// 0, or -2 when a page cannot be made ("Not enough memory").
int node_monitor_open();
void node_monitor_close();
// The map of the copies someone looks at, redrawn.
void node_monitor_update();
int route_monitor_open();
void route_monitor_close();
// The routes' activity rates folded in, then the copies someone looks at
// redrawn.
void route_monitor_update();
// Once a second from the status page.
void nr_pages_second();

struct NodeHealth {
    char ch;
    int colour;
};
// The character and colour of a node by its obsolescence count.
NodeHealth node_health_char(int count);

// The status page's NET/ROM strips: a glyph and its colour (on black) per
// position for at most width positions; the number filled.
// One per neighbour by its link state: "#" open, "!" otherwise.
int route_status_bar(char* glyphs, uint8_t* attrs, int width);
// One per layer 4 circuit by its state and retries.
int l4_status_bar(char* glyphs, uint8_t* attrs, int width);
// The node counts of the Nodes strip; false without a node table.
bool nr_node_kinds(int* total, int* quality_only, int* both, int* time_only);
// The layer 3 links, each with its queue.
int nr_l3_queue_count();
