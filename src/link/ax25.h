// AX.25 module start-up and the services the core calls around it.
#pragma once

int ax25_init();
void ax25_deinit();
int axip_init();
void axip_peers_free();
void axip_second(); // per-second keep-alive count-down of the IP-link ports
void mh_load();     // heard list MHEARD.SYS
void mh_save();

// AX.25 module texts 2000..2127 (numbered-text module 2), registered with
// the numbered-text layer at start-up.
#include "base/text.h"
extern TextModule g_ax25_texts;
enum Ax25Text : int {
    TXT_TOO_MANY_DIGIS = 2000,      // "Too many digis"
    TXT_PORT_REQUIRED = 2001,       // "Port number required, syntax: C # CALLSIGN ..."
    TXT_NO_DOWNLINK = 2002,         // "Downlinking not allowed on port %d"
    TXT_HEARD_FOR = 2003,           // "Heard list for port %d:"
    TXT_HEARD_HEAD = 2004,          // the heard list's column heads
    TXT_HEARD_OFF = 2005,           // "MH not enabled on port %d"
    TXT_LINKS_TITLE = 2019,         // "AX25 L2 Links:"
    TXT_LINKS_HEAD = 2020,          // the link list's column heads
    TXT_AXROUTES_TITLE = 2021,      // "AXRoutes:"
    TXT_AXROUTES_HEAD = 2022,       // the route list's column heads
    TXT_AXROUTES_BYTES_HEAD = 2023, // the same for the byte view
};

// AX.25 frame input: one received frame (address field onwards, no FCS) of
// a port. Every interface protocol that carries AX.25 delivers here.
#include <cstdint>
struct Port;
int ax25_input(Port* port, const uint8_t* frame, int len);
struct Interface;
// Receive-frame operation of interfaces of protocol ax25: the frame belongs
// to the port on channel 0.
void ax25_iface_rx_frame(Interface* iface, const uint8_t* frame, int len);

// ID beacons: one UI frame with the port's first IDTEXT line along IDPATH
// from the port call; the timer sends them on every port each IDINTERVAL
// minutes, the first about 30 s after start.
int ax25_send_id(Port* port);
void ax25_id_beacon_tick(void* arg);
void ax25_id_timer_start();
void ax25_id_timer_stop();

// The link layer's top-level configuration keywords (registered at start-up).
struct CfgMainRow;
extern const CfgMainRow g_link_cfg_rows[];
