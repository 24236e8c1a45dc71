// INP3 routing.
#include "netrom/nr.h"
#include "netrom/nr_stand_ins.h"

uint32_t g_inp3_last_full;

// stand-in: INP3 routing information input until INP3 is built; the frame
// is consumed.
void inp3_rif_receive(Port*, const uint8_t*, const uint8_t*, int) {}

// stand-in: INP3 broadcasts until INP3 is built
void inp3_tick(int) {}
