// Weather views: the WX command, the weather service text, the one-line
// summary, the station JSON (events, MQTT status, REST), the /wx and
// /wxlocal pages and the REST resource "weather".
#include <cstdarg>
#include "base/command.h"
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "aprs/sun.h"
#include "aprs/wx.h"
#include "base/json.h"
#include "base/list.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"

namespace {

constexpr int WX_NODE_SERVICE = 16;
constexpr const char* NO_WX = "No WX information available\r";

bool is_local(const WxStation* s) {
    return strcasecmp(s->id, "LOCAL") == 0;
}

double fahrenheit(int32_t tenths) {
    return tenths * 9 / 50.0 + 32;
}

// Hundredths of an inch of tenths of a millimetre, as text.
const char* inches(int32_t tenths_mm) {
    return util_fmt_hundredths(static_cast<unsigned>(tenths_mm * 0.3937 + 0.5));
}

double kmh(int32_t tenths_mph) {
    return tenths_mph * 0.160934;
}

// The sun at a station's position on the day of its observation.
SunTimes sun_of(const WxStation* s) {
    SunTimes st{};
    struct tm day {};
    plat_localtime(s->time ? s->time : plat_time_now(), &day);
    sun_rise_set(&day, &s->pos, &st);
    return st;
}

// A member whose value is a tenths or hundredths text (written unquoted).
bool add_tenths(JsonNode* o, const char* name, int32_t v) {
    return json_add_raw(o, name, util_fmt_tenths(v)) != nullptr;
}

bool add_hundredths(JsonNode* o, const char* name, int32_t v) {
    return json_add_raw(o, name, util_fmt_signed_hundredths(v)) != nullptr;
}

bool add_time(JsonNode* o, const char* name, int h, int m) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", h, m);
    return json_add_string(o, name, text) != nullptr;
}

bool level2(JsonNode* o, const WxStation* s, bool dew_added) {
    const WxLocalStats& st = g_wx_stats;
    bool ok = add_tenths(o, "rain_max_mm_hr", st.rain_rate_max);
    if (s->pressure > 0)
        ok = ok && add_tenths(o, "press_max_mb", st.press_max) &&
             add_tenths(o, "press_min_mb", st.press_min);
    ok = ok && add_tenths(o, "temp_max_C", st.temp_max) && add_tenths(o, "temp_min_C", st.temp_min);
    if (s->humidity >= 1)
        ok = ok && json_add_int(o, "humid_max", st.humid_max) &&
             json_add_int(o, "humid_min", st.humid_min);
    if (!dew_added && st.dew_point != WX_NONE) ok = ok && add_tenths(o, "dewpoint_C", st.dew_point);
    if (s->wind_speed >= 0)
        ok = ok && add_tenths(o, "wind_ave_mph", st.wind_ave) &&
             add_tenths(o, "wind_max_mph", st.wind_max);
    if (st.gust_max >= 0) ok = ok && add_tenths(o, "gust_max_mph", st.gust_max);
    if (st.dir_ave >= 0) ok = ok && json_add_int(o, "wind_dir_ave_deg", st.dir_ave);
    if (st.wind_run > 0) ok = ok && add_tenths(o, "wind_run_miles", wx_to_int(st.wind_run * 10));
    if (st.light >= 0 && st.light_max >= 0)
        ok = ok && add_hundredths(o, "light_w_sqm", wx_to_int(st.light * 0.79)) &&
             add_hundredths(o, "light_max_w_sqm", wx_to_int(st.light_max * 0.79));
    if (st.uv_index >= 0)
        ok = ok && json_add_int(o, "UV_index", st.uv_index) &&
             json_add_int(o, "UV_index_max", st.uv_index_max);
    return ok;
}

// ---- the command ----

