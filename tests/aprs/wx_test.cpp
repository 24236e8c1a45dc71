// Weather stations: the APRS weather text both ways, the station store and
// WXSAV.DAT, the local statistics, the inputs and the solar almanac.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "aprs/sun.h"
#include "aprs/wx.h"
#include "base/json.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "platform/platform.h"
#include "support/work_dir.h"
#include "web/html.h"

namespace {

class Wx : public ::testing::Test {
  protected:
    WorkDir dir;
    CfgSettings saved_cfg = g_cfg;
    GeoPos saved_pos = g_node_pos;
    uint8_t saved_known = g_node_pos_known;
    int32_t live = g_mem.live;
    time_t saved_node_time = g_node_time;
    void SetUp() override {
        // The reports are stamped with the real clock: a node time another
        // test of this program left set would make them all newer than
        // "now", and none too old.
        g_node_time = 0;
        wx_cleanup();
        wx_stats_reset();
        g_node_pos = {51 * 6000, 0};
        g_node_pos_known = 1;
    }
    void TearDown() override {
        wx_cleanup();
        g_cfg = saved_cfg;
        g_node_pos = saved_pos;
        g_node_pos_known = saved_known;
        g_node_time = saved_node_time;
        EXPECT_EQ(g_mem.live, live);
    }
    static WxStation report(const char* id, int32_t distance, int32_t time = 0) {
        WxStation r;
        wx_report_init(&r);
        util_strncpy(r.id, id, sizeof r.id - 1);
        r.distance = distance;
        r.time = time ? time : static_cast<int32_t>(plat_time_now());
        return r;
    }
    static std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const WxStation* s = g_wx_stations; s; s = list_next(s))
            out.push_back(s->id);
        return out;
    }
    // A JSON report as the MQTT put or the REST resource hands it over.
    static int json(const char* name, const WxKeyMap& map, std::string text) {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        JsonPair pairs[20];
        int n = json_pairs_read(buf.data(), pairs, 20);
        return wx_json_report(name, &map, n, pairs);
    }
};

const WxKeyMap REST = {{"observed", "latitude", "longitude", "temperature", "pressure", "humidity",
                        "windSpeed", "direction", "gust", "rainfall", "battery", "lightLevel",
                        "uvLevel", "uvIndex"}};

TEST_F(Wx, AprsWeatherTextBothWays) {
    WxStation s;
    wx_report_init(&s);
    s.temperature = 215;
    s.humidity = 65;
    s.pressure = 10132;
    s.wind_dir = 180;
    s.wind_speed = 125;
    s.gust = 200;
    EXPECT_STREQ(wx_aprs_format(&s), "180/012g020t070r000p000P000h65b10132 ");
    s.humidity = 100;
    s.pressure = 0;
    EXPECT_STREQ(wx_aprs_format(&s), "180/012g020t070r000p000P000h00 ");
    // Values too wide for their fields are held at the field's limit, so
    // the fields after them stay where a receiver reads them.
    s.wind_speed = 40000;
    s.gust = -10;
    s.temperature = -1000;
    s.rain_1h = 1000000;
    s.humidity = 50;
    s.pressure = 9900;
    EXPECT_STREQ(wx_aprs_format(&s), "180/999g000t-99r999p000P000h50b09900 ");
    WxStation back;
    wx_report_init(&back);
    wx_aprs_posit_fields(wx_aprs_format(&s), &back);
    EXPECT_EQ(back.humidity, 50);
    EXPECT_EQ(back.pressure, 9900);
    struct Case {
        const char* text;
        int32_t WxStation::*field;
        int32_t value;
    };
    const Case cases[] = {
        {"t-05h50", &WxStation::temperature, -205}, {"t-05h50", &WxStation::humidity, 50},
        {"h00", &WxStation::humidity, 100},         {"h100", &WxStation::humidity, 100},
        {"L850", &WxStation::light, 850},           {"l050", &WxStation::light, 1050},
        {"b09999", &WxStation::pressure, 9999},     {"r010", &WxStation::rain_1h, 25},
        {"c220s004", &WxStation::wind_speed, 40},   {"c220s004", &WxStation::wind_dir, 220},
        {"g...t077", &WxStation::temperature, 250}, // dots of an unknown value read as 0
    };
    for (const Case& c : cases) {
        WxStation r;
        wx_report_init(&r);
        wx_aprs_fields(c.text, &r);
        EXPECT_EQ(r.*c.field, c.value) << c.text;
    }
    WxStation r;
    wx_report_init(&r);
    EXPECT_EQ(wx_aprs_fields("t070hX", &r), 'X'); // a letter without a value stops there
    EXPECT_EQ(wx_aprs_fields("t070!h50", &r), 0); // so does anything but a letter
}

