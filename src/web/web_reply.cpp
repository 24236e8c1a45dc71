// JSON replies of the REST API and the WebSocket feeds.
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/mem.h"
#include "base/output.h"
#include "session/session.h"
#include "web/web.h"

static void send_text(Session* s, const char* text, int length) {
    if (s->flags & SF_WEBSOCKET)
        ws_send_text(s, text, length);
    else
        for (int i = 0; i < length; i++)
            sess_putc_to(static_cast<unsigned char>(text[i]), s);
}

int sess_send_json(Session* s, JsonNode* tree) {
    if (!tree) return -1;
    int length = json_length(tree, 1);
    char* buf =
        length >= 0 ? static_cast<char*>(mem_alloc(static_cast<size_t>(length) + 100)) : nullptr;
    if (!buf) {
        json_free(tree);
        return -2;
    }
    int n = json_print(tree, buf);
    json_free(tree);
    if (!s || n <= 0 || (s->flags & SF_WEBSOCKET)) {
        if (s && n > 0) send_text(s, buf, n);
        mem_free(buf);
        return 0;
    }
    // However long, it goes out as the session's connection takes it.
    out_feed_owned(sess_out(s), buf, n);
    return 0;
}

// Appends a quoted, escaped JSON string; false when it does not fit.
static bool append_quoted(char* buf, size_t size, size_t* used, const char* text) {
    int n = json_quote_string(text ? text : "", nullptr);
    if (n < 0 || *used + static_cast<size_t>(n) + 1 > size) return false;
    json_quote_string(text ? text : "", buf + *used);
    *used += static_cast<size_t>(n);
    buf[*used] = 0;
    return true;
}

static bool append_text(char* buf, size_t size, size_t* used, const char* text) {
    size_t n = strlen(text);
    if (*used + n + 1 > size) return false;
    memcpy(buf + *used, text, n + 1);
    *used += n;
    return true;
}

static void reply(Out* os, const char* text, int length) {
    if (Session* s = out_sess(os)) send_text(s, text, length);
}

void sess_api_reply(Out* os, const char* resource, const char* id, const char* action) {
    if (!out_sess(os)) return;
    char buf[SESS_FORMAT_MAX];
    size_t used = 0;
    bool ok = append_text(buf, sizeof buf, &used, "{\"resource\": ") &&
              append_quoted(buf, sizeof buf, &used, resource);
    if (ok && id)
        ok = append_text(buf, sizeof buf, &used, ", \"id\": ") &&
             append_quoted(buf, sizeof buf, &used, id);
    ok = ok && append_text(buf, sizeof buf, &used, ", \"action\": ") &&
         append_quoted(buf, sizeof buf, &used, action) &&
         append_text(buf, sizeof buf, &used, "}\r");
    if (ok) reply(os, buf, static_cast<int>(used));
}

void sess_api_error(Out* os, const char* text) {
    if (!out_sess(os)) return;
    char buf[SESS_FORMAT_MAX];
    size_t used = 0;
    if (append_text(buf, sizeof buf, &used, "{\"error\": ") &&
        append_quoted(buf, sizeof buf, &used, text) && append_text(buf, sizeof buf, &used, "}\r"))
        reply(os, buf, static_cast<int>(used));
}
