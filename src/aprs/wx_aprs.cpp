// The APRS weather text: the encoder of the node's own reports, the letter
// decoder of received ones, the readable text of the APRS decoder and the
// periodic weather report of the local station.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/aprs_line.h"
#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs/wx.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "platform/platform.h"

namespace {

// Hundredths of an inch of tenths of a millimetre; unknown rain is 0.
int inch_hundredths(int32_t tenths_mm) {
    return tenths_mm < 0 ? 0 : static_cast<int>(tenths_mm * 0.3937 + 0.5);
}

// Tenths of a millimetre of hundredths of an inch.
int32_t mm_tenths(double hundredths) {
    return wx_to_int(hundredths * 2.54 + 0.5);
}

bool value_start(int c) {
    return std::isdigit(c) || c == ' ' || c == '-' || c == '.';
}

} // namespace

// The fields have fixed widths on the air: a value too wide for its field
// would shift every field after it, so it goes out as the nearest value the
// field holds.
int fit(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

const char* wx_aprs_format(const WxStation* s) {
    static char text[64];
    int dir = fit(s->wind_dir, 0, 999);
    int speed = fit(s->wind_speed / 10, 0, 999);
    int gust = fit(s->gust / 10, 0, 999);
    int temp_f = fit(s->temperature * 9 / 50 + 32, -99, 999);
    int n = std::snprintf(text, sizeof text, "%03d/%03dg%03dt%03dr%03dp%03dP%03d", dir, speed, gust,
                          temp_f, fit(inch_hundredths(s->rain_1h), 0, 999),
                          fit(inch_hundredths(s->rain_24h), 0, 999),
                          fit(inch_hundredths(s->rain_midnight), 0, 999));
    // Humidity has two digits ("h00" is 100 %) and pressure five; a value
    // the station does not know is left out rather than sent as a reading.
    if (s->humidity > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "h%02d",
                           s->humidity >= 100 ? 0 : s->humidity);
    if (s->pressure > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "b%05d",
                           s->pressure > 99999 ? 99999 : s->pressure);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " ");
    return text;
}

const char* wx_aprs_local_text() {
    const WxStation* local = wx_find("LOCAL");
    return local ? wx_aprs_format(local) : nullptr;
}

int wx_aprs_fields(const char* text, WxStation* r) {
    const char* p = text;
    while (*p) {
        int letter = static_cast<unsigned char>(*p);
        if (!std::isalpha(letter)) return 0;
        int c = static_cast<unsigned char>(p[1]);
        if (!value_start(c)) return c;
        long number = util_parse_dec(p + 1);
        double v = static_cast<double>(number);
        switch (letter) {
        case 'c':
            r->wind_dir = wx_to_int(v);
            break;
        case 's':
            r->wind_speed = wx_to_int(v * 10);
            break;
        case 'g':
            r->gust = wx_to_int(v * 10);
            break;
        case 't':
            r->temperature = wx_to_int((v - 32) * 50 / 9);
            break;
        case 'r':
            r->rain_1h = mm_tenths(v);
            break;
        case 'p':
            r->rain_24h = mm_tenths(v);
            break;
        case 'P':
            r->rain_midnight = mm_tenths(v);
            break;
        case 'h': {
            int h = static_cast<int>(number & 0xFF);
            r->humidity = h <= 0 ? 100 : h;
            break;
        }
        case 'b':
            // Read as the 16-bit value it is on the air.
            r->pressure = static_cast<int16_t>(static_cast<uint16_t>(number & 0xFFFF));
            break;
        case 'L':
            r->light = wx_to_int(v);
            break;
        case 'l':
            r->light = wx_to_int(v + 1000);
            break;
        default:
            break;
        }
        p++;
        if (*p == '-' || *p == '+') p++;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == ' ' || *p == '.'))
            p++;
    }
    return 0;
}

void wx_aprs_posit_fields(const char* text, WxStation* r) {
    r->rain_totals = 1;
    r->wind_dir = wx_to_int(util_parse_dec(text));
    size_t n = std::strlen(text);
    if (n > 4) r->wind_speed = wx_to_int(static_cast<double>(util_parse_dec(text + 4)) * 10);
    if (n > 7) wx_aprs_fields(text + 7, r);
}

