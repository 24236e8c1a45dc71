// The page table, the prefix table of REST resources and WebSocket
// endpoints, the access decision and the dispatch by method.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "base/util.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web_api.h"

namespace {
constexpr uint8_t OPEN = 0, LOGIN = 1, SYSOP_ONLY = 2;

constexpr HttpPage k_pages[] = {
    {"/admin", page_admin, LOGIN},       {"/blog", page_blog, OPEN},
    {"/chat", page_chat, LOGIN},         {"/info", page_info, OPEN},
    {"/links", page_links, OPEN},        {"/nodes", page_nodes, OPEN},
    {"/pms", page_pms, LOGIN},           {"/ports", page_ports, OPEN},
    {"/routes", page_routes, OPEN},      {"/stats", page_stats, OPEN},
    {"/terminal", page_terminal, LOGIN}, {"/users", page_users, OPEN},
    {"/wall", page_wall, OPEN},          {"/node", page_node, OPEN},
    {"/nodstats", page_nodstats, OPEN},  {"/trmIn", page_trm_in, LOGIN},
    {"/trmOut", page_trm_out, LOGIN},    {"/termClose", page_term_close, LOGIN},
    {"/chtio", page_chtio, LOGIN},       {"/portstats", page_portstats, OPEN},
    {"/admin1", page_admin1, OPEN},      {"/manual", page_manual, OPEN},
    {"/wxlocal", page_wxlocal, OPEN},    {"/wx/report", page_wx_report, OPEN},
    {"/wx", page_wx, OPEN},              {"/mobile/pms", page_pms, LOGIN},
    {"/bbsconfig", page_bbs, LOGIN},     {"/bbstatus", page_bbs, LOGIN},
    {"/bbsfwd", page_bbs, LOGIN},        {"/bbsmsgs", page_bbs, LOGIN},
    {"/bbsusers", page_bbs, LOGIN},      {"/bbswp", page_bbs, LOGIN},
    {"/smtp", page_smtp, LOGIN},         {"/route", page_route, OPEN},
    {"/syslog", page_syslog, LOGIN},      {"/log-stream", nullptr, LOGIN},
    {"/bbslog", page_bbs, LOGIN},
};
static_assert(sizeof k_pages / sizeof k_pages[0] == 37);

// The prefix table. Resources and endpoints of modules above the web
// server (mailbox, chat, weather) and of those not built yet are filled in
// by their owners at start-up (http_api_register, http_ws_register); a row
// without operations answers 404.
ApiRoute k_routes[] = {
    {"/api/v1/ax25", &g_ax25_api, nullptr, nullptr, OPEN},
    {"/api/v1/blog/", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/config", nullptr, nullptr, nullptr, LOGIN | SYSOP_ONLY},
    {"/api/v1/mail", nullptr, nullptr, nullptr, LOGIN},
    {"/api/v1/mqtt", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/mtp", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/netrom/", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/sessions", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/state", nullptr, nullptr, api_state_get, OPEN},
    {"/api/v1/stats", &g_stats_api, nullptr, nullptr, OPEN},
    {"/api/v1/wall/", nullptr, nullptr, nullptr, OPEN},
    {"/api/v1/weather", nullptr, nullptr, nullptr, OPEN},
    {"/ws/chat", nullptr, nullptr, nullptr, LOGIN},
    {"/ws/dashboard", nullptr, &g_dashboard_ws, nullptr, OPEN},
    {"/ws/mtp", nullptr, nullptr, nullptr, LOGIN},
};
static_assert(sizeof k_routes / sizeof k_routes[0] == 15);

bool starts_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The path as the file server and the pages read it: percent escapes
// decoded ('+' stays). A ".." in it, a backslash or a NUL is an attempt to
// leave the root directory.
bool path_climbs(const char* path) {
    char decoded[1024];
    size_t n = 0;
    for (const char* p = path; *p && n + 1 < sizeof decoded; p++) {
        int c = static_cast<unsigned char>(*p);
        if (c == '%') {
            int b = http_hex_byte(p + 1, strnlen(p + 1, 2));
            if (b >= 0) {
                c = b;
                p += 2;
            }
        }
        if (c == 0 || c == '\\') return true;
        decoded[n++] = static_cast<char>(c);
    }
    decoded[n] = 0;
    return std::strstr(decoded, "..") != nullptr;
}

// Authority of an "http://host:port/..." text: host:port, cut at '/'.
void authority_of(const char* url, char* out, size_t size) {
    out[0] = 0;
    const char* p = std::strstr(url, "://");
    p = p ? p + 3 : url;
    size_t n = 0;
    while (p[n] && p[n] != '/' && p[n] != ' ' && n + 1 < size) {
        out[n] = p[n];
        n++;
    }
    out[n] = 0;
}

bool is_protected(const HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    if (util_stristr(rq->path, "/node/")) return true;
    if (page) return page->protect == LOGIN;
    if (route) return (route->protect & LOGIN) != 0;
    return false;
}

// The pages that act when they are only fetched: they run a command or
// type into a session.
bool acts_on_get(const HttpRequest* rq) {
    return rq->method == HM_GET &&
           (http_is_exec_path(rq->path) || starts_nocase(rq->path, "/trmIn") ||
            starts_nocase(rq->path, "/termClose") || starts_nocase(rq->path, "/chtio"));
}

// Trust by the client's address (see base/authz.h): the address must be
// trusted, the request must name this node in Host (a name of a stranger's
// that resolves here is DNS rebinding), and no page of another site may
// have sent it. A browser names the page behind every POST, PUT and DELETE
// in Origin (none: not sent by a page), but a page can fetch a URL with
// neither Origin nor Referer (an image of another site that hides where
// it is): a page that acts when fetched needs one of them, naming the
// node's own site.
bool address_trusted(const HttpRequest* rq) {
    if (!acl_addr_trusted(rq->client_addr) || rq->foreign_page) return false;
    if (const char* host = http_header(rq, "Host: ")) {
        char name[128];
        net_url_host(host, name, sizeof name);
        if (!net_host_is_own(name)) return false;
    }
    if (!acts_on_get(rq)) return true;
    return http_header(rq, "Origin: ") || http_header(rq, "Referer: ");
}

// Who the request is, and may it go on: false after the 401. A client
// that proved nothing stays a guest: it reads public pages and nothing
// else.
bool access_decision(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    Session* s = rq->session;
    if (s->uplink.kind == SK_L4) {
        rq->authorised = 1;
        util_strncpy(rq->user, util_call_base(s->uplink.name), sizeof rq->user - 1);
        s->level = LEVEL_USER;
        return true;
    }
    if (!rq->authorised && address_trusted(rq)) {
        rq->authorised = 1;
        util_strncpy(rq->user, "NOCALL", sizeof rq->user - 1);
        s->level = LEVEL_TRUSTED;
        return true;
    }
    if (!rq->authorised && is_protected(rq, page, route)) {
        http_unauthorised(os, rq);
        return false;
    }
    return true;
}

// Whether a page of another site may read the reply ("Access-Control-
// Allow-Origin: *"): only what anyone may read, asked without credentials,
// and never the configuration.
bool cors_allowed(const HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    if (rq->method != HM_GET && rq->method != HM_OPTIONS) return false;
    if (http_header(rq, "Authorization: ") || is_protected(rq, page, route)) return false;
    return !starts_nocase(rq->path, "/api/v1/config");
}

void cut_directory(HttpRequest* rq) {
    char word[256];
    util_get_word(rq->path, sizeof word - 1, word);
    char* slash = std::strrchr(word, '/');
    if (slash) slash[1] = 0;
    util_strncpy(rq->directory, word, sizeof rq->directory - 1);
}

int serve_get(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    if (starts_nocase(rq->path, "/node/")) {
        if (!g_configured) return SESS_POLL_FAIL;
        http_release_body(rq);
        return http_node_proxy(os, rq);
    }
    if (page || route) return http_dispatch(os, rq, page, route);
    if (g_configured && http_is_exec_path(rq->path)) {
        // A page of another site runs nothing here without credentials,
        // not even what a guest may read: it could only be acting in the
        // name of whoever opened it.
        if (rq->foreign_page && !rq->authorised) {
            http_error(os, rq, 403, "Forbidden");
            return SESS_POLL_FAIL;
        }
        // Without credentials the command runs at the session's level: a
        // guest's reads what is public.
        http_exec_page(os, rq);
        return SESS_POLL_DONE;
    }
    if (g_configured && std::strncmp(rq->path, "/?info", 6) == 0) {
        http_release_body(rq);
        http_info_summary(os, rq);
        return SESS_POLL_DONE;
    }
    http_release_body(rq);
    return http_file_get(os, rq);
}
} // namespace

bool http_is_foreign_page(const char* origin, const char* referer, const char* host) {
    const char* from = origin ? origin : referer;
    if (!from) return false;
    from = util_skip_space(from);
    // A page opened from a file or a sandboxed frame sends "null".
    if (std::strcmp(from, "null") == 0) return true;
    if (!host) return true;
    char site[128], own[128];
    authority_of(from, site, sizeof site);
    util_get_word(host, sizeof own - 1, own);
    return strcasecmp(site, own) != 0;
}

int http_level(const HttpRequest* rq) {
    return rq && rq->session ? rq->session->level : 0;
}

const HttpPage* http_page_find(const char* path) {
    char key[80];
    size_t n = 0;
    while (path[n] && path[n] != '?' && n < sizeof key - 1) {
        key[n] = path[n];
        n++;
    }
    key[n] = 0;
    for (const HttpPage& p : k_pages)
        if (strcasecmp(p.path, key) == 0) return &p;
    return nullptr;
}

int http_api_register(const char* prefix, const ApiOps* ops) {
    for (ApiRoute& r : k_routes)
        if (std::strcmp(r.prefix, prefix) == 0 && !r.ws && !r.state) {
            r.api = ops;
            return 0;
        }
    return -1;
}

int http_ws_register(const char* prefix, const WsOps* ops) {
    for (ApiRoute& r : k_routes)
        if (std::strcmp(r.prefix, prefix) == 0 && std::strncmp(prefix, "/ws/", 4) == 0) {
            r.ws = ops;
            return 0;
        }
    return -1;
}

const ApiRoute* http_route_find(const char* path) {
    for (const ApiRoute& r : k_routes)
        if (starts_nocase(path, r.prefix)) return &r;
    return nullptr;
}

namespace {
const HttpRequest* s_routing; // the request being routed, while it is

int route_request(Out* os, HttpRequest* rq) {
    if (rq->method == HM_OPTIONS) {
        if (rq->cors && !cors_allowed(rq, http_page_find(rq->path), http_route_find(rq->path)))
            rq->cors = 0;
        http_options_reply(os, rq);
        return SESS_POLL_DONE;
    }
    if (rq->method != HM_CONNECT) {
        if (rq->path[0] != '/') return SESS_POLL_FAIL;
        if (path_climbs(rq->path)) {
            g_stats.dir_climbs++;
            char shown[HTTP_LINE_MAX + 1];
            http_log_text_hiding_passwords(shown, sizeof shown, rq->path);
            log_printf(LOG_HTTP, LVL_WARNING, "%u %s Attempted Directory hack: %s",
                       rq->session->number, rq->session->uplink.name, shown);
            return SESS_POLL_FAIL;
        }
        cut_directory(rq);
    }
    rq->foreign_page =
        http_is_foreign_page(http_header(rq, "Origin: "), http_header(rq, "Referer: "),
                             http_header(rq, "Host: "));
    const HttpPage* page = http_page_find(rq->path);
    const ApiRoute* route = page ? nullptr : http_route_find(rq->path);
    if (rq->cors && !cors_allowed(rq, page, route)) rq->cors = 0;
    if (!access_decision(os, rq, page, route)) return SESS_POLL_FAIL;
    switch (rq->method) {
    case HM_CONNECT:
        return http_connect_method(os, rq);
    case HM_DELETE:
        return http_dispatch(os, rq, page, route);
    case HM_GET:
        return serve_get(os, rq, page, route);
    case HM_POST:
    case HM_PUT:
        return http_post(os, rq, page, route);
    default:
        http_release_body(rq);
        http_error(os, rq, 501, "Not Implemented");
        return SESS_POLL_FAIL;
    }
}
} // namespace

int http_route_request(Out* os, HttpRequest* rq) {
    g_api_reply[0] = 0;
    // The route may free the request (a WebSocket takes its place): it is
    // known by its address alone, never read after.
    s_routing = rq;
    int rc = route_request(os, rq);
    s_routing = nullptr;
    g_api_reply[0] = 0;
    return rc;
}

bool http_routing(const HttpRequest* rq) {
    return rq && rq == s_routing;
}

int http_post(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    if (starts_nocase(rq->path, "/node/")) {
        if (!g_configured) return SESS_POLL_FAIL;
        return http_node_proxy(os, rq);
    }
    if (page || route) return http_dispatch(os, rq, page, route);
    http_error(os, rq, 501, "Not Implemented");
    char addr[16];
    ip_ntoa(addr, rq->client_addr);
    ids_event(IDS_ATTACK, "%s attempted HTTP POST", addr);
    return SESS_POLL_FAIL;
}

int http_dispatch(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route) {
    if (starts_nocase(rq->path, "/log-stream")) {
        g_stats.http_pages_served++;
        http_page_log_stream(os, rq);
        return rq->state == HS_EVENT_STREAM ? SESS_POLL_KEEP : SESS_POLL_DONE;
    }
    if (starts_nocase(rq->path, "/ws/")) return ws_upgrade(os, rq, route ? route->ws : nullptr);
    if (rq->body && rq->content_major == 2 &&
        rq->content_sub == http_mime_sub_index("x-www-form-urlencoded")) {
        int rc = form_vars_parse_body(rq->body, static_cast<size_t>(rq->body_read));
        http_release_body(rq);
        if (rc == -2) {
            http_error(os, rq, 500, "No Resources");
            return SESS_POLL_FAIL;
        }
    }
    if (char* q = std::strchr(rq->path, '?')) {
        *q = 0;
        if (form_vars_parse_query(q + 1, std::strlen(q + 1)) < 0) {
            http_error(os, rq, 500, "No Resources");
            return SESS_POLL_FAIL;
        }
    }
    int rc = 0;
    if (starts_nocase(rq->path, "/api/")) {
        if (route && (route->protect & SYSOP_ONLY) && http_level(rq) < LEVEL_TRUSTED) {
            form_vars_clear();
            http_error(os, rq, 403, "Forbidden");
            return SESS_POLL_FAIL;
        }
        rc = api_request(os, rq, route);
    } else {
        if (!g_configured) {
            form_vars_clear();
            return SESS_POLL_FAIL;
        }
        if (rq->version > 9) http_reply_header(os, rq, 200, "OK", "text/html", -1);
        if (page && page->handler) page->handler(sess_out(rq->session), rq);
    }
    (void)rc;
    form_vars_clear();
    g_stats.http_pages_served++;
    return rq->state == HS_LONG_POLL ? SESS_POLL_KEEP : SESS_POLL_DONE;
}
