// The agw interface type: a client of an AGWPE packet engine. It logs in
// when a password is configured, asks for raw frames ("k"), and from then on
// exchanges whole AX.25 frames ("K") with the engine; the engine's radio
// port p belongs to the node port whose CHANNEL is p. With a radio on the
// interface the node keys the transmitter itself and paces the frames by
// their air time.
#pragma once
#include <cstdint>

struct Interface;
struct Out;
struct Port;

// Longest frame a "K" frame carries (its data is one port byte more).
constexpr int AGW_FRAME_MAX = 3000;
// Bytes the connection's output holds: a frame goes in whole or not at all.
constexpr int AGW_OUT_SIZE = 16384;
// Ticks between starting the connection and the first frame: an engine
// sets a new client's options up after accepting it, and a request that
// arrives before that is lost (the raw-frame request above all).
constexpr int AGW_SETTLE_TICKS = 40;
// Frames waiting for the transmitter of a radio.
constexpr int AGW_RADIO_QUEUE_MAX = 64;

int agw_iface_init(Interface* iface);
int agw_port_attach(Port* port);
// 0 sent, or AGW_ERR_* (link/link_errors.h).
int agw_port_send(Port* port, const uint8_t* frame, int len);
int agw_port_send_radio(Port* port, const uint8_t* frame, int len);
void agw_rx_poll(Interface* iface);
void agw_tx_poll(Interface* iface);
void agw_status(Out* os, Interface* iface);
void agw_close(Interface* iface);
// One whole frame from the engine (header and data, total bytes).
void agw_rx_kframe(Interface* iface, const uint8_t* frame, int total);

// State of the connection to the engine (for status and tests).
enum AgwClientState { AGWC_UNCONNECTED = 0, AGWC_CONNECTING = 1, AGWC_CONNECTED = 2 };
int agw_client_state(const Interface* iface);
