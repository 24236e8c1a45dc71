// A position on the earth as the node keeps it.
#pragma once
#include <cstdint>

struct GeoPos {
    int32_t lat; // hundredths of an arc-minute, 6000 per degree
    int32_t lon;
};

// Parses the APRS uncompressed position report starting at the first "!"
// or "=" of text ("DDMM.mmN" + table + "DDDMM.mmE" + symbol); -1 when it
// cannot.
int aprs_parse_position(const char* text, GeoPos* pos);
