// The sysop's editors of the mailbox's rule files (HOLD.SYS, REJECT.SYS,
// a partner's lines of DISTRIB.SYS) and of the forwarding partners
// (FWD.SYS). Rows are numbered in file order among the lines that are
// rules; comments and other lines are copied as they stand. A field goes
// into a file only as one printable word, so a form cannot add lines of
// its own, and the old file stays behind as the backup.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/mbuf.h"
#include "base/util.h"
#include "pms/pms_admin.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_web_msg.h"
#include "web/html.h"
#include "web/http.h"

namespace {

// ---- rule files ----

struct RuleInput {
    const char* name;
    int size, max;
    const char* title;
};

struct RuleKind {
    const char* file;
    const char* backup;
    const char* action;   // the page the forms go to
    const char* selector; // the variable that names the editor on it
    const char* title;
    const char* text; // the explanation row; null for none
    const char* headings[5];
    RuleInput inputs[5];
    int inputs_count;
    int word_of[5]; // the line's word shown in each column
    bool distrib;   // the 4th word is the partner; 4 words suffice
};

constexpr RuleInput IN_TYPE{"type", 1, 1, "P(rivate), B(ulletin) or '*'=either"};
constexpr RuleInput IN_TO{"to", 6, 6, "Callsign or topic (wildcards accepted)"};
constexpr RuleInput IN_FROM{"from", 6, 6, "Sender's callsign (wildcards accepted)"};
constexpr RuleInput IN_AT{"at", 20, 40, "BBS call or distribution area"};
constexpr RuleInput IN_MAXLEN{"maxlen", 6, 6, "Max message size (0=unlimited)"};

const RuleKind k_hold{"HOLD.SYS",
                      "HOLD.BAK",
                      "/bbsconfig",
                      "hold",
                      "Rules for Holding New Messages (HOLD.SYS)",
                      "Messages whose fields match ALL fields of any row are held for review",
                      {"Srce", "Type", "To", "From", "At"},
                      {{"src", 1, 1, "L(ocally entered) or *=all"}, IN_TYPE, IN_TO, IN_FROM, IN_AT},
                      5,
                      {0, 1, 2, 3, 4},
                      false};
const RuleKind k_reject{"REJECT.SYS",
                        "REJECT.BAK",
                        "/bbsconfig",
                        "reject",
                        "Message Rejection Rules (REJECT.SYS)",
                        "Messages whose fields match ALL fields of any row are rejected",
                        {"Type", "To", "From", "At", "MaxSiz"},
                        {IN_TYPE, IN_TO, IN_FROM, IN_AT, IN_MAXLEN},
                        5,
                        {0, 1, 2, 3, 4},
                        false};
const RuleKind k_distrib{"DISTRIB.SYS",
                         "DISTRIB.BAK",
                         "/bbsfwd",
                         "distrib",
                         nullptr,
                         nullptr,
                         {"Type", "To", "At", "MaxLen"},
                         {IN_TYPE, IN_TO, IN_AT, IN_MAXLEN},
                         4,
                         {0, 1, 2, 4},
                         true};

// A rule row of a line (split in place, upper-cased): its word count, or 0
// when the line is no row of this editor.
int rule_words(char* line, const RuleKind& k, const char* partner, ArgWords<5>& w) {
    if (line[0] == ';' || line[0] == '#') return 0;
    util_strupr(line);
    int n = util_parse_args(line, w);
    if (!k.distrib) return n == 5 ? n : 0;
    return n >= 4 && strcasecmp(w[3], partner) == 0 ? n : 0;
}

// The rule line of the form's fields into line (with its LF); false when
// a field is missing or is not one word that fits its input.
bool rule_line(const RuleKind& k, const char* partner, char* line, size_t size) {
    const char* value[5];
    for (int i = 0; i < k.inputs_count; i++) {
        value[i] = form_var_value(k.inputs[i].name);
        if (!pms_admin_word_ok(value[i], static_cast<size_t>(k.inputs[i].max))) return false;
    }
    const char* word[5];
    if (k.distrib) {
        const char* w[5] = {value[0], value[1], value[2], partner, value[3]};
        std::memcpy(word, w, sizeof word);
    } else {
        std::memcpy(word, value, sizeof word);
    }
    std::snprintf(line, size, "%5s    %-6s  %-6s  %-6s  %s\n", word[0], word[1], word[2], word[3],
                  word[4]);
    util_strupr(line);
    return true;
}

// The file with rule row `row` replaced by new_line, or dropped when
// new_line is null; with new_line appended when row is 0. 0 changed, -1
// I/O error, -2 no such row (the file is left alone).
int rule_rewrite(const RuleKind& k, const char* partner, int row, const char* new_line) {
    if (row < 0) return -2;
    PmsSysEdit e;
    if (pms_sysedit_begin(&e, k.file, k.backup, row == 0) < 0) return -1;
    int count = 0;
    bool done = false;
    bool skipping = false; // the rest of the replaced line's pieces
    char line[512], copy[512];
    bool cut = false, was_cut = false;
    while (e.in && pms_read_line(line, sizeof line, e.in, &cut)) {
        bool line_start = !was_cut;
        was_cut = cut;
        if (line_start) {
            skipping = false;
            std::memcpy(copy, line, sizeof copy);
            ArgWords<5> w;
            if (!done && row > 0 && rule_words(copy, k, partner, w) && ++count == row) {
                if (new_line) pms_rewrite_printf(&e.out, "%s", new_line);
                done = true;
                skipping = true;
            }
        }
        if (skipping) continue;
        pms_rewrite_printf(&e.out, "%s%s", line, cut ? "" : "\n");
    }
    if (row == 0) {
        pms_rewrite_printf(&e.out, "%s", new_line);
        done = true;
    }
    if (!done) {
        pms_sysedit_abort(&e);
        return -2;
    }
    return pms_sysedit_commit(&e) == 0 ? 0 : -1;
}

// A row number from the form; 0 for none, or for one no file holds.
int row_var(const char* name) {
    long n = form_var_long(name, 0);
    return n > 0 && n <= 1000000 ? static_cast<int>(n) : 0;
}

// The first of the actions the form names: "add", "save", "remove";
// nothing when the request may not change anything. True when a row was
// removed (the page then warns against reloading it).
bool rule_action(Out* os, HttpRequest* rq, const RuleKind& k, const char* partner) {
    bool add = form_var_find("add");
    int save = row_var("save");
    bool save_given = !add && form_var_find("save");
    bool remove = !add && !save_given && form_var_find("remove");
    if (!add && !save_given && !remove) return false;
    if (!pms_web_may_change(rq)) {
        pms_web_refused(os);
        return false;
    }
    int rc = 0;
    if (remove) {
        int row = row_var("remove");
        if (row > 0 && rule_rewrite(k, partner, row, nullptr) == -1)
            pms_web_alert_back(os, "I/O error");
        return true;
    }
    char line[160];
    if (!rule_line(k, partner, line, sizeof line)) {
        pms_web_alert_back(os, "Misssing field");
        return false;
    }
    if (add)
        rc = rule_rewrite(k, partner, 0, line);
    else if (save > 0)
        rc = rule_rewrite(k, partner, save, line);
    if (rc == -1) pms_web_alert_back(os, "I/O error");
    return false;
}

void rule_inputs(Out* os, const RuleKind& k, char* const* values) {
    for (int i = 0; i < k.inputs_count; i++) {
        const RuleInput& in = k.inputs[i];
        html_td_start(os);
        char extra[160];
        std::snprintf(extra, sizeof extra, "title=\"%s\"", in.title);
        html_input(os, "text", in.name, in.size, in.max, 0, values ? values[k.word_of[i]] : "",
                   extra);
        html_td_end(os);
    }
}

void selector_hidden(Out* os, const RuleKind& k, const char* partner, const char* value) {
    html_hidden(os, k.selector, k.distrib ? partner : value);
}

void rule_page(Out* os, HttpRequest* rq, const RuleKind& k, const char* partner) {
    bool removed = rule_action(os, rq, k, partner);
    int edit = 0;
    if (!form_var_find("add") && !form_var_find("save") && !form_var_find("remove"))
        edit = row_var("edit");
    int columns = k.inputs_count + 1;

    html_form_open(os, "post", k.action, "ruleForm", nullptr);
    selector_hidden(os, k, partner, "show");
    html_table_start(os, 85, 0, 0, 5, nullptr);
    if (k.distrib) {
        char href[64] = "/bbsfwd?detail=";
        pms_admin_url_append(href, sizeof href, partner);
        http_printf(os, "<tr><th colspan=\"%d\"><center>Mail Distribution to <a href=\"", columns);
        html_escape(os, href);
        http_puts(os, "\">");
        html_escape(os, partner);
        http_puts_line(os, "</a></center></th></tr>");
    } else {
        html_table_title(os, columns, k.title);
        http_printf(os, "<tr><td colspan=\"%d\">", columns);
        html_centered(os, k.text);
        http_puts_line(os, "</td></tr>");
    }
    html_tr_start(os);
    for (int i = 0; i < k.inputs_count; i++)
        html_th_text(os, k.headings[i]);
    html_th_text(os, "Actions");
    html_tr_end(os);

    bool editing = false;
    FILE* f = pms_sysfile_open(k.file);
    char line[512];
    int row = 0;
    while (f && pms_read_line(line, sizeof line, f)) {
        ArgWords<5> w;
        int n = rule_words(line, k, partner, w);
        if (!n) continue;
        row++;
        char zero[] = "0";
        if (n < 5) w[4] = zero;
        html_tr_start(os);
        if (row == edit) {
            editing = true;
            rule_inputs(os, k, w);
            html_td_start(os);
            char number[12];
            std::snprintf(number, sizeof number, "%d", row);
            html_hidden(os, "save", number);
            html_submit(os, "Save changes");
            html_nbsp(os, 3);
            http_puts_line(os, "<input type=\"submit\" value=\"Cancel\" form=\"cancelForm\">");
            html_td_end(os);
        } else {
            for (int i = 0; i < k.inputs_count; i++)
                html_td_text(os, w[k.word_of[i]]);
            // The edit link carries the row's fields as well, though the
            // edit row reads them from the file again.
            char href[400];
            std::snprintf(href, sizeof href, "%s?", k.action);
            pms_admin_url_append(href, sizeof href, k.selector);
            std::strncat(href, "=", sizeof href - std::strlen(href) - 1);
            pms_admin_url_append(href, sizeof href, k.distrib ? partner : "edit");
            std::snprintf(href + std::strlen(href), sizeof href - std::strlen(href), "&edit=%d",
                          row);
            for (int i = 0; i < k.inputs_count; i++) {
                const char* name = k.inputs[i].name;
                if (std::strcmp(name, "maxlen") == 0) name = "size";
                std::snprintf(href + std::strlen(href), sizeof href - std::strlen(href),
                              "&%s=", name);
                pms_admin_url_append(href, sizeof href, w[k.word_of[i]]);
            }
            html_td_start(os);
            html_link(os, href, "Edit");
            html_nbsp(os, 2);
            // Removing is a change: a POST of the form below.
            http_printf(os,
                        "<button type=\"submit\" form=\"removeForm\" name=\"remove\" "
                        "value=\"%d\">Delete</button>",
                        row);
            html_td_end(os);
        }
        html_tr_end(os);
    }
    if (f) std::fclose(f);
    if (!editing) {
        html_tr_start(os);
        rule_inputs(os, k, nullptr);
        html_td_start(os);
        html_hidden(os, "add", "true");
        html_submit(os, "Add");
        html_td_end(os);
        html_tr_end(os);
    }
    html_table_end(os);
    html_form_end(os);

    html_form_open(os, "get", k.action, "cancelForm", nullptr);
    selector_hidden(os, k, partner, "cancel");
    html_form_end(os);
    html_form_open(os, "post", k.action, "removeForm", nullptr);
    selector_hidden(os, k, partner, "del");
    html_form_end(os);
    if (removed) {
        html_br(os);
        http_puts_line(os, "WARNING: DO NOT REFRESH THIS PAGE!");
    }
}

// ---- forwarding partners (FWD.SYS) ----

// The callsign of an entry's "@" line: its first word, at most 6.
void entry_call(const char* line, char* call) {
    util_get_word(line + 1, 6, call);
}

bool partner_exists(const char* call) {
    PmsFwdPartner p{};
    bool found = pms_fwd_partner_find(call, &p) == 0;
    pms_fwd_partner_clear(&p);
    return found;
}

struct NewEntry {
    char call[7];
    char options[3];
    const char* days;
    const char* hours;
    const char* script; // LF (or CRLF) line ends; may be empty
};

void write_entry(PmsRewrite* out, const NewEntry& n) {
    pms_rewrite_printf(out, "@%s %s\n%s\n%s\n", n.call, n.options, n.days, n.hours);
    // A browser sends the lines with CRLF: the file keeps LF.
    for (const char* p = n.script; *p;) {
        const char* end = std::strchr(p, '\n');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        size_t text = len;
        if (text && p[text - 1] == '\r') text--;
        if (text) {
            pms_rewrite_write(out, p, text);
            pms_rewrite_printf(out, "\n");
        }
        p += len + (end ? 1 : 0);
    }
    pms_rewrite_printf(out, "-----\n");
}

// FWD.SYS with the entry of call replaced by entry, or removed when entry
// is null; a new entry goes at the end when the file has none for call.
// Lines are read as the partner reader reads them: an "@" line opens an
// entry, the days and hours lines follow, script lines run to a line that
// begins "-". 0, -1 I/O error.
int partner_rewrite(const char* call, const NewEntry* entry) {
    PmsSysEdit e;
    if (pms_sysedit_begin(&e, "FWD.SYS", "FWD.BAK", entry != nullptr) < 0) return -1;
    enum { OUTSIDE, DAYS, HOURS, SCRIPT } state = OUTSIDE;
    bool skipping = false, found = false;
    bool skip_line = false; // for every piece of an over-long line
    char line[512];
    bool cut = false, was_cut = false;
    while (e.in && pms_read_line(line, sizeof line, e.in, &cut)) {
        bool line_start = !was_cut;
        was_cut = cut;
        if (line_start) {
            skip_line = skipping;
            if (line[0] == ';' || line[0] == '#') {
                // a comment: copied, or dropped inside the entry replaced
            } else if (state == OUTSIDE && line[0] == '@') {
                char c[8];
                entry_call(line, c);
                skipping = skip_line = !found && strcasecmp(c, call) == 0;
                if (skipping) {
                    found = true;
                    if (entry) write_entry(&e.out, *entry);
                }
                state = DAYS;
            } else if (state == DAYS && line[0]) {
                state = HOURS;
            } else if (state == HOURS && line[0]) {
                state = SCRIPT;
            } else if (state == SCRIPT && line[0] == '-') {
                // The closing line goes with its entry.
                state = OUTSIDE;
                skipping = false;
            }
        }
        if (skip_line) continue;
        pms_rewrite_printf(&e.out, "%s%s", line, cut ? "" : "\n");
    }
    if (!found && entry) write_entry(&e.out, *entry);
    return pms_sysedit_commit(&e) == 0 ? 0 : -1;
}

// Days and hours: one word of the list's characters, not read as a comment.
bool list_ok(const char* text) {
    return pms_admin_word_ok(text, 127) && text[0] != ';' && text[0] != '#';
}

// Script lines: printable, none that would end the entry ("-") early.
bool script_ok(const char* text) {
    bool line_start = true;
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p == '\n') {
            line_start = true;
            length = 0;
            continue;
        }
        if (*p == '\r' && (p[1] == '\n' || !p[1])) continue;
        if ((*p < ' ' && *p != '\t') || *p == 0x7F) return false;
        if (line_start && *p == '-') return false;
        if (++length > 250) return false;
        line_start = false;
    }
    return true;
}

