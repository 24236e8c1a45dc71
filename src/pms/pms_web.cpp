// The users' web mail ("/pms", "/mobile/pms"): the message list, reading,
// composing, replying, forwarding, deleting and marking unread. The
// mailbox's access rules decide what is listed and opened, exactly as in a
// mailbox session. Every stored text is escaped by the HTML writers; a
// change (send, delete, unread) is made only by a POST from the node's own
// pages, so another site's page cannot act in the user's name.
#include "pms/pms_web.h"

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

int level() {
    return pms_api_level();
}

bool may_change(const HttpRequest* rq) {
    return rq && rq->method == HM_POST && !rq->foreign_page;
}

// A script page line that shows the text and goes back in the history
// (texts are the module's own constants).
void alert_back(const char* text) {
    http_printf("<script>alert(\"%s\");history.back();</script>\r\n", text);
}

void line(const char* text) {
    html_escape(text);
    html_br();
}

void hidden_number(const char* name, unsigned number) {
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    html_hidden(name, n);
}

// A one-button form; POST for changes.
void button(const char* method, const char* label, const char* name, unsigned number,
            const char* style = nullptr) {
    html_form_open(method, TARGET, nullptr, nullptr);
    if (name) hidden_number(name, number);
    char extra[64] = "";
    if (style) std::snprintf(extra, sizeof extra, "style=\"%s\"", style);
    html_input("submit", nullptr, 0, 0, 0, label, style ? extra : nullptr);
    html_form_end();
    html_nbsp(2);
}

