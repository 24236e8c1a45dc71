// RHP over WebSocket: the upgrade request on "/rhp" (with the Origin check
// that keeps other sites' pages from driving RHP through a browser on the
// node's own network), the client's frames and the control-frame answers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/util.h"
#include "net/net.h"
#include "session/passwd.h"
#include "session/rhp.h"
#include "session/session.h"

namespace {
int number_of(const RhpConn* c) {
    return c->session ? c->session->number : 0;
}

// The rest of a header line when it begins with the name (exact case).
const char* header_value(const char* line, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(line, name, n) == 0 ? line + n : nullptr;
}

// A browser names the page's site in Origin. A page of another host than
// the one the request went to (the node's own pages come from its web
// port on the same host), a page without a site ("null"), or one under a
// name that is not the node's own, is foreign.
bool foreign_origin(const RhpConn* c) {
    if (!c->origin[0]) return false;
    if (std::strcmp(c->origin, "null") == 0 || !c->host[0]) return true;
    char site[64], own[64];
    net_url_host(c->origin, site, sizeof site);
    net_url_host(c->host, own, sizeof own);
    return std::strcmp(site, own) != 0 || !net_host_is_own(own);
}

void put_text(RhpConn* c, const char* text) {
    Stream* up = &c->session->uplink;
    stream_puts(text, up);
}

void accept_upgrade(RhpConn* c) {
    char accept[32];
    passwd_ws_accept(c->ws_key, accept);
    put_text(c, "HTTP/1.1 101 Switching Protocols\r\n");
    put_text(c, "Upgrade: websocket\r\n");
    put_text(c, "Connection: Upgrade\r\n");
    char line[64];
    std::snprintf(line, sizeof line, "Sec-WebSocket-Accept: %s\r\n\r\n", accept);
    put_text(c, line);
    stream_flush(&c->session->uplink);
    if (foreign_origin(c)) {
        // The browser's address says nothing of who wrote the page: such a
        // client is at most the user whose password it gives.
        c->authorised = 0;
        c->trusted = 0;
        sess_proof_deadline(c->session, g_cfg.login_time);
        log_printf(LOG_RHP, LVL_NOTICE, "%d Page of another site (%.60s): auth required",
                   number_of(c), c->origin);
    }
    c->state = RHP_WS_FRAMES;
    c->flags = RHPC_WEBSOCKET;
    c->pos = 0;
    c->expected = 0;
    log_printf(LOG_RHP, LVL_INFO, "%d WebSocket Client Accepted", number_of(c));
}

void refuse_upgrade(RhpConn* c) {
    log_printf(LOG_RHP, LVL_DEBUG, "%d Bad Request", number_of(c));
    put_text(c, "HTTP/1.1 400 Bad Request\r\n\r\n");
    stream_flush(&c->session->uplink);
    c->state = RHP_END;
}

int send_control(RhpConn* c, uint8_t first, const uint8_t* payload, int length) {
    Mbuf* b = mbuf_alloc(length + 2);
    if (!b) return -1;
    b->data[0] = first;
    b->data[1] = static_cast<uint8_t>(length);
    if (length) std::memcpy(b->data + 2, payload, static_cast<size_t>(length));
    b->count = length + 2;
    if (stream_flush(&c->session->uplink) < 0 || stream_send(b, &c->session->uplink) < 0) {
        mbuf_free(b);
        return -1;
    }
    return 0;
}

void close_frame(RhpConn* c, uint8_t* payload, int length) {
    int status = length >= 2 ? (payload[0] << 8 | payload[1]) : 0;
    char reason[128];
    int n = 0;
    for (int k = 2; k < length && n < static_cast<int>(sizeof reason) - 1; k++)
        if (payload[k] >= 0x20 && payload[k] < 0x7F) reason[n++] = static_cast<char>(payload[k]);
    reason[n] = 0;
    log_printf(LOG_RHP, LVL_DEBUG, "%d Rcvd: CLOSE %d %s", number_of(c), status, reason);
    if (c->flags & RHPC_CLOSE_SENT) {
        c->state = RHP_END;
        return;
    }
    send_control(c, 0x88, payload, length);
    c->flags |= RHPC_CLOSE_SENT;
}
} // namespace

