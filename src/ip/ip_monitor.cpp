// IP and ARP for the protocol monitor and the L2Trace report. The decoders
// belong to the node's own IP stack; until it exists they show and add
// nothing, so AX.25 frames carrying IP still trace their AX.25 part.
#include "net/net.h"
#include "ip/ip.h"

void ip_dump(uint32_t, const uint8_t*, int, int) {}
void arp_dump(uint32_t, const uint8_t*, int) {}
int ip_to_json(JsonNode*, const uint8_t*, int) {
    return 0;
}
int arp_to_json(JsonNode*, const uint8_t*, int) {
    return 0;
}