void delete_form(unsigned number) {
    button("post", "Delete", "delete", number, "background:#ff9999");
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

void header_row() {
    html_tr_start();
    for (const char* h : {"Msg#", "TS", "Size", "Rcvd", "To"})
        html_th_text(h);
    if (g_cfg.pms_type >= 4) html_th_text("At");
    for (const char* h : {"From", "Subject"})
        html_th_text(h);
    html_tr_end();
}

void msg_row(const PmsMessage* m, unsigned highlight) {
    if (m->number == highlight)
        http_puts("<tr style=\"background:#dddddd\">");
    else
        html_tr_start();
    http_printf("<td><a name=\"%u\"></a>%u</td>", m->number, m->number);
    html_td_printf("%c%c", m->type, m->status);
    html_td_int(m->size);
    // The formatters share no buffer between calls, but each keeps one.
    char date[16];
    util_strncpy(date, util_fmt_ddmmyy(m->received), sizeof date - 1);
    char when[40];
    std::snprintf(when, sizeof when, "%s %s", date, util_fmt_hhmm(m->received));
    html_td_text(when);
    html_td_text(m->to);
    if (g_cfg.pms_type >= 4) html_td_text(m->at[0] ? util_call_base(m->at) : "");
    html_td_text(m->from);
    char href[40];
    std::snprintf(href, sizeof href, "%s?read=%u", TARGET, m->number);
    html_td_link(href, m->subject);
    html_tr_end();
}

void button_bar(const char* user) {
    struct Bar {
        const char* label;
        const char* name;
        const char* value;
    } bar[] = {{"Personal", "type", "P"}, {"Bulletins", "type", "B"},   {"All", "type", "*"},
               {"To Me", "to", user},     {"From Me", "from", user},    {"Unread", "status", "U"},
               {"Create", "create", "Y"}, {"Refresh", nullptr, nullptr}};
    http_puts_line("<style>form {display:inline}</style>");
    for (const Bar& b : bar) {
        if (b.name)
            html_form_hidden_button("get", TARGET, b.label, b.name, b.value);
        else
            html_form_button("get", TARGET, b.label);
        html_nbsp(1);
    }
    html_brs(2);
}

void list(const char* user, unsigned highlight) {
    button_bar(user);
    const char* t = form_var_value("type");
    const char* s = form_var_value("status");
    char type = t && *t ? static_cast<char>(std::toupper(static_cast<unsigned char>(*t))) : '*';
    char status = s && *s ? static_cast<char>(std::toupper(static_cast<unsigned char>(*s))) : '*';
    const char* to = form_var_value("to");
    const char* from = form_var_value("from");
    int lv = level();
    bool open = false;
    for (PmsMessage* m = newest(); m; m = message_before(m)) {
        if (type == PMS_TYPE_P && m->type == PMS_TYPE_B) continue;
        if (type == PMS_TYPE_B && m->type != PMS_TYPE_B) continue;
        if (to && *to && strcasecmp(to, m->to) != 0) continue;
        if (from && *from && strcasecmp(from, m->from) != 0) continue;
        if (status == 'U' && (m->type == PMS_TYPE_B || m->status != PMS_ST_NEW)) continue;
        if (!pms_msg_listable(m, user, lv, false)) continue;
        if (!open) {
            html_table_start(100, 0, 0, 5, nullptr);
            header_row();
            open = true;
        }
        msg_row(m, highlight);
    }
    if (open)
        html_table_end();
    else
        line("No Messages");
}

void mobile_list(const char* user) {
    http_puts_line("<h3>Messages</h3>");
    html_table_start(100, -1, -1, 5, nullptr);
    long today = static_cast<long>(g_node_time / 86400);
    int lv = level();
    for (PmsMessage* m = newest(); m; m = message_before(m)) {
        if (!pms_msg_listable(m, user, lv, false)) continue;
        html_tr_start();
        html_td_start();
        http_puts("<b>");
        html_escape(m->from);
        http_puts(" to ");
        html_escape(m->to);
        if (m->at[0]) {
            http_puts(" @ ");
            html_escape(util_call_base(m->at));
        }
        http_puts("</b>");
        html_td_end();
        http_puts("<td align=\"right\">");
        html_escape(static_cast<long>(m->received / 86400) == today ? util_fmt_hhmm(m->received)
                                                                    : util_fmt_ddmm(m->received));
        html_td_end();
        html_tr_end();
        http_puts("<tr><td colspan=\"2\">");
        char href[40];
        std::snprintf(href, sizeof href, "/pms?read=%u", m->number);
        html_link(href, m->subject);
        http_puts_line("</td></tr>");
    }
    html_table_end();
}

enum Action { READ, REPLY, FORWARD, DELETE, UNREAD };
constexpr const char* k_action_words[] = {"read", "reply", "forward", "delete", "unread"};

// The message, or null after the line saying why not.
PmsMessage* access(unsigned number, const char* user, Action action) {
    PmsMessage* m = number && number <= PMS_NUMBER_MAX ? pms_msg_find(number) : nullptr;
    int lv = level();
    // Held mail does not exist below sysop.
    if (m && m->status == PMS_ST_HELD && !pms_may_see_held(lv)) m = nullptr;
    if (!m) {
        char text[64];
        std::snprintf(text, sizeof text, "Message %u does not exist!", number);
        line(text);
        return nullptr;
    }
    bool allowed;
    if (action == READ || action == REPLY || action == FORWARD)
        allowed = pms_msg_text_visible(m, user, lv);
    else // a bulletin too goes only by its sender, its addressee or a sysop
        allowed = pms_msg_access(m, user, lv);
    if (!allowed) {
        char text[80];
        std::snprintf(text, sizeof text, "You are not authorised to %s this message!",
                      k_action_words[action]);
        line(text);
        return nullptr;
    }
    return m;
}

void msg_head(const PmsMessage* m) {
    http_printf(
        "<b>Msg#:</b>&nbsp;%u&nbsp;&nbsp;<b>Stat:</b>&nbsp;%c%c&nbsp;&nbsp;<b>Rcvd:</b>&nbsp;",
        m->number, m->type, m->status);
    html_escape(util_fmt_date_time(m->received));
    http_puts("<br>\r\n<b>From:</b>&nbsp;");
    html_escape(m->from);
    http_puts("&nbsp;&nbsp;<b>To:</b>&nbsp;");
    html_escape(m->to);
    if (m->at[0]) {
        http_puts(" @ ");
        html_escape(m->at);
    }
    http_puts("<br>\r\n<b>Subject:</b>&nbsp;");
    html_escape(m->subject);
    http_puts("\r\n");
}

void msg_view(PmsMessage* m) {
    if (!pms_msg_load_body(m)) {
        char text[48];
        std::snprintf(text, sizeof text, "Error loading message %u!", m->number);
        line(text);
        return;
    }
    http_puts_line("<style>form  {display:inline}</style>");
    http_puts_line("<div style=\"background:#dddddd;border-radius:10px;padding:10px\">");
    button("get", "Create", "create", 0);
    button("get", "Reply", "reply", m->number);
    button("get", "Forward", "forward", m->number);
    delete_form(m->number);
    button("post", "Mark Unread", "unread", m->number);
    if (const PmsMessage* prev = message_before(m)) button("get", "Previous", "read", prev->number);
    button("get", "Up", nullptr, 0);
    if (const PmsMessage* next = list_next(static_cast<const PmsMessage*>(m)))
        button("get", "Next", "read", next->number);
    http_puts_line("<hr>");
    msg_head(m);
    http_puts_line("</div>");
    http_puts_line("<div style=\"padding:10px\">");
    for (const Mbuf* b = m->body; b; b = list_next(b))
        html_put_text(reinterpret_cast<const char*>(b->data));
    http_puts_line("</div>");
    pms_msg_release_body(m);
}

void read_page(const char* user, unsigned number) {
    http_puts_line("<div style=\"background:white;padding:10px\">");
    if (PmsMessage* m = access(number, user, READ)) {
        msg_view(m);
        int lv = level();
        if ((m->status == PMS_ST_NEW && strcasecmp(m->to, user) == 0) ||
            (strcasecmp(m->to, "SYSOP") == 0 && lv >= LEVEL_SYSOP))
            pms_msg_mark_read(m);
    }
    http_puts_line("</div>");
}

// The quoted header lines of a reply or a forward.
void quote_original(PmsMessage* m, const char* word) {
    char text[160];
    std::snprintf(text, sizeof text, "\n\n--------%s Message --------\nFrom: %s\nDate: %s\n", word,
                  m->from, util_fmt_ddmm_hhmm(m->received));
    html_escape(text);
    std::snprintf(text, sizeof text, "To: %s%s%s\nSubject: %s\n", m->to, m->at[0] ? " @ " : "",
                  m->at, m->subject);
    html_escape(text);
    if (!pms_msg_load_body(m)) return;
    for (const Mbuf* b = m->body; b; b = list_next(b))
        html_escape(reinterpret_cast<const char*>(b->data));
    pms_msg_release_body(m);
}

enum FormKind { NEW_MSG = 0, REPLY_MSG = 1, FORWARD_MSG = 2 };

void compose(FormKind kind, PmsMessage* m) {
    http_puts_line("<div style=\"background:white;padding:10px\">");
    char title[64];
    if (kind == NEW_MSG)
        std::snprintf(title, sizeof title, "Create New Message:");
    else
        std::snprintf(title, sizeof title,
                      "%s Message %u:", kind == REPLY_MSG ? "Reply to" : "Forward", m->number);
    html_bold(title);
    html_br();
    html_form_open("post", TARGET, nullptr, nullptr);
    http_puts_line("<div style=\"background:#ddeeff;padding:5px\">");
    http_puts("To: ");
    html_input("text", "to", 6, 6, 0, kind == REPLY_MSG ? m->from : "",
               "title=\"Destination callsign or topic\" required");
    http_puts("<span title=\"Destination BBS or distribution area\">@: </span>");
    html_input("text", "at", 20, 32, 0, "", nullptr);
    http_puts("Type: <select name=\"msgtype\"><option value=\"P\" selected>Private</option>"
              "<option value=\"B\">Bulletin</option></select>\r\n");
    char subject[PMS_SUBJECT_MAX + 8] = "";
    if (kind == FORWARD_MSG)
        std::snprintf(subject, sizeof subject, "Fwd:%s", m->subject);
    else if (kind == REPLY_MSG)
        std::snprintf(subject, sizeof subject, "%s%s",
                      strncasecmp(m->subject, "Re:", 3) == 0 ? "" : "Re:", m->subject);
    http_puts("Subject: ");
    html_input("text", "subject", 40, PMS_SUBJECT_MAX, 0, subject, nullptr);
    http_puts_line("</div>");
    // A stored text that holds "</textarea>" stays inside the textarea:
    // everything in it is escaped.
    http_puts("<textarea name=\"MsgBody\" rows=\"18\" cols=\"80\">");
    if (kind != NEW_MSG) quote_original(m, kind == REPLY_MSG ? "Original" : "Forwarded");
    http_puts_line("</textarea><br>");
    http_puts_line("<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
    http_puts_line("<input type=\"submit\" name=\"send\" value=\"Send\">");
    html_form_end();
    html_form_open("get", TARGET, "cancelForm", nullptr);
    if (kind == NEW_MSG)
        html_hidden("list", "0");
    else
        hidden_number("read", m->number);
    html_form_end();
    http_puts_line("</div>");
}

void ok_box(const char* text) {
    html_form_open("get", TARGET, nullptr, nullptr);
    html_table_start(-1, 1, 0, 50, nullptr);
    html_tr_td_start();
    http_puts("<center>");
    html_escape(text);
    html_brs(3);
    html_submit("Ok");
    http_puts("</center>");
    html_td_tr_end();
    html_table_end();
    html_form_end();
}

void send(const char* user) {
    const char* type = form_var_value("msgtype");
    const char* to = form_var_value("to");
    const char* at = form_var_value("at");
    const char* subject = form_var_value("subject");
    const char* text = form_var_value("MsgBody");
    if (!type || !to || !at || !subject || !text || !type[0] || !to[0] || !user[0] || !subject[0] ||
        !text[0]) {
        alert_back("Error: A required field is missing!");
        return;
    }
    if (std::strcmp(type, "P") != 0 && std::strcmp(type, "B") != 0) {
        alert_back("Error: Unsupported message type!");
        return;
    }
    int lv = level();
    if (type[0] == PMS_TYPE_B && lv == LEVEL_GUEST) {
        alert_back("Error: Guests are not allowed to send bulletins!");
        return;
    }
    char address[PMS_AT_MAX + 20];
    char word[PMS_AT_MAX + 1] = "";
    if (at[0]) util_get_word(at, PMS_AT_MAX, word);
    std::snprintf(address, sizeof address, "%.12s%s%s", to, word[0] ? "@" : "", word);
    JsonPair pairs[5] = {{const_cast<char*>("from"), const_cast<char*>(user)},
                         {const_cast<char*>("to"), address},
                         {const_cast<char*>("type"), const_cast<char*>(type)},
                         {const_cast<char*>("subject"), const_cast<char*>(subject)},
                         {const_cast<char*>("text"), const_cast<char*>(text)}};
    unsigned number = 0;
    int rc = pms_msg_create_json(user, 5, pairs, &number, g_cur_session ? g_cur_session->number : 0,
                                 false);
    if (rc == -6) {
        alert_back("Error: To field is not PMScall or 'SYSOP'!");
        return;
    }
    if (rc < 0) {
        alert_back(rc == -2 ? "Error: No memory, please try again!"
                            : "Error: A required field is missing!");
        return;
    }
    char done[40];
    std::snprintf(done, sizeof done, "Message %u saved", number);
    ok_box(done);
}

unsigned number_var(const char* name) {
    long n = form_var_long(name, 0);
    return n > 0 && n <= PMS_NUMBER_MAX ? static_cast<unsigned>(n) : 0;
}
} // namespace

void pms_web_user(HttpRequest* rq, const char* user, int mobile) {
    static const char refused[] = "Changes are made with the page's own buttons.";
    if (form_var_find("read")) {
        read_page(user, number_var("read"));
        return;
    }
    if (form_var_find("reply")) {
        if (PmsMessage* m = access(number_var("reply"), user, REPLY)) compose(REPLY_MSG, m);
        return;
    }
    if (form_var_find("forward")) {
        if (PmsMessage* m = access(number_var("forward"), user, FORWARD)) compose(FORWARD_MSG, m);
        return;
    }
    if (form_var_find("create")) {
        compose(NEW_MSG, nullptr);
        return;
    }
    unsigned highlight = 0;
    bool del = form_var_find("delete") != nullptr;
    if (del || form_var_find("unread")) {
        unsigned n = number_var(del ? "delete" : "unread");
        if (!may_change(rq)) {
            line(refused);
        } else if (PmsMessage* m = access(n, user, del ? DELETE : UNREAD)) {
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
        if (may_change(rq))
            send(user);
        else
            line(refused);
        return;
    }
    if (mobile)
        mobile_list(user);
    else
        list(user, highlight);
}
