// A bounded HTML text being written: the link layer's tables for the web
// pages are built here until the page writer of the web server takes them.
// Text from outside goes through html_escape.
#pragma once

struct HtmlText {
    char* out;
    int size;
    int len;
    bool overflow; // something did not fit; the text is cut
};

void html_printf(HtmlText* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends text with &, <, >, " and ' written as entities.
void html_escape(HtmlText* h, const char* text);
