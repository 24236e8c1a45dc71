// Weather station inputs: JSON reports (MQTT "wx" puts and the REST
// resource), the WXNOW file a weather program rewrites, uploads to
// /wx/report, and an HTTP client that fetches a weather server's page.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "aprs/wx.h"
#include "base/json.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"
#include "web/html.h"

namespace {

enum MapKey {
    K_TIME,
    K_LAT,
    K_LON,
    K_TEMP,
    K_PRESS,
    K_HUMID,
    K_SPEED,
    K_DIR,
    K_GUST,
    K_RAIN,
    K_BATTERY,
    K_LIGHT,
    K_UV,
    K_UVI
};

constexpr const char* COMPASS[16] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                     "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A whole number written in a text from outside, bounded (never an overflow).
int text_int(const char* text) {
    return wx_to_int(std::strtod(text, nullptr));
}

// Checks that fail a report are logged and refuse it.
int refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
int refuse(const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_WX, LVL_DEBUG, "%s", text);
    return -12;
}

// The local time of fields read from a text from outside: 0 (no time)
// for a year or month no report has, which would also overflow the base
// the calendar counts from.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1900 || year > 9999 || month < 1 || month > 12) return 0;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

int compass(const char* text) {
    char word[8];
    size_t n = 0;
    while (n < 7 && std::isalpha(static_cast<unsigned char>(text[n])))
        word[n] = text[n], n++;
    word[n] = 0;
    for (int k = 0; k < 16; k++)
        if (strcasecmp(word, COMPASS[k]) == 0) return k * 45 / 2;
    return 0;
}

int direction_of(const char* text) {
    return std::isdigit(static_cast<unsigned char>(text[0])) ? text_int(text) : compass(text);
}

// Wind or gust in tenths of a mph from a JSON value.
int32_t wind_tenths(const char* key, const char* value, bool local) {
    double v = std::strtod(value, nullptr) * 10;
    if (local) v *= g_cfg.wx_wind_gain;
    if (util_stristr(value, "m/s") || util_stristr(key, "m_s"))
        v *= 2.236936;
    else if (util_stristr(key, "km_h") || util_stristr(value, "km/h"))
        v *= 0.6213712;
    return wx_to_int(v);
}

const char* lookup(const WxKeyMap* map, int key, int count, const JsonPair* pairs) {
    const char* name = map->keys[key];
    return name && name[0] ? json_pair_lookup(name, count, pairs) : nullptr;
}

// ---- the HTTP client ----
enum HttpPollState { HP_IDLE = 0, HP_RESOLVING = 1, HP_CONNECTED = 2, HP_RECEIVING = 3 };
struct HttpPoll {
    int state;
    int sock = -1;
    uint32_t started; // uptime seconds
    FILE* data;
    WxStation report;
    char line[512];
    int line_len;
    bool in_tag;
    long received;
};
HttpPoll s_http;

void http_close() {
    if (s_http.sock >= 0) hsock_close(s_http.sock);
    s_http.sock = -1;
    util_fclose(&s_http.data);
    s_http.state = HP_IDLE;
}

void http_finish() {
    log_printf(LOG_WX, LVL_DEBUG, "WX: Received %ld bytes", s_http.received);
    WxStation r = s_http.report;
    r.pos = g_node_pos;
    r.distance = 0;
    r.rain_totals = 1;
    wx_local_update(&r);
    http_close();
}

// The value written right after a key in a line of the server's page.
double value_after(const char* p) {
    while (*p == '"' || *p == '\'' || *p == ':' || *p == '=' || *p == ' ' || *p == '\t')
        p++;
    return std::strtod(p, nullptr);
}

const char* value_text_after(const char* p) {
    while (*p == '"' || *p == '\'' || *p == ':' || *p == '=' || *p == ' ' || *p == '\t')
        p++;
    return p;
}

