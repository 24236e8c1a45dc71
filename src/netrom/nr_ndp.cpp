// NDP datagrams over NET/ROM.
#include "netrom/nr.h"

// stand-in: NDP input until NDP is built; consumed.
int ndp_receive(const L3Header*, const uint8_t*, int) {
    return 1;
}
