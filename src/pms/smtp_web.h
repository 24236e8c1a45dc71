// The "/smtp" pages of the web server.
#pragma once
struct Out;

struct HttpRequest;

// The page named by the query variable "page" (null: the status page).
void smtp_web_page(Out* os, HttpRequest* rq, const char* page);
