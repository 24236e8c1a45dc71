// The JSON serialiser: one fixed layout (CR LF after every opening bracket
// and between members, no indentation) and its exact length. Text that is
// valid UTF-8 is written as it stands so a standard reader sees the same
// characters; bytes that do not form UTF-8 are written one \u00xx escape per
// byte, which json_unescape turns back into that byte. Binary values (frame
// data) write every byte from 0x80 up as \u00xx, UTF-8 or not, so that
// json_unescape_bytes gives back exactly the bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/json.h"

namespace {

// A writer that stores into its buffer while there is room (none: it only
// counts) and counts every character.
struct Out {
    char* p;
    int n;
    int room = 0;
    Out(char* buffer, int size) : p(buffer), n(0), room(buffer ? size : 0) {}
    void put(char c) {
        if (n < room) p[n] = c;
        n++;
    }
    void put_run(const char* s, size_t len) {
        if (n < room) std::memcpy(p + n, s, std::min(len, static_cast<size_t>(room - n)));
        n += static_cast<int>(len);
    }
    void puts(const char* s) { put_run(s, std::strlen(s)); }
};

// Bytes that go into a JSON string as they stand.
constexpr bool plain_byte(uint8_t c) {
    return c >= 32 && c < 128 && c != '"' && c != '\\';
}

constexpr int UNBOUNDED = 0x7FFFFFFF;

} // namespace

int json_utf8_sequence(const uint8_t* s, size_t left) {
    uint8_t c = s[0];
    int len;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < static_cast<size_t>(len)) return 0;
    uint32_t cp = c & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

namespace {

void escape_byte(Out& o, uint8_t c) {
    switch (c) {
    case 8: o.puts("\\b"); return;
    case 9: o.puts("\\t"); return;
    case 10: o.puts("\\n"); return;
    case 12: o.puts("\\f"); return;
    case 13: o.puts("\\r"); return;
    case '"': o.puts("\\\""); return;
    case '\\': o.puts("\\\\"); return;
    default: break;
    }
    if (c < 32 || c >= 128) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        o.puts(hex);
    } else {
        o.put(static_cast<char>(c));
    }
}

void quote_bytes(Out& o, const uint8_t* s, size_t len, bool binary) {
    o.put('"');
    size_t i = 0;
    while (i < len) {
        size_t run = i;
        while (run < len && plain_byte(s[run]))
            run++;
        if (run > i) {
            o.put_run(reinterpret_cast<const char*>(s + i), run - i);
            i = run;
            if (i == len) break;
        }
        if (s[i] >= 0x80 && !binary) {
            int seq = json_utf8_sequence(s + i, len - i);
            if (seq > 0) {
                for (int k = 0; k < seq; k++) o.put(static_cast<char>(s[i + k]));
                i += static_cast<size_t>(seq);
                continue;
            }
        }
        escape_byte(o, s[i]);
        i++;
    }
    o.put('"');
}

void quote_text(Out& o, const char* text) {
    if (!text) {
        o.puts("null");
        return;
    }
    quote_bytes(o, reinterpret_cast<const uint8_t*>(text), std::strlen(text), false);
}

// A number token as JSON accepts it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool valid_number(const char* s) {
    if (*s == '-') s++;
    if (*s == '0') {
        s++;
    } else if (*s >= '1' && *s <= '9') {
        while (*s >= '0' && *s <= '9') s++;
    } else {
        return false;
    }
    if (*s == '.') {
        s++;
        if (!(*s >= '0' && *s <= '9')) return false;
        while (*s >= '0' && *s <= '9') s++;
    }
    if (*s == 'e' || *s == 'E') {
        s++;
        if (*s == '+' || *s == '-') s++;
        if (!(*s >= '0' && *s <= '9')) return false;
        while (*s >= '0' && *s <= '9') s++;
    }
    return *s == 0;
}

void write_value(Out& o, const JsonNode* n, int layout);

// name_mode: 0 no name (array element), 1 a name is required (object
// member: an unnamed member gets ""), 2 the name when there is one (root).
void write_node(Out& o, const JsonNode* n, int layout, int name_mode) {
    if (name_mode == 1 || (name_mode == 2 && n->name)) {
        quote_text(o, n->name ? n->name : "");
        o.put(':');
        if (layout) o.put(' ');
    }
    write_value(o, n, layout);
}

