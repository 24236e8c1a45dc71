// Keyword files: name=value lines read and rewritten through a table that
// points straight at the variables.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/config.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/mbuf.h"
#include "platform/platform.h"

// Longest value read (its NUL included), and longest line: a name of 63
// characters, "=", a value and the line end fit in one.
static constexpr int k_value_size = 256;
static constexpr int k_line_size = 512;

static void trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') s[--n] = 0;
}

static void copy_bounded(char* out, int size, const char* from, size_t n) {
    if (size <= 0) return;
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(out, from, n);
    out[n] = 0;
}

int cfg_split_line(const char* line, char* name, int name_size, char* value, int value_size) {
    if (!line || line[0] == '#' || line[0] == ';') return 0;
    const char* eq = std::strchr(line, '=');
    if (!eq) return 0;
    const char* s = line;
    while (s < eq && std::isspace(static_cast<unsigned char>(*s))) s++;
    const char* e = eq;
    while (e > s && std::isspace(static_cast<unsigned char>(e[-1]))) e--;
    if (e == s) return 0;
    copy_bounded(name, name_size, s, static_cast<size_t>(e - s));
    const char* v = eq + 1;
    while (*v == ' ' || *v == '\t') v++;
    // A remark starts at the first " ; " or " # ", whichever comes first:
    // a value saved back must not carry the start of one.
    const char* end = std::strstr(v, " ; ");
    const char* hash = std::strstr(v, " # ");
    if (!end || (hash && hash < end)) end = hash;
    size_t n = end ? static_cast<size_t>(end - v) : std::strlen(v);
    copy_bounded(value, value_size, v, n);
    trim_right(value);
    return 1;
}

int cfg_var_set(const ConfigVar* table, const char* name, const char* value) {
    for (const ConfigVar* r = table; r && r->name; r++) {
        if (strcasecmp(r->name, name) != 0) continue;
        switch (r->type) {
        case CFG_V_TEXT:
            copy_bounded(static_cast<char*>(r->variable), r->max_length + 1, value, std::strlen(value));
            break;
        case CFG_V_BYTE: *static_cast<uint8_t*>(r->variable) = static_cast<uint8_t>(std::atoi(value)); break;
        case CFG_V_INT: *static_cast<int32_t*>(r->variable) = std::atoi(value); break;
        case CFG_V_HEX: *static_cast<uint32_t*>(r->variable) = static_cast<uint32_t>(std::strtoul(value, nullptr, 16)); break;
        case CFG_V_FLOAT: *static_cast<float*>(r->variable) = std::strtof(value, nullptr); break;
        case CFG_V_LONG: *static_cast<long*>(r->variable) = std::atol(value); break;
        case CFG_V_IPADDR: {
            uint32_t a = 0;
            cfg_parse_ipv4(value, &a);
            *static_cast<uint32_t*>(r->variable) = a;
            break;
        }
        case CFG_V_LIST: cfg_parse_list(static_cast<Mbuf**>(r->variable), value); break;
        default: break;
        }
        return 1;
    }
    return 0;
}

int cfg_var_write(const ConfigVar* row, FILE* f) {
    int fails = std::fprintf(f, "%s=", row->name) < 0;
    int rc = 0;
    switch (row->type) {
    case CFG_V_TEXT: rc = std::fprintf(f, "%s", static_cast<const char*>(row->variable)); break;
    case CFG_V_BYTE: rc = std::fprintf(f, "%d", *static_cast<const uint8_t*>(row->variable)); break;
    case CFG_V_INT: rc = std::fprintf(f, "%d", *static_cast<const int32_t*>(row->variable)); break;
    case CFG_V_HEX: rc = std::fprintf(f, "%x", *static_cast<const uint32_t*>(row->variable)); break;
    case CFG_V_FLOAT: rc = std::fprintf(f, "%.4f", static_cast<double>(*static_cast<const float*>(row->variable))); break;
    case CFG_V_LONG: rc = std::fprintf(f, "%ld", *static_cast<const long*>(row->variable)); break;
    case CFG_V_IPADDR: {
        uint32_t a = *static_cast<const uint32_t*>(row->variable);
        rc = std::fprintf(f, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        break;
    }
    case CFG_V_LIST: {
        // Comma-separated items, the form cfg_parse_list reads back. A list
        // too long for one line goes on over more lines of the same name,
        // whose items the reader adds up.
        int used = 0; // characters of the value on this line
        int first = 1;
        for (const Mbuf* b = *static_cast<Mbuf* const*>(row->variable); b; b = list_next(const_cast<Mbuf*>(b))) {
            int n = b->count > 0 ? b->count - 1 : 0;
            if (!first && used + 1 + n > k_value_size - 1) {
                if (rc >= 0) rc = std::fprintf(f, "\n%s=", row->name);
                used = 0;
                first = 1;
            }
            if (rc >= 0)
                rc = std::fprintf(f, "%s%.*s", first ? "" : ",", n,
                                  reinterpret_cast<const char*>(b->data));
            used += (first ? 0 : 1) + n;
            first = 0;
        }
        break;
    }
    default: break;
    }
    fails += rc < 0;
    fails += std::fputc('\n', f) == EOF;
    return fails;
}

int cfg_read_file(int log_system, const char* path, const ConfigVar* table) {
    FILE* f = std::fopen(path, "r");
    if (!f) {
        log_printf(log_system, LVL_NOTICE, "Can't open '%s' for mode '%s'", path, "r");
        return 0;
    }
    log_printf(log_system, LVL_DEBUG, "Reading %s", path);
    char line[k_line_size], name[64], value[k_value_size];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '#') continue;
        if (!cfg_split_line(line, name, sizeof name, value, sizeof value)) continue;
        if (!cfg_var_set(table, name, value))
            log_printf(log_system, LVL_NOTICE, "%s: %s not recognised", path, name);
    }
    std::fclose(f);
    return 1;
}

