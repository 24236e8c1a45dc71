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

void error_loading(Out* os, unsigned number, bool alert) {
    char text[48];
    std::snprintf(text, sizeof text, "Error loading message %u!", number);
    if (alert)
        pms_web_alert_back(os, text);
    else
        pms_web_line(os, text);
}

// The message with its body readable, else null.
PmsMessage* loadable(unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m || !pms_msg_load_body(m)) return nullptr;
    pms_msg_release_body(m);
    return m;
}

void back_button(Out* os) {
    http_puts_line(os,
                   "<input type=\"button\" value=\"Back / Cancel\" onclick=\"history.back()\">");
}

void hidden_number(Out* os, const char* name, unsigned number) {
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    html_hidden(os, name, n);
}

// A sysop-typed path: '\' as '/'.
void path_var(char* path, size_t size) {
    const char* v = form_var_value("pathname");
    util_strncpy(path, v ? v : "", size - 1);
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
}

// ---- the list ----

void filter_field(Out* os, const char* name, const char* label, const char* title) {
    const char* v = form_var_value(name);
    char extra[80];
    std::snprintf(extra, sizeof extra, "title=\"%s\"", title);
    http_printf(os, "%s ", label);
    html_input(os, "text", name, 6, 6, 0, v ? v : "", extra);
}

void list_page(Out* os) {
    const char* t = form_var_value("type");
    char type = t && *t ? static_cast<char>(std::toupper(static_cast<unsigned char>(*t))) : '*';
    const char* to = form_var_value("to");
    const char* from = form_var_value("from");
    const char* at = form_var_value("at");
    size_t at_len = at ? std::strlen(at) : 0;
    http_puts_line(os, "<style>form  {display:inline}</style>");
    http_puts_line(os, "<div style=\"background:white;padding:10px\">");
    http_puts_line(os, "<div style=\"background:#ddeeff;padding:5px\">");
    html_form_open(os, "get", "bbsmsgs", nullptr, nullptr);
    http_puts(os, "Filters: ");
    filter_field(os, "to", "To:", "Recipient's callsign");
    filter_field(os, "from", "From:", "Sender's callsign");
    filter_field(os, "at", "At:", "Destination BBS or distribution area");
    html_submit(os, "Filter");
    html_form_end(os);
    html_form_button(os, "get", "bbsmsgs", "Clear Filters");
    html_form_hidden_button(os, "get", "bbsmsgs", "New Msg", "create", "y");
    html_form_hidden_button(os, "get", "bbsmsgs", "FileToMsg", "import", "y");
    http_puts_line(os, "</div>");
    html_table_start(os, 100, 0, 0, 5, nullptr);
    http_puts_line(os, "<tr><td colspan=\"8\"><center>(Click on msg number to edit, or subject to "
                       "read the message)</center></td></tr>");
    pms_web_msg_header_row(os, PMS_ROW_SYSOP);
    PmsMessage* m = g_pms.messages;
    while (m && list_next(m))
        m = list_next(m);
    for (; m; m = m == g_pms.messages ? nullptr : reinterpret_cast<PmsMessage*>(m->links.prev)) {
        if (type == PMS_TYPE_P && m->type == PMS_TYPE_B) continue;
        if (type == PMS_TYPE_B && m->type != PMS_TYPE_B) continue;
        if (to && *to && strcasecmp(to, m->to) != 0) continue;
        if (from && *from && strcasecmp(from, m->from) != 0) continue;
        if (at_len && strncasecmp(m->at, at, at_len) != 0) continue;
        pms_web_msg_row(os, m, PMS_ROW_SYSOP, 0);
    }
    html_table_end(os);
    http_puts_line(os, "</div>");
}

// ---- viewing, holding, releasing ----

void view_page(Out* os, unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m) {
        error_loading(os, number, false);
        return;
    }
    http_puts_line(os, "<div style=\"background:white;padding:10px\">");
    pms_web_msg_view(os, m, true);
    http_puts_line(os, "</div>");
}

