// One writer per tag shape. Text and attribute values are escaped here.
#include <cstdarg>
#include <cstdio>

#include "web/html.h"

namespace {
char s_cell_buf[512];

// ' name="value"' when the value is given.
void attr(Out* os, const char* name, const char* value) {
    if (!value) return;
    http_printf(os, " %s=\"", name);
    html_escape(os, value);
    http_putc(os, '"');
}

void attr_int(Out* os, const char* name, int value) {
    http_printf(os, " %s=\"%d\"", name, value);
}
} // namespace

void html_tag(Out* os, const char* tag) {
    http_printf(os, "<%s>", tag);
}
void html_tag_line(Out* os, const char* tag) {
    http_printf(os, "<%s>\r\n", tag);
}
void html_tag_style(Out* os, const char* tag, const char* style) {
    http_printf(os, "<%s", tag);
    attr(os, "style", style);
    http_puts(os, ">\r\n");
}
void html_tag_class_line(Out* os, const char* tag, const char* cls) {
    http_printf(os, "<%s", tag);
    attr(os, "class", cls);
    http_puts(os, ">\r\n");
}
void html_tag_attrs(Out* os, const char* tag, const char* attrs) {
    http_printf(os, "<%s %s>", tag, attrs);
}
void html_tag_attrs_line(Out* os, const char* tag, const char* attrs) {
    http_printf(os, "<%s %s>\r\n", tag, attrs);
}
void html_end_tag(Out* os, const char* tag) {
    http_printf(os, "</%s>", tag);
}
void html_end_tag_line(Out* os, const char* tag) {
    http_printf(os, "</%s>\r\n", tag);
}
void html_br(Out* os) {
    html_tag_line(os, "br");
}
void html_brs(Out* os, int n) {
    for (int i = 0; i < n; i++)
        html_br(os);
}
void html_center(Out* os) {
    html_tag_line(os, "center");
}
void html_center_end(Out* os) {
    html_end_tag_line(os, "center");
}
void html_script_start(Out* os) {
    html_tag_line(os, "script type=\"text/javascript\"");
}

void html_table_start(Out* os, int width, int border, int spacing, int padding, const char* cls) {
    http_puts(os, "<table");
    attr(os, "class", cls);
    if (width >= 0) http_printf(os, " width=\"%d%%\"", width);
    if (border >= 0) attr_int(os, "border", border);
    if (spacing >= 0) attr_int(os, "cellspacing", spacing);
    if (padding >= 0) attr_int(os, "cellpadding", padding);
    http_puts(os, ">\r\n");
}
void html_table_end(Out* os) {
    html_end_tag_line(os, "table");
}

void html_cell_start(Out* os, const char* tag, int colspan, int width, const char* cls) {
    http_printf(os, "<%s", tag);
    if (colspan > 1) attr_int(os, "colspan", colspan);
    if (width > 0) http_printf(os, " width=\"%d%%\"", width);
    attr(os, "class", cls);
    http_putc(os, '>');
}
void html_th_class(Out* os, int colspan, const char* cls) {
    html_cell_start(os, "th", colspan, 0, cls);
}
void html_th_colspan(Out* os, int colspan) {
    html_cell_start(os, "th", colspan, 0, nullptr);
}
void html_td_colspan(Out* os, int colspan) {
    html_cell_start(os, "td", colspan, 0, nullptr);
}

void html_table_title(Out* os, int colspan, const char* text) {
    html_tag_line(os, "tr");
    html_th_colspan(os, colspan);
    html_wrap(os, "center", text);
    html_end_tag(os, "th");
    html_end_tag_line(os, "tr");
}

void html_stats_start(Out* os) {
    html_tag_line(os, "tr");
    html_tag(os, "td");
    html_table_start(os, -1, 0, 0, 5, "stats");
}
void html_stats_next(Out* os) {
    html_table_end(os);
    html_end_tag(os, "td");
    http_puts(os, "<td>&nbsp;&nbsp;</td>");
    html_tag(os, "td");
    html_table_start(os, -1, 0, 0, 5, "stats");
}
void html_stats_end(Out* os) {
    html_table_end(os);
    html_end_tag(os, "td");
    html_end_tag_line(os, "tr");
}

void html_td_start(Out* os) {
    html_tag(os, "td");
}
void html_td_end(Out* os) {
    html_end_tag_line(os, "td");
}
void html_tr_start(Out* os) {
    html_tag(os, "tr");
}
void html_tr_end(Out* os) {
    html_end_tag_line(os, "tr");
}
void html_tr_td_start(Out* os) {
    http_puts(os, "<tr><td>");
}
void html_td_tr_end(Out* os) {
    http_puts(os, "</td></tr>\r\n");
}
void html_th_tr_end(Out* os) {
    http_puts(os, "</th></tr>\r\n");
}

void html_caption_cell(Out* os, const char* text) {
    html_tag(os, "tr");
    html_cell_start(os, "td", 0, 0, "caption");
    html_escape(os, text);
    html_td_end(os);
}

void html_data_table_start(Out* os) {
    html_table_start(os, -1, -1, 0, 5, "data");
}