void print_station(Out* os, const WxStation* s) {
    bool local = is_local(s);
    const WxLocalStats& st = g_wx_stats;
    time_t t = s->time;
    out_printf(os, "Wx from %s:\r", s->id);
    out_printf(os, "Location:    %s (%ldKm %ddeg)\r", aprs_pos_text(&s->pos),
               static_cast<long>(s->distance), s->bearing);
    out_printf(os, "Observed:    %s\r", util_fmt_rfc822_date(&t));
    if (s->pressure) out_printf(os, "Pressure:    %s mb\r", util_fmt_tenths(s->pressure));
    out_printf(os, "Temperature: %s C (%.1f F)", util_fmt_tenths(s->temperature),
               fahrenheit(s->temperature));
    if (local) {
        out_printf(os, "  [Ave: %s C (%.1f F)", util_fmt_tenths(st.temp_mean),
                   fahrenheit(st.temp_mean));
        out_printf(os, ", %s C/hour]\r", util_fmt_signed_hundredths(st.temp_trend));
    } else {
        out_puts(os, "\r");
    }
    if (s->humidity) {
        out_printf(os, "Humidity:    %d %%", s->humidity);
        if (local)
            out_printf(os, "  [Ave %d %%]\r", st.humid_mean);
        else
            out_puts(os, "\r");
    }
    if (local) {
        if (st.dew_point != WX_NONE)
            out_printf(os, "Dew Point:   %s C (%.1fF)\r", util_fmt_tenths(st.dew_point),
                       fahrenheit(st.dew_point));
        if (s->temperature > 269 && st.heat_index >= 0)
            out_printf(os, "Heat Index:  %s C\r", util_fmt_tenths(st.heat_index));
        if (st.wind_chill != WX_NONE)
            out_printf(os, "Wind Chill:  %s C\r", util_fmt_tenths(st.wind_chill));
    }
    if (s->wind_dir >= 0) {
        out_printf(os, "Wind Dir:    %d deg", s->wind_dir);
        if (local && st.dir_ave >= 0) out_printf(os, "  [ave %d deg]", st.dir_ave);
        out_puts(os, "\r");
    }
    if (s->wind_speed >= 0) {
        out_printf(os, "Wind speed:  %s mph", util_fmt_tenths(s->wind_speed));
        if (local) out_printf(os, ", Ave %s mph", util_fmt_tenths(st.wind_ave));
        out_puts(os, "\r");
    }
    if (s->gust >= 0)
        out_printf(os, "Gust speed:  %s mph (%.1f km/h)\r", util_fmt_tenths(s->gust), kmh(s->gust));
    if (local && st.wind_run > 0)
        out_printf(os, "Wind Run:    %.1f miles\r", static_cast<double>(st.wind_run));
    if (s->rain_24h >= 0)
        out_printf(os, "Rain (24h):  %s mm (%s\")\r", util_fmt_tenths(s->rain_24h),
                   inches(s->rain_24h));
    if (s->rain_midnight >= 0)
        out_printf(os, "Rain Today:  %s mm (%s\")\r", util_fmt_tenths(s->rain_midnight),
                   inches(s->rain_midnight));
    if (s->rain_1h >= 0)
        out_printf(os, "Rain (1h):   %s mm (%s\")\r", util_fmt_tenths(s->rain_1h),
                   inches(s->rain_1h));
    if (local) {
        out_printf(os, "Rain Rate:   %s mm/hr", util_fmt_tenths(st.rain_rate));
        out_printf(os, ". Max: %s mm/hour at %s\r", util_fmt_tenths(st.rain_rate_max),
                   util_fmt_hhmm(st.rain_rate_max_time));
    }
    SunTimes sun{};
    struct tm today {};
    plat_localtime(plat_time_now(), &today);
    sun_rise_set(&today, &s->pos, &sun);
    out_printf(os, "Sunrise:     %02d:%02d, Sunset: %02d:%02d", sun.rise_hour, sun.rise_minute,
               sun.set_hour, sun.set_minute);
    out_printf(os, ", (%d hours %d min)\r", sun.daylight / 60, sun.daylight % 60);
    if (s->light >= 0)
        out_printf(os, "LightLevel:  %.2f W/sqm (%d lux)\r", s->light * 0.0079, s->light);
    if (s->uv_level >= 0) {
        out_printf(os, "UvLevel:     %d", s->uv_level);
        if (local && st.uv_level_max >= 0)
            out_printf(os, "  [max %d at %s]", st.uv_level_max,
                       util_fmt_hhmm(st.uv_level_max_time));
        out_puts(os, "\r");
    }
    if (s->uv_index >= 0) {
        out_printf(os, "UvIndex:     %d", s->uv_index);
        if (local && st.uv_index_max >= 0)
            out_printf(os, "  [max %d at %s]", st.uv_index_max,
                       util_fmt_hhmm(st.uv_index_max_time));
        out_puts(os, "\r");
    }
    if (s->battery >= 0) out_printf(os, "Battery:     %d\r", s->battery);
    if (!local) return;
    out_printf(os, "Press. Max:  %s mb at %s\r", util_fmt_tenths(st.press_max),
               util_fmt_hhmm(st.press_max_time));
    out_printf(os, "Press. Min:  %s mb at %s\r", util_fmt_tenths(st.press_min),
               util_fmt_hhmm(st.press_min_time));
    out_printf(os, "Temp. Max:   %s C (%.1f F) at %s\r", util_fmt_tenths(st.temp_max),
               fahrenheit(st.temp_max), util_fmt_hhmm(st.temp_max_time));
    out_printf(os, "Temp. Min:   %s C (%.1f F) at %s\r", util_fmt_tenths(st.temp_min),
               fahrenheit(st.temp_min), util_fmt_hhmm(st.temp_min_time));
    out_printf(os, "Humid. Max:  %d %% at %s\r", st.humid_max, util_fmt_hhmm(st.humid_max_time));
    out_printf(os, "Humid. Min:  %d %% at %s\r", st.humid_min, util_fmt_hhmm(st.humid_min_time));
    if (s->wind_speed >= 0)
        out_printf(os, "Wind Max:    %s mph (%.1f km/h) at %s\r", util_fmt_tenths(st.wind_max),
                   kmh(st.wind_max), util_fmt_hhmm(st.wind_max_time));
    if (st.gust_max >= 0)
        out_printf(os, "Gust Max:    %s mph (%.1f km/h) at %s\r", util_fmt_tenths(st.gust_max),
                   kmh(st.gust_max), util_fmt_hhmm(st.gust_max_time));
    if (st.light >= 0 && st.light_max >= 0)
        out_printf(os, "Light Max:   %.2f W/sq m (%d lux) at %s\r", st.light_max * 0.0079,
                   st.light_max, util_fmt_hhmm(st.light_max_time));
}

