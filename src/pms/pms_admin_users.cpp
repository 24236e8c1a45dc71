// The sysop's pages of the mailbox's users (USERS.DAT) and white pages
// (WP.DAT): lists, a record's form, and adding, saving and deleting,
// which a POST from these pages does and a GET never does. Everything a
// record holds came from outside at some time and is escaped on the page.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/util.h"
#include "pms/pms_admin.h"
#include "pms/pms_store.h"
#include "pms/pms_users.h"
#include "pms/pms_web_msg.h"
#include "pms/pms_wp.h"
#include "web/html.h"
#include "web/http.h"

namespace {

// A form text for a record: no control characters (WP.DAT is a line per
// entry); absent stays null.
bool texts_ok(std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t ? t : ""); *p; p++)
            if (*p < ' ' || *p == 0x7F) return false;
    return true;
}

void link_to(Out* os, const char* base, const char* call, bool lower) {
    char href[48];
    std::snprintf(href, sizeof href, "%s", base);
    char c[8];
    util_strncpy(c, call, sizeof c - 1);
    if (lower) util_strlwr(c);
    pms_admin_url_append(href, sizeof href, c);
    html_link(os, href, call);
}

void td_call_link(Out* os, const char* base, const char* call, bool lower) {
    html_td_start(os);
    link_to(os, base, call, lower);
    html_td_end(os);
}

void td_uint(Out* os, uint32_t n) {
    html_td_printf(os, "%u", n);
}

void text_input(Out* os, const char* name, int size, int max, const char* value,
                const char* title) {
    char extra[96] = "";
    if (title) std::snprintf(extra, sizeof extra, "title=\"%s\"", title);
    html_input(os, "text", name, size, max, 0, value, title ? extra : nullptr);
}

// ---- users ----

void user_add(Out* os, const char* value) {
    PmsUserData d{};
    auto known = [](const char* call) { return pms_user_find(call) != nullptr; };
    if (!pms_admin_new_callsign(os, value, d.call, known, "User already exists!")) return;
    d.page_length = 25;
    pms_user_put(&d);
    pms_users_save();
}

void user_update(Out* os, const char* value) {
    char call[7];
    PmsUser* u = pms_admin_callsign(value, call) ? pms_user_find(call) : nullptr;
    if (!u) {
        pms_web_alert_back(os, "User not found!)");
        return;
    }
    PmsWpUpdate w{"U",
                  form_var_value("homebbs"),
                  form_var_value("hroute"),
                  form_var_value("name"),
                  form_var_value("qth"),
                  form_var_value("zip"),
                  pms_now()};
    if (!texts_ok({w.home, w.route, w.name, w.qth, w.zip})) {
        pms_web_alert_back(os, "Invalid field");
        return;
    }
    if (pms_wp_update(u->data.call, &w) == 0) pms_wp_save();
    PmsUserData d = u->data;
    util_set_bits_long(&d.flags, PMS_USER_BBS, form_var_find("isbbs") != nullptr);
    util_set_bits_long(&d.flags, PMS_USER_COLOUR, form_var_find("ansi") != nullptr);
    pms_user_put(&d);
    pms_users_save();
}

void user_delete(Out*, const char* value) {
    char call[7];
    if (pms_admin_callsign(value, call)) pms_user_delete(call);
}

void detail_row(Out* os, const char* label, const char* field, int size, int max, const char* value,
                const char* title, const char* right, const char* right_value) {
    html_tr_start(os);
    html_td_text(os, label);
    html_td_start(os);
    text_input(os, field, size, max, value, title);
    html_td_end(os);
    html_td_nbsp(os);
    html_td_text(os, right);
    html_td_text(os, right_value);
    html_tr_end(os);
}

const char* number_text(char* buffer, uint32_t n) {
    std::snprintf(buffer, 12, "%u", n);
    return buffer;
}

void checkbox(Out* os, const char* name, const char* label, bool checked) {
    html_checkbox_full(os, nullptr, name, name, "1", checked);
    html_label_for(os, label, name);
}

