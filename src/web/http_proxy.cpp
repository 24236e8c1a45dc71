// The forward proxy for absolute URLs, the CONNECT tunnel, the path
// rewrites of HTTP.SYS and the pages of other NET/ROM nodes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/file_cache.h"
#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/login.h"
#include "session/login_throttle.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "web/html.h"
#include "web/http.h"
#include "web/proxy.h"
#include "web/web_sources.h"

namespace {
// The web server's service number on NET/ROM circuits.
constexpr int NR_SERVICE_HTTP = 80;

struct Upstream {
    uint32_t addr, mask;
    uint16_t port;
};
Upstream s_upstream;
uint16_t s_timeout_ticks = 540;

struct Scheme {
    const char* name;
    uint16_t port;
};
constexpr Scheme k_schemes[] = {{"ftp", 21}, {"http", 80}, {"telnet", 23}};

// The node itself, on any of its addresses: through the proxy a stranger
// would reach its services as a client on loopback, which they trust. The
// upstream proxy the sysop named may be on this machine. Both the host's
// addresses and those of the node's own IP stack count.
bool own_target(uint32_t target, uint16_t port) {
    if (s_upstream.addr && target == s_upstream.addr && port == s_upstream.port) return false;
    return target == 0 || ip_is_loopback(target) || ip_is_host_addr(target) || ip_is_local(target);
}

bool timed_out(const HttpRequest* rq) {
    return static_cast<uint16_t>(g_ticks - rq->proxy_tick) > s_timeout_ticks;
}

int fail(Out* os, HttpRequest* rq, int code, const char* reason) {
    http_error(os, rq, code, reason);
    return SESS_POLL_FAIL;
}

void send_request(HttpRequest* rq) {
    Stream* d = &rq->session->downlink;
    static constexpr const char* k_methods[] = {"CONNECT", "DELETE", "GET", "HEAD",
                                                "OPTIONS", "POST",   "PUT"};
    const char* method = rq->method >= 0 && rq->method <= HM_PUT ? k_methods[rq->method] : "GET";
    stream_puts(method, d);
    stream_putc(' ', d);
    stream_puts(rq->path, d);
    stream_puts(" HTTP/1.0\r\n", d);
    for (const Mbuf* b = rq->headers; b; b = list_next(b)) {
        const char* line = reinterpret_cast<const char*>(b->data);
        if (http_proxy_header_dropped(line)) continue;
        stream_puts(line, d);
        stream_puts("\r\n", d);
    }
    stream_puts("\r\n", d);
    if ((rq->method == HM_POST || rq->method == HM_PUT) && rq->body)
        stream_write(d, rq->body, static_cast<int>(rq->body_read));
    stream_flush(d);
}

// State 6: the outgoing connection is being made.
int connecting(Out* os, HttpRequest* rq) {
    Session* s = rq->session;
    int ls = poll_link_state(stream_poll(&s->downlink));
    if (ls == LS_CONNECTING)
        return timed_out(rq) ? fail(os, rq, 504, "Gateway Timeout") : SESS_POLL_KEEP;
    if (ls != LS_CONNECTED) {
        sess_log(s, "CF");
        return fail(os, rq, 502, "Bad Gateway");
    }
    sess_log(s, "CD");
    g_stats.http_proxied++;
    if (rq->method == HM_CONNECT)
        out_puts(sess_out(s), "HTTP/1.0 200 Connection established\r\n\r\n");
    else
        send_request(rq);
    out_flush(sess_out(s));
    if (s->downlink.kind == SK_L4) {
        rq->state = HS_RELAY_NODE;
        return SESS_POLL_KEEP;
    }
    // The web application ends; the session relays bytes both ways.
    rq->state = HS_SENDING;
    sess_app_end(s);
    s->kind = KD_CCT;
    s->idle_limit = 300;
    return SESS_POLL_KEEP;
}

// One look at the name being resolved, and what follows from the answer.
int resolve_step(Out* os, HttpRequest* rq) {
    int32_t addr = dns_resolve(rq->proxy_host);
    if (addr == 0) return timed_out(rq) ? fail(os, rq, 504, "Gateway Timeout") : SESS_POLL_KEEP;
    if (addr == -1) return fail(os, rq, 502, "Bad Gateway");
    uint32_t target = static_cast<uint32_t>(addr);
    if (!acl_file_check("HTTP.ACL", rq->client_addr, target, rq->proxy_port) ||
        own_target(target, rq->proxy_port))
        return fail(os, rq, 403, "Forbidden");
    SockAddr sa{};
    sock_addr_set_ipv4(&sa, target, rq->proxy_port);
    int kind = SK_TCP;
    int h = stream_tcp_open(nullptr, &sa, nullptr, &kind);
    if (h < 0) return fail(os, rq, 500, "No Resources");
    char name[30];
    char text[16];
    ip_ntoa(text, target);
    std::snprintf(name, sizeof name, "%s %u", text, static_cast<unsigned>(rq->proxy_port));
    stream_open(&rq->session->downlink, kind, h, name, 0);
    rq->state = HS_CONNECTING;
    rq->proxy_tick = g_ticks;
    return SESS_POLL_KEEP;
}

// State 5: the host name is being resolved. The session has no connection
// to the server yet: it is marked as waiting, so that a client that closed
// its sending side after the request is still answered.
int resolving(Out* os, HttpRequest* rq) {
    Session* s = rq->session;
    int rc = resolve_step(os, rq);
    if (rc == SESS_POLL_KEEP && rq->state == HS_RESOLVING)
        s->flags |= SF_APP_WAITS;
    else
        s->flags &= ~SF_APP_WAITS;
    return rc;
}

int start(Out* os, HttpRequest* rq, const char* host, uint16_t port) {
    // A client the rules refuse whatever the destination gets no name
    // looked up for it.
    if (!acl_file_may_permit("HTTP.ACL", rq->client_addr, port))
        return fail(os, rq, 403, "Forbidden");
    mem_free(rq->proxy_host);
    rq->proxy_host = mem_strdup(host);
    if (!rq->proxy_host) return fail(os, rq, 500, "No Resources");
    rq->proxy_port = port;
    rq->proxy_tick = g_ticks;
    rq->state = HS_RESOLVING;
    return resolving(os, rq);
}

// A finished tag of a remote node's HTML page, its link rewritten.
void relay_tag(HttpRequest* rq, const char* tag) {
    char out[HTTP_LINE_MAX + 64];
    http_href_rewrite(tag, rq->directory, out, sizeof out);
    out_puts(sess_out(rq->session), out);
}

// State 7: a remote node's page. Its scripts run in a sandbox: the page
// comes from another node but would be shown with this node's origin.
int relay_node(HttpRequest* rq) {
    Session* s = rq->session;
    // What the node sent before it closed is still relayed; then the
    // session ends.
    bool connected = poll_link_state(stream_poll(&s->downlink)) == LS_CONNECTED;
    if (!connected && !stream_input_pending(&s->downlink)) return SESS_POLL_DONE;
    if (connected) sess_relay(s, 1);
    bool html = rq->content_major == 0 && rq->content_sub == http_mime_sub_index("html");
    int ch;
    while ((stream_poll(&s->uplink) & SP_ROOM) && (ch = stream_getc(&s->downlink)) >= 0) {
        if (!rq->relay_head) {
            stream_putc(ch, &s->uplink);
            if (ch == '\n') {
                stream_puts("Content-Security-Policy: sandbox\r\n", &s->uplink);
                rq->relay_head = 1;
            }
            continue;
        }
        if (html)
            http_tag_filter(rq, ch, relay_tag);
        else
            stream_putc(ch, &s->uplink);
    }
    return SESS_POLL_KEEP;
}
} // namespace

