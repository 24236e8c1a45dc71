// Solar almanac: local sunrise and sunset for a date and a position, from
// the low-precision solar position sampled hour by hour with a quadratic
// fit of the sun's altitude within each hour.
#pragma once
#include <cstdint>
#include <ctime>

#include "base/geo.h"

struct SunTimes {
    int32_t rise_hour, rise_minute, set_hour, set_minute;
    int32_t daylight; // minutes
    int32_t flags;    // SUN_RISE_FOUND, SUN_SET_FOUND
};
constexpr int32_t SUN_RISE_FOUND = 0x01, SUN_SET_FOUND = 0x02;

// The zone the almanac works in: seconds west of UTC without daylight
// saving, and whether the zone has a daylight-saving rule (then every time
// is one hour later, whatever the date).
struct SunZone {
    long west_seconds;
    int daylight;
};
// The platform's zone (from tzset()).
SunZone sun_local_zone();

// The sun's apparent right ascension and declination (radians) for days
// from J2000.0 and centuries + 1.
void sun_position(double days, double ct, double* ra, double* dec);
// Fills the found fields and flags of st for the date (local time; null:
// today) at pos; nothing is cleared first.
void sun_rise_set(const struct tm* date, const GeoPos* pos, SunTimes* st);
void sun_rise_set_zone(const struct tm* date, const GeoPos* pos, SunTimes* st, const SunZone& zone);

// The node's own sun times, refreshed by the housekeeping.
extern SunTimes g_sun_today;
void sun_compute_today();
// Minutes of the local day of today's sunrise and sunset: 0 when known.
int sun_today_minutes(int* sunrise, int* sunset);
