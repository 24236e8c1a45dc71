// The "/smtp" pages: configuration, the mail queue with its job editor,
// status and statistics. Everything shown from the queue or the settings
// is escaped; a change is made only by a POST from the node's own pages.
#include "pms/smtp_web.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/util.h"
#include "net/net.h"
#include "pms/pms_store.h"
#include "pms/smtp_cmd.h"
#include "pms/smtp_queue.h"
#include "pms/smtp_server.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/stats.h"

namespace {
constexpr int PATH_LEN = 300;

struct MenuItem {
    const char* page;
    const char* label;
};
constexpr MenuItem k_menu[] = {{"config", "Configuration"},
                               {"mqueue", "MailQueue"},
                               {"status", "Status"},
                               {"stats", "Statistics"}};

void menu(Out* os, const char* current) {
    http_puts_line(os, "<center>");
    html_table_start(os, -1, 0, 0, 0, "menu");
    html_th_class(os, 4, "banner2");
    http_puts(os, " SMTP Administration");
    html_th_tr_end(os);
    http_puts_line(os, "<tr align=\"center\">");
    for (const MenuItem& m : k_menu) {
        http_printf(os, "<td%s><a href=\"smtp?page=%s\">%s</a></td>\r\n",
                    std::strcmp(m.page, current) == 0 ? " class=\"selected\"" : "", m.page,
                    m.label);
    }
    http_puts_line(os, "</tr></table></center><br>");
}

// A change asked by a form: a POST that no other site's page sent.
bool may_change(const HttpRequest* rq) {
    return rq->method == HM_POST && !rq->foreign_page;
}

void labelled_input(Out* os, const char* label, const char* name, int size, int max,
                    const char* value, const char* title, bool required = false) {
    html_tr_start(os);
    html_caption_cell(os, label);
    html_td_start(os);
    char extra[200];
    std::snprintf(extra, sizeof extra, "title=\"%s\"%s", title, required ? " required" : "");
    html_input(os, "text", name, size, max, 0, value, extra);
    html_td_end(os);
    html_tr_end(os);
}

void int_input(Out* os, const char* label, const char* name, int size, int max, long value,
               const char* title) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    labelled_input(os, label, name, size, max, text, title);
}

void set_int(const char* name, int32_t* variable) {
    const char* v = form_var_value(name);
    if (v && *v) *variable = std::atoi(v);
}

void set_addr(const char* name, uint32_t* variable) {
    const char* v = form_var_value(name);
    if (v) *variable = *v ? ip_aton(v) : 0;
}

