// Word splitting, word copying and small text helpers.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/command.h"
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
constexpr size_t NO_PASSWORD = SIZE_MAX;

size_t skip_white(const char* line, size_t length, size_t i) {
    while (i < length && line[i] && is_white(static_cast<unsigned char>(line[i])))
        i++;
    return i;
}

size_t word_end(const char* line, size_t length, size_t i) {
    while (i < length && line[i] && !is_white(static_cast<unsigned char>(line[i])))
        i++;
    return i;
}

// Whether the n characters at word are name (any case), or, when the word
// may still grow, the beginning of it.
bool word_is(const char* word, size_t n, const char* name, bool growing) {
    size_t k = std::strlen(name);
    return growing ? n <= k && strncasecmp(word, name, n) == 0
                   : n == k && strncasecmp(word, name, n) == 0;
}

// Whether a word runs the command that adds an alias: CMD, or the shorter
// form the node's command table runs it by.
bool alias_command_word(const char* word, size_t n, bool growing) {
    if (n == 0 || n > 3) return false;
    if (growing || !g_node_commands) return word_is(word, n, "cmd", growing);
    char typed[4];
    std::memcpy(typed, word, n);
    typed[n] = 0;
    const CommandEntry* row = cmd_find_row(g_node_commands, typed);
    const char* name = row ? row->name : "";
    if (*name == '^' || *name == '!') name++;
    return strcasecmp(name, "cmd") == 0;
}

enum class Verdict { NONE, GIVES, OPEN };

// Reads the words of a command line as the command parser does (its
// blanks are the controls TAB to CR as well) to find where a password it
// gives begins, *at: after "@" (glued to it or not), after PASSWORD, or,
// for "CMD ADD <name> <expansion>", where the expansion's begins, as the
// alias will give it. OPEN: a text that is a piece of a line cut short
// (cut) ends before that is decided, and its next piece may still give one.
Verdict password_at(const char* line, size_t length, bool cut, size_t* at) {
    const Verdict undecided = cut ? Verdict::OPEN : Verdict::NONE;
    size_t from = 0;
    for (;;) {
        size_t i = skip_white(line, length, from);
        if (i >= length || !line[i]) return undecided;
        if (line[i] == '@') {
            *at = skip_white(line, length, i + 1);
            return Verdict::GIVES;
        }
        size_t end = word_end(line, length, i);
        bool growing = cut && (end >= length || !line[end]);
        if (word_is(line + i, end - i, "password", growing)) {
            if (growing) return Verdict::OPEN;
            *at = skip_white(line, length, end);
            return Verdict::GIVES;
        }
        if (!alias_command_word(line + i, end - i, growing)) return Verdict::NONE;
        size_t add = skip_white(line, length, end);
        size_t add_end = word_end(line, length, add);
        growing = cut && (add_end >= length || !line[add_end]);
        if (!word_is(line + add, add_end - add, "add", growing)) return Verdict::NONE;
        size_t name = skip_white(line, length, add_end);
        from = word_end(line, length, name);
        if (from >= length || !line[from]) return undecided;
    }
}
} // namespace

size_t util_command_password_at(const char* line, size_t length) {
    size_t at = 0;
    return line && password_at(line, length, false, &at) == Verdict::GIVES ? at : NO_PASSWORD;
}

bool util_command_gives_password(const char* line, size_t length) {
    return util_command_password_at(line, length) != NO_PASSWORD;
}

bool util_command_may_give_password(const char* piece, size_t length) {
    size_t at = 0;
    return piece && password_at(piece, length, true, &at) != Verdict::NONE;
}

char* util_hide_from(const char* line, size_t at, char* out, size_t size) {
    if (!out || size == 0) return out;
    const char* text = line ? line : "";
    size_t start = skip_white(text, at, 0);
    size_t keep = at;
    while (keep > start && is_white(static_cast<unsigned char>(text[keep - 1])))
        keep--;
    bool rest = *util_skip_space(text + at) != 0;
    std::snprintf(out, size, "%.*s%s", static_cast<int>(keep - start), text + start,
                  rest ? " ****" : "");
    return out;
}

char* util_loggable_command(const char* line, char* out, size_t size) {
    if (!out || size == 0) return out;
    const char* text = line ? line : "";
    size_t at = util_command_password_at(text, std::strlen(text));
    if (at == NO_PASSWORD) return util_strncpy(out, text, size - 1);
    return util_hide_from(text, at, out, size);
}

const char* util_echoable_command(const char* line, char* out, size_t size) {
    if (!line || !util_command_gives_password(line, std::strlen(line))) return line;
    return util_loggable_command(line, out, size);
}
