// Time and date texts, the time-zone bias, yymmdd dates, busy waits and the
// console bell hours.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/util.h"
#include "platform/platform.h"

uint32_t g_bell_hours = BELL_HOURS_DEFAULT;

namespace {

constexpr const char* DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Long enough for any field values a struct tm can hold.
constexpr size_t TIME_TEXT = 64;

struct tm local(time_t t) {
    struct tm out{};
    plat_localtime(t, &out);
    return out;
}

} // namespace

const char* util_fmt_hhmm(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d:%02d", lt.tm_hour, lt.tm_min);
    return s_text;
}

const char* util_fmt_hhmmss(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    return s_text;
}

const char* util_fmt_ctime(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%s %s %2d %02d:%02d:%02d %d",
                  DAY_NAMES[(lt.tm_wday % 7 + 7) % 7], MONTH_NAMES[(lt.tm_mon % 12 + 12) % 12],
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, lt.tm_year + 1900);
    return s_text;
}

const char* util_fmt_ddmmyy(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d/%02d/%02d", lt.tm_mday, lt.tm_mon + 1,
                  (lt.tm_year + 1900) % 100);
    return s_text;
}

const char* util_fmt_ddmm(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d/%02d", lt.tm_mday, lt.tm_mon + 1);
    return s_text;
}

const char* util_fmt_yymmdd(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d%02d%02d", (lt.tm_year + 1900) % 100, lt.tm_mon + 1,
                  lt.tm_mday);
    return s_text;
}

const char* util_fmt_ddmm_hhmm(time_t t) {
    static char s_text[TIME_TEXT];
    if (t <= 17999) { // no time was ever set
        std::snprintf(s_text, sizeof s_text, "xx/xx xx:xx");
        return s_text;
    }
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d/%02d %02d:%02d", lt.tm_mday, lt.tm_mon + 1,
                  lt.tm_hour, lt.tm_min);
    return s_text;
}

const char* util_fmt_date_time(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm lt = local(t);
    std::snprintf(s_text, sizeof s_text, "%02d/%02d/%02d %02d:%02d:%02d", lt.tm_mday,
                  lt.tm_mon + 1, (lt.tm_year + 1900) % 100, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return s_text;
}

const char* util_fmt_iso8601(time_t t) {
    static char s_text[TIME_TEXT];
    struct tm ut{};
    plat_gmtime(t, &ut);
    std::snprintf(s_text, sizeof s_text, "%d-%02d-%02dT%02d:%02d:%02dZ", ut.tm_year + 1900,
                  ut.tm_mon + 1, ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec);
    return s_text;
}

const char* util_fmt_rfc822_date(const time_t* t) {
    static char s_text[TIME_TEXT];
    time_t when = t ? *t : plat_time_now();
    struct tm lt = local(when);
    // The zone is the offset actually in force at that time, so that the
    // printed local time (which includes daylight saving) and the offset agree.
    long off = lt.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(s_text, sizeof s_text, "%s, %d %s %d %02d:%02d:%02d %c%04d",
                  DAY_NAMES[lt.tm_wday % 7], lt.tm_mday, MONTH_NAMES[lt.tm_mon % 12],
                  lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, sign,
                  static_cast<int>((off / 60) * 100 + off % 60));
    return s_text;
}

int util_tz_bias() { return plat_tz_bias_minutes(); }

time_t util_parse_yymmdd(const char* text) {
    if (!text) return 0;
    for (int i = 0; i < 6; i++)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    int yy = (text[0] - '0') * 10 + (text[1] - '0');
    int mm = (text[2] - '0') * 10 + (text[3] - '0');
    int dd = (text[4] - '0') * 10 + (text[5] - '0');
    int year = yy < 70 ? 2000 + yy : 1900 + yy;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mm < 1 || mm > 12) return 0;
    int days = DAYS[mm - 1] + (mm == 2 && year % 4 == 0 ? 1 : 0);
    if (dd < 1 || dd > days) return 0;
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mm - 1;
    tm.tm_mday = dd;
    tm.tm_isdst = 0; // midnight in standard time
    time_t r = std::mktime(&tm);
    return r == static_cast<time_t>(-1) ? 0 : r;
}

int util_busy_wait(int ms) {
    if (ms <= 0) return 0;
    uint32_t start = plat_tick_ms();
    uint32_t spent = 0;
    while (spent < static_cast<uint32_t>(ms)) spent = plat_tick_ms() - start;
    return static_cast<int>(spent);
}

int util_bell_hour() {
    struct tm lt = local(plat_time_now());
    return (g_bell_hours >> (lt.tm_hour & 31)) & 1u ? 1 : 0;
}
