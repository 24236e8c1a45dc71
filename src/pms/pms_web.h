// The users' web mail pages ("/pms" and "/mobile/pms").
#pragma once
struct Out;

struct HttpRequest;

// The page body for the logged-in user: the action its form variables ask
// for, else the message list (the mobile list when mobile is set).
void pms_web_user(Out* os, HttpRequest* rq, const char* user, int mobile);

// The sysop's pages ("/bbsconfig", "/bbstatus", "/bbslog", ...): the page
// the path names, under the administration menu.
void pms_web_admin(Out* os, HttpRequest* rq, const char* path);
// The day's mailbox log lines as server-sent events.
void pms_web_log_stream(Out* os);
// PMS.CFG's line of keyword becomes "keyword=value" (appended when there
// is none), the old file kept as PMS.BAK: 0, or -1 when PMS.CFG does not
// exist or cannot be rewritten.
int pms_cfg_write_setting(const char* keyword, const char* value);
// The sysop's message pages ("/bbsmsgs"): true when the status summary
// should follow (the last held message was just released).
bool pms_admin_msgs_page(Out* os, HttpRequest* rq);
