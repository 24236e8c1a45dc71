// Positions and their text forms (see geo.h).
#include "base/geo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/util.h"

namespace {

constexpr double RAD_PER_UNIT = 2.9088820866572157e-6; // pi / (180 * 6000)
constexpr double DEG_PER_RAD = 57.29577951308232;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// A coordinate's distance from zero, for every value of its type: the
// most negative one too, which a position from the air may hold.
uint32_t magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Ten-thousandths of a degree of the part below the whole degree.
uint32_t ten_thousandths(uint32_t mag) {
    return (mag % 6000) * 10 / 6;
}

// Mic-E destination character: its latitude digit ('0'..'9', or a blank for
// an ambiguous position), -1 when the character is not allowed there.
int mic_e_char(int c, int index) {
    if (c < '0' || c > 'Z' || (c > '9' && c < 'A') || c == 'M' || c == 'N') return -1;
    if (index >= 3 && c >= 'A' && c <= 'K') return -1;
    if (is_digit(c)) return c;
    if (c >= 'A' && c <= 'J') return '0' + (c - 'A');
    if (c >= 'P' && c <= 'Y') return '0' + (c - 'P');
    return ' '; // K, L, O, Z
}

// Mic-E message bit of a destination character: 0 for a digit or 'L',
// 1 for the standard letters P..Z, 2 for the custom letters A..K.
int mic_e_bit(int c) {
    if (c >= 'P') return 1;
    if (c >= 'A' && c <= 'K') return 2;
    return 0;
}

constexpr const char* MIC_E_MESSAGES[8] = {"Emergency", "Priority",   "Special",  "Committed",
                                           "Returning", "In Service", "En Route", "Off Duty"};

} // namespace

// ---- parsers ----

int aprs_parse_coord(char* text, int32_t* out) {
    if (!text) return -1;
    size_t n = std::strlen(text);
    if (n != 8 && n != 9) return -1;
    char hemi = text[n - 1];
    if (n == 8 ? (hemi != 'N' && hemi != 'S') : (hemi != 'E' && hemi != 'W')) return -1;
    if (text[n - 4] != '.') return -1;
    text[n - 1] = 0;
    // Drop the point: the two hundredths digits and the terminator move left.
    std::memmove(text + n - 4, text + n - 3, 3);
    size_t digits = n - 2;
    for (size_t i = 0; i < digits; i++)
        if (!is_digit(text[i])) text[i] = '0';
    int32_t v = 0;
    for (size_t i = 0; i < digits - 4; i++)
        v = v * 10 + (text[i] - '0');
    int32_t minutes = 0;
    for (size_t i = digits - 4; i < digits; i++)
        minutes = minutes * 10 + (text[i] - '0');
    v = v * 6000 + minutes;
    *out = (hemi == 'S' || hemi == 'W') ? -v : v;
    return 0;
}

int aprs_parse_compressed_coord(const char* text, int32_t* out, int latitude) {
    if (!text) return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int c = static_cast<unsigned char>(text[i]);
        if (c < '!' || c > '|') return -1;
        v = v * 91 + (c - 33);
    }
    double deg = latitude ? 90.0 - static_cast<double>(v) / 380926.0
                          : static_cast<double>(v) / 190463.0 - 180.0;
    if (latitude ? (deg < -90.0 || deg > 90.0) : (deg < -180.0 || deg > 180.0)) return -1;
    *out = static_cast<int32_t>(deg * 6000.0 + 0.5);
    return 0;
}

int aprs_parse_compressed_pos(const char* text, GeoPos* out) {
    if (!text || std::strlen(text) < 8) return -1;
    char word[5] = {};
    util_get_word(text, 4, word);
    if (aprs_parse_compressed_coord(word, &out->lat, 1) < 0) return -1;
    std::memset(word, 0, sizeof word);
    util_get_word(text + 4, 4, word);
    return aprs_parse_compressed_coord(word, &out->lon, 0);
}

int aprs_parse_plain_pos(const char* text, GeoPos* out) {
    if (!text || std::strlen(text) <= 17) return -1;
    char lat[9], lon[10];
    std::memcpy(lat, text, 8);
    lat[8] = 0;
    std::memcpy(lon, text + 9, 9);
    lon[9] = 0;
    if (aprs_parse_coord(lat, &out->lat) < 0) return -1;
    return aprs_parse_coord(lon, &out->lon);
}

namespace {
int parse_position(const char* info, size_t n, GeoPos* out) {
    size_t at;
    if (info[0] == '!' || info[0] == '=')
        at = 1;
    else if (info[0] == '/' || info[0] == '@')
        at = 8;
    else
        return -1;
    if (n <= at) return -1;
    const char* report = info + at;
    if (is_digit(report[0])) return aprs_parse_plain_pos(report, out);
    return aprs_parse_compressed_pos(report + 1, out);
}

// What decides a position: the type, a time stamp of 7 and a plain
// position of 18 characters (a compressed one is shorter), and whether the
// text ends before that.
constexpr size_t POSITION_TEXT_MAX = 1 + 7 + 18;
} // namespace