void hold(Out* os, Session* caller, unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (!m || m->status == PMS_ST_HELD) return;
    PmsMsgEdit e{};
    e.status = "H";
    pms_msg_edit_apply(m, &e, pms_api_session(caller));
    view_page(os, number);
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

void held_list(Out* os) {
    html_table_start(os, 85, 0, 0, 5, nullptr);
    html_table_title(os, 8, "Messages Held For Review");
    pms_web_msg_header_row(os, PMS_ROW_HELD);
    for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
        if (m->status == PMS_ST_HELD) pms_web_msg_row(os, m, PMS_ROW_HELD, 0);
    html_table_end(os);
}

void review_page(Out* os, unsigned number) {
    PmsMessage* m = loadable(number);
    if (!m) {
        error_loading(os, number, true);
        return;
    }
    html_table_start(os, 85, 0, 0, 5, nullptr);
    html_table_title(os, 1, "Review Held Message");
    html_tr_td_start(os);
    pms_web_msg_head(os, m);
    html_td_tr_end(os);
    html_tr_td_start(os);
    http_puts(os, "<b>Reasons for Hold:</b><br>\r\n");
    for (const PmsHeld* h = g_pms_held; h; h = list_next(h)) {
        if (h->number != m->number) continue;
        html_escape(os, h->reason);
        html_br(os);
    }
    html_td_tr_end(os);
    html_tr_td_start(os);
    http_puts(os, "<textarea rows=\"15\" cols=\"80\" readonly>\n");
    if (pms_msg_load_body(m)) {
        for (const Mbuf* b = m->body; b; b = list_next(b))
            html_escape(os, reinterpret_cast<const char*>(b->data));
        pms_msg_release_body(m);
    }
    http_puts_line(os, "</textarea>");
    html_td_tr_end(os);
    http_puts(os, "<tr><td><center>");
    http_puts(os, "<input type=\"submit\" value=\"Delete\" form=\"deleteForm\" "
                  "style=\"background:#ff9999\">");
    html_nbsp(os, 4);
    http_puts(os, "<input type=\"submit\" value=\"Edit\" form=\"editForm\">");
    html_nbsp(os, 4);
    back_button(os);
    html_nbsp(os, 4);
    http_puts(os, "<input type=\"submit\" value=\"Release Message\" form=\"releaseForm\">");
    http_puts_line(os, "</center></td></tr>");
    html_table_end(os);
    html_form_open(os, "post", TARGET, "deleteForm", nullptr);
    hidden_number(os, "delete", m->number);
    html_hidden(os, "held", "y");
    html_form_end(os);
    html_form_open(os, "get", TARGET, "editForm", nullptr);
    hidden_number(os, "edit", m->number);
    html_form_end(os);
    html_form_open(os, "post", TARGET, "releaseForm", nullptr);
    hidden_number(os, "release", m->number);
    html_hidden(os, "held", "y");
    html_form_end(os);
}

// ---- editing and deleting ----

void edit_page(Out* os, unsigned number) {
    PmsMessage* m = loadable(number);
    if (m)
        pms_web_msg_form(os, PMS_FORM_EDIT, m, true);
    else
        error_loading(os, number, false);
}

void save(Out* os, Session* caller, unsigned number) {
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
        error_loading(os, number, false);
    }
    view_page(os, number);
}

void delete_message(Out* os, unsigned number) {
    PmsMessage* m = number ? pms_msg_find(number) : nullptr;
    if (m) {
        pms_msg_kill(m);
        pms_held_save();
    }
    char text[48];
    std::snprintf(text, sizeof text, "Message %u %s", number, m ? "deleted" : "not found!");
    bool held = form_var_find("held") != nullptr;
    pms_web_ok_box(os, text, TARGET, held ? "held" : nullptr, held ? "y" : nullptr);
}

// ---- files ----

