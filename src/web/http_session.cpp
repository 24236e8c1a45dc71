// sess_run() -> http_session_poll() -> request_line() -> header_lines()
//   -> body_bytes() -> http_route_request() -> a page, resource or file
//
// The request machine of an HTTP session: request line, header lines and
// body, then the router; the sending, proxy and long-poll states.
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/net.h"
#include "session/login_throttle.h"
#include "session/passwd.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"


namespace {
constexpr const char* k_methods[] = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};

int close_bad(HttpRequest*) {
    g_stats.http_bad_requests++;
    return SESS_POLL_FAIL;
}

// Query variables whose values are a command line or part of one: the
// command page's and the web terminal's and web chat's input.
constexpr const char* k_command_vars[] = {"cmd", "arg1", "arg2", "cmdLine", "send"};

// The query text decoded as the form reader decodes it ('+' a blank, "%hh"
// a byte); an escape it would stop at is kept as it stands, so that the
// check below sees at least what the reader sees.
size_t query_decode(const char* in, size_t n, char* out, size_t size) {
    size_t used = 0;
    for (size_t i = 0; i < n && used + 1 < size; i++) {
        int c = static_cast<unsigned char>(in[i]);
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            int b = http_hex_byte(in + i + 1, n - i - 1);
            if (b > 0) {
                c = b;
                i += 2;
            }
        }
        out[used++] = static_cast<char>(c);
    }
    out[used] = 0;
    return used;
}

// A decoded value that logs the user in as sysop: "@ <password>".
bool sysop_word(const char* v) {
    while (*v == ' ' || *v == '\t')
        v++;
    return *v == '@';
}

// Variable names in any case: a mistyped "ARG1" holds what "arg1" would.
bool is_command_var(std::string_view name) {
    for (const char* c : k_command_vars)
        if (name.size() == std::strlen(c) && strncasecmp(name.data(), c, name.size()) == 0)
            return true;
    return false;
}

// Whether a command variable's value may hold a password: from one of its
// words on it gives one. The value may be any part of the command line the
// page joins ("arg2=QSY @ <password>" after "cmd=CMD&arg1=ADD").
bool command_value_secret(std::string_view v) {
    for (size_t i = 0; i < v.size();) {
        if (std::isspace(static_cast<unsigned char>(v[i]))) {
            i++;
            continue;
        }
        if (util_command_gives_password(v.data() + i, v.size() - i)) return true;
        while (i < v.size() && !std::isspace(static_cast<unsigned char>(v[i])))
            i++;
    }
    return false;
}

// Whether the decoded query carries a password: a value starting a sysop
// login (whichever variable holds it, and whatever order the variables
// come in), a command variable with a password in its part of the line,
// or a variable named password (a weather station's upload).
bool query_secret(const char* decoded) {
    for (const char* piece = decoded; piece;) {
        const char* amp = std::strchr(piece, '&');
        size_t len = amp ? static_cast<size_t>(amp - piece) : std::strlen(piece);
        std::string_view p(piece, len);
        size_t eq = p.find('=');
        if (eq != std::string_view::npos && eq == 8 && strncasecmp(piece, "password", 8) == 0)
            return true;
        if (eq != std::string_view::npos && is_command_var(p.substr(0, eq)) &&
            command_value_secret(p.substr(eq + 1)))
            return true;
        piece = amp ? amp + 1 : nullptr;
    }
    for (const char* eq = std::strchr(decoded, '='); eq; eq = std::strchr(eq + 1, '='))
        if (sysop_word(eq + 1)) return true;
    return false;
}

void append(char* out, size_t size, size_t* n, std::string_view text) {
    size_t k = text.size() < size - 1 - *n ? text.size() : size - 1 - *n;
    std::memcpy(out + *n, text.data(), k);
    *n += k;
    out[*n] = 0;
}