int aprs_parse_position(const char* info, GeoPos* out) {
    if (!info || !out) return -1;
    size_t n = std::strlen(info);
    // A frame's position is read where the frame is heard and again by
    // whoever takes its line (the weather list): the last one read is kept,
    // with the text that decided it.
    static char last[POSITION_TEXT_MAX];
    static size_t last_len = POSITION_TEXT_MAX + 1; // none yet
    static GeoPos last_pos;
    size_t len = n < POSITION_TEXT_MAX ? n : POSITION_TEXT_MAX;
    if (len == last_len && std::memcmp(info, last, len) == 0) {
        *out = last_pos;
        return 0;
    }
    int rc = parse_position(info, n, out);
    if (rc == 0) {
        std::memcpy(last, info, len);
        last_len = len;
        last_pos = *out;
    }
    return rc;
}

int aprs_parse_mic_e(const char* dest, const uint8_t* info, int length, char* out, size_t size) {
    // The type byte, three longitude bytes, three speed and course bytes,
    // symbol code and table: nine bytes at least; a tenth, when there is
    // one, may make the report one of a station with messaging.
    if (!dest || !info || !out || length <= 8) return -1;
    int type = info[0];
    if (type != 0x1C && type != 0x1D && type != '\'' && type != '`') return -1;
    char lat[6];
    int bits[3];
    long number = 0;
    for (int i = 0; i < 6; i++) {
        int c = static_cast<unsigned char>(dest[i]);
        int d = c ? mic_e_char(c, i) : -1;
        if (d < 0) return -1;
        lat[i] = static_cast<char>(d);
        number = number * 10 + (d == ' ' ? 0 : d - '0');
        if (i < 3) bits[i] = mic_e_bit(c);
    }
    if ((lat[2] == ' ' ? '0' : lat[2]) > '5' || number > 900000) return -1;
    // A digit or 'L' is a clear bit wherever it stands; only the letters
    // from 'P' on set the north, offset and west flags.
    bool north = dest[3] >= 'P', offset = dest[4] >= 'P', west = dest[5] >= 'P';
    int d = info[1] - 28 + (offset ? 100 : 0);
    if (d >= 180 && d <= 189)
        d -= 80;
    else if (d >= 190 && d <= 199)
        d -= 190;
    int m = info[2] - 28;
    if (m >= 60) m -= 60;
    int h = info[3] - 28;
    int s = info[4] - 28, dc = info[5] - 28, se = info[6] - 28;
    int speed = s * 10 + dc / 10;
    if (speed >= 800) speed -= 800;
    int course = (dc % 10) * 100 + se;
    if (course >= 400) course -= 400;
    int code = info[7], table = info[8];
    char report_type = length > 9 && (info[9] == ']' || info[9] == '>') ? '=' : '!';
    int msg = 4 * (bits[0] != 0) + 2 * (bits[1] != 0) + (bits[2] != 0);
    bool custom = bits[0] == 2 || bits[1] == 2 || bits[2] == 2;
    bool standard = bits[0] == 1 || bits[1] == 1 || bits[2] == 1;
    char message[24];
    if (custom && standard)
        std::snprintf(message, sizeof message, "M?/Unknown");
    else if (custom)
        std::snprintf(message, sizeof message, "C%d/Custom-%d", 7 - msg, 7 - msg);
    else
        std::snprintf(message, sizeof message, "M%d/%s", 7 - msg, MIC_E_MESSAGES[msg]);
    int n = std::snprintf(out, size, "%c%c%c%c%c.%c%c%c%c%03d%02d.%02d%c%c%03d/%03d/Mic E/%s",
                          report_type, lat[0], lat[1], lat[2], lat[3], lat[4], lat[5],
                          north ? 'N' : 'S', table, d, m, h, west ? 'W' : 'E', code, course, speed,
                          message);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

int aprs_find_position(const uint8_t* info, int length, GeoPos* out) {
    if (!info || length <= 0 || info[0] == '}') return -1;
    char text[512];
    int n = length < static_cast<int>(sizeof text) - 1 ? length : static_cast<int>(sizeof text) - 1;
    std::memcpy(text, info, static_cast<size_t>(n));
    text[n] = 0;
    // A field that is itself a position report is read as one: its
    // compressed characters and comment may hold a '!' too.
    if (std::strchr("!=/@", text[0]) && aprs_parse_position(text, out) == 0) return 0;
    int limit = n < 40 ? n : 40;
    const char* bang = static_cast<const char*>(std::memchr(text, '!', static_cast<size_t>(limit)));
    if (!bang) return aprs_parse_position(text, out);
    if (n - (bang - text) <= 18) return -1;
    return aprs_parse_position(bang, out);
}

int aprs_get_position(const char* dest, const uint8_t* info, int length, GeoPos* out) {
    char scratch[100];
    if (aprs_parse_mic_e(dest, info, length, scratch, sizeof scratch) == 0)
        return aprs_parse_position(scratch, out);
    return aprs_find_position(info, length, out);
}

// ---- formatters ----

char* aprs_pos_format(const GeoPos* pos, char* buffer) {
    uint32_t la = magnitude(pos->lat), lo = magnitude(pos->lon);
    // 18 characters for any coordinate in range; the caller's buffer holds
    // 20, so a coordinate out of range is cut rather than written past it.
    char text[48];
    std::snprintf(text, sizeof text, "%02u%02u.%02u%c %03u%02u.%02u%c", la / 6000,
                  (la % 6000) / 100, la % 100, pos->lat < 0 ? 'S' : 'N', lo / 6000,
                  (lo % 6000) / 100, lo % 100, pos->lon < 0 ? 'W' : 'E');
    util_strncpy(buffer, text, 19);
    return buffer;
}

const char* aprs_pos_text(const GeoPos* pos) {
    static char text[20];
    return aprs_pos_format(pos, text);
}

const char* aprs_coord_text(int32_t value) {
    static char text[24];
    uint32_t mag = magnitude(value);
    std::snprintf(text, sizeof text, "%s%u.%04u", value < 0 ? "-" : "", mag / 6000,
                  ten_thousandths(mag));
    return text;
}

int aprs_pos_json(const GeoPos* pos, JsonNode* object) {
    if (!json_add_raw(object, "latitude", aprs_coord_text(pos->lat))) return -2;
    if (!json_add_raw(object, "longitude", aprs_coord_text(pos->lon))) return -2;
    return 0;
}

char* aprs_coord_decimal(char* buffer, uint32_t mag, char letter) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%04u%c", mag / 6000, ten_thousandths(mag), letter);
    util_strncpy(buffer, text, 15);
    return buffer;
}

