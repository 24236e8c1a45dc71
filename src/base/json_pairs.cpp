// The flat tokenizer: walks the "key": value pairs of a one-level JSON
// object in place, one pair per call, for RHP messages and small REST
// bodies. Keys have no escapes; escapes stay in quoted values (callers pass
// them through json_unescape).
#include <cstring>

#include "base/json.h"
#include "base/log.h"

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char* pair_fail(const char* text, const char* why) {
    log_printf(LOG_MQTT, LVL_NOTICE, "[%s] - %s", text, why);
    return nullptr;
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
