// WebSocket endpoints: the upgrade of a GET request, the frame reader, and
// text frames to the client.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/json.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/util.h"
#include "session/passwd.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"
#include "web/ws.h"

namespace {
// Frames handled in one poll: a flood of small frames cannot hold the loop.
constexpr int FRAMES_PER_POLL = 32;

int number(const WsConnection* c) {
    return c->session ? c->session->number : 0;
}

void release_frame(WsConnection* c) {
    if (c->frame && c->frame != c->inline_buf) mem_free(c->frame);
    c->frame = c->inline_buf;
    c->fill = 0;
    c->frame_len = 0;
}

// A protocol error: CLOSE with the status code, then the connection ends.
int fail(WsConnection* c, int status) {
    uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    ws_send_frame(c->session, 8, payload, 2);
    c->closing = 1;
    return -1;
}

int message_json(WsConnection* c, char* text) {
    char shown[128];
    log_printf(LOG_WBSK, LVL_DEBUG, "%d Rcvd: %s", number(c),
               json_loggable_text(text, shown, sizeof shown));
    JsonNode* tree = json_parse(text);
    if (!tree) {
        g_api_reply[0] = 0;
        int n = std::snprintf(g_api_reply, sizeof g_api_reply, "{");
        json_fmt_string(g_api_reply + n, sizeof g_api_reply - static_cast<size_t>(n), "status",
                        g_error_text);
        size_t len = std::strlen(g_api_reply);
        if (len + 2 <= sizeof g_api_reply) std::memcpy(g_api_reply + len, "}", 2);
        log_printf(LOG_WBSK, LVL_NOTICE, "%d JSON Parse error: %s", number(c), g_error_text);
        return -12;
    }
    int rc = c->endpoint && c->endpoint->message ? c->endpoint->message(c, tree) : 0;
    json_free(tree);
    return rc;
}

// One complete frame in c->frame (fill == frame_len).
int frame_handle(WsConnection* c) {
    uint8_t* f = c->frame;
    int code = f[1] & 0x7F;
    int head = code == 126 ? 4 : 2;
    const uint8_t* key = f + head;
    uint8_t* payload = f + head + 4;
    int length = c->frame_len - head - 4;
    for (int i = 0; i < length; i++)
        payload[i] ^= key[i % 4];
    payload[length] = 0;
    int opcode = f[0] & 0x0F;
    switch (opcode) {
    case 1:
    case 2: message_json(c, reinterpret_cast<char*>(payload)); break;
    case 8: {
        int status = length >= 2 ? (payload[0] << 8 | payload[1]) : 0;
        char reason[128];
        util_strncpy(reason, length > 2 ? reinterpret_cast<char*>(payload + 2) : "",
                     sizeof reason - 1);
        log_printf(LOG_WBSK, LVL_DEBUG, "%d Rcvd: CLOSE %d %s", number(c), status, reason);
        if (!c->closing) {
            ws_send_frame(c->session, 8, payload, static_cast<uint64_t>(length));
            c->closing = 1;
        }
        break;
    }
    case 9:
        log_printf(LOG_WBSK, LVL_DEBUG, "%d Rcvd: PING", number(c));
        ws_send_frame(c->session, 10, payload, static_cast<uint64_t>(length));
        break;
    case 10: log_printf(LOG_WBSK, LVL_DEBUG, "%d Rcvd: PONG", number(c)); break;
    default:
        log_printf(LOG_WBSK, LVL_DEBUG, "%d Rcvd: Bad Frametype %d", number(c), opcode);
        break;
    }
    return 0;
}

// The header is complete enough to know the frame's length: check it.
int header_known(WsConnection* c) {
    uint8_t* f = c->frame;
    if (!(f[1] & 0x80)) {
        log_printf(LOG_WBSK, LVL_NOTICE, "%d Rcvd unmasked frame: %02x %02x", number(c), f[0],
                   f[1]);
        return -1;
    }
    int code = f[1] & 0x7F;
    int opcode = f[0] & 0x0F;
    if (code == 127) {
        log_printf(LOG_WBSK, LVL_NOTICE, "%d WS frame too large", number(c));
        return -1;
    }
    // Control frames are short and never fragmented.
    if (opcode >= 8 && (code > 125 || !(f[0] & 0x80))) return fail(c, 1002);
    c->frame_len = code <= 125 ? code + 6 : (f[2] << 8 | f[3]) + 8;
    if (c->frame_len >= WS_INLINE_SIZE) {
        uint8_t* big = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(c->frame_len) + 1));
        if (!big) {
            log_printf(LOG_WBSK, LVL_NOTICE, "%d WS frame %d bytes - too large", number(c),
                       c->frame_len);
            return -1;
        }
        std::memcpy(big, c->inline_buf, static_cast<size_t>(c->fill));
        c->frame = big;
    }
    return 0;
}
} // namespace

int ws_feed(WsConnection* c, const uint8_t* data, int length) {
    if (!c->frame) c->frame = c->inline_buf;
    int taken = 0;
    int frames = 0;
    while (taken < length && !c->closing) {
        int need;
        if (c->fill < 2)
            need = 2;
        else if (c->frame_len == 0)
            need = 4; // the 16-bit length form
        else
            need = c->frame_len;
        int n = need - c->fill;
        if (n > length - taken) n = length - taken;
        std::memcpy(c->frame + c->fill, data + taken, static_cast<size_t>(n));
        c->fill += n;
        taken += n;
        if (c->fill < need) break;
        if (c->frame_len == 0) {
            if (c->fill == 2 && (c->frame[1] & 0x7F) == 126) continue;
            if (header_known(c) < 0) return -1;
            if (c->fill < c->frame_len) continue;
        }
        frame_handle(c);
        release_frame(c);
        if (++frames >= FRAMES_PER_POLL) break;
    }
    return taken;
}