void partner_update(Out* os, const char* value) {
    NewEntry n{};
    const char* days = form_var_value("days");
    const char* hours = form_var_value("hours");
    const char* script = form_var_value("script");
    if (!days || !days[0] || !hours || !hours[0] || !script || !script[0]) {
        pms_web_alert_back(os, "Misssing field");
        return;
    }
    if (!pms_admin_callsign(value, n.call) || !list_ok(days) || !list_ok(hours) ||
        !script_ok(script)) {
        pms_web_alert_back(os, "Invalid field");
        return;
    }
    util_strupr(n.call);
    int o = 0;
    if (form_var_find("fwdok")) n.options[o++] = 'F';
    if (form_var_find("pollok")) n.options[o++] = 'P';
    n.days = days;
    n.hours = hours;
    n.script = script;
    if (partner_rewrite(n.call, &n) < 0) pms_web_alert_back(os, "I/O error");
}

void partner_add(Out* os, const char* value) {
    NewEntry n{};
    if (!pms_admin_new_callsign(os, value, n.call, partner_exists, "Partner already exists!"))
        return;
    util_strupr(n.call);
    std::strcpy(n.options, "F");
    n.days = "0-6";
    n.hours = "0-23";
    n.script = "";
    if (partner_rewrite(n.call, &n) < 0) pms_web_alert_back(os, "I/O error");
}