void user_detail(Out* os, const char* value) {
    char call[7];
    const PmsUser* u = pms_admin_callsign(value, call) ? pms_user_find(call) : nullptr;
    if (!u) {
        pms_web_alert_back(os, "User not found!)");
        return;
    }
    const PmsUserData& d = u->data;
    const PmsWpEntry* e = pms_wp_find(d.call);
    html_form_open(os, "post", "/bbsusers", nullptr, nullptr);
    html_table_start(os, 85, -1, -1, -1, nullptr);
    html_table_title(os, 5, "View / Edit User Record");
    char n[12];
    html_tr_start(os);
    html_td_text(os, "Callsign (click for WP):");
    if (e)
        td_call_link(os, "/bbswp?call=", d.call, false);
    else
        html_td_text(os, d.call);
    html_td_nbsp(os);
    html_td_text(os, "Times On:");
    html_td_text(os, number_text(n, d.times_on));
    html_tr_end(os);
    detail_row(os, "Name:", "name", 12, 12, e ? e->name : "", "12 chars max, no spaces",
               "Last On:", util_fmt_date_time(d.last_on));
    detail_row(os, "QTH:", "qth", 28, 28, e ? e->qth : "", "28 chars max, spaces allowed",
               "Total Duration (mins):", number_text(n, (d.total_time + 30) / 60));
    detail_row(os, "Zip/Locator:", "zip", 7, 7, e ? e->zip : "", "7 chars max",
               "Messages Read:", number_text(n, d.msgs_read));
    detail_row(os, "User's 'Home' BBS:", "homebbs", 6, 6, e ? e->home : "",
               "Callsign excluding hroute (no SSID, 6 chars max)",
               "Messages Posted:", number_text(n, d.msgs_sent));
    detail_row(os, "HRoute of 'Home' BBS:", "hroute", 26, 26, e ? e->route : "",
               "26 chars max. Must start with a dot",
               "Page Length (lines):", number_text(n, static_cast<uint32_t>(d.page_length)));
    http_puts(os, "<tr><td colspan=\"5\">");
    checkbox(os, "ansi", " ANSI Colour Enabled", d.flags & PMS_USER_COLOUR);
    html_nbsp(os, 4);
    checkbox(os, "isbbs", " User is a BBS", d.flags & PMS_USER_BBS);
    http_puts_line(os, "</td></tr>");
    http_puts(os, "<tr><td colspan=\"5\">");
    // Shown, but saving leaves it: nothing in the mailbox reads it.
    checkbox(os, "block", " Block User", d.flags & PMS_USER_BLOCKED);
    http_puts_line(os, "</td></tr>");
    html_table_end(os);
    html_br(os);
    pms_admin_red_submit(os, "Delete User", "deleteForm");
    pms_admin_back_button(os);
    html_hidden(os, "update", d.call);
    html_submit(os, "Save Changes");
    html_form_end(os);
    html_form_open(os, "post", "/bbsusers", "deleteForm", nullptr);
    html_hidden(os, "delete", d.call);
    html_form_end(os);
}

void user_list(Out* os) {
    html_form_open(os, "post", "/bbsusers", nullptr, nullptr);
    html_table_start(os, 85, -1, -1, -1, nullptr);
    html_table_title(os, 7, "Users of This Mailbox");
    html_tr_start(os);
    for (const char* h : {"Callsign", "Name", "#Times", "Last On", "Read", "Posted", "Mins"})
        html_th_text(os, h);
    html_tr_end(os);
    for (const PmsUser* u = g_pms_users; u; u = list_next(u)) {
        const PmsUserData& d = u->data;
        const PmsWpEntry* e = pms_wp_find(d.call);
        html_tr_start(os);
        td_call_link(os, "/bbsusers?detail=", d.call, false);
        html_td_text(os, e ? e->name : "?");
        td_uint(os, d.times_on);
        html_td_text(os, util_fmt_date_time(d.last_on));
        td_uint(os, d.msgs_read);
        td_uint(os, d.msgs_sent);
        td_uint(os, (d.total_time + 30) / 60);
        html_tr_end(os);
    }
    pms_admin_add_row(os, "Callsign of new user", 6, "Add New User");
}

// ---- white pages ----

