// The pieces of the web mail pages that the users' pages ("/pms") and the
// sysop's message pages ("/bbsmsgs") share: message rows, the header
// block, the view page, the compose form, sending and the Ok box. The
// sysop flavour links to "/bbsmsgs" and offers the sysop's buttons.
#pragma once
struct Out;

struct HttpRequest;
struct PmsMessage;
struct Session;

// Row kinds: the user's list, the sysop's list (number links to the edit
// form), the held list (subject links to the review page).
constexpr int PMS_ROW_USER = 1, PMS_ROW_SYSOP = 2, PMS_ROW_HELD = 3;
// Compose form kinds.
constexpr int PMS_FORM_NEW = 0, PMS_FORM_REPLY = 1, PMS_FORM_FORWARD = 2, PMS_FORM_EDIT = 3;
// Actions checked by pms_web_access.
enum PmsWebAction { PMS_WEB_READ, PMS_WEB_REPLY, PMS_WEB_FORWARD, PMS_WEB_DELETE, PMS_WEB_UNREAD };

// True for a POST sent by the node's own pages: only those change things,
// so another site's page cannot act in the logged-in user's name.
bool pms_web_may_change(const HttpRequest* rq);
// The line written instead of a change that pms_web_may_change refuses.
void pms_web_refused(Out* os);
// Text escaped, then a line break.
void pms_web_line(Out* os, const char* text);
// A script that shows the text and goes back (texts are constants).
void pms_web_alert_back(Out* os, const char* text);
// The form variable as a message number, 0 when absent or out of range.
unsigned pms_web_number(const char* name);

// The message, or null after the line saying it does not exist (held mail
// below sysop too) or that user may not do action with it. caller: the
// request's session, whose level counts.
PmsMessage* pms_web_access(Out* os, Session* caller, unsigned number, const char* user,
                           PmsWebAction action);
void pms_web_msg_header_row(Out* os, int kind);
void pms_web_msg_row(Out* os, const PmsMessage* msg, int kind, unsigned highlight);
void pms_web_msg_head(Out* os, const PmsMessage* msg);
void pms_web_msg_view(Out* os, PmsMessage* msg, bool sysop);
// A reply, forward or edit form needs msg.
void pms_web_msg_form(Out* os, int kind, PmsMessage* msg, bool sysop);
// A new message from the form ("msgtype", "to", "at", "subject",
// "MsgBody") with sender as its sender, then the Ok box.
void pms_web_send(Out* os, Session* caller, const char* sender, bool sysop);
// A GET form to target holding text and "Ok" (field, when given, hidden).
void pms_web_ok_box(Out* os, const char* text, const char* target, const char* field,
                    const char* value);
// The red Delete button: a POST of delete=number to target (with
// held=y when back_to_held is set).
void pms_web_delete_form(Out* os, const char* target, unsigned number, bool back_to_held = false);