void config_page(Out* os, const HttpRequest* rq) {
    if (form_var_value("update") && may_change(rq)) {
        if (const char* h = form_var_value("hostname")) {
            // A host name goes into HELO lines and mail headers: one word.
            char word[sizeof g_hostname];
            util_get_word(h, sizeof word - 1, word);
            if (word[0] && smtp_address_ok(word)) util_strncpy(g_hostname, word, 64);
        }
        set_addr("amprgw", &g_smtp_cfg.ampr_gateway);
        set_addr("inetgw", &g_smtp_cfg.inet_gateway);
        set_int("maxcli", &g_smtp_cfg.max_clients);
        set_int("maxusers", &g_smtp_max_users);
        set_int("timer", &g_smtp_cfg.retry_secs);
        set_int("restime", &g_smtp_cfg.resolve_secs);
        set_int("timeout", &g_smtp_cfg.timeout_secs);
        set_int("ttl", &g_smtp_cfg.msg_ttl_days);
        smtp_cfg_save();
    }
    html_form_open(os, "post", "smtp", nullptr, nullptr);
    html_hidden(os, "page", "config");
    html_hidden(os, "update", "y");
    html_table_start(os, -1, 0, 0, 3, nullptr);
    html_table_title(os, 2, "SMTP Configuration");
    http_puts_line(os, "<tr><td colspan=2><fieldset><legend>SMTP Client Settings</legend><table>");
    labelled_input(os, "Amprnet Hostname", "hostname", 40, 64, g_hostname, "Set in QUARNEL.CFG");
    char gw[16];
    ip_ntoa(gw, g_smtp_cfg.ampr_gateway);
    labelled_input(os, "Amprnet Mail Relay IP", "amprgw", 15, 15, gw,
                   "Amprnet IP address of an SMTP server to which amprnet mail may be sent if it "
                   "can't be delivered directly to destination host.");
    ip_ntoa(gw, g_smtp_cfg.inet_gateway);
    labelled_input(os, "Non-Amprnet Relay IP", "inetgw", 15, 15, gw,
                   "IP address of an SMTP server to which non-amprnet mail may be sent if it "
                   "can't be delivered directly to destination host.");
    int_input(os, "Maximum Clients", "maxcli", 3, 4, g_smtp_cfg.max_clients,
              "Maximum concurrent outbound mail processes");
    int_input(os, "Retry Timer", "timer", 5, 5, g_smtp_cfg.retry_secs,
              "Seconds to wait between delivery attempts (default 600)");
    int_input(os, "Resolution Timeout (secs)", "restime", 5, 5, g_smtp_cfg.resolve_secs,
              "Maximum time for client to wait for domain resolution.");
    int_input(os, "Client Timeout (secs)", "timeout", 5, 5, g_smtp_cfg.timeout_secs,
              "Maximum time for client to wait for a response from a server.");
    int_input(os, "Attempt Delivery For (days)", "ttl", 5, 5, g_smtp_cfg.msg_ttl_days,
              "Maximum days that a mail item can remain in outgoing queue before being returned "
              "to sender");
    http_puts_line(os, "</table></fieldset></td></tr>");
    http_puts_line(os, "<tr><td colspan=2><fieldset><legend>SMTP Server Settings</legend><table>");
    int_input(os, "Maximum Users", "maxusers", 3, 4, g_smtp_max_users,
              "Maximum concurrent inbound mail processes");
    http_puts_line(os, "</table></fieldset></td></tr>");
    html_table_end(os);
    http_puts(os, "<center>");
    html_submit(os, "Save Changes");
    http_puts_line(os, "</center>");
    html_form_end(os);
}

void job_list(Out* os) {
    html_table_start(os, -1, 1, 0, 3, nullptr);
    html_table_title(os, 8, "Queued Mail");
    html_tr_start(os);
    for (const char* h : {"Job#", "Stat", "Size", "Date", "Time", "Host", "From", "To"})
        html_th_text(os, h);
    html_tr_end(os);
    for (const SmtpJob* j = g_smtp_jobs; j; j = list_next(j)) {
        html_tr_start(os);
        char href[64];
        std::snprintf(href, sizeof href, "smtp?page=mqueue&job=%s", j->name);
        html_td_link(os, href, j->name);
        html_td_text(os, j->in_progress ? "L" : " ");
        html_td_int(os, static_cast<int>(j->size));
        html_td_text(os, util_fmt_ddmmyy(j->created));
        html_td_text(os, util_fmt_hhmm(j->created));
        html_td_text(os, j->host);
        html_td_text(os, j->sender);
        html_td_start(os);
        for (const Mbuf* b = j->recipients; b; b = list_next(b)) {
            html_escape(os, reinterpret_cast<const char*>(b->data));
            if (list_next(b)) http_puts(os, "<br>");
        }
        html_td_end(os);
        html_tr_end(os);
    }
    html_table_end(os);
}

