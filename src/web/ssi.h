// Server-side include directives and the command page's parsers: plain
// functions over texts, easy to drive from tests.
#pragma once
#include "web/http.h"

struct SsiDirective {
    char* name;
    char* attr;
    char* value;
};
constexpr int CMD_LINE_SIZE = 128;

// Cuts a directive text (after "<!--#") in place: 0, or -3 when malformed.
int http_ssi_parse(char* text, SsiDirective* d);
// The file a directive names: 0, -3 for a name leaving the root, -4 when
// too long.
int http_ssi_path(const char* directory, const char* value, bool from_root, char* out,
                  int size);
int http_ssi_directive(Out* os, HttpRequest* rq, char* text);
// The command line of an "/exec?" query (cmd, arg1, arg2, also from form
// variables a body set): its length, or -2 without memory. Leaves no form
// variables behind.
int http_exec_command_line(const char* query, char* out, int size);
