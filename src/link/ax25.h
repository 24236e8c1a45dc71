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
