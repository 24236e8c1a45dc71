// Node position: Maidenhead locators, positions in 6000ths of a degree, and
// the plausibility of a position for the node's callsign.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "aprs/aprs.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "platform/platform.h"

int g_cfg_position_pause_ms = 5000;

// One locator pair step: the integer part of x as an index below limit,
// clamped so that the edges (latitude 90, longitude 180) stay on the grid.
static int grid_index(float* x, int limit) {
    if (*x < 0) *x = 0;
    int i = static_cast<int>(*x);
    if (i >= limit) {
        *x = static_cast<float>(limit) - 0.0001f;
        i = limit - 1;
    }
    *x -= static_cast<float>(i);
    return i;
}

void cfg_locator_from_position(double lat, double lon, char* out) {
    float x = static_cast<float>((lon + 180.0) / 20.0);
    float y = static_cast<float>((lat + 90.0) / 10.0);
    int xf = grid_index(&x, 18), yf = grid_index(&y, 18);
    x *= 10;
    y *= 10;
    int xs = grid_index(&x, 10), ys = grid_index(&y, 10);
    x *= 24;
    y *= 24;
    int xu = grid_index(&x, 24), yu = grid_index(&y, 24);
    out[0] = static_cast<char>('A' + xf);
    out[1] = static_cast<char>('A' + yf);
    out[2] = static_cast<char>('0' + xs);
    out[3] = static_cast<char>('0' + ys);
    out[4] = static_cast<char>('A' + xu);
    out[5] = static_cast<char>('A' + yu);
    out[6] = 0;
}

void cfg_locator_from_node() {
    cfg_locator_from_position(g_node_pos.lat / 6000.0, g_node_pos.lon / 6000.0, g_locator);
}

int cfg_locator_text_valid(const char* t) {
    size_t n = std::strlen(t);
    if (n != 6 && n != 8) return 0;
    for (int i = 0; i < 2; i++)
        if (t[i] < 'A' || t[i] > 'R') return 0;
    for (int i = 2; i < 4; i++)
        if (t[i] < '0' || t[i] > '9') return 0;
    for (int i = 4; i < 6; i++)
        if (t[i] < 'A' || t[i] > 'X') return 0;
    for (size_t i = 6; i < n; i++)
        if (t[i] < '0' || t[i] > '9') return 0;
    return 1;
}

int cfg_locator_valid() { return cfg_locator_text_valid(g_locator); }

void cfg_position_from_locator() {
    const char* c = g_locator;
    if (!cfg_locator_text_valid(c)) return;
    double lon = (c[0] - 'A') * 20 - 180 + (c[2] - '0') * 2 + (c[4] - 'A') / 12.0;
    double lat = (c[1] - 'A') * 10 - 90 + (c[3] - '0') + (c[5] - 'A') / 24.0;
    if (std::strlen(c) == 8) {
        lon += (c[6] - '0') / 120.0 + 1.0 / 240;
        lat += (c[7] - '0') / 240.0 + 1.0 / 480;
    } else {
        lon += 1.0 / 24;
        lat += 1.0 / 48;
    }
    g_node_pos.lat = static_cast<int32_t>(lat * 6000);
    g_node_pos.lon = static_cast<int32_t>(lon * 6000);
}

int cfg_position_plausible(const char* call, const GeoPos* pos) {
    if (pos->lat == 0 && pos->lon == 0) return 0;
    int lat = pos->lat / 6000, lon = pos->lon / 6000; // toward zero
    if (lat < -90 || lat > 90 || lon < -180 || lon > 180) return 0;
    if (g_cb) return 1;
    char c0 = static_cast<char>(std::toupper(static_cast<unsigned char>(call[0])));
    char c1 = c0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(call[1]))) : 0;
    if (c0 == '2' || c0 == 'G' || c0 == 'M') return lat >= 49 && lat <= 60 && lon >= -8 && lon <= 1;
    if (c0 == 'V' && c1 == 'K') return lat >= -44 && lat <= -9 && lon >= 113 && lon <= 154;
    if (c0 == 'Z' && c1 == 'L') return lat >= -47 && lat <= -33 && lon >= 165 && lon <= 179;
    return 1;
}

int cfg_apply_position() {
    bool known = false;
    if (g_latitude >= -90 && g_latitude <= 90 && g_longitude >= -180 && g_longitude <= 180) {
        g_node_pos.lat = static_cast<int32_t>(g_latitude * 6000);
        g_node_pos.lon = static_cast<int32_t>(g_longitude * 6000);
        known = true;
        if (!g_locator[0]) cfg_locator_from_node();
    } else {
        // An APRS position report in the first ID beacon line.
        if (g_idtext && g_idtext->count > 0) {
            char line[CFG_LINE_MAX + 2];
            int n = g_idtext->count < static_cast<int>(sizeof line) ? g_idtext->count : sizeof line - 1;
            std::memcpy(line, g_idtext->data, static_cast<size_t>(n));
            line[n] = 0;
            const char* bang = std::strchr(line, '!');
            if (bang && bang - line < 40) {
                GeoPos p{};
                if (aprs_parse_position(bang, &p) == 0) {
                    g_node_pos = p;
                    known = true;
                } else {
                    // An unparsable report leaves the position to the locator.
                    std::printf("\bInvalid APRS position in IDMSG\n");
                    if (g_cfg_position_pause_ms > 0) plat_sleep_ms(g_cfg_position_pause_ms);
                }
            }
        }
        if (!g_locator[0]) {
            if (!known) {
                util_set_error("Missing LOCATOR");
                return -1;
            }
            cfg_locator_from_node();
        } else if (!known) {
            cfg_position_from_locator();
        }
        g_latitude = g_node_pos.lat / 6000.0;
        g_longitude = g_node_pos.lon / 6000.0;
    }
    if (!cfg_position_plausible(g_nodecall, &g_node_pos)) {
        util_set_error("Invalid LAT/LON, LOCATOR or APRS position string!");
        return -1;
    }
    g_node_pos_known = 1;
    return 0;
}
