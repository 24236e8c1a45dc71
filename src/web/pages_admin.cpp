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

void html_log_style(int height) {
    html_tag_line("style");
    http_puts_line("  #log-container {");
    http_puts_line("      font-family: monospace;");
    http_puts_line("      background: #000;");
    http_puts_line("      color: #eee;");
    http_puts_line("      text-align: left;");
    http_puts_line("      border: 1px solid #ccc;");
    http_puts_line("      padding: 10px;");
    http_printf_line("      height: %dpx;", height);
    http_puts_line("      overflow-y: scroll;");
    http_puts_line("      white-space: pre-wrap;");
    http_puts_line("  }");
    http_puts_line("  .message { margin: 0; }");
    http_puts_line("  .error { color: red; font-weight: bold; }");
    http_puts_line("  .status { color: grey; font-style: italic; }");
    http_puts_line("  .level-0, .level-1, .level-2 { color: white; background: #8B0000; "
                   "font-weight: bold; }");
    http_puts_line("  .level-3 { color: #FF0000; }");
    http_puts_line("  .level-4 { color: #FFFF00; }");
    http_puts_line("  .level-5 { color: #00FFEE; }");
    http_puts_line("  .level-6 { color: #00FF00; }");
    http_puts_line("  .level-7 { color: #AAAAAA; }");
    html_end_tag_line("style");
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

void manual_sections() {
    html_center();
    html_table_start(0, -1, -1, 5, nullptr);
    http_puts("<tr><th><center>Quarnel Sysop's Manual</center></th></tr>\r\n");
    http_puts("<tr><td><center><b>Manual Sections</b></center><br><br>\r\n");
    for (int i = 1; i <= 9; i++) {
        const char* name = man_section_name(i);
        if (!name) continue;
        http_printf("<tr><td><a href=\"/manual?section=%d\">%d - ", i, i);
        html_escape(name);
        http_puts("</a><br>\r\n");
    }
    http_puts("</table></center>\r\n");
}

struct TopicScan {
    int section;
    const char* pattern;
    int cells;
};

void topic_cell(const char* file, void* ctx) {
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
    if (t->cells % 5 == 0) http_puts("<tr>");
    char href[200];
    std::snprintf(href, sizeof href, "/manual?section=%d&topic=%s", section, name);
    html_td_link(href, name);
    if (++t->cells % 5 == 0) http_puts("</tr>\r");
}

void manual_topics(int section, const char* pattern) {
    html_center();
    html_table_start(90, -1, -1, -1, nullptr);
    http_puts("<tr><th colspan=\"5\"><a href=\"/manual\">Quarnel Sysop's Manual</a></th></tr>\r\n");
    http_printf("<tr><td colspan=\"5\"><center><b>Manual topics in section %d - ", section);
    const char* name = man_section_name(section);
    html_escape(name ? name : "");
    http_puts("</b></center></td></tr>\r\n");
    // The topics in name order, as the directory's own order is whatever
    // the file system keeps.
    TopicScan t{section, pattern, 0};
    if (DirList* names = dir_open("MAN/*", 0)) {
        for (const DirEntry* e = names->entries; e; e = list_next(const_cast<DirEntry*>(e)))
            topic_cell(e->name, &t);
        dir_close(names);
    }
    if (t.cells % 5) {
        while (t.cells % 5) {
            html_td_nbsp();
            t.cells++;
        }
        http_puts("</tr>\r");
    }
    http_puts("</table></center>\r\n");
}

void manual_topic(int section, const char* topic) {
    http_puts("<CENTER><TABLE BORDER=0 CELLPADDING=10><tr><td><font size=\"+1\">");
    char path[160];
    bool plain = section == 1 || (section == 8 && std::strchr(topic, '.'));
    if (plain)
        std::snprintf(path, sizeof path, "MAN/%s.MAN", topic);
    else
        std::snprintf(path, sizeof path, "MAN/%s.%d.MAN", topic, section);
    FILE* f = manual_name_ok(topic) ? util_fopen_read(path) : nullptr;
    if (!f) {
        http_puts("Topic not found");
    } else {
        http_puts("<pre>");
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
                http_puts("        <A HREF=\"");
                html_escape(href);
                http_puts("\">");
                html_escape(word);
                http_printf("(%d)</A> ", ref);
                html_put_text(dash);
            } else if (line[0] >= 'A' && line[0] <= 'Z') {
                http_puts(std::strchr(line, '(') ? "<font color='#008800'>" : "<font color='#880000'>");
                html_put_text(line);
                http_puts("</font>");
            } else {
                html_put_text(line);
            }
            http_crlf();
            see_also = std::strcmp(line, "SEE ALSO") == 0 || (see_also && line[0] != 0);
        }
        std::fclose(f);
        http_puts("</pre>");
    }
    http_puts("</font></td></tr></TABLE></CENTER>");
}
} // namespace