int ws_poll(Session*, void* p) {
    WsConnection* c = static_cast<WsConnection*>(p);
    if (c->closing) return SESS_POLL_DONE;
    Stream* up = &c->session->uplink;
    uint8_t chunk[512];
    for (int round = 0; round < 64 && !c->closing; round++) {
        // Only what the current frame lacks is taken from the stream.
        int need;
        if (c->fill < 2)
            need = 2 - c->fill;
        else if (c->frame_len == 0)
            need = 4 - c->fill;
        else
            need = c->frame_len - c->fill;
        if (need > static_cast<int>(sizeof chunk)) need = sizeof chunk;
        int n = 0;
        int ch;
        while (n < need && (ch = stream_getc(up)) >= 0)
            chunk[n++] = static_cast<uint8_t>(ch);
        if (n == 0) break;
        c->session->last_activity = static_cast<int32_t>(g_node_time);
        if (ws_feed(c, chunk, n) < 0) return SESS_POLL_FAIL;
        if (n < need) break;
    }
    return SESS_POLL_KEEP;
}

void ws_close(void* p) {
    WsConnection* c = static_cast<WsConnection*>(p);
    if (c->frame && c->frame != c->inline_buf) mem_free(c->frame);
    c->frame = nullptr;
    if (c->endpoint && c->endpoint->close) c->endpoint->close(c);
    mem_free(c->endpoint_data);
    c->endpoint_data = nullptr;
}

int ws_send_frame(Session* s, int opcode, const void* data, uint64_t length) {
    if (!s) return -1;
    Mbuf* b = mbuf_alloc(static_cast<int>(length) + 10);
    if (!b) return -2;
    uint8_t* h = b->data;
    int n = 0;
    h[n++] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    if (length < 126) {
        h[n++] = static_cast<uint8_t>(length);
    } else if (length < 65536) {
        h[n++] = 126;
        h[n++] = static_cast<uint8_t>(length >> 8);
        h[n++] = static_cast<uint8_t>(length);
    } else {
        h[n++] = 127;
        for (int i = 7; i >= 0; i--)
            h[n++] = static_cast<uint8_t>(length >> (8 * i));
    }
    if (length) std::memcpy(h + n, data, static_cast<size_t>(length));
    b->count = n + static_cast<int>(length);
    // What is already buffered goes first; the frame itself goes whole or
    // not at all.
    if (stream_flush(&s->uplink) < 0 || stream_send(b, &s->uplink) < 0) {
        mbuf_free(b);
        return -1;
    }
    return 0;
}

int ws_send_text(Session* s, const char* text, int length) {
    if (!s || !text || length < 0) return -1;
    return ws_send_frame(s, 1, text, static_cast<uint64_t>(length));
}

void ws_accept_key(const char* key, char* out) {
    passwd_ws_accept(key, out);
}

int ws_upgrade(Out* os, HttpRequest* rq, const WsOps* ops) {
    Session* s = rq->session;
    const char* upgrade = http_header(rq, "Upgrade: ");
    const char* connection = http_header(rq, "Connection: ");
    const char* key_text = http_header(rq, "Sec-WebSocket-Key: ");
    char key[25] = "";
    if (key_text) util_get_word(key_text, 24, key);
    bool ok = rq->method == HM_GET && rq->version >= 11 && upgrade &&
              util_stristr(upgrade, "websocket") && connection &&
              std::strstr(connection, "Upgrade") && key[0];
    if (!ok || !ops) {
        log_printf(LOG_HTTP, LVL_DEBUG, "%d Bad Request", s->number);
        out_puts(sess_out(s),
                 ok ? "HTTP/1.1 404 Not Found\r\n\r\n" : "HTTP/1.1 400 Bad Request\r\n\r\n");
        out_flush(sess_out(s));
        return SESS_POLL_FAIL;
    }
    WsConnection* c = mem_new<WsConnection>();
    if (!c) {
        http_error_code(os, rq, -2);
        return SESS_POLL_FAIL;
    }
    c->session = s;
    c->frame = c->inline_buf;
    c->endpoint = ops;
    // The request record goes; the connection takes its place.
    http_headers_free(rq);
    form_vars_clear();
    http_release_body(rq);
    mem_free(rq->path);
    mem_free(rq->proxy_host);
    mem_free(rq);
    s->app_data = c;
    s->poll_hook = ws_poll;
    s->close_hook = ws_close;
    s->flags |= SF_WEBSOCKET;
    char accept[32];
    ws_accept_key(key, accept);
    out_puts(sess_out(s), "HTTP/1.1 101 Switching Protocols\r\n");
    out_puts(sess_out(s), "Upgrade: websocket\r\n");
    out_puts(sess_out(s), "Connection: Upgrade\r\n");
    out_printf(sess_out(s), "Sec-WebSocket-Accept: %s\r\n\r\n", accept);
    out_flush(sess_out(s));
    if (ops->open) ops->open(c);
    c->closing = 0;
    log_printf(LOG_WBSK, LVL_INFO, "%d WebSocket Client Accepted", s->number);
    return SESS_POLL_KEEP;
}
