// Neighbour link supervision (L3RTT, keep-alive) and record route.
#include "netrom/nr.h"
#include "netrom/nr_stand_ins.h"

// stand-in: the 10-second supervision step until link supervision is built;
// the monitored time still grows so uptime figures have their base.
void route_supervise_step(NetromRoute* r) {
    r->mon_secs += 10;
}

// stand-in: L3RTT probes until link supervision is built; consumed.
void l3_rtt_receive(NetromRoute*, const L3Header*, const uint8_t*, int) {}

// stand-in: record route until link supervision is built. A request for
// this node is consumed; one in transit is relayed.
int l3_nrr_receive(const L3Header*, const uint8_t*, int, int local) {
    return local ? 1 : 0;
}

void node_update_rtt(uint16_t* rtt, int32_t sample_ms) {
    if (!rtt || sample_ms < 0) return;
    int64_t v = sample_ms;
    if (*rtt) v = (v + 70 * static_cast<int64_t>(*rtt)) / 8;
    *rtt = v > 655345 ? 0xFFFF : static_cast<uint16_t>((v + 5) / 10);
}
