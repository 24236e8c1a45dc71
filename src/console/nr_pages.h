// The NET/ROM pages of the operator console (nr_pages.cpp): the nodes
// monitor and the routes monitor, each with its copy for remote viewers.
#pragma once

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