TEST_F(Wx, ReceivedWeatherReportsAreStored) {
    wx_aprs_rx("Q1WX>APRS:@092345z5130.00N/00006.00W_180/012g020t070r000p000P000h65b10132");
    wx_aprs_rx("Q1NOT>APRS:@092345z5130.00N/00006.00W>180/012 not weather");
    wx_aprs_rx("Q1BAD>APRS:@092345z5130.00N/00006.00W_18/012g020");
    ASSERT_EQ(ids(), std::vector<std::string>{"Q1WX"});
    const WxStation* s = g_wx_stations;
    EXPECT_EQ(s->temperature, 211);
    EXPECT_EQ(s->humidity, 65);
    EXPECT_EQ(s->wind_speed, 120);
    EXPECT_EQ(s->rain_totals, 1);
    EXPECT_EQ(s->distance, 56);
}

std::vector<std::string> s_wx_topics;
void capture_topic(const char* topic, const void*, int, int) {
    s_wx_topics.push_back(topic);
}
bool heard_by_nobody(MqttPublisher) {
    return false;
}

// A stored station goes out on MQTT when someone would get it; with nobody
// to hear it its tree is not built, and the store itself is the same.
TEST_F(Wx, StoredStationIsPublishedOnlyToAnAudience) {
    MqttPublisher saved_publisher = g_mqtt_publisher;
    MqttAudience saved_audience = g_mqtt_audience;
    g_mqtt_publisher = capture_topic;
    struct Case {
        MqttAudience audience;
        size_t published;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{heard_by_nobody, 0}}) {
        SCOPED_TRACE(c.published);
        wx_cleanup();
        s_wx_topics.clear();
        g_mqtt_audience = c.audience;
        wx_aprs_rx("Q1WX>APRS:@092345z5130.00N/00006.00W_180/012g020t070h65b10132");
        EXPECT_EQ(ids(), std::vector<std::string>{"Q1WX"});
        EXPECT_EQ(s_wx_topics.size(), c.published);
        if (c.published && !s_wx_topics.empty()) {
            EXPECT_NE(s_wx_topics[0].find("/wx/Q1WX"), std::string::npos);
        }
    }
    g_mqtt_publisher = saved_publisher;
    g_mqtt_audience = saved_audience;
}

TEST_F(Wx, StoreKeepsTheNearestAndDropsTheOld) {
    g_cfg.wx_max_recs = 5;
    g_cfg.wx_max_age = 21600;
    for (int i = 0; i < 5; i++) {
        WxStation r = report(("Q1W" + std::to_string(i)).c_str(), 10 * (i + 1));
        wx_store(&r);
    }
    WxStation far = report("Q1FAR", 100);
    wx_store(&far);
    EXPECT_EQ(wx_find("Q1FAR"), nullptr); // created and cut at once
    WxStation near = report("Q1NEAR", 15);
    wx_store(&near);
    EXPECT_EQ(ids(), (std::vector<std::string>{"Q1W0", "Q1NEAR", "Q1W1", "Q1W2", "Q1W3"}));
    // An update keeps the station's place even when its distance changed.
    WxStation moved = report("q1w0", 99);
    wx_store(&moved);
    EXPECT_EQ(ids()[0], "q1w0");
    // Too old: WxMaxAge 0 leaves only the report being stored.
    g_cfg.wx_max_age = 0;
    WxStation fresh = report("Q1NEW", 5);
    wx_store(&fresh);
    EXPECT_EQ(ids(), std::vector<std::string>{"Q1NEW"});
}