void station_list(Out* os) {
    out_puts(os, "Wx stations: ");
    for (const WxStation* s = g_wx_stations; s; s = list_next(s))
        out_printf(os, "  %s", s->id);
    out_puts(os, "\r");
}

// ---- pages ----

void row(Out* os, const char* caption, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void row(Out* os, const char* caption, const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    html_caption_cell(os, caption);
    http_printf(os, "<td>%s</td>", text);
    html_tr_end(os);
}

void td_value(Out* os, bool known, const char* text) {
    if (known)
        http_printf(os, "<td>%s</td>", text);
    else
        http_puts(os, "<td>&nbsp;</td>");
}

void html_station(Out* os, const char* id);

void sections_table_start(Out* os, const char* title) {
    html_tag_line(os, "td");
    html_wrap(os, "h2", title);
    html_table_start(os, -1, 0, 0, 3, nullptr);
}

void sections_table_end(Out* os) {
    html_table_end(os);
    html_end_tag_line(os, "td");
}

} // namespace

int wx_station_json(JsonNode* o, const WxStation* s, int level) {
    bool ok = json_add_string(o, "id", s->id) &&
              json_add_raw(o, "lat_deg", aprs_coord_text(s->pos.lat)) &&
              json_add_raw(o, "lon_deg", aprs_coord_text(s->pos.lon)) &&
              json_add_int(o, "dist_km", s->distance) && json_add_int(o, "dir_deg", s->bearing) &&
              json_add_int(o, "dt", s->time) &&
              json_add_string(o, "observed", util_fmt_iso8601(s->time));
    if (!ok) return -1;
    if (level < 1) return 0;
    if (s->pressure) ok = ok && add_tenths(o, "pressure_mb", s->pressure);
    ok = ok && add_tenths(o, "temperature_C", s->temperature);
    if (s->humidity) ok = ok && json_add_int(o, "humidity", s->humidity);
    bool dew = s->temperature > 0 && s->humidity > 0;
    if (dew) ok = ok && add_tenths(o, "dewpoint_C", wx_dew_point(s->temperature, s->humidity));
    int32_t hi = wx_heat_index(s);
    if (hi != WX_NONE) ok = ok && add_tenths(o, "heat_index_C", hi);
    if (s->wind_speed >= 0) {
        int32_t wc = wx_wind_chill(s);
        if (wc != WX_NONE) ok = ok && add_tenths(o, "wind_chill_C", wc);
        ok = ok && add_tenths(o, "wind_mph", s->wind_speed);
    }
    if (s->wind_dir >= 0) ok = ok && json_add_int(o, "wind_dir_deg", s->wind_dir);
    if (s->gust >= 0) ok = ok && add_tenths(o, "gust_mph", s->gust);
    if (s->rain_midnight >= 0) ok = ok && add_tenths(o, "raintoday_mm", s->rain_midnight);
    if (s->rain_1h >= 0) ok = ok && add_tenths(o, "rain1h_mm", s->rain_1h);
    if (s->rain_24h >= 0) ok = ok && add_tenths(o, "rain24h_mm", s->rain_24h);
    SunTimes sun = sun_of(s);
    ok = ok && add_time(o, "sunrise", sun.rise_hour, sun.rise_minute) &&
         add_time(o, "sunset", sun.set_hour, sun.set_minute) &&
         json_add_raw(o, "daylight_hours",
                      util_fmt_hundredths(static_cast<unsigned>(sun.daylight * 100 / 60)));
    if (ok && level >= 2 && is_local(s)) ok = level2(o, s, dew);
    return ok ? 0 : -1;
}

