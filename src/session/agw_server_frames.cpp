// The frame kinds a client sends and what the server does with each.
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "link/ax25_header.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "session/agw_server.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/session.h"
#include "session/sock_tables.h"

namespace {

constexpr int k_login_len = 510;
constexpr int k_login_field = 255;

// A text field of the login: at most 255 bytes, terminated here whether or
// not the client terminated it.
void login_field(const uint8_t* data, char* out) {
    size_t n = strnlen(reinterpret_cast<const char*>(data), k_login_field);
    std::memcpy(out, data, n);
    out[n] = 0;
}

int frame_login(AgwClient* c, Port*) {
    if (c->hdr.data_len < static_cast<uint32_t>(k_login_len)) return 0;
    char user[k_login_field + 1], offered[k_login_field + 1];
    login_field(c->data, user);
    login_field(c->data + k_login_field, offered);
    char stored[PASSWD_PASS_MAX + 1];
    bool ok = false;
    if (!passwd_lookup(user, stored, sizeof stored, false))
        agws_log(c, LVL_NOTICE, "No password for user '%s'", user);
    else if (strcasecmp(stored, offered) != 0)
        // The offered text stays out of the log: it may be a real password
        // mistyped, or another account's.
        agws_log(c, LVL_NOTICE, "Offered password for '%s' doesn't match!", user);
    else
        ok = !login_password_refused(c->addr);
    if (ok) {
        agws_log(c, LVL_INFO, "User '%s' validated", user);
        c->logged_in = 1;
        if (!passwd_user_call(user, c->user_call))
            std::memset(c->user_call, 0, sizeof c->user_call);
        login_throttle_passed(c->session, c->addr);
        sess_login_done(c->session);
        return 0;
    }
    // Guessing is limited: each refusal counts against the address, and a
    // few end the connection.
    if (c->addr) login_throttle_failed(c->addr);
    return ++c->failed_logins >= AGWS_LOGIN_TRIES ? -1 : 0;
}

void put32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int frame_version(AgwClient* c, Port*) {
    uint8_t out[8];
    put32(out, 2000);
    put32(out + 4, 20);
    agws_reply(c, sizeof out, out);
    return 0;
}

int frame_ports(AgwClient* c, Port*) {
    agws_port_info(c);
    return 0;
}

int frame_caps(AgwClient* c, Port* p) {
    if (p) agws_port_caps(c, p);
    return 0;
}

int frame_heard(AgwClient* c, Port* p) {
    if (p) agws_heard(c, p);
    return 0;
}

int frame_register(AgwClient* c, Port*) {
    uint8_t call[AX25_ADDR_LEN];
    uint8_t ok = ax25_addr_from_text(call, c->hdr.call_from) >= 1 && agws_call_ok(c, call) &&
                 agws_register(c, call) == 0;
    agws_reply(c, 1, &ok);
    return 0;
}

int frame_unregister(AgwClient* c, Port*) {
    uint8_t call[AX25_ADDR_LEN];
    if (ax25_addr_from_text(call, c->hdr.call_from) >= 1) agws_unregister(c, call);
    return 0;
}

int frame_raw_toggle(AgwClient* c, Port*) {
    c->monitor ^= AGWS_MON_RAW;
    return 0;
}

int frame_text_toggle(AgwClient* c, Port*) {
    c->monitor ^= AGWS_MON_TEXT;
    return 0;
}

int frame_raw(AgwClient* c, Port* p) {
    if (!p || c->hdr.data_len <= 1) return 0;
    const uint8_t* frame = c->data + 1;
    int len = static_cast<int>(c->hdr.data_len) - 1;
    // A frame goes out under a callsign the client may send as.
    Ax25Header hdr;
    if (ax25_hdr_parse(&hdr, frame, len) < 0 || !agws_call_ok(c, hdr.source)) {
        agws_log(c, LVL_DEBUG, "Raw frame refused: not from the client's own callsign");
        return 0;
    }
    ax25_port_output(p, frame, len);
    return 0;
}

int frame_ui(AgwClient* c, Port* p) {
    if (!p) return 0;
    Ax25Path path{};
    uint8_t source[AX25_ADDR_LEN];
    if (ax25_addr_from_text(path.dest, c->hdr.call_to) < 1 ||
        ax25_addr_from_text(source, c->hdr.call_from) < 1)
        return 0;
    if (!agws_call_ok(c, source)) {
        agws_log(c, LVL_DEBUG, "UI frame refused: not from the client's own callsign");
        return 0;
    }
    int skip = 0;
    if (c->hdr.kind == 'V' && (skip = agws_digi_list(c, &path)) < 0) return 0;
    int len = static_cast<int>(c->hdr.data_len) - skip;
    if (len > 0) ax25_send_ui_path(p, &path, source, c->hdr.pid, c->data + skip, len);
    return 0;
}

int frame_connect(AgwClient* c, Port* p) {
    if (p) agws_connect(c, p);
    return 0;
}

int frame_data(AgwClient* c, Port* p) {
    if (p) agws_send_data(c, p);
    return 0;
}

int frame_disconnect(AgwClient* c, Port* p) {
    agws_disconnect(c, p);
    return 0;
}

int frame_link_queue(AgwClient* c, Port* p) {
    uint8_t remote[AX25_ADDR_LEN], local[AX25_ADDR_LEN];
    Ax25Link* link = nullptr;
    if (p && ax25_addr_from_text(remote, c->hdr.call_to) >= 1 &&
        ax25_addr_from_text(local, c->hdr.call_from) >= 1)
        link = agws_find_link(c, p, remote, local);
    uint8_t out[4];
    put32(out, link ? static_cast<uint32_t>(list_count(link->txq)) : 0);
    // Both callsigns go back: a client with several links at once (flow
    // control of each) tells by them which link the count belongs to.
    agws_log(c, LVL_DEBUG, "Sending reply type '%c'", c->hdr.kind);
    agws_send_frame(c, c->hdr.port, c->hdr.kind, 0, c->hdr.call_from, c->hdr.call_to, sizeof out,
                    out);
    return 0;
}

int frame_port_queue(AgwClient* c, Port* p) {
    if (!p) return 0;
    uint8_t out[4];
    put32(out, static_cast<uint32_t>(l2_port_txq_count(p)));
    agws_reply(c, sizeof out, out);
    return 0;
}

struct FrameKind {
    char kind;
    int (*handler)(AgwClient* c, Port* port);
};

constexpr FrameKind k_kinds[] = {
    {'P', frame_login},      {'R', frame_version},    {'G', frame_ports},
    {'g', frame_caps},       {'H', frame_heard},      {'X', frame_register},
    {'x', frame_unregister}, {'k', frame_raw_toggle}, {'m', frame_text_toggle},
    {'K', frame_raw},        {'M', frame_ui},         {'V', frame_ui},
    {'C', frame_connect},    {'c', frame_connect},    {'v', frame_connect},
    {'D', frame_data},       {'d', frame_disconnect}, {'Y', frame_link_queue},
    {'y', frame_port_queue},
};

// The tap follows the monitor flags: present while any is set.
void update_tap(AgwClient* c, uint8_t before) {
    if (!before == !c->monitor) return;
    if (c->monitor)
        sock_listener_add(SA_AX25, 0, agws_monitor, c, TAP_RECEIVED | TAP_SENT);
    else
        sock_listener_remove(SA_AX25, 0, agws_monitor, c);
}

} // namespace

