// Word splitting, word copying and small text helpers.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/util.h"

namespace {

inline bool is_white(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

} // namespace

int util_parse_words(char* line, char** words, int max) {
    if (!words || max < 0) return 0;
    // Every entry past the last word is null, whatever the line holds, so a
    // handler that looks one word too far finds no stray pointer.
    for (int i = 0; i <= max; i++)
        words[i] = nullptr;
    if (!line) return 0;
    util_rtrim(line);
    int count = 0;
    char* p = line;
    while (count < max) {
        while (is_white(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        words[count++] = p;
        if (count == max) break; // the last allowed word is the rest of the line
        char* end = nullptr;
        if (*p == '"') {
            char* close = std::strchr(p + 1, '"');
            if (close) end = close + 1;
        }
        if (!end) end = p;
        // A quoted word normally ends at its closing quote; anything glued to
        // that quote stays part of the word rather than being overwritten by
        // the terminator.
        while (*end && !is_white(static_cast<unsigned char>(*end))) end++;
        if (!*end) break;
        *end = '\0';
        p = end + 1;
    }
    return count;
}

char* util_join_args(char** words, int count) {
    if (!words || count < 1) return nullptr;
    for (int i = 0; i < count - 1; i++) {
        char* w = words[i];
        w[std::strlen(w)] = ' ';
    }
    return words[0];
}

char* util_unquote(char** text) {
    if (!text || !*text) return nullptr;
    while (**text == '"') (*text)++;
    if (char* q = std::strchr(*text, '"')) *q = '\0';
    return *text;
}

const char* util_get_word(const char* source, int max, char* dest) {
    if (dest) *dest = '\0';
    if (!source) return nullptr;
    while (is_white(static_cast<unsigned char>(*source))) source++;
    int n = 0;
    while (n < max && *source && !is_white(static_cast<unsigned char>(*source))) {
        if (dest) dest[n] = *source;
        n++;
        source++;
    }
    if (dest) dest[n] = '\0';
    return source;
}

const char* util_get_token(const char* source, char* dest, int max, const char* delimiters) {
    if (dest) *dest = '\0';
    if (!source) return nullptr;
    if (!delimiters) delimiters = "";
    int n = 0;
    while (*source && !std::strchr(delimiters, *source)) {
        if (n < max && dest) dest[n++] = *source;
        source++;
    }
    if (dest) dest[n] = '\0';
    return source;
}

const char* util_skip_space(const char* text) {
    if (!text) return nullptr;
    while (is_white(static_cast<unsigned char>(*text))) text++;
    return text;
}

const char* util_skip_word(const char* text) {
    if (!text) return nullptr;
    while (*text && !is_white(static_cast<unsigned char>(*text))) text++;
    return text;
}

const char* util_next_word(const char* text) { return util_skip_space(util_skip_word(text)); }

char* util_skip_space(char* text) {
    return const_cast<char*>(util_skip_space(static_cast<const char*>(text)));
}
char* util_skip_word(char* text) {
    return const_cast<char*>(util_skip_word(static_cast<const char*>(text)));
}
char* util_next_word(char* text) {
    return const_cast<char*>(util_next_word(static_cast<const char*>(text)));
}

char* util_split_at(char* text, int ch) {
    if (!text || ch == 0) return nullptr;
    char* p = std::strchr(text, ch);
    if (!p) return nullptr;
    *p = '\0';
    return p + 1;
}

const char* util_next_number(const char* text, int32_t* value) {
    if (!text) return nullptr;
    while (*text && !std::isdigit(static_cast<unsigned char>(*text))) text++;
    if (!*text) return nullptr;
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        v = v * 10 + (*text - '0');
        if (v > INT32_MAX) v = INT32_MAX; // long digit runs saturate instead of overflowing
        text++;
    }
    if (value) *value = static_cast<int32_t>(v);
    return text;
}

char* util_rtrim(char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) < '!') n--;
    text[n] = '\0';
    return text;
}

char* util_strncpy(char* dest, const char* source, size_t n) {
    if (!dest) return nullptr;
    size_t i = 0;
    if (source)
        for (; i < n && source[i]; i++) dest[i] = source[i];
    dest[i] = '\0';
    dest[n] = '\0';
    return dest;
}

int util_last_char(const char* text) {
    if (!text || !*text) return 0;
    return static_cast<unsigned char>(text[std::strlen(text) - 1]);
}

char* util_read_line(char* buffer, int size, FILE* file) {
    if (!buffer || size < 2 || !file) return nullptr;
    while (std::fgets(buffer, size, file)) {
        if (buffer[0] != ';' && buffer[0] != '#') return buffer;
    }
    return nullptr;
}

void util_fclose(FILE** file) {
    if (file && *file) {
        std::fclose(*file);
        *file = nullptr;
    }
}

const char* util_stristr(const char* text, const char* needle) {
    if (!text || !needle || !*needle) return nullptr;
    size_t n = std::strlen(needle);
    for (const char* p = text; *p; p++)
        if (strncasecmp(p, needle, n) == 0) return p;
    return nullptr;
}

char* util_stristr(char* text, const char* needle) {
    return const_cast<char*>(util_stristr(static_cast<const char*>(text), needle));
}

int util_ends_with_nocase(const char* text, const char* suffix) {
    if (!text || !suffix) return 0;
    size_t t = std::strlen(text), s = std::strlen(suffix);
    if (t <= s) return 0;
    return strcasecmp(text + t - s, suffix) == 0 ? 1 : 0;
}

char* util_strupr(char* text) {
    if (text)
        for (char* p = text; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char* util_strlwr(char* text) {
    if (text)
        for (char* p = text; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

namespace {
// The length of the command word that makes a line give a password (1 for
// "@", 8 for PASSWORD), 0 when the line gives none; *start is where the
// word begins. The words are read as the command parser reads them: its
// blanks are the controls TAB to CR as well.
size_t password_command_word(const char* line, size_t length, size_t* start) {
    size_t i = 0;
    while (i < length && line[i] && is_white(static_cast<unsigned char>(line[i])))
        i++;
    *start = i;
    if (i >= length || !line[i]) return 0;
    if (line[i] == '@') return 1;
    size_t end = i;
    while (end < length && line[end] && !is_white(static_cast<unsigned char>(line[end])))
        end++;
    return end - i == 8 && strncasecmp(line + i, "password", 8) == 0 ? 8 : 0;
}
} // namespace

bool util_command_gives_password(const char* line, size_t length) {
    size_t start = 0;
    return line && password_command_word(line, length, &start) > 0;
}

char* util_loggable_command(const char* line, char* out, size_t size) {
    if (!out || size == 0) return out;
    const char* text = line ? line : "";
    size_t start = 0;
    size_t word = password_command_word(text, std::strlen(text), &start);
    if (word == 0) {
        util_strncpy(out, text, size - 1);
        return out;
    }
    const char* rest = util_skip_space(text + start + word);
    std::snprintf(out, size, "%.*s%s", static_cast<int>(word), text + start, *rest ? " ****" : "");
    return out;
}

const char* util_echoable_command(const char* line, char* out, size_t size) {
    if (!line || !util_command_gives_password(line, std::strlen(line))) return line;
    return util_loggable_command(line, out, size);
}