TEST_F(Wx, SavedFileLoadsWhatWasSaved) {
    const int32_t now = static_cast<int32_t>(plat_time_now());
    WxStation a = report("LOCAL", 0, now - 100);
    a.temperature = -55;
    a.pos = {-33 * 6000, 151 * 6000};
    a.light = 12345;
    wx_store(&a);
    WxStation b = report("Q1WX", 40, now);
    b.humidity = 80;
    wx_store(&b);
    g_wx_stats.last_update = now - 100;
    g_wx_stats.temp_max = 250;
    g_wx_stats.wind_run = 12.5f;
    g_wx_stats.rain_hours[5] = 77;
    WxLocalStats before = g_wx_stats;
    wx_save();
    wx_cleanup();
    wx_load();
    ASSERT_EQ(ids(), (std::vector<std::string>{"LOCAL", "Q1WX"}));
    EXPECT_EQ(g_wx_stations->temperature, -55);
    EXPECT_EQ(g_wx_stations->pos.lon, 151 * 6000);
    EXPECT_EQ(g_wx_stations->light, 12345);
    EXPECT_EQ(list_next(g_wx_stations)->humidity, 80);
    EXPECT_EQ(g_wx_stats.last_update, before.last_update);
    EXPECT_EQ(g_wx_stats.temp_max, 250);
    EXPECT_FLOAT_EQ(g_wx_stats.wind_run, 12.5f);
    EXPECT_EQ(g_wx_stats.rain_hours[5], 77);
    // A record of length 1 ends the load; what came before stays.
    std::string file = WorkDir::read("WXSAV.DAT");
    std::string cut = file.substr(0, 7) + std::string(1, '\x01') + file.substr(7);
    WorkDir::write("WXSAV.DAT", cut);
    wx_cleanup();
    wx_load();
    EXPECT_EQ(ids(), std::vector<std::string>{"LOCAL"});
}

TEST_F(Wx, ABurstOfReportsIsSavedOnceAFewSecondsLater) {
    timer_reset();
    timer_init_clock_at(0);
    for (int i = 0; i < 3; i++) {
        WxStation r = report("Q1WX", 40);
        r.humidity = 50 + i;
        wx_store(&r);
    }
    EXPECT_FALSE(WorkDir::exists("WXSAV.DAT"));
    timer_poll_at(4900);
    EXPECT_FALSE(WorkDir::exists("WXSAV.DAT"));
    timer_poll_at(5100);
    ASSERT_TRUE(WorkDir::exists("WXSAV.DAT"));
    wx_cleanup();
    wx_load();
    ASSERT_EQ(ids(), std::vector<std::string>{"Q1WX"});
    EXPECT_EQ(g_wx_stations->humidity, 52);
    // A save in between (shutdown) takes the pending one's place.
    WxStation r = report("Q1WX", 40);
    r.humidity = 70;
    wx_store(&r);
    wx_save();
    std::remove("WXSAV.DAT");
    timer_poll_at(20000);
    EXPECT_FALSE(WorkDir::exists("WXSAV.DAT"));
    timer_reset();
}

TEST_F(Wx, DerivedValues) {
    EXPECT_EQ(wx_dew_point(200, 50), 100);
    WxStation s;
    wx_report_init(&s);
    s.temperature = 300;
    s.humidity = 60;
    EXPECT_EQ(wx_heat_index(&s), 328);
    s.temperature = 269;
    EXPECT_EQ(wx_heat_index(&s), WX_NONE);
    s.temperature = 0;
    s.wind_speed = 200;
    EXPECT_EQ(wx_wind_chill(&s), -66);
    s.wind_speed = 29;
    EXPECT_EQ(wx_wind_chill(&s), WX_NONE);
}

