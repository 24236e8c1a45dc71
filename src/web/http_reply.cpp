// Status lines and header blocks, error replies, the 401 challenge, the
// MIME tables and the request ban file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/file_cache.h"
#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/util.h"
#include "net/net.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
constexpr const char* k_majors[] = {"text", "image", "application", "audio", "video", "multipart"};
constexpr const char* k_subs[] = {
    "bmp",  "css",     "csv",          "gif",   "gzip",   "html",    "javascript",
    "jpeg", "json",    "mp4",          "mpeg",  "octet-stream", "pdf", "plain",
    "png",  "rtf",     "tiff",         "vnd.rar", "wav",  "x-icon",  "x-java-vm",
    "x-sh", "x-tar",   "x-www-form-urlencoded", "xml", "zip"};
constexpr int MAJOR_COUNT = sizeof k_majors / sizeof k_majors[0];
constexpr int SUB_COUNT = sizeof k_subs / sizeof k_subs[0];
static_assert(MAJOR_COUNT == 6 && SUB_COUNT == 26);

enum { TEXT, IMAGE, APPLICATION, AUDIO, VIDEO };
struct ExtType {
    const char* ext;
    int major;
    const char* sub;
};
constexpr ExtType k_ext_types[] = {
    {"bmp", IMAGE, "bmp"},        {"css", TEXT, "css"},
    {"csv", TEXT, "csv"},         {"class", APPLICATION, "octet-stream"},
    {"gif", IMAGE, "gif"},        {"gz", APPLICATION, "gzip"},
    {"htm", TEXT, "html"},        {"html", TEXT, "html"},
    {"ico", IMAGE, "x-icon"},     {"jpeg", IMAGE, "jpeg"},
    {"jpg", IMAGE, "jpeg"},       {"js", TEXT, "javascript"},
    {"json", APPLICATION, "json"}, {"mp3", AUDIO, "mpeg"},
    {"mp4", VIDEO, "mp4"},        {"mpeg", VIDEO, "mpeg"},
    {"pdf", APPLICATION, "pdf"},  {"png", IMAGE, "png"},
    {"rar", APPLICATION, "vnd.rar"}, {"rtf", APPLICATION, "rtf"},
    {"sh", APPLICATION, "x-sh"},  {"tar", APPLICATION, "x-tar"},
    {"tif", IMAGE, "tiff"},       {"tiff", IMAGE, "tiff"},
    {"txt", TEXT, "plain"},       {"wav", AUDIO, "wav"},
    {"xml", APPLICATION, "xml"},  {"zip", APPLICATION, "zip"},
};
static_assert(sizeof k_ext_types / sizeof k_ext_types[0] == 28);

void server_and_date(Out* os) {
    http_printf(os, "Server: %s/%s\r\n", PROGRAM_NAME, PROGRAM_VERSION);
    http_printf(os, "Date: %s\r\n", util_fmt_rfc822_date(nullptr));
}
} // namespace

const char* http_mime_major(int index) {
    return index >= 0 && index < MAJOR_COUNT ? k_majors[index] : "";
}

const char* http_mime_sub(int index) {
    return index >= 0 && index < SUB_COUNT ? k_subs[index] : "";
}

int http_mime_sub_index(const char* name) {
    for (int i = 0; i < SUB_COUNT; i++)
        if (std::strcmp(k_subs[i], name) == 0) return i;
    return -1;
}

bool http_ext_type(const char* ext, int* major, int* sub) {
    if (!ext) return false;
    for (const ExtType& e : k_ext_types)
        if (strcasecmp(e.ext, ext) == 0) {
            *major = e.major;
            *sub = http_mime_sub_index(e.sub);
            return true;
        }
    return false;
}

const char* http_file_ext(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    // The extension is taken from the last path segment only.
    const char* slash = std::strrchr(path, '/');
    if (!dot || dot == path || (slash && dot < slash)) return nullptr;
    return dot + 1;
}

void http_content_type_parse(HttpRequest* rq, const char* value) {
    const char* slash = value ? std::strchr(value, '/') : nullptr;
    if (!slash) return;
    size_t n = static_cast<size_t>(slash - value);
    for (int i = 0; i < MAJOR_COUNT; i++)
        if (std::strlen(k_majors[i]) == n && std::strncmp(k_majors[i], value, n) == 0)
            rq->content_major = i;
    int sub = http_mime_sub_index(slash + 1);
    if (sub >= 0) rq->content_sub = sub;
}

void http_status_header(Out* os, const HttpRequest* rq, int code, const char* reason) {
    http_printf(os, "HTTP/1.0 %u %s\r\n", static_cast<unsigned>(code), reason);
    server_and_date(os);
    if (rq && rq->cors) http_puts(os, "Access-Control-Allow-Origin: *\r\n");
}

