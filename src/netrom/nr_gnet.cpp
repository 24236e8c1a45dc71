// GlobalNet datagrams over NET/ROM.
#include "netrom/nr.h"

// stand-in: GlobalNet input until GlobalNet is built; consumed.
int gnet_receive(const L3Header*, const uint8_t*, int) {
    return 1;
}

// stand-in: GlobalNet clean-up until GlobalNet is built
void gnet_cleanup() {}

// stand-in: GlobalNet datagrams until GlobalNet routing is built; nothing
// can be sent (circuits of kind 1 retry and time out).
int gnet_send(uint32_t, uint32_t, int, int, const uint8_t*, int) {
    return -5;
}
