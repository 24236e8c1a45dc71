// Languages: the language files that replace numbered texts, the list of
// loaded languages and the LANG command. A replacement is only taken when
// its printf conversions fit the arguments callers pass for the original
// text, so a mistyped language file cannot make the node misread its
// arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"

const Language g_languages[TXT_LANGUAGES] = {
    {"EN", "ENGLISH.SYS"},  {"FR", "FRANCAIS.SYS"},   {"ES", "ESPANOL.SYS"},
    {"DE", "DEUTSCHE.SYS"}, {"NL", "NEDERLANDS.SYS"},
};

namespace {

constexpr int MAX_CONVERSIONS = 32;

// The kinds of arguments the conversions of a format consume, in order;
// -1 when the format has a conversion that is not safe to check or use
// (positional arguments, %n, an incomplete conversion, too many).
int conversion_kinds(const char* text, char* kinds) {
    char format[2 * TXT_FORMAT_MAX];
    txt_expand_escapes(text, 0, 1, format, sizeof format);
    int n = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0'", *p)) p++;
        auto star = [&]() {
            if (*p != '*') {
                while (*p >= '0' && *p <= '9') p++;
                return true;
            }
            p++;
            if (n >= MAX_CONVERSIONS) return false;
            kinds[n++] = 'i';
            return true;
        };
        if (!star()) return -1;
        if (*p == '.') {
            p++;
            if (!star()) return -1;
        }
        if (*p == '$') return -1;
        char len[3] = {0, 0, 0};
        int ln = 0;
        while (*p && std::strchr("hlLqjzt", *p) && ln < 2) len[ln++] = *p++;
        char conv = *p;
        char kind;
        if (!conv) return -1;
        if (std::strchr("diouxXc", conv)) {
            if (len[0] == 'l' && len[1] == 'l')
                kind = 'L';
            else if (len[0] == 'l')
                kind = conv == 'c' ? 'w' : 'l';
            else if (len[0] == 'j' || len[0] == 'z' || len[0] == 't' || len[0] == 'q')
                kind = len[0];
            else if (len[0] == 'h' || len[0] == 0)
                kind = 'i';
            else
                return -1;
        } else if (std::strchr("eEfFgGaA", conv)) {
            kind = len[0] == 'L' ? 'X' : 'D';
        } else if (conv == 's') {
            kind = len[0] == 'l' ? 'W' : 's';
        } else if (conv == 'p') {
            kind = 'p';
        } else if (conv == 'm') {
            continue; // takes no argument
        } else {
            return -1; // %n and anything unknown
        }
        if (n >= MAX_CONVERSIONS) return -1;
        kinds[n++] = kind;
    }
    return n;
}

// Copies the rest of a language-file line: unescaped double quotes are
// dropped; \" \\ \r \t \xHH and \0dd give their characters.
void lang_unescape(const char* s, char* out, size_t size) {
    size_t n = 0;
    auto put = [&](int c) {
        if (c != 0 && n + 1 < size) out[n++] = static_cast<char>(c);
    };
    while (*s) {
        char c = *s;
        if (c == '"') {
            s++;
            continue;
        }
        if (c != '\\') {
            put(static_cast<unsigned char>(c));
            s++;
            continue;
        }
        char e = s[1];
        if (e == '"' || e == '\\') {
            put(e);
            s += 2;
        } else if (e == 'r') {
            put('\r');
            s += 2;
        } else if (e == 't') {
            put('\t');
            s += 2;
        } else if (e == 'x' && s[2] && s[3] && util_hex_byte(s + 2) >= 0) {
            put(util_hex_byte(s + 2));
            s += 4;
        } else if (e == 'x') {
            s += 2; // malformed: both the backslash and the x are dropped
        } else if (e == '0' && s[2] >= '0' && s[2] <= '9' && s[3] >= '0' && s[3] <= '9') {
            put(((s[2] - '0') * 8 + (s[3] - '0')) & 0xFF);
            s += 4;
        } else {
            s++; // the backslash is dropped, what follows is read normally
        }
    }
    out[n] = 0;
}

int load_file(int language, FILE* f) {
    const char* file = g_languages[language].file;
    char line[1024];
    while (util_read_line(line, sizeof line, f)) {
        util_rtrim(line);
        ArgWords<2> words;
        if (util_parse_args(line, words) < 2) continue;
        size_t digits = std::strlen(words[0]);
        if (digits == 0 || digits > 9 || !util_is_digits(words[0])) continue;
        int number = std::atoi(words[0]);
        if (number / 1000 >= TXT_MODULES) continue;
        char text[1024];
        lang_unescape(words[1], text, sizeof text);
        if (!txt_format_compatible(txt_get(number, 0), text)) {
            log_printf(LOG_SYST, LVL_WARNING,
                       "%s: text %d ignored, its %% conversions do not match the original", file,
                       number);
            continue;
        }
        char* copy = mem_strdup(text);
        if (!copy) return -2;
        int r = txt_module_set_number(language, number, copy);
        if (r < 0) return r;
    }
    return 0;
}

} // namespace

bool txt_format_compatible(const char* original, const char* replacement) {
    char a[MAX_CONVERSIONS], b[MAX_CONVERSIONS];
    int na = conversion_kinds(original ? original : "", a);
    int nb = conversion_kinds(replacement ? replacement : "", b);
    if (na < 0 || nb < 0 || nb > na) return false;
    return std::memcmp(a, b, static_cast<size_t>(nb)) == 0;
}

int txt_load_language(int language) {
    if (language < 0 || language >= TXT_LANGUAGES) return 0;
    const char* file = g_languages[language].file;
    FILE* f = std::fopen(file, "r");
    if (!f) return 0;
    log_printf(LOG_SYST, LVL_DEBUG, "Reading %s", file);
    int r = load_file(language, f);
    std::fclose(f);
    return r;
}

char* txt_lang_list(char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    std::snprintf(buffer, size, "%s", g_languages[0].code);
    for (int i = 1; i < TXT_LANGUAGES; i++) {
        if (!txt_core_replaced(i)) continue;
        size_t used = std::strlen(buffer);
        std::snprintf(buffer + used, size - used, ", %s", g_languages[i].code);
    }
    size_t used = std::strlen(buffer);
    std::snprintf(buffer + used, size - used, "\r");
    return buffer;
}

