// A JSON text written straight into a caller's buffer, member by member, in
// the layout json_print gives a tree (CR LF after an opening bracket, between
// members and before the closing one). Reports sent for every frame use it:
// no node is allocated per member, and the buffer is the caller's to reuse.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/json.h"

namespace {
void put_text(JsonWriter* w, const char* text, int n) {
    if (w->overflow || n < 0 || w->len + n >= w->size) {
        w->overflow = true;
        return;
    }
    std::memcpy(w->buf + w->len, text, static_cast<size_t>(n));
    w->len += n;
    w->buf[w->len] = 0;
}

void put(JsonWriter* w, const char* text) {
    put_text(w, text, static_cast<int>(std::strlen(text)));
}

// The separator before a member or element, then its quoted name.
void begin_value(JsonWriter* w, const char* name) {
    if (w->depth > 0) {
        bool& first = w->first[w->depth - 1];
        if (!first) put(w, ",\r\n");
        first = false;
    }
    if (!name) return;
    int n = json_quote_string(name, nullptr);
    if (w->overflow || w->len + n + 2 >= w->size) {
        w->overflow = true;
        return;
    }
    w->len += json_quote_string(name, w->buf + w->len);
    put(w, ": ");
}
} // namespace

void jw_init(JsonWriter* w, char* buffer, int size) {
    *w = JsonWriter{};
    w->buf = buffer;
    w->size = size;
    w->overflow = !buffer || size <= 0;
    if (!w->overflow) buffer[0] = 0;
}

void jw_open(JsonWriter* w, const char* name, char bracket) {
    begin_value(w, name);
    char text[4] = {bracket, '\r', '\n', 0};
    put(w, text);
    if (w->depth >= JW_DEPTH_MAX) {
        w->overflow = true;
        return;
    }
    w->first[w->depth++] = true;
}

void jw_close(JsonWriter* w, char bracket) {
    if (w->depth > 0) w->depth--;
    char text[4] = {'\r', '\n', bracket, 0};
    put(w, text);
}

void jw_string(JsonWriter* w, const char* name, const char* text) {
    begin_value(w, name);
    if (!text) {
        put(w, "null");
        return;
    }
    int n = json_quote_string(text, nullptr);
    if (w->overflow || w->len + n >= w->size) {
        w->overflow = true;
        return;
    }
    w->len += json_quote_string(text, w->buf + w->len);
    w->buf[w->len] = 0;
}

void jw_number(JsonWriter* w, const char* name, int64_t n) {
    begin_value(w, name);
    char text[24];
    put_text(w, text, std::snprintf(text, sizeof text, "%" PRId64, n));
}

void jw_raw(JsonWriter* w, const char* name, const char* text) {
    begin_value(w, name);
    put(w, text);
}

void jw_bool(JsonWriter* w, const char* name, bool flag) {
    begin_value(w, name);
    put(w, flag ? "true" : "false");
}

void jw_blob(JsonWriter* w, const char* name, const void* bytes, int length) {
    begin_value(w, name);
    int n = json_quote_blob(bytes, length, nullptr);
    if (w->overflow || w->len + n >= w->size) {
        w->overflow = true;
        return;
    }
    w->len += json_quote_blob(bytes, length, w->buf + w->len);
    w->buf[w->len] = 0;
}

void jw_members_of(JsonWriter* w, const JsonNode* object) {
    if (!object) return;
    for (const JsonNode* c = object->children; c; c = list_next(const_cast<JsonNode*>(c))) {
        begin_value(w, nullptr);
        int n = json_length(c, 1);
        if (w->overflow || w->len + n >= w->size) {
            w->overflow = true;
            return;
        }
        w->len += json_print(c, w->buf + w->len);
    }
}
