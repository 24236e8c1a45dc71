// Callsign patterns, wildcard matching and callsign texts.
//
// Every pattern element except '*' matches exactly one character, so a match
// only ever needs to resume behind the most recent '*': an earlier star can
// never make a match possible that the later one cannot. That keeps the
// matchers linear in practice and at worst pattern length x text length,
// whatever the number of stars.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "base/util.h"

namespace {

inline int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Matches one pattern element at p against the text character c (not NUL);
// sets *len to the element's length in the pattern.
bool wild_element(const char* p, char c, int* len) {
    *len = 1;
    unsigned char uc = static_cast<unsigned char>(c);
    switch (*p) {
    case '?': return true;
    case '#': return std::isdigit(uc) != 0;
    case '@': return std::isalpha(uc) != 0;
    case '\\':
        if (p[1]) {
            *len = 2;
            return lower(p[1]) == lower(c);
        }
        return c == '\\'; // a backslash that ends the pattern stands for itself
    default: return lower(*p) == lower(c);
    }
}

// The walk both matchers share: element(p, c, &len) matches one pattern
// element at p (not '*', not NUL) against the text character c and sets
// len to its length in the pattern. With leading_star the pattern may start
// matching at any position of the text.
template <typename Element>
bool star_walk(const char* p, const char* t, bool leading_star, Element element) {
    const char* star_p = leading_star ? p : nullptr;
    const char* star_t = t;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') p++;
            if (!*p) return true;
            star_p = p;
            star_t = t;
            continue;
        }
        if (!*t) return !*p; // the text ran out: only the end of the pattern matches
        int len = 1;
        if (*p && element(p, *t, &len)) {
            p += len;
            t++;
            continue;
        }
        if (!star_p) return false;
        p = star_p; // let the last star swallow one more character
        t = ++star_t;
    }
}

bool wild(const char* p, const char* t, bool leading_star) {
    return star_walk(p, t, leading_star, wild_element);
}

bool glob(const char* p, const char* t, bool nocase) {
    return star_walk(p, t, false, [nocase](const char* e, char c, int*) {
        return *e == '?' || (nocase ? lower(*e) == lower(c) : *e == c);
    });
}

} // namespace

int util_wild_match(const char* pattern, const char* text) {
    if (!pattern || !text) return 1;
    return wild(pattern, text, false) ? 0 : 1;
}

int util_wild_match_tail(const char* pattern, const char* text) {
    if (!pattern || !text) return -1;
    return wild(pattern, text, true) ? 0 : -1;
}

int util_glob_match(const char* pattern, const char* text, int mode) {
    if (!pattern || !text) return 0;
    return glob(pattern, text, mode == 1) ? 1 : 0;
}

int util_glob_cmp_nocase(const char* pattern, const char* text) {
    return util_glob_match(pattern, text, 1) ? 0 : 1;
}

const char* util_call_base(const char* name) {
    static char s_base[7];
    util_get_word(name, 6, s_base);
    s_base[std::strcspn(s_base, "-.@")] = '\0';
    return s_base;
}

char* util_call_copy_base(const char* callsign, char* dest) {
    if (!dest) return nullptr;
    size_t n = 0;
    if (callsign)
        while (n < 10 && callsign[n] && !std::strchr("@ -", callsign[n])) {
            dest[n] = callsign[n];
            n++;
        }
    dest[n] = '\0';
    return dest;
}

int util_ssid_complement(char* callsign, size_t size) {
    if (!callsign || size == 0) return -1;
    size_t base_len = std::strcspn(callsign, "-");
    int ssid = 0;
    if (callsign[base_len] == '-') {
        const char* digits = callsign + base_len + 1;
        if (!*digits || std::strlen(digits) > 2 || !util_is_digits(digits)) return -1;
        ssid = std::atoi(digits);
        if (ssid > 15) return -1;
    }
    char out[32];
    int n = std::snprintf(out, sizeof out, "%.*s-%d", static_cast<int>(base_len), callsign, 15 - ssid);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out || static_cast<size_t>(n) >= size) return -1;
    std::memcpy(callsign, out, static_cast<size_t>(n) + 1);
    return 0;
}

int util_is_own_call(const char* name) {
    if (!name || !*name) return 0;
    if (g_nodecall[0] && strcasecmp(name, g_nodecall) == 0) return 1;
    if (g_nodealias[0] && strcasecmp(name, g_nodealias) == 0) return 1;
    return 0;
}
