// Digipeater, port-to-port bridge, learned bridge table and broadcast relay:
// the ways a received frame leaves the node again unchanged or with its
// digipeater field updated. ax25_input calls them for every frame.
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"

struct Port;
struct Ax25Header;
struct ListenerCall;

// DIGIFLAG bits of a port.
constexpr uint16_t DIGI_OWN_UI = 0x001, DIGI_OWN_OTHER = 0x002, DIGI_RELAY = 0x004,
                   DIGI_TRACE = 0x008, DIGI_WIDE = 0x010, DIGI_TRACEN = 0x100, DIGI_WIDEN = 0x200;
constexpr uint16_t DIGI_ANY_UI =
    DIGI_OWN_UI | DIGI_RELAY | DIGI_TRACE | DIGI_WIDE | DIGI_TRACEN | DIGI_WIDEN;

// PIPEFLAG bits of a port (receive side; the send side is in ax25_send_frame).
constexpr uint16_t PIPE_RX_UI = 0x001, PIPE_RX_OTHER = 0x002, PIPE_RX_UI_OWN = 0x004,
                   PIPE_RX_OTHER_OWN = 0x008, PIPE_RX_EXCLUDED = 0x040, PIPE_RX_NETROM = 0x080,
                   PIPE_RX_LEARN = 0x200;

// Repeats a received frame whose next digipeater is one of the port's own
// calls or an alias. 0: not for the digipeater (the caller goes on);
// 1: repeated, suppressed as a duplicate or discarded.
int ax25_digipeat(Port* port, const ListenerCall* callentry, Ax25Header* hdr, int type,
                  const uint8_t* info, int len);

// Duplicate suppression of relayed UI frames: one table per relay path, so a
// frame bridged on one path is not mistaken for a duplicate by another.
constexpr int DUPE_ENTRIES = 64;
constexpr uint32_t DUPE_WINDOW_MS = 9000;
struct DupeEntry {
    uint8_t source[AX25_ADDR_LEN], dest[AX25_ADDR_LEN];
    int len;
    uint32_t when_ms;
};
struct DupeTable {
    // The CRC-16 (high half) and byte sum (low half) of each entry's
    // information, side by side: every frame relayed is compared with the
    // whole table, and the rest of an entry is looked at only where these
    // match.
    uint32_t keys[DUPE_ENTRIES];
    DupeEntry entries[DUPE_ENTRIES];
    int next; // slot overwritten next (oldest)
};
// 1 when the same (source, destination, information) was offered within the
// window; else remembers it and returns 0.
int ax25_dupe_check(DupeTable* table, const uint8_t* source, const uint8_t* dest,
                    const uint8_t* info, int len, uint32_t now_ms);
void ax25_dupe_clear(DupeTable* table);
// Forgets the digipeater's recent frames.
void ax25_digi_dupes_clear();

// Learned bridge table: most recent first, free entries (port 0) behind.
constexpr int BRIDGE_ENTRIES = 20;
struct BridgeEntry {
    uint8_t call[AX25_ADDR_LEN];
    uint32_t port;
    uint32_t learned; // seconds since 1970
};
struct BridgeTable {
    BridgeEntry entries[BRIDGE_ENTRIES];
};
void ax25_bridge_learn(BridgeTable* table, const uint8_t* source, int port_number);
int ax25_bridge_lookup(const BridgeTable* table, const uint8_t* dest);
extern BridgeTable g_bridge_table;

// Receive-side pipe and learned bridge; broadcast relay.
void ax25_bridge_rx(Port* port, const Ax25Header* hdr, const uint8_t* frame, int len, int excluded);
void ax25_bcast_relay(Port* port, const Ax25Header* hdr, const uint8_t* frame, int len);

// A received frame offered to the digipeater (ax25_digipeat with the frame's
// registry entry, type and information field): 1 when it was taken.
int ax25_digipeat_frame(Port* port, Ax25Header* hdr, const uint8_t* frame, int len);
// Clears the bridge table and the duplicate tables (start-up).
void ax25_digi_reset();