static void header_line(char* out, size_t size) {
    char saved_by[64], date[64];
    std::snprintf(saved_by, sizeof saved_by, "# Saved by %s", PROGRAM_NAME);
    // The node's clock, which the scaled test clock moves too.
    std::time_t now = plat_time_now();
    std::tm tmv{};
    plat_localtime(now, &tmv);
    // Mail-header date: "Tue, 3 Jun 2025 14:05:09 +0100".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long off = tmv.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(date, sizeof date, "%s, %d %s %d %02d:%02d:%02d %c%04ld", days[tmv.tm_wday % 7],
                  tmv.tm_mday, months[tmv.tm_mon % 12], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min,
                  tmv.tm_sec, sign, off / 60 * 100 + off % 60);
    std::snprintf(out, size, "%s v%s on %s\n", saved_by, PROGRAM_VERSION, date);
}

static int write_new_file(int log_system, const char* path, const ConfigVar* table, const char* header) {
    FILE* f = std::fopen(path, "w");
    if (!f) {
        log_printf(log_system, LVL_NOTICE, "Can't create %s", path);
        return 0;
    }
    log_printf(log_system, LVL_NOTICE, "Created new %s", path);
    int fails = std::fputs(header, f) == EOF;
    fails += std::fputs("#\n", f) == EOF;
    for (const ConfigVar* r = table; r->name; r++) fails += cfg_var_write(r, f);
    fails += std::fclose(f) != 0;
    return fails == 0;
}

int cfg_save_file(int log_system, const char* path, const ConfigVar* table) {
    char header[160];
    header_line(header, sizeof header);
    FILE* old = std::fopen(path, "r");
    if (!old) {
        log_printf(log_system, LVL_NOTICE, "Can't open '%s' for mode '%s'", path, "r");
        return write_new_file(log_system, path, table, header);
    }
    FILE* out = std::fopen("configNew", "w");
    if (!out) {
        log_printf(log_system, LVL_NOTICE, "Can't open '%s' for mode '%s'", path, "w");
        std::fclose(old);
        return 0;
    }
    int rows = 0;
    while (table[rows].name) rows++;
    bool written[256] = {};
    char saved_by[64];
    std::snprintf(saved_by, sizeof saved_by, "# Saved by %s", PROGRAM_NAME);
    int fails = std::fputs(header, out) == EOF;
    char line[k_line_size];
    bool first = true;
    while (std::fgets(line, sizeof line, old)) {
        trim_right(line);
        if (first) {
            first = false;
            if (std::strncmp(line, saved_by, std::strlen(saved_by)) == 0) continue;
            fails += std::fputs("#\n", out) == EOF;
        }
        char name[64], value[8];
        const char* eq = std::strchr(line, '=');
        bool setting = line[0] && line[0] != '#' && line[0] != ';' && eq;
        int idx = -1;
        if (setting) {
            cfg_split_line(line, name, sizeof name, value, sizeof value);
            for (int i = 0; i < rows; i++)
                if (strcasecmp(table[i].name, name) == 0) { idx = i; break; }
        }
        if (idx >= 0) {
            // A setting named twice is written once, where it first stood:
            // a list collects the items of every line naming it, so writing
            // it at each would double the list at every save.
            if (idx < 256 && written[idx]) continue;
            fails += cfg_var_write(&table[idx], out);
            if (idx < 256) written[idx] = true;
        } else {
            fails += std::fprintf(out, "%s\n", line) < 0;
        }
    }
    std::fclose(old);
    for (int i = 0; i < rows; i++)
        if (i >= 256 || !written[i]) fails += cfg_var_write(&table[i], out);
    fails += std::fclose(out) != 0;
    if (fails) {
        std::remove("configNew");
        return 0;
    }
    char bak[300];
    std::snprintf(bak, sizeof bak, "%s.bak", path);
    std::remove(bak);
    std::rename(path, bak);
    std::rename("configNew", path);
    return 1;
}