const char* aprs_lat_text(const GeoPos* pos) {
    static char text[16];
    uint32_t mag = magnitude(pos->lat);
    if (mag > static_cast<uint32_t>(GEO_LAT_MAX)) return "(lat_error)";
    return aprs_coord_decimal(text, mag, pos->lat < 0 ? 'S' : 'N');
}

const char* aprs_lon_text(const GeoPos* pos) {
    static char text[16];
    uint32_t mag = magnitude(pos->lon);
    if (mag > static_cast<uint32_t>(GEO_LON_MAX)) return "(lon_error)";
    return aprs_coord_decimal(text, mag, pos->lon < 0 ? 'W' : 'E');
}

const char* aprs_pos_decimal_text(const GeoPos* pos) {
    static char text[40];
    uint32_t la = magnitude(pos->lat), lo = magnitude(pos->lon);
    std::snprintf(text, sizeof text, "%02u.%04u%c %3u.%04u%c", la / 6000, ten_thousandths(la),
                  pos->lat < 0 ? 'S' : 'N', lo / 6000, ten_thousandths(lo),
                  pos->lon < 0 ? 'W' : 'E');
    return text;
}

long aprs_pos_distance_bearing(const GeoPos* from, const GeoPos* to, int* bearing) {
    // The same place has no direction; the arc cosine of a rounded 1 would
    // give it one.
    if (from->lat == to->lat && from->lon == to->lon) {
        if (bearing) *bearing = 0;
        return 0;
    }
    // The first point is nearly always the node's own: its sine and cosine
    // are kept rather than worked out again for every station heard.
    static int32_t cached_lat = 0;
    static double sin_p1 = 0.0, cos_p1 = 1.0;
    double p1 = from->lat * RAD_PER_UNIT, p2 = to->lat * RAD_PER_UNIT;
    if (from->lat != cached_lat) {
        cached_lat = from->lat;
        sin_p1 = std::sin(p1);
        cos_p1 = std::cos(p1);
    }
    // In doubles: the difference of two coordinates out of range may not
    // fit their type.
    double dl = (static_cast<double>(to->lon) - from->lon) * RAD_PER_UNIT;
    // A station's distance is asked for by the DX list and again by the
    // weather list when it reports weather: the last pair's arc is kept.
    static GeoPos last_from, last_to;
    static double last_d = -1.0;
    double d;
    if (last_d >= 0 && from->lat == last_from.lat && from->lon == last_from.lon &&
        to->lat == last_to.lat && to->lon == last_to.lon) {
        d = last_d;
    } else {
        double c = sin_p1 * std::sin(p2) + cos_p1 * std::cos(p2) * std::cos(dl);
        // Rounding can carry the cosine of a tiny angle just past 1.
        if (c > 1.0) c = 1.0;
        if (c < -1.0) c = -1.0;
        d = std::acos(c);
        last_from = *from;
        last_to = *to;
        last_d = d;
    }
    long km = static_cast<long>((d / RAD_PER_UNIT) * 0.0185 + 0.5);
    // The bearing costs as much again: only for a caller that reads it.
    if (!bearing) return km;
    double s = cos_p1 * std::sin(d);
    double x;
    if (s != 0.0) {
        x = (std::sin(p2) - sin_p1 * std::cos(d)) / s;
        if (x > 1.0) x = 1.0;
        if (x < -1.0) x = -1.0;
    } else {
        x = (d < 0.01 || p2 < 0) ? 1.0 : -1.0;
    }
    double b = std::acos(x) * DEG_PER_RAD;
    if (dl < 0) b = 360.0 - b;
    int deg = static_cast<int>(b + 0.5);
    if (deg == 360) deg = 0;
    *bearing = deg;
    return km;
}
