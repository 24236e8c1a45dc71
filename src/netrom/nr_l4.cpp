// Layer 4 circuits.
#include <cstring>

#include "base/ax25_addr.h"
#include "netrom/nr.h"
#include "netrom/nr_stand_ins.h"

// stand-in: circuit start-up until layer 4 is built
int l4_init() {
    return 0;
}

// stand-in: circuit clean-up until layer 4 is built
void l4_cleanup() {}

// stand-in: layer 4 input until layer 4 is built. A frame for one of this
// node's calls is consumed here (no circuit answers it yet); one in
// transit is relayed.
int l4_input(const L3Header* hdr, const uint8_t*, int, int) {
    return nr_local_call_find(hdr->dest) != nullptr;
}

// A CONNECT REQUEST (opcode 1) whose user callsign (payload bytes 6..12)
// is on the list.
int l4_is_listed_connreq(const uint8_t* payload, int length, const CallListEntry* list) {
    if (!payload || length < 20 || (payload[4] & 0x0F) != 1) return 0;
    return ax25_calllist_match(payload + 6, list) != 0;
}
