// Server-side includes in HTML files and the command page.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/capture.h"
#include "web/html.h"
#include "web/http.h"
#include "web/ssi.h"

namespace {
// Command output as HTML text inside a PRE block.
void put_text(Out* os, const char* text, int length) {
    for (int i = 0; i < length; i++) {
        char one[2] = {text[i], 0};
        if (text[i] == '\r')
            http_puts(os, "\r\n");
        else
            html_escape(os, one);
    }
}

// Captured command output: the node's own markup (links) as it is, every
// other byte escaped.
void put_output(Out* os, const char* text, int length) {
    int pos = 0;
    while (pos < length) {
        int start = length;
        int run = capture_markup_next(pos, &start);
        if (run == 0 || start + run > length) start = length;
        put_text(os, text + pos, start - pos);
        if (start >= length) break;
        out_write(os, text + start, run);
        pos = start + run;
    }
}

int ssi_echo(Out* os, HttpRequest* rq, const SsiDirective* d) {
    if (strcasecmp(d->attr, "var") != 0) return -2;
    static constexpr const char* k_vars[] = {"date_local", "last_modified", "node_call",
                                              "node_alias", "node_qth", nullptr};
    switch (util_str_index(k_vars, d->value)) {
    case 0:
        html_escape(os, util_fmt_rfc822_date(nullptr));
        return 0;
    case 1:
        html_escape(os, util_fmt_rfc822_date(&rq->file_time));
        return 0;
    case 2:
        html_escape(os, g_nodecall);
        return 0;
    case 3:
        html_escape(os, g_nodealias);
        return 0;
    case 4:
        html_escape(os, g_cfg.qth[0] ? g_cfg.qth : "[No QTH]");
        return 0;
    default: return -5;
    }
}

int ssi_exec(Out* os, HttpRequest* rq, const SsiDirective* d) {
    if (strcasecmp(d->attr, "cmd") != 0) return -2;
    int n = 0;
    const char* out = capture_command(rq->session, d->value, &n);
    put_output(os, out, n);
    return 0;
}

int ssi_stat(HttpRequest* rq, const SsiDirective* d, PlatFileInfo* info) {
    char name[HTTP_NAME_MAX + 1];
    int rc = http_ssi_path(rq->directory, d->value, false, name, sizeof name);
    if (rc < 0) return rc;
    return plat_file_info(name, info) == 0 ? 0 : -1;
}

int ssi_flastmod(Out* os, HttpRequest* rq, const SsiDirective* d) {
    PlatFileInfo info{};
    int rc = ssi_stat(rq, d, &info);
    if (rc < 0) return rc;
    html_escape(os, util_fmt_rfc822_date(&info.mtime));
    return 0;
}

int ssi_fsize(Out* os, HttpRequest* rq, const SsiDirective* d) {
    PlatFileInfo info{};
    int rc = ssi_stat(rq, d, &info);
    if (rc < 0) return rc;
    char text[32];
    http_puts(os, util_fmt_thousands(text, sizeof text, static_cast<unsigned long>(info.size)));
    return 0;
}

int ssi_include(Out* os, HttpRequest* rq, const SsiDirective* d) {
    bool from_root;
    if (strcasecmp(d->attr, "file") == 0)
        from_root = false;
    else if (strcasecmp(d->attr, "virtual") == 0)
        from_root = true;
    else
        return -2;
    char name[HTTP_NAME_MAX + 1];
    int rc = http_ssi_path(rq->directory, d->value, from_root, name, sizeof name);
    if (rc < 0) return rc;
    FILE* f = plat_fopen_regular(name, nullptr);
    if (!f) return -3;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out_write(os, chunk, static_cast<int>(n));
    std::fclose(f);
    return 0;
}

void ssi_line(HttpRequest* rq, const char* tag) {
    Out* os = sess_out(rq->session);
    if (std::strncmp(tag, "<!--#", 5) != 0) {
        out_puts(os, tag);
        return;
    }
    char text[HTTP_LINE_MAX + 1];
    util_strncpy(text, tag + 5, sizeof text - 1);
    int rc = http_ssi_directive(os, rq, text);
    if (rc < 0) out_printf(os, "<!--#CONFIG ERRMSG=\"Server side error %d\"-->", -rc);
}
} // namespace

int http_ssi_parse(char* text, SsiDirective* d) {
    *d = SsiDirective{};
    d->name = text;
    char* p = util_skip_word(text);
    if (*p) *p++ = 0;
    p = util_skip_space(p);
    char* eq = std::strchr(p, '=');
    if (!eq) return -3;
    d->attr = p;
    *eq = 0;
    *util_skip_word(p) = 0;
    char* v = util_skip_space(eq + 1);
    if (!*v) return -3;
    if (*v == '"') {
        v++;
        char* close = std::strchr(v, '"');
        if (!close) return -3;
        *close = 0;
    } else {
        *util_skip_word(v) = 0;
    }
    if (!*v) return -3;
    d->value = v;
    return 0;
}

int http_ssi_path(const char* directory, const char* value, bool from_root, char* out,
                  int size) {
    // Included names stay under the root like requested ones.
    if (std::strstr(value, "..") || std::strchr(value, '\\')) return -3;
    const char* dir = from_root || !directory[0] ? "/" : directory;
    while (*value == '/')
        value++;
    int n = std::snprintf(out, static_cast<size_t>(size), "%s%s%s%s", http_root(),
                          dir[0] == '/' ? "" : "/", dir, value);
    if (n < 0 || n > HTTP_NAME_MAX || n >= size) return -4;
    return 0;
}