void http_line(char* line) {
    WxStation& r = s_http.report;
    if (!line[0] || std::isspace(static_cast<unsigned char>(line[0]))) return;
    size_t n = std::strlen(line);
    if (n > 13 && line[2] == '/' && line[5] == '/' && line[13] == ':') {
        int d, m, y, h, mi;
        if (std::sscanf(line, "%d/%d/%d %d:%d", &d, &m, &y, &h, &mi) == 5 && y >= 1970 &&
            y <= 2035 && m >= 1 && m <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
            mi <= 59)
            r.time = wx_to_int(local_time(y, m, d, h, mi, 0));
        return;
    }
    struct Key {
        const char* name;
        int what;
    };
    const Key keys[] = {{g_cfg.wx_time, K_TIME},   {g_cfg.wx_temp, K_TEMP},
                        {g_cfg.wx_press, K_PRESS}, {g_cfg.wx_humid, K_HUMID},
                        {g_cfg.wx_rain, K_RAIN},   {g_cfg.wx_speed, K_SPEED},
                        {g_cfg.wx_gust, K_GUST},   {g_cfg.wx_bearing, K_DIR}};
    for (const Key& k : keys) {
        if (!k.name[0]) continue;
        const char* at = std::strstr(line, k.name);
        if (!at) continue;
        const char* p = at + std::strlen(k.name);
        double v = value_after(p);
        switch (k.what) {
        case K_TIME:
            r.time = wx_to_int(v);
            log_printf(LOG_WX, LVL_DEBUG, "Timestamp %ld", static_cast<long>(r.time));
            break;
        case K_TEMP:
            r.temperature = wx_to_int(v * 10);
            log_printf(LOG_WX, LVL_DEBUG, "Temp %.1f", v);
            break;
        case K_PRESS:
            r.pressure = wx_to_int(v * 10);
            log_printf(LOG_WX, LVL_DEBUG, "Pressure %.1f mb", v);
            break;
        case K_HUMID:
            r.humidity = wx_to_int(v);
            log_printf(LOG_WX, LVL_DEBUG, "Humidity %d %%", r.humidity);
            break;
        case K_RAIN:
            r.rain_1h = wx_to_int(v * 10);
            log_printf(LOG_WX, LVL_DEBUG, "Rain1h %.1f mm", v);
            break;
        case K_SPEED:
            r.wind_speed = wx_to_int(v * 22.36936);
            log_printf(LOG_WX, LVL_DEBUG, "Speed %.1f mph", r.wind_speed / 10.0);
            break;
        case K_GUST:
            r.gust = wx_to_int(v * 22.36936);
            log_printf(LOG_WX, LVL_DEBUG, "Gust %.1f mph", r.gust / 10.0);
            break;
        case K_DIR:
            r.wind_dir = direction_of(value_text_after(p));
            log_printf(LOG_WX, LVL_DEBUG, "Bearing %d", r.wind_dir);
            break;
        default:
            break;
        }
        return;
    }
}

void http_scan(const char* data, int n) {
    for (int i = 0; i < n; i++) {
        char c = data[i];
        if (s_http.in_tag) {
            if (c == '>') s_http.in_tag = false;
            continue;
        }
        if (c == '<') {
            s_http.in_tag = true;
            continue;
        }
        if (c == '\r') continue;
        if (c == (g_cfg.wx_sep ? g_cfg.wx_sep : '\n')) {
            s_http.line[s_http.line_len] = 0;
            http_line(s_http.line);
            s_http.line_len = 0;
            continue;
        }
        if (s_http.line_len < 510) s_http.line[s_http.line_len++] = c;
    }
}

} // namespace

