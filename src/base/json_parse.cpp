// The recursive JSON parser: turns a whole writable text into a tree, cutting
// it up in place. Every error leaves its reason, with the byte offset from
// the start of the text, in the shared error-text buffer. Nesting is limited
// and nothing is read past the terminating NUL.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "base/json.h"
#include "base/mem.h"

namespace {

struct Parser {
    const char* start;
    int depth;
    int offset(const char* p) const { return static_cast<int>(p - start); }
};

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char* skip_ws(char* p) {
    while (is_ws(*p)) p++;
    return p;
}

char* fail_premature() {
    util_set_error("premature end");
    return nullptr;
}

char* fail_unexpected(const Parser& ps, const char* p, char expected) {
    if (!*p) return fail_premature();
    util_set_errorf("Unexpected character '%c' at offset %d, expected '%c'", *p, ps.offset(p),
                    expected);
    return nullptr;
}

char* fail_no_memory() {
    util_set_error("No memory");
    return nullptr;
}

char* parse_value(Parser& ps, JsonNode* node, char* p);

char* parse_string(Parser& ps, JsonNode* node, char* p) {
    char* body = p + 1;
    char* q = body;
    while (*q && *q != '"') {
        if (*q == '\\' && q[1]) q++; // the escaped character, never the NUL
        q++;
    }
    if (!*q) {
        util_set_errorf("Unterminated string at offset %d", ps.offset(body));
        return nullptr;
    }
    *q = 0;
    // Unescaping never makes a text longer than its escaped form.
    int size = static_cast<int>(q - body) + 1;
    node->type = JSON_STRING;
    node->value = static_cast<char*>(mem_alloc(static_cast<size_t>(size)));
    if (!node->value) return fail_no_memory();
    json_unescape(body, node->value, size);
    return q + 1;
}

char* parse_number(Parser& ps, JsonNode* node, char* p) {
    char* q = p;
    while (*q && *q != ',' && *q != '}' && *q != ']' && !is_ws(*q)) {
        char c = *q;
        bool ok = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' ||
                  c == 'E';
        if (!ok) {
            int shown = static_cast<int>(q - p) + 1;
            if (shown > 19) shown = 19;
            util_set_errorf("Invalid number '%.*s' at offset %d", shown, p, ps.offset(p));
            return nullptr;
        }
        q++;
    }
    size_t len = static_cast<size_t>(q - p);
    if (len >= 79) {
        util_set_errorf("Invalid number '%.19s' at offset %d", p, ps.offset(p));
        return nullptr;
    }
    node->type = JSON_NUMBER;
    node->value = static_cast<char*>(mem_alloc(len + 1));
    if (!node->value) return fail_no_memory();
    std::memcpy(node->value, p, len);
    return q;
}

char* parse_word(JsonNode* node, char* p, const char* word, int type) {
    node->type = type;
    node->value = mem_strdup(word);
    if (!node->value) return fail_no_memory();
    return p + std::strlen(word);
}

JsonNode* new_child(JsonNode* parent) {
    JsonNode* c = json_node_new(JSON_NULL, nullptr);
    if (c) list_append(&parent->children, c);
    return c;
}

char* parse_array(Parser& ps, JsonNode* node, char* p) {
    node->type = JSON_ARRAY;
    p = skip_ws(p + 1);
    if (*p == ']') return p + 1;
    for (;;) {
        if (!*p) return fail_premature();
        JsonNode* el = new_child(node);
        if (!el) return fail_no_memory();
        p = parse_value(ps, el, p);
        if (!p) return nullptr;
        p = skip_ws(p);
        if (*p == ']') return p + 1;
        if (*p != ',') return fail_unexpected(ps, p, ',');
        p = skip_ws(p + 1);
    }
}

char* parse_object(Parser& ps, JsonNode* node, char* p) {
    node->type = JSON_OBJECT;
    p = skip_ws(p + 1);
    while (*p) {
        if (*p == '}') return p + 1;
        JsonNode* m = new_child(node);
        if (!m) return fail_no_memory();
        if (*p == '"') {
            char* name = p + 1;
            char* q = name;
            while (*q && *q != '"') {
                if (is_ws(*q)) return fail_unexpected(ps, q, '"');
                if (*q == '\\' && q[1] && !is_ws(q[1])) q++; // an escaped quote stays inside
                q++;
            }
            if (!*q) return fail_premature();
            *q = 0;
            // Names are unescaped like values: the serialiser escapes them.
            if (*name) {
                size_t size = static_cast<size_t>(q - name) + 1;
                m->name = static_cast<char*>(mem_alloc(size));
                if (!m->name) return fail_no_memory();
                json_unescape(name, m->name, static_cast<int>(size));
            }
            p = skip_ws(q + 1);
            if (*p != ':') return fail_unexpected(ps, p, ':');
            p = skip_ws(p + 1);
        }
        if (!*p) return fail_premature();
        p = parse_value(ps, m, p);
        if (!p) return nullptr;
        p = skip_ws(p);
        if (*p == ',') p = skip_ws(p + 1);
    }
    return fail_premature();
}

char* parse_value(Parser& ps, JsonNode* node, char* p) {
    char c = *p;
    if (!c) return fail_premature();
    if (c == '"') return parse_string(ps, node, p);
    if ((c >= '0' && c <= '9') || c == '-') return parse_number(ps, node, p);
    if (std::strncmp(p, "true", 4) == 0) return parse_word(node, p, "true", JSON_BOOL);
    if (std::strncmp(p, "false", 5) == 0) return parse_word(node, p, "false", JSON_BOOL);
    if (std::strncmp(p, "null", 4) == 0) return parse_word(node, p, "null", JSON_NULL);
    if (c == '{' || c == '[') {
        if (ps.depth >= JSON_MAX_DEPTH) {
            util_set_errorf("Nesting too deep at offset %d", ps.offset(p));
            return nullptr;
        }
        ps.depth++;
        char* r = c == '{' ? parse_object(ps, node, p) : parse_array(ps, node, p);
        ps.depth--;
        return r;
    }
    util_set_errorf("Invalid value at offset %d", ps.offset(p));
    return nullptr;
}

} // namespace

JsonNode* json_parse(char* text) {
    if (!text) {
        fail_premature();
        return nullptr;
    }
    JsonNode* root = json_node_new(JSON_NULL, nullptr);
    if (!root) {
        fail_no_memory();
        return nullptr;
    }
    Parser ps{text, 0};
    if (!parse_value(ps, root, skip_ws(text))) {
        json_free(root);
        return nullptr;
    }
    return root;
}

JsonNode* json_read_file(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        util_set_errorf("Can't open %s", path ? path : "");
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > JSON_MAX_FILE || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        util_set_errorf("Can't read %s", path);
        return nullptr;
    }
    char* text = static_cast<char*>(mem_alloc(static_cast<size_t>(size) + 10));
    if (!text) {
        std::fclose(f);
        fail_no_memory();
        return nullptr;
    }
    size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    JsonNode* tree = nullptr;
    if (got == static_cast<size_t>(size))
        tree = json_parse(text);
    else
        util_set_errorf("Can't read %s", path);
    mem_free(text);
    return tree;
}