int http_ssi_directive(Out* os, HttpRequest* rq, char* text) {
    SsiDirective d{};
    if (http_ssi_parse(text, &d) < 0) return -3;
    static constexpr const char* k_directives[] = {"echo", "exec", "flastmod", "fsize", "include",
                                                    nullptr};
    switch (util_str_index(k_directives, d.name)) {
    case 0:
        return ssi_echo(os, rq, &d);
    case 1:
        return ssi_exec(os, rq, &d);
    case 2:
        return ssi_flastmod(os, rq, &d);
    case 3:
        return ssi_fsize(os, rq, &d);
    case 4:
        return ssi_include(os, rq, &d);
    default: return -1;
    }
}

void http_tag_filter(HttpRequest* rq, int ch, void (*tag)(HttpRequest*, const char*)) {
    if (!rq->in_tag) {
        if (ch == '<') {
            rq->in_tag = 1;
            rq->line[0] = '<';
            rq->line_len = 1;
        } else {
            out_putc(sess_out(rq->session), ch);
        }
        return;
    }
    if (ch == '<') {
        // A second '<': what was collected was no tag.
        rq->line[rq->line_len] = 0;
        out_puts(sess_out(rq->session), rq->line);
        rq->line_len = 1;
        return;
    }
    rq->line[rq->line_len++] = static_cast<char>(ch);
    if (ch != '>' && rq->line_len < HTTP_LINE_MAX) return;
    rq->line[rq->line_len] = 0;
    rq->in_tag = 0;
    rq->line_len = 0;
    if (ch == '>')
        tag(rq, rq->line);
    else
        out_puts(sess_out(rq->session), rq->line); // too long for a tag: written as it is
}

void http_ssi_byte(HttpRequest* rq, int ch) {
    http_tag_filter(rq, ch, ssi_line);
}

void http_ssi_flush(HttpRequest* rq) {
    // A tag still open at the end of the file is dropped.
    rq->in_tag = 0;
    rq->line_len = 0;
}

bool http_is_exec_path(const char* path) {
    return strncasecmp(path, "/exec?", 6) == 0;
}

int http_exec_command_line(const char* query, char* out, int size) {
    // The query decoded into the command buffer (at most 127 characters),
    // then split into variables.
    char decoded[128];
    int n = 0;
    size_t len = std::strlen(query);
    for (size_t i = 0; i < len && n < 127; i++) {
        int c = static_cast<unsigned char>(query[i]);
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            c = http_hex_byte(query + i + 1, len - i - 1);
            if (c < 0 || c == 0xFF) break;
            i += 2;
        }
        decoded[n++] = static_cast<char>(c);
    }
    decoded[n] = 0;
    char* piece = decoded;
    while (piece) {
        char* amp = std::strchr(piece, '&');
        if (amp) *amp++ = 0;
        char* eq = std::strchr(piece, '=');
        if (eq) {
            *eq = 0;
            if (form_var_set(piece, eq + 1) < 0) return -2;
        }
        piece = amp;
    }
    out[0] = 0;
    int used = 0;
    const char* cmd = form_var_value("cmd");
    const char* arg1 = cmd ? form_var_value("arg1") : nullptr;
    const char* arg2 = arg1 ? form_var_value("arg2") : nullptr;
    const char* parts[3] = {cmd, arg1, arg2};
    for (int i = 0; i < 3 && parts[i]; i++) {
        int add = static_cast<int>(std::strlen(parts[i])) + (i > 0 ? 1 : 0);
        if (used + add > 126 || used + add >= size) break;
        used += std::snprintf(out + used, static_cast<size_t>(size - used), "%s%s",
                              i > 0 ? " " : "", parts[i]);
    }
    form_vars_clear();
    return used;
}

void http_exec_page(Out* os, HttpRequest* rq) {
    if (rq->body) {
        int rc = form_vars_parse_body(rq->body, static_cast<size_t>(rq->body_read));
        http_release_body(rq);
        if (rc == -2) {
            http_error(os, rq, 500, "No Resources");
            return;
        }
    }
    const char* q = std::strchr(rq->path, '?');
    char line[CMD_LINE_SIZE];
    if (http_exec_command_line(q ? q + 1 : "", line, sizeof line) < 0) {
        http_error(os, rq, 500, "No Resources");
        return;
    }
    if (rq->version > 9) http_ok_header(rq, "text/html");
    g_stats.http_pages_served++;
    FILE* tpl = util_fopen_ramdisk("EXEC.HTM", "r");
    if (tpl) {
        char text[260];
        while (std::fgets(text, sizeof text, tpl)) {
            char* mark = std::strstr(text, "<TEXT>");
            if (!mark) {
                http_puts(os, text);
                continue;
            }
            *mark = 0;
            http_puts(os, text);
            http_puts(os, "<PRE>");
            int n = 0;
            const char* out = capture_command(rq->session, line, &n);
            put_output(os, out, n);
            http_puts(os, "</PRE>");
            http_puts(os, mark + 6);
        }
        std::fclose(tpl);
        return;
    }
    http_puts(os, "<HTML><BODY BGCOLOR=#EEEECC><H2 ALIGN=center>");
    html_escape(os, PROGRAM_NAME);
    http_putc(os, ' ');
    html_escape(os, g_nodealias);
    http_putc(os, ':');
    html_escape(os, g_nodecall);
    http_puts(os, " (");
    html_escape(os, g_cfg.qth);
    http_puts(os, ")</H2>");
    http_puts(os, "<A HREF=\"/\"><B>Menu</B></A>");
    http_puts(os, "<BR><BR><TABLE WIDTH=90% ALIGN=center><TR><TD><PRE>");
    int n = 0;
    const char* out = capture_command(rq->session, line, &n);
    put_output(os, out, n);
    http_puts(os, "</PRE></TABLE>");
    http_puts(os, "<A HREF=\"/\"><B>Menu</B></A>");
    http_puts(os, "</BODY></HTML>\r\n");
}
