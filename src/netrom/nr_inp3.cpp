// INP3 routing.
#include "netrom/nr.h"
#include "netrom/nr_stand_ins.h"

uint32_t g_inp3_last_full;

// stand-in: INP3 routing information input until INP3 is built; the frame
// is consumed.
void inp3_rif_receive(Port*, const uint8_t*, const uint8_t*, int) {}

// stand-in: INP3 broadcasts until INP3 is built
void inp3_tick(int) {}

// The trip time of a slot as INP3 counts it: the neighbour's link trip time
// added, 60000 (unreachable) at most.
int inp3_slot_trip_time(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return 1;
    if (!s->trip_time) return 0;
    if (!s->route || !s->route->link_tt) return 60000;
    int t = s->trip_time + s->route->link_tt;
    return t > 60000 ? 60000 : t;
}
