// The users' web mail ("/pms", "/mobile/pms"): the message list, reading,
// composing, replying, forwarding, deleting and marking unread. The
// mailbox's access rules decide what is listed and opened, exactly as in a
// mailbox session. Every stored text is escaped by the HTML writers; a
// change (send, delete, unread) is made only by a POST from the node's own
// pages, so another site's page cannot act in the user's name.
#include "pms/pms_web.h"
#include "pms/pms_web_msg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/command.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_api.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
constexpr const char* TARGET = "pms";
constexpr const char* SYSOP_TARGET = "/bbsmsgs";

void hidden_number(Out* os, const char* name, unsigned number) {
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    html_hidden(os, name, n);
}

// A one-button form; POST for changes.
void button(Out* os, const char* target, const char* method, const char* label, const char* name,
            unsigned number, const char* style = nullptr) {
    html_form_open(os, method, target, nullptr, nullptr);
    if (name) hidden_number(os, name, number);
    char extra[64] = "";
    if (style) std::snprintf(extra, sizeof extra, "style=\"%s\"", style);
    html_input(os, "submit", nullptr, 0, 0, 0, label, style ? extra : nullptr);
    html_form_end(os);
    html_nbsp(os, 2);
}

PmsMessage* message_before(const PmsMessage* m) {
    return m == g_pms.messages ? nullptr : reinterpret_cast<PmsMessage*>(m->links.prev);
}

PmsMessage* newest() {
    PmsMessage* last = g_pms.messages;
    while (last && list_next(last))
        last = list_next(last);
    return last;
}

void button_bar(Out* os, const char* user) {
    struct Bar {
        const char* label;
        const char* name;
        const char* value;
    } bar[] = {{"Personal", "type", "P"}, {"Bulletins", "type", "B"},   {"All", "type", "*"},
               {"To Me", "to", user},     {"From Me", "from", user},    {"Unread", "status", "U"},
               {"Create", "create", "Y"}, {"Refresh", nullptr, nullptr}};
    http_puts_line(os, "<style>form {display:inline}</style>");
    for (const Bar& b : bar) {
        if (b.name)
            html_form_hidden_button(os, "get", TARGET, b.label, b.name, b.value);
        else
            html_form_button(os, "get", TARGET, b.label);
        html_nbsp(os, 1);
    }
    html_brs(os, 2);
}

void list(Out* os, Session* caller, const char* user, unsigned highlight) {
    button_bar(os, user);
    const char* t = form_var_value("type");
    const char* s = form_var_value("status");
    char type = t && *t ? static_cast<char>(std::toupper(static_cast<unsigned char>(*t))) : '*';
    char status = s && *s ? static_cast<char>(std::toupper(static_cast<unsigned char>(*s))) : '*';
    const char* to = form_var_value("to");
    const char* from = form_var_value("from");
    int lv = pms_api_level(caller);
    bool open = false;
    for (PmsMessage* m = newest(); m; m = message_before(m)) {
        if (type == PMS_TYPE_P && m->type == PMS_TYPE_B) continue;
        if (type == PMS_TYPE_B && m->type != PMS_TYPE_B) continue;
        if (to && *to && strcasecmp(to, m->to) != 0) continue;
        if (from && *from && strcasecmp(from, m->from) != 0) continue;
        if (status == 'U' && (m->type == PMS_TYPE_B || m->status != PMS_ST_NEW)) continue;
        if (!pms_msg_listable(m, user, lv, false)) continue;
        if (!open) {
            html_table_start(os, 100, 0, 0, 5, nullptr);
            pms_web_msg_header_row(os, PMS_ROW_USER);
            open = true;
        }
        pms_web_msg_row(os, m, PMS_ROW_USER, highlight);
    }
    if (open)
        html_table_end(os);
    else
        pms_web_line(os, "No Messages");
}