void select_options(Out* os, const char* name,
                    std::initializer_list<std::pair<const char*, const char*>> o) {
    http_printf(os, "<select name=\"%s\">", name);
    bool first = true;
    for (const auto& opt : o) {
        http_printf(os, "<option value=\"%s\"%s>%s</option>", opt.first, first ? " selected" : "",
                    opt.second);
        first = false;
    }
    http_puts_line(os, "</select>");
}

void export_form(Out* os, PmsMessage* m) {
    html_form_open(os, "post", TARGET, nullptr, nullptr);
    hidden_number(os, "export", m->number);
    html_table_start(os, -1, 0, 0, 10, nullptr);
    html_table_title(os, 1, "Export Message To File");
    http_puts(os, "<tr><td><div style=\"background: #dddddd; padding:10px; border-radius:5px\">");
    pms_web_msg_head(os, m);
    http_puts_line(os, "</div></td></tr>");
    html_tr_td_start(os);
    char path[32];
    std::snprintf(path, sizeof path, "PMS/msg%u.txt", m->number);
    http_puts(os, "Filename: ");
    html_input(os, "text", "pathname", 40, 255, 0, path,
               "title=\"Filename/path for the exported message\" required");
    html_br(os);
    http_puts(os, "File Creation Mode ");
    select_options(os, "mode",
                   {{"w", "Normal (don't overwrite)"},
                    {"o", "Overwrite Existing File"},
                    {"a", "Append to Existing File"}});
    http_puts(os, "Include Routing Headers ");
    select_options(os, "rlines", {{"0", "None"}, {"1", "Origin only"}, {"2", "All"}});
    http_puts(os, "<label title=\"MBL format includes the original to, from, at, subject and MID "
                  "fields, allowing the message to be re-imported at this, or any other, BBS. If "
                  "this box is not checked, the message is saved as plain text, without the "
                  "'envelope' fields.\"><input type=\"checkbox\" name=\"mbl\"> Use MBL "
                  "Format</label>");
    html_td_tr_end(os);
    http_puts(os, "<tr><td><center>");
    back_button(os);
    html_submit(os, "Save to File");
    http_puts_line(os, "</center></td></tr>");
    html_table_end(os);
    html_form_end(os);
}

void export_page(Out* os, unsigned number, bool may_write) {
    PmsMessage* m = loadable(number);
    if (!m) {
        error_loading(os, number, true);
        return;
    }
    if (!form_var_find("pathname")) {
        export_form(os, m);
        return;
    }
    if (!may_write) {
        pms_web_refused(os);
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
        pms_web_alert_back(os, text);
        return;
    }
    std::snprintf(text, sizeof text, "Msg %u exported to file %s", number, path);
    char n[12];
    std::snprintf(n, sizeof n, "%u", number);
    pms_web_ok_box(os, text, TARGET, "view", n);
}

