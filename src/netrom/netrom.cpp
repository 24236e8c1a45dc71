#include "netrom/netrom.h"

// stand-in: the ODN directory client until it is built
int odn_start() {
    return -1;
}

// stand-in: the ODN directory client until it is built (no directory stamp to keep)
void odn_save_peers() {}

// stand-in: GlobalNet is not configured until GlobalNet is built
uint32_t gnet_node_address() {
    return 0;
}
