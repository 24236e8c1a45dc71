// The sysop's message pages ("/bbsmsgs"): every message listed with
// filters, viewed, edited, held and released, the held messages reviewed,
// messages exported to files and made from files. The rows, header block,
// view page and compose form are the users' mail pages in their sysop
// flavour. Anything that changes the store or touches a file is done only
// by a POST from the node's own pages; every stored text is escaped.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <strings.h>

#include "base/mbuf.h"
#include "base/util.h"
#include "pms/pms_api.h"
#include "pms/pms_cmds.h"
#include "pms/pms_file.h"
#include "pms/pms_screen.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"
#include "pms/pms_web.h"
#include "pms/pms_web_msg.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"

namespace {
constexpr const char* TARGET = "/bbsmsgs";
// Files made into messages stay below this many characters.
constexpr long IMPORT_MAX = 100000;

void error_loading(unsigned number, bool alert) {
    char text[48];
    std::snprintf(text, sizeof text, "Error loading message %u!", number);
    if (alert)
        pms_web_alert_back(text);
    else
        pms_web_line(text);
}

// The message with its body readable, else null.
PmsMessage* loadable(unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m || !pms_msg_load_body(m)) return nullptr;
    pms_msg_release_body(m);
    return m;
}

void back_button() {
    http_puts_line("<input type=\"button\" value=\"Back / Cancel\" onclick=\"history.back()\">");
}

void hidden_number(const char* name, unsigned number) {
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    html_hidden(name, n);
}

// A sysop-typed path: '\' as '/'.
void path_var(char* path, size_t size) {
    const char* v = form_var_value("pathname");
    util_strncpy(path, v ? v : "", size - 1);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
}

// ---- the list ----

void filter_field(const char* name, const char* label, const char* title) {
    const char* v = form_var_value(name);
    char extra[80];
    std::snprintf(extra, sizeof extra, "title=\"%s\"", title);
    http_printf("%s ", label);
    html_input("text", name, 6, 6, 0, v ? v : "", extra);
}

void list_page() {
    const char* t = form_var_value("type");
    char type = t && *t ? static_cast<char>(std::toupper(static_cast<unsigned char>(*t))) : '*';
    const char* to = form_var_value("to");
    const char* from = form_var_value("from");
    const char* at = form_var_value("at");
    size_t at_len = at ? std::strlen(at) : 0;
    http_puts_line("<style>form  {display:inline}</style>");
    http_puts_line("<div style=\"background:white;padding:10px\">");
    http_puts_line("<div style=\"background:#ddeeff;padding:5px\">");
    html_form_open("get", "bbsmsgs", nullptr, nullptr);
    http_puts("Filters: ");
    filter_field("to", "To:", "Recipient's callsign");
    filter_field("from", "From:", "Sender's callsign");
    filter_field("at", "At:", "Destination BBS or distribution area");
    html_submit("Filter");
    html_form_end();
    html_form_button("get", "bbsmsgs", "Clear Filters");
    html_form_hidden_button("get", "bbsmsgs", "New Msg", "create", "y");
    html_form_hidden_button("get", "bbsmsgs", "FileToMsg", "import", "y");
    http_puts_line("</div>");
    html_table_start(100, 0, 0, 5, nullptr);
    http_puts_line("<tr><td colspan=\"8\"><center>(Click on msg number to edit, or subject to "
                   "read the message)</center></td></tr>");
    pms_web_msg_header_row(PMS_ROW_SYSOP);
    PmsMessage* m = g_pms.messages;
    while (m && list_next(m))
        m = list_next(m);
    for (; m; m = m == g_pms.messages ? nullptr : reinterpret_cast<PmsMessage*>(m->links.prev)) {
        if (type == PMS_TYPE_P && m->type == PMS_TYPE_B) continue;
        if (type == PMS_TYPE_B && m->type != PMS_TYPE_B) continue;
        if (to && *to && strcasecmp(to, m->to) != 0) continue;
        if (from && *from && strcasecmp(from, m->from) != 0) continue;
        if (at_len && strncasecmp(m->at, at, at_len) != 0) continue;
        pms_web_msg_row(m, PMS_ROW_SYSOP, 0);
    }
    html_table_end();
    http_puts_line("</div>");
}

// ---- viewing, holding, releasing ----

void view_page(unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m) {
        error_loading(number, false);
        return;
    }
    http_puts_line("<div style=\"background:white;padding:10px\">");
    pms_web_msg_view(m, true);
    http_puts_line("</div>");
}