int wx_json_report(const char* name, const WxKeyMap* map, int count, const JsonPair* pairs) {
    bool local = strcasecmp(name, "LOCAL") == 0;
    WxStation r;
    wx_report_init(&r);
    bool has_pos = false;
    const char* v;
    if ((v = lookup(map, K_LAT, count, pairs))) {
        double d = std::strtod(v, nullptr);
        if (d < -90 || d > 90) return refuse("Bad latitude '%s'", v);
        r.pos.lat = wx_to_int(d * 6000);
        has_pos = true;
    }
    if ((v = lookup(map, K_LON, count, pairs))) {
        double d = std::strtod(v, nullptr);
        if (d < -180 || d > 180) return refuse("Bad longitude '%s'", v);
        r.pos.lon = wx_to_int(d * 6000);
        has_pos = true;
    }
    if ((v = lookup(map, K_TIME, count, pairs))) {
        if (util_is_number(v)) {
            r.time = wx_to_int(std::strtol(v, nullptr, 10));
        } else {
            int y, mo, d, h, mi, s;
            if (std::sscanf(v, "%d-%d-%d%*c%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
                return refuse("Bad time '%s'", v);
            r.time = wx_to_int(local_time(y, mo, d, h, mi, s));
        }
    }
    if (r.time == 0) return refuse("No timestamp");
    if ((v = lookup(map, K_TEMP, count, pairs))) {
        int32_t t;
        if (!local || std::strchr(v, '.')) {
            t = wx_to_int(std::strtod(v, nullptr) * 10);
        } else {
            t = wx_to_int(std::strtol(v, nullptr, 10));
            if (t > 32767)
                t -= 65536;
            else if (t > 2047)
                t -= 4096;
        }
        if (std::strchr(v, 'F') || std::strchr(v, 'f'))
            t = wx_to_int(std::trunc((static_cast<double>(t) - 320) * 5 / 9));
        if (t < -500 || t > 600) return refuse("Invalid temperature: %s C", util_fmt_tenths(t));
        r.temperature = t;
    }
    if ((v = lookup(map, K_PRESS, count, pairs))) {
        int32_t p = wx_to_int(std::strtod(v, nullptr) * 10);
        if (p < 9000 || p > 11000) return refuse("Invalid pressure: %s mb", util_fmt_tenths(p));
        r.pressure = p;
    }
    if ((v = lookup(map, K_HUMID, count, pairs))) {
        int h = text_int(v);
        if (h < 1 || h > 100) return refuse("Invalid humidity: %d percent", h);
        r.humidity = h;
    }
    if ((v = lookup(map, K_SPEED, count, pairs))) {
        int32_t s = wind_tenths(map->keys[K_SPEED], v, local);
        if (s < 0 || s > 3000) return refuse("Invalid speed: %d mph", s / 10);
        r.wind_speed = s;
    }
    if ((v = lookup(map, K_GUST, count, pairs))) {
        int32_t g = wind_tenths(map->keys[K_GUST], v, local);
        if (g < 0 || g > 3000) return refuse("Invalid gust: %d mph", g / 10);
        r.gust = g;
    }
    if ((v = lookup(map, K_DIR, count, pairs))) {
        int d = direction_of(v);
        if (d < 0 || d > 359) return refuse("Invalid direction: %d deg", d);
        r.wind_dir = d;
    }
    if ((v = lookup(map, K_RAIN, count, pairs))) {
        double mm;
        if (!local || util_stristr(map->keys[K_RAIN], "mm") || std::strchr(v, '.'))
            mm = std::strtod(v, nullptr);
        else
            mm = std::strtol(v, nullptr, 10) * static_cast<double>(g_cfg.wx_bucket);
        int32_t tenths = wx_to_int(mm * 10 + 0.5);
        if (mm < 0) return refuse("Invalid rainfall: %d", static_cast<int>(mm));
        r.rain_24h = tenths;
    }
    if ((v = lookup(map, K_BATTERY, count, pairs))) r.battery = text_int(v);
    if ((v = lookup(map, K_LIGHT, count, pairs))) {
        double l = std::strtod(v, nullptr);
        r.light = wx_to_int(util_stristr(v, "lux") ? l : l / 0.0079);
    }
    if ((v = lookup(map, K_UV, count, pairs))) r.uv_level = text_int(v);
    if ((v = lookup(map, K_UVI, count, pairs))) r.uv_index = text_int(v);
    log_printf(LOG_WX, LVL_DEBUG, "RcvdJson: %.1fC, %d RH, %.1f MPH, %d deg, %s mm",
               r.temperature / 10.0, r.humidity, r.wind_speed / 10.0, r.wind_dir,
               util_fmt_tenths(r.rain_24h));
    if (local) {
        r.rain_totals = 0;
        wx_local_update(&r);
        return 0;
    }
    if (!has_pos) r.pos = g_node_pos;
    int bearing = 0;
    r.distance = wx_to_int(aprs_pos_distance_bearing(&g_node_pos, &r.pos, &bearing));
    r.bearing = bearing;
    r.rain_totals = 1;
    util_strncpy(r.id, name, 9);
    util_strupr(r.id);
    wx_store(&r);
    return 0;
}

int wx_mqtt_cmd(int count, const JsonPair* pairs) {
    const char* model =
        g_cfg.wx_model[0] ? json_pair_lookup(g_cfg.wx_model, count, pairs) : nullptr;
    if (g_cfg.wx_sensor[0] && model && strcasecmp(model, g_cfg.wx_sensor) != 0) return 0;
    const char* id = g_cfg.wx_id[0] ? json_pair_lookup(g_cfg.wx_id, count, pairs) : nullptr;
    if (g_cfg.wx_sensor_id[0] && id && strcasecmp(id, g_cfg.wx_sensor_id) != 0) return 0;
    WxKeyMap map = {{g_cfg.wx_time, "", "", g_cfg.wx_temp, g_cfg.wx_press, g_cfg.wx_humid,
                     g_cfg.wx_speed, g_cfg.wx_bearing, g_cfg.wx_gust, g_cfg.wx_rain,
                     g_cfg.wx_battery, g_cfg.wx_light, g_cfg.wx_uv, g_cfg.wx_uv_index}};
    return wx_json_report("LOCAL", &map, count, pairs);
}

void wx_realtime_line(const char* line, WxStation* r) {
    char copy[256];
    util_strncpy(copy, line, sizeof copy - 1);
    char* f[51] = {};
    int n = util_parse_words(copy, f + 1, 49);
    if (n < 2) return;
    int d, mo, y, h, mi, s;
    if (std::sscanf(f[1], "%d/%d/%d", &d, &mo, &y) != 3 ||
        std::sscanf(f[2], "%d:%d:%d", &h, &mi, &s) != 3)
        return;
    r->time = wx_to_int(local_time(2000 + y % 100, mo, d, h, mi, s));
    auto num = [&](int i) { return i <= n && f[i] ? std::strtod(f[i], nullptr) : 0.0; };
    auto unit = [&](int i, int at) {
        return i <= n && f[i] && std::strlen(f[i]) > static_cast<size_t>(at) ? f[i][at] : 0;
    };
    double wind = 0;
    switch (unit(14, 1)) {
    case '/':
        wind = 2.2369363;
        break;
    case 'm':
        wind = 0.6213710;
        break;
    case 'p':
        wind = 1;
        break;
    case 't':
        wind = 1.1507800;
        break;
    default:
        break;
    }
    double t = num(3);
    if (unit(15, 0) != 'C') t = (t - 32) * 5 / 9;
    double press = 0;
    switch (unit(16, 0)) {
    case 'h':
    case 'm':
        press = 10;
        break;
    case 'i':
        press = 338.6375;
        break;
    default:
        break;
    }
    double rain = 0;
    switch (unit(17, 0)) {
    case 'i':
        rain = 254;
        break;
    case 'm':
        rain = 10;
        break;
    default:
        break;
    }
    r->temperature = wx_to_int(t * 10);
    r->humidity = wx_to_int(num(4));
    r->wind_speed = wx_to_int(wind * 10 * num(6));
    r->wind_dir = wx_to_int(num(8));
    r->rain_24h = wx_to_int(rain * num(9));
    r->rain_midnight = wx_to_int(rain * num(10));
    r->pressure = wx_to_int(press * num(11));
    r->gust = wx_to_int(wind * 10 * num(41));
    r->rain_1h = wx_to_int(rain * num(48));
}

void wx_wxnow_poll() {
    if (!g_cfg.wx_file[0]) return;
    FILE* f = std::fopen(g_cfg.wx_file, "r");
    if (!f) return;
    log_printf(LOG_WX, LVL_DEBUG, "Reading %s", g_cfg.wx_file);
    WxStation r;
    wx_report_init(&r);
    char line[256];
    bool first = true, found = false;
    while (std::fgets(line, sizeof line, f)) {
        util_rtrim(line);
        size_t n = std::strlen(line);
        if (first && n > 17 && line[2] == '/' && line[5] == '/' && line[8] == ' ' &&
            line[11] == ':' && line[14] == ':' && line[17] == ' ') {
            wx_realtime_line(line, &r);
            found = r.time != 0;
            break;
        }
        char copy[256];
        std::memcpy(copy, line, n + 1);
        ArgWords<5> w;
        int count = util_parse_args(copy, w);
        if (first && count == 4 && std::strlen(w[3]) > 2 && w[3][2] == ':') {
            int month = 0;
            for (int m = 0; m < 12; m++)
                if (strncasecmp(w[0], MONTHS[m], 3) == 0) month = m + 1;
            int h = 0, mi = 0, s = 0;
            std::sscanf(w[3], "%d:%d:%d", &h, &mi, &s);
            r.time = wx_to_int(local_time(text_int(w[2]), month, text_int(w[1]), h, mi, s));
            found = true;
            log_printf(LOG_WX, LVL_DEBUG, "Found WXNOW format");
            if (std::fgets(line, sizeof line, f)) {
                util_rtrim(line);
                log_printf(LOG_WX, LVL_DEBUG, "Parsing WXNOW data");
                wx_aprs_posit_fields(line, &r);
            }
            break;
        }
        first = false;
        if (count < 2) continue;
        if (!std::strchr(w[0], '/') || !std::strchr(w[1], ':')) {
            double v = std::strtod(w[1], nullptr);
            if (strcasecmp(w[0], "Temperature:") == 0)
                r.temperature = wx_to_int(v * 10);
            else if (strcasecmp(w[0], "Barometer:") == 0)
                r.pressure = wx_to_int(v * 10);
            else if (strcasecmp(w[0], "Wind:") == 0)
                r.wind_speed = wx_to_int(v * 10);
            else if (strcasecmp(w[0], "Direction:") == 0)
                r.wind_dir = wx_to_int(v);
            else if (strcasecmp(w[0], "Gust:") == 0)
                r.gust = wx_to_int(v * 10);
            else if (strcasecmp(w[0], "Humidity:") == 0)
                r.humidity = wx_to_int(v);
            continue;
        }
        int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
        if (std::sscanf(w[0], "%d/%d/%d", &mo, &d, &y) != 3) continue;
        std::sscanf(w[1], "%d:%d:%d", &h, &mi, &s);
        if (util_stristr(line, "AM") && h == 12) h = 0;
        if (util_stristr(line, "PM") && h < 12) h += 12;
        r.time = wx_to_int(local_time(2000 + y % 100, mo, d, h, mi, s));
        found = true;
    }
    std::fclose(f);
    if (found && r.time) wx_local_update(&r);
}

void wx_upload_receive() {
    // Without both an ID and a password configured, nobody may set the
    // node's own weather.
    if (!g_cfg.wx_sensor_id[0] || !g_cfg.wx_cmd[0]) return;
    const char* id = form_var_value("ID");
    const char* pw = form_var_value("PASSWORD");
    if (!id || !pw || strcasecmp(id, g_cfg.wx_sensor_id) != 0 || strcasecmp(pw, g_cfg.wx_cmd) != 0)
        return;
    WxStation r;
    wx_report_init(&r);
    const char* v = form_var_value("dateutc");
    if (!v || strcasecmp(v, "now") == 0) {
        r.time = wx_to_int(plat_time_now());
    } else {
        int y, mo, d, h, mi, s = 0;
        int got = std::sscanf(v, "%d-%d-%d%*c%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        if (std::strlen(v) > 4 && std::isdigit(static_cast<unsigned char>(v[2])) && v[4] == '-' &&
            got >= 5 && y >= 1970 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
            // The upload protocol's time is UTC, as its name says.
            struct tm t {};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = s;
            r.time = wx_to_int(timegm(&t));
        }
    }
    auto num = [](const char* name, double* out) {
        const char* text = form_var_value(name);
        if (!text || !text[0]) return false;
        *out = std::strtod(text, nullptr);
        return true;
    };
    double x;
    if (num("tempf", &x)) r.temperature = wx_to_int((x - 32) * 50 / 9 + 0.5);
    if (num("humidity", &x)) r.humidity = wx_to_int(x);
    if (num("winddir", &x)) r.wind_dir = wx_to_int(x);
    if (num("windspeedmph", &x)) r.wind_speed = wx_to_int(x * g_cfg.wx_wind_gain * 10 + 0.5);
    if (num("windgustmph", &x)) r.gust = wx_to_int(x * g_cfg.wx_wind_gain * 10 + 0.5);
    if (num("rainin", &x)) r.rain_1h = wx_to_int(x * 254 + 0.5);
    if (num("dailyrainin", &x)) r.rain_midnight = wx_to_int(x * 254 + 0.5);
    if (num("totalrainin", &x)) r.rain_24h = wx_to_int(x * 254 + 0.5);
    if (num("solarradiation", &x)) r.light = wx_to_int(x / 0.0079 + 0.5);
    if (num("UV", &x)) r.uv_index = wx_to_int(x);
    if (num("baromin", &x)) r.pressure = wx_to_int(x * 338.637526 + 0.5);
    if (num("lowbatt", &x)) r.battery = x == 0 ? 1 : 0;
    r.rain_totals = 0;
    wx_local_update(&r);
}

void wx_http_poll() {
    switch (s_http.state) {
    case HP_IDLE:
        if (!g_cfg.wx_server[0] || s_http.sock >= 0) return;
        if (g_uptime_seconds - s_http.started < static_cast<uint32_t>(g_cfg.wx_poll)) return;
        s_http.started = g_uptime_seconds;
        s_http.state = HP_RESOLVING;
        [[fallthrough]];
    case HP_RESOLVING: {
        int32_t addr = dns_resolve(g_cfg.wx_server);
        if (addr == 0) return;
        if (addr == -1) {
            log_printf(LOG_WX, LVL_WARNING, "Failed to resolve '%s'", g_cfg.wx_server);
            s_http.state = HP_IDLE;
            return;
        }
        char dotted[16];
        ip_ntoa(dotted, static_cast<uint32_t>(addr));
        log_printf(LOG_WX, LVL_DEBUG, "Resolved %s to %s", g_cfg.wx_server, dotted);
        int sock = hsock_tcp_socket();
        if (sock < 0) {
            log_printf(LOG_WX, LVL_WARNING, "Can't open socket");
            s_http.state = HP_IDLE;
            return;
        }
        log_printf(LOG_WX, LVL_DEBUG, "Connecting to %s:%u", dotted, 80u);
        int rc = hsock_connect(sock, static_cast<uint32_t>(addr), 80);
        if (rc < 0) {
            log_printf(LOG_WX, LVL_ERROR, "connect() err %d (%s)", -rc, hsock_strerror(-rc));
            hsock_close(sock);
            s_http.state = HP_IDLE;
            return;
        }
        s_http.sock = sock;
        s_http.state = HP_CONNECTED;
        return;
    }
    case HP_CONNECTED: {
        int done = hsock_connect_result(s_http.sock);
        if (done == 0) {
            if (g_uptime_seconds - s_http.started > 60) http_close();
            return;
        }
        if (done < 0) {
            http_close();
            return;
        }
        char request[200];
        int n = std::snprintf(request, sizeof request, "GET %s HTTP/1.0\r\n\r\n", g_cfg.wx_cmd);
        int rc = hsock_send(s_http.sock, request, n, 0);
        if (rc == -11 || rc == -10055 || rc == 0) return;
        if (rc < 0) {
            log_printf(LOG_WX, LVL_NOTICE, "send: error %s", hsock_strerror(-rc));
            http_close();
            return;
        }
        if (g_log_flags & 0x08) log_printf(LOG_WX, LVL_DEBUG, "Request sent");
        s_http.data = std::fopen("wxdata.txt", "w");
        wx_report_init(&s_http.report);
        g_wx_stats.light = g_wx_stats.uv_level = g_wx_stats.uv_index = g_wx_stats.battery = -1;
        s_http.line_len = 0;
        s_http.in_tag = false;
        s_http.received = 0;
        s_http.state = HP_RECEIVING;
        return;
    }
    case HP_RECEIVING: {
        char buf[256];
        int rc = hsock_recv(s_http.sock, buf, 255, 0);
        if (rc == -11 || rc == -10035) {
            if (g_uptime_seconds - s_http.started > 60) {
                if (g_log_flags & 0x08) log_printf(LOG_WX, LVL_WARNING, "Recv timeout");
                http_close();
            }
            return;
        }
        if (rc < 0) {
            if (g_log_flags & 0x08)
                log_printf(LOG_WX, LVL_WARNING, "Recv err %d (%s)", -rc, hsock_strerror(-rc));
            http_finish();
            return;
        }
        if (rc == 0) {
            http_finish();
            return;
        }
        s_http.received += rc;
        if (s_http.data) std::fwrite(buf, 1, static_cast<size_t>(rc), s_http.data);
        http_scan(buf, rc);
        return;
    }
    default:
        s_http.state = HP_IDLE;
        return;
    }
}