void wx_aprs_rx(const char* line) {
    AprsHeader hdr;
    const char* info = aprs_split_header(line, &hdr);
    if (!info) return;
    const char* us = std::strchr(info, '_');
    if (!us || std::strlen(us) <= 4 || us[4] != '/') return;
    GeoPos pos{};
    if (aprs_get_position(hdr.dest, reinterpret_cast<const uint8_t*>(info),
                          static_cast<int>(std::strlen(info)), &pos) < 0)
        return;
    WxStation r;
    wx_report_init(&r);
    util_strncpy(r.id, hdr.source, 9);
    r.time = wx_to_int(node_time_now());
    r.pos = pos;
    int bearing = 0;
    r.distance = wx_to_int(aprs_pos_distance_bearing(&g_node_pos, &pos, &bearing));
    r.bearing = bearing;
    wx_aprs_posit_fields(us + 1, &r);
    wx_store(&r);
}

void wx_aprs_text(const char* text, char* out, size_t size) {
    WxStation r;
    wx_report_init(&r);
    wx_aprs_fields(text, &r);
    int n = 0, sz = static_cast<int>(size);
    out[0] = 0;
    if (r.wind_speed >= 0 && r.wind_dir >= 0)
        util_appendf(out, sz, &n, "Wind: %s mph %d deg", util_fmt_tenths(r.wind_speed), r.wind_dir);
    if (r.gust >= 0) util_appendf(out, sz, &n, ", Gust: %s mph", util_fmt_tenths(r.gust));
    if (r.pressure > 0) util_appendf(out, sz, &n, ", Baro: %s mb", util_fmt_tenths(r.pressure));
    util_appendf(out, sz, &n, ", Tenp: %s C", util_fmt_tenths(r.temperature));
    if (r.humidity > 0) util_appendf(out, sz, &n, ", RH: %d %%", r.humidity);
    if (r.rain_midnight >= 0)
        util_appendf(out, sz, &n, ", RainToday: %s mm", util_fmt_tenths(r.rain_midnight));
    if (r.rain_24h >= 0) util_appendf(out, sz, &n, ", Rain24h: %s mm", util_fmt_tenths(r.rain_24h));
    if (r.rain_1h >= 0) util_appendf(out, sz, &n, ", Rain1h: %s mm", util_fmt_tenths(r.rain_1h));
    if (r.light >= 0) util_appendf(out, sz, &n, ", Lum: %d w/sqm", r.light);
}

void wx_aprs_report() {
    const WxStation* local = wx_find("LOCAL");
    if (!g_node_pos_known || !local) return;
    Ax25Path dest{};
    if (ax25_path_from_text(&dest, g_aprs_dest) < 0) return;
    char comment[64];
    std::snprintf(comment, sizeof comment, "%s {%s}", g_cfg.qth, PROGRAM_NAME);
    char pos[20];
    aprs_pos_format(&g_node_pos, pos);
    pos[8] = '/';
    struct tm t {};
    plat_localtime(local->time, &t);
    char line[APRS_LINE_MAX];
    int head = std::snprintf(line, sizeof line, "%s>%s:", g_aprscall, g_aprs_dest);
    if (head < 0 || head >= static_cast<int>(sizeof line)) return;
    std::snprintf(line + head, sizeof line - static_cast<size_t>(head), "@%02d%02d%02d/%s_%s%s",
                  t.tm_mday, t.tm_hour, t.tm_min, pos, wx_aprs_format(local), comment);
    aprs_server_broadcast(line);
    igate_to_inet(line);
    const char* info = line + head;
    for (Port* p = g_ports; p; p = list_next(p))
        if ((p->txok & 0x04) && p->iplink_addr != 0xFFFFFFFFu)
            ax25_send_ui_path(p, &dest, p->portcall, PID_NO_L3,
                              reinterpret_cast<const uint8_t*>(info),
                              static_cast<int>(std::strlen(info)));
}
