// Weather station store and WXSAV.DAT: the latest report of each station,
// nearest first, capped in number and age; the local station's statistics;
// both saved as tagged records across restarts.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/wx.h"
#include "base/json.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"

WxStation* g_wx_stations;
WxLocalStats g_wx_stats;

namespace {

constexpr const char* WX_FILE = "WXSAV.DAT";
constexpr const char* WX_TMP = "WXSAV.TMP";
constexpr int TAG_ID = 0, TAG_STATS = 16, TAG_HOURS = 38, TAG_WIND_RUN = 54;
constexpr int HOURS_BYTES = 100;

enum FieldType { DEC, HEX };

struct StationField {
    int tag;
    FieldType type;
    int32_t WxStation::*field;
};
// Latitude and longitude (tags 1 and 2) are the position's halves.
constexpr StationField STATION_FIELDS[] = {
    {62, DEC, &WxStation::distance},   {63, DEC, &WxStation::bearing},
    {3, HEX, &WxStation::time},        {4, DEC, &WxStation::pressure},
    {5, DEC, &WxStation::temperature}, {6, DEC, &WxStation::wind_dir},
    {7, DEC, &WxStation::wind_speed},  {8, DEC, &WxStation::gust},
    {9, DEC, &WxStation::humidity},    {10, DEC, &WxStation::rain_24h},
    {11, DEC, &WxStation::rain_1h},    {12, DEC, &WxStation::rain_midnight},
    {13, DEC, &WxStation::temp_max},   {14, DEC, &WxStation::temp_min},
    {50, DEC, &WxStation::light},      {51, DEC, &WxStation::uv_level},
    {52, DEC, &WxStation::uv_index},   {53, DEC, &WxStation::battery},
};

struct StatsField {
    int tag;
    FieldType type;
    int32_t WxLocalStats::*field;
};
// In the order they are written; the wind run and the hourly rain follow.
constexpr StatsField STATS_FIELDS[] = {
    {16, HEX, &WxLocalStats::last_update},
    {17, DEC, &WxLocalStats::samples_day},
    {40, DEC, &WxLocalStats::press_max},
    {41, HEX, &WxLocalStats::press_max_time},
    {42, DEC, &WxLocalStats::press_min},
    {43, HEX, &WxLocalStats::press_min_time},
    {15, DEC, &WxLocalStats::temp_mean},
    {18, DEC, &WxLocalStats::temp_max},
    {20, HEX, &WxLocalStats::temp_max_time},
    {19, DEC, &WxLocalStats::temp_min},
    {21, HEX, &WxLocalStats::temp_min_time},
    {36, DEC, &WxLocalStats::temp_sum},
    {45, DEC, &WxLocalStats::wind_chill},
    {26, DEC, &WxLocalStats::humidity_now},
    {35, DEC, &WxLocalStats::humid_mean},
    {27, DEC, &WxLocalStats::humid_max},
    {22, HEX, &WxLocalStats::humid_max_time},
    {28, DEC, &WxLocalStats::humid_min},
    {23, HEX, &WxLocalStats::humid_min_time},
    {37, DEC, &WxLocalStats::humid_sum},
    {44, DEC, &WxLocalStats::dew_point},
    {24, HEX, &WxLocalStats::wind_max_time},
    {25, HEX, &WxLocalStats::rain_rate_max_time},
    {29, DEC, &WxLocalStats::speed_now},
    {49, DEC, &WxLocalStats::wind_ave},
    {30, DEC, &WxLocalStats::wind_max},
    {31, DEC, &WxLocalStats::dir_now},
    {48, DEC, &WxLocalStats::dir_ave},
    {32, DEC, &WxLocalStats::gust_now},
    {39, DEC, &WxLocalStats::rain_last_counter},
    {33, DEC, &WxLocalStats::rain_rate},
    {34, DEC, &WxLocalStats::rain_rate_max},
    {46, DEC, &WxLocalStats::gust_max},
    {47, HEX, &WxLocalStats::gust_max_time},
    {50, DEC, &WxLocalStats::light},
    {55, DEC, &WxLocalStats::light_max},
    {56, HEX, &WxLocalStats::light_max_time},
    {51, DEC, &WxLocalStats::uv_level},
    {57, DEC, &WxLocalStats::uv_level_max},
    {58, HEX, &WxLocalStats::uv_level_max_time},
    {52, DEC, &WxLocalStats::uv_index},
    {59, DEC, &WxLocalStats::uv_index_max},
    {60, HEX, &WxLocalStats::uv_index_max_time},
    {53, DEC, &WxLocalStats::battery},
    {61, DEC, &WxLocalStats::sunshine},
};

bool put_record(FILE* f, int tag, const char* text) {
    size_t n = std::strlen(text);
    if (n > 253) n = 253;
    return std::fputc(static_cast<int>(n + 2), f) != EOF && std::fputc(tag, f) != EOF &&
           std::fwrite(text, 1, n, f) == n;
}

bool put_value(FILE* f, int tag, FieldType type, int32_t v) {
    char text[24];
    if (type == HEX)
        std::snprintf(text, sizeof text, "%x", static_cast<uint32_t>(v));
    else
        std::snprintf(text, sizeof text, "%d", v);
    return put_record(f, tag, text);
}

int32_t read_value(const char* text, FieldType type) {
    if (type == HEX) return static_cast<int32_t>(std::strtoul(text, nullptr, 16));
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

void publish_station(const WxStation* s) {
    // A station's tree is large (its sun times too): made only for a
    // subscriber.
    if (!mqtt_heard()) return;
    JsonNode* tree = json_new_object();
    if (!tree) return;
    if (wx_station_json(tree, s, 1) < 0) {
        json_free(tree);
        return;
    }
    char topic[96];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/wx/%s", g_nodecall, s->id);
    mqtt_publish_json(topic, tree, 0);
}

void drop_old(time_t now) {
    for (WxStation *s = g_wx_stations, *next; s; s = next) {
        next = list_next(s);
        if (now - s->time >= g_cfg.wx_max_age) {
            log_printf(LOG_WX, LVL_DEBUG, "Deleting '%s' - too old", s->id);
            wx_delete(s);
        }
    }
}

// Stations heard over APRS may report many times a second on a busy
// channel: the file is rewritten once, a few seconds after the first report
// it does not hold yet, instead of for every report. A crash loses at most
// those seconds; shutdown saves at once.
constexpr uint32_t SAVE_DELAY_MS = 5000;
Timer s_save_timer;

void save_due(void*) {
    wx_save();
}

void save_soon() {
    if (s_save_timer.state == TIMER_RUNNING) return;
    s_save_timer.duration = ms_to_ticks(SAVE_DELAY_MS);
    s_save_timer.callback = save_due;
    timer_start(&s_save_timer);
}

} // namespace

int32_t wx_to_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void wx_report_bound(WxStation* r) {
    auto bound = [](int32_t& v, int32_t lo, int32_t hi) { v = v < lo ? lo : v > hi ? hi : v; };
    bound(r->temperature, -1000, 1000);
    bound(r->pressure, 0, 20000);
    bound(r->humidity, 0, 100);
    bound(r->wind_dir, -1, 359);
    bound(r->wind_speed, -1, 5000);
    bound(r->gust, -1, 5000);
    for (int32_t* rain : {&r->rain_24h, &r->rain_1h, &r->rain_midnight})
        bound(*rain, -1, 10000000);
    bound(r->light, -1, 10000000);
    bound(r->uv_level, -1, 1000);
    bound(r->uv_index, -1, 1000);
}

void wx_report_init(WxStation* r) {
    *r = WxStation{};
    r->wind_dir = r->wind_speed = r->gust = -1;
    r->rain_24h = r->rain_1h = r->rain_midnight = -1;
    r->light = r->uv_level = r->uv_index = r->battery = -1;
}

WxStation* wx_find(const char* id) {
    for (WxStation* s = g_wx_stations; s; s = list_next(s))
        if (strcasecmp(s->id, id) == 0) return s;
    return nullptr;
}

void wx_delete(WxStation* s) {
    list_remove(&g_wx_stations, s);
    mem_free(s);
}

namespace {
// Whether a new station would keep its place in the list, which holds the
// nearest (the first ones of equal distance before it).
bool kept_if_new(const WxStation* report) {
    int keep = g_cfg.wx_max_recs > 0 ? g_cfg.wx_max_recs : 1;
    int before = 0;
    for (const WxStation* s = g_wx_stations; s && s->distance <= report->distance; s = list_next(s))
        if (++before >= keep) return false;
    return true;
}
} // namespace

void wx_store(const WxStation* in) {
    WxStation bounded = *in;
    wx_report_bound(&bounded);
    const WxStation* report = &bounded;
    drop_old(node_time_now());
    WxStation* s = wx_find(report->id);
    if (s) {
        WxStation* prev = s->prev;
        WxStation* next = s->next;
        *s = *report;
        s->prev = prev;
        s->next = next;
        log_printf(LOG_WX, LVL_DEBUG, "Updated '%s'", s->id);
    } else {
        // A station farther than the whole list's would be dropped again at
        // once: no record is made for it.
        if (kept_if_new(report)) {
            s = mem_new<WxStation>();
            if (!s) {
                log_printf(LOG_WX, LVL_ERROR, "Failed to create '%s'", report->id);
                return;
            }
            *s = *report;
            s->prev = s->next = nullptr;
            WxStation* before = g_wx_stations;
            while (before && before->distance <= s->distance)
                before = list_next(before);
            if (before)
                list_insert_before(&g_wx_stations, s, before);
            else
                list_append(&g_wx_stations, s);
            log_printf(LOG_WX, LVL_DEBUG, "Created '%s'", s->id);
        }
        int keep = g_cfg.wx_max_recs > 0 ? g_cfg.wx_max_recs : 1;
        WxStation* cut = static_cast<WxStation*>(list_nth(g_wx_stations, keep));
        while (cut) {
            WxStation* next = list_next(cut);
            wx_delete(cut);
            cut = next;
        }
    }
    if (s) publish_station(s);
    save_soon();
}

void wx_save() {
    timer_stop(&s_save_timer);
    if (!g_wx_stations) return;
    FILE* f = std::fopen(WX_TMP, "wb");
    if (!f) return;
    bool ok = true;
    for (const WxStation* s = g_wx_stations; s && ok; s = list_next(s)) {
        ok = put_record(f, TAG_ID, s->id) && put_value(f, 1, DEC, s->pos.lat) &&
             put_value(f, 2, DEC, s->pos.lon);
        for (const StationField& sf : STATION_FIELDS)
            ok = ok && put_value(f, sf.tag, sf.type, s->*sf.field);
    }
    for (const StatsField& sf : STATS_FIELDS)
        ok = ok && put_value(f, sf.tag, sf.type, g_wx_stats.*sf.field);
    char run[32];
    std::snprintf(run, sizeof run, "%.1f", static_cast<double>(g_wx_stats.wind_run));
    ok = ok && put_record(f, TAG_WIND_RUN, run);
    uint8_t hours[HOURS_BYTES] = {};
    for (int h = 0; h < 24; h++) {
        uint32_t v = static_cast<uint32_t>(g_wx_stats.rain_hours[h]);
        for (int b = 0; b < 4; b++)
            hours[h * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    std::memcpy(hours + 96, g_wx_stats.rain_spare, 4);
    ok = ok && std::fputc(HOURS_BYTES + 2, f) != EOF && std::fputc(TAG_HOURS, f) != EOF &&
         std::fwrite(hours, 1, HOURS_BYTES, f) == HOURS_BYTES;
    if (std::fclose(f) != 0) ok = false;
    if (ok)
        std::rename(WX_TMP, WX_FILE);
    else
        std::remove(WX_TMP);
}

void wx_load() {
    wx_stats_reset();
    FILE* f = std::fopen(WX_FILE, "rb");
    if (!f) return;
    WxStation* station = nullptr;
    bool stats = false;
    for (;;) {
        int len = std::fgetc(f);
        if (len == EOF || len < 2 || len > 253) break;
        int tag = std::fgetc(f);
        if (tag == EOF) break;
        uint8_t data[256] = {};
        size_t n = static_cast<size_t>(len - 2);
        if (std::fread(data, 1, n, f) != n) break;
        const char* text = reinterpret_cast<const char*>(data);
        if (stats || tag == TAG_STATS) {
            stats = true;
            if (tag == TAG_HOURS && n >= HOURS_BYTES) {
                for (int h = 0; h < 24; h++) {
                    uint32_t v = 0;
                    for (int b = 3; b >= 0; b--)
                        v = (v << 8) | data[h * 4 + b];
                    g_wx_stats.rain_hours[h] = static_cast<int32_t>(v);
                }
                std::memcpy(g_wx_stats.rain_spare, data + 96, 4);
            } else if (tag == TAG_WIND_RUN) {
                g_wx_stats.wind_run = std::strtof(text, nullptr);
            } else {
                for (const StatsField& sf : STATS_FIELDS)
                    if (sf.tag == tag) g_wx_stats.*sf.field = read_value(text, sf.type);
            }
            continue;
        }
        if (tag == TAG_ID) {
            station = mem_new<WxStation>();
            if (!station) break;
            wx_report_init(station);
            util_strncpy(station->id, text, sizeof station->id - 1);
            list_append(&g_wx_stations, station);
            continue;
        }
        if (!station) continue;
        if (tag == 1) station->pos.lat = read_value(text, DEC);
        if (tag == 2) station->pos.lon = read_value(text, DEC);
        for (const StationField& sf : STATION_FIELDS)
            if (sf.tag == tag) station->*sf.field = read_value(text, sf.type);
    }
    std::fclose(f);
}

void wx_cleanup() {
    timer_stop(&s_save_timer);
    list_free_all(&g_wx_stations);
    wx_stats_reset();
}

void wx_stats_reset() {
    g_wx_stats = WxLocalStats{};
    g_wx_stats.dew_point = g_wx_stats.wind_chill = g_wx_stats.heat_index = WX_NONE;
    g_wx_stats.dir_ave = -1;
    g_wx_stats.wind_max = g_wx_stats.gust_max = -1;
    g_wx_stats.light = g_wx_stats.uv_level = g_wx_stats.uv_index = g_wx_stats.battery = -1;
    g_wx_stats.light_max = g_wx_stats.uv_level_max = g_wx_stats.uv_index_max = -1;
    g_wx_stats.first_report = 1;
}
