// IP and ARP for the protocol monitor and the L2Trace report. The decoders
// belong to the node's own IP stack; until it exists they show and add
// nothing, so AX.25 frames carrying IP still trace their AX.25 part.
#include "net/net.h"
#include "ip/ip.h"

// stand-in: IP monitor decoder until the IP stack is built
void ip_dump(uint32_t, const uint8_t*, int, int) {}
// stand-in: ARP monitor decoder until the IP stack is built
void arp_dump(uint32_t, const uint8_t*, int) {}
// stand-in: IP members of trace reports until the IP stack is built; it
// succeeds, so the AX.25 part of the report still goes out
int ip_to_json(JsonNode*, const uint8_t*, int) {
    return 0;
}
// stand-in: ARP members of trace reports until the IP stack is built; it
// succeeds, so the AX.25 part of the report still goes out
int arp_to_json(JsonNode*, const uint8_t*, int) {
    return 0;
}
