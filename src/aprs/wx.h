// Weather stations: the latest report of each station the node knows (its
// own, "LOCAL", and stations heard over APRS or reported as JSON), the
// statistics of the local station, the APRS weather text in both
// directions, the station inputs and the views.
//
// Units everywhere: temperature in tenths of a degree Celsius, pressure in
// tenths of a millibar, wind and gust in tenths of a mile per hour, rain in
// tenths of a millimetre, directions in degrees, light in lux, times in
// seconds since 1970. Unknown values are -1 (0 for pressure and humidity);
// derived values that cannot be computed are WX_NONE.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

#include "base/geo.h"

constexpr int32_t WX_NONE = -10000;

struct WxStation {
    WxStation* prev;
    WxStation* next;
    char id[12];
    GeoPos pos;
    int32_t distance, bearing;
    int32_t time;
    int32_t pressure;
    int32_t temperature;
    int32_t wind_dir, wind_speed, gust;
    int32_t humidity;
    int32_t rain_24h; // for LOCAL counter inputs: the running rain counter
    int32_t rain_1h;
    int32_t rain_midnight;
    int32_t temp_max, temp_min;
    int32_t rain_totals; // 1: the report carries rain totals itself
    int32_t light, uv_level, uv_index, battery;
};

// Statistics of the local station (kept across restarts in WXSAV.DAT).
struct WxLocalStats {
    int32_t last_update;
    float temp_now;                                                   // degrees
    int32_t humidity_now, speed_now, dir_now, gust_now, pressure_now; // pressure in whole mb
    int32_t temp_mean, temp_sum, samples_day;
    int32_t temp_max, temp_max_time, temp_min, temp_min_time;
    int32_t temp_trend; // hundredths of a degree per hour
    int32_t humid_mean, humid_sum, humid_max, humid_max_time, humid_min, humid_min_time;
    int32_t press_max, press_max_time, press_min, press_min_time;
    int32_t dew_point, wind_chill, heat_index;
    int32_t wind_ave, wind_max, wind_max_time, gust_max, gust_max_time, dir_ave;
    float wind_run; // miles
    int32_t rain_rate, rain_rate_max, rain_rate_max_time, rain_last_counter;
    int32_t rain_hours[24];
    uint8_t rain_spare[4]; // kept with the hourly amounts, unused
    int32_t light, light_max, light_max_time;
    int32_t uv_level, uv_level_max, uv_level_max_time;
    int32_t uv_index, uv_index_max, uv_index_max_time;
    int32_t battery;
    int32_t sunshine;
    int32_t samples_total;
    // Short histories, newest first (not saved).
    int32_t hist_time[6], hist_temp[6], hist_rain[6], hist_speed[5], hist_dir[10];
    int32_t first_report; // set until the first report after start
};

extern WxStation* g_wx_stations; // nearest first
extern WxLocalStats g_wx_stats;

// A reading from outside as a whole number: truncated toward zero, bounded
// to the 32-bit range (NaN is 0), so no input can overflow a conversion.
int32_t wx_to_int(double v);
// Keeps every value of a report within what a station can measure (and what
// the statistics' sums hold).
void wx_report_bound(WxStation* report);

// ---- store (wx_store.cpp) ----
void wx_report_init(WxStation* report);
WxStation* wx_find(const char* id);
void wx_delete(WxStation* station);
void wx_store(const WxStation* report);
void wx_save();
void wx_load();
void wx_cleanup();
void wx_stats_reset();

// ---- local statistics (wx_local.cpp) ----
void wx_local_update(WxStation* report);
int32_t wx_dew_point(int32_t temperature, int32_t humidity);
int32_t wx_heat_index(const WxStation* station);
int32_t wx_wind_chill(const WxStation* station);

// ---- APRS weather text (wx_aprs.cpp) ----
// The encoder's text of a station: "ddd/sssgggtTTTrRRRpPPPPPPPhHHbBBBBB ".
const char* wx_aprs_format(const WxStation* station);
// The text of LOCAL, null when there is none.
const char* wx_aprs_local_text();
// Letter fields into a report: 0 at the end of the text, else the character
// at which decoding stopped.
int wx_aprs_fields(const char* text, WxStation* report);
// The text after the '_' symbol of a weather position report.
void wx_aprs_posit_fields(const char* text, WxStation* report);
// A received line carrying a weather position report ('@' reports).
void wx_aprs_rx(const char* line);
// Readable weather text for the APRS decoder.
void wx_aprs_text(const char* text, char* out, size_t size);
// The periodic APRS weather report of the local station.
void wx_aprs_report();

// ---- inputs (wx_input.cpp) ----
struct JsonPair;
struct WxKeyMap {
    const char* keys[14]; // time, lat, lon, temp, press, humid, speed, dir, gust, rain,
                          // battery, light, uv, uvi
};
int wx_json_report(const char* name, const WxKeyMap* map, int count, const JsonPair* pairs);
int wx_mqtt_cmd(int count, const JsonPair* pairs);
void wx_wxnow_poll();
void wx_upload_receive();
void wx_http_poll();
void wx_realtime_line(const char* line, WxStation* report);

// ---- views (wx_views.cpp) ----
struct JsonNode;
int wx_station_json(JsonNode* parent, const WxStation* station, int level);
const char* wx_summary_text();
void wx_text_report(Out* os);
int wx_cmd(CmdCtx& ctx, int argc, char** argv);
void wx_html_reports(Out* os);
void wx_html_local(Out* os);
void wx_register_views();
// MQTT status answers: every station (level 1) into an array, or one
// station (level 2) into an object; -1 when it cannot be given.
int wx_mqtt_status_all(JsonNode* array);
int wx_mqtt_status(JsonNode* object, const char* name);
