// The users' web mail pages ("/pms" and "/mobile/pms").
#pragma once

struct HttpRequest;

// The page body for the logged-in user: the action its form variables ask
// for, else the message list (the mobile list when mobile is set).
void pms_web_user(HttpRequest* rq, const char* user, int mobile);
