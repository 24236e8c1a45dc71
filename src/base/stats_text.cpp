// The label lines every statistics report prints.
#include <cstdio>

#include "base/output.h"
#include "base/stats.h"

void stats_line_text(const char* label, const char* text) {
    sess_set_colour(COL_HEADING);
    sess_printf("\r  %-20s  ", label);
    sess_set_colour(COL_NORMAL);
    sess_puts(text);
}

void stats_line_int(const char* label, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    stats_line_text(label, text);
}

void stats_label(int indent, const char* label, int width, int flags) {
    if (flags & 1) sess_putc('\r');
    sess_set_colour(COL_HEADING);
    sess_printf("%*s%-*s", indent, "", width, label);
    sess_set_colour(COL_NORMAL);
    if (flags & 2) sess_putc('\r');
}