bool http_proxy_header_dropped(const char* line) {
    static constexpr const char* k_dropped[] = {
        "Authorization:", "Proxy-Authorization:", "Cookie:",         "Connection:",
        "Keep-Alive:",    "Proxy-Connection:",    "TE:",             "Trailer:",
        "Transfer-Encoding:", "Upgrade:",         "Proxy-Authenticate:"};
    for (const char* name : k_dropped)
        if (strncasecmp(line, name, std::strlen(name)) == 0) return true;
    return false;
}

int http_href_rewrite(const char* tag, const char* node, char* out, int size) {
    const char* target = nullptr;
    if (tag[0] == '<' && (tag[1] == 'A' || tag[1] == 'a') && util_stristr(tag, "HREF"))
        target = std::strstr(tag, "\"/");
    int n;
    if (!target)
        n = std::snprintf(out, static_cast<size_t>(size), "%s", tag);
    else
        n = std::snprintf(out, static_cast<size_t>(size), "%.*s/node/%s/%s",
                          static_cast<int>(target + 1 - tag), tag, node, target + 2);
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

char* http_path_rewrite(HttpRequest* rq, const char* path) {
    (void)rq;
    char result[HTTP_LINE_MAX + 1];
    util_strncpy(result, path, sizeof result - 1);
    // Consulted on every request: kept in memory, looked at on disk once a
    // second (an edit takes effect within the second) and read again only
    // when it has changed.
    static CachedFile s_rules = cached_file("HTTP.SYS", false);
    FILE* f = cached_file_open(&s_rules, static_cast<uint32_t>(g_node_time));
    if (f) {
        char line[256];
        bool rewritten = false;
        while (util_read_line(line, sizeof line, f)) {
            ArgWords<5> w;
            int n = util_parse_args(line, w);
            if (n >= 4 && strcasecmp(w[0], "proxy") == 0) {
                s_upstream.addr = ip_aton(w[1]);
                s_upstream.port = static_cast<uint16_t>(std::atoi(w[2]));
                s_upstream.mask = ip_aton(w[3]);
            } else if (n >= 2 && strcasecmp(w[0], "proxytimeout") == 0) {
                s_timeout_ticks = static_cast<uint16_t>(std::atoi(w[1]) * 18);
            } else if (n >= 3 && !rewritten && strcasecmp(w[0], "rewrite") == 0 &&
                       strncasecmp(path, w[1], std::strlen(w[1])) == 0) {
                std::snprintf(result, sizeof result, "%s%s", w[2], path + std::strlen(w[1]));
                rewritten = true;
            }
        }
        std::fclose(f);
    }
    return mem_strdup(result);
}

uint16_t http_proxy_timeout_ticks() {
    return s_timeout_ticks;
}

int http_proxy_request(Out* os, HttpRequest* rq) {
    if (rq->method == HM_CONNECT) return http_connect_method(os, rq);
    if (rq->method < 0) return fail(os, rq, 501, "Not Implemented");
    const char* sep = std::strstr(rq->path, "://");
    if (!sep || !sep[3]) return fail(os, rq, 404, "Not Found");
    char scheme[16];
    size_t n = static_cast<size_t>(sep - rq->path);
    if (n >= sizeof scheme) return fail(os, rq, 404, "Not Found");
    std::memcpy(scheme, rq->path, n);
    scheme[n] = 0;
    uint16_t port = 0;
    for (const Scheme& s : k_schemes)
        if (strcasecmp(s.name, scheme) == 0) port = s.port;
    if (!port) return fail(os, rq, 404, "Not Found");
    const char* host_start = sep + 3;
    const char* slash = std::strchr(host_start, '/');
    if (!slash) {
        g_stats.http_bad_requests++;
        return fail(os, rq, 400, "Bad Request");
    }
    char host[128];
    size_t hn = static_cast<size_t>(slash - host_start);
    if (hn >= sizeof host) return fail(os, rq, 400, "Bad Request");
    std::memcpy(host, host_start, hn);
    host[hn] = 0;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        port = static_cast<uint16_t>(std::atoi(colon + 1));
    }
    uint32_t dotted = net_is_dotted_quad(host) ? ip_aton(host) : 0;
    if (s_upstream.addr && (dotted & s_upstream.mask) != (s_upstream.addr & s_upstream.mask)) {
        char up[16];
        ip_ntoa(up, s_upstream.addr);
        return start(os, rq, up, s_upstream.port);
    }
    char* path = mem_strdup(slash);
    if (!path) return fail(os, rq, 500, "No Resources");
    mem_free(rq->path);
    rq->path = path;
    return start(os, rq, host, port);
}