void http_reply_header(Out* os, const HttpRequest* rq, int code, const char* reason,
                       const char* content_type, long length) {
    http_status_header(os, rq, code, reason);
    if (content_type) http_printf(os, "Content-Type: %s\r\n", content_type);
    if (length >= 0) http_printf(os, "Content-Length: %ld\r\n", length);
    http_crlf(os);
}

void http_ok_header(const HttpRequest* rq, const char* content_type) {
    // Written uncounted, without the cross-origin line.
    Out* os = sess_out(rq->session);
    out_printf(os, "HTTP/1.0 200 OK\r\nServer: %s/%s\r\n", PROGRAM_NAME, PROGRAM_VERSION);
    out_printf(os, "Date: %s\r\n", util_fmt_rfc822_date(nullptr));
    out_printf(os, "Content-Type: %s\r\n\r\n", content_type);
}

void http_reply(Out* os, HttpRequest* rq, int code, const char* reason, const char* content_type,
                const char* body) {
    if (rq->version > 9)
        http_reply_header(os, rq, code, reason, body ? content_type : nullptr,
                          body ? static_cast<long>(std::strlen(body)) : -1);
    if (body) http_puts(os, body);
    http_log(rq, LVL_INFO, "HS %d %s", code, reason);
}

void http_error(Out* os, HttpRequest* rq, int code, const char* reason) {
    http_headers_free(rq);
    form_vars_clear();
    if (rq->method == HM_GET) {
        char body[400];
        std::snprintf(body, sizeof body,
                      "<html><head><title>Error %u</title></head>\r\n<body><h2>HTTP error %u - "
                      "%s</h2>The server could not process your request\r\n</body></html>\r\n",
                      static_cast<unsigned>(code), static_cast<unsigned>(code), reason);
        http_reply(os, rq, code, reason, "text/html", body);
        return;
    }
    // Only the request being routed has a body in the REST reply buffer:
    // an error found before (a request too large, a bad header) has none,
    // whatever another request's answer left there.
    if (!http_routing(rq) || !g_api_reply[0]) {
        if (rq->version > 9) http_reply_header(os, rq, code, reason, nullptr, 0);
        http_log(rq, LVL_INFO, "HS %d %s", code, reason);
        return;
    }
    bool json = rq->content_sub == http_mime_sub_index("json");
    http_reply(os, rq, code, reason, json ? "application/json" : "text/plain", g_api_reply);
}

void http_error_code(Out* os, HttpRequest* rq, int result) {
    switch (result) {
    case -12:
    case -11:
        http_error(os, rq, 400, "Bad Request");
        break;
    case -10:
        http_error(os, rq, 404, "Not Found");
        break;
    case -9:
        http_error(os, rq, 409, "Duplicate Record");
        break;
    case -6:
        http_error(os, rq, 403, "Forbidden");
        break;
    case -2:
        http_error(os, rq, 500, "No Resources");
        break;
    default:
        http_error(os, rq, 500, "Server error");
        break;
    }
}

void http_unauthorised(Out* os, HttpRequest* rq) {
    http_puts(os, "HTTP/1.0 401 OK\r\n");
    server_and_date(os);
    http_puts(os, "Cache-Control: private\r\n");
    http_puts(os, "Content-Type: Unauthorized\r\n");
    http_puts(os, "WWW-Authenticate: Basic realm=\"Quarnel\"\r\n");
    http_crlf(os);
    http_log(rq, LVL_INFO, "HS 401 Unauthorized");
}

int http_ban_check(HttpRequest* rq) {
    // Consulted on every request: kept in memory, looked at on disk once a
    // second (an edit takes effect within the second) and read again only
    // when it has changed.
    static CachedFile s_bans = cached_file("HTTPBAN.SYS", true);
    FILE* f = cached_file_open(&s_bans, static_cast<uint32_t>(g_node_time));
    if (!f) return 0;
    char subject[128], upper[128];
    util_strncpy(subject, rq->line, sizeof subject - 1);
    std::memcpy(upper, subject, sizeof upper);
    util_strupr(upper);
    char line[200];
    int banned = 0;
    while (!banned && util_read_line(line, sizeof line, f)) {
        line[127] = 0;
        util_rtrim(line);
        if (strncasecmp(line, "ANYCASE ", 8) == 0) {
            util_strupr(line);
            banned = std::strstr(upper, util_skip_space(line + 8)) != nullptr;
        } else {
            banned = std::strstr(subject, line) != nullptr;
        }
    }
    std::fclose(f);
    if (banned) ip_autoban(rq->client_addr);
    return banned;
}
