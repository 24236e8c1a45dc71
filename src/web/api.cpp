// REST dispatch: /api/v1 requests split into segments and handed to the
// resource's operation for the method; results become HTTP replies. Also
// the answer to CORS pre-flight requests and the state resource.
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "web/html.h"
#include "web/http.h"

char g_api_reply[API_REPLY_SIZE];

int api_split_path(char* path, char** vector, int maximum) {
    if (!path || maximum <= 0) return 0;
    if (char* q = std::strchr(path, '?')) *q = 0;
    char* p = path[0] == '/' ? path + 1 : path;
    int n = 0;
    while (*p && n < maximum) {
        vector[n++] = p;
        if (n == maximum) break; // the last segment keeps the rest
        char* slash = std::strchr(p, '/');
        if (!slash) break;
        *slash = 0;
        p = slash + 1;
    }
    return n;
}

int api_reply_json(Out* os, HttpRequest* rq, JsonNode* tree) {
    // Most replies fit the stack buffer: the tree is walked once. A longer
    // one is written again into a block of its size.
    char small[8192];
    char* text = small;
    int n = json_print_within(tree, small, sizeof small);
    if (n >= static_cast<int>(sizeof small)) {
        text = static_cast<char*>(mem_alloc(static_cast<size_t>(n) + 1));
        if (text) n = json_print(tree, text);
    }
    json_free(tree);
    if (!text) return -2;
    if (rq->version > 9) http_reply_header(os, rq, 200, "OK", "application/json", n);
    // A long one (a big mail, a long list) goes out as the connection
    // takes it.
    if (text != small)
        http_write_owned(os, text, n);
    else
        http_write(os, text, n);
    return 0;
}

int api_check_json_body(Out* os, HttpRequest* rq) {
    if (rq->content_sub != http_mime_sub_index("json")) {
        http_error(os, rq, 415, "Unsupported Media Type");
        return -1;
    }
    if (!rq->body) {
        http_error(os, rq, 400, "Bad Request");
        return -1;
    }
    return 0;
}

int api_call_ops(Out* os, HttpRequest* rq, const ApiOps* ops, int argc, char** argv) {
    switch (rq->method) {
    case HM_GET: {
        if (!ops->get) return -12;
        JsonNode* tree = nullptr;
        int rc = ops->get(rq->session, &tree, rq->user, argc, argv);
        if (rc < 0) {
            if (tree) json_free(tree);
            return rc;
        }
        if (!tree) return -2;
        return api_reply_json(os, rq, tree);
    }
    case HM_POST:
        return ops->post ? ops->post(rq->session, rq->user, argc, argv, rq->body) : -12;
    case HM_PUT:
        return ops->put ? ops->put(rq->session, rq->user, argc, argv, rq->body) : -12;
    case HM_DELETE:
        return ops->del ? ops->del(rq->session, rq->user, argc, argv) : -12;
    default: return -12;
    }
}

int api_request(Out* os, HttpRequest* rq, const ApiRoute* route) {
    bool served = route && (route->api || route->state);
    bool config = route && std::strcmp(route->prefix, "/api/v1/config") == 0;
    if (!served || (!g_configured && !config && !route->state)) {
        http_error(os, rq, 404, "Not Found");
        return -10;
    }
    if ((rq->method == HM_POST || rq->method == HM_PUT) && api_check_json_body(os, rq) < 0)
        return -1;
    char* segments[API_ARGS_MAX];
    int n = api_split_path(rq->path, segments, API_ARGS_MAX);
    int argc = n > 0 ? n - 1 : 0;
    char** argv = segments + 1;
    int rc = route->state ? route->state(os, rq, argc, argv)
                          : api_call_ops(os, rq, route->api, argc, argv);
    if (rc < 0) {
        http_error_code(os, rq, rc);
        return rc;
    }
    if (rq->method == HM_GET) {
        http_log(rq, LVL_INFO, "HS 200 Ok");
    } else {
        http_reply(os, rq, 200, "Ok", "application/json", g_api_reply[0] ? g_api_reply : nullptr);
    }
    return rc;
}

int api_state_get(Out* os, HttpRequest* rq, int, char**) {
    JsonNode* tree = json_new_object();
    if (!tree) return -2;
    bool ok = json_add_bool(tree, "configured", g_configured != 0) != nullptr;
    if (ok && !g_configured && g_fatal_text[0])
        ok = json_add_string(tree, "errmsg", g_fatal_text) != nullptr;
    if (!ok) {
        json_free(tree);
        return -2;
    }
    return api_reply_json(os, rq, tree);
}

void api_notice(const char* resource, const char* id, const char* action) {
    g_api_reply[0] = 0;
    int n = std::snprintf(g_api_reply, sizeof g_api_reply, "{");
    n += json_fmt_string(g_api_reply + n, sizeof g_api_reply - static_cast<size_t>(n), "resource",
                         resource ? resource : "");
    json_cat_string(g_api_reply, sizeof g_api_reply, "id", id ? id : "");
    json_cat_string(g_api_reply, sizeof g_api_reply, "action", action ? action : "");
    size_t len = std::strlen(g_api_reply);
    if (len + 2 <= sizeof g_api_reply) {
        g_api_reply[len] = '}';
        g_api_reply[len + 1] = 0;
    } else {
        g_api_reply[0] = 0; // a cut notice would not be JSON
    }
}

void http_options_reply(Out* os, HttpRequest* rq) {
    http_status_header(os, rq, 200, "OK");
    if (rq->cors) {
        http_printf(os, "%s-%s-%s: %s\r\n", "Access-Control", "Allow", "Methods",
                    "POST, OPTIONS, GET");
        // The headers the page asks for are allowed as it names them: the
        // resources read only their own and pass over the rest. The list
        // goes back as a header line, so only its printable characters.
        if (const char* asked = http_header(rq, "Access-Control-Request-Headers: ")) {
            char list[256];
            size_t n = 0;
            for (const char* p = asked; *p && n + 1 < sizeof list; p++)
                if (*p >= ' ' && *p <= '~') list[n++] = *p;
            list[n] = 0;
            http_printf(os, "%s-%s-%s: %s\r\n", "Access-Control", "Allow", "Headers", list);
        }
    } else {
        http_puts(os, "Allow: OPTIONS, GET, POST\r\n");
    }
    http_crlf(os);
}