void mobile_list(Out* os, Session* caller, const char* user) {
    http_puts_line(os, "<h3>Messages</h3>");
    html_table_start(os, 100, -1, -1, 5, nullptr);
    long today = static_cast<long>(g_node_time / 86400);
    int lv = pms_api_level(caller);
    for (PmsMessage* m = newest(); m; m = message_before(m)) {
        if (!pms_msg_listable(m, user, lv, false)) continue;
        html_tr_start(os);
        html_td_start(os);
        http_puts(os, "<b>");
        html_escape(os, m->from);
        http_puts(os, " to ");
        html_escape(os, m->to);
        if (m->at[0]) {
            http_puts(os, " @ ");
            html_escape(os, util_call_base(m->at));
        }
        http_puts(os, "</b>");
        html_td_end(os);
        http_puts(os, "<td align=\"right\">");
        html_escape(os, static_cast<long>(m->received / 86400) == today
                            ? util_fmt_hhmm(m->received)
                            : util_fmt_ddmm(m->received));
        html_td_end(os);
        html_tr_end(os);
        http_puts(os, "<tr><td colspan=\"2\">");
        char href[40];
        std::snprintf(href, sizeof href, "/pms?read=%u", m->number);
        html_link(os, href, m->subject);
        http_puts_line(os, "</td></tr>");
    }
    html_table_end(os);
}

constexpr const char* k_action_words[] = {"read", "reply", "forward", "delete", "unread"};

void read_page(Out* os, Session* caller, const char* user, unsigned number) {
    http_puts_line(os, "<div style=\"background:white;padding:10px\">");
    if (PmsMessage* m = pms_web_access(os, caller, number, user, PMS_WEB_READ)) {
        pms_web_msg_view(os, m, false);
        int lv = pms_api_level(caller);
        if ((m->status == PMS_ST_NEW && strcasecmp(m->to, user) == 0) ||
            (strcasecmp(m->to, "SYSOP") == 0 && lv >= LEVEL_SYSOP))
            pms_msg_mark_read(m);
    }
    http_puts_line(os, "</div>");
}

// The quoted header lines of a reply or a forward.
void quote_original(Out* os, PmsMessage* m, const char* word) {
    char text[160];
    std::snprintf(text, sizeof text, "\n\n--------%s Message --------\nFrom: %s\nDate: %s\n", word,
                  m->from, util_fmt_ddmm_hhmm(m->received));
    html_escape(os, text);
    std::snprintf(text, sizeof text, "To: %s%s%s\nSubject: %s\n", m->to, m->at[0] ? " @ " : "",
                  m->at, m->subject);
    html_escape(os, text);
}

// The stored body, escaped (a "</textarea>" in it stays text); false when
// it cannot be read.
bool body_escaped(Out* os, PmsMessage* m) {
    if (!pms_msg_load_body(m)) return false;
    for (const Mbuf* b = m->body; b; b = list_next(b))
        html_escape(os, reinterpret_cast<const char*>(b->data));
    pms_msg_release_body(m);
    return true;
}

void type_select(Out* os, char type) {
    bool b = type == PMS_TYPE_B;
    http_printf(os,
                "Type: <select name=\"msgtype\"><option value=\"P\"%s>Private</option>"
                "<option value=\"B\"%s>Bulletin</option></select>\r\n",
                b ? "" : " selected", b ? " selected" : "");
}

void status_select(Out* os, char status) {
    static const struct {
        char value;
        const char* label;
    } k_states[] = {{PMS_ST_NEW, "N (unread/unfwded)"},   {PMS_ST_FWD, "$ (awaiting fwd)"},
                    {PMS_ST_DONE, "F (forwarded)"},       {PMS_ST_READ, "R (read)"},
                    {PMS_ST_FAILED, "X (failed to fwd)"}, {PMS_ST_HELD, "H (held)"}};
    if (status == ' ' || !status) status = PMS_ST_NEW;
    http_puts(os, "Status: <select name=\"status\">");
    for (const auto& st : k_states)
        http_printf(os, "<option value=\"%c\"%s>%s</option>", st.value,
                    st.value == status ? " selected" : "", st.label);
    http_puts_line(os, "</select>");
}
} // namespace

