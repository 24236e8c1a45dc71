// Administration pages, the manual, the live log and the framed entry
// points of the mailbox, blog and wall pages.
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"
#include "web/web_pages.h"

namespace {
bool sysop_view(const HttpRequest* rq) {
    return !rq->session || rq->session->level > LEVEL_SYSOP;
}

void html_log_style(Out* os, int height) {
    html_tag_line(os, "style");
    http_puts_line(os, "  #log-container {");
    http_puts_line(os, "      font-family: monospace;");
    http_puts_line(os, "      background: #000;");
    http_puts_line(os, "      color: #eee;");
    http_puts_line(os, "      text-align: left;");
    http_puts_line(os, "      border: 1px solid #ccc;");
    http_puts_line(os, "      padding: 10px;");
    http_printf_line(os, "      height: %dpx;", height);
    http_puts_line(os, "      overflow-y: scroll;");
    http_puts_line(os, "      white-space: pre-wrap;");
    http_puts_line(os, "  }");
    http_puts_line(os, "  .message { margin: 0; }");
    http_puts_line(os, "  .error { color: red; font-weight: bold; }");
    http_puts_line(os, "  .status { color: grey; font-style: italic; }");
    http_puts_line(os, "  .level-0, .level-1, .level-2 { color: white; background: #8B0000; "
                       "font-weight: bold; }");
    http_puts_line(os, "  .level-3 { color: #FF0000; }");
    http_puts_line(os, "  .level-4 { color: #FFFF00; }");
    http_puts_line(os, "  .level-5 { color: #00FFEE; }");
    http_puts_line(os, "  .level-6 { color: #00FF00; }");
    http_puts_line(os, "  .level-7 { color: #AAAAAA; }");
    html_end_tag_line(os, "style");
}

constexpr const char* k_log_client_js = R"JS(document.addEventListener('DOMContentLoaded', function () {
  const logContainer = document.getElementById('log-container');
  const statusIndicator = document.getElementById('status-indicator');
  function appendLog(message, className = 'message') {
    const div = document.createElement('div');
    div.classList.add(className);
    div.classList.add('level-' + message.charAt(9));
    div.textContent = message;
    logContainer.appendChild(div);
    logContainer.scrollTop = logContainer.scrollHeight;
  }
  if (typeof (EventSource) !== 'undefined') {
    const source = new EventSource('/log-stream');
    source.onmessage = function (event) {
      appendLog(event.data);
    };
    source.addEventListener('update_status', function (event) {
      const data = JSON.parse(event.data);
      appendLog(`Status Update: User ${data.user} is now ${data.status}`, 'status');
    });
    source.onopen = function () {
      statusIndicator.textContent = 'Connected';
      statusIndicator.style.color = 'green';
      appendLog('Connection established successfully.', 'status');
    };
    source.onerror = function () {
      statusIndicator.textContent = 'Disconnected/Error';
      statusIndicator.style.color = 'red';
      if (source.readyState === EventSource.CLOSED) {
        appendLog('Connection closed by server or network error. Automatic reconnection attempt in progress.', 'error');
      } else {
        appendLog('An unknown error occurred.', 'error');
      }
    };
  } else {
    statusIndicator.textContent = 'SSE not supported in this browser.';
    statusIndicator.style.color = 'orange';
    appendLog('Your browser does not support Server-Sent Events.', 'error');
  }
});
)JS";

// A manual name from outside: a plain file name, nothing that walks.
bool manual_name_ok(const char* name) {
    if (!name || !*name || std::strlen(name) > 64) return false;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return std::strstr(name, "..") == nullptr;
}

void manual_sections(Out* os) {
    html_center(os);
    html_table_start(os, 0, -1, -1, 5, nullptr);
    http_puts(os, "<tr><th><center>Quarnel Sysop's Manual</center></th></tr>\r\n");
    http_puts(os, "<tr><td><center><b>Manual Sections</b></center><br><br>\r\n");
    for (int i = 1; i <= 9; i++) {
        if (!man_section_has_pages(i)) continue;
        const char* name = man_section_name(i);
        http_printf(os, "<tr><td><a href=\"/manual?section=%d\">%d - ", i, i);
        html_escape(os, name);
        http_puts(os, "</a><br>\r\n");
    }
    http_puts(os, "</table></center>\r\n");
}

struct TopicScan {
    int section;
    const char* pattern;
    int cells;
};

void topic_cell(Out* os, const char* file, void* ctx) {
    TopicScan* t = static_cast<TopicScan*>(ctx);
    char name[128];
    util_strncpy(name, file, sizeof name - 1);
    size_t n = std::strlen(name);
    if (n < 4 || strcasecmp(name + n - 4, ".MAN") != 0) return;
    name[n - 4] = 0;
    int section = 1;
    if (char* dot = std::strchr(name, '.')) {
        section = dot[1] >= '0' && dot[1] <= '9' ? dot[1] - '0' : 8;
        *dot = 0;
    }
    if (section != t->section || util_wild_match(t->pattern, name) != 0) return;
    if (t->cells % 5 == 0) http_puts(os, "<tr>");
    char href[200];
    std::snprintf(href, sizeof href, "/manual?section=%d&topic=%s", section, name);
    html_td_link(os, href, name);
    if (++t->cells % 5 == 0) http_puts(os, "</tr>\r");
}

