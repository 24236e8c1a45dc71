// The sysop's mailbox pages ("/bbs..."): the menu, the status page, the
// configuration page with its PMS.CFG writer, and the live log with the
// day's mailbox history. A setting changes only by a POST from the node's
// own pages, and what is written to PMS.CFG is the value as parsed, so a
// form field cannot add lines of its own to the file.
#include "pms/pms_web.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <strings.h>

#include "base/config.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_admin.h"
#include "pms/pms_file.h"
#include "pms/pms_fwd.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_screen.h"
#include "pms/pms_session.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
bool may_change(const HttpRequest* rq) {
    return rq && rq->method == HM_POST && !rq->foreign_page;
}

void menu(Out* os, int selected) {
    static const struct {
        const char* href;
        const char* label;
    } items[] = {{"bbsconfig", "Configuration"}, {"bbsfwd", "Forwarding"}, {"bbslog", "LiveLog"},
                 {"bbsmsgs", "Messages"},        {"bbstatus", "Status"},   {"bbsusers", "Users"},
                 {"bbswp", "White Pages"}};
    http_puts_line(os, "<center>");
    html_table_start(os, -1, -1, -1, -1, "menu");
    html_th_class(os, 7, "banner2");
    http_printf(os, " %s Administration", g_cfg.pms_type == 4 ? "BBS" : "PMS");
    html_th_tr_end(os);
    http_puts_line(os, "<tr align=\"center\">");
    int n = 1;
    for (const auto& item : items)
        html_menu_item(os, item.href, item.label, n++ == selected);
    http_puts_line(os, "</tr></table></center>");
    html_br(os);
}

// ---- status ----