bool pms_web_may_change(const HttpRequest* rq) {
    return rq && rq->method == HM_POST && !rq->foreign_page;
}

void pms_web_refused(Out* os) {
    pms_web_line(os, "Changes are made with the page's own buttons.");
}

void pms_web_line(Out* os, const char* text) {
    html_escape(os, text);
    html_br(os);
}

void pms_web_alert_back(Out* os, const char* text) {
    http_printf(os, "<script>alert(\"%s\");history.back();</script>\r\n", text);
}

unsigned pms_web_number(const char* name) {
    long n = form_var_long(name, 0);
    return n > 0 && n <= PMS_NUMBER_MAX ? static_cast<unsigned>(n) : 0;
}

PmsMessage* pms_web_access(Out* os, Session* caller, unsigned number, const char* user,
                           PmsWebAction action) {
    PmsMessage* m = number && number <= PMS_NUMBER_MAX ? pms_msg_find(number) : nullptr;
    int lv = pms_api_level(caller);
    // Held mail does not exist below sysop.
    if (m && m->status == PMS_ST_HELD && !pms_may_see_held(lv)) m = nullptr;
    if (!m) {
        char text[64];
        std::snprintf(text, sizeof text, "Message %u does not exist!", number);
        pms_web_line(os, text);
        return nullptr;
    }
    bool allowed;
    if (action == PMS_WEB_READ || action == PMS_WEB_REPLY || action == PMS_WEB_FORWARD)
        allowed = pms_msg_text_visible(m, user, lv);
    else // a bulletin too goes only by its sender, its addressee or a sysop
        allowed = pms_msg_access(m, user, lv);
    if (!allowed) {
        char text[80];
        std::snprintf(text, sizeof text, "You are not authorised to %s this message!",
                      k_action_words[action]);
        pms_web_line(os, text);
        return nullptr;
    }
    return m;
}

void pms_web_msg_header_row(Out* os, int kind) {
    html_tr_start(os);
    for (const char* h : {kind == PMS_ROW_SYSOP ? "Edit#" : "Msg#", "TS", "Size", "Rcvd", "To"})
        html_th_text(os, h);
    if (g_cfg.pms_type >= 4) html_th_text(os, "At");
    for (const char* h : {"From", "Subject"})
        html_th_text(os, h);
    html_tr_end(os);
}

void pms_web_msg_row(Out* os, const PmsMessage* m, int kind, unsigned highlight) {
    if (m->number == highlight)
        http_puts(os, "<tr style=\"background:#dddddd\">");
    else
        html_tr_start(os);
    if (kind == PMS_ROW_SYSOP)
        http_printf(os, "<td><a name=\"%u\"></a><a href=\"/bbsmsgs?edit=%u\">%u</a></td>",
                    m->number, m->number, m->number);
    else
        http_printf(os, "<td><a name=\"%u\"></a>%u</td>", m->number, m->number);
    html_td_printf(os, "%c%c", m->type, m->status);
    html_td_int(os, m->size);
    // The formatters share no buffer between calls, but each keeps one.
    char date[16];
    util_strncpy(date, util_fmt_ddmmyy(m->received), sizeof date - 1);
    char when[40];
    std::snprintf(when, sizeof when, "%s %s", date, util_fmt_hhmm(m->received));
    html_td_text(os, when);
    html_td_text(os, m->to);
    if (g_cfg.pms_type >= 4) html_td_text(os, m->at[0] ? util_call_base(m->at) : "");
    html_td_text(os, m->from);
    char href[40];
    std::snprintf(href, sizeof href, "%s?%s=%u", kind == PMS_ROW_USER ? TARGET : SYSOP_TARGET,
                  kind == PMS_ROW_USER    ? "read"
                  : kind == PMS_ROW_SYSOP ? "view"
                                          : "review",
                  m->number);
    html_td_link(os, href, m->subject);
    html_tr_end(os);
}

