// AX.25 module start-up and the services the core calls around it.
#pragma once

int ax25_init();
void ax25_deinit();
int axip_init();
void axip_peers_free();
void axip_second(); // per-second keep-alive count-down of the IP-link ports
void mh_load();     // heard list MHEARD.SYS
void mh_save();

// AX.25 and NET/ROM module texts 2000..2127 (numbered-text module 2), registered with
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
    TXT_NODES_TITLE = 2006,         // "Nodes:"
    TXT_NODES_VIA = 2007,           // "Nodes routed via %s:%s:"
    TXT_NODES_FOUND = 2008,         // "%d nodes found"
    TXT_ROUTES_TITLE = 2009,        // "Routes:"
    TXT_ROUTES_HEAD = 2010,         // the route list's column heads
    TXT_ROUTES_QUAL_HEAD = 2011,    // the heads the quality view adds
    TXT_ROUTES_RETRY_HEAD = 2012,   // the heads the retry view adds
    TXT_ROUTES_TIME_HEAD = 2013,    // the heads the trip-time view adds
    TXT_ROUTES_LOAD_HEAD = 2014,    // the heads the load view adds
    TXT_ROUTES_EXTRA_HEAD = 2015,   // the heads the link-parameter view adds
    TXT_ROUTES_TO = 2016,           // "Routes to: %s:%s"
    TXT_REQUEST_SENT = 2017,        // "Request sent"
    TXT_LINKS_TITLE = 2019,         // "AX25 L2 Links:"
    TXT_LINKS_HEAD = 2020,          // the link list's column heads
    TXT_AXROUTES_TITLE = 2021,      // "AXRoutes:"
    TXT_AXROUTES_HEAD = 2022,       // the route list's column heads
    TXT_AXROUTES_BYTES_HEAD = 2023, // the same for the byte view
    TXT_NODES_ABOVE = 2026,         // "Nodes (quality greater than %d)"
    TXT_NODES_BELOW = 2027,         // "Nodes (quality less than %d)"
    TXT_NODES_ADVERTISED_BY = 2028, // "Nodes advertised by %s:%s"
    TXT_NODES_MATCHING = 2029,      // "Nodes matching '%s'"
    TXT_NODES_HIDDEN = 2030,        // "Nodes (including hidden)"
    TXT_NODES_BOTH_VALID = 2031,    // "Nodes (quality and trip times both valid)"
    TXT_NODES_FRAMES = 2032,        // "Nodes with non-zero Frame counts"
    TXT_NODES_HOPS = 2033,          // "Nodes with non-zero Hop counts"
    TXT_NODES_AMPR = 2034,          // "Nodes with known amprnet IP addresses"
    TXT_NODES_QUALITY_ONLY = 2035,  // "Nodes routed only by Netrom quality"
    TXT_NODES_NO_ROUTE = 2036,      // "Nodes which have no valid routing"
    TXT_NODES_POSITION = 2037,      // "Nodes with known Position"
    TXT_NODES_QUEUED = 2038,        // "Nodes with pending frames Queued"
    TXT_NODES_RTT = 2039,           // "Nodes with measured Round Trip Time"
    TXT_NODES_L3_HOPS = 2040,       // "Nodes with measured L3 hop count"
    TXT_NODES_TIME_ONLY = 2041,     // "Nodes routed only by Trip time"
    TXT_NODES_BPQ = 2042,           // "Nodes suspected to be BPQ"
    TXT_NODES_SAME_SW = 2043,       // "Nodes known to be Quarnel"
    TXT_NODES_BY_CALL = 2044,       // "Nodes sorted by Callsign"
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
