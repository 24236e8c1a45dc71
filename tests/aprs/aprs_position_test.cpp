#include <gtest/gtest.h>

#include "aprs/aprs.h"

namespace {

TEST(AprsPosition, ParsesReportsAndRefusesBrokenOnes) {
    struct Case {
        const char* text;
        int rc;
        int32_t lat, lon;
    };
    const Case cases[] = {
        {"!5130.00N/00006.00W-", 0, 51 * 6000 + 3000, -(0 * 6000 + 600)},
        {"=3351.20S/15112.50E#PHG", 0, -(33 * 6000 + 5120), 151 * 6000 + 1250},
        {"Node !4903.50N/07201.75W- QTH", 0, 49 * 6000 + 350, -(72 * 6000 + 175)},
        {"!49  .  N/072  .  W-", 0, 49 * 6000, -72 * 6000}, // ambiguity blanks
        {"!4903.50X/07201.75W-", -1, 0, 0},                 // bad hemisphere
        {"!4963.50N/07201.75W-", -1, 0, 0},                 // 63 minutes
        {"!4903,50N/07201.75W-", -1, 0, 0},                 // no decimal point
        {"!9100.00N/07201.75W-", -1, 0, 0},                 // beyond the pole
        {"!4903.50N/0720", -1, 0, 0},                       // cut short
        {"no position here", -1, 0, 0},
    };
    for (const Case& c : cases) {
        GeoPos p{1, 1};
        EXPECT_EQ(aprs_parse_position(c.text, &p), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(p.lat, c.lat) << c.text;
            EXPECT_EQ(p.lon, c.lon) << c.text;
        } else {
            EXPECT_EQ(p.lat, 1) << "position changed on failure: " << c.text;
        }
    }
}

} // namespace