void pms_web_msg_head(Out* os, const PmsMessage* m) {
    http_printf(
        os, "<b>Msg#:</b>&nbsp;%u&nbsp;&nbsp;<b>Stat:</b>&nbsp;%c%c&nbsp;&nbsp;<b>Rcvd:</b>&nbsp;",
        m->number, m->type, m->status);
    html_escape(os, util_fmt_date_time(m->received));
    http_puts(os, "<br>\r\n<b>From:</b>&nbsp;");
    html_escape(os, m->from);
    http_puts(os, "&nbsp;&nbsp;<b>To:</b>&nbsp;");
    html_escape(os, m->to);
    if (m->at[0]) {
        http_puts(os, " @ ");
        html_escape(os, m->at);
    }
    http_puts(os, "<br>\r\n<b>Subject:</b>&nbsp;");
    html_escape(os, m->subject);
    http_puts(os, "\r\n");
}

void pms_web_msg_view(Out* os, PmsMessage* m, bool sysop) {
    if (!pms_msg_load_body(m)) {
        char text[48];
        std::snprintf(text, sizeof text, "Error loading message %u!", m->number);
        pms_web_line(os, text);
        return;
    }
    const char* target = sysop ? SYSOP_TARGET : TARGET;
    const char* step = sysop ? "view" : "read";
    http_puts_line(os, "<style>form  {display:inline}</style>");
    http_puts_line(os, "<div style=\"background:#dddddd;border-radius:10px;padding:10px\">");
    if (sysop) {
        button(os, target, "get", "Edit", "edit", m->number);
        if (m->status == PMS_ST_HELD)
            button(os, target, "post", "Release", "unhold", m->number);
        else
            button(os, target, "post", "Hold", "hold", m->number);
    } else {
        button(os, target, "get", "Create", "create", 0);
    }
    button(os, target, "get", "Reply", "reply", m->number);
    button(os, target, "get", "Forward", "forward", m->number);
    pms_web_delete_form(os, target, m->number);
    if (!sysop) button(os, target, "post", "Mark Unread", "unread", m->number);
    if (const PmsMessage* prev = message_before(m))
        button(os, target, "get", "Previous", step, prev->number);
    button(os, target, "get", "Up", nullptr, 0);
    if (const PmsMessage* next = list_next(static_cast<const PmsMessage*>(m)))
        button(os, target, "get", "Next", step, next->number);
    if (sysop) button(os, target, "get", "Export to File", "export", m->number);
    http_puts_line(os, "<hr>");
    pms_web_msg_head(os, m);
    http_puts_line(os, "</div>");
    http_puts_line(os, "<div style=\"padding:10px\">");
    for (const Mbuf* b = m->body; b; b = list_next(b))
        html_put_text(os, reinterpret_cast<const char*>(b->data));
    http_puts_line(os, "</div>");
    pms_msg_release_body(m);
}