TEST_F(Wx, LocalStatisticsOfTheDay) {
    const int32_t day = 1700006400; // 00:00 UTC
    auto local = [&](int32_t t, int32_t temp, int32_t dir, int32_t counter) {
        WxStation r = report("LOCAL", 0, t);
        r.temperature = temp;
        r.humidity = 50;
        r.pressure = 10100;
        r.wind_speed = 50;
        r.wind_dir = dir;
        r.rain_24h = counter;
        wx_local_update(&r);
    };
    local(day + 100, 150, 350, 100);
    local(day + 100, 999, 10, 100); // the same time: ignored
    EXPECT_EQ(g_wx_stats.temp_max, 150);
    local(day + 400, 160, 10, 105);
    EXPECT_EQ(g_wx_stats.dir_ave, 0); // 350 and 10 average to north
    local(day + 700, 140, 10, 105);
    local(day + 1000, 170, 10, 112);
    EXPECT_EQ(g_wx_stats.temp_max, 170);
    EXPECT_EQ(g_wx_stats.temp_min, 140);
    EXPECT_EQ(g_wx_stats.rain_hours[0], 12);
    EXPECT_EQ(g_wx_stats.samples_day, 4);
    const WxStation* l = wx_find("LOCAL");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->rain_24h, 12);
    EXPECT_EQ(l->temp_max, 170);
    EXPECT_EQ(g_wx_stats.dew_point, 70);
    // A counter reset to 0 adds nothing.
    local(day + 1300, 170, 10, 0);
    EXPECT_EQ(g_wx_stats.rain_hours[0], 12);
    // 23:59:50 and 00:00:10 the next day: maxima start again.
    local(day + 86390, 200, 10, 0);
    local(day + 86410, 100, 10, 0);
    EXPECT_EQ(g_wx_stats.temp_max, 100);
    EXPECT_EQ(g_wx_stats.samples_day, 1);
    const char* summary = wx_summary_text();
    ASSERT_NE(summary, nullptr);
    EXPECT_NE(std::strstr(summary, ", 10.0C, 50%, 1010mB, 10deg, 5.0MPH, Gust=5.0"), nullptr)
        << summary;
}

TEST_F(Wx, JsonReportsAndTheirChecks) {
    WxKeyMap local = {{"time", "", "", "temperature_c", "pressure", "humidity", "wind_avg_m_s",
                       "wind_deg", "wind_max_m_s", "rain_mm", "battery_ok", "light_lux", "uv",
                       "uvi"}};
    std::string now = std::to_string(plat_time_now());
    ASSERT_EQ(json("LOCAL", local,
                   "{\"time\": " + now +
                       ", \"temperature_c\": 21.4, \"humidity\": 55, \"wind_avg_m_s\": 2.0}"),
              0);
    const WxStation* l = wx_find("LOCAL");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->temperature, 214);
    EXPECT_EQ(l->humidity, 55);
    EXPECT_EQ(l->wind_speed, 44);
    struct Case {
        const char* name;
        std::string body;
        int rc;
        int32_t temperature;
    };
    const std::string t = "\"observed\": " + now + ", ";
    const Case cases[] = {
        {"q1wx", "{" + t + "\"temperature\": \"72.5F\"}", 0, 225},
        {"LOCAL",
         "{\"time\": " + std::to_string(plat_time_now() + 10) + ", \"temperature_c\": 4090}", 0,
         -6},
        {"LOCAL",
         "{\"time\": " + std::to_string(plat_time_now() + 20) + ", \"temperature_c\": 700}", -12,
         0},
        {"q1wx", "{" + t + "\"pressure\": 850}", -12, 0},
        {"q1wx", "{" + t + "\"humidity\": 0}", -12, 0},
        {"q1wx", "{\"time\": " + now + ", \"temperature\": 20.0}", -12,
         0}, // not the key of this map
        {"q1wx", "{" + t + "\"latitude\": 91}", -12, 0},
        {"q1wx", "{" + t + "\"direction\": \"NNE\", \"temperature\": 1.0}", 0, 10},
    };
    for (const Case& c : cases) {
        bool is_local = std::string(c.name) == "LOCAL";
        EXPECT_EQ(json(c.name, is_local ? local : REST, c.body), c.rc) << c.body;
        if (c.rc == 0) {
            const WxStation* s = wx_find(c.name);
            ASSERT_NE(s, nullptr) << c.body;
            EXPECT_EQ(s->temperature, c.temperature) << c.body;
        }
    }
    // Stored under its name in capitals, found again in any case.
    EXPECT_STREQ(wx_find("q1wx")->id, "Q1WX");
    EXPECT_EQ(wx_find("Q1WX")->wind_dir, 22);
}