void job_detail(Out* os, const SmtpJob* j) {
    html_form_open(os, "post", "smtp", nullptr, nullptr);
    html_hidden(os, "page", "mqueue");
    html_hidden(os, "update", j->name);
    html_table_start(os, -1, 0, 0, 3, nullptr);
    char title[64];
    std::snprintf(title, sizeof title, "Details of SMTP Job %s", j->name);
    html_table_title(os, 2, title);
    html_row_caption_int(os, "Message Size:", static_cast<long>(j->size));
    html_row_caption(os, "Message Creation Date:", util_fmt_ddmmyy(j->created));
    html_row_caption(os, "Message Creation Time:", util_fmt_hhmm(j->created));
    labelled_input(os, "Target Host:", "host", 40, 64, j->host,
                   "Hostname or IP address of destination SMTP server (required)", true);
    labelled_input(os, "Sender:", "from", 40, 64, j->sender,
                   "Originator's full email address (required)", true);
    const char* first = j->recipients ? reinterpret_cast<const char*>(j->recipients->data) : "";
    labelled_input(os, "Primary Recipient:", "to", 40, 64, first,
                   "Primary recipient's full email address (required)", true);
    html_tr_start(os);
    html_caption_cell(os, "Additional Recipients:");
    html_td_start(os);
    http_puts(os, "<textarea name=\"extra\" cols=64 rows=10 wrap=hard title=\"Optional list of "
                  "additional recipients (one per line) \">");
    for (const Mbuf* b = j->recipients ? list_next(j->recipients) : nullptr; b; b = list_next(b)) {
        html_escape(os, reinterpret_cast<const char*>(b->data));
        http_puts(os, "\n");
    }
    http_puts(os, "</textarea>");
    html_td_end(os);
    html_tr_end(os);
    char path[PATH_LEN];
    if (FILE* f = std::fopen(smtp_job_path(path, sizeof path, j->name, "err"), "r")) {
        char line[80] = "";
        if (std::fgets(line, sizeof line, f)) util_rtrim(line);
        std::fclose(f);
        html_row_caption(os, "Last Error:", line);
    }
    html_table_end(os);
    http_puts(os, "<center>");
    http_puts(os,
              "<input type=\"submit\" class=\"warning\" form=\"deleteForm\" value=\"Delete Job\">");
    http_puts(os, "<a class=\"button\" href=\"smtp?page=mqueue\">Back to Job List</a>");
    http_printf(os, "<a class=\"button\" href=\"smtp?%s=%s&%s=%s\">View message</a>", "page",
                "mqueue", "view", j->name);
    html_submit(os, "Save Changes");
    http_puts_line(os, "</center>");
    html_form_end(os);
    html_form_open(os, "post", "smtp", "deleteForm", nullptr);
    html_hidden(os, "page", "mqueue");
    html_hidden(os, "delete", j->name);
    html_form_end(os);
}

// The detail form applied: host, sender and recipients, then N.wrk again.
void job_update(SmtpJob* j) {
    char host[SMTP_JOB_ADDR_MAX + 1], from[SMTP_JOB_ADDR_MAX + 1];
    util_strncpy(host, j->host, SMTP_JOB_ADDR_MAX);
    util_strncpy(from, j->sender, SMTP_JOB_ADDR_MAX);
    if (const char* v = form_var_value("host")) util_strncpy(host, v, SMTP_JOB_ADDR_MAX);
    if (const char* v = form_var_value("from")) util_strncpy(from, v, SMTP_JOB_ADDR_MAX);
    // Whatever goes into the envelope must be one address each.
    if (!host[0] || !smtp_address_ok(host) || (from[0] && !smtp_address_ok(from))) return;
    Mbuf* rcpts = nullptr;
    if (const char* to = form_var_value("to")) {
        if (!to[0] || !smtp_address_ok(to)) return;
        mbuf_enqueue_copy(&rcpts, to, static_cast<int>(std::strlen(to)) + 1);
        const char* extra = form_var_value("extra");
        int count = 1;
        while (extra && *extra) {
            size_t n = std::strcspn(extra, "\n");
            char line[SMTP_JOB_ADDR_MAX + 2];
            bool fits = n <= SMTP_JOB_ADDR_MAX + 1;
            if (fits) {
                std::memcpy(line, extra, n);
                line[n] = 0;
                util_rtrim(line);
            }
            if (!fits || (line[0] && !smtp_address_ok(line)) || count >= SMTP_JOB_RCPT_MAX) {
                mbuf_free_chain(&rcpts);
                return;
            }
            if (line[0]) {
                mbuf_enqueue_copy(&rcpts, line, static_cast<int>(std::strlen(line)) + 1);
                count++;
            }
            extra += n;
            if (*extra) extra++;
        }
    }
    std::strcpy(j->host, host);
    std::strcpy(j->sender, from);
    if (rcpts) {
        mbuf_free_chain(&j->recipients);
        j->recipients = rcpts;
    }
    smtp_job_write(j);
}

void job_text(Out* os, const char* name) {
    char path[PATH_LEN];
    FILE* f = util_is_digits(name) && std::strlen(name) <= SMTP_JOB_NAME_MAX
                  ? std::fopen(smtp_job_path(path, sizeof path, name, "txt"), "r")
                  : nullptr;
    if (!f) {
        http_puts_line(os, "<script>alert('Message Not Found!');</script>");
        return;
    }
    html_table_start(os, -1, 0, 0, 3, nullptr);
    char title[64];
    std::snprintf(title, sizeof title, "Text of SMTP Job %s", name);
    html_table_title(os, 1, title);
    html_tr_td_start(os);
    http_puts(os, "<textarea name=\"text\" cols=80 rows=10 wrap=hard>");
    char line[1024];
    while (std::fgets(line, sizeof line, f))
        html_escape(os, line);
    std::fclose(f);
    http_puts(os, "</textarea>");
    html_td_tr_end(os);
    html_table_end(os);
    http_puts(os, "<center><a class=\"button\" href=\"smtp?page=mqueue\">Back</a></center>");
    http_crlf(os);
}

