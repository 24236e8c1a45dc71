// Keyword tables: lookup, value checks, the five short reasons, and the small
// parsers the block handlers share.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/ax25_addr.h"

const char* const g_colour_names[16] = {
    "black", "navy", "green", "cyan", "red", "magenta", "orange", "silver",
    "grey", "blue", "lime", "turquoise", "pink", "cerise", "yellow", "white",
};

int cfg_find(const ConfigKeyword* table, const char* name) {
    if (!table || !name) return -1;
    for (int i = 0; table[i].name; i++)
        if (strcasecmp(table[i].name, name) == 0) return i;
    return -1;
}

int cfg_colour_index(const char* name) {
    for (int i = 0; i < 16; i++)
        if (strcasecmp(g_colour_names[i], name) == 0) return i;
    return -1;
}

// The yes/no reading of a value: a number, Y/N, true/false; -1 otherwise.
static int parse_bool(const char* t) {
    if (std::isdigit(static_cast<unsigned char>(t[0]))) return std::atoi(t);
    if (strcasecmp(t, "true") == 0 || t[0] == 'Y' || t[0] == 'y') return 1;
    if (strcasecmp(t, "false") == 0 || t[0] == 'N' || t[0] == 'n') return 0;
    return -1;
}

int cfg_parse_ipv4(const char* text, uint32_t* address) {
    uint32_t a = 0;
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        int digits = 0, v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            v = v * 10 + (*p++ - '0');
            digits++;
        }
        if (digits < 1 || digits > 3 || v > 255) return -1;
        a = (a << 8) | static_cast<uint32_t>(v);
        if (part < 3 && *p++ != '.') return -1;
    }
    if (*p) return -1;
    if (address) *address = a;
    return 0;
}

static bool hwaddr_ok(const char* t) {
    if (std::strlen(t) != 17) return false;
    for (int i = 0; i < 17; i++) {
        if (i % 3 == 2) {
            if (t[i] != ':') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(t[i]))) {
            return false;
        }
    }
    return true;
}

// Callsign with an optional SSID 1..15; only the first 12 characters count.
static int check_call(const char* value) {
    char call[13];
    std::strncpy(call, value, 12);
    call[12] = 0;
    char* dash = std::strchr(call, '-');
    if (dash) {
        *dash = 0;
        const char* s = dash + 1;
        if (!*s) return CFG_INVALID;
        for (const char* c = s; *c; c++)
            if (!std::isdigit(static_cast<unsigned char>(*c))) return CFG_INVALID;
        int ssid = std::atoi(s);
        if (ssid < 1 || ssid > 15) return CFG_INVALID;
    }
    return ax25_callsign_valid(call) ? 0 : CFG_INVALID;
}

// Moves p behind the decimal digits there; false when there are none.
static bool skip_digits(const char*& p) {
    const char* start = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        p++;
    return p != start;
}

// A number keyword takes its whole value or nothing: an integer is an
// optional sign and digits; a decimal number may add a fraction and an
// exponent ("51.9", "-.5", "5e1"). Whatever follows the number makes the
// value invalid, so "1e3" is no 1 and "40abc" no 40. The range is checked
// on the number's integer part (51.9 passes -90..90 on 51).
static int check_number_value(int type, int32_t minimum, int32_t maximum, const char* value) {
    const char* p = value;
    if (*p == '+' || *p == '-') p++;
    bool digits = skip_digits(p);
    if (type == CFG_T_DECIMAL) {
        if (*p == '.') {
            p++;
            digits = skip_digits(p) || digits;
        }
        if (digits && (*p == 'e' || *p == 'E')) {
            p++;
            if (*p == '+' || *p == '-') p++;
            if (!skip_digits(p)) return CFG_INVALID;
        }
    }
    if (!digits || *p) return CFG_INVALID;
    // Conversions saturate, so an overlong number falls outside every range.
    double v = type == CFG_T_DECIMAL ? std::trunc(std::strtod(value, nullptr))
                                     : static_cast<double>(std::strtol(value, nullptr, 10));
    return v < minimum || v > maximum ? CFG_RANGE : 0;
}

// The check of a value against a keyword's type and range: 0 or a CfgCheck code.
static int check_typed(int type, int32_t minimum, int32_t maximum, const char* value) {
    if (!value) value = "";
    if (type != CFG_T_NONE && !*value) return CFG_MISSING;
    switch (type) {
    case CFG_T_INT:
    case CFG_T_DECIMAL:
        return check_number_value(type, minimum, maximum, value);
    case CFG_T_TEXT: {
        size_t n = std::strlen(value);
        if (n < static_cast<size_t>(minimum) || n > static_cast<size_t>(maximum)) return CFG_LENGTH;
        return 0;
    }
    case CFG_T_CALL:
        return check_call(value);
    case CFG_T_IPADDR:
        return cfg_parse_ipv4(value, nullptr) == 0 ? 0 : CFG_INVALID;
    case CFG_T_CHAR: {
        int c = std::toupper(static_cast<unsigned char>(value[0]));
        return (c >= minimum && c <= maximum) ? 0 : CFG_INVALID;
    }
    case CFG_T_HWADDR:
        return hwaddr_ok(value) ? 0 : CFG_INVALID;
    case CFG_T_COLOUR:
        return cfg_colour_index(value) >= 0 ? 0 : CFG_INVALID;
    case CFG_T_YESNO:
        return parse_bool(value) >= 0 ? 0 : CFG_INVALID;
    default:
        return 0;
    }
}