TEST_F(Wx, UploadsNeedTheConfiguredIdAndPassword) {
    auto upload = [] {
        form_vars_clear();
        form_vars_parse_query(
            "ID=q1wxs&PASSWORD=Secret&dateutc=now&tempf=68&baromin=29.92&humidity=40", 200);
        wx_upload_receive();
        form_vars_clear();
    };
    upload();
    EXPECT_EQ(wx_find("LOCAL"), nullptr); // nothing configured: nobody may set it
    std::snprintf(g_cfg.wx_sensor_id, sizeof g_cfg.wx_sensor_id, "Q1WXS");
    std::snprintf(g_cfg.wx_cmd, sizeof g_cfg.wx_cmd, "secret");
    upload();
    const WxStation* l = wx_find("LOCAL");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->temperature, 200);
    EXPECT_EQ(l->pressure, 10132);
    EXPECT_EQ(l->humidity, 40);
}

TEST_F(Wx, WxnowFileWithHeader) {
    std::snprintf(g_cfg.wx_file, sizeof g_cfg.wx_file, "WXNOW.TXT");
    WorkDir::write("WXNOW.TXT", "Jun 01 2024 08:07\n272/005g006t069r010p030P020h61b10150\n");
    wx_wxnow_poll();
    const WxStation* l = wx_find("LOCAL");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->rain_totals, 1);
    EXPECT_EQ(l->wind_dir, 272);
    EXPECT_EQ(l->wind_speed, 50);
    EXPECT_EQ(l->humidity, 61);
    EXPECT_EQ(l->pressure, 10150);
}

// A time whose year or month no report has, from any of the texts that
// carry one, is no time: the report is refused (or the file not taken).
TEST_F(Wx, TimesOfNoCalendarAreRefused) {
    std::snprintf(g_cfg.wx_file, sizeof g_cfg.wx_file, "WXNOW.TXT");
    for (const char* year : {"-2888888888888888888888", "99999999999", "-5", "10000"}) {
        WorkDir::write("WXNOW.TXT", std::string("Jun 01 ") + year +
                                        " 08:07\n272/005g006t069r010p030P020h61b10150\n");
        wx_wxnow_poll();
        EXPECT_EQ(wx_find("LOCAL"), nullptr) << year;
        EXPECT_EQ(json("q1wx", REST,
                       std::string("{\"observed\": \"") + year +
                           "-06-01T08:07:00\", \"temperature\": 20.0}"),
                  -12)
            << year;
    }
    EXPECT_EQ(json("q1wx", REST, "{\"observed\": \"2024-13-01T08:07:00\", \"temperature\": 20.0}"),
              -12);
    EXPECT_EQ(wx_find("q1wx"), nullptr);
}

TEST_F(Wx, SolarAlmanac) {
    struct tm equinox {};
    equinox.tm_year = 2024 - 1900;
    equinox.tm_mon = 2;
    equinox.tm_mday = 20;
    SunZone utc{0, 0};
    SunTimes st{};
    GeoPos equator{0, 0};
    sun_rise_set_zone(&equinox, &equator, &st, utc);
    EXPECT_EQ(st.flags, SUN_RISE_FOUND | SUN_SET_FOUND);
    EXPECT_GT(st.daylight, 12 * 60);
    EXPECT_LT(st.daylight, 12 * 60 + 15);
    EXPECT_EQ(st.rise_hour, 6);
    // A zone with daylight saving: both one hour later, in March too.
    SunTimes dst{};
    sun_rise_set_zone(&equinox, &equator, &dst, SunZone{0, 1});
    EXPECT_EQ(dst.rise_hour, st.rise_hour + 1);
    EXPECT_EQ(dst.set_hour, st.set_hour + 1);
    // Four minutes a degree of longitude.
    SunTimes east{};
    GeoPos ten_east{0, 10 * 6000};
    sun_rise_set_zone(&equinox, &ten_east, &east, utc);
    int shift = (st.rise_hour * 60 + st.rise_minute) - (east.rise_hour * 60 + east.rise_minute);
    EXPECT_NEAR(shift, 40, 1);
    // Polar night: neither event.
    struct tm winter = equinox;
    winter.tm_mon = 11;
    winter.tm_mday = 21;
    SunTimes polar{};
    GeoPos north{78 * 6000, 15 * 6000};
    sun_rise_set_zone(&winter, &north, &polar, utc);
    EXPECT_EQ(polar.flags, 0);
    EXPECT_EQ(polar.daylight, 0);
}

} // namespace
