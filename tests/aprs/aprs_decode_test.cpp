// The APRS decoder's readable lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aprs/aprs_decode.h"
#include "base/settings.h"

namespace {

class AprsDecode : public ::testing::Test {
  protected:
    GeoPos saved_pos = g_node_pos;
    uint8_t saved_known = g_node_pos_known;
    void SetUp() override {
        aprs_decode_reset();
        g_node_pos = {51 * 6000, 0};
        g_node_pos_known = 1;
    }
    void TearDown() override {
        g_node_pos = saved_pos;
        g_node_pos_known = saved_known;
        aprs_decode_reset();
    }
    // The decoded line without its time and header; "<none>" when it could
    // not be decoded.
    static std::string body(const char* line) {
        char out[APRS_DECODE_MAX];
        if (!aprs_decode_text(line, out, sizeof out)) return "<none>";
        const char* p = std::strstr(out, " : ");
        aprs_decode_reset();
        return p ? p + 3 : out;
    }
};

TEST_F(AprsDecode, EveryPacketTypeHasItsLine) {
    struct Case {
        const char* line;
        const char* shown;
    };
    const Case cases[] = {
        {"Q1ABC>APRS:!5130.00N/00010.00W>090/020",
         "[Car] 51.5000N 0.1666W (57Km 348deg), 23mph 90deg\r"},
        {"Q1ABC>APRS:=/5L!!<*e7>S]S", "[Car] 49.5000N 72.7498W (4950Km 298deg), Alt: 10005 ft\r"},
        {"Q1ABC>APRS:=/5L!!<*e7>{?!", "[Car] 49.5000N 72.7498W (4950Km 298deg), Range: 20 miles\r"},
        {"Q1ABC>APRS:=/5L!!<*e7>7P[", "[Car] 49.5000N 72.7498W (4950Km 298deg), 41mph 88deg\r"},
        {"Q1ABC>APRS:!5100.00N/00100.00E#PHG5132/A=001234 digi",
         "[Digipeater] 51.0000N 1.0000E (70Km 90deg), Alt: 1234 ft, 25 watts, HAAT: 20 feet, Gain: "
         "3 "
         "dB, Directivity: 90 deg, \" digi\"\r"},
        // Below sea level: the sign is part of the six characters.
        {"Q1ABC>APRS:!5100.00N/00100.00E#/A=-00050 low",
         "[Digipeater] 51.0000N 1.0000E (70Km 90deg), Alt: -50 ft, \" low\"\r"},
        {"Q1ABC>APRS:!5100.00N/00100.00E#/A=000000 sea",
         "[Digipeater] 51.0000N 1.0000E (70Km 90deg), Alt: 0 ft, \" sea\"\r"},
        {"Q1ABC>APRS:!5100.00N\\00100.00E&RNG0050 gate",
         "[Igate] 51.0000N 1.0000E (70Km 90deg), Range: 50 miles, \" gate\"\r"},
        {"Q1ABC>APRS:;LEADER   *092345z5100.00N/00100.00E>",
         "\"LEADER\" [Car] 51.0000N 1.0000E (70Km 90deg)\r"},
        {"Q1ABC>APRS:)AID #2!5100.00N/00100.00E[",
         "\"AID #2\" [Person] 51.0000N 1.0000E (70Km 90deg)\r"},
        {"Q1ABC>APRS:)AID #2_5100.00N/00100.00E[",
         " {kill}\"AID #2\" [Person] 51.0000N 1.0000E (70Km 90deg)\r"},
        {"Q1ABC>APRS::Q1XYZ    :hello there{12", "[Message to Q1XYZ] \"hello there{12\"\r"},
        {"Q1ABC>APRS:>on the air", "[Status] on the air\r"},
        {"Q1ABC>APRS:T#005,199,000,255,073,123,01101001",
         "[Telemetry] #005,199,000,255,073,123,01101001\r"},
        {"Q1ABC>APRS:<IGATE,MSG_CNT=0", "[Capabilities] IGATE,MSG_CNT=0\r"},
        {"Q1ABC>APRS:_10090556c220s004g005t077r000p000P000h50b09900wRSW",
         "Wind: 4.0 mph 220 deg, Gust: 5.0 mph, Baro: 990.0 mb, Tenp: 25.0 C, RH: 50 %, RainToday: "
         "0.0 mm, "
         "Rain24h: 0.0 mm, Rain1h: 0.0 mm\r"},
        {"Q1ABC>APRS:@092345z5100.00N/00100.00E_090/005g010t050h80",
         "[WX Station] 51.0000N 1.0000E (70Km 90deg) Wind: 5 mph 90 deg, Gust: 10.0 mph, Tenp: "
         "10.0 C, "
         "RH: 80 %\r"},
        {"Q1ABC>APRS:$GPRMC,123456", ", \"$GPRMC,123456\"\r"},
        {"Q1ABC>APRS:!5100.00N1", ", \"5100.00N1\"\r"}, // no position: the rest as comment
        {"no header here", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body(c.line), c.shown) << c.line;
}

TEST_F(AprsDecode, MicEWithTelemetryAndBrokenData) {
    EXPECT_EQ(body("Q1ABC>S32U6T:`(_fn\"Oj/]"),
              "[Jeep] 33.4273N 12.1290W (2184Km 211deg), 23mph 251deg, \"]\"\r");
    // Two channels of hexadecimal telemetry behind the nine bytes...
    EXPECT_EQ(body("Q1ABC>S32U6T:`(_fn\"Oj/`1A2Btext"),
              "[Jeep] 33.4273N 12.1290W (2184Km 211deg), 23mph 251deg, ch1=26, ch3=43, \"text\"\r");
    // ... but a backquote that starts a radio's type bytes is not telemetry.
    EXPECT_EQ(body("Q1ABC>S32U6T:`(_fn\"Oj/`_\"text"),
              "[Jeep] 33.4273N 12.1290W (2184Km 211deg), 23mph 251deg, \"`_\"text\"\r");
    EXPECT_EQ(body("Q1ABC>APRS:`(_fn\"Oj/]"), "<none>"); // the destination holds no latitude
}

TEST_F(AprsDecode, RepeatWithinFourSecondsShowsNothing) {
    char out[APRS_DECODE_MAX];
    ASSERT_EQ(aprs_decode_text("Q1ABC>APRS,DIGI1*:>status", out, sizeof out), 1);
    EXPECT_NE(out[0], 0);
    // The same packet through another digipeater: a repeat.
    ASSERT_EQ(aprs_decode_text("Q1ABC>APRS,DIGI2*:>status", out, sizeof out), 1);
    EXPECT_EQ(out[0], 0);
    // Another source with the same text is not.
    ASSERT_EQ(aprs_decode_text("Q1XYZ>APRS:>status", out, sizeof out), 1);
    EXPECT_NE(out[0], 0);
}

TEST_F(AprsDecode, SymbolNamesOfBothTables) {
    EXPECT_STREQ(aprs_symbol_name('/', '>'), "Car");
    EXPECT_STREQ(aprs_symbol_name('\\', '>'), "Car");
    EXPECT_STREQ(aprs_symbol_name('/', 'n'), "Node");
    EXPECT_STREQ(aprs_symbol_name('\\', 'n'), "Triangle");
    EXPECT_STREQ(aprs_symbol_name('D', '&'), "Igate");
    EXPECT_STREQ(aprs_symbol_name('/', 'D'), "no symbol");
    EXPECT_EQ(aprs_phg_power('5'), 25);
    EXPECT_EQ(aprs_phg_height('3'), 80);
    EXPECT_EQ(aprs_phg_dir('9'), -1);
}

} // namespace
