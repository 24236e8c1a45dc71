// Reading yes/no, keyword, hexadecimal and number-list arguments; bit helpers.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/util.h"
#include "platform/platform.h"

int util_parse_on_off(const char* text) {
    if (!text) return -1;
    if (strcasecmp(text, "on") == 0) return 1;
    if (strcasecmp(text, "off") == 0) return 0;
    return -1;
}

int util_parse_bool(const char* text) {
    if (!text) return -1;
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (std::isdigit(c)) {
        errno = 0;
        long v = std::strtol(text, nullptr, 10);
        if (errno == ERANGE || v > INT32_MAX) v = INT32_MAX;
        return static_cast<int>(v);
    }
    if (c == 'Y' || c == 'y' || strcasecmp(text, "true") == 0) return 1;
    if (c == 'N' || c == 'n' || strcasecmp(text, "false") == 0) return 0;
    return -1;
}

int util_prefix_index(const char* const* words, const char* text) {
    if (!words || !text || !*text) return -1;
    size_t n = std::strlen(text);
    for (int i = 0; words[i]; i++)
        if (strncasecmp(words[i], text, n) == 0) return i;
    return -1;
}

int util_str_index(const char* const* words, const char* text) {
    if (!words || !text) return -1;
    for (int i = 0; words[i]; i++)
        if (strcasecmp(words[i], text) == 0) return i;
    return -1;
}

int util_is_digits(const char* text) {
    if (!text) return 0;
    for (; *text; text++)
        if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
    return 1;
}

int util_is_number(const char* text) { return text && *text && util_is_digits(text); }

int util_is_hex(const char* text) {
    if (!text || !*text) return 0;
    for (; *text; text++)
        if (!std::isxdigit(static_cast<unsigned char>(*text))) return 0;
    return 1;
}

unsigned long util_parse_hex(const char* text) {
    if (!text) return 0;
    // strtoul takes what "%lx" takes (blanks, an optional 0x) but defines
    // the result of an overlong number.
    return std::strtoul(text, nullptr, 16);
}

long util_parse_dec(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    // The magnitude is gathered unsigned, so LONG_MIN's own digits fit.
    unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long v = 0;
    bool over = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (over || v > (limit - digit) / 10)
            over = true;
        else
            v = v * 10 + digit;
    }
    if (over) return negative ? LONG_MIN : LONG_MAX;
    return negative ? static_cast<long>(0 - v) : static_cast<long>(v);
}

int util_hex_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

int util_hex_byte(const char* text) {
    if (!text) return -1;
    int hi = util_hex_value(static_cast<unsigned char>(text[0]));
    if (hi < 0) return -1; // also stops before reading past a one-character text
    int lo = util_hex_value(static_cast<unsigned char>(text[1]));
    if (lo < 0) return -1;
    return hi * 16 + lo;
}

char util_hex_digit(int value) { return "0123456789ABCDEF"[value & 0x0F]; }

namespace {

// Reads the digits at *p (which must be a digit), saturating, and moves *p behind them.
long read_number(const char** p) {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(**p))) {
        if (v < 100000000000L) v = v * 10 + (**p - '0');
        (*p)++;
    }
    return v;
}

} // namespace

int util_num_in_list(const char* list, int n) {
    if (!list) return 0;
    if (list[0] == '*') return 1;
    const char* end = list + std::strlen(list);
    while (end > list && end[-1] == ' ') end--;
    const char* p = list;
    while (p < end) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            p++; // blanks, commas, stray '-' and anything else
            continue;
        }
        long first = read_number(&p);
        if (first == n) return 1;
        if (p < end && *p == '-' && p + 1 < end && std::isdigit(static_cast<unsigned char>(p[1]))) {
            p++;
            long last = read_number(&p);
            if (first < n && last >= n) return 1;
        }
    }
    return 0;
}

uint32_t util_list_to_mask(const char* list) {
    uint32_t mask = 0;
    for (int i = 0; i < 32; i++)
        if (util_num_in_list(list, i)) mask |= 1u << i;
    return mask;
}

void util_set_bits_long(uint32_t* variable, uint32_t bits, int flag) {
    if (!variable) return;
    if (flag > 0) *variable |= bits;
    else *variable &= ~bits;
}

void util_set_bits_short(uint16_t* variable, uint16_t bits, int flag) {
    if (!variable) return;
    if (flag > 0) *variable = static_cast<uint16_t>(*variable | bits);
    else *variable = static_cast<uint16_t>(*variable & ~bits);
}

void util_set_bits_byte(uint8_t* variable, uint8_t bits, int flag) {
    if (!variable) return;
    if (flag > 0) *variable = static_cast<uint8_t>(*variable | bits);
    else *variable = static_cast<uint8_t>(*variable & ~bits);
}

void util_bit_set(int n, uint8_t* bytes) {
    if (!bytes || n < 0) return;
    bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (1u << (n % 8)));
}

long long util_free_kb_current() {
    long long kb = plat_free_kb(".");
    return kb < 0 ? (1LL << 40) : kb;
}