int agws_digi_list(const AgwClient* c, Ax25Path* path) {
    if (c->hdr.data_len < 1) return -1;
    int count = c->data[0];
    int len = 1 + count * AGW_CALL_LEN;
    if (static_cast<uint32_t>(len) > c->hdr.data_len) return -1;
    path->count = static_cast<uint8_t>(count < AX25_MAX_DIGIS ? count : AX25_MAX_DIGIS);
    for (int i = 0; i < path->count; i++) {
        char text[AGW_CALL_LEN + 1];
        const uint8_t* field = c->data + 1 + i * AGW_CALL_LEN;
        size_t n = strnlen(reinterpret_cast<const char*>(field), AGW_CALL_LEN);
        std::memcpy(text, field, n);
        text[n] = 0;
        if (ax25_addr_from_text(path->digis[i], text) < 1) return -1;
    }
    return len;
}

int agws_handle_frame(AgwClient* c) {
    char kind = c->hdr.kind;
    agws_log(c, LVL_DEBUG, "Rcvd frame type '%c'", kind);
    if (!c->logged_in && kind != 'P') {
        agws_log(c, LVL_NOTICE, "Frame type '%c' ignored in unlogged state", kind);
        return 0;
    }
    for (const FrameKind& row : k_kinds) {
        if (row.kind != kind) continue;
        uint8_t before = c->monitor;
        int rc = row.handler(c, agws_port_by_index(c->hdr.port));
        update_tap(c, before);
        return rc;
    }
    return 0;
}
