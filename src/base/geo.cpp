// The APRS uncompressed position text, which the node reads in its own
// beacon text, in heard frames and in APRS reports.
#include "base/geo.h"

#include <cctype>
#include <cstring>

// "DDMM.mmN" (8 characters) or "DDDMM.mmE" (9): degrees and minutes with two
// decimals; blanks for ambiguity count as zero. Result in hundredths of a minute.
static bool parse_coord(const char* s, int deg_digits, char pos_hemi, char neg_hemi, int32_t* out) {
    int len = deg_digits + 6;
    int32_t deg = 0, minutes = 0;
    for (int i = 0; i < len - 1; i++) {
        char c = s[i];
        if (i == deg_digits + 2) {
            if (c != '.') return false;
            continue;
        }
        int d = (c == ' ') ? 0 : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1);
        if (d < 0) return false;
        if (i < deg_digits) deg = deg * 10 + d;
        else minutes = minutes * 10 + d;
    }
    if (minutes >= 6000) return false;
    char h = static_cast<char>(std::toupper(static_cast<unsigned char>(s[len - 1])));
    int32_t v = deg * 6000 + minutes;
    if (h == neg_hemi) v = -v;
    else if (h != pos_hemi) return false;
    *out = v;
    return true;
}

int aprs_parse_position(const char* text, GeoPos* pos) {
    if (!text || !pos) return -1;
    const char* p = std::strpbrk(text, "!=");
    if (!p) return -1;
    p++;
    if (std::strlen(p) < 19) return -1; // lat(8) + table(1) + lon(9) + symbol(1)
    GeoPos g{};
    if (!parse_coord(p, 2, 'N', 'S', &g.lat)) return -1;
    if (!parse_coord(p + 9, 3, 'E', 'W', &g.lon)) return -1;
    if (g.lat > 90 * 6000 || g.lat < -90 * 6000 || g.lon > 180 * 6000 || g.lon < -180 * 6000)
        return -1;
    *pos = g;
    return 0;
}
