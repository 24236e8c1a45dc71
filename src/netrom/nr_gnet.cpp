// GlobalNet datagrams over NET/ROM.
#include "netrom/nr.h"
#include "netrom/nr_stand_ins.h"

// stand-in: GlobalNet input until GlobalNet is built; consumed.
int gnet_receive(const L3Header*, const uint8_t*, int) {
    return 1;
}

// stand-in: GlobalNet clean-up until GlobalNet is built
void gnet_cleanup() {}
