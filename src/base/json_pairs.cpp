// The flat tokenizer: walks the "key": value pairs of a one-level JSON
// object in place, one pair per call, for RHP messages and small REST
// bodies. Keys have no escapes; escapes stay in quoted values (callers pass
// them through json_unescape).
#include <cstring>
#include <strings.h>

#include "base/json.h"
#include "base/log.h"
#include "base/util.h"

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char* pair_fail(const char* text, const char* why) {
    char shown[LOG_TEXT_MAX + 1];
    log_printf(LOG_MQTT, LVL_NOTICE, "[%s] - %s", json_loggable_text(text, shown, sizeof shown),
               why);
    return nullptr;
}

// The end of the string whose opening quote is at p: its closing quote, or
// the text's end.
const char* string_end(const char* p) {
    for (p++; *p && *p != '"'; p++)
        if (*p == '\\' && p[1]) p++;
    return p;
}

bool secret_name(const char* name, size_t n) {
    return (n == 4 && strncasecmp(name, "pass", 4) == 0) ||
           (n == 8 && strncasecmp(name, "password", 8) == 0);
}

// Whether a string (the text between its quotes, escapes as sent) has a
// line that gives a password: the data a terminal program sends to the
// node's shell may be "@ <password>".
bool text_gives_password(const char* from, const char* to) {
    char sent[LOG_TEXT_MAX + 1], text[LOG_TEXT_MAX + 1];
    size_t n = static_cast<size_t>(to - from);
    if (n > sizeof sent - 1) n = sizeof sent - 1;
    std::memcpy(sent, from, n);
    sent[n] = 0;
    json_unescape(sent, text, sizeof text);
    for (const char* line = text;;) {
        size_t len = std::strcspn(line, "\r\n");
        if (util_command_gives_password(line, len)) return true;
        if (!line[len]) return false;
        line += len + 1;
    }
}

} // namespace

char* json_next_pair(char* text, char** key, char** value) {
    *key = nullptr;
    *value = nullptr;
    if (!text || !*text || *text == '}') return nullptr;

    char* open = std::strchr(text, '"');
    if (!open) return pair_fail(text, "No opening quote in key");
    char* k = open + 1;
    char* close = std::strchr(k, '"');
    if (!close) return pair_fail(text, "No closing quote in key");
    // The text is cut only once the pair is whole, so a failure logs it all.

    char* colon = std::strchr(close + 1, ':');
    if (!colon) return pair_fail(text, "No colon after key");
    char* p = colon + 1;
    while (is_ws(*p)) p++;
    if (!*p) return pair_fail(text, "Key but no value");

    if (*p == '"') {
        char* v = p + 1;
        char* q = v;
        // A backslash takes the next character with it, so "a\\" ends at its
        // quote and an escape at the very end never reaches past the NUL.
        while (*q && *q != '"') {
            if (*q == '\\' && q[1]) q++;
            q++;
        }
        if (!*q) return pair_fail(text, "String literal missing end quote");
        *q = 0;
        *close = 0;
        *key = k;
        *value = v;
        return q + 1;
    }

    char* q = p;
    while (*q && *q != ',' && !is_ws(*q)) q++;
    *close = 0;
    *key = k;
    *value = p;
    if (!*q) return q;
    *q = 0;
    return q + 1;
}

const char* json_pair_lookup(const char* name, int count, const JsonPair* pairs) {
    if (!name || !pairs) return nullptr;
    for (int i = 0; i < count; i++) {
        if (pairs[i].key && std::strcmp(pairs[i].key, name) == 0) return pairs[i].value;
    }
    return nullptr;
}

int json_pairs_read(char* text, JsonPair* pairs, int max) {
    int count = 0;
    char* p = text;
    while (p && count < max) {
        char *key, *value;
        p = json_next_pair(p, &key, &value);
        if (!key) break;
        pairs[count++] = JsonPair{key, value};
    }
    return count;
}

char* json_loggable_text(const char* text, char* out, size_t size) {
    if (!out || size == 0) return out;
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < size) out[n++] = static_cast<unsigned char>(c) < 0x20 ? '.' : c;
    };
    auto put_run = [&](const char* from, const char* to) {
        for (; from < to; from++)
            put(*from);
    };
    auto put_text = [&](const char* t) { put_run(t, t + std::strlen(t)); };
    for (const char* p = text ? text : ""; *p;) {
        if (*p != '"') {
            put(*p++);
            continue;
        }
        const char* end = string_end(p);
        bool secret = secret_name(p + 1, static_cast<size_t>(end - p - 1));
        if (!secret && text_gives_password(p + 1, end)) {
            put_text("\"****\"");
            p = *end ? end + 1 : end;
            continue;
        }
        put_run(p, *end ? end + 1 : end);
        p = *end ? end + 1 : end;
        if (!secret) continue;
        const char* q = p + std::strspn(p, " \t\r\n");
        // A string named so that is a value ("user": "pass") ends here;
        // after a name without its colon the rest may be the password.
        if (!*q || std::strchr(",}]", *q)) continue;
        if (*q != ':') {
            put_text(" ****");
            break;
        }
        q++;
        q += std::strspn(q, " \t\r\n");
        put_run(p, q);
        if (*q == '"') {
            const char* v = string_end(q);
            put_text("\"****\"");
            p = *v ? v + 1 : v;
        } else {
            put_text("****");
            p = q + std::strcspn(q, ",}] \t\r\n");
        }
    }
    out[n] = 0;
    return out;
}