const char* wx_summary_text() {
    static char text[160];
    const WxLocalStats& st = g_wx_stats;
    if (!st.last_update) return nullptr;
    int n = 0;
    util_appendf(text, sizeof text, &n, "@%s, %2.1fC", util_fmt_ddmm_hhmm(st.last_update),
                 static_cast<double>(st.temp_now));
    if (st.humidity_now) util_appendf(text, sizeof text, &n, ", %d%%", st.humidity_now);
    if (st.pressure_now) util_appendf(text, sizeof text, &n, ", %dmB", st.pressure_now);
    if (st.speed_now >= 0)
        util_appendf(text, sizeof text, &n, ", %ddeg, %sMPH", st.dir_now,
                     util_fmt_tenths(st.speed_now));
    if (st.gust_now >= 0)
        util_appendf(text, sizeof text, &n, ", Gust=%s", util_fmt_tenths(st.gust_now));
    return text;
}

void wx_text_report(Out* os) {
    const WxStation* s = g_wx_stations;
    if (!s) {
        out_puts(os, NO_WX);
        return;
    }
    bool local = is_local(s);
    const WxLocalStats& st = g_wx_stats;
    time_t t = s->time;
    out_puts(os, "\r");
    out_printf(os, "Observed: %s\r", util_fmt_rfc822_date(&t));
    out_printf(os, "Location: %s\r", aprs_pos_decimal_text(&s->pos));
    if (s->pressure > 0) {
        out_printf(os, "Pressure: %d.%d mB\r", s->pressure / 10, s->pressure % 10);
        if (local) {
            out_printf(os, "PressureMax: %s mb at %s\r", util_fmt_tenths(st.press_max),
                       util_fmt_hhmm(st.press_max_time));
            out_printf(os, "PressureMin: %s mb at %s\r", util_fmt_tenths(st.press_min),
                       util_fmt_hhmm(st.press_min_time));
        }
    }
    out_printf(os, "Temperature: %s C\r", util_fmt_tenths(s->temperature));
    if (local) {
        out_printf(os, "Temp-Mean: %s C\r", util_fmt_tenths(st.temp_mean));
        out_printf(os, "Temp-Trend: %s C/hour\r", util_fmt_signed_hundredths(st.temp_trend));
        out_printf(os, "Temp-Max:   %s C at %s\r", util_fmt_tenths(st.temp_max),
                   util_fmt_hhmm(st.temp_max_time));
        out_printf(os, "Temp-Min: %s C at %s\r", util_fmt_tenths(st.temp_min),
                   util_fmt_hhmm(st.temp_min_time));
        if (s->temperature >= 270 && st.heat_index >= 0)
            out_printf(os, "Heat-Index: %s C\r", util_fmt_tenths(st.heat_index));
        if (st.wind_chill != WX_NONE)
            out_printf(os, "Wind-Chill: %s C\r", util_fmt_tenths(st.wind_chill));
    }
    if (s->humidity > 0) {
        out_printf(os, "Humidity: %d %%\r", s->humidity);
        if (local) {
            out_printf(os, "Humid-Mean: %d %%\r", st.humid_mean);
            out_printf(os, "Humid-Max: %d %% at %s\r", st.humid_max,
                       util_fmt_hhmm(st.humid_max_time));
            out_printf(os, "Humid-Min: %d %% at %s\r", st.humid_min,
                       util_fmt_hhmm(st.humid_min_time));
            if (st.dew_point != WX_NONE)
                out_printf(os, "Dew-Point: %s C\r", util_fmt_tenths(st.dew_point));
        }
    }
    if (s->wind_speed >= 0) {
        out_printf(os, "Wind-Speed: %s mph\r", util_fmt_tenths(s->wind_speed));
        if (local) {
            out_printf(os, "Wind-Speed-Ave: %s mph\r", util_fmt_tenths(st.wind_ave));
            out_printf(os, "Wind-Speed-Max: %s mph at %s\r", util_fmt_tenths(st.wind_max),
                       util_fmt_hhmm(st.wind_max_time));
        }
    }
    if (s->wind_dir >= 0) {
        out_printf(os, "Wind-Direction: %d deg\r", s->wind_dir);
        if (local && st.dir_ave >= 0) out_printf(os, "Wind-Dir-Ave: %d deg)\r", st.dir_ave);
    }
    if (s->gust >= 0) out_printf(os, "Wind-Gust: %s mph\r", util_fmt_tenths(s->gust));
    if (local) {
        if (s->gust >= 0)
            out_printf(os, "Wind-Gust-Max: %s mph at %s\r", util_fmt_tenths(st.gust_max),
                       util_fmt_hhmm(st.gust_max_time));
        if (st.wind_run > 0)
            out_printf(os, "Wind-Run: %.1f miles\r", static_cast<double>(st.wind_run));
    }
    if (s->rain_24h >= 0) {
        out_printf(os, "Rain-24h: %s mm\r", util_fmt_tenths(s->rain_24h));
        out_printf(os, "Rain-Today: %s mm\r",
                   util_fmt_tenths(s->rain_midnight < 0 ? 0 : s->rain_midnight));
        out_printf(os, "Rain-1h: %s mm\r", util_fmt_tenths(s->rain_1h < 0 ? 0 : s->rain_1h));
        if (local) {
            out_printf(os, "Rain-Rate: %s mm/hr\r", util_fmt_tenths(st.rain_rate));
            out_printf(os, "Rain-Rate-Max: %s mm/hour at %s\r", util_fmt_tenths(st.rain_rate_max),
                       util_fmt_hhmm(st.rain_rate_max_time));
        }
    }
    if (!local) return;
    SunTimes sun = g_sun_today;
    out_printf(os, "Sunrise: %02d:%02d\r", sun.rise_hour, sun.rise_minute);
    out_printf(os, "Sunset: %02d:%02d\r", sun.set_hour, sun.set_minute);
    out_printf(os, "Daylight: %d hours %d min\r", sun.daylight / 60, sun.daylight % 60);
    if (s->light >= 0) {
        out_printf(os, "Light-Level: %.2f W/sq m\r", s->light * 0.0079);
        if (st.light_max >= 0)
            out_printf(os, "Light-Level-Max: %.2f W/sq m  at %s\r", st.light_max * 0.0079,
                       util_fmt_hhmm(st.light_max_time));
    }
    if (s->uv_level >= 0) {
        out_printf(os, "UV-Level: %d\r", s->uv_level);
        out_printf(os, "UV-Level-Max: %d at %s\r", st.uv_level_max,
                   util_fmt_hhmm(st.uv_level_max_time));
    }
    if (s->uv_index >= 0) {
        out_printf(os, "UV-Index: %d\r", s->uv_index);
        out_printf(os, "UV-Index-Max: %d at %s\r", st.uv_index_max,
                   util_fmt_hhmm(st.uv_index_max_time));
    }
    if (s->battery >= 0) out_printf(os, "Battery: %d\r", s->battery);
}