void manual_topics(Out* os, int section, const char* pattern) {
    html_center(os);
    html_table_start(os, 90, -1, -1, -1, nullptr);
    http_puts(os,
              "<tr><th colspan=\"5\"><a href=\"/manual\">Quarnel Sysop's Manual</a></th></tr>\r\n");
    http_printf(os, "<tr><td colspan=\"5\"><center><b>Manual topics in section %d - ", section);
    const char* name = man_section_name(section);
    html_escape(os, name ? name : "");
    http_puts(os, "</b></center></td></tr>\r\n");
    // The topics in name order, as the directory's own order is whatever
    // the file system keeps.
    TopicScan t{section, pattern, 0};
    if (DirList* names = dir_open("MAN/*", 0)) {
        for (const DirEntry* e = names->entries; e; e = list_next(const_cast<DirEntry*>(e)))
            topic_cell(os, e->name, &t);
        dir_close(names);
    }
    if (t.cells % 5) {
        while (t.cells % 5) {
            html_td_nbsp(os);
            t.cells++;
        }
        http_puts(os, "</tr>\r");
    }
    http_puts(os, "</table></center>\r\n");
}

void manual_topic(Out* os, int section, const char* topic) {
    http_puts(os, "<CENTER><TABLE BORDER=0 CELLPADDING=10><tr><td><font size=\"+1\">");
    char path[160];
    bool plain = section == 1 || (section == 8 && std::strchr(topic, '.'));
    if (plain)
        std::snprintf(path, sizeof path, "MAN/%s.MAN", topic);
    else
        std::snprintf(path, sizeof path, "MAN/%s.%d.MAN", topic, section);
    FILE* f = manual_name_ok(topic) ? util_fopen_read(path) : nullptr;
    if (!f) {
        http_puts(os, "Topic not found");
    } else {
        http_puts(os, "<pre>");
        char line[256];
        bool see_also = false;
        while (util_read_line(line, sizeof line, f)) {
            util_rtrim(line);
            const char* dash = std::strstr(line, "--");
            const char* paren = std::strchr(line, '(');
            if (see_also && dash && paren && paren < dash) {
                char word[41];
                util_get_word(line, 40, word);
                if (char* p = std::strchr(word, '(')) *p = 0;
                int ref = paren[1] >= '0' && paren[1] <= '9' ? paren[1] - '0' : 1;
                char href[120];
                std::snprintf(href, sizeof href, "/manual?section=%d&topic=%s", ref, word);
                http_puts(os, "        <A HREF=\"");
                html_escape(os, href);
                http_puts(os, "\">");
                html_escape(os, word);
                http_printf(os, "(%d)</A> ", ref);
                html_put_text(os, dash);
            } else if (line[0] >= 'A' && line[0] <= 'Z') {
                http_puts(os, std::strchr(line, '(') ? "<font color='#008800'>"
                                                     : "<font color='#880000'>");
                html_put_text(os, line);
                http_puts(os, "</font>");
            } else {
                html_put_text(os, line);
            }
            http_crlf(os);
            see_also = std::strcmp(line, "SEE ALSO") == 0 || (see_also && line[0] != 0);
        }
        std::fclose(f);
        http_puts(os, "</pre>");
    }
    http_puts(os, "</font></td></tr></TABLE></CENTER>");
}
} // namespace

void page_admin(Out* os, HttpRequest* rq) {
    html_frame(os, "Admin", 0);
    if (sysop_view(rq)) {
        html_center(os);
        html_table_start(os, -1, -1, -1, 10, nullptr);
        http_puts(os, "<tr><th><center>Admin Pages - Much to be done!</center></th></tr>\r\n");
        struct Item {
            const char* href;
            const char* label;
        };
        http_puts(os, "<tr><td>");
        html_link(os, "manual", "Sysop's Manual");
        http_puts(os, "</td></tr>\r\n");
        if (g_cfg.pms_type == 4) {
            http_puts(os, "<tr><td>");
            html_link(os, "bbstatus", "BBS Admin");
            http_puts(os, "</td></tr>\r\n");
        }
        for (Item i : {Item{"smtp", "SMTP Admin"}, Item{"syslog", "Live System Log"}}) {
            http_puts(os, "<tr><td>");
            html_link(os, i.href, i.label);
            http_puts(os, "</td></tr>\r\n");
        }
        html_table_end(os);
        html_center_end(os);
    }
    html_page_end(os);
}