void pms_web_msg_form(Out* os, int kind, PmsMessage* m, bool sysop) {
    if (kind != PMS_FORM_NEW && !m) {
        pms_web_alert_back(os, "Error!");
        return;
    }
    bool edit = kind == PMS_FORM_EDIT;
    const char* target = sysop ? "bbsmsgs" : TARGET;
    http_puts_line(os, "<div style=\"background:white;padding:10px\">");
    char title[64];
    if (kind == PMS_FORM_NEW)
        std::snprintf(title, sizeof title, "Create New Message:");
    else
        std::snprintf(title, sizeof title, "%s Message %u:",
                      kind == PMS_FORM_REPLY     ? "Reply to"
                      : kind == PMS_FORM_FORWARD ? "Forward"
                                                 : "Edit",
                      m->number);
    html_bold(os, title);
    html_br(os);
    html_form_open(os, "post", target, nullptr, nullptr);
    http_puts_line(os, "<div style=\"background:#ddeeff;padding:5px\">");
    http_puts(os, "To: ");
    html_input(os, "text", "to", 6, 6, 0,
               edit                     ? m->to
               : kind == PMS_FORM_REPLY ? m->from
                                        : "",
               "title=\"Destination callsign or topic\" required");
    http_puts(os, "<span title=\"Destination BBS or distribution area\">@: </span>");
    html_input(os, "text", "at", 20, 32, 0, edit ? m->at : "", nullptr);
    type_select(os, edit ? m->type : PMS_TYPE_P);
    char subject[PMS_SUBJECT_MAX + 8] = "";
    if (kind == PMS_FORM_FORWARD)
        std::snprintf(subject, sizeof subject, "Fwd:%s", m->subject);
    else if (kind == PMS_FORM_REPLY)
        std::snprintf(subject, sizeof subject, "%s%s",
                      strncasecmp(m->subject, "Re:", 3) == 0 ? "" : "Re:", m->subject);
    else if (edit)
        util_strncpy(subject, m->subject, sizeof subject - 1);
    http_puts(os, "Subject: ");
    html_input(os, "text", "subject", 40, PMS_SUBJECT_MAX, 0, subject, nullptr);
    if (edit) {
        html_br(os);
        http_puts(os, "From: ");
        html_input(os, "text", "from", 6, 6, 0, m->from, nullptr);
        status_select(os, m->status);
        hidden_number(os, "update", m->number);
        html_submit(os, "Update");
    }
    http_puts_line(os, "</div>");
    // A stored text that holds "</textarea>" stays inside the textarea:
    // everything in it is escaped.
    // A newline right after the tag is dropped by the browser, so a text
    // that begins with an empty line keeps it.
    http_puts(os, "<textarea name=\"MsgBody\" rows=\"18\" cols=\"80\">\n");
    if (kind == PMS_FORM_REPLY || kind == PMS_FORM_FORWARD)
        quote_original(os, m, kind == PMS_FORM_REPLY ? "Original" : "Forwarded");
    if (kind != PMS_FORM_NEW) body_escaped(os, m);
    http_puts_line(os, "</textarea><br>");
    http_puts_line(os, "<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
    if (edit)
        html_submit(os, "Save Changes");
    else
        http_puts_line(os, "<input type=\"submit\" name=\"send\" value=\"Send\">");
    html_form_end(os);
    if (edit) {
        html_nbsp(os, 10);
        pms_web_delete_form(os, SYSOP_TARGET, m->number);
    }
    html_form_open(os, "get", target, "cancelForm", nullptr);
    if (kind == PMS_FORM_NEW)
        html_hidden(os, "list", "0");
    else
        hidden_number(os, sysop ? "view" : "read", m->number);
    html_form_end(os);
    http_puts_line(os, "</div>");
}

void pms_web_ok_box(Out* os, const char* text, const char* target, const char* field,
                    const char* value) {
    html_form_open(os, "get", target, nullptr, nullptr);
    if (field) html_hidden(os, field, value);
    html_table_start(os, -1, 1, 0, 50, nullptr);
    html_tr_td_start(os);
    http_puts(os, "<center>");
    html_escape(os, text);
    html_brs(os, 3);
    html_submit(os, "Ok");
    http_puts(os, "</center>");
    html_td_tr_end(os);
    html_table_end(os);
    html_form_end(os);
}

void pms_web_delete_form(Out* os, const char* target, unsigned number, bool back_to_held) {
    html_form_open(os, "post", target, nullptr, nullptr);
    hidden_number(os, "delete", number);
    if (back_to_held) html_hidden(os, "held", "y");
    html_input(os, "submit", nullptr, 0, 0, 0, "Delete", "style=\"background:#ff9999\"");
    html_form_end(os);
    html_nbsp(os, 2);
}

void pms_web_send(Out* os, Session* caller, const char* sender, bool sysop) {
    const char* type = form_var_value("msgtype");
    const char* to = form_var_value("to");
    const char* at = form_var_value("at");
    const char* subject = form_var_value("subject");
    const char* text = form_var_value("MsgBody");
    if (!type || !to || !at || !subject || !text || !type[0] || !to[0] || !sender[0] ||
        !subject[0] || !text[0]) {
        pms_web_alert_back(os, "Error: A required field is missing!");
        return;
    }
    if (std::strcmp(type, "P") != 0 && std::strcmp(type, "B") != 0) {
        pms_web_alert_back(os, "Error: Unsupported message type!");
        return;
    }
    int lv = pms_api_level(caller);
    if (type[0] == PMS_TYPE_B && lv == LEVEL_GUEST) {
        pms_web_alert_back(os, "Error: Guests are not allowed to send bulletins!");
        return;
    }
    char address[PMS_AT_MAX + 20];
    char word[PMS_AT_MAX + 1] = "";
    if (at[0]) util_get_word(at, PMS_AT_MAX, word);
    std::snprintf(address, sizeof address, "%.12s%s%s", to, word[0] ? "@" : "", word);
    JsonPair pairs[5] = {{const_cast<char*>("from"), const_cast<char*>(sender)},
                         {const_cast<char*>("to"), address},
                         {const_cast<char*>("type"), const_cast<char*>(type)},
                         {const_cast<char*>("subject"), const_cast<char*>(subject)},
                         {const_cast<char*>("text"), const_cast<char*>(text)}};
    unsigned number = 0;
    int rc = pms_msg_create_json(sender, lv, 5, pairs, &number, pms_api_session(caller), false);
    if (rc == -6) {
        pms_web_alert_back(os, "Error: To field is not PMScall or 'SYSOP'!");
        return;
    }
    if (rc < 0) {
        pms_web_alert_back(os, rc == -2 ? "Error: No memory, please try again!"
                                        : "Error: A required field is missing!");
        return;
    }
    char done[40];
    std::snprintf(done, sizeof done, "Message %u saved", number);
    pms_web_ok_box(os, done, sysop ? SYSOP_TARGET : TARGET, nullptr, nullptr);
}

void pms_web_user(Out* os, HttpRequest* rq, const char* user, int mobile) {
    if (form_var_find("read")) {
        read_page(os, rq->session, user, pms_web_number("read"));
        return;
    }
    if (form_var_find("reply")) {
        if (PmsMessage* m =
                pms_web_access(os, rq->session, pms_web_number("reply"), user, PMS_WEB_REPLY))
            pms_web_msg_form(os, PMS_FORM_REPLY, m, false);
        return;
    }
    if (form_var_find("forward")) {
        if (PmsMessage* m =
                pms_web_access(os, rq->session, pms_web_number("forward"), user, PMS_WEB_FORWARD))
            pms_web_msg_form(os, PMS_FORM_FORWARD, m, false);
        return;
    }
    if (form_var_find("create")) {
        pms_web_msg_form(os, PMS_FORM_NEW, nullptr, false);
        return;
    }
    unsigned highlight = 0;
    bool del = form_var_find("delete") != nullptr;
    if (del || form_var_find("unread")) {
        unsigned n = pms_web_number(del ? "delete" : "unread");
        if (!pms_web_may_change(rq)) {
            pms_web_refused(os);
        } else if (PmsMessage* m = pms_web_access(os, rq->session, n, user,
                                                  del ? PMS_WEB_DELETE : PMS_WEB_UNREAD)) {
            if (del) {
                pms_msg_kill(m);
            } else if (m->status == PMS_ST_READ) {
                // Only read mail becomes unread: held, forwarded or failed
                // mail keeps its status.
                pms_msg_mark_unread(m);
                highlight = n;
            }
        }
    } else if (form_var_find("send")) {
        if (pms_web_may_change(rq))
            pms_web_send(os, rq->session, user, false);
        else
            pms_web_refused(os);
        return;
    }
    if (mobile)
        mobile_list(os, rq->session, user);
    else
        list(os, rq->session, user, highlight);
}
