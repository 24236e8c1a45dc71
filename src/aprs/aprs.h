// APRS, weather and radio control: the entry points the rest of the node
// calls. The modules' own interfaces are in their headers (aprs_line.h,
// aprs_server.h, igate.h, amsg.h, aprs_dx.h, aprs_decode.h, wx.h).
#pragma once
#include <cstdint>

#include "aprs/radio.h"
#include "base/geo.h"

// Start-up (with the AX.25 layer) and clean-up: the APRS tables, the
// messaging pool and the APRS destination.
int aprs_init();
void aprs_reset();
// The node's position report for APRS-IS and the APRS server clients.
void aprs_report_position();
// Its line ("APRSCALL>APQN04:=position n qth {Quarnel version}"); the
// length, -1 when it does not fit.
int aprs_position_report_text(char* out, int size);
// The UDP position (and weather) report to an APRS-IS server, every tick.
void aprs_udp_report_poll();
// Where the UDP report goes: a name of the public APRS-IS network that
// rotates over its servers, and its UDP port.
struct AprsUdpTarget {
    const char* host;
    uint16_t port;
};
extern AprsUdpTarget g_aprs_udp_target;
// The two datagrams of the UDP report (their length, -1 when they do not
// fit or, for the weather, when there is no local weather).
int aprs_udp_report_text(char* out, int size);
int aprs_udp_wx_text(char* out, int size);
// The APRS-IS passcode of the callsign's base.
int aprs_passcode(const char* call);

void aprs_dx_load();
void aprs_dx_save();
void amsg_expire();
int igate_start();
void wx_load();
void wx_save();
void wx_cleanup();
void wx_aprs_report();
void wx_http_poll();
void wx_wxnow_poll();
void sun_compute_today();

// A UI frame of PID 0xF0 heard on the port (data after the PID byte):
// nonzero when APRS consumed it.
struct Port;
struct Ax25Header;
int aprs_rx_frame(Port* port, const Ax25Header* hdr, const uint8_t* data, int len);
// Registers APRS as the link layer's receiver of text UI frames as they are
// heard (before the digipeater, so APRS sees what it repeats itself).
void aprs_pid_install();
// The top-level keywords of APRS, the weather station, radios and sound.
struct CfgMainRow;
extern const CfgMainRow g_aprs_cfg_rows[];
