// The sysop's mailbox pages beyond the configuration and status pages: the
// rule-file editors, the forwarding partners, the users and the white
// pages, with what they share. Every page changes something only for a
// POST sent from the node's own pages; a GET shows and never acts.
#pragma once
#include <cstddef>
#include <cstdio>

#include "pms/pms_file.h"
struct Out;

struct HttpRequest;

// ---- shared by the pages (with pms_web_may_change, pms_web_refused and
// pms_web_alert_back of pms_web_msg.h) ----

// Appends text to out (size bytes, always terminated) as a URL query value.
void pms_admin_url_append(char* out, size_t size, const char* text);
// A text a one-word field may hold: printable, no blank, at most max bytes.
bool pms_admin_word_ok(const char* text, size_t max);
// The first word of a form value when it is a callsign (letters and
// digits, at most 6) into call (7 bytes); false otherwise.
bool pms_admin_callsign(const char* value, char* call);
// The callsign of an entry to add, as pms_admin_callsign reads it; false,
// with the alert raised, when it is none or `exists` says it is taken
// (then `taken` is the alert).
bool pms_admin_new_callsign(Out* os, const char* value, char* call,
                            bool (*exists)(const char* call), const char* taken);
// The first action whose form variable is present runs with its value,
// when the request may change things; otherwise the refusal line.
struct PmsAdminAction {
    const char* name;
    void (*run)(Out* os, const char* value);
};
void pms_admin_run_action(Out* os, const HttpRequest* rq, const PmsAdminAction* actions, int count);
// The back button and a red submit bound to another form.
void pms_admin_back_button(Out* os);
void pms_admin_red_submit(Out* os, const char* label, const char* form);
// The last row of a list: the field "add" for a new entry's callsign
// (title: its tooltip), and the submit (label) across the span columns
// after it. The table and form end behind it.
void pms_admin_add_row(Out* os, const char* title, int span, const char* label);

// A sysop file rewritten: the old file copied to its backup, the new one
// written through a temporary file and renamed over it. `in` reads the old
// file (null when there is none).
struct PmsSysEdit {
    FILE* in;
    PmsRewrite out;
};
// 0, or -1 (nothing changed) when the old file cannot be read (unless
// create is set and it does not exist) or the new one not begun.
int pms_sysedit_begin(PmsSysEdit* e, const char* name, const char* backup, bool create);
// 0 when the new file replaced the old one.
int pms_sysedit_commit(PmsSysEdit* e);
void pms_sysedit_abort(PmsSysEdit* e);

// ---- the pages (each writes the body under the menu) ----

// "/bbsconfig?hold=..." and "/bbsconfig?reject=...".
void pms_admin_hold_page(Out* os, HttpRequest* rq);
void pms_admin_reject_page(Out* os, HttpRequest* rq);
// "/bbsfwd": partners, a partner's details, its distribution rules.
void pms_admin_fwd_page(Out* os, HttpRequest* rq);
// "/bbsusers" and "/bbswp".
void pms_admin_users_page(Out* os, HttpRequest* rq);
void pms_admin_wp_page(Out* os, HttpRequest* rq);
