// APRS reception and sending. Inside the node every APRS packet travels as
// one text line, the form a TNC's monitor prints:
//     SOURCE>DEST,DIGI1*,DIGI2:information
// ('*' after the last digipeater that has repeated it). This module turns
// received UI frames into such lines, keeps the table of recently heard
// stations, answers the broadcast queries, hands lines to the APRS server
// clients, the gateway and the message handling, forwards packets whose
// next hop is a NET/ROM node, and sends what the APRS code originates.
#pragma once
#include <cstdint>

#include "base/timer.h"

struct Port;
struct Ax25Header;

// Longest APRS line, its terminator included.
constexpr int APRS_LINE_MAX = 500;
// Deepest nesting of third-party ('}') packets that is looked into.
constexpr int APRS_THIRD_PARTY_DEPTH = 3;

// The destination of every packet the node originates.
extern char g_aprs_dest[10];

struct AprsHeader {
    char source[10];
    char dest[10];
    char path[81]; // between the destination's ',' and the ':', empty when none
};

// One slot of the heard-station table (most recent first).
constexpr int APRS_HEARD_SLOTS = 30;
struct AprsHeardStation {
    char call[10];
    // The call in capitals, padded with zeros: a lookup compares it whole
    // instead of comparing the text without case on every slot.
    char key[10];
    uint32_t heard; // seconds since 1970, 0 for an empty slot
    int32_t port;
};
extern AprsHeardStation g_aprs_heard[APRS_HEARD_SLOTS];

// A UI frame with PID 0xF0 (info after the PID byte): nonzero when APRS
// consumed it (the AX.25 layer then stops with it).
int aprs_rx_frame(Port* port, const Ax25Header* hdr, const uint8_t* info, int len);
// A line acted on locally (messages, acknowledgements, queries, weather);
// port is null for lines from APRS-IS, NET/ROM or an APRS server client.
// 1 when consumed by the message handling.
int aprs_rx_text(Port* port, const char* line);
// One UI frame from the port's callsign to the APRS destination, the
// digipeaters from path (comma-separated, may be empty or null).
void aprs_send_ui(Port* port, const char* path, const char* info);
// A packet the node originates: on the port when there is one, to the APRS
// server clients, and to APRS-IS when the port gates or the path is "INET".
void aprs_send_line(Port* port, const char* source, const char* dest, const char* path,
                    const char* info);
// The information field of a line (behind its first ':'), the header parts
// into hdr; null when the line has no '>' or no ':'.
const char* aprs_split_header(const char* line, AprsHeader* hdr);

AprsHeardStation* aprs_heard_find(const char* call);
void aprs_heard_add(int port, const uint8_t* addr);
void aprs_heard_clear();
// Stations heard within the last seconds (the ?IGATE? count, local messages).
int aprs_heard_count_since(uint32_t seconds);
bool aprs_heard_within(const char* call, uint32_t seconds);

// 1 when the same information from the same source was offered within its
// lifetime; otherwise remembers it for lifetime_ms and returns 0.
int aprs_dupe_check(const char* source, const uint8_t* data, int len, int lifetime_ms);
void aprs_dupe_clear();
