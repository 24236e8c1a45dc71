// Number texts for the node's fixed-width listings. Static buffers are sized
// for the longest text their format can produce (64-bit longs included).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/util.h"

namespace {

// Enough for any 64-bit number in decimal with sign, suffix and separators.
constexpr size_t NUM_TEXT = 32;

} // namespace

const char* util_itoa(long n) {
    static char s_text[NUM_TEXT];
    std::snprintf(s_text, sizeof s_text, "%ld", n);
    return s_text;
}

const char* util_fmt_ulong(unsigned long n) {
    static char s_text[NUM_TEXT];
    std::snprintf(s_text, sizeof s_text, "%lu", n);
    return s_text;
}

char* util_fmt_hex(unsigned long n, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    std::snprintf(buffer, size, "%lx", n);
    return buffer;
}

const char* util_hex_text(unsigned long n) {
    static char s_text[NUM_TEXT];
    return util_fmt_hex(n, s_text, sizeof s_text);
}

char* util_fmt_long_base(long n, char* buffer, size_t size, int base) {
    if (!buffer || size == 0) return buffer;
    if (base == 10) std::snprintf(buffer, size, "%ld", n);
    else std::snprintf(buffer, size, "NA");
    return buffer;
}

char* util_fmt_thousands(char* buffer, size_t size, unsigned long n) {
    if (!buffer || size == 0) return buffer;
    // Groups of three from the right, then written leading group first.
    unsigned groups[8];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned>(n % 1000);
        n /= 1000;
    } while (n && count < 8);
    size_t used = 0;
    for (int i = count - 1; i >= 0 && used < size; i--) {
        const char* format = i == count - 1 ? (i ? "%u," : "%u") : (i ? "%03u," : "%03u");
        int w = std::snprintf(buffer + used, size - used, format, groups[i]);
        if (w < 0) break;
        used += static_cast<size_t>(w);
    }
    return buffer;
}

const char* util_fmt_hundredths(unsigned n) {
    static char s_text[NUM_TEXT];
    unsigned v = n & 0xFFFFu;
    std::snprintf(s_text, sizeof s_text, "%u.%02u", v / 100, v % 100);
    return s_text;
}

namespace {
// A signed fixed-point number with one or two decimal places. Each caller
// keeps its own buffer, so both kinds can appear in one formatted line.
const char* fmt_signed_fixed(char (&s_text)[NUM_TEXT], int n, int places) {
    unsigned scale = places == 1 ? 10 : 100;
    long long mag = n < 0 ? -static_cast<long long>(n) : n;
    std::snprintf(s_text, sizeof s_text, "%s%lld.%0*u", n < 0 ? "-" : "", mag / scale, places,
                  static_cast<unsigned>(mag % scale));
    return s_text;
}
} // namespace

const char* util_fmt_tenths(int n) {
    static char s_text[NUM_TEXT];
    return fmt_signed_fixed(s_text, n, 1);
}

const char* util_fmt_signed_hundredths(int n) {
    static char s_text[NUM_TEXT];
    return fmt_signed_fixed(s_text, n, 2);
}

const char* util_fmt_age(long seconds) {
    static char s_text[NUM_TEXT];
    unsigned long s = seconds < 0 ? 0 : static_cast<unsigned long>(seconds);
    unsigned long v = s;
    char unit = 's';
    if (s > 60) {
        v = s / 60;
        unit = 'm';
        if (v > 60) {
            v = s / 3600;
            unit = 'h';
            if (v >= 25) {
                v = s / 86400;
                unit = 'd';
            }
        }
    }
    std::snprintf(s_text, sizeof s_text, "%lu%c", v, unit);
    return s_text;
}

const char* util_fmt_mega(unsigned long millions) {
    static char s_text[NUM_TEXT];
    if (millions <= 99998) std::snprintf(s_text, sizeof s_text, "%5luM ", millions);
    else std::snprintf(s_text, sizeof s_text, "%5luG ", millions / 1000);
    return s_text;
}

const char* util_fmt_count(unsigned long n) {
    static char s_text[NUM_TEXT];
    if (n <= 999999) std::snprintf(s_text, sizeof s_text, "%6lu", n);
    else if (n <= 99999999) std::snprintf(s_text, sizeof s_text, "%5luK ", n / 1000);
    else return util_fmt_mega(n / 1000000);
    return s_text;
}

void util_appendf(char* out, int size, int* n, const char* format, ...) {
    if (*n < 0 || *n >= size) return;
    va_list ap;
    va_start(ap, format);
    int w = std::vsnprintf(out + *n, static_cast<size_t>(size - *n), format, ap);
    va_end(ap);
    *n = w < 0 ? size : *n + w;
}

int util_visible_char(const char* in, size_t left, bool keep_line_ends, char* out, int* shown) {
    const auto* p = reinterpret_cast<const uint8_t*>(in);
    unsigned c = p[0];
    int taken = c >= 0x80 ? json_utf8_sequence(p, left) : 0;
    if (taken == 2 && c == 0xC2 && p[1] < 0xA0) {
        c = p[1]; // a C1 control in UTF-8: shown as the byte would be
    } else if (taken > 0) {
        std::memcpy(out, in, static_cast<size_t>(taken));
        *shown = taken;
        return taken;
    } else {
        taken = 1;
    }
    bool kept = c == '\t' || (keep_line_ends && (c == '\r' || c == '\n'));
    if ((c < 0x20 && !kept) || c == 0x7F) {
        out[0] = '^';
        out[1] = static_cast<char>(c == 0x7F ? '?' : c + '@');
        *shown = 2;
    } else if (c >= 0x80 && c <= 0x9F) {
        out[0] = '^';
        out[1] = '[';
        out[2] = static_cast<char>(c - 0x40);
        *shown = 3;
    } else {
        out[0] = static_cast<char>(c);
        *shown = 1;
    }
    return taken;
}

char* util_visible(const char* in, char* out, size_t size, bool keep_line_ends) {
    if (!out || size == 0) return out;
    if (!in) in = "";
    size_t left = std::strlen(in), n = 0;
    while (left > 0) {
        char shown[UTIL_VISIBLE_MAX];
        int k = 0;
        int taken = util_visible_char(in, left, keep_line_ends, shown, &k);
        if (n + static_cast<size_t>(k) >= size) break;
        std::memcpy(out + n, shown, static_cast<size_t>(k));
        n += static_cast<size_t>(k);
        in += taken;
        left -= static_cast<size_t>(taken);
    }
    out[n] = 0;
    return out;
}