void status_page(Out* os) {
    pms_users_load();
    int incoming = 0, outgoing = 0;
    for (const Session* s = g_sessions; s; s = s->next)
        incoming += (s->kind == KD_PMS || s->kind == KD_BBS) && s->app_data;
    for (const PmsFwdSession* f = g_pms_fwd_sessions; f; f = list_next(f))
        outgoing++;
    html_data_table_start(os);
    html_table_title(os, 2, "Status Summary");
    html_row_caption_int(os, "Current Incoming Sessions:", incoming);
    html_row_caption_int(os, "Current Outgoing Sessions:", outgoing);
    http_printf(os,
                "<tr><td><a href=\"/bbsmsgs?held=y\"><b>Messages Held for Review:</b></a></td>"
                "<td>%d</td></tr>\r\n",
                pms_held_count());
    if (!outgoing) pms_fwd_queues_purge();
    int jobs = 0;
    for (const PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
        jobs += list_count(q->jobs);
    html_row_caption_int(os, "Msgs Queued for Forwarding:", jobs);
    html_row_caption_int(os, "Total Messages:", list_count(g_pms.messages));
    html_row_caption_int(os, "Registered Users:", list_count(g_pms_users));
    html_row_caption_int(os, "White Pages Entries:", list_count(g_pms_wp));
    html_table_end(os);
    html_br(os);
    if (incoming) {
        html_data_table_start(os);
        html_table_title(os, 7, "Current Incoming Sessions");
        html_tr_start(os);
        for (const char* h : {"Sess#", "Start-time", "Idle", "Link", "User", "Flags", "State"})
            html_th_text(os, h);
        html_tr_end(os);
        for (const Session* s = g_sessions; s; s = s->next) {
            if ((s->kind != KD_PMS && s->kind != KD_BBS) || !s->app_data) continue;
            const PmsSession* ps = static_cast<const PmsSession*>(s->app_data);
            html_tr_start(os);
            html_td_int(os, s->number);
            html_td_text(os, util_fmt_ddmm_hhmm(ps->connect_time));
            html_td_text(os, util_fmt_age(static_cast<long>(g_node_time) - s->last_activity));
            const char* kind = stream_kind_name(s->uplink.kind);
            if (s->uplink.kind == SK_CON) {
                html_td_text(os, kind);
            } else {
                char href[32];
                std::snprintf(href, sizeof href, "/users?id=%d", s->number);
                html_td_link(os, href, kind);
            }
            html_td_text(os, s->uplink.name);
            html_td_printf(os, "%u", ps->mode);
            html_td_int(os, ps->state);
            html_tr_end(os);
        }
        html_table_end(os);
        html_br(os);
    }
    if (outgoing) {
        html_data_table_start(os);
        html_table_title(os, 4, "Current Forwarding Sessions");
        html_tr_start(os);
        for (const char* h : {"ID", "Queue", "Qlen", "Downlink"})
            html_th_text(os, h);
        html_tr_end(os);
        for (const PmsFwdSession* f = g_pms_fwd_sessions; f; f = list_next(f)) {
            html_tr_start(os);
            html_td_int(os, f->number);
            html_td_text(os, f->queue ? f->queue->call : "");
            html_td_int(os, f->queue ? list_count(f->queue->jobs) : 0);
            html_td_text(os, f->conn.name);
            html_tr_end(os);
        }
        html_table_end(os);
        html_br(os);
    }
    html_data_table_start(os);
    html_table_title(os, 7, "Recent Incoming Sessions");
    html_tr_start(os);
    for (const char* h : {"Callsign", "Last-Seen", "Mins", "Read", "Sent", "BytesTo", "BytesFrom"})
        html_th_text(os, h);
    html_tr_end(os);
    for (const PmsJlistEntry* e = g_pms_jlist; e; e = list_next(e)) {
        html_tr_start(os);
        char href[40];
        std::snprintf(href, sizeof href, "/bbsusers?detail=%s", e->call);
        html_td_link(os, href, e->call);
        html_td_text(os, util_fmt_date_time(e->last_on));
        html_td_printf(os, "%u", e->last_duration / 60);
        html_td_printf(os, "%u", e->msgs_read);
        html_td_printf(os, "%u", e->msgs_sent);
        html_td_printf(os, "%u", e->bytes_sent);
        html_td_printf(os, "%u", e->bytes_received);
        html_tr_end(os);
    }
    html_table_end(os);
}

// ---- configuration ----

enum SettingKind { NUMBER, CALLSIGN, LIST, CHECKBOX };
struct Setting {
    const char* field;
    const char* keyword;
    SettingKind kind;
    int32_t* number;
};
const Setting k_settings[] = {
    {"hkint", "HousekeepInterval", NUMBER, &g_pms_cfg.housekeep_interval},
    {"renum", "AutoRenumber", NUMBER, &g_pms_cfg.auto_renumber},
    {"maxpu", "MaxAgePU", NUMBER, &g_pms_cfg.max_age_pu},
    {"maxpr", "MaxAgePR", NUMBER, &g_pms_cfg.max_age_pr},
    {"maxpf", "MaxAgePF", NUMBER, &g_pms_cfg.max_age_pf},
    {"maxbul", "MaxAgeB", NUMBER, &g_pms_cfg.max_age_b},
    {"maxmidage", "MaxAgeMid", NUMBER, &g_pms_cfg.max_age_mid},
    {"fwdint", "ForwardInterval", NUMBER, &g_pms_cfg.forward_interval},
    {"maxprp", "MaxFwdFails", NUMBER, &g_pms_cfg.max_fwd_fails},
    {"maxfwd", "MaxFwds", NUMBER, &g_pms_cfg.max_fwds},
    {"maxunpro", "MaxUnprotos", NUMBER, &g_pms_cfg.max_unprotos},
    {"sysop", "SysopCallsign", CALLSIGN, nullptr},
    {"wpto", "WpUpdateTo", LIST, nullptr},
    {"kick", "FwdKickOnRcv", CHECKBOX, &g_pms_cfg.fwd_kick_on_rcv},
    {"popk", "AllowKillByPop3", CHECKBOX, &g_pms_cfg.allow_kill_by_pop3},
    {"hash", "ReplaceHash", CHECKBOX, &g_pms_cfg.replace_hash},
    {"hate", "EnableHATEAOS", CHECKBOX, &g_pms_cfg.enable_hateoas},
    {"wpfilt", "WpFilter", CHECKBOX, &g_pms_cfg.wp_filter},
    {"unpro", "FbbUnprotos", CHECKBOX, &g_pms_cfg.fbb_unprotos},
};

// The WpUpdateTo list as one text: the items joined with ",".
void list_text(char* out, size_t size) {
    out[0] = 0;
    size_t n = 0;
    for (const Mbuf* b = g_pms_cfg.wp_update_to; b; b = list_next(b)) {
        int w = std::snprintf(out + n, size - n, "%s%.*s", n ? "," : "", b->count,
                              reinterpret_cast<const char*>(b->data));
        if (w < 0 || static_cast<size_t>(w) >= size - n) break;
        n += static_cast<size_t>(w);
    }
}

// Applies the first setting the form carries; nothing for a value that
// is no valid setting.
void apply_setting() {
    for (const Setting& s : k_settings) {
        const char* v = form_var_value(s.field);
        if (!v) continue;
        char text[256];
        if (s.kind == NUMBER || s.kind == CHECKBOX) {
            if (!std::isdigit(static_cast<unsigned char>(v[0]))) return;
            long n = std::strtol(v, nullptr, 10);
            if (n < 0 || n > INT32_MAX) return;
            *s.number = static_cast<int32_t>(n);
            std::snprintf(text, sizeof text, "%ld", n);
        } else if (s.kind == CALLSIGN) {
            char word[8];
            util_get_word(v, 6, word);
            util_strupr(word);
            for (const char* p = word; *p; p++)
                if (!std::isalnum(static_cast<unsigned char>(*p))) return;
            util_strncpy(g_pms_cfg.sysop_callsign, word, sizeof g_pms_cfg.sysop_callsign - 1);
            util_strncpy(text, word, sizeof text - 1);
        } else {
            // One word of printable characters: the list's own separators.
            util_get_word(v, sizeof text - 1, text);
            for (const char* p = text; *p; p++)
                if (static_cast<unsigned char>(*p) < ' ') return;
            mbuf_free_chain(&g_pms_cfg.wp_update_to);
            cfg_parse_list(&g_pms_cfg.wp_update_to, text);
        }
        pms_cfg_write_setting(s.keyword, text);
        return;
    }
}

void number_form(Out* os, const char* field, const char* label, int size, int max,
                 const char* value, const char* title) {
    http_puts(os, "<form method=\"post\" action=\"/bbsconfig\" style=\"display:inline-block\">");
    http_printf(os, "<label title=\"%s\">", title);
    html_escape(os, label);
    http_puts(os, " ");
    html_input(os, "text", field, size, max, 0, value, nullptr);
    http_puts(os, "</label>");
    html_submit(os, "Update");
    html_form_end(os);
}

void number_setting(Out* os, const char* field, const char* label, int size, int max,
                    const char* title) {
    for (const Setting& s : k_settings)
        if (std::strcmp(s.field, field) == 0) {
            char value[16];
            std::snprintf(value, sizeof value, "%d", *s.number);
            number_form(os, field, label, size, max, value, title);
        }
    html_brs(os, 2);
}

void checkbox_setting(Out* os, const char* field, const char* label, const char* title) {
    for (const Setting& s : k_settings) {
        if (std::strcmp(s.field, field) != 0) continue;
        http_printf(os, "<form method=\"post\" action=\"/bbsconfig\" title=\"%s\">", title);
        html_checkbox_full(os, nullptr, field, field, "1", *s.number != 0);
        html_label_for(os, label, field);
        html_hidden(os, field, "0");
        html_submit(os, "Update");
        html_form_end(os);
    }
    html_br(os);
}

void info_field(Out* os, const char* name, const char* label, int size, const char* value,
                const char* title) {
    http_printf(os, "<label title=\"%s\">", title);
    html_escape(os, label);
    http_puts(os, " ");
    html_input(os, "text", name, size, size, 0, value, "readonly");
    http_puts(os, "</label>\r\n");
}

void fieldset(Out* os, const char* legend) {
    http_puts(os, "<tr><td><fieldset><legend>");
    html_escape(os, legend);
    http_puts_line(os, "</legend>");
}

void fieldset_end(Out* os) {
    http_puts_line(os, "</fieldset></td></tr>");
}

void config_page(Out* os, const HttpRequest* rq) {
    if (may_change(rq)) apply_setting();
    html_table_start(os, 85, 0, 0, 5, nullptr);
    html_table_title(os, 1, "Mailbox Configuration");
    fieldset(os, "AX25 / Netrom Identity etc.");
    char qual[8];
    std::snprintf(qual, sizeof qual, "%d", g_cfg.pms_qual);
    info_field(os, "pmscall", "Mailbox Callsign", 6, g_pmscall,
               "Primary system identifier - must not be the same as NodeCall, and must not "
               "include an SSID. Set in QUARNEL.CFG");
    info_field(os, "pmsalias", "Mailbox Alias", 6, g_pmsalias,
               "Secondary identifier (friendly name), primarily for NetRom. Set in QUARNEL.CFG");
    info_field(os, "pmsqual", "Netrom Quality", 3, qual,
               "NetRom 'quality' of BBS (0-255). 0 disables NetRom. Set in QUARNEL.CFG");
    html_brs(os, 2);
    info_field(os, "hroute", "Hier Route", 15, g_pmshaddr,
               "String appended to mailbox callsign to form full hierarchical address of the "
               "mailbox. Must begin with a full stop. Set in QUARNEL.CFG");
    number_form(os, "sysop", "Sysop's Callsign:", 6, 6, g_pms_cfg.sysop_callsign,
                "Callsign of the mailbox system operator. Must not include SSID.");
    fieldset_end(os);
    fieldset(os, "Incoming Mail");
    html_link(os, "/bbsconfig?reject=show", "View / Edit Mail Rejection Rules");
    html_br(os);
    html_link(os, "/bbsconfig?hold=show", "View / Edit Mail Holding Rules");
    html_br(os);
    html_link(os, "/bbsconfig?export=show", "View / Edit Mail Export Rules");
    html_brs(os, 2);
    checkbox_setting(os, "wpfilt", "Ignore White Pages data containing invalid callsigns",
                     "Prevents corrupt 'callsigns' containing non-alphanumeric characters from "
                     "entering the White Pages database.");
    checkbox_setting(os, "unpro", "Enable FBB Unproto mail header broadcasts",
                     "Enables broadcasting of message headers on arrival of new mail.");
    number_setting(os, "maxunpro", "Max unproto headers allowed in FBB resync request", 3, 4,
                   "Maximum number of messages backwards that can be requested. Setting this to "
                   "0 disables resync requests.");
    fieldset_end(os);
    fieldset(os, "Mail Forwarding");
    number_setting(os, "fwdint", "Seconds between forwarding/polling 'runs':", 3, 4,
                   "0=initiated by sysop only");
    number_setting(os, "maxprp", "Max failed Message Proposals:", 3, 4,
                   "maximum failed attempts to forward a message");
    number_setting(os, "maxfwd", "Max simultaneous forwarding / polling 'runs':", 3, 4,
                   "Does not include incoming sessions");
    checkbox_setting(os, "kick", "Initiate a forwarding 'run' immediately upon receipt of mail",
                     "If not checked, mail is stored until the next forwarding 'run', which uses "
                     "airtime more efficiently.");
    fieldset_end(os);
    fieldset(os, "Housekeeping");
    number_setting(os, "hkint", "Housekeeping Interval (hours):", 3, 3,
                   "Minimum interval between housekeeping events (0=disable)");
    number_setting(os, "renum", "Auto-renumber after Msg#:", 6, 8,
                   "Renumber messages once this number is reached (0=disable)");
    number_setting(os, "maxpu", "Max days to keep Unread Private Mail:", 3, 4, "(0=unlimited)");
    number_setting(os, "maxpr", "Max days to keep Private Mail that has been read:", 3, 4,
                   "(0=unlimited)");
    number_setting(os, "maxpf", "Max days to keep Private Mail that has been forwarded:", 3, 4,
                   "(0=unlimited)");
    number_setting(os, "maxbul", "Max days to keep Bulletins:", 3, 4, "(0=unlimited)");
    number_setting(os, "maxmidage", "Max days to retain MIDs:", 3, 4, "Message ID lifetime");
    char wpto[256];
    list_text(wpto, sizeof wpto);
    number_form(os, "wpto", "Send White Pages Updates to:", 30, 255, wpto,
                "Comma-separated list of callsigns (no spaces)");
    fieldset_end(os);
    fieldset(os, "Miscellaneous");
    checkbox_setting(os, "popk", "Allow POP3 clients to delete messages",
                     "Uncheck this if you wish to retain copies of messages on the BBS");
    checkbox_setting(os, "hash", "Replace hash with underscore in POP3 / SMTP addresses",
                     "Some email clients don't accept the # character in addresses. This option "
                     "translates hash to underscore on POP3, and underscore back to hash on SMTP");
    checkbox_setting(os, "hate", "Use HATEOAS in mailbox's REST API",
                     "Enables 'Hypermedia as the Engine of Application State' links in REST API. "
                     "This avoids the need for the application to use hard coded hyperlinks.");
    fieldset_end(os);
    html_table_end(os);
}

// ---- live log ----

void log_page(Out* os) {
    http_puts_line(os,
                   "<style>#log-container {font-family: monospace; background: #000; color: #eee;"
                   " text-align: left; border: 1px solid #ccc; padding: 10px; height: 350px;"
                   " overflow-y: scroll; white-space: pre-wrap;}"
                   " .message {margin: 0;} .error {color: red; font-weight: bold;}"
                   " .status {color: grey; font-style: italic;}</style>");
    html_table_start(os, 85, 0, 0, 5, nullptr);
    http_puts_line(os, "<tr><th><center>Live BBS Log</center></th></tr>");
    http_puts_line(os, "<tr><td>Status: <span id=\"status-indicator\" class=\"status\">"
                       "Connecting...</span></td></tr>");
    http_puts_line(os, "<tr><td><div id=\"log-container\"></div></td></tr>");
    html_table_end(os);
    http_puts_line(os, "<script src=\"log-client.js\"></script>");
}
} // namespace

