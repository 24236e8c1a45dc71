#include "netrom/netrom.h"

// stand-in: the nodes monitor screen until it is built
int node_monitor_open() {
    return 0;
}

// stand-in: the nodes monitor screen until it is built
void node_monitor_close() {}

// stand-in: the routes monitor screen until the neighbour displays are built
int route_monitor_open() {
    return 0;
}

// stand-in: the routes monitor screen until the neighbour displays are built
void route_monitor_close() {}