void html_wrap(Out* os, const char* tag, const char* text) {
    http_printf(os, "<%s>", tag);
    html_escape(os, text);
    http_printf(os, "</%s>", tag);
}
void html_bold(Out* os, const char* text) {
    html_wrap(os, "b", text);
}
void html_centered(Out* os, const char* text) {
    html_wrap(os, "center", text);
}
void html_caption(Out* os, const char* text) {
    html_wrap(os, "caption", text);
    http_crlf(os);
}
void html_th_text(Out* os, const char* text) {
    html_wrap(os, "th", text);
    http_crlf(os);
}
void html_td_text(Out* os, const char* text) {
    html_wrap(os, "td", text);
    http_crlf(os);
}
void html_td_centered(Out* os, const char* text) {
    html_td_start(os);
    html_centered(os, text);
    html_td_end(os);
}
void html_td_nbsp(Out* os) {
    http_puts(os, "<td>&nbsp;</td>");
}
void html_td_printf(Out* os, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_cell_buf, sizeof s_cell_buf, format, ap);
    va_end(ap);
    html_wrap(os, "td", s_cell_buf);
}
void html_td_int(Out* os, int n) {
    http_printf(os, "<td>%d</td>", n);
}
void html_bold_line(Out* os, const char* text) {
    html_bold(os, text);
    html_br(os);
}

void html_link_start(Out* os, const char* href) {
    http_puts(os, "<a");
    attr(os, "href", href);
    http_putc(os, '>');
}
void html_link(Out* os, const char* href, const char* text) {
    html_link_start(os, href);
    html_escape(os, text);
    html_end_tag(os, "a");
}
void html_td_link(Out* os, const char* href, const char* text) {
    html_td_start(os);
    html_link(os, href, text);
    html_td_end(os);
}

void html_row_caption(Out* os, const char* caption, const char* value) {
    html_caption_cell(os, caption);
    html_td_text(os, value);
    html_tr_end(os);
}
void html_row_caption_int(Out* os, const char* caption, long n) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", n);
    html_row_caption(os, caption, text);
}
void html_row_caption_nonzero(Out* os, const char* caption, long n) {
    if (n != 0) html_row_caption_int(os, caption, n);
}

void html_input(Out* os, const char* type, const char* name, int size, int maxlength, int minlength,
                const char* value, const char* extra) {
    http_puts(os, "<input");
    attr(os, "type", type);
    attr(os, "name", name);
    if (size > 0) attr_int(os, "size", size);
    if (maxlength > 0) attr_int(os, "maxlength", maxlength);
    if (minlength > 0) attr_int(os, "minlength", minlength);
    attr(os, "value", value);
    if (extra) http_printf(os, " %s", extra);
    http_puts(os, ">\r\n");
}
void html_text_input(Out* os, const char* name, int size, int maxlength, const char* value) {
    html_input(os, "text", name, size, maxlength, 0, value, nullptr);
}
void html_hidden(Out* os, const char* name, const char* value) {
    html_input(os, "hidden", name, 0, 0, 0, value, nullptr);
}
void html_submit(Out* os, const char* value) {
    http_puts(os, "<input type=\"submit\"");
    attr(os, "value", value);
    http_puts(os, ">\r\n");
}

void html_checkbox_full(Out* os, const char* cls, const char* id, const char* name,
                        const char* value, int checked) {
    http_puts(os, "<input type=\"checkbox\"");
    attr(os, "class", cls);
    attr(os, "id", id);
    attr(os, "name", name);
    attr(os, "value", value);
    if (checked) http_puts(os, " checked");
    http_putc(os, '>');
}
void html_checkbox_onchange(Out* os, const char* id, const char* label, const char* function) {
    http_puts(os, "<input type=\"checkbox\"");
    attr(os, "id", id);
    http_printf(os, " onchange=\"%s(this)\">\r\n", function);
    html_label_for(os, label, id);
}

void html_form_open(Out* os, const char* method, const char* action, const char* id,
                    const char* title) {
    http_puts(os, "<form");
    attr(os, "id", id);
    attr(os, "method", method);
    attr(os, "action", action);
    attr(os, "title", title);
    http_puts(os, ">\r\n");
}
void html_form_end(Out* os) {
    html_end_tag_line(os, "form");
}
void html_form_button(Out* os, const char* method, const char* action, const char* label) {
    html_form_open(os, method, action, nullptr, nullptr);
    html_submit(os, label);
    html_form_end(os);
}
void html_form_hidden_button(Out* os, const char* method, const char* action, const char* label,
                             const char* name, const char* value) {
    html_form_open(os, method, action, nullptr, nullptr);
    html_hidden(os, name, value);
    html_submit(os, label);
    html_form_end(os);
}

void html_labelled_input_onchange(Out* os, const char* label, const char* id, int size,
                                  int maxlength, const char* function) {
    html_tag(os, "label");
    html_escape(os, label);
    http_puts(os, "<input type=\"text\"");
    attr(os, "id", id);
    if (size >= 0) attr_int(os, "size", size);
    if (maxlength >= 0) attr_int(os, "maxlength", maxlength);
    if (function) http_printf(os, " onchange=\"%s(this)\"", function);
    http_puts(os, ">\r\n");
    html_end_tag(os, "label");
}

void html_labelled_text_br(Out* os, const char* name, int size, int maxlength, int minlength,
                           const char* label, const char* value) {
    html_escape(os, label);
    http_puts(os, ":&nbsp;");
    html_input(os, "text", name, size, maxlength, minlength, value, nullptr);
    html_br(os);
}

void html_label_for(Out* os, const char* text, const char* id) {
    http_puts(os, "<label");
    attr(os, "for", id);
    http_putc(os, '>');
    html_escape(os, text);
    http_puts(os, "</label>\r\n");
}

void html_nbsp(Out* os, int n) {
    for (int i = 0; i < n; i++)
        http_puts(os, "&nbsp;");
}
