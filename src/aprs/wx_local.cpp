// Local weather statistics and the daily CSV log: every report of the
// node's own station passes through wx_local_update, which completes it,
// updates the day's statistics, stores it as "LOCAL" and logs it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "aprs/wx.h"
#include "base/settings.h"
#include "platform/platform.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Sums kept in the statistics (some loaded from a file) never overflow.
void add_bounded(int32_t& v, double d) {
    v = wx_to_int(static_cast<double>(v) + d);
}

template <int N> void push(int32_t (&history)[N], int32_t value) {
    std::memmove(&history[1], &history[0], (N - 1) * sizeof(int32_t));
    history[0] = value;
}

void new_day(WxLocalStats& st, const WxStation* r) {
    int32_t t = r->time;
    st.temp_max = st.temp_min = r->temperature;
    st.humid_max = st.humid_min = r->humidity;
    st.press_max = st.press_min = r->pressure;
    st.temp_max_time = st.temp_min_time = st.humid_max_time = st.humid_min_time = t;
    st.press_max_time = st.press_min_time = st.rain_rate_max_time = t;
    st.wind_max_time = st.gust_max_time = t;
    st.temp_sum = st.humid_sum = st.rain_rate_max = 0;
    st.wind_run = 0;
    st.light_max = st.uv_level_max = st.uv_index_max = 0;
    st.light_max_time = st.uv_level_max_time = st.uv_index_max_time = 0;
    st.sunshine = st.samples_day = 0;
    st.wind_max = st.gust_max = -1;
}

// A new value against the day's maximum and minimum (and their times).
void max_min(int32_t v, int32_t t, int32_t& max, int32_t& max_time, int32_t& min,
             int32_t& min_time) {
    if (v > max) {
        max = v;
        max_time = t;
    } else if (v < min) {
        min = v;
        min_time = t;
    }
}

void raise_max(int32_t v, int32_t t, int32_t& max, int32_t& max_time) {
    if (v > max) {
        max = v;
        max_time = t;
    }
}

void wind(WxLocalStats& st, WxStation* r) {
    if (r->wind_speed < 0) return;
    push(st.hist_speed, r->wind_speed);
    int32_t sum = 0, max = 0;
    for (int32_t v : st.hist_speed) {
        sum += v;
        if (v > max) max = v;
    }
    if (r->gust < 0) r->gust = max;
    raise_max(r->gust, r->time, st.gust_max, st.gust_max_time);
    st.wind_ave = wx_to_int(sum / 5.0 + 0.5);
    if (st.last_update)
        st.wind_run += static_cast<float>(
            (sum / 5.0) * (static_cast<double>(r->time) - st.last_update) / 36000.0);
    raise_max(r->wind_speed, r->time, st.wind_max, st.wind_max_time);
    st.wind_chill = wx_wind_chill(r);
}

void direction(WxLocalStats& st, const WxStation* r) {
    if (r->wind_dir < 0) {
        st.dir_ave = -1;
        return;
    }
    push(st.hist_dir, r->wind_dir);
    int n = st.samples_total < 10 ? st.samples_total : 10;
    if (n < 1) n = 1;
    double s = 0, c = 0;
    for (int i = 0; i < n; i++) {
        s += std::sin(st.hist_dir[i] * PI / 180);
        c += std::cos(st.hist_dir[i] * PI / 180);
    }
    int a = static_cast<int>(std::atan2(s / n, c / n) * 180 / PI + 0.5);
    st.dir_ave = (a + 360) % 360;
}

void rain_counter(WxLocalStats& st, WxStation* r) {
    int32_t counter = r->rain_24h;
    if (counter < 0) return; // no rain sensor
    struct tm lt {};
    plat_localtime(r->time, &lt);
    int hour = lt.tm_hour;
    if (st.rain_last_counter == 0) st.rain_last_counter = counter;
    int32_t inc = wx_to_int(static_cast<double>(counter) - st.rain_last_counter);
    if (inc < 0) inc = 0;
    st.rain_last_counter = counter;
    push(st.hist_rain, inc);
    if (r->time / 3600 != st.last_update / 3600) st.rain_hours[hour] = 0;
    add_bounded(st.rain_hours[hour], inc);
    if (r->rain_midnight < 0) {
        double sum = 0;
        for (int h = 0; h <= hour; h++)
            sum += st.rain_hours[h];
        r->rain_midnight = wx_to_int(sum);
    }
    if (r->rain_1h < 0) r->rain_1h = st.rain_hours[hour];
    double incs = 0;
    for (int32_t v : st.hist_rain)
        incs += v;
    double span = static_cast<double>(r->time) - st.hist_time[5];
    st.rain_rate = st.hist_time[5] && span > 0 ? wx_to_int(incs * 3600 / span) : 0;
    double total = 0;
    for (int32_t v : st.rain_hours)
        total += v;
    r->rain_24h = wx_to_int(total);
}

void rain_totals(WxLocalStats& st, const WxStation* r) {
    double span = static_cast<double>(r->time) - st.hist_time[5];
    st.rain_rate =
        st.hist_time[5] && span > 0 && r->rain_24h > st.hist_rain[5]
            ? wx_to_int((static_cast<double>(r->rain_24h) - st.hist_rain[5]) * 3600 / span)
            : 0;
}

