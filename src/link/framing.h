// Small framings of the interface layer: SLIP byte stuffing, HDLC (frame and
// FCS), NET/ROM serial framing (STX/ETX with DLE escapes and a sum), and the
// loopback pseudo-driver that hands sent bytes back to its own receive side.
#pragma once
#include <cstdint>

struct Interface;
struct Port;
struct Mbuf;

constexpr uint8_t SLIP_FEND = 0xC0, SLIP_FESC = 0xDB, SLIP_TFEND = 0xDC, SLIP_TFESC = 0xDD;
constexpr uint8_t NRS_STX = 0x02, NRS_ETX = 0x03, NRS_DLE = 0x10;

// ---- SLIP ----
// out holds at least 2 * length + 2 bytes; returns the encoded length.
int slip_encode(uint8_t* out, const uint8_t* data, int length);
int slip_send(Interface* iface, const uint8_t* data, int length);
int slip_port_send(Port* port, const uint8_t* data, int length);
// Decoder step shared with the modem link: a completed frame's length, else
// 0 (also for an empty frame, and for one longer than size, which is
// dropped up to its closing FEND). state starts at 0.
int slip_decode_byte(uint8_t* buffer, int* position, int size, int* state, uint8_t byte);
void slip_rx_byte(Interface* iface, uint8_t byte);
void slip_rx_frame(Interface* iface, const uint8_t* frame, int length);
int slip_attach(Interface* iface); // protocol start for slip

// ---- HDLC ----
int hdlc_port_send(Port* port, const uint8_t* frame, int length);
void hdlc_rx_frame(Interface* iface, const uint8_t* frame, int length);
int hdlc_attach(Interface* iface); // protocol start for hdlc

// ---- NET/ROM serial framing ----
Mbuf* iface_netrom_encode(const uint8_t* frame, int length);
int iface_netrom_port_send(Port* port, const uint8_t* frame, int length);
void iface_netrom_rx_byte(Interface* iface, uint8_t byte);
void iface_netrom_rx_frame(Interface* iface, const uint8_t* frame, int length);
int iface_netrom_attach(Interface* iface); // protocol start for netrom

// ---- loopback ----
int loop_iface_init(Interface* iface); // hardware type start
int loop_send(Interface* iface, const uint8_t* data, int length);
void loop_poll(Interface* iface);
// Frames the loopback queue holds at most; more are dropped and counted.
constexpr int LOOP_QUEUE_MAX = 64;

// ---- records behind a 2-byte big-endian length (TCP pipes, AXTCP) ----
// A stream's bytes collected in buf (*len of them so far): every record
// they complete goes to `record` in order and is taken off; the bytes of
// an unfinished one stay. A length (masked with `mask`) above `max` breaks
// the stream: -1, and the caller drops the connection. `record` returns
// false when its connection went away meanwhile: 0, the rest unread.
using LenRecordFn = bool (*)(void* ctx, const uint8_t* data, int length);
int len_records_take(uint8_t* buf, int* len, int mask, int max, LenRecordFn record, void* ctx);
