// The two-part byte counter behind every traffic total.
#include <cstdio>

#include "base/util.h"

void util_counter_add(ByteCounter* counter, uint32_t n) {
    if (!counter) return;
    // Summed in 64 bits so that a large addition neither wraps the units nor
    // leaves them at 1,000,000,000 or more.
    uint64_t units = static_cast<uint64_t>(counter->units) + n;
    counter->thousand_millions =
        static_cast<uint16_t>(counter->thousand_millions + units / COUNTER_UNIT_LIMIT);
    counter->units = static_cast<uint32_t>(units % COUNTER_UNIT_LIMIT);
}

uint32_t util_counter_value(const ByteCounter* counter) {
    if (!counter) return 0;
    return static_cast<uint32_t>(counter->thousand_millions * 1000000000ull + counter->units);
}

const char* util_counter_text(const ByteCounter* counter) {
    static char s_text[32];
    double v = counter ? counter->thousand_millions * 1e9 + counter->units : 0.0;
    std::snprintf(s_text, sizeof s_text, "%.0f", v);
    return s_text;
}

const char* util_fmt_counter(const ByteCounter* counter) {
    if (!counter) return util_fmt_count(0);
    if (counter->thousand_millions)
        return util_fmt_mega(counter->thousand_millions * 1000ul + counter->units / 1000000);
    return util_fmt_count(counter->units);
}