int http_connect_method(Out* os, HttpRequest* rq) {
    char target[128];
    util_strncpy(target, rq->path, sizeof target - 1);
    char* colon = std::strrchr(target, ':');
    if (!colon) return fail(os, rq, 400, "Bad Request");
    *colon = 0;
    int port = std::atoi(colon + 1);
    if (strcasecmp(target, "local") == 0 && port == 23) {
        Session* s = rq->session;
        // A login like one at the telnet port: held to its address's few.
        if (!login_share_turns_login(s)) return fail(os, rq, 503, "Service Unavailable");
        out_puts(sess_out(s), "HTTP/1.0 200 Connection established\r\n\r\n");
        sess_app_end(s); // the request record is gone from here on
        s->uplink.mode = SM_CRLF | SM_TELNET;
        s->kind = static_cast<uint8_t>(sess_login(s));
        return SESS_POLL_KEEP;
    }
    return start(os, rq, target, static_cast<uint16_t>(port));
}

int http_proxy_poll(Out* os, HttpRequest* rq) {
    switch (rq->state) {
    case HS_RESOLVING:
        return resolving(os, rq);
    case HS_CONNECTING:
        return connecting(os, rq);
    case HS_RELAY_NODE: return relay_node(rq);
    default:
        return SESS_POLL_FAIL;
    }
}

