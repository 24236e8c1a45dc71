// The file server: files under the HTTP root directory, sent as the
// session's stream takes them; HTML files pass the include filter.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
// The file is read unbuffered, a chunk at a time straight into the reply:
// one read call per chunk and no second look at the file for a buffer size.
constexpr int SEND_CHUNK = 4096;

bool ends_with_slash(const char* name) {
    int last = util_last_char(name);
    return last == '/' || last == '\\';
}

bool append(char* name, int size, const char* tail) {
    size_t n = std::strlen(name), t = std::strlen(tail);
    if (n + t + 1 > static_cast<size_t>(size) || n + t > HTTP_NAME_MAX) return false;
    std::memcpy(name + n, tail, t + 1);
    return true;
}

// True when a segment of the name is "..".
bool has_dotdot_segment(const char* name) {
    for (const char* p = name; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        bool starts = p == name || p[-1] == '/';
        bool ends = p[2] == 0 || p[2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

void not_found(Out* os, HttpRequest* rq) {
    http_error(os, rq, 404, "Not Found");
}
} // namespace

const char* http_root() {
    return g_cfg.httproot[0] ? g_cfg.httproot : "HTTP";
}

int http_file_name(const char* root, const char* path, char* out, int size) {
    int n = std::snprintf(out, static_cast<size_t>(size), "%s", root);
    if (n < 0 || n >= size) return -2;
    // The query never names a file: cut before decoding, so that an
    // encoded '?' stays part of the name.
    const char* end = std::strchr(path, '?');
    size_t len = end ? static_cast<size_t>(end - path) : std::strlen(path);
    for (size_t i = 0; i < len; i++) {
        int c = static_cast<unsigned char>(path[i]);
        if (c == '%') {
            c = http_hex_byte(path + i + 1, len - i - 1);
            if (c < 0) return -1;
            i += 2;
        }
        if (c == 0 || c == '\\') return -2;
        if (n >= HTTP_NAME_MAX || n + 1 >= size) return -2;
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
    if (has_dotdot_segment(out + std::strlen(root))) return -2;
    return 0;
}

int http_file_get(Out* os, HttpRequest* rq) {
    char name[HTTP_NAME_MAX + 16];
    int rc = http_file_name(http_root(), rq->path, name, sizeof name);
    if (rc == -1) {
        http_error(os, rq, 400, "Bad Request");
        return SESS_POLL_FAIL;
    }
    if (rc < 0) {
        not_found(os, rq);
        return SESS_POLL_DONE;
    }
    const char* ext = http_file_ext(name + std::strlen(http_root()));
    int major = 0, sub = http_mime_sub_index("plain");
    bool typed = false;
    if (!ext) {
        PlatFileInfo info{};
        bool exists = plat_file_info(name, &info) == 0;
        if (!ends_with_slash(name) && exists && info.regular) {
            typed = true; // a file without extension is text
        } else if (!ends_with_slash(name) && !append(name, sizeof name, "/")) {
            not_found(os, rq);
            return SESS_POLL_DONE;
        }
        if (!typed) {
            size_t at = std::strlen(name);
            if (!append(name, sizeof name, "index.htm")) {
                not_found(os, rq);
                return SESS_POLL_DONE;
            }
            if (!plat_file_exists(name)) {
                name[at] = 0;
                append(name, sizeof name, "default.htm");
            }
            ext = http_file_ext(name);
        }
    }
    if (!typed && !http_ext_type(ext, &major, &sub)) {
        major = 2;
        sub = http_mime_sub_index("octet-stream");
    }
    rq->content_major = major;
    rq->content_sub = sub;
    PlatFileInfo info{};
    rq->file = plat_fopen_regular(name, &info);
    if (!rq->file) {
        if (std::strstr(rq->path, "/log-client.js")) {
            http_log_client_js(os, rq);
            return SESS_POLL_DONE;
        }
        if (std::strcmp(rq->path, "/") == 0 && g_configured) {
            http_info_summary(os, rq);
            return SESS_POLL_DONE;
        }
        not_found(os, rq);
        return SESS_POLL_DONE;
    }
    std::setvbuf(rq->file, nullptr, _IONBF, 0);
    rq->file_size = static_cast<long>(info.size);
    rq->file_left = rq->file_size;
    rq->file_time = info.mtime;
    rq->html_filter = major == 0 && sub == http_mime_sub_index("html");
    rq->state = HS_SENDING;
    g_stats.http_pages_served++;
    if (rq->version > 9) {
        char type[64];
        std::snprintf(type, sizeof type, "%s/%s", http_mime_major(major), http_mime_sub(sub));
        http_reply_header(os, rq, 200, "Ok", type, -1);
    }
    return SESS_POLL_KEEP;
}

int http_file_send(HttpRequest* rq) {
    Session* s = rq->session;
    if (!rq->file) return SESS_POLL_FAIL;
    for (;;) {
        // A client that has closed its sending side still reads the reply.
        int poll = stream_poll(&s->uplink);
        int ls = poll_link_state(poll);
        if ((ls != LS_CONNECTED && ls != LS_FAR_CLOSED) || !(poll & SP_ROOM)) return SESS_POLL_KEEP;
        while (stream_getc(&s->uplink) >= 0) {
        }
        // No more than the size the file had when it was opened: the read
        // that reaches its end is the last one (an unbuffered fread asks
        // again until it has all it was asked for, or the end).
        char chunk[SEND_CHUNK];
        size_t want = rq->file_left < static_cast<long>(sizeof chunk)
                          ? static_cast<size_t>(rq->file_left > 0 ? rq->file_left : 0)
                          : sizeof chunk;
        size_t n = want > 0 ? std::fread(chunk, 1, want, rq->file) : 0;
        rq->file_left -= static_cast<long>(n);
        if (rq->html_filter) {
            for (size_t i = 0; i < n; i++)
                http_ssi_byte(rq, static_cast<unsigned char>(chunk[i]));
        } else if (n > 0) {
            out_write(sess_out(rq->session), chunk, static_cast<int>(n));
        }
        // The whole size sent, or a read that came short (the file shrank,
        // or an error): done.
        if (rq->file_left <= 0 || n < want) {
            if (rq->html_filter) http_ssi_flush(rq);
            std::fclose(rq->file);
            rq->file = nullptr;
            return SESS_POLL_DONE;
        }
    }
}
