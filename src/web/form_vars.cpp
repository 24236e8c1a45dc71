// Form variables of the request being served: from the query string and
// from urlencoded bodies, in one list that lives for one request.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/mem.h"
#include "base/util.h"
#include "web/html.h"

FormVar* g_form_vars;

namespace {
constexpr size_t QUERY_MAX = 1024;
constexpr int BODY_CHUNK = 255;

FormVar* var_new(const char* name, size_t n) {
    FormVar* v = mem_new<FormVar>();
    if (!v) return nullptr;
    v->name = static_cast<char*>(mem_alloc(n + 1));
    v->value = static_cast<char*>(mem_alloc(1));
    if (!v->name || !v->value) {
        mem_free(v->name);
        mem_free(v->value);
        mem_free(v);
        return nullptr;
    }
    std::memcpy(v->name, name, n);
    return v;
}

void var_free(FormVar* v) {
    if (!v) return;
    mem_free(v->name);
    mem_free(v->value);
    mem_free(v);
}

// Grows a value without putting the variable on the list.
bool value_append(FormVar* v, const char* text, size_t n) {
    size_t old = std::strlen(v->value);
    char* grown = static_cast<char*>(mem_alloc(old + n + 1));
    if (!grown) return false;
    std::memcpy(grown, v->value, old);
    std::memcpy(grown + old, text, n);
    mem_free(v->value);
    v->value = grown;
    return true;
}
} // namespace

int http_hex_byte(const char* text, size_t left) {
    if (!text || left < 2) return -1;
    int hi = util_hex_value(static_cast<unsigned char>(text[0]));
    int lo = util_hex_value(static_cast<unsigned char>(text[1]));
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
}

FormVar* form_var_find(const char* name) {
    if (!name) return nullptr;
    for (FormVar* v = g_form_vars; v; v = list_next(v))
        if (std::strcmp(v->name, name) == 0) return v;
    return nullptr;
}

const char* form_var_value(const char* name) {
    FormVar* v = form_var_find(name);
    return v ? v->value : nullptr;
}

FormVar* form_var_find_word(const char* text) {
    char name[31];
    int n = 0;
    while (text && n < 30 && std::isalnum(static_cast<unsigned char>(text[n]))) {
        name[n] = text[n];
        n++;
    }
    name[n] = 0;
    return form_var_find(name);
}

long form_var_long(const char* name, long fallback) {
    const char* v = form_var_value(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end == v ? fallback : n;
}

int form_var_set(const char* name, const char* value) {
    if (!name || !value) return -2;
    FormVar* v = form_var_find(name);
    if (v) {
        char* copy = mem_strdup(value);
        if (!copy) return -2;
        mem_free(v->value);
        v->value = copy;
        return 0;
    }
    v = var_new(name, std::strlen(name));
    if (!v) return -2;
    if (!value_append(v, value, std::strlen(value))) {
        var_free(v);
        return -2;
    }
    list_append(&g_form_vars, v);
    return 0;
}

int form_var_append(FormVar* v, const char* text, size_t n) {
    if (!v) return -2;
    if (value_append(v, text, n)) return 0;
    for (FormVar* f = g_form_vars; f; f = list_next(f))
        if (f == v) {
            list_remove(&g_form_vars, v);
            break;
        }
    var_free(v);
    return -2;
}

void form_vars_clear() {
    while (FormVar* v = static_cast<FormVar*>(list_pop(&g_form_vars)))
        var_free(v);
}

int form_vars_parse_query(const char* query, size_t length) {
    if (!query) return 0;
    if (length > QUERY_MAX) length = QUERY_MAX;
    // Decoded first, then split: an encoded '&' separates pieces too.
    char text[QUERY_MAX + 1];
    size_t n = 0;
    for (size_t i = 0; i < length && query[i]; i++) {
        char c = query[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            int b = http_hex_byte(query + i + 1, length - i - 1);
            if (b < 0 || b == 0xFF) break;
            c = static_cast<char>(b);
            i += 2;
        }
        text[n++] = c;
    }
    text[n] = 0;
    size_t start = 0;
    while (start <= n) {
        size_t end = start;
        while (end < n && text[end] != '&')
            end++;
        char* piece = text + start;
        text[end] = 0;
        char* eq = std::strchr(piece, '=');
        if (eq) {
            *eq = 0;
            if (form_var_set(piece, eq + 1) < 0) return -2;
        }
        start = end + 1;
    }
    return 0;
}

int form_vars_parse_body(const char* body, size_t length) {
    if (!body) return 0;
    char buf[BODY_CHUNK + 1];
    size_t used = 0;
    FormVar* var = nullptr; // pending variable, not yet on the list
    for (size_t i = 0; i < length; i++) {
        char c = body[i];
        if (c == '=' && !var && used > 0) {
            var = var_new(buf, used);
            if (!var) return -1;
            used = 0;
            continue;
        }
        if (c == '&') {
            if (var) {
                if (!value_append(var, buf, used)) {
                    var_free(var);
                    return -2;
                }
                list_append(&g_form_vars, var);
                var = nullptr;
            }
            used = 0;
            continue;
        }
        if (c == '\r') continue;
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            int b = http_hex_byte(body + i + 1, length - i - 1);
            if (b < 0) {
                var_free(var);
                return -1;
            }
            c = static_cast<char>(b);
            i += 2;
        }
        if (var) {
            buf[used++] = c;
            if (used == BODY_CHUNK) {
                if (!value_append(var, buf, used)) {
                    var_free(var);
                    return -2;
                }
                used = 0;
            }
        } else if (used < BODY_CHUNK) {
            buf[used++] = c;
        }
    }
    if (var) {
        if (!value_append(var, buf, used)) {
            var_free(var);
            return -2;
        }
        list_append(&g_form_vars, var);
    }
    return 0;
}