void hold(Session* caller, unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m || m->status == PMS_ST_HELD) return;
    PmsMsgEdit e{};
    e.status = "H";
    pms_msg_edit_apply(m, &e, pms_api_session(caller));
    view_page(number);
}

// 1 when the message was held and is released now.
bool unhold(Session* caller, unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m || m->status != PMS_ST_HELD) return false;
    pms_msg_unhold(m, pms_api_session(caller));
    pms_held_save();
    return true;
}

bool any_held() {
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (m->status == PMS_ST_HELD) return true;
    return false;
}

void held_list() {
    html_table_start(85, 0, 0, 5, nullptr);
    html_table_title(8, "Messages Held For Review");
    pms_web_msg_header_row(PMS_ROW_HELD);
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (m->status == PMS_ST_HELD) pms_web_msg_row(m, PMS_ROW_HELD, 0);
    html_table_end();
}

void review_page(unsigned number) {
    PmsMessage* m = loadable(number);
    if (!m) {
        error_loading(number, true);
        return;
    }
    html_table_start(85, 0, 0, 5, nullptr);
    html_table_title(1, "Review Held Message");
    html_tr_td_start();
    pms_web_msg_head(m);
    html_td_tr_end();
    html_tr_td_start();
    http_puts("<b>Reasons for Hold:</b><br>\r\n");
    for (const PmsHeld* h = g_pms_held; h; h = list_next(h)) {
        if (h->number != m->number) continue;
        html_escape(h->reason);
        html_br();
    }
    html_td_tr_end();
    html_tr_td_start();
    http_puts("<textarea rows=\"15\" cols=\"80\" readonly>\n");
    if (pms_msg_load_body(m)) {
        for (const Mbuf* b = m->body; b; b = list_next(b))
            html_escape(reinterpret_cast<const char*>(b->data));
        pms_msg_release_body(m);
    }
    http_puts_line("</textarea>");
    html_td_tr_end();
    http_puts("<tr><td><center>");
    http_puts("<input type=\"submit\" value=\"Delete\" form=\"deleteForm\" "
              "style=\"background:#ff9999\">");
    html_nbsp(4);
    http_puts("<input type=\"submit\" value=\"Edit\" form=\"editForm\">");
    html_nbsp(4);
    back_button();
    html_nbsp(4);
    http_puts("<input type=\"submit\" value=\"Release Message\" form=\"releaseForm\">");
    http_puts_line("</center></td></tr>");
    html_table_end();
    html_form_open("post", TARGET, "deleteForm", nullptr);
    hidden_number("delete", m->number);
    html_hidden("held", "y");
    html_form_end();
    html_form_open("get", TARGET, "editForm", nullptr);
    hidden_number("edit", m->number);
    html_form_end();
    html_form_open("post", TARGET, "releaseForm", nullptr);
    hidden_number("release", m->number);
    html_hidden("held", "y");
    html_form_end();
}

// ---- editing and deleting ----

void edit_page(unsigned number) {
    PmsMessage* m = loadable(number);
    if (m)
        pms_web_msg_form(PMS_FORM_EDIT, m, true);
    else
        error_loading(number, false);
}

void save(Session* caller, unsigned number) {
    if (PmsMessage* m = loadable(number)) {
        PmsMsgEdit e{};
        e.type = form_var_value("msgtype");
        e.status = form_var_value("status");
        e.to = form_var_value("to");
        e.at = form_var_value("at");
        e.from = form_var_value("from");
        e.subject = form_var_value("subject");
        e.text = form_var_value("MsgBody");
        // A refused field leaves the message as it was; the view shows it.
        pms_msg_edit_apply(m, &e, pms_api_session(caller));
    } else {
        error_loading(number, false);
    }
    view_page(number);
}

void delete_message(unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (m) {
        pms_msg_kill(m);
        pms_held_save();
    }
    char text[48];
    std::snprintf(text, sizeof text, "Message %u %s", number, m ? "deleted" : "not found!");
    bool held = form_var_find("held") != nullptr;
    pms_web_ok_box(text, TARGET, held ? "held" : nullptr, held ? "y" : nullptr);
}

// ---- files ----

void select_options(const char* name,
                    std::initializer_list<std::pair<const char*, const char*>> o) {
    http_printf("<select name=\"%s\">", name);
    bool first = true;
    for (const auto& opt : o) {
        http_printf("<option value=\"%s\"%s>%s</option>", opt.first, first ? " selected" : "",
                    opt.second);
        first = false;
    }
    http_puts_line("</select>");
}