struct WpField {
    const char* name;
    void (*set)(PmsWpEntry*, const char*);
};
void set_class(PmsWpEntry* e, const char* text) {
    pms_wp_set_class(e, text[0]);
}
constexpr WpField k_wp_fields[] = {{"class", set_class},         {"homebbs", pms_wp_set_home},
                                   {"hroute", pms_wp_set_route}, {"name", pms_wp_set_name},
                                   {"qth", pms_wp_set_qth},      {"zip", pms_wp_set_zip}};

// Saving an edit form: each field the form holds through its setter. The
// edit form of a callsign without an entry makes none (a page that is
// only looked at changes nothing), so saving it makes the entry.
void wp_update(Out* os, const char* value) {
    char call[7];
    if (!pms_admin_callsign(value, call)) return;
    for (const WpField& f : k_wp_fields)
        if (!texts_ok({form_var_value(f.name)})) {
            pms_web_alert_back(os, "Invalid field");
            return;
        }
    PmsWpEntry* e = pms_wp_find(call);
    if (!e) {
        e = pms_wp_new(call);
        if (!e) return;
        e->last_update = pms_now();
    }
    for (const WpField& f : k_wp_fields)
        if (const char* v = form_var_value(f.name)) f.set(e, v);
    pms_wp_save();
}

void wp_delete(Out*, const char* value) {
    char call[7];
    if (!pms_admin_callsign(value, call)) return;
    if (PmsWpEntry* e = pms_wp_find(call)) pms_wp_delete(e);
}

void edit_row(Out* os, const char* label, const char* name, int size, const char* value,
              const char* extra = nullptr) {
    html_tr_start(os);
    html_td_text(os, label);
    html_td_start(os);
    html_input(os, "text", name, size, size, 0, value, extra);
    html_td_end(os);
    html_tr_end(os);
}

// False for a value that is no callsign.
bool wp_edit(Out* os, const char* value) {
    char call[7];
    if (!pms_admin_callsign(value, call)) return false;
    // Without an entry the form shows a blank one: nothing is added until
    // it is saved.
    PmsWpEntry blank{};
    const PmsWpEntry* e = pms_wp_find(call);
    if (!e) {
        util_strncpy(blank.call, call, sizeof blank.call - 1);
        util_strupr(blank.call);
        for (char* field :
             {blank.home_node, blank.name, blank.home, blank.route, blank.zip, blank.qth})
            std::strcpy(field, "?");
        blank.last_update = pms_now();
        e = &blank;
    }
    html_form_open(os, "post", "bbswp", nullptr, nullptr);
    html_data_table_start(os);
    char title[48];
    std::snprintf(title, sizeof title, "Edit White Pages Entry for %s", e->call);
    html_table_title(os, 2, title);
    edit_row(os, "Callsign:", "call", 6, e->call, "disabled");
    edit_row(os, "Home BBS:", "homebbs", 6, e->home);
    edit_row(os, "HRoute:", "hroute", 26, e->route);
    edit_row(os, "Name:", "name", 12, e->name);
    edit_row(os, "QTH:", "qth", 28, e->qth);
    edit_row(os, "Zip/Locator:", "zip", 7, e->zip);
    edit_row(os, "Last Seen:", "timestamp", 8, util_fmt_ddmmyy(e->last_update));
    char cls[2] = {pms_wp_class_letter(e), 0};
    edit_row(os, "Class:", "class", 1, cls);
    html_table_end(os);
    html_br(os);
    pms_admin_red_submit(os, "Delete Record", "deleteForm");
    pms_admin_back_button(os);
    html_hidden(os, "update", e->call);
    html_submit(os, "Save Changes");
    html_form_end(os);
    html_form_open(os, "post", "bbswp", "deleteForm", nullptr);
    html_hidden(os, "delete", e->call);
    html_form_end(os);
    return true;
}

struct WpFilter {
    const char* call;
    const char* cls;
    const char* home;
    const char* route;
    const char* name;
    const char* qth;
    const char* zip;
};

const char* filter_var(const char* name) {
    const char* v = form_var_value(name);
    return v ? v : "";
}

bool pattern_passes(const char* pattern, const char* text) {
    return !pattern[0] || util_wild_match(pattern, text) == 0;
}

