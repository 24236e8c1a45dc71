// Settings read from QUARNEL.CFG that belong to the core and to modules not
// built yet. Every setting has its default restored by cfg_free.
#pragma once
#include <cstdint>

#include "aprs/aprs.h"
#include "core/mbuf.h"

extern char g_nodecall[10];     // NODECALL
extern char g_nodealias[10];    // NODEALIAS
extern char g_chatcall[10], g_chatalias[10];
extern char g_aprscall[10], g_aprswxcall[10];
extern char g_pmscall[10];
extern char g_pmshaddr[64];
extern char g_hostname[64];     // HOSTNAME
extern char g_locator[9];       // LOCATOR ("" when not configured)
extern double g_latitude, g_longitude; // LATITUDE/LONGITUDE, 999 when not configured
extern GeoPos g_node_pos;       // node position, 6000ths of a degree
extern uint8_t g_node_pos_known;
extern char g_node_prompt[64];  // "\r%s:%s} "
extern int g_idinterval;        // IDINTERVAL, minutes
extern int g_numconsoles;       // NUMCONSOLES
extern int g_bootwin;           // BOOTWIN
extern int g_rows;              // ROWS, 0 when not given
extern uint16_t g_netmon_port;  // NETMON port, 0 = events off
extern char g_netmon_addr[64];
extern char g_mqtt_servaddr[64];
extern int g_mqtt_servport;
extern int g_igate;             // IGATE option byte
extern char g_nftproot[64];     // NFTPROOT ("FTP")
extern int g_wxinterval;        // WXINTERVAL, minutes
extern int g_motd_days;         // days left of the message of the day
extern int g_http_configured;   // the HTTP service has a port

// Text blocks, lists of NUL-terminated lines.
extern Mbuf* g_ctext;
extern Mbuf* g_infotext;
extern Mbuf* g_idtext;
extern Mbuf* g_routes;