void csv_line(const WxStation* r) {
    struct tm now {};
    plat_localtime(plat_time_now(), &now);
    char path[40];
    std::snprintf(path, sizeof path, "LOG/%02d%02d%02dwx.csv", now.tm_year % 100, now.tm_mon + 1,
                  now.tm_mday);
    FILE* probe = std::fopen(path, "r");
    bool exists = probe != nullptr;
    if (probe) std::fclose(probe);
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    if (!exists) std::fputs("Date,Time,Press,Temp,Humid,Speed,Dir,Gust,Rain1h,RainToday\n", f);
    struct tm t {};
    plat_localtime(r->time, &t);
    std::fprintf(f, "%02d/%02d/%d,%02d:%02d:%02d,%.1f,%.1f,%d,%.1f,%d,%.1f,%.1f,%.2f\r\n",
                 t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                 r->pressure / 10.0, r->temperature / 10.0, r->humidity,
                 r->wind_speed < 0 ? 0.0 : r->wind_speed / 10.0, r->wind_dir,
                 r->gust < 0 ? 0.0 : r->gust / 10.0, r->rain_1h < 0 ? 0.0 : r->rain_1h / 10.0,
                 r->rain_midnight < 0 ? 0.0 : r->rain_midnight / 10.0);
    std::fclose(f);
}

} // namespace

int32_t wx_dew_point(int32_t temperature, int32_t humidity) {
    return wx_to_int(temperature - (100.0 - humidity) * 2.0);
}

int32_t wx_heat_index(const WxStation* s) {
    if (s->humidity <= 0 || s->temperature < 270) return WX_NONE;
    double T = s->temperature / 10.0, R = s->humidity;
    double hi = -8.78469475556 + 1.61139411 * T + 2.33854883889 * R - 0.14611605 * T * R -
                0.012308094 * T * T - 0.0164248277778 * R * R + 0.002211732 * T * T * R +
                0.00072546 * T * R * R - 0.000003582 * T * T * R * R;
    return wx_to_int(hi * 10 + 0.5);
}

int32_t wx_wind_chill(const WxStation* s) {
    if (s->temperature > 100 || s->wind_speed < 30) return WX_NONE;
    float v = static_cast<float>(s->wind_speed * 0.160934);
    float b = std::pow(v, 0.16f);
    double t = s->temperature / 10.0;
    double wc = 13.12 + 0.6215 * t - 11.37 * b + 0.3965 * b * t;
    return wx_to_int(wc * 10 + 0.05);
}

void wx_local_update(WxStation* r) {
    WxLocalStats& st = g_wx_stats;
    wx_report_bound(r);
    if (r->time <= st.last_update) return;
    if (st.first_report) {
        for (int32_t& t : st.hist_temp)
            t = r->temperature;
        st.first_report = 0;
    }
    if (r->time / 86400 != st.last_update / 86400) new_day(st, r);
    add_bounded(st.samples_day, 1);
    add_bounded(st.samples_total, 1);
    push(st.hist_time, r->time);
    max_min(r->pressure, r->time, st.press_max, st.press_max_time, st.press_min, st.press_min_time);
    max_min(r->temperature, r->time, st.temp_max, st.temp_max_time, st.temp_min, st.temp_min_time);
    r->temp_max = st.temp_max;
    r->temp_min = st.temp_min;
    push(st.hist_temp, r->temperature);
    double span = static_cast<double>(st.hist_time[1]) - st.hist_time[4];
    if (st.hist_time[5] && span != 0) {
        int32_t newest = st.hist_temp[0] + st.hist_temp[1] + st.hist_temp[2];
        int32_t oldest = st.hist_temp[3] + st.hist_temp[4] + st.hist_temp[5];
        st.temp_trend = wx_to_int(static_cast<double>(newest - oldest) * 12000 / span);
    }
    if (r->humidity > 0) {
        max_min(r->humidity, r->time, st.humid_max, st.humid_max_time, st.humid_min,
                st.humid_min_time);
        st.dew_point = wx_dew_point(r->temperature, r->humidity);
        st.heat_index = wx_heat_index(r);
    } else {
        st.dew_point = st.heat_index = WX_NONE;
    }
    wind(st, r);
    direction(st, r);
    if (r->rain_totals == 0)
        rain_counter(st, r);
    else
        rain_totals(st, r);
    raise_max(st.rain_rate, r->time, st.rain_rate_max, st.rain_rate_max_time);
    st.light = r->light;
    st.uv_level = r->uv_level;
    st.uv_index = r->uv_index;
    if (st.last_update && r->light / 2 > 40000)
        add_bounded(st.sunshine, static_cast<double>(r->time) - st.last_update);
    raise_max(st.light, r->time, st.light_max, st.light_max_time);
    raise_max(st.uv_level, r->time, st.uv_level_max, st.uv_level_max_time);
    raise_max(st.uv_index, r->time, st.uv_index_max, st.uv_index_max_time);
    st.last_update = r->time;
    st.temp_now = static_cast<float>(r->temperature * 0.1);
    add_bounded(st.temp_sum, r->temperature);
    int32_t n = st.samples_day > 0 ? st.samples_day : 1;
    st.temp_mean = wx_to_int(static_cast<double>(st.temp_sum) / n + 0.5);
    st.pressure_now = r->pressure / 10;
    st.humidity_now = r->humidity;
    add_bounded(st.humid_sum, r->humidity);
    st.humid_mean = wx_to_int(static_cast<double>(st.humid_sum) / n + 0.5);
    st.speed_now = r->wind_speed;
    st.gust_now = r->gust;
    st.dir_now = r->wind_dir;
    st.battery = r->battery;
    std::snprintf(r->id, sizeof r->id, "LOCAL");
    r->pos = g_node_pos;
    r->distance = 0;
    r->bearing = 0;
    wx_store(r);
    csv_line(r);
}
