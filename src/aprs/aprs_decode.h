// APRS packets as one readable line each, for the decoding APRS monitor
// (the APRS command and the decoding server sessions).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/geo.h"

// An altitude the packet did not give: below sea level is a real one.
constexpr int32_t APRS_ALTITUDE_UNKNOWN = INT32_MIN;

// What the decoder learnt of one packet; numbers below 0 are unknown, but
// for the altitude (APRS_ALTITUDE_UNKNOWN).
struct AprsDecoded {
    char name[10]; // object or item
    GeoPos pos;
    int32_t pos_valid;
    int32_t symbol_table;
    int32_t symbol_code;
    int32_t course;   // degrees
    int32_t speed;    // mph
    int32_t altitude; // feet
    int32_t phg_power, phg_height, phg_gain, phg_dir;
    int32_t range; // miles
    int32_t telemetry[5];
};

// Room for one decoded line.
constexpr int APRS_DECODE_MAX = 1024;

// Decodes a line into out (size bytes). 0 when the line cannot be decoded
// (no '>' or ':', or broken Mic-E data); 1 otherwise, out left empty for a
// repeat of the packet decoded just before (same source and information
// within 4 s).
int aprs_decode_text(const char* line, char* out, size_t size);
// Forgets the last packet (so the next one is never taken for a repeat).
void aprs_decode_reset();
// A position report without its type character: the characters used (13
// compressed, 19 plain, 26 plain with an extension), -1 when it has no
// position.
int aprs_parse_ext(const char* report, AprsDecoded* rec);
int aprs_phg_power(int digit);  // watts
int aprs_phg_height(int digit); // feet
int aprs_phg_dir(int digit);    // degrees
// The symbol's name ("no symbol" when it has none).
const char* aprs_symbol_name(int table, int code);
