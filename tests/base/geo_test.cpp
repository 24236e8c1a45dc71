// Positions and their text forms: the APRS report forms, the node's own
// texts, and the great-circle distance and bearing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/geo.h"
#include "base/json.h"

namespace {

constexpr int32_t DEG = 6000;

TEST(GeoCoord, PlainCoordinatesParseAndRefuse) {
    struct Case {
        const char* text;
        int rc;
        int32_t value;
    };
    const Case cases[] = {
        {"5130.00N", 0, 51 * DEG + 3000},
        {"00010.00W", 0, -1000},
        {"3351.20S", 0, -(33 * DEG + 5120)},
        {"15112.50E", 0, 151 * DEG + 1250},
        {"51 0.  N", 0, 51 * DEG}, // ambiguity blanks read as zeros
        {"5130.00E", -1, 0},       // a latitude cannot be east
        {"00010.00N", -1, 0},      // nor a longitude north
        {"5130,00N", -1, 0},       // no decimal point
        {"5130.0N", -1, 0},        // too short
        {"5130.00n", -1, 0},       // hemispheres are capitals
    };
    for (const Case& c : cases) {
        char text[16];
        std::snprintf(text, sizeof text, "%s", c.text);
        int32_t v = 7;
        ASSERT_EQ(aprs_parse_coord(text, &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(GeoCoord, CompressedCoordinatesCoverTheEdges) {
    int32_t v = 0;
    EXPECT_EQ(aprs_parse_compressed_coord("!!!!", &v, 1), 0);
    EXPECT_EQ(v, 540000);
    EXPECT_EQ(aprs_parse_compressed_coord("!!!!", &v, 0), 0);
    EXPECT_EQ(v, -1079999);
    EXPECT_EQ(aprs_parse_compressed_coord("5L!!", &v, 1), 0);
    EXPECT_EQ(v, 49 * DEG + 3000);
    EXPECT_EQ(aprs_parse_compressed_coord(" !!!", &v, 1), -1); // below '!'
    EXPECT_EQ(aprs_parse_compressed_coord("!!!}", &v, 0), -1); // above '|'
    EXPECT_EQ(aprs_parse_compressed_coord("!!", &v, 0), -1);   // cut short
}

TEST(GeoReport, InformationFieldsOfEveryPositionType) {
    struct Case {
        const char* info;
        int rc;
        int32_t lat, lon;
    };
    const Case cases[] = {
        {"!5130.00N/00006.00W>090/020", 0, 51 * DEG + 3000, -600},
        {"=3351.20S/15112.50E#PHG5130", 0, -(33 * DEG + 5120), 151 * DEG + 1250},
        {"/092345z4903.50N/07201.75W>", 0, 49 * DEG + 350, -(72 * DEG + 175)},
        {"@092345/4903.50N/07201.75W_", 0, 49 * DEG + 350, -(72 * DEG + 175)},
        // 72 deg 45.0002 min W: plus a half, cut toward zero, as the
        // compressed form's "!!!!" longitude shows (-1079999).
        {"=/5L!!<*e7>S]S", 0, 49 * DEG + 3000, -(72 * DEG + 4499)},
        {">status text", -1, 0, 0},
        {"!", -1, 0, 0},
        {"/092345z", -1, 0, 0},
        {"!4903.50N/0720", -1, 0, 0},
    };
    for (const Case& c : cases) {
        GeoPos p{};
        ASSERT_EQ(aprs_parse_position(c.info, &p), c.rc) << c.info;
        if (c.rc == 0) {
            EXPECT_EQ(p.lat, c.lat) << c.info;
            EXPECT_EQ(p.lon, c.lon) << c.info;
        }
    }
    GeoPos p{};
    const char* node = "Node !4903.50N/07201.75W- QTH";
    EXPECT_EQ(aprs_find_position(reinterpret_cast<const uint8_t*>(node),
                                 static_cast<int>(std::strlen(node)), &p),
              0);
    EXPECT_EQ(p.lon, -(72 * DEG + 175));
    const char* third = "}Q1ABC>APRS:!4903.50N/07201.75W-";
    EXPECT_EQ(aprs_find_position(reinterpret_cast<const uint8_t*>(third),
                                 static_cast<int>(std::strlen(third)), &p),
              -1);
}

TEST(GeoMicE, DestinationCarriesLatitudeAndMessage) {
    // Information bytes of a Mic-E report 12 deg 07.74 W, 23 mph, course 251.
    const uint8_t info[] = {'`', '(', '_', 'f', 'n', '"', 'O', 'j', '/', ']'};
    struct Case {
        const char* dest;
        const char* tail; // what the report text ends with
        const char* lat;
        char ew;
    };
    const Case cases[] = {
        {"S32U6T", "/Mic E/M3/Returning", "3325.64N", 'W'},
        {"S32U6T-9", "/Mic E/M3/Returning", "3325.64N", 'W'},
        {"SSSU6T", "/Mic E/M0/Off Duty", "3335.64N", 'W'},
        {"332U6T", "/Mic E/M7/Emergency", "3325.64N", 'W'},
        {"C32U6T", "/Mic E/C3/Custom-3", "2325.64N", 'W'},
        {"S3LU6T", "/Mic E/M3/Returning", "33 5.64N", 'W'}, // 'L' is a clear bit
        {"S32L6T", "/Mic E/M3/Returning", "332 .64S", 'W'}, // 'L' there: south
        {"S32U6L", "/Mic E/M3/Returning", "3325.6 N", 'E'}, // and east
    };
    for (const Case& c : cases) {
        char text[100];
        ASSERT_EQ(aprs_parse_mic_e(c.dest, info, sizeof info, text, sizeof text), 0) << c.dest;
        std::string t(text);
        EXPECT_EQ(t.substr(0, 1), "=") << t; // ']' marks a station with messaging
        EXPECT_EQ(t.substr(1, 8), c.lat) << t;
        EXPECT_EQ(t[18], c.ew) << t;
        EXPECT_EQ(t.substr(t.size() - std::strlen(c.tail)), c.tail) << t;
        GeoPos p{};
        EXPECT_EQ(aprs_parse_position(text, &p), 0) << t;
    }
    char text[100];
    EXPECT_EQ(aprs_parse_mic_e("S32U6", info, sizeof info, text, sizeof text), -1); // short
    EXPECT_EQ(aprs_parse_mic_e("S32UAT", info, sizeof info, text, sizeof text),
              -1); // custom letter where N/S goes
    EXPECT_EQ(aprs_parse_mic_e("S32U6T", info, 8, text, sizeof text), -1); // cut short
    // Nine bytes are a whole report without messaging capability.
    ASSERT_EQ(aprs_parse_mic_e("S32U6T", info, 9, text, sizeof text), 0);
    EXPECT_EQ(text[0], '!');
}

TEST(GeoText, NodeTextsRoundTrip) {
    GeoPos p{51 * DEG + 3000, -600};
    char buf[20];
    EXPECT_STREQ(aprs_pos_format(&p, buf), "5130.00N 00006.00W");
    EXPECT_EQ(buf[8], ' ');
    EXPECT_STREQ(aprs_coord_text(p.lat), "51.5000");
    EXPECT_STREQ(aprs_coord_text(p.lon), "-0.1000");
    EXPECT_STREQ(aprs_pos_decimal_text(&p), "51.5000N   0.1000W");
    EXPECT_STREQ(aprs_lat_text(&p), "51.5000N");
    EXPECT_STREQ(aprs_lon_text(&p), "0.1000W");
    GeoPos bad{540001, -1080001};
    EXPECT_STREQ(aprs_lat_text(&bad), "(lat_error)");
    EXPECT_STREQ(aprs_lon_text(&bad), "(lon_error)");
    // The two-word text reads back word by word.
    char lat[9], lon[10];
    std::memcpy(lat, buf, 8);
    lat[8] = 0;
    std::memcpy(lon, buf + 9, 9);
    lon[9] = 0;
    GeoPos back{};
    ASSERT_EQ(aprs_parse_coord(lat, &back.lat), 0);
    ASSERT_EQ(aprs_parse_coord(lon, &back.lon), 0);
    EXPECT_EQ(back.lat, p.lat);
    EXPECT_EQ(back.lon, p.lon);

    JsonNode* o = json_new_object();
    ASSERT_EQ(aprs_pos_json(&p, o), 0);
    char out[200];
    json_print(o, out);
    json_free(o);
    EXPECT_NE(std::strstr(out, "\"latitude\": 51.5000"), nullptr) << out;
    EXPECT_NE(std::strstr(out, "\"longitude\": -0.1000"), nullptr) << out;
}

// Positions come from the air as raw 32-bit numbers (a node's position
// option): every text form takes the whole range, the most negative value
// included, and the forms that check the range refuse what lies beyond it.
TEST(GeoText, EveryFormTakesTheWholeRange) {
    constexpr int32_t MIN = INT32_MIN, MAX = INT32_MAX;
    struct Case {
        GeoPos pos;
        const char* format;  // aprs_pos_format, cut to its 19 characters
        const char* decimal; // aprs_pos_decimal_text
        const char* lat;     // aprs_coord_text of the latitude
    };
    const Case cases[] = {
        {{MIN, MIN}, "35791356.48S 357913", "357913.9413S 357913.9413W", "-357913.9413"},
        {{MAX, MAX}, "35791356.47N 357913", "357913.9411N 357913.9411E", "357913.9411"},
        {{MIN, MAX}, "35791356.48S 357913", "357913.9413S 357913.9411E", "-357913.9413"},
        {{-GEO_LAT_MAX, -GEO_LON_MAX}, "9000.00S 18000.00W", "90.0000S 180.0000W", "-90.0000"},
    };
    for (const Case& c : cases) {
        char buf[20];
        EXPECT_STREQ(aprs_pos_format(&c.pos, buf), c.format);
        EXPECT_STREQ(aprs_pos_decimal_text(&c.pos), c.decimal);
        EXPECT_STREQ(aprs_coord_text(c.pos.lat), c.lat);
        bool in_range = c.pos.lat >= -GEO_LAT_MAX && c.pos.lat <= GEO_LAT_MAX;
        EXPECT_EQ(std::strcmp(aprs_lat_text(&c.pos), "(lat_error)") == 0, !in_range) << c.lat;
        in_range = c.pos.lon >= -GEO_LON_MAX && c.pos.lon <= GEO_LON_MAX;
        EXPECT_EQ(std::strcmp(aprs_lon_text(&c.pos), "(lon_error)") == 0, !in_range) << c.lat;
        JsonNode* o = json_new_object();
        EXPECT_EQ(aprs_pos_json(&c.pos, o), 0);
        json_free(o);
    }
    // The distance between the ends of the range: a whole number of
    // kilometres within half the earth's circumference, and a bearing.
    const GeoPos ends[][2] = {
        {{0, MIN}, {0, MAX}}, {{MIN, MAX}, {MAX, MIN}}, {{MAX, MIN}, {MIN, MAX}}};
    for (const auto& pair : ends) {
        int bearing = -1;
        long km = aprs_pos_distance_bearing(&pair[0], &pair[1], &bearing);
        EXPECT_GE(km, 0);
        EXPECT_LE(km, 20016);
        EXPECT_GE(bearing, 0);
        EXPECT_LT(bearing, 360);
    }
}

TEST(GeoDistance, BearingsAndKilometres) {
    struct Case {
        GeoPos from, to;
        long km;
        int bearing;
    };
    const Case cases[] = {
        {{0, 0}, {0, DEG}, 111, 90},          // due east along the equator
        {{0, 0}, {0, -DEG}, 111, 270},        // due west
        {{0, 0}, {DEG, 0}, 111, 0},           // one degree north
        {{DEG, 0}, {0, 0}, 111, 180},         // and back south
        {{51 * DEG, 0}, {51 * DEG, 0}, 0, 0}, // the same place
        {{-DEG, 10 * DEG}, {-DEG, 10 * DEG + 1}, 0, 90},
        {{0, 0}, {DEG, 0}, 111, 0}, // a first point met before, after others
    };
    for (const Case& c : cases) {
        int bearing = -1;
        EXPECT_EQ(aprs_pos_distance_bearing(&c.from, &c.to, &bearing), c.km);
        EXPECT_EQ(bearing, c.bearing);
        // A caller that does not ask for the bearing gets the same distance.
        EXPECT_EQ(aprs_pos_distance_bearing(&c.from, &c.to, nullptr), c.km);
    }
}

} // namespace