int wx_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) {
        if (!g_wx_stations) {
            out_puts_colour(ctx.out, COL_ERROR, NO_WX);
            return 0;
        }
        station_list(ctx.out);
        return 0;
    }
    if (const WxStation* s = wx_find(argv[1])) {
        print_station(ctx.out, s);
        return 0;
    }
    Session* cur = ctx.caller;
    if (cur && sess_connect_node(cur, argv[1], WX_NODE_SERVICE) == 0) {
        cur->flags |= SF_RETURN_TO_NODE;
        cur->kind = KD_DLO;
        return 0;
    }
    char text[80];
    std::snprintf(text, sizeof text, "No WX information from %s\r\r", argv[1]);
    out_puts_colour(ctx.out, COL_ERROR, text);
    station_list(ctx.out);
    return 0;
}

namespace {

void html_station(Out* os, const char* id) {
    if (strcasecmp(id, "LOCAL") == 0) {
        wx_html_local(os);
        return;
    }
    const WxStation* s = wx_find(id);
    if (!s) {
        html_wrap(os, "h2", "Not Found");
        return;
    }
    time_t t = s->time;
    html_center(os);
    html_table_start(os, 0, 1, 0, 10, nullptr);
    char title[64];
    std::snprintf(title, sizeof title, "Latest Weather Report From %s", s->id);
    html_table_title(os, 2, title);
    html_row_caption(os, "Observed:", util_fmt_rfc822_date(&t));
    html_row_caption(os, "Position:", aprs_pos_text(&s->pos));
    row(os, "Distance:", "%d km, %d&deg;", s->distance, s->bearing);
    if (s->pressure > 0)
        row(os, "Pressure:", "%d.%d millibars", s->pressure / 10, s->pressure % 10);
    row(os, "Temperature:", "%s &deg;C", util_fmt_tenths(s->temperature));
    int32_t wc = wx_wind_chill(s), hi = wx_heat_index(s);
    if (wc != WX_NONE) row(os, "Wind Chill:", "%s &deg;C", util_fmt_tenths(wc));
    if (hi != WX_NONE) row(os, "Heat Index:", "%s &deg;C", util_fmt_tenths(hi));
    if (s->humidity > 0) row(os, "Humidity:", "%d %%", s->humidity);
    if (s->temperature > 0 && s->humidity > 0)
        row(os, "Dew Point:", "%s &deg;C",
            util_fmt_tenths(wx_dew_point(s->temperature, s->humidity)));
    if (s->wind_speed >= 0) row(os, "Wind Speed:", "%s mph", util_fmt_tenths(s->wind_speed));
    if (s->wind_dir >= 0) row(os, "Wind Direction:", "%d deg", s->wind_dir);
    if (s->gust >= 0) row(os, "Gust Speed:", "%s mph", util_fmt_tenths(s->gust));
    if (s->rain_24h >= 0) {
        row(os, "Rain Rate:", "%s mm/hour", util_fmt_tenths(s->rain_1h < 0 ? 0 : s->rain_1h));
        row(os, "Rain Today:", "%s mm",
            util_fmt_tenths(s->rain_midnight < 0 ? 0 : s->rain_midnight));
        row(os, "Rain 24h:", "%s mm", util_fmt_tenths(s->rain_24h));
    }
    SunTimes sun = sun_of(s);
    row(os, "Sunrise:", "%02d:%02d", sun.rise_hour, sun.rise_minute);
    row(os, "Sunset:", "%02d:%02d", sun.set_hour, sun.set_minute);
    row(os, "Daylight:", "%d hours %d min", sun.daylight / 60, sun.daylight % 60);
    html_table_end(os);
    html_center_end(os);
}

} // namespace