void partner_delete(Out* os, const char* value) {
    char call[7];
    if (!pms_admin_callsign(value, call) || !partner_exists(call)) return;
    if (partner_rewrite(call, nullptr) < 0) pms_web_alert_back(os, "I/O error");
}

void labelled_row(Out* os, const char* label) {
    html_tr_start(os);
    html_td_start(os);
    html_bold(os, label);
    html_td_end(os);
    html_td_start(os);
}

void partner_detail(Out* os, const char* value) {
    char call[7];
    PmsFwdPartner p{};
    if (!pms_admin_callsign(value, call) || pms_fwd_partner_find(call, &p) < 0) return;
    html_form_open(os, "post", "/bbsfwd", nullptr, nullptr);
    html_table_start(os, -1, -1, -1, -1, nullptr);
    char title[40];
    std::snprintf(title, sizeof title, "Forwarding Details for %s", p.call);
    html_table_title(os, 2, title);
    labelled_row(os, "Forwarding/Polling Allowed on Days:");
    html_input(os, "text", "days", 40, 127, 0, p.days,
               "title=\"Comma-separated days or ranges, e.g. 1,2,4-6 (no whitespace)\"");
    html_td_tr_end(os);
    labelled_row(os, "Forwarding/Polling Allowed on Hours:");
    html_input(os, "text", "hours", 40, 127, 0, p.hours,
               "title=\"Comma-separated hours or ranges, e.g. 6,9,18-23 (no whitespace)\"");
    html_td_tr_end(os);
    labelled_row(os, "Script for Initiating Connection:");
    http_puts(os, "<textarea name=\"script\" cols=\"30\" rows=\"10\" wrap=\"hard\" "
                  "title=\"T(imeout), C(onnect), S(end)/W(aitfor) commands\">");
    for (const Mbuf* b = p.script; b; b = list_next(b)) {
        html_escape(os, reinterpret_cast<const char*>(b->data));
        http_puts(os, "\n");
    }
    http_puts_line(os, "</textarea>");
    html_td_tr_end(os);
    html_tr_start(os);
    html_td_start(os);
    html_checkbox_full(os, nullptr, "fwdok", "fwdok", "1", std::strchr(p.options, 'F') != nullptr);
    html_label_for(os, " Enable Forwarding to neighbour", "fwdok");
    html_td_end(os);
    char href[40] = "/bbsfwd?distrib=";
    pms_admin_url_append(href, sizeof href, p.call);
    html_td_link(os, href, "Mail Distribution Rules");
    html_tr_end(os);
    html_tr_start(os);
    html_td_start(os);
    html_checkbox_full(os, nullptr, "pollok", "pollok", "1",
                       std::strchr(p.options, 'P') != nullptr);
    html_label_for(os, " Poll neighbour for mail", "pollok");
    html_td_end(os);
    html_td_nbsp(os);
    html_tr_end(os);
    html_table_end(os);
    html_br(os);
    pms_admin_red_submit(os, "Delete Neighbour", "deleteForm");
    pms_admin_back_button(os);
    html_hidden(os, "update", p.call);
    html_submit(os, "Save Changes");
    html_form_end(os);
    html_form_open(os, "post", "/bbsfwd", "deleteForm", nullptr);
    html_hidden(os, "delete", p.call);
    html_form_end(os);
    pms_fwd_partner_clear(&p);
}