void rhp_ws_header_line(RhpConn* c, char* line) {
    if (strncasecmp(line, "GET ", 4) == 0) {
        if (util_stristr(line, "/rhp ") && util_stristr(line, " HTTP/1.1"))
            c->flags |= RHPC_REQUEST_LINE;
        log_printf(LOG_RHP, LVL_DEBUG, "%d Rcvd: %.100s", number_of(c), line);
        return;
    }
    if (const char* v = header_value(line, "Upgrade: ")) {
        if (util_stristr(v, "websocket")) c->flags |= RHPC_UPGRADE;
    } else if (const char* v = header_value(line, "Connection: ")) {
        if (std::strstr(v, "Upgrade")) c->flags |= RHPC_CONNECTION;
    } else if (const char* v = header_value(line, "Sec-WebSocket-Key: ")) {
        util_get_word(v, sizeof c->ws_key - 1, c->ws_key);
    } else if (strncasecmp(line, "Host:", 5) == 0) {
        util_strncpy(c->host, util_skip_space(line + 5), sizeof c->host - 1);
    } else if (strncasecmp(line, "Origin:", 7) == 0) {
        util_strncpy(c->origin, util_skip_space(line + 7), sizeof c->origin - 1);
    } else if (line[0] == 0) {
        constexpr uint32_t all = RHPC_REQUEST_LINE | RHPC_UPGRADE | RHPC_CONNECTION;
        if ((c->flags & all) == all && c->ws_key[0])
            accept_upgrade(c);
        else
            refuse_upgrade(c);
    }
}

int rhp_ws_frame_header(RhpConn* c) {
    const uint8_t* f = c->frame;
    if (!(f[1] & 0x80)) {
        log_printf(LOG_RHP, LVL_NOTICE, "%d Rcvd unmasked frame: %02x %02x %02x %02x", number_of(c),
                   f[0], f[1], f[2], f[3]);
        return -1;
    }
    int code = f[1] & 0x7F;
    if (code == 127) {
        log_printf(LOG_RHP, LVL_NOTICE, "%d WS frame too large", number_of(c));
        return -1;
    }
    // Control frames carry at most 125 bytes: a longer one is no control frame.
    if ((f[0] & 0x0F) >= 8 && code > 125) {
        log_printf(LOG_RHP, LVL_NOTICE, "%d WS control frame too long", number_of(c));
        return -1;
    }
    uint32_t size = code <= 125 ? static_cast<uint32_t>(code) + 6
                                : (static_cast<uint32_t>(f[2]) << 8 | f[3]) + 8;
    if (size > RHP_MSG_MAX - 1) {
        auto* big = static_cast<uint8_t*>(mem_alloc(size + 1));
        if (!big) {
            log_printf(LOG_RHP, LVL_NOTICE, "%d WS frame %u bytes - too large", number_of(c), size);
            return -1;
        }
        std::memcpy(big, f, 4);
        c->frame = big;
    }
    c->expected = size;
    return 0;
}

int rhp_ws_frame(RhpConn* c) {
    uint8_t* f = c->frame;
    int head = (f[1] & 0x7F) == 126 ? 4 : 2;
    const uint8_t* key = f + head;
    uint8_t* payload = f + head + 4;
    int length = static_cast<int>(c->expected) - head - 4;
    for (int k = 0; k < length; k++)
        payload[k] ^= key[k % 4];
    payload[length] = 0;
    int opcode = f[0] & 0x0F;
    switch (opcode) {
    case 1:
    case 2:
        rhp_dispatch(c, reinterpret_cast<char*>(payload));
        break;
    case 8:
        close_frame(c, payload, length);
        break;
    case 9:
        log_printf(LOG_RHP, LVL_DEBUG, "%d Rcvd: PING", number_of(c));
        send_control(c, 0x8A, payload, length);
        break;
    case 10:
        log_printf(LOG_RHP, LVL_DEBUG, "%d Rcvd: PONG", number_of(c));
        break;
    default:
        log_printf(LOG_RHP, LVL_DEBUG, "%d Rcvd: Bad Frametype %d", number_of(c), opcode);
        break;
    }
    return 0;
}