void export_form(PmsMessage* m) {
    html_form_open("post", TARGET, nullptr, nullptr);
    hidden_number("export", m->number);
    html_table_start(-1, 0, 0, 10, nullptr);
    html_table_title(1, "Export Message To File");
    http_puts("<tr><td><div style=\"background: #dddddd; padding:10px; border-radius:5px\">");
    pms_web_msg_head(m);
    http_puts_line("</div></td></tr>");
    html_tr_td_start();
    char path[32];
    std::snprintf(path, sizeof path, "PMS/msg%u.txt", m->number);
    http_puts("Filename: ");
    html_input("text", "pathname", 40, 255, 0, path,
               "title=\"Filename/path for the exported message\" required");
    html_br();
    http_puts("File Creation Mode ");
    select_options("mode", {{"w", "Normal (don't overwrite)"},
                            {"o", "Overwrite Existing File"},
                            {"a", "Append to Existing File"}});
    http_puts("Include Routing Headers ");
    select_options("rlines", {{"0", "None"}, {"1", "Origin only"}, {"2", "All"}});
    http_puts("<label title=\"MBL format includes the original to, from, at, subject and MID "
              "fields, allowing the message to be re-imported at this, or any other, BBS. If "
              "this box is not checked, the message is saved as plain text, without the "
              "'envelope' fields.\"><input type=\"checkbox\" name=\"mbl\"> Use MBL "
              "Format</label>");
    html_td_tr_end();
    http_puts("<tr><td><center>");
    back_button();
    html_submit("Save to File");
    http_puts_line("</center></td></tr>");
    html_table_end();
    html_form_end();
}

void export_page(unsigned number, bool may_write) {
    PmsMessage* m = loadable(number);
    if (!m) {
        error_loading(number, true);
        return;
    }
    if (!form_var_find("pathname")) {
        export_form(m);
        return;
    }
    if (!may_write) {
        pms_web_refused();
        return;
    }
    char path[PMS_PATH_MAX];
    path_var(path, sizeof path);
    const char* mv = form_var_value("mode");
    char mode = mv && (*mv == 'a' || *mv == 'o' || *mv == 'w') ? *mv : 'w';
    // The writer's modes: W a new file only, O overwrite, else stdio's.
    const char* how = mode == 'w' ? "W" : mode == 'o' ? "O" : "a";
    long start = form_var_long("rlines", 0);
    int rc = pms_msg_export(m, path, how, form_var_find("mbl") ? "M" : "T",
                            start < 0 || start > 2 ? 0 : static_cast<int>(start));
    char text[PMS_PATH_MAX + 48];
    if (rc != 0) {
        std::snprintf(text, sizeof text, "Error %d saving msg %u", rc, number);
        pms_web_alert_back(text);
        return;
    }
    std::snprintf(text, sizeof text, "Msg %u exported to file %s", number, path);
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    pms_web_ok_box(text, TARGET, "view", n);
}

