#include "platform/platform.h"

#include <cstdlib>
#include <ctime>

namespace {

struct ClockBase {
    bool ready = false;
    double rate = 1.0;
    int64_t mono0_us = 0;  // monotonic clock at the first call
    int64_t wall0_us = 0;  // wall clock that corresponds to mono0_us
};

ClockBase s_clock;

int64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void clock_init() {
    if (s_clock.ready) return;
    s_clock.ready = true;
    if (const char* r = std::getenv("QNWIN_CLOCK_RATE")) {
        double v = std::strtod(r, nullptr);
        if (v > 0 && v <= 100000) s_clock.rate = v;
    }
    s_clock.mono0_us = mono_us();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t real_us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    s_clock.wall0_us = real_us;
    if (const char* s = std::getenv("QNWIN_CLOCK_START")) {
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        if (end != s && v > 0) s_clock.wall0_us = static_cast<int64_t>(v) * 1000000;
    }
    // The scaled clock reads the origin at the real moment of the origin:
    // nodes started one after another with the same rate and origin keep
    // the same time, as machines with synchronised clocks do.
    if (const char* o = std::getenv("QNWIN_CLOCK_ORIGIN")) {
        char* end = nullptr;
        long long v = std::strtoll(o, &end, 10);
        if (end != o && v > 0) {
            int64_t origin = static_cast<int64_t>(v) * 1000000;
            double since = static_cast<double>(real_us - origin) * s_clock.rate;
            s_clock.wall0_us = origin + static_cast<int64_t>(since);
        }
    }
}

// Microseconds of node time elapsed since the first clock call.
int64_t elapsed_us() {
    clock_init();
    int64_t real = mono_us() - s_clock.mono0_us;
    if (s_clock.rate == 1.0) return real;
    return static_cast<int64_t>(static_cast<double>(real) * s_clock.rate);
}

} // namespace

double plat_clock_rate() {
    clock_init();
    return s_clock.rate;
}

int64_t plat_monotonic_us() {
    return mono_us();
}

uint32_t plat_tick_ms() {
    // Start from the real monotonic count so that the 32-bit wrap happens where
    // the system's would; the scaled part is added on top.
    clock_init();
    int64_t base_ms = s_clock.mono0_us / 1000;
    return static_cast<uint32_t>(base_ms + elapsed_us() / 1000);
}

void plat_time_of_day(int64_t* sec, int32_t* usec) {
    // elapsed_us() first: it initialises wall0_us on the very first call.
    int64_t elapsed = elapsed_us();
    int64_t now = s_clock.wall0_us + elapsed;
    if (sec) *sec = now / 1000000;
    if (usec) *usec = static_cast<int32_t>(now % 1000000);
}

time_t plat_time_now() {
    int64_t s = 0;
    plat_time_of_day(&s, nullptr);
    return static_cast<time_t>(s);
}

void plat_localtime(time_t t, struct tm* out) { localtime_r(&t, out); }
void plat_gmtime(time_t t, struct tm* out) { gmtime_r(&t, out); }

int plat_tz_bias_minutes() {
    time_t now = plat_time_now();
    struct tm lt{};
    localtime_r(&now, &lt);
    return static_cast<int>(-lt.tm_gmtoff / 60);
}

void plat_tz_standard(long* west_seconds, int* has_dst) {
    tzset();
    *west_seconds = timezone;
    *has_dst = daylight;
}