void partner_list(Out* os) {
    html_form_open(os, "post", "/bbsfwd", nullptr, nullptr);
    html_table_start(os, 85, -1, -1, -1, nullptr);
    html_table_title(os, 6, "Forwarding Partners");
    http_puts(os, "<tr><td colspan=\"6\">");
    html_centered(os, "Click on a callsign to view / edit forwarding details");
    http_puts_line(os, "</td></tr>");
    html_tr_start(os);
    for (const char* h : {"Callsign", "Options", "Days", "Hours", "Queued", "Busy"})
        html_th_text(os, h);
    html_tr_end(os);
    if (FILE* f = pms_sysfile_open("FWD.SYS")) {
        PmsFwdPartner p{};
        while (pms_fwd_partner_read(f, &p) == 0) {
            html_tr_start(os);
            char href[40] = "/bbsfwd?detail=";
            pms_admin_url_append(href, sizeof href, p.call);
            html_td_link(os, href, p.call);
            html_td_text(os, p.options);
            html_td_text(os, p.days);
            html_td_text(os, p.hours);
            html_td_int(os, pms_fwd_queue_pending(p.call, PMS_QUEUE_PARTNER));
            const PmsFwdQueue* q = pms_fwd_queue_find(p.call, PMS_QUEUE_PARTNER);
            html_td_text(os, q && q->busy ? "Y" : "");
            html_tr_end(os);
        }
        pms_fwd_partner_clear(&p);
        std::fclose(f);
    }
    pms_admin_add_row(os, "Callsign of new partner", 5, "Add Partner");
}
} // namespace

void pms_admin_hold_page(Out* os, HttpRequest* rq) {
    rule_page(os, rq, k_hold, "");
}

void pms_admin_reject_page(Out* os, HttpRequest* rq) {
    rule_page(os, rq, k_reject, "");
}

void pms_admin_fwd_page(Out* os, HttpRequest* rq) {
    if (const char* call = form_var_value("detail")) {
        partner_detail(os, call);
        return;
    }
    if (const char* distrib = form_var_value("distrib")) {
        // The partner as one word of the callsign's characters: it goes
        // into the file's lines and into the page.
        char partner[10];
        util_get_word(distrib, sizeof partner - 1, partner);
        util_strupr(partner);
        if (pms_admin_word_ok(partner, 9)) {
            rule_page(os, rq, k_distrib, partner);
            return;
        }
    }
    static const PmsAdminAction actions[] = {
        {"delete", partner_delete}, {"update", partner_update}, {"add", partner_add}};
    pms_admin_run_action(os, rq, actions, 3);
    partner_list(os);
}
