// The label lines every statistics report prints.
#include <cstdio>

#include "base/output.h"
#include "base/stats.h"

void stats_line_text(const char* label, const char* text) {
    out_set_colour(out_cur(), COL_HEADING);
    out_printf(out_cur(), "\r  %-20s  ", label);
    out_set_colour(out_cur(), COL_NORMAL);
    out_puts(out_cur(), text);
}

void stats_line_int(const char* label, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    stats_line_text(label, text);
}

void stats_label(int indent, const char* label, int width, int flags) {
    if (flags & 1) out_putc(out_cur(), '\r');
    out_set_colour(out_cur(), COL_HEADING);
    out_printf(out_cur(), "%*s%-*s", indent, "", width, label);
    out_set_colour(out_cur(), COL_NORMAL);
    if (flags & 2) out_putc(out_cur(), '\r');
}