void wx_html_reports(Out* os) {
    if (!g_wx_stations) {
        html_wrap(os, "h2", NO_WX);
        return;
    }
    if (const char* id = form_var_value("id")) {
        html_station(os, id);
        return;
    }
    http_puts_line(os, "<style>table { text-align: center }</style>");
    html_center(os);
    html_bold_line(os, "Weather Reports");
    html_br(os);
    html_table_start(os, 90, 1, 2, 5, nullptr);
    html_tr_start(os);
    for (const char* h : {"Id", "Baro mb", "Temp &deg;C", "Humid %", "Wind mph", "Dir deg",
                          "Gust mph", "Rain mm/h", "Rain mm"})
        http_printf(os, "<th>%s</th>", h);
    html_tr_end(os);
    for (const WxStation* s = g_wx_stations; s; s = list_next(s)) {
        html_tr_start(os);
        char href[64];
        std::snprintf(href, sizeof href, "wx?id=%s", s->id);
        html_td_link(os, href, s->id);
        char v[24];
        std::snprintf(v, sizeof v, "%s", util_fmt_tenths(s->pressure));
        td_value(os, s->pressure > 0, v);
        td_value(os, true, util_fmt_tenths(s->temperature));
        std::snprintf(v, sizeof v, "%d", s->humidity);
        td_value(os, s->humidity > 0, v);
        td_value(os, s->wind_speed >= 0, util_fmt_tenths(s->wind_speed));
        std::snprintf(v, sizeof v, "%d", s->wind_dir);
        td_value(os, s->wind_dir >= 0, v);
        td_value(os, s->gust >= 0, util_fmt_tenths(s->gust));
        td_value(os, s->rain_1h >= 0, util_fmt_tenths(s->rain_1h));
        td_value(os, s->rain_midnight >= 0, util_fmt_tenths(s->rain_midnight));
        html_tr_end(os);
    }
    html_table_end(os);
    html_center_end(os);
}