bool wp_passes(const WpFilter& f, const PmsWpEntry* e) {
    if (f.cls[0] && std::toupper(static_cast<unsigned char>(f.cls[0])) != pms_wp_class_letter(e))
        return false;
    if (f.route[0] && !util_stristr(e->route, f.route)) return false;
    return pattern_passes(f.call, e->call) && pattern_passes(f.home, e->home) &&
           pattern_passes(f.name, e->name) && pattern_passes(f.qth, e->qth) &&
           pattern_passes(f.zip, e->zip);
}

void filter_input(Out* os, const char* name, const char* label, int size, int max,
                  const char* value, const char* title) {
    html_tag(os, "label");
    html_escape(os, label);
    http_puts(os, " ");
    text_input(os, name, size, max, value, title);
    http_puts_line(os, "</label>");
}

void wp_list(Out* os) {
    WpFilter f{filter_var("call"), filter_var("class"), filter_var("homebbs"), filter_var("hroute"),
               filter_var("name"), filter_var("qth"),   filter_var("zip")};
    http_puts_line(os, "<style>form  {display:inline}</style>");
    http_puts_line(os, "<div style=\"background:white; padding:5px\">"
                       "<div style=\"background:#ccddff; padding:5px\">");
    html_form_open(os, "get", "bbswp", nullptr, nullptr);
    http_puts(os, "<b>Filter&nbsp;By:</b> ");
    filter_input(os, "call", "Callsign:", 6, 6, f.call, "User's callsign (wildcards accepted)");
    filter_input(os, "class", "Class:", 1, 1, f.cls, "Data source (U{ser}, I{s-BBS} or G{uess})");
    filter_input(os, "homebbs", "At BBS:", 6, 6, f.home, "User's 'home' BBS  (wildcards accepted)");
    filter_input(os, "hroute", "HRoute:", 20, 26, f.route,
                 "Hierarchical route (or partial route) of 'home' BBS (no wildcards)");
    filter_input(os, "zip", "Zip:", 7, 7, f.zip, "User's 'zip' or 'locator' (wildcards accepted)");
    filter_input(os, "name", "Name:", 12, 12, f.name, "User's 'name  (wildcards accepted)");
    filter_input(os, "qth", "QTH:", 20, 28, f.qth, "User's home town  (wildcards accepted)");
    html_submit(os, "Apply filters");
    html_form_end(os);
    html_form_button(os, "get", "bbswp", "Clear Filters");
    http_puts_line(os, "</div></div>");
    html_table_start(os, 100, 0, 0, 5, nullptr);
    html_tr_start(os);
    for (const char* h : {"Callsign", "Cls", "Date", "At BBS", "Hroute", "Zip", "Name", "Qth"})
        html_th_text(os, h);
    html_tr_end(os);
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e)) {
        if (!wp_passes(f, e)) continue;
        html_tr_start(os);
        td_call_link(os, "/bbswp?edit=", e->call, true);
        char cls[2] = {pms_wp_class_letter(e), 0};
        html_td_text(os, cls);
        html_td_text(os, util_fmt_ddmmyy(e->last_update));
        html_td_text(os, e->home);
        html_td_text(os, e->route);
        html_td_text(os, e->zip);
        html_td_text(os, e->name);
        html_td_text(os, e->qth);
        html_tr_end(os);
    }
    html_table_end(os);
}
} // namespace

void pms_admin_users_page(Out* os, HttpRequest* rq) {
    pms_users_load();
    if (const char* v = form_var_value("detail")) {
        user_detail(os, v);
        return;
    }
    static const PmsAdminAction actions[] = {
        {"add", user_add}, {"update", user_update}, {"delete", user_delete}};
    pms_admin_run_action(os, rq, actions, 3);
    user_list(os);
}

void pms_admin_wp_page(Out* os, HttpRequest* rq) {
    if (const char* v = form_var_value("edit"))
        if (wp_edit(os, v)) return;
    static const PmsAdminAction actions[] = {{"delete", wp_delete}, {"update", wp_update}};
    pms_admin_run_action(os, rq, actions, 2);
    wp_list(os);
}