// One variable of a query that carries a password, as the log shows it:
// its value hidden when it may hold the password or a part of the command
// line that does, or when it decodes to more than one variable.
void append_piece(char* out, size_t size, size_t* n, std::string_view raw) {
    size_t eq = raw.find('=');
    std::string_view name = raw.substr(0, eq == std::string_view::npos ? 0 : eq);
    if (eq == std::string_view::npos || name.find_first_of("%+") != std::string_view::npos) {
        append(out, size, n, "****");
        return;
    }
    std::string_view value = raw.substr(eq + 1);
    char decoded[HTTP_LINE_MAX + 1];
    query_decode(value.data(), value.size(), decoded, sizeof decoded);
    append(out, size, n, raw.substr(0, eq + 1));
    if (!decoded[0]) return;
    if (sysop_word(decoded))
        append(out, size, n, "%40****");
    else if (std::strchr(decoded, '&') || is_command_var(name) ||
             (name.size() == 8 && strncasecmp(name.data(), "password", 8) == 0))
        append(out, size, n, "****");
    else
        append(out, size, n, value);
}
} // namespace

void http_log_text_hiding_passwords(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    out[0] = 0;
    size_t n = 0;
    const char* query = std::strchr(text, '?');
    if (!query) {
        append(out, size, &n, text);
        return;
    }
    query++;
    // The query ends with the target.
    const char* end = std::strchr(query, ' ');
    size_t length = end ? static_cast<size_t>(end - query) : std::strlen(query);
    char decoded[HTTP_LINE_MAX + 1];
    query_decode(query, length, decoded, sizeof decoded);
    if (!query_secret(decoded)) {
        append(out, size, &n, text);
        return;
    }
    append(out, size, &n, std::string_view(text, static_cast<size_t>(query - text)));
    std::string_view rest(query, length);
    for (size_t start = 0;;) {
        size_t amp = rest.find('&', start);
        append_piece(out, size, &n, rest.substr(start, amp == rest.npos ? amp : amp - start));
        if (amp == rest.npos) break;
        append(out, size, &n, "&");
        start = amp + 1;
    }
    if (end) append(out, size, &n, end);
}