void import_form(Out* os, const char* path, const char* text) {
    http_puts_line(os, "<div style=\"background:white;padding:10px\">");
    html_bold(os, "Create Message From File");
    html_br(os);
    html_form_open(os, "post", TARGET, nullptr, nullptr);
    http_puts_line(os, "<div style=\"background:#ddeeff;padding:5px\">");
    http_puts(os, "From: ");
    html_input(os, "text", "from", 6, 6, 0, g_pms_cfg.sysop_callsign, "disabled");
    http_puts(os, "To: ");
    html_input(os, "text", "to", 6, 6, 0, "", "title=\"Destination callsign or topic\" required");
    http_puts(os, "@: ");
    html_input(os, "text", "at", 20, 32, 0, "", nullptr);
    http_puts(os, "Type: <select name=\"msgtype\"><option value=\"P\" selected>Private</option>"
                  "<option value=\"B\">Bulletin</option></select>\r\n");
    html_br(os);
    size_t len = std::strlen(path);
    http_puts(os, "Subject: ");
    html_input(os, "text", "subject", 60, 60, 0, len > 40 ? path + len - 40 : path,
               "title=\"Enter a subject: 60 chars max\" required");
    http_puts_line(os, "</div>");
    http_puts(os, "<textarea name=\"MsgBody\" rows=\"20\" cols=\"80\">\n");
    html_escape(os, text);
    http_puts_line(os, "</textarea><br>");
    http_puts_line(os, "<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
    http_puts_line(os, "<input type=\"submit\" name=\"send\" value=\"Send Message\">");
    html_form_end(os);
    html_form_open(os, "get", TARGET, "cancelForm", nullptr);
    html_form_end(os);
    http_puts_line(os, "</div>");
}

void import_page(Out* os, bool may_read) {
    if (!form_var_find("pathname")) {
        html_form_open(os, "post", TARGET, nullptr, nullptr);
        html_hidden(os, "import", "y");
        html_table_start(os, -1, 0, 0, 10, nullptr);
        html_table_title(os, 1, "Create a Message From a File");
        html_tr_td_start(os);
        http_puts(os, "Filename: ");
        html_input(os, "text", "pathname", 40, 255, 0, "",
                   "title=\"Source Filename/path\" required");
        html_td_tr_end(os);
        http_puts(os, "<tr><td><center>");
        back_button(os);
        html_submit(os, "Create Message");
        http_puts_line(os, "</center></td></tr>");
        html_table_end(os);
        html_form_end(os);
        return;
    }
    // Any file the node can read would come into the page: only by the
    // sysop's own form.
    if (!may_read) {
        pms_web_refused(os);
        return;
    }
    char path[PMS_PATH_MAX];
    path_var(path, sizeof path);
    FILE* f = path[0] ? std::fopen(path, "r") : nullptr;
    if (!f) {
        pms_web_alert_back(os, "Can't Open Sounce File!");
        return;
    }
    static char text[IMPORT_MAX + 1];
    size_t n = std::fread(text, 1, IMPORT_MAX, f);
    std::fclose(f);
    if (n == 0) {
        pms_web_alert_back(os, "File is empty!");
        return;
    }
    if (n >= static_cast<size_t>(IMPORT_MAX)) {
        pms_web_alert_back(os, "File is too large!");
        return;
    }
    // A NUL would end the text early in the page.
    for (size_t i = 0; i < n; i++)
        if (text[i] == 0) text[i] = ' ';
    text[n] = 0;
    import_form(os, path, text);
}
} // namespace

bool pms_admin_msgs_page(Out* os, HttpRequest* rq) {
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
        pms_web_refused(os);
        act = LIST;
    }
    unsigned n = act < LIST ? pms_web_number(k_actions[act].name) : 0;
    const char* sysop = g_pms_cfg.sysop_callsign;
    switch (act) {
    case EDIT:
        edit_page(os, n);
        break;
    case VIEW:
        view_page(os, n);
        break;
    case EXPORT: // writes a file: the form's own POST only
        export_page(os, n, may_change);
        break;
    case IMPORT: // reads a file into the page: likewise
        import_page(os, may_change);
        break;
    case UPDATE:
        save(os, rq->session, n);
        break;
    case CREATE:
        pms_web_msg_form(os, PMS_FORM_NEW, nullptr, true);
        break;
    case DELETE:
        delete_message(os, n);
        break;
    case SEND:
        pms_web_send(os, rq->session, sysop, true);
        break;
    case REPLY:
    case FORWARD: {
        bool reply = act == REPLY;
        if (PmsMessage* m =
                pms_web_access(os, rq->session, n, sysop, reply ? PMS_WEB_REPLY : PMS_WEB_FORWARD))
            pms_web_msg_form(os, reply ? PMS_FORM_REPLY : PMS_FORM_FORWARD, m, true);
        break;
    }
    case HOLD:
        hold(os, rq->session, n);
        break;
    case UNHOLD:
        unhold(rq->session, n);
        view_page(os, n);
        break;
    case REVIEW:
        review_page(os, n);
        break;
    case RELEASE:
        unhold(rq->session, n);
        if (!any_held()) return true; // the status summary follows
        held_list(os);
        break;
    case HELD:
        held_list(os);
        break;
    default:
        list_page(os);
        break;
    }
    return false;
}