void write_value(Out& o, const JsonNode* n, int layout) {
    switch (n->type) {
    case JSON_OBJECT:
    case JSON_ARRAY: {
        bool obj = n->type == JSON_OBJECT;
        o.put(obj ? '{' : '[');
        if (layout) o.puts("\r\n");
        for (const JsonNode* c = n->children; c; c = list_next(const_cast<JsonNode*>(c))) {
            if (c != n->children) {
                o.put(',');
                if (layout) o.puts("\r\n");
            }
            write_node(o, c, layout, obj ? 1 : 0);
        }
        if (layout) o.puts("\r\n");
        o.put(obj ? '}' : ']');
        return;
    }
    case JSON_STRING:
        quote_text(o, n->value);
        return;
    case JSON_NUMBER:
        // A number text that JSON would reject is kept as a string rather
        // than spoiling the whole document.
        if (!n->value)
            o.puts("null");
        else if (valid_number(n->value))
            o.puts(n->value);
        else
            quote_text(o, n->value);
        return;
    case JSON_BOOL:
        o.puts(n->value && std::strcmp(n->value, "true") == 0 ? "true" : "false");
        return;
    case JSON_BINARY:
        if (!n->value)
            o.puts("null");
        else
            quote_bytes(o, reinterpret_cast<const uint8_t*>(n->value),
                        static_cast<size_t>(n->value_len), true);
        return;
    default:
        o.puts("null");
        return;
    }
}

} // namespace

int json_print(const JsonNode* tree, char* buffer) {
    Out o{buffer, UNBOUNDED};
    if (tree) write_node(o, tree, 1, 2);
    if (buffer) buffer[o.n] = 0;
    return o.n;
}

int json_print_within(const JsonNode* tree, char* buffer, int size) {
    Out o{buffer, size > 0 ? size - 1 : 0};
    if (tree) write_node(o, tree, 1, 2);
    if (buffer && size > 0) buffer[o.n < size ? o.n : size - 1] = 0;
    return o.n;
}

int json_length(const JsonNode* tree, int layout) {
    Out o{nullptr, 0};
    if (tree) write_node(o, tree, layout, 2);
    return o.n;
}

int json_quote_string(const char* text, char* buffer) {
    Out o{buffer, UNBOUNDED};
    quote_text(o, text);
    return o.n;
}

int json_quote_blob(const void* bytes, int length, char* buffer) {
    Out o{buffer, UNBOUNDED};
    if (!bytes || length < 0)
        o.puts("null");
    else
        quote_bytes(o, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length), true);
    return o.n;
}

int json_escape_char(int byte, char* buffer) {
    Out o{buffer, UNBOUNDED};
    escape_byte(o, static_cast<uint8_t>(byte));
    return o.n;
}

// ---- member formatters ----

namespace {

// Writes `"name": ` and the value text produced by `value` into a bounded
// buffer; returns the characters written (never more than size - 1).
int fmt_member(char* buffer, size_t size, const char* name, const char* value, bool quote) {
    if (!buffer || size == 0) return 0;
    Out counter{nullptr, 0};
    quote_text(counter, name ? name : "");
    int name_len = counter.n;
    Out vcount{nullptr, 0};
    if (quote)
        quote_text(vcount, value);
    else
        vcount.puts(value);
    size_t need = static_cast<size_t>(name_len) + 2 + static_cast<size_t>(vcount.n);
    if (need >= size) {
        buffer[0] = 0;
        return 0;
    }
    Out o{buffer, UNBOUNDED};
    quote_text(o, name ? name : "");
    o.puts(": ");
    if (quote)
        quote_text(o, value);
    else
        o.puts(value);
    buffer[o.n] = 0;
    return o.n;
}

int cat_member(char* buffer, size_t size, const char* name, const char* value, bool quote) {
    if (!buffer || size == 0) return 0;
    size_t used = strnlen(buffer, size);
    if (used + 3 > size) return 0;
    int n = fmt_member(buffer + used + 2, size - used - 2, name, value, quote);
    if (n == 0) {
        buffer[used] = 0;
        return 0;
    }
    buffer[used] = ',';
    buffer[used + 1] = ' ';
    return n + 2;
}

} // namespace

int json_fmt_string(char* buffer, size_t size, const char* name, const char* text) {
    return fmt_member(buffer, size, name, text ? text : "", true);
}

int json_fmt_int(char* buffer, size_t size, const char* name, int n) {
    char v[16];
    std::snprintf(v, sizeof v, "%d", n);
    return fmt_member(buffer, size, name, v, false);
}

int json_fmt_float(char* buffer, size_t size, const char* name, double f) {
    char v[352]; // "%f" of the largest double needs 317 characters
    if (std::isfinite(f))
        std::snprintf(v, sizeof v, "%f", f);
    else
        std::snprintf(v, sizeof v, "null"); // JSON has no NaN or infinity
    return fmt_member(buffer, size, name, v, false);
}

int json_fmt_bool(char* buffer, size_t size, const char* name, int flag) {
    return fmt_member(buffer, size, name, flag ? "true" : "false", false);
}

int json_cat_string(char* buffer, size_t size, const char* name, const char* text) {
    return cat_member(buffer, size, name, text ? text : "", true);
}

int json_cat_int(char* buffer, size_t size, const char* name, int n) {
    char v[16];
    std::snprintf(v, sizeof v, "%d", n);
    return cat_member(buffer, size, name, v, false);
}

int json_cat_bool(char* buffer, size_t size, const char* name, int flag) {
    return cat_member(buffer, size, name, flag ? "true" : "false", false);
}