int pms_cfg_write_setting(const char* keyword, const char* value) {
    FILE* in = pms_sysfile_open("PMS.CFG");
    if (!in) return -1; // no file: the value holds in memory only
    PmsRewrite cfg, bak;
    if (pms_rewrite_begin(&cfg, "PMS.CFG") < 0) {
        std::fclose(in);
        return -1;
    }
    bool backup = pms_rewrite_begin(&bak, "PMS.BAK") == 0;
    size_t klen = std::strlen(keyword);
    bool replaced = false;
    char line[256];
    bool cut = false;
    while (pms_read_line(line, sizeof line, in, &cut)) {
        if (backup) pms_rewrite_printf(&bak, "%s%s", line, cut ? "" : "\n");
        if (!replaced && strncasecmp(line, keyword, klen) == 0) {
            pms_rewrite_printf(&cfg, "%s=%s\n", keyword, value);
            replaced = true;
            // The rest of an over-long line belongs to the line replaced.
            while (cut && pms_read_line(line, sizeof line, in, &cut))
                if (backup) pms_rewrite_printf(&bak, "%s%s", line, cut ? "" : "\n");
            continue;
        }
        pms_rewrite_printf(&cfg, "%s%s", line, cut ? "" : "\n");
    }
    std::fclose(in);
    if (!replaced) pms_rewrite_printf(&cfg, "%s=%s\n", keyword, value);
    if (backup) pms_rewrite_commit(&bak);
    return pms_rewrite_commit(&cfg);
}

