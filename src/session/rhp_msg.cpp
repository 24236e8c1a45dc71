// RHP messages: the request table and its dispatch, replies, numbered and
// plain notifications, the error texts, and the requests that only touch
// the connection or one handle (auth, keepalive, status, close, shutdown).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/authz.h"
#include "base/command.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/util.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/rhp.h"
#include "session/session.h"

namespace {
constexpr const char* k_errors[] = {
    "Ok",
    "Unspecified",
    "Bad or missing type",
    "Invaiid handle",
    "No memory",
    "Bad or missing mode",
    "Invalid local address",
    "Invalid remote address",
    "Bad or missing family",
    "Duplicate socket",
    "No such port",
    "Invalid protocol",
    "Bad or missing parameter",
    "No buffers",
    "Unauthorised",
    "No Route",
    "Operation not supported",
    "Not connected",
};
constexpr int ERROR_COUNT = sizeof k_errors / sizeof k_errors[0];
// An unknown type is echoed in its reply: escaped, and only so much of it.
constexpr int TYPE_ECHO_MAX = 32;
constexpr int NOTIFY_STATIC = 4096;

int number_of(const RhpConn* c) {
    return c->session ? c->session->number : 0;
}

// Log lines show what came and went with control characters blanked, so a
// message cannot forge lines of its own, and without the password of an
// auth request, however the message is spaced or formed.
void log_message(const RhpConn* c, const char* what, const char* text) {
    char shown[128];
    log_printf(LOG_RHP, LVL_DEBUG, "%d %s: %s", number_of(c), what,
               json_loggable_text(text, shown, sizeof shown));
}

void req_auth(const RhpRequest& rq) {
    RhpConn* c = rq.conn;
    const char* user = rq.get("user");
    const char* pass = rq.get("pass");
    if (!user || !pass) {
        rhp_reply_code(rq, 0, RHPE_PARAMETER);
        return;
    }
    char u[64], p[64], stored[64];
    json_unescape(user, u, sizeof u);
    json_unescape(pass, p, sizeof p);
    if (passwd_lookup(u, stored, sizeof stored, false) && strcasecmp(stored, p) == 0 &&
        !login_password_refused(c->client_addr)) {
        c->authorised = 1;
        c->auth_failures = 0;
        // The user acts under the callsign the password belongs to.
        if (!passwd_user_call(u, c->user_call)) std::memset(c->user_call, 0, sizeof c->user_call);
        sess_proof_deadline(c->session, 0);
        login_throttle_passed(c->session, c->client_addr);
        sess_login_done(c->session);
        rhp_reply_code(rq, 0, RHPE_OK);
        return;
    }
    c->authorised = 0;
    std::memset(c->user_call, 0, sizeof c->user_call);
    rhp_reply_code(rq, 0, RHPE_UNAUTHORISED);
    // Counted with the address's other failed logins, so reconnecting does
    // not buy fresh guesses: enough of them ban the address.
    if (c->client_addr) login_throttle_failed(c->client_addr);
    // Guessing passwords costs the connection.
    if (++c->auth_failures >= RHP_AUTH_TRIES) {
        log_printf(LOG_RHP, LVL_NOTICE, "%d %d failed auth requests: connection closed",
                   number_of(c), c->auth_failures);
        c->ending = 1;
    }
}

void req_keepalive(const RhpRequest& rq) {
    if ((rq.conn->flags & RHPC_WEBSOCKET) && rq.conn->session)
        rq.conn->session->idle_limit = RHP_WS_IDLE;
    rhp_reply(rq, 0, -1, nullptr, nullptr);
}

void req_status(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    if (rq.get("flags")) {
        h->client_flags = static_cast<uint8_t>(rq.number("flags", 0));
        if (rq.conn->request_id > 0) {
            rhp_reply_code(rq, h->number, RHPE_OK);
            return;
        }
    }
    rhp_notify_status(h);
}

void req_close(const RhpRequest& rq) {
    RhpHandle* h = rhp_request_handle(rq);
    if (!h) return;
    int number = h->number;
    rhp_handle_release(h);
    rhp_reply_code(rq, number, RHPE_OK);
}

void req_shutdown(const RhpRequest&) {}

struct RequestRow {
    const char* type;
    void (*run)(const RhpRequest& rq);
};
constexpr RequestRow k_requests[] = {
    {"auth", req_auth},           {"keepalive", req_keepalive}, {"status", req_status},
    {"open", rhp_req_open},       {"close", req_close},         {"send", rhp_req_send},
    {"socket", rhp_req_socket},   {"bind", rhp_req_bind},       {"listen", rhp_req_listen},
    {"connect", rhp_req_connect}, {"sendto", rhp_req_send},     {"shutdown", req_shutdown},
};

const RequestRow* find_request(const char* type) {
    for (const RequestRow& r : k_requests)
        if (strcasecmp(r.type, type) == 0) return &r;
    return nullptr;
}

// The client's own type text for its reply: escaped and cut.
void echo_type(const char* type, char* out, int size) {
    int n = 0;
    for (int k = 0; type[k] && k < TYPE_ECHO_MAX && n + 7 < size; k++)
        n += json_escape_char(static_cast<unsigned char>(type[k]), out + n);
    out[n] = 0;
}
} // namespace