int http_node_proxy(Out* os, HttpRequest* rq) {
    const char* name = rq->path + 6;
    const char* slash = std::strchr(name, '/');
    if (!slash) return fail(os, rq, 400, "Bad Request");
    char node[16];
    size_t n = static_cast<size_t>(slash - name);
    if (n >= sizeof node) return fail(os, rq, 400, "failed lookup");
    std::memcpy(node, name, n);
    node[n] = 0;
    char call[16];
    if (!nr_node_find_name(node, call, sizeof call)) return fail(os, rq, 400, "failed lookup");
    // A circuit to the node's web service, from the requesting user at
    // this node. A user name that is no callsign, or a node no route
    // reaches, ends the request without an answer.
    uint8_t far_call[AX25_ADDR_LEN], user_call[AX25_ADDR_LEN];
    if (!ax25_addr_from_text(far_call, call) || !ax25_addr_from_text(user_call, rq->user))
        return SESS_POLL_FAIL;
    SockAddr far{}, local{};
    sock_addr_set_netrom(&far, far_call, far_call, NR_SERVICE_HTTP);
    sock_addr_set_netrom(&local, g_nodecall_addr, user_call, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    Session* s = rq->session;
    int h = ops && ops->open ? ops->open(sess_out(s), NR_SERVICE_HTTP, &far, &local, 0) : -1;
    if (h < 0) return SESS_POLL_FAIL;
    stream_open(&s->downlink, SK_L4, h, node, 0);
    util_strncpy(rq->directory, node, sizeof rq->directory - 1);
    char* path = mem_strdup(slash);
    if (!path) return SESS_POLL_FAIL;
    mem_free(rq->path);
    rq->path = path;
    // Only HTML has its links rewritten: the type comes from the path.
    int major = -1, sub = -1;
    char bare[HTTP_LINE_MAX + 1];
    size_t n_bare = std::strcspn(path, "?");
    if (n_bare >= sizeof bare) n_bare = sizeof bare - 1;
    std::memcpy(bare, path, n_bare);
    bare[n_bare] = 0;
    if (const char* ext = http_file_ext(bare)) {
        http_ext_type(ext, &major, &sub);
    } else if ((n_bare > 0 && bare[n_bare - 1] == '/') || std::strstr(path, "/exec?")) {
        major = 0;
        sub = http_mime_sub_index("html");
    }
    rq->content_major = major;
    rq->content_sub = sub;
    rq->relay_head = 0;
    rq->proxy_tick = g_ticks;
    rq->state = HS_CONNECTING;
    return SESS_POLL_KEEP;
}