void pms_web_admin(Out* os, HttpRequest* rq, const char* path) {
    if (std::strstr(path, "/bbsconfig")) {
        menu(os, 1);
        if (form_var_find("reject"))
            pms_admin_reject_page(os, rq);
        else if (form_var_find("hold"))
            pms_admin_hold_page(os, rq);
        else if (!form_var_find("export")) // no export rule editor: the menu only
            config_page(os, rq);
    } else if (std::strstr(path, "/bbsfwd")) {
        menu(os, 2);
        pms_admin_fwd_page(os, rq);
    } else if (std::strstr(path, "/bbslog")) {
        menu(os, 3);
        log_page(os);
    } else if (std::strstr(path, "/bbsmsgs")) {
        menu(os, 4);
        if (pms_admin_msgs_page(os, rq)) status_page(os);
    } else if (std::strstr(path, "/bbsusers")) {
        menu(os, 6);
        pms_admin_users_page(os, rq);
    } else if (std::strstr(path, "/bbswp")) {
        menu(os, 7);
        pms_admin_wp_page(os, rq);
    } else {
        menu(os, 5);
        status_page(os);
    }
}

namespace {
// The day's log being sent to a web log view: the file and where what it
// held when the view opened ends.
struct LogStream {
    FILE* file;
    long end;
};

// The mailbox's lines of about `bytes` more of the log, as events (and no
// more than a few times that read, however few of them are the mailbox's).
bool log_stream_step(Out* os, void* state, int bytes) {
    LogStream* l = static_cast<LogStream*>(state);
    char line[512];
    int written = 0, read = 0;
    while (written < bytes && read < 16 * bytes && std::ftell(l->file) < l->end &&
           std::fgets(line, sizeof line, l->file)) {
        // "hhmmss L TAG: text": the tag field follows the time and level.
        size_t n = std::strlen(line);
        read += static_cast<int>(n);
        while (n && static_cast<unsigned char>(line[n - 1]) <= ' ')
            line[--n] = 0;
        if (n < 14 ||
            (std::strncmp(line + 9, " PMS:", 5) != 0 && std::strncmp(line + 9, "PMSD:", 5) != 0))
            continue;
        for (char* p = line; *p; p++)
            if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
        http_printf(os, "data: %c%c:%c%c:%c%c%s\n\n", line[0], line[1], line[2], line[3], line[4],
                    line[5], line + 6);
        written += static_cast<int>(n) + 4;
    }
    return !std::feof(l->file) && !std::ferror(l->file) && std::ftell(l->file) < l->end;
}

void log_stream_done(void* state) {
    LogStream* l = static_cast<LogStream*>(state);
    std::fclose(l->file);
    mem_free(l);
}
} // namespace

void pms_web_log_stream(Out* os) {
    struct tm tm {};
    plat_localtime(static_cast<time_t>(g_node_time), &tm);
    char path[32];
    std::snprintf(path, sizeof path, "LOG/%02d%02d%02d.log", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday);
    char real[512];
    plat_path(real, sizeof real, path);
    FILE* f = std::fopen(real, "r");
    if (!f) return;
    LogStream* l = mem_new<LogStream>();
    if (!l) {
        std::fclose(f);
        return;
    }
    // Only what the file holds now: the lines sent may themselves be
    // logged, and the file would grow as fast as it is read.
    std::fseek(f, 0, SEEK_END);
    *l = LogStream{f, std::ftell(f)};
    std::rewind(f);
    // A day's log can be long: it goes out as the connection takes it.
    out_feed(os, OutFeed{log_stream_step, log_stream_done, l});
}
