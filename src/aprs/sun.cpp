// Solar almanac (see sun.h).
#include "aprs/sun.h"

#include <cmath>
#include <cstdlib>

#include "base/settings.h"
#include "platform/platform.h"

SunTimes g_sun_today;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2 * PI;
constexpr double Z = -0.014538080502496963; // cos 90.833 deg: refraction and the sun's radius
constexpr double K1 = 0.26251616834300473;  // 15 deg x 1.0027379, in radians

double frac(double x) {
    return x - std::trunc(x);
}

int sign(double v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

SunZone sun_local_zone() {
    SunZone z{};
    plat_tz_standard(&z.west_seconds, &z.daylight);
    return z;
}

void sun_position(double d, double ct, double* ra, double* dec) {
    double L = frac(0.779072 + 0.00273790931 * d) * TWO_PI;
    double G = frac(0.993126 + 0.0027377785 * d) * TWO_PI;
    double v = 0.39785 * std::sin(L) - 0.01 * std::sin(L - G) + 0.00333 * std::sin(L + G) -
               0.00021 * ct * std::sin(L);
    double u = 1 - 0.03349 * std::cos(G) - 0.00014 * std::cos(2 * L) + 0.00008 * std::cos(L);
    double w = -0.0001 - 0.04129 * std::sin(2 * L) + 0.03211 * std::sin(G) +
               0.00104 * std::sin(2 * L - G) - 0.00035 * std::sin(2 * L + G) -
               0.00008 * ct * std::sin(G);
    double s = w / std::sqrt(u - v * v);
    *ra = L + std::atan(s / std::sqrt(1 - s * s));
    s = v / std::sqrt(u);
    *dec = std::atan(s / std::sqrt(1 - s * s));
}

void sun_rise_set_zone(const struct tm* date, const GeoPos* pos, SunTimes* st,
                       const SunZone& zone) {
    struct tm today {};
    if (!date) {
        plat_localtime(plat_time_now(), &today);
        date = &today;
    }
    double phi = pos->lat / 6000.0 * PI / 180.0;
    double lambda = pos->lon / (360.0 * 6000.0);
    long Y = date->tm_year + 1900, M = date->tm_mon + 1, D = date->tm_mday;
    long j1 = -(((M + 9) / 12 + Y) * 7 / 4);
    long s = M > 8 ? 1 : -1;
    long j3 = Y + s * (std::labs(M - 9) / 7);
    j3 = -(((j3 / 100) + 1) * 3 / 4);
    long J = j1 + j3 + 275 * M / 9 + D + 1721027 + 2 + 367 * Y;
    double d = static_cast<double>(J) - 2451545 - 0.5;
    double T = d / 36525;
    double ct = T + 1;
    double tz = zone.west_seconds / 86400.0;
    double x = (24110.5 + 8640184.812999999 * T + 86636.6 * tz + 86400 * lambda) / 86400;
    double t0 = frac(x) * 360 * PI / 180;
    d += tz;
    double a0, d0, a1, d1;
    sun_position(d, ct, &a0, &d0);
    sun_position(d + 1, ct, &a1, &d1);
    if (a0 > a1) a1 += TWO_PI;
    double da = a1 - a0, dd = d1 - d0;
    double sphi = std::sin(phi), cphi = std::cos(phi);
    double alpha = a0, delta = d0, v0 = 0;
    for (int k = 0; k < 24; k++) {
        double p = (k + 1) / 24.0;
        double a2 = a0 + p * da, d2 = d0 + p * dd;
        double h0 = t0 + k * K1 - alpha;
        double h2 = t0 + k * K1 + K1 - a2;
        double h1 = (h0 + h2) / 2;
        double dm = (d2 + delta) / 2;
        if (k == 0) v0 = sphi * std::sin(delta) + cphi * std::cos(delta) * std::cos(h0) - Z;
        double v2 = sphi * std::sin(d2) + cphi * std::cos(d2) * std::cos(h2) - Z;
        if (sign(v0) != sign(v2)) {
            double v1 = sphi * std::sin(dm) + cphi * std::cos(dm) * std::cos(h1) - Z;
            double a = 2 * v0 - 4 * v1 + 2 * v2;
            double b = -3 * v0 + 4 * v1 - v2;
            double disc = b * b - 4 * a * v0;
            if (disc >= 0) {
                double e;
                if (a == 0) {
                    // The altitude is linear within the hour: one root.
                    e = b != 0 ? -v0 / b : 0;
                } else {
                    e = (std::sqrt(disc) - b) / (2 * a);
                    if (e > 1 || e < 0) e = (-std::sqrt(disc) - b) / (2 * a);
                }
                double t = k + e + 1.0 / 120;
                int hour = static_cast<int>(t);
                int minute = static_cast<int>((t - hour) * 60);
                if (zone.daylight) hour++;
                if (v0 < 0 && v2 > 0) {
                    st->rise_hour = hour;
                    st->rise_minute = minute;
                    st->flags |= SUN_RISE_FOUND;
                } else if (v0 > 0 && v2 < 0) {
                    st->set_hour = hour;
                    st->set_minute = minute;
                    st->flags |= SUN_SET_FOUND;
                }
            }
        }
        alpha = a2;
        delta = d2;
        v0 = v2;
    }
    if ((st->flags & SUN_RISE_FOUND) && (st->flags & SUN_SET_FOUND))
        st->daylight =
            (st->set_hour * 60 + st->set_minute) - (st->rise_hour * 60 + st->rise_minute);
    else
        st->daylight = 0;
}

void sun_rise_set(const struct tm* date, const GeoPos* pos, SunTimes* st) {
    sun_rise_set_zone(date, pos, st, sun_local_zone());
}

void sun_compute_today() {
    if (!g_node_pos_known) return;
    sun_rise_set(nullptr, &g_node_pos, &g_sun_today);
}

int sun_today_minutes(int* sunrise, int* sunset) {
    if (!(g_sun_today.flags & SUN_RISE_FOUND) || !(g_sun_today.flags & SUN_SET_FOUND)) return -1;
    *sunrise = g_sun_today.rise_hour * 60 + g_sun_today.rise_minute;
    *sunset = g_sun_today.set_hour * 60 + g_sun_today.set_minute;
    return 0;
}