bool rhp_may_transmit(const RhpConn* c) {
    // Authorised by a trusted address or by a user's password; a client
    // that has proved nothing is a guest.
    return c && authz_may_transmit(c->authorised ? LEVEL_USER : LEVEL_GUEST);
}

const char* rhp_error_text(int code) {
    return k_errors[code >= 0 && code < ERROR_COUNT ? code : RHPE_UNSPECIFIED];
}

long RhpRequest::number(const char* name, long fallback) const {
    const char* v = get(name);
    return v ? std::strtol(v, nullptr, 10) : fallback;
}

void rhp_reply(const RhpRequest& rq, int handle, int code, const char* text, const char* extra) {
    RhpConn* c = rq.conn;
    char out[RHP_REPLY_MAX + 1];
    constexpr int room = static_cast<int>(sizeof out);
    int n = 0;
    util_appendf(out, room, &n, "{\"type\": \"%sReply\"", rq.type);
    if (c->request_id > 0) util_appendf(out, room, &n, ", \"id\": %u", c->request_id);
    if (handle > 0) util_appendf(out, room, &n, ", \"handle\": %d", handle);
    if (code >= 0) {
        util_appendf(out, room, &n, ", \"errCode\": %d", code);
        util_appendf(out, room, &n, ", \"errText\": \"%s\"", text ? text : rhp_error_text(code));
    }
    if (extra) util_appendf(out, room, &n, ", %s", extra);
    util_appendf(out, room, &n, "%s", "}");
    if (n >= room) return; // never a cut object
    log_message(c, "Sent", out);
    rhp_emit(c, out, n);
}

void rhp_reply_code(const RhpRequest& rq, int handle, int code) {
    rhp_reply(rq, handle, code, nullptr, nullptr);
}

int rhp_notify(RhpHandle* h, bool numbered, const char* kind, const char* members,
               const uint8_t* data, int length) {
    static char s_text[NOTIFY_STATIC];
    size_t members_len = members ? std::strlen(members) : 0;
    size_t need = 100 + members_len + 6 * static_cast<size_t>(data ? length : 0);
    char* out = need <= sizeof s_text ? s_text : static_cast<char*>(mem_alloc(need));
    if (!out) return -2;
    int n = std::snprintf(out, need, "{");
    if (numbered) n += std::snprintf(out + n, need - n, "\"seqno\": %d, ", h->seqno);
    n += std::snprintf(out + n, need - n, "\"type\": \"%s\", \"handle\": %d", kind, h->number);
    if (members) n += std::snprintf(out + n, need - n, ", %s", members);
    if (data) {
        n += std::snprintf(out + n, need - n, ", \"data\": ");
        n += json_quote_blob(data, length, out + n);
    }
    n += std::snprintf(out + n, need - n, "}");
    log_message(h->conn, "Sent", out);
    RhpConn* c = h->conn;
    int rc = rhp_emit(c, out, n);
    if (c->session) c->session->last_activity = static_cast<int32_t>(g_node_time);
    if (rc == 0 && numbered) h->seqno++;
    if (out != s_text) mem_free(out);
    return rc;
}

int rhp_notify_status(RhpHandle* h) {
    char members[24];
    std::snprintf(members, sizeof members, "\"flags\": %d", h->status_flags);
    return rhp_notify(h, true, "status", members, nullptr, 0);
}

RhpHandle* rhp_request_handle(const RhpRequest& rq) {
    const char* v = rq.get("handle");
    if (!v) {
        rhp_reply(rq, 0, RHPE_PARAMETER, "Missing handle", nullptr);
        return nullptr;
    }
    RhpHandle* h = rhp_handle_own(rq.conn, static_cast<int>(std::strtol(v, nullptr, 10)));
    if (!h) rhp_reply(rq, 0, RHPE_HANDLE, "Invalid handle", nullptr);
    return h;
}

void rhp_dispatch(RhpConn* c, char* text) {
    log_message(c, "Rcvd", text);
    RhpRequest rq{};
    rq.conn = c;
    rq.count = json_pairs_read(text, rq.pairs, RHP_PAIRS_MAX);
    c->request_id = static_cast<uint16_t>(rq.number("id", 0));
    const char* type = rq.get("type");
    if (!type) {
        rq.type = "error";
        rhp_reply_code(rq, 0, RHPE_TYPE);
        return;
    }
    const RequestRow* row = find_request(type);
    if (!c->authorised && !(row && row->run == req_auth)) {
        rq.type = "auth";
        rhp_reply_code(rq, 0, RHPE_UNAUTHORISED);
        return;
    }
    if (!row) {
        char echoed[TYPE_ECHO_MAX * 6 + 1];
        echo_type(type, echoed, sizeof echoed);
        rq.type = echoed;
        rhp_reply_code(rq, 0, RHPE_TYPE);
        return;
    }
    rq.type = row->type;
    row->run(rq);
}