void page_admin1(Out* os, HttpRequest*) {
    html_frame(os, "APRS", -1);
    char ip[16];
    ip_ntoa(ip, g_cfg.ip_address);
    struct Field {
        const char* name;
        const char* label;
        const char* value;
    };
    const Field fields[] = {{"ndcl", "Node Callsign", g_nodecall},
                            {"ndal", "Node Alias", g_nodealias},
                            {"cncl", "Console Callsign", "NOCALL"},
                            {"chcl", "Chat Callsign", g_chatcall},
                            {"chal", "Chat Alias", g_chatalias},
                            {"pmcl", "PMS Callsign", g_pmscall},
                            {"pmal", "PMS Alias", g_pmsalias},
                            {"apcl", "APRS Callsign", g_aprscall},
                            {"ipad", "IP Address", ip},
                            {"hnam", "Hostname", g_hostname}};
    for (const Field& f : fields)
        html_labelled_text_br(os, f.name, 9, 9, 5, f.label, f.value);
    html_page_end(os);
}

void page_manual(Out* os, HttpRequest*) {
    html_frame(os, "Manual", -1);
    long section = form_var_long("section", 0);
    const char* topic = form_var_value("topic");
    if (section < 1 || section > 9)
        manual_sections(os);
    else if (!topic || !*topic)
        manual_topics(os, static_cast<int>(section), "*");
    else if (std::strpbrk(topic, "*?"))
        manual_topics(os, static_cast<int>(section), topic);
    else
        manual_topic(os, static_cast<int>(section), topic);
    html_page_end(os);
}

void page_syslog(Out* os, HttpRequest* rq) {
    html_frame(os, "Admin", 0);
    if (sysop_view(rq)) {
        html_log_style(os, 400);
        html_center(os);
        html_table_start(os, 85, -1, -1, 5, nullptr);
        http_puts(os, "<tr><th><center>Live System Log</center></th></tr>\r\n");
        http_puts(os, "<tr><td>Status: <span id=\"status-indicator\" class=\"status\">Connecting..."
                      "</span></td></tr>\r\n");
        http_puts(os, "<tr><td><div id=\"log-container\"></div></td></tr>\r\n");
        html_table_end(os);
        html_center_end(os);
        http_puts(os, "<script src=\"log-client.js\"></script>\r\n");
    }
    html_page_end(os);
}

void http_log_client_js(Out* os, HttpRequest* rq) {
    http_reply_header(os, rq, 200, "Ok", "text/javascript", -1);
    http_puts(os, k_log_client_js);
}

void http_page_log_stream(Out* os, HttpRequest* rq) {
    // The log holds what users typed, mistyped passwords included.
    if (http_level(rq) <= LEVEL_SYSOP) {
        http_error(os, rq, 403, "Forbidden");
        return;
    }
    http_status_header(os, rq, 200, "OK");
    http_printf(os, "%s%s\r\n", "Content-Type: ", "text/event-stream");
    http_puts(os, "Cache-Control: no-cache\r\n");
    http_puts(os, "Connection: keep-alive\r\n");
    http_puts(os, "\r\n\n\n");
    const char* referer = http_header(rq, "Referer: ");
    if (referer && std::strstr(referer, "bbslog")) {
        if (g_web_hooks.pms_web_log_stream) g_web_hooks.pms_web_log_stream(os);
        rq->event_stream = 1;
    } else {
        rq->event_stream = 2;
    }
    rq->state = HS_EVENT_STREAM;
    out_flush(os);
}

void page_smtp(Out* os, HttpRequest* rq) {
    html_frame(os, "SMTP Admin", 0);
    if (rq->session->level > LEVEL_SYSOP) {
        html_center(os);
        if (g_web_hooks.smtp_web_page) g_web_hooks.smtp_web_page(os, rq, form_var_value("page"));
    }
    html_page_end(os);
}

void page_bbs(Out* os, HttpRequest* rq) {
    html_frame(os, "BBS Admin", 0);
    if (rq->session->level > LEVEL_SYSOP) {
        html_center(os);
        if (g_web_hooks.pms_web_admin) g_web_hooks.pms_web_admin(os, rq, rq->path);
    }
    html_page_end(os);
}

void page_pms(Out* os, HttpRequest* rq) {
    bool mobile = rq->path[1] == 'm' || rq->path[1] == 'M';
    if (mobile) {
        html_head_start(os, "PMS");
        html_tag_line(os,
                      "meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0\"");
        html_tag_line(os, "style");
        html_style_sheet(os);
        html_end_tag_line(os, "style");
        html_end_tag_line(os, "head");
        html_tag_line(os, "body");
    } else {
        html_frame(os, "PMS", 7);
    }
    html_center(os);
    if (g_web_hooks.pms_web_user) g_web_hooks.pms_web_user(os, rq, rq->user, mobile);
    html_page_end(os);
}

void page_blog(Out* os, HttpRequest* rq) {
    html_frame(os, "BLOG", 2);
    html_center(os);
    if (g_web_hooks.blog_web_page) g_web_hooks.blog_web_page(os, rq->session, rq->user);
    html_page_end(os);
}

void page_wall(Out* os, HttpRequest* rq) {
    html_frame(os, "WALL", 13);
    html_center(os);
    if (g_web_hooks.wall_web_page) g_web_hooks.wall_web_page(os, rq->session, rq->user);
    html_page_end(os);
}