namespace {
// Starts the request from its line.
int request_line(Out* os, HttpRequest* rq) {
    Session* s = rq->session;
    // The logged line is cut to 255 characters.
    char logline[256];
    int n0 = std::snprintf(logline, sizeof logline, "HR %s ", s->uplink.name);
    if (n0 > 0 && n0 < static_cast<int>(sizeof logline))
        http_log_text_hiding_passwords(logline + n0, sizeof logline - static_cast<size_t>(n0),
                                       rq->line);
    http_log(rq, LVL_INFO, "%s", logline);
    g_stats.http_requests++;
    if (s->uplink.kind == SK_L4) g_stats.http_l4_requests++;
    if (http_ban_check(rq)) {
        char addr[16];
        ip_ntoa(addr, rq->client_addr);
        http_log(rq, LVL_INFO, "HB %s", addr);
        return close_bad(rq);
    }
    char copy[HTTP_LINE_MAX + 1];
    std::memcpy(copy, rq->line, sizeof copy);
    ArgWords<3> words;
    int n = util_parse_args(copy, words);
    if (n < 2) {
        http_error(os, rq, 400, "Bad Request");
        return close_bad(rq);
    }
    rq->method = http_method_index(words[0]);
    rq->path = http_path_rewrite(rq, words[1]);
    if (!rq->path) {
        http_error(os, rq, 500, "No Resources");
        return SESS_POLL_FAIL;
    }
    if (n == 3) {
        rq->version = http_parse_version(words[2]);
        if (rq->version < 0) {
            rq->version = 10;
            http_error(os, rq, 400, "Bad Request");
            return close_bad(rq);
        }
        rq->state = HS_HEADERS;
        return SESS_POLL_KEEP;
    }
    sess_proof_deadline(s, 0);
    int rc = http_route_request(os, rq);
    if (rc == SESS_POLL_FAIL) g_stats.http_bad_requests++;
    return rc;
}

// Credentials are a login like telnet's: counted with the address's other
// logins (a wrong password is one more guess towards its ban), and once the
// address has failed a few times, the answer waits as long as telnet's
// would. The request is held meanwhile; nothing sleeps. True while held.
bool basic_auth_held(HttpRequest* rq) {
    if (!rq->basic_auth) return false;
    if (rq->state != HS_AUTH_HELD) {
        int delay = rq->client_addr ? login_throttle_delay(rq->client_addr) : 0;
        if (delay > 0) {
            rq->state = HS_AUTH_HELD;
            rq->hold_from = g_ticks;
            // Whole ticks: the one under way does not count.
            rq->hold_ticks =
                static_cast<uint16_t>(ms_to_ticks(static_cast<uint32_t>(delay) * 1000) + 1);
            http_log(rq, LVL_INFO, "Login answer delayed %d s", delay);
            if (rq->session->proof_deadline)
                sess_proof_deadline(rq->session, HTTP_HEAD_TIME_S + delay);
            return true;
        }
    } else if (timer_ticks_since(rq->hold_from) < rq->hold_ticks) {
        return true;
    }
    rq->state = HS_HEADERS;
    rq->basic_auth = 0;
    const char* token = http_header(rq, "Authorization: Basic ");
    if (token && passwd_http_basic_auth(token, rq->user, sizeof rq->user) &&
        !login_password_refused(rq->client_addr)) {
        rq->authorised = 1;
        rq->session->level = LEVEL_TRUSTED;
        login_throttle_passed(rq->session, rq->client_addr);
    } else {
        rq->user[0] = 0;
        if (rq->client_addr) login_throttle_failed(rq->client_addr);
    }
    return false;
}

// The empty line after the headers.
int headers_done(Out* os, HttpRequest* rq) {
    if (basic_auth_held(rq)) return SESS_POLL_KEEP;
    // A request without credentials takes a stranger's connection past its
    // door as an anonymous one, when anonymous sessions have room.
    if (!rq->authorised && !login_share_anonymous(rq->session)) {
        http_error(os, rq, 503, "Service Unavailable");
        return SESS_POLL_DONE;
    }
    if (rq->path[0] != '/' || rq->content_length <= 0) sess_proof_deadline(rq->session, 0);
    if (rq->path[0] != '/') return http_proxy_request(os, rq);
    if (rq->content_length <= 0) return http_route_request(os, rq);
    if (rq->content_length > HTTP_BODY_MAX) {
        http_error(os, rq, 413, "Payload Too Large");
        return close_bad(rq);
    }
    rq->body = static_cast<char*>(mem_alloc(static_cast<size_t>(rq->content_length) + 1));
    if (!rq->body) {
        http_error(os, rq, 503, "No Resources");
        return SESS_POLL_FAIL;
    }
    rq->body_read = 0;
    rq->state = HS_BODY;
    // The body may take longer, but not less than a kilobyte a second.
    if (rq->session->proof_deadline)
        sess_proof_deadline(rq->session,
                            HTTP_HEAD_TIME_S + static_cast<int>(rq->content_length / 1024));
    return SESS_POLL_KEEP;
}

int header_lines(Out* os, HttpRequest* rq) {
    for (;;) {
        int n = http_read_line(rq->session, rq->line, &rq->line_len, HTTP_LINE_MAX);
        if (n < 0) return SESS_POLL_KEEP;
        if (n == 0) return headers_done(os, rq);
        if (!std::strchr(rq->line, ':')) {
            log_write("Illegal HTTP Request Header");
            return close_bad(rq);
        }
        int rc = http_header_add(rq, rq->line);
        if (rc == -2) {
            http_error(os, rq, 500, "No Resources");
            return SESS_POLL_FAIL;
        }
        if (rc < 0) {
            http_error(os, rq, 400, "Bad Request");
            return close_bad(rq);
        }
    }
}

int body_bytes(Out* os, HttpRequest* rq) {
    Session* s = rq->session;
    while (rq->body_read < rq->content_length) {
        int ch = stream_getc(&s->uplink);
        if (ch < 0) return SESS_POLL_KEEP;
        rq->body[rq->body_read++] = static_cast<char>(ch);
        s->last_activity = static_cast<int32_t>(g_node_time);
    }
    rq->body[rq->body_read] = 0;
    sess_proof_deadline(s, 0);
    return http_route_request(os, rq);
}
} // namespace

int http_method_index(const char* word) {
    for (int i = 0; i < static_cast<int>(sizeof k_methods / sizeof k_methods[0]); i++)
        if (strcasecmp(k_methods[i], word) == 0) return i;
    return HM_UNKNOWN;
}