int cfg_check_value(const ConfigKeyword* row, const char* value) {
    if (!row) return CFG_BAD_KEYWORD;
    return check_typed(row->type, row->minimum, row->maximum, value);
}

int cfg_check_value(const CfgMainRow* row, const char* value) {
    if (!row) return CFG_BAD_KEYWORD;
    return check_typed(row->type, row->minimum, row->maximum, value);
}

int cfg_error_text(int code) {
    const char* t = "unspecified";
    switch (code) {
    case CFG_BAD_KEYWORD: t = "Invalid keyword"; break;
    case CFG_MISSING: t = "Missing argument"; break;
    case CFG_INVALID: t = "Invalid argument"; break;
    case CFG_RANGE: t = "Number out of range"; break;
    case CFG_LENGTH: t = "Invalid argument length"; break;
    default: break;
    }
    util_set_error(t);
    return -1;
}

int cfg_parse_keyword(const ConfigKeyword* table, const char* name, const char* value) {
    int i = cfg_find(table, name);
    if (i < 0) return cfg_error_text(CFG_BAD_KEYWORD);
    int rc = cfg_check_value(&table[i], value);
    if (rc < 0) return cfg_error_text(rc);
    return i;
}

int cfg_check_range(long lo, long v, long hi) {
    if (v >= lo && v <= hi) return 0;
    return cfg_error_text(CFG_RANGE);
}

// The first len characters of word as a number lo..hi.
static int check_number(const char* word, size_t len, long lo, long hi) {
    if (len == 0) return CFG_MISSING;
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return CFG_INVALID;
        if (v <= hi) v = v * 10 + (word[i] - '0'); // once past hi it stays past
    }
    return v >= lo && v <= hi ? 0 : CFG_RANGE;
}

int cfg_check_number(const char* word, long lo, long hi) {
    return check_number(word ? word : "", word ? std::strlen(word) : 0, lo, hi);
}

int cfg_check_ports(const char* value) {
    int words = 0;
    const char* p = value ? value : "";
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p) break;
        size_t len = 0;
        while (p[len] && p[len] != ' ' && p[len] != '\t')
            len++;
        if (++words > 2) return CFG_INVALID;
        if (int rc = check_number(p, len, 0, 65535)) return rc;
        p += len;
    }
    return words ? 0 : CFG_MISSING;
}

void cfg_bad_block_param(const char* block) {
    util_set_errorf("Bad parameter within '%s' block", block ? block : "");
}

void cfg_first_word(char* out, int max, const char* value) {
    int n = 0;
    if (value) {
        while (*value == ' ' || *value == '\t') value++;
        while (n < max && value[n] && !std::isspace(static_cast<unsigned char>(value[n]))) {
            out[n] = value[n];
            n++;
        }
    }
    out[n] = 0;
}

int cfg_check_call(uint8_t* address, const char* text) {
    if (!text || !*text || !ax25_addr_from_text(address, text)) {
        util_set_error("Bad or missing callsign");
        return -1;
    }
    return 0;
}

int cfg_set_call(uint8_t* address, char* text, const char* value) {
    cfg_first_word(text, 9, value);
    return cfg_check_call(address, text);
}

int cfg_set_alias(uint8_t* address, char* text, const char* value) {
    cfg_first_word(text, 6, value);
    return cfg_check_call(address, text);
}

int cfg_text_add_line(Mbuf** list, const char* line) {
    char buf[CFG_LINE_MAX + 2];
    int n = 0;
    while (n < CFG_LINE_MAX && line[n]) {
        buf[n] = line[n];
        n++;
    }
    while (n > 0 && static_cast<unsigned char>(buf[n - 1]) <= ' ') n--;
    buf[n++] = '\r';
    buf[n] = 0;
    return mbuf_enqueue_copy(list, buf, n + 1) ? 0 : -1;
}

int cfg_parse_list(Mbuf** list, const char* value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* p = value;
    while (p && *p) {
        const char* comma = std::strchr(p, ',');
        // Blanks around an item are not part of it: "a, b" names A and B.
        while (blank(*p))
            p++;
        size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        char item[128];
        if (n >= sizeof item) n = sizeof item - 1;
        while (n > 0 && blank(p[n - 1]))
            n--;
        for (size_t i = 0; i < n; i++)
            item[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
        item[n] = 0;
        if (n && !mbuf_enqueue_copy(list, item, static_cast<int>(n) + 1)) return -1;
        p = comma ? comma + 1 : nullptr;
    }
    return 0;
}

int cfg_parse_calls(void* list, const char* value) {
    auto** calls = static_cast<CallListEntry**>(list);
    const char* p = value;
    while (p && *p) {
        while (*p && std::strchr(",: \t", *p)) p++;
        char word[16];
        int n = 0;
        while (*p && !std::strchr(",: \t", *p)) {
            if (n < 15) word[n++] = *p;
            p++;
        }
        word[n] = 0;
        if (n) ax25_calllist_add(word, calls);
    }
    return 0;
}
