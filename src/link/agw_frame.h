// The AGWPE host-protocol frame, spoken by the AGWPE client interface and by
// the node's own AGWPE server: a 36-byte header (engine port, kind letter,
// PID, two callsign texts, data length) followed by the data.
#pragma once
#include <cstdint>

constexpr int AGW_HEADER_LEN = 36;
// Longest data part either side accepts; a header announcing more means the
// byte stream has lost its framing.
constexpr int AGW_DATA_MAX = 3000;
// A callsign field: 10 bytes on the wire, NUL-padded but not always
// NUL-terminated; decoded copies carry a terminator of their own.
constexpr int AGW_CALL_LEN = 10;

struct AgwHeader {
    uint8_t port;
    char kind;
    uint8_t pid;
    char call_from[AGW_CALL_LEN + 1];
    char call_to[AGW_CALL_LEN + 1];
    uint32_t data_len; // as read: unsigned, checked against AGW_DATA_MAX by the reader
};

// Writes the 36-byte header; callsign texts longer than 10 characters are cut.
void agw_header_encode(uint8_t* out, int port, char kind, int pid, const char* call_from,
                       const char* call_to, uint32_t data_len);
// Reads a 36-byte header into terminated fields.
void agw_header_decode(const uint8_t* in, AgwHeader* h);