int http_parse_version(const char* word) {
    if (!word || std::strlen(word) != 8 || std::strncmp(word, "HTTP/", 5) != 0) return -1;
    if (word[5] < '0' || word[5] > '9' || word[6] != '.' || word[7] < '0' || word[7] > '9')
        return -1;
    return (word[5] - '0') * 10 + (word[7] - '0');
}

void http_log(const HttpRequest* rq, int level, const char* format, ...) {
    if (level > log_get_level(LOG_HTTP)) return;
    char text[LOG_TEXT_MAX + 1];
    int n = std::snprintf(text, sizeof text, "%u ", rq && rq->session ? rq->session->number : 0u);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
    va_end(ap);
    // One client's request lines ("HR") and answers ("HS"): the first few
    // of each minute are written (a browser opening pages, one by one), the
    // rest of that minute counted: a client asking as fast as it can must
    // not fill the disk with them. Every other line is written.
    constexpr uint32_t k_lines_a_minute = 20;
    static const char k_requests = 0, k_answers = 0;
    const char* body = text + n;
    const void* kind = std::strncmp(body, "HR ", 3) == 0   ? &k_requests
                       : std::strncmp(body, "HS ", 3) == 0 ? &k_answers
                                                           : nullptr;
    char source[16];
    if (kind && rq && rq->client_addr) {
        ip_ntoa(source, rq->client_addr);
        if (!log_repeat_check_burst(LOG_HTTP, level, kind, source, text, k_lines_a_minute)) return;
    }
    log_printf(LOG_HTTP, level, "%s", text);
}

int http_read_line(Session* s, char* buffer, int* length, int maximum) {
    int ch;
    while ((ch = stream_getc(&s->uplink)) >= 0) {
        s->last_activity = static_cast<int32_t>(g_node_time);
        if (ch == 0 || ch == '\r') continue;
        if (ch == '\n') break;
        if (ch == 8) {
            if (*length > 0) (*length)--;
            continue;
        }
        buffer[(*length)++] = static_cast<char>(ch);
        if (*length >= maximum) break;
    }
    if (ch < 0) return -1;
    int n = *length;
    buffer[n] = 0;
    *length = 0;
    return n;
}

const char* http_header(const HttpRequest* rq, const char* name) {
    size_t n = std::strlen(name);
    for (const Mbuf* b = rq->headers; b; b = list_next(b)) {
        const char* line = reinterpret_cast<const char*>(b->data);
        if (std::strncmp(line, name, n) == 0) return line + n;
    }
    return nullptr;
}

void http_headers_free(HttpRequest* rq) {
    mbuf_free_chain(&rq->headers);
}

int http_header_add(HttpRequest* rq, const char* line) {
    int len = static_cast<int>(std::strlen(line));
    if (rq->header_count >= HTTP_HEADER_LINES_MAX ||
        rq->header_bytes + len > HTTP_HEADER_BYTES_MAX)
        return -1;
    if (!mbuf_enqueue_copy(&rq->headers, line, len + 1)) return -2;
    rq->header_count++;
    rq->header_bytes += len;
    if (std::strncmp(line, "Content-Length: ", 16) == 0) {
        long v = 0;
        const char* p = line + 16;
        bool digits = *p >= '0' && *p <= '9';
        while (*p >= '0' && *p <= '9' && v <= HTTP_BODY_MAX)
            v = v * 10 + (*p++ - '0');
        // A length past the cap stays past it, and stays a refusal.
        rq->content_length = digits ? v : 0;
    } else if (std::strncmp(line, "Origin: ", 8) == 0) {
        rq->cors = 1;
    } else if (std::strncmp(line, "Content-Type: ", 14) == 0) {
        http_content_type_parse(rq, line + 14);
    } else if (std::strncmp(line, "Authorization: Basic ", 21) == 0) {
        rq->basic_auth = 1;
    }
    return 0;
}

void http_release_body(HttpRequest* rq) {
    mem_free(rq->body);
    rq->body = nullptr;
    rq->body_read = 0;
}

