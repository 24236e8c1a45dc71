// RHP connections: one per session of service RHPC. The first byte chooses
// the framing (length-prefixed JSON, or an HTTP request upgrading to
// WebSocket); the parser collects messages and frames, and every reply and
// notification goes out in the connection's framing.
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/runtime.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/rhp.h"
#include "session/session.h"

RhpConn* g_rhp_conns;

namespace {
constexpr int HEADER_LINE_MAX = 8189;
constexpr int BYTES_PER_POLL = 65536;

int number_of(const RhpConn* c) {
    return c->session ? c->session->number : 0;
}

// A connection from the node's own ground, or from an address ACCESS.SYS
// trusts, needs no "auth".
void pre_authorise(RhpConn* c) {
    Session* s = c->session;
    c->client_addr = stream_tcp_addr(&s->uplink, true);
    c->trusted = acl_addr_trusted(c->client_addr) ? 1 : 0;
    c->authorised = c->trusted;
    // A client that must log in has the login time to do it, as at every
    // service that begins with a login; one the address vouches for is in.
    if (c->authorised) sess_login_done(s);
}

void release_frame(RhpConn* c) {
    if (c->frame != c->rx) mem_free(c->frame);
    c->frame = c->rx;
    c->pos = 0;
    c->expected = 0;
}

void length_byte(RhpConn* c, uint8_t b) {
    if (c->state == RHP_LEN_HIGH) {
        c->expected = static_cast<uint32_t>(b) << 8;
        c->state = RHP_LEN_LOW;
        return;
    }
    c->expected |= b;
    c->pos = 0;
    if (c->expected == 0)
        c->state = RHP_LEN_HIGH; // an empty message is ignored
    else
        c->state = c->expected > RHP_MSG_MAX ? RHP_SKIP : RHP_COLLECT;
}

void message_byte(RhpConn* c, uint8_t b) {
    c->rx[c->pos++] = b;
    if (c->pos < static_cast<int32_t>(c->expected)) return;
    c->rx[c->pos] = 0;
    c->pos = 0;
    c->state = RHP_LEN_HIGH;
    rhp_dispatch(c, reinterpret_cast<char*>(c->rx));
}

void header_byte(RhpConn* c, uint8_t b) {
    if (b == '\n') {
        c->rx[c->pos] = 0;
        c->pos = 0;
        rhp_ws_header_line(c, reinterpret_cast<char*>(c->rx));
    } else if (b != '\r' && c->pos <= HEADER_LINE_MAX) {
        c->rx[c->pos++] = b;
    }
}

// 0, or -1 when the session is to end.
int frame_byte(RhpConn* c, uint8_t b) {
    c->frame[c->pos++] = b;
    if (c->pos == 4 && rhp_ws_frame_header(c) < 0) return -1;
    if (c->pos < 4 || c->pos < static_cast<int32_t>(c->expected)) return 0;
    c->frame[c->pos] = 0;
    int rc = rhp_ws_frame(c);
    release_frame(c);
    return rc;
}

int feed_byte(RhpConn* c, uint8_t b) {
    switch (c->state) {
    case RHP_START:
        if (std::toupper(b) == 'G') {
            c->rx[0] = b;
            c->pos = 1;
            c->state = RHP_HEADERS;
            return 0;
        }
        c->state = RHP_LEN_HIGH;
        length_byte(c, b);
        return 0;
    case RHP_LEN_HIGH:
    case RHP_LEN_LOW:
        length_byte(c, b);
        return 0;
    case RHP_COLLECT:
        message_byte(c, b);
        return 0;
    case RHP_SKIP:
        // The whole oversize message is passed over, then nothing more is read.
        if (--c->expected == 0) c->state = RHP_DISCARD;
        return 0;
    case RHP_HEADERS:
        header_byte(c, b);
        return 0;
    case RHP_WS_FRAMES:
        return frame_byte(c, b);
    case RHP_END:
        return -1;
    default:
        return 0;
    }
}
} // namespace

int rhp_conn_start(Session* s, int, const StreamStatus*) {
    RhpConn* c = mem_new<RhpConn>();
    if (!c) return KD_CLOS;
    c->session = s;
    c->frame = c->rx;
    pre_authorise(c);
    list_append(&g_rhp_conns, c);
    s->app_data = c;
    log_printf(LOG_RHP, LVL_INFO, "%d Connection %s", number_of(c),
               c->authorised ? "authorised by address" : "needs auth");
    return KD_RHP;
}

int rhp_conn_feed(RhpConn* c, const uint8_t* bytes, int length) {
    for (int k = 0; k < length; k++) {
        if (c->session) c->session->last_activity = static_cast<int32_t>(g_node_time);
        if (feed_byte(c, bytes[k]) < 0) return -1;
        if (c->ending) return -1;
    }
    return 0;
}

int rhp_conn_poll(Session*, void* p) {
    RhpConn* c = static_cast<RhpConn*>(p);
    Stream* up = &c->session->uplink;
    uint8_t chunk[512];
    for (int taken = 0; taken < BYTES_PER_POLL;) {
        int n = 0, ch;
        while (n < static_cast<int>(sizeof chunk) && (ch = stream_getc(up)) >= 0)
            chunk[n++] = static_cast<uint8_t>(ch);
        if (n == 0) break;
        taken += n;
        if (rhp_conn_feed(c, chunk, n) < 0) return SESS_POLL_FAIL;
    }
    return c->ending ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

void rhp_conn_close(void* p) {
    RhpConn* c = static_cast<RhpConn*>(p);
    while (c->handles)
        rhp_handle_release(c->handles);
    if (c->frame != c->rx) mem_free(c->frame);
    c->frame = c->rx;
    list_remove(&g_rhp_conns, c);
    log_printf(LOG_RHP, LVL_INFO, "%d Connection closed", number_of(c));
}

int rhp_emit(RhpConn* c, const char* text, int length) {
    Session* s = c->session;
    if (!s || length < 0) return -1;
    if (length > RHP_OUT_MAX) {
        log_printf(LOG_RHP, LVL_WARNING, "%d %d bytes too long to send: dropped", number_of(c),
                   length);
        return -1;
    }
    Mbuf* b = mbuf_alloc(length + 4);
    if (!b) return -1;
    uint8_t* h = b->data;
    int n = 0;
    if (c->flags & RHPC_WEBSOCKET) {
        h[n++] = 0x81; // final, text
        if (length <= 125) {
            h[n++] = static_cast<uint8_t>(length);
        } else {
            h[n++] = 126;
            h[n++] = static_cast<uint8_t>(length >> 8);
            h[n++] = static_cast<uint8_t>(length);
        }
    } else {
        h[n++] = static_cast<uint8_t>(length >> 8);
        h[n++] = static_cast<uint8_t>(length);
    }
    std::memcpy(h + n, text, static_cast<size_t>(length));
    b->count = n + length;
    // What the stream holds already goes first; the message goes whole.
    if (stream_flush(&s->uplink) < 0 || stream_send(b, &s->uplink) < 0) {
        mbuf_free(b);
        return -1;
    }
    return 0;
}