void mqueue_page(Out* os, const HttpRequest* rq) {
    if (const char* name = form_var_value("job")) {
        if (const SmtpJob* j = smtp_job_find(name)) return job_detail(os, j);
    }
    if (const char* name = form_var_value("update")) {
        if (SmtpJob* j = smtp_job_find(name)) {
            if (may_change(rq)) job_update(j);
            return job_detail(os, j);
        }
    }
    if (const char* name = form_var_value("view")) return job_text(os, name);
    if (const char* name = form_var_value("delete")) {
        SmtpJob* j = smtp_job_find(name);
        if (j && may_change(rq) && !j->in_progress) smtp_job_delete(j);
    }
    job_list(os);
}

// ctx: the page's target.
void client_row(const SmtpClientView* v, void* ctx) {
    Out* os = static_cast<Out*>(ctx);
    html_tr_start(os);
    html_td_int(os, v->number);
    html_td_text(os, v->process);
    html_td_text(os, util_fmt_hhmmss(v->started));
    html_td_text(os, v->connection);
    html_td_text(os, v->job);
    html_tr_end(os);
}

void status_page(Out* os) {
    html_table_start(os, -1, 0, 0, 3, nullptr);
    html_table_title(os, 2, "Status Summary");
    html_row_caption_int(os, "Current Incoming Sessions:", static_cast<long>(g_stats.smtp_srv_now));
    html_row_caption_int(os, "Current Outgoing Sessions:", smtp_clients_running());
    html_table_end(os);
    if (g_stats.smtp_srv_now) {
        html_br(os);
        html_table_start(os, -1, 1, 0, 3, nullptr);
        html_table_title(os, 6, "Current Incoming Sessions");
        html_tr_start(os);
        for (const char* h : {"Sess#", "Start-time", "Idle", "Link", "User", "State"})
            html_th_text(os, h);
        html_tr_end(os);
        for (Session* s = g_sessions; s; s = list_next(s)) {
            if (s->kind != KD_SMTP) continue;
            html_tr_start(os);
            html_td_int(os, s->number);
            html_td_text(os, util_fmt_ddmm_hhmm(s->login_time));
            html_td_text(os, util_fmt_age(static_cast<long>(pms_now()) - s->last_activity));
            char href[32];
            std::snprintf(href, sizeof href, "/users?id=%d", s->number);
            if (s->uplink.kind == SK_CON)
                html_td_text(os, stream_kind_name(s->uplink.kind));
            else
                html_td_link(os, href, stream_kind_name(s->uplink.kind));
            html_td_text(os, s->uplink.name);
            html_td_int(os, smtp_srv_data_state(s));
            html_tr_end(os);
        }
        html_table_end(os);
    }
    if (smtp_clients_running()) {
        html_br(os);
        html_table_start(os, -1, 1, 0, 3, nullptr);
        html_table_title(os, 5, "Current Forwarding Sessions");
        html_tr_start(os);
        for (const char* h : {"ID", "Name", "Start-Time", "Downlink", "Job"})
            html_th_text(os, h);
        html_tr_end(os);
        smtp_clients_each(client_row, os);
        html_table_end(os);
    }
}
} // namespace

void smtp_web_page(Out* os, HttpRequest* rq, const char* page) {
    const char* p = page ? page : "status";
    if (std::strcmp(p, "config") != 0 && std::strcmp(p, "mqueue") != 0 &&
        std::strcmp(p, "stats") != 0)
        p = "status";
    menu(os, p);
    if (std::strcmp(p, "config") == 0)
        config_page(os, rq);
    else if (std::strcmp(p, "mqueue") == 0)
        mqueue_page(os, rq);
    else if (std::strcmp(p, "stats") == 0)
        stats_html_page(os, 10, rq->session ? rq->session->level : 0);
    else
        status_page(os);
}
