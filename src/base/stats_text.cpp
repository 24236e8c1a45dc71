// The label lines every statistics report prints.
#include <cstdio>

#include "base/output.h"
#include "base/stats.h"

void stats_line_text(Out* os, const char* label, const char* text) {
    out_set_colour(os, COL_HEADING);
    out_printf(os, "\r  %-20s  ", label);
    out_set_colour(os, COL_NORMAL);
    out_puts(os, text);
}

void stats_line_int(Out* os, const char* label, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    stats_line_text(os, label, text);
}

void stats_label(Out* os, int indent, const char* label, int width, int flags) {
    if (flags & 1) out_putc(os, '\r');
    out_set_colour(os, COL_HEADING);
    out_printf(os, "%*s%-*s", indent, "", width, label);
    out_set_colour(os, COL_NORMAL);
    if (flags & 2) out_putc(os, '\r');
}