void wx_html_local(Out* os) {
    const WxStation* s = wx_find("LOCAL");
    if (!s) {
        http_puts(os, "No Local Weather");
        return;
    }
    const WxLocalStats& st = g_wx_stats;
    time_t t = s->time;
    html_center(os);
    html_table_start(os, 90, 1, 0, 10, nullptr);
    char title[96];
    std::snprintf(title, sizeof title, "Local Weather at %s", util_fmt_rfc822_date(&t));
    html_table_title(os, 3, title);
    html_tr_start(os);
    sections_table_start(os, "Heat");
    row(os, "Temperature:", "%s &deg;C", util_fmt_tenths(s->temperature));
    row(os, "Trend:", "%s &deg;C/hour", util_fmt_signed_hundredths(st.temp_trend));
    row(os, "Max Today:", "%s &deg;C at %s", util_fmt_tenths(st.temp_max),
        util_fmt_hhmm(st.temp_max_time));
    row(os, "Min Today:", "%s &deg;C at %s", util_fmt_tenths(st.temp_min),
        util_fmt_hhmm(st.temp_min_time));
    row(os, "Ave Today:", "%s &deg;C", util_fmt_tenths(st.temp_mean));
    if (s->temperature >= 270 && st.heat_index >= 0)
        row(os, "Heat-Index:", "%s &deg;C", util_fmt_tenths(st.heat_index));
    if (st.wind_chill != WX_NONE)
        row(os, "Wind-Chill:", "%s &deg;C", util_fmt_tenths(st.wind_chill));
    sections_table_end(os);
    sections_table_start(os, "Humidity");
    if (s->humidity < 1) {
        row(os, "Humidity:", "(no sensor)");
    } else {
        row(os, "Humidity:", "%d %%", s->humidity);
        row(os, "Max Today:", "%d %% at %s", st.humid_max, util_fmt_hhmm(st.humid_max_time));
        row(os, "Min Today:", "%d %% at %s", st.humid_min, util_fmt_hhmm(st.humid_min_time));
        row(os, "Mean Today:", "%d %%", st.humid_mean);
        if (st.dew_point != WX_NONE)
            row(os, "Dew-Point:", "%s &deg;C", util_fmt_tenths(st.dew_point));
    }
    sections_table_end(os);
    sections_table_start(os, "Barometer");
    if (s->pressure == 0) {
        row(os, "Pressure:", "(no Sensor)");
    } else {
        row(os, "Pressure:", "%s mb", util_fmt_tenths(s->pressure));
        row(os, "Max Today:", "%s mb at %s", util_fmt_tenths(st.press_max),
            util_fmt_hhmm(st.press_max_time));
        row(os, "Min Today:", "%s mb at %s", util_fmt_tenths(st.press_min),
            util_fmt_hhmm(st.press_min_time));
    }
    sections_table_end(os);
    html_tr_end(os);
    html_tr_start(os);
    sections_table_start(os, "Precipitation");
    if (s->rain_24h >= 0)
        row(os, "Rain (24h):", "%s mm (%s\")", util_fmt_tenths(s->rain_24h), inches(s->rain_24h));
    if (s->rain_midnight >= 0)
        row(os, "Rain Today:", "%s mm (%s\")", util_fmt_tenths(s->rain_midnight),
            inches(s->rain_midnight));
    if (s->rain_1h >= 0)
        row(os, "Rain (1h):", "%s mm (%s\")", util_fmt_tenths(s->rain_1h), inches(s->rain_1h));
    row(os, "Rain Rate:", "%s mm/hr (%s\"/hr)", util_fmt_tenths(st.rain_rate),
        inches(st.rain_rate));
    row(os, "Max Rate:", "%s mm/hour at %s", util_fmt_tenths(st.rain_rate_max),
        util_fmt_hhmm(st.rain_rate_max_time));
    sections_table_end(os);
    sections_table_start(os, "Wind");
    if (s->wind_dir < 0) {
        row(os, "Direction:", "(no sensor)");
    } else {
        row(os, "Direction:", "%d deg", s->wind_dir);
        row(os, "Average:", "%d deg", st.dir_ave);
    }
    if (s->wind_speed < 0) {
        row(os, "Velocity:", "(no sensor)");
    } else {
        row(os, "Velocity:", "%s mph", util_fmt_tenths(s->wind_speed));
        row(os, "Average:", "%s mph", util_fmt_tenths(st.wind_ave));
        row(os, "Maximum:", "%s mph at %s", util_fmt_tenths(st.wind_max),
            util_fmt_hhmm(st.wind_max_time));
    }
    if (s->gust < 0) {
        row(os, "Gust speed:", "(no sensor)");
    } else {
        row(os, "Gust speed:", "%s mph (%.1f km/h)", util_fmt_tenths(s->gust), kmh(s->gust));
        row(os, "Gust Max:", "%s mph (%.1f km/h) at %s", util_fmt_tenths(st.gust_max),
            kmh(st.gust_max), util_fmt_hhmm(st.gust_max_time));
    }
    if (st.wind_run >= 0) row(os, "Wind Run:", "%.1f miles", static_cast<double>(st.wind_run));
    sections_table_end(os);
    sections_table_start(os, "Illumination");
    SunTimes sun = g_sun_today;
    row(os, "Sunrise:", "%02d:%02d", sun.rise_hour, sun.rise_minute);
    row(os, "Sunset:", "%02d:%02d", sun.set_hour, sun.set_minute);
    row(os, "Daylight:", "%d hours %d min", sun.daylight / 60, sun.daylight % 60);
    if (st.sunshine) row(os, "Sunshine:", "%.2f hours", st.sunshine / 3600.0);
    if (s->light < 0)
        row(os, "LightLevel:", "(no sensor)");
    else
        row(os, "LightLevel:", "%.2f W/sqm (%d lux)", s->light * 0.0079, s->light);
    if (s->uv_level < 0)
        row(os, "UvLevel:", "(no sensor)");
    else
        row(os, "UvLevel:", "%d", s->uv_level);
    if (s->uv_index < 0)
        row(os, "UvIndex:", "(no sensor)");
    else
        row(os, "UvIndex:", "%d", s->uv_index);
    if (s->light >= 0 && st.light_max > 0)
        row(os, "Light Max:", "%d at %s", st.light_max, util_fmt_hhmm(st.light_max_time));
    if (s->uv_level >= 0 && st.uv_level_max > 0)
        row(os, "Uv Max:", "%d at %s", st.uv_level_max, util_fmt_hhmm(st.uv_level_max_time));
    if (s->uv_index >= 0 && st.uv_index_max > 0)
        row(os, "Uv Index Max:", "%d at %s", st.uv_index_max, util_fmt_hhmm(st.uv_index_max_time));
    sections_table_end(os);
    html_tr_end(os);
    html_table_end(os);
    html_center_end(os);
}
