// Positions on the earth and every text form in which the node reads or
// writes one: APRS plain, compressed and Mic-E reports, the two-word
// position text of saved files, decimal degrees, the JSON members, and the
// distance and bearing between two positions. The heard list, the node
// pages, the IP peers file and the APRS code all use these, so they live
// at the bottom of the stack.
//
// Parsers return 0 on success and -1 on failure; a failed parse leaves the
// output undefined (callers treat it as "no position").
#pragma once
#include <cstddef>
#include <cstdint>

struct JsonNode;

struct GeoPos {
    int32_t lat; // hundredths of an arc-minute, 6000 per degree, north positive
    int32_t lon; // east positive
};

constexpr int32_t GEO_LAT_MAX = 540000;  // 90 degrees
constexpr int32_t GEO_LON_MAX = 1080000; // 180 degrees

// ---- parsers ----
// One plain coordinate, "ddmm.hhN" (8 characters, N or S) or "dddmm.hhE"
// (9 characters, E or W); the text is changed in place. Blanks of position
// ambiguity read as zeros.
int aprs_parse_coord(char* text, int32_t* out);
// Four base-91 characters of a compressed report.
int aprs_parse_compressed_coord(const char* text, int32_t* out, int latitude);
// The eight characters after the symbol table of a compressed report.
int aprs_parse_compressed_pos(const char* text, GeoPos* out);
// "ddmm.hhN" table "dddmm.hhE" (at least 18 characters).
int aprs_parse_plain_pos(const char* text, GeoPos* out);
// An information field starting with its type: '!' or '=' (no time stamp),
// '/' or '@' (seven characters of time stamp skipped); then a plain report
// (a digit first) or a compressed one.
int aprs_parse_position(const char* info, GeoPos* out);
// A Mic-E packet (destination callsign text and information field) as the
// equivalent plain report text, which aprs_parse_position reads; out holds
// at least 100 bytes.
int aprs_parse_mic_e(const char* dest, const uint8_t* info, int length, char* out, size_t size);
// The position of the first "!" report within the first 40 bytes of any
// information field (the field itself when it has none); third-party
// packets ('}') have none here.
int aprs_find_position(const uint8_t* info, int length, GeoPos* out);
// The position of any APRS packet: Mic-E first, else aprs_find_position.
int aprs_get_position(const char* dest, const uint8_t* info, int length, GeoPos* out);

// ---- formatters ----
// Each takes any coordinate its type holds (a position from the air may be
// far out of range): none overflows or writes past its text.
// "%02d%02d.%02d%c %03d%02d.%02d%c" (18 characters); index 8, the blank, is
// where an APRS report puts its symbol table. buffer holds at least 20 bytes.
char* aprs_pos_format(const GeoPos* pos, char* buffer);
const char* aprs_pos_text(const GeoPos* pos); // static
// Signed decimal degrees with four decimals ("-0.1000"); static.
const char* aprs_coord_text(int32_t value);
// "latitude" and "longitude" as unquoted numbers; 0, or -2 when a member
// could not be added.
int aprs_pos_json(const GeoPos* pos, JsonNode* object);
// "%d.%04d%c" of a magnitude and a hemisphere letter into buffer (16 bytes).
char* aprs_coord_decimal(char* buffer, uint32_t magnitude, char letter);
const char* aprs_lat_text(const GeoPos* pos); // static; "(lat_error)" beyond 90 degrees
const char* aprs_lon_text(const GeoPos* pos); // static; "(lon_error)" beyond 180 degrees
// "%02d.%04d%c %3d.%04d%c"; static.
const char* aprs_pos_decimal_text(const GeoPos* pos);
// Great-circle distance in whole km (1.85 km per arc-minute); the bearing in
// whole degrees 0..359 goes to *bearing (when not null).
long aprs_pos_distance_bearing(const GeoPos* from, const GeoPos* to, int* bearing);
