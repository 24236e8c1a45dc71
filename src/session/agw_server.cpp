// The AGWPE server's sessions: a client record per session, the byte
// stream cut into frames (every header's data length checked before any
// data is awaited), whole-frame sending and the position of a port.
#include "session/agw_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/session.h"
#include "session/sock_tables.h"

AgwClient* g_agw_clients;

namespace {

// A client on a trusted address needs no "P" frame.
bool auto_validated(uint32_t addr) {
    return acl_addr_trusted(addr);
}

uint32_t uplink_address(Session* s) {
    StreamStatus st{};
    st.without_local = true;
    if (!stream_is_tcp(s->uplink.kind) || stream_status(&s->uplink, STATUS_GET, &st) < 0) return 0;
    return st.remote_len ? sock_addr_ipv4(st.remote_addr) : 0;
}

// One byte of the stream into the frame being received: 1 when the frame
// is complete, 0 when more is needed, -1 when the stream lost its framing.
int take_byte(AgwClient* c, uint8_t byte) {
    if (c->phase == 0) {
        c->head[c->head_len++] = byte;
        if (c->head_len < AGW_HEADER_LEN) return 0;
        c->head_len = 0;
        agw_header_decode(c->head, &c->hdr);
        if (c->hdr.data_len > static_cast<uint32_t>(AGW_DATA_MAX)) return -1;
        if (c->hdr.data_len == 0) return 1;
        c->data = static_cast<uint8_t*>(mem_alloc(c->hdr.data_len));
        if (!c->data) return -1;
        c->data_pos = 0;
        c->phase = 1;
        return 0;
    }
    c->data[c->data_pos++] = byte;
    if (c->data_pos < c->hdr.data_len) return 0;
    c->phase = 0;
    return 1;
}

void frame_done(AgwClient* c) {
    mem_free(c->data);
    c->data = nullptr;
    c->data_pos = 0;
}

} // namespace

void agws_log(const AgwClient* c, int level, const char* format, ...) {
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_AGWH, level, "%d %s", c->session ? c->session->number : 0, text);
}

int agws_start(Session* s, int, const StreamStatus*) {
    auto* c = mem_new<AgwClient>();
    if (!c) return KD_CLOS;
    c->session = s;
    c->addr = uplink_address(s);
    // A client that must log in has the login time to do it, as at every
    // service that begins with a login; one the address vouches for is in.
    if (auto_validated(c->addr)) {
        agws_log(c, LVL_INFO, "Client auto-validated");
        c->logged_in = 1;
        c->trusted = 1;
        sess_login_done(s);
    }
    list_append(&g_agw_clients, c);
    s->app_data = c;
    return KD_AGW;
}

int agws_poll(Session*, void* p) {
    AgwClient* c = static_cast<AgwClient*>(p);
    agws_link_data(c);
    Stream* up = &c->session->uplink;
    int ch;
    while ((ch = stream_get_byte(up)) >= 0) {
        int rc = take_byte(c, static_cast<uint8_t>(ch));
        if (rc < 0) {
            agws_log(c, LVL_NOTICE, "Aborted (Sync fail)");
            return SESS_POLL_FAIL;
        }
        if (rc == 0) continue;
        rc = agws_handle_frame(c);
        frame_done(c);
        if (rc < 0) return SESS_POLL_DONE;
    }
    return SESS_POLL_KEEP;
}

void agws_close(void* p) {
    AgwClient* c = static_cast<AgwClient*>(p);
    frame_done(c);
    // Links on the client's callsigns end with it: nobody else could use
    // or clear them.
    agws_drop_links(c);
    agws_call_free(c);
    if (c->monitor) sock_listener_remove(SA_AX25, 0, agws_monitor, c);
    c->monitor = 0;
    list_remove(&g_agw_clients, c);
}

Port* agws_port_by_index(int index) {
    int n = 0;
    for (Port* p = g_ports; p; p = list_next(p), n++)
        if (n == index) return p;
    return nullptr;
}

int agws_port_index(const Port* port) {
    int n = 0;
    for (Port* p = g_ports; p; p = list_next(p), n++)
        if (p == port) return n;
    return -1;
}

int agws_send_frame(AgwClient* c, int port, char kind, int pid, const char* call_from,
                    const char* call_to, int len, const void* data) {
    if (len < 0 || len > AGW_DATA_MAX) return -1;
    uint8_t frame[AGW_HEADER_LEN + AGW_DATA_MAX];
    agw_header_encode(frame, port, kind, pid, call_from, call_to, static_cast<uint32_t>(len));
    if (len > 0) std::memcpy(frame + AGW_HEADER_LEN, data, static_cast<size_t>(len));
    return stream_put_run(frame, AGW_HEADER_LEN + len, &c->session->uplink) < 0 ? -1 : 0;
}

bool agws_call_ok(const AgwClient* c, const uint8_t* call) {
    if (c->trusted) return true;
    return c->user_call[0] != 0 && ax25_addr_compare(c->user_call, call) != AX25_ADDR_DIFFERENT;
}

void agws_reply(AgwClient* c, int len, const void* data) {
    agws_log(c, LVL_DEBUG, "Sending reply type '%c'", c->hdr.kind);
    agws_send_frame(c, c->hdr.port, c->hdr.kind, 0, c->hdr.call_from, "", len, data);
}
