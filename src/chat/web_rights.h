// Who may write from the web to the blog and the wall. A web request's user
// is the name it was authenticated with; an empty user is an anonymous
// request, which may read but never write, like or delete.
#pragma once
struct Out;

struct Session;

// An authenticated user (anybody who may post in their own name).
bool web_may_write(const char* user);
// The node's sysop: the node callsign's base, or a request trusted by the
// address it comes from (caller: the request's session, whose level tells).
bool web_is_sysop(Session* caller, const char* user);
bool web_is_author_or_sysop(Session* caller, const char* user, const char* author);
// A browser alert with the text, and the text itself for a page without
// scripts.
void web_alert(Out* os, const char* text);
