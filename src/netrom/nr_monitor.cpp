// NET/ROM layer 3 for the protocol monitor and the L2Trace report. The
// decoders belong to the router; until it exists they show and add nothing.
#include "netrom/netrom.h"

void l3_monitor_text(uint32_t, const uint8_t*, int) {}
int l3_frame_json(JsonNode*, const uint8_t*, int, int) {
    return 0;
}
