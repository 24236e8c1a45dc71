// AX.25 frame receive and dispatch: ax25_input (link/ax25.h) counts and
// captures every received frame, decodes it, applies the port's callsign
// filters and hands it on: datagram and raw listeners, layer 3 by PID, APRS,
// the mailbox, the TEST echo, and the connected-mode link layer.
#pragma once
#include <cstdint>

#include "link/ax25_header.h"
#include "link/listener.h"

struct Port;

// Calls a listener's callback with the reply address (the frame's source
// with the digipeaters reversed) and the destination address.
int ax25_listener_deliver(const ListenerEntry* entry, Port* port, const Ax25Header* hdr,
                          const uint8_t* data, int len);
// Offers a UI frame (info: PID byte first) to the datagram listeners of a
// call: number 0 takes text frames (PID 0xF0) without the PID byte, 255 every
// PID, any other number its own PID with the PID byte.
void ax25_ui_deliver(const ListenerCall* callentry, Port* port, const Ax25Header* hdr,
                     const uint8_t* info, int len);