int http_session_start(Session* s, int, const StreamStatus*) {
    g_stats.http_connects++;
    HttpRequest* rq = mem_new<HttpRequest>();
    if (!rq) return KD_CLOS;
    rq->session = s;
    rq->method = HM_UNKNOWN;
    rq->content_sub = 0;
    char host[sizeof s->uplink.name];
    util_strncpy(host, s->uplink.name, sizeof host - 1);
    if (char* colon = std::strchr(host, ':')) *colon = 0;
    rq->client_addr = s->uplink.kind == SK_L4 ? 0 : ip_aton(host);
    // A web client is a guest until the request proves more (credentials,
    // a trusted address, a NET/ROM circuit): see the router's decision.
    s->level = LEVEL_GUEST;
    // The request's head must be complete in a short time: a client that
    // trickles it holds a session it has no use for. Over a NET/ROM
    // circuit the radio sets the pace.
    if (stream_is_tcp(s->uplink.kind)) sess_proof_deadline(s, HTTP_HEAD_TIME_S);
    s->app_data = rq;
    return KD_HTTP;
}

namespace {
// One step of the request machine in its present state.
int step(Out* os, HttpRequest* rq) {
    switch (rq->state) {
    case HS_REQUEST:
        if (http_read_line(rq->session, rq->line, &rq->line_len, HTTP_LINE_MAX) < 0)
            return SESS_POLL_KEEP;
        return request_line(os, rq);
    case HS_HEADERS:
        return header_lines(os, rq);
    case HS_BODY:
        return body_bytes(os, rq);
    case HS_SENDING:
        return http_file_send(rq);
    case HS_RESOLVING:
    case HS_CONNECTING:
    case HS_RELAY_NODE:
        return http_proxy_poll(os, rq);
    case HS_LONG_POLL:
        if (g_node_time - rq->long_poll_start < 31) return SESS_POLL_KEEP;
        return http_long_poll_end(os, rq);
    case HS_EVENT_STREAM:
        while (stream_getc(&rq->session->uplink) >= 0) {
        }
        return SESS_POLL_KEEP;
    case HS_AUTH_HELD:
        return headers_done(os, rq);
    default:
        return SESS_POLL_FAIL;
    }
}

// Steps one pass may take: more than a request's states in a row.
constexpr int STEPS_PER_PASS = 8;
} // namespace

int http_session_poll(Session* s, void* p) {
    HttpRequest* rq = static_cast<HttpRequest*>(p);
    Out* os = sess_out(s);
    // A request that can be answered now is answered in the pass that read
    // it: each step that moves the request on is followed by the next at
    // once (the line, the headers, the reply, the file) rather than a pass
    // later. A step that leaves the state as it was waits for its stream.
    // The WebSocket upgrade frees the request and puts its connection in
    // the session's place of it: nothing of the request is read after that.
    int rc = SESS_POLL_KEEP;
    for (int i = 0; i < STEPS_PER_PASS && rc == SESS_POLL_KEEP; i++) {
        int state = rq->state;
        rc = step(os, rq);
        if (s->app_data != rq || rq->state == state) break;
    }
    // Between requests a keep-alive connection may give way when idle; a
    // request being read or answered is at work.
    if (s->app_data == rq) {
        bool at_work = rq->state != HS_REQUEST || rq->line_len > 0;
        s->flags = at_work ? s->flags | SF_AT_WORK : s->flags & ~SF_AT_WORK;
    }
    // A reply that does not keep the session ends it; a request still
    // being read keeps it.
    return rc;
}

void http_session_close(void* p) {
    HttpRequest* rq = static_cast<HttpRequest*>(p);
    Session* s = rq->session;
    int ls = poll_link_state(stream_poll(&s->uplink));
    if (ls == LS_CONNECTED || ls == LS_FAR_CLOSED) stream_flush(&s->uplink);
    g_stats.http_bytes_served += s->uplink.bytes_sent;
    if (rq->file) std::fclose(rq->file);
    rq->file = nullptr;
    http_release_body(rq);
    mem_free(rq->path);
    rq->path = nullptr;
    mem_free(rq->proxy_host);
    rq->proxy_host = nullptr;
    http_headers_free(rq);
    if (rq->state == HS_CONNECTING) stream_disconnect(&s->downlink);
}