void import_form(const char* path, const char* text) {
    http_puts_line("<div style=\"background:white;padding:10px\">");
    html_bold("Create Message From File");
    html_br();
    html_form_open("post", TARGET, nullptr, nullptr);
    http_puts_line("<div style=\"background:#ddeeff;padding:5px\">");
    http_puts("From: ");
    html_input("text", "from", 6, 6, 0, g_pms_cfg.sysop_callsign, "disabled");
    http_puts("To: ");
    html_input("text", "to", 6, 6, 0, "", "title=\"Destination callsign or topic\" required");
    http_puts("@: ");
    html_input("text", "at", 20, 32, 0, "", nullptr);
    http_puts("Type: <select name=\"msgtype\"><option value=\"P\" selected>Private</option>"
              "<option value=\"B\">Bulletin</option></select>\r\n");
    html_br();
    size_t len = std::strlen(path);
    http_puts("Subject: ");
    html_input("text", "subject", 60, 60, 0, len > 40 ? path + len - 40 : path,
               "title=\"Enter a subject: 60 chars max\" required");
    http_puts_line("</div>");
    http_puts("<textarea name=\"MsgBody\" rows=\"20\" cols=\"80\">\n");
    html_escape(text);
    http_puts_line("</textarea><br>");
    http_puts_line("<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
    http_puts_line("<input type=\"submit\" name=\"send\" value=\"Send Message\">");
    html_form_end();
    html_form_open("get", TARGET, "cancelForm", nullptr);
    html_form_end();
    http_puts_line("</div>");
}

void import_page(bool may_read) {
    if (!form_var_find("pathname")) {
        html_form_open("post", TARGET, nullptr, nullptr);
        html_hidden("import", "y");
        html_table_start(-1, 0, 0, 10, nullptr);
        html_table_title(1, "Create a Message From a File");
        html_tr_td_start();
        http_puts("Filename: ");
        html_input("text", "pathname", 40, 255, 0, "", "title=\"Source Filename/path\" required");
        html_td_tr_end();
        http_puts("<tr><td><center>");
        back_button();
        html_submit("Create Message");
        http_puts_line("</center></td></tr>");
        html_table_end();
        html_form_end();
        return;
    }
    // Any file the node can read would come into the page: only by the
    // sysop's own form.
    if (!may_read) {
        pms_web_refused();
        return;
    }
    char path[PMS_PATH_MAX];
    path_var(path, sizeof path);
    FILE* f = path[0] ? std::fopen(path, "r") : nullptr;
    if (!f) {
        pms_web_alert_back("Can't Open Sounce File!");
        return;
    }
    static char text[IMPORT_MAX + 1];
    size_t n = std::fread(text, 1, IMPORT_MAX, f);
    std::fclose(f);
    if (n == 0) {
        pms_web_alert_back("File is empty!");
        return;
    }
    if (n >= static_cast<size_t>(IMPORT_MAX)) {
        pms_web_alert_back("File is too large!");
        return;
    }
    // A NUL would end the text early in the page.
    for (size_t i = 0; i < n; i++)
        if (text[i] == 0) text[i] = ' ';
    text[n] = 0;
    import_form(path, text);
}
} // namespace

bool pms_admin_msgs_page(HttpRequest* rq) {
    if (pms_api_level(rq->session) <= LEVEL_SYSOP) return false;
    enum Act {
        EDIT,
        VIEW,
        EXPORT,
        IMPORT,
        UPDATE,
        CREATE,
        DELETE,
        SEND,
        REPLY,
        FORWARD,
        HOLD,
        UNHOLD,
        REVIEW,
        RELEASE,
        HELD,
        LIST
    };
    // The first form variable present names the action.
    static constexpr struct {
        const char* name;
        bool changes; // the store: only by a POST from our own pages
    } k_actions[] = {{"edit", false},   {"view", false},    {"export", false}, {"import", false},
                     {"update", true},  {"create", false},  {"delete", true},  {"send", true},
                     {"reply", false},  {"forward", false}, {"hold", true},    {"unhold", true},
                     {"review", false}, {"release", true},  {"held", false}};
    int act = LIST;
    for (int i = 0; i < LIST && act == LIST; i++)
        if (form_var_find(k_actions[i].name)) act = i;
    bool may_change = pms_web_may_change(rq);
    if (act != LIST && k_actions[act].changes && !may_change) {
        pms_web_refused();
        act = LIST;
    }
    unsigned n = act < LIST ? pms_web_number(k_actions[act].name) : 0;
    const char* sysop = g_pms_cfg.sysop_callsign;
    switch (act) {
    case EDIT:
        edit_page(n);
        break;
    case VIEW:
        view_page(n);
        break;
    case EXPORT: // writes a file: the form's own POST only
        export_page(n, may_change);
        break;
    case IMPORT: // reads a file into the page: likewise
        import_page(may_change);
        break;
    case UPDATE:
        save(rq->session, n);
        break;
    case CREATE:
        pms_web_msg_form(PMS_FORM_NEW, nullptr, true);
        break;
    case DELETE:
        delete_message(n);
        break;
    case SEND:
        pms_web_send(rq->session, sysop, true);
        break;
    case REPLY:
    case FORWARD: {
        bool reply = act == REPLY;
        if (PmsMessage* m =
                pms_web_access(rq->session, n, sysop, reply ? PMS_WEB_REPLY : PMS_WEB_FORWARD))
            pms_web_msg_form(reply ? PMS_FORM_REPLY : PMS_FORM_FORWARD, m, true);
        break;
    }
    case HOLD:
        hold(rq->session, n);
        break;
    case UNHOLD:
        unhold(rq->session, n);
        view_page(n);
        break;
    case REVIEW:
        review_page(n);
        break;
    case RELEASE:
        unhold(rq->session, n);
        if (!any_held()) return true; // the status summary follows
        held_list();
        break;
    case HELD:
        held_list();
        break;
    default:
        list_page();
        break;
    }
    return false;
}