void page_admin(HttpRequest* rq) {
    html_frame("Admin", 0);
    if (sysop_view(rq)) {
        html_center();
        html_table_start(-1, -1, -1, 10, nullptr);
        http_puts("<tr><th><center>Admin Pages - Much to be done!</center></th></tr>\r\n");
        struct Item {
            const char* href;
            const char* label;
        };
        http_puts("<tr><td>");
        html_link("manual", "Sysop's Manual");
        http_puts("</td></tr>\r\n");
        if (g_cfg.pms_type == 4) {
            http_puts("<tr><td>");
            html_link("bbstatus", "BBS Admin");
            http_puts("</td></tr>\r\n");
        }
        for (Item i : {Item{"smtp", "SMTP Admin"}, Item{"syslog", "Live System Log"}}) {
            http_puts("<tr><td>");
            html_link(i.href, i.label);
            http_puts("</td></tr>\r\n");
        }
        html_table_end();
        html_center_end();
    }
    html_page_end();
}

void page_admin1(HttpRequest*) {
    html_frame("APRS", -1);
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
        html_labelled_text_br(f.name, 9, 9, 5, f.label, f.value);
    html_page_end();
}

void page_manual(HttpRequest*) {
    html_frame("Manual", -1);
    long section = form_var_long("section", 0);
    const char* topic = form_var_value("topic");
    if (section < 1 || section > 9)
        manual_sections();
    else if (!topic || !*topic)
        manual_topics(static_cast<int>(section), "*");
    else if (std::strpbrk(topic, "*?"))
        manual_topics(static_cast<int>(section), topic);
    else
        manual_topic(static_cast<int>(section), topic);
    html_page_end();
}

void page_syslog(HttpRequest* rq) {
    html_frame("Admin", 0);
    if (sysop_view(rq)) {
        html_log_style(400);
        html_center();
        html_table_start(85, -1, -1, 5, nullptr);
        http_puts("<tr><th><center>Live System Log</center></th></tr>\r\n");
        http_puts("<tr><td>Status: <span id=\"status-indicator\" class=\"status\">Connecting..."
                  "</span></td></tr>\r\n");
        http_puts("<tr><td><div id=\"log-container\"></div></td></tr>\r\n");
        html_table_end();
        html_center_end();
        http_puts("<script src=\"log-client.js\"></script>\r\n");
    }
    html_page_end();
}

void http_log_client_js(HttpRequest* rq) {
    http_reply_header(rq, 200, "Ok", "text/javascript", -1);
    http_puts(k_log_client_js);
}

void http_page_log_stream(HttpRequest* rq) {
    // The log holds what users typed, mistyped passwords included.
    if (http_level(rq) <= LEVEL_SYSOP) {
        http_error(rq, 403, "Forbidden");
        return;
    }
    http_status_header(rq, 200, "OK");
    http_printf("%s%s\r\n", "Content-Type: ", "text/event-stream");
    http_puts("Cache-Control: no-cache\r\n");
    http_puts("Connection: keep-alive\r\n");
    http_puts("\r\n\n\n");
    const char* referer = http_header(rq, "Referer: ");
    if (referer && std::strstr(referer, "bbslog")) {
        if (g_web_hooks.pms_web_log_stream) g_web_hooks.pms_web_log_stream();
        rq->event_stream = 1;
    } else {
        rq->event_stream = 2;
    }
    rq->state = HS_EVENT_STREAM;
    out_flush(sess_out(rq->session));
}

void page_smtp(HttpRequest* rq) {
    html_frame("SMTP Admin", 0);
    if (rq->session->level > LEVEL_SYSOP) {
        html_center();
        if (g_web_hooks.smtp_web_page) g_web_hooks.smtp_web_page(rq, form_var_value("page"));
    }
    html_page_end();
}

void page_bbs(HttpRequest* rq) {
    html_frame("BBS Admin", 0);
    if (rq->session->level > LEVEL_SYSOP) {
        html_center();
        if (g_web_hooks.pms_web_admin) g_web_hooks.pms_web_admin(rq, rq->path);
    }
    html_page_end();
}

void page_pms(HttpRequest* rq) {
    bool mobile = rq->path[1] == 'm' || rq->path[1] == 'M';
    if (mobile) {
        html_head_start("PMS");
        html_tag_line("meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0\"");
        html_tag_line("style");
        html_style_sheet();
        html_end_tag_line("style");
        html_end_tag_line("head");
        html_tag_line("body");
    } else {
        html_frame("PMS", 7);
    }
    html_center();
    if (g_web_hooks.pms_web_user) g_web_hooks.pms_web_user(rq, rq->user, mobile);
    html_page_end();
}

void page_blog(HttpRequest* rq) {
    html_frame("BLOG", 2);
    html_center();
    if (g_web_hooks.blog_web_page) g_web_hooks.blog_web_page(rq->session, rq->user);
    html_page_end();
}

void page_wall(HttpRequest* rq) {
    html_frame("WALL", 13);
    html_center();
    if (g_web_hooks.wall_web_page) g_web_hooks.wall_web_page(rq->session, rq->user);
    html_page_end();
}
