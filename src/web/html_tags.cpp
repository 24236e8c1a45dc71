// One writer per tag shape. Text and attribute values are escaped here.
#include <cstdarg>
#include <cstdio>

#include "web/html.h"

namespace {
char s_cell_buf[512];

// ' name="value"' when the value is given.
void attr(const char* name, const char* value) {
    if (!value) return;
    http_printf(" %s=\"", name);
    html_escape(value);
    http_putc('"');
}

void attr_int(const char* name, int value) {
    http_printf(" %s=\"%d\"", name, value);
}
} // namespace

void html_tag(const char* tag) {
    http_printf("<%s>", tag);
}
void html_tag_line(const char* tag) {
    http_printf("<%s>\r\n", tag);
}
void html_tag_style(const char* tag, const char* style) {
    http_printf("<%s", tag);
    attr("style", style);
    http_puts(">\r\n");
}
void html_tag_class_line(const char* tag, const char* cls) {
    http_printf("<%s", tag);
    attr("class", cls);
    http_puts(">\r\n");
}
void html_tag_attrs(const char* tag, const char* attrs) {
    http_printf("<%s %s>", tag, attrs);
}
void html_tag_attrs_line(const char* tag, const char* attrs) {
    http_printf("<%s %s>\r\n", tag, attrs);
}
void html_end_tag(const char* tag) {
    http_printf("</%s>", tag);
}
void html_end_tag_line(const char* tag) {
    http_printf("</%s>\r\n", tag);
}
void html_br() {
    html_tag_line("br");
}
void html_brs(int n) {
    for (int i = 0; i < n; i++)
        html_br();
}
void html_center() {
    html_tag_line("center");
}
void html_center_end() {
    html_end_tag_line("center");
}
void html_script_start() {
    html_tag_line("script type=\"text/javascript\"");
}

void html_table_start(int width, int border, int spacing, int padding, const char* cls) {
    http_puts("<table");
    attr("class", cls);
    if (width >= 0) http_printf(" width=\"%d%%\"", width);
    if (border >= 0) attr_int("border", border);
    if (spacing >= 0) attr_int("cellspacing", spacing);
    if (padding >= 0) attr_int("cellpadding", padding);
    http_puts(">\r\n");
}
void html_table_end() {
    html_end_tag_line("table");
}

void html_cell_start(const char* tag, int colspan, int width, const char* cls) {
    http_printf("<%s", tag);
    if (colspan > 1) attr_int("colspan", colspan);
    if (width > 0) http_printf(" width=\"%d%%\"", width);
    attr("class", cls);
    http_putc('>');
}
void html_th_class(int colspan, const char* cls) {
    html_cell_start("th", colspan, 0, cls);
}
void html_th_colspan(int colspan) {
    html_cell_start("th", colspan, 0, nullptr);
}
void html_td_colspan(int colspan) {
    html_cell_start("td", colspan, 0, nullptr);
}

void html_table_title(int colspan, const char* text) {
    html_tag_line("tr");
    html_th_colspan(colspan);
    html_wrap("center", text);
    html_end_tag("th");
    html_end_tag_line("tr");
}

void html_stats_start() {
    html_tag_line("tr");
    html_tag("td");
    html_table_start(-1, 0, 0, 5, "stats");
}
void html_stats_next() {
    html_table_end();
    html_end_tag("td");
    http_puts("<td>&nbsp;&nbsp;</td>");
    html_tag("td");
    html_table_start(-1, 0, 0, 5, "stats");
}
void html_stats_end() {
    html_table_end();
    html_end_tag("td");
    html_end_tag_line("tr");
}

void html_td_start() {
    html_tag("td");
}
void html_td_end() {
    html_end_tag_line("td");
}
void html_tr_start() {
    html_tag("tr");
}
void html_tr_end() {
    html_end_tag_line("tr");
}
void html_tr_td_start() {
    http_puts("<tr><td>");
}
void html_td_tr_end() {
    http_puts("</td></tr>\r\n");
}
void html_th_tr_end() {
    http_puts("</th></tr>\r\n");
}

void html_caption_cell(const char* text) {
    html_tag("tr");
    html_cell_start("td", 0, 0, "caption");
    html_escape(text);
    html_td_end();
}

void html_data_table_start() {
    html_table_start(-1, -1, 0, 5, "data");
}

void html_wrap(const char* tag, const char* text) {
    http_printf("<%s>", tag);
    html_escape(text);
    http_printf("</%s>", tag);
}
void html_bold(const char* text) {
    html_wrap("b", text);
}
void html_centered(const char* text) {
    html_wrap("center", text);
}
void html_caption(const char* text) {
    html_wrap("caption", text);
    http_crlf();
}
void html_th_text(const char* text) {
    html_wrap("th", text);
    http_crlf();
}
void html_td_text(const char* text) {
    html_wrap("td", text);
    http_crlf();
}
void html_td_centered(const char* text) {
    html_td_start();
    html_centered(text);
    html_td_end();
}
void html_td_nbsp() {
    http_puts("<td>&nbsp;</td>");
}
void html_td_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_cell_buf, sizeof s_cell_buf, format, ap);
    va_end(ap);
    html_wrap("td", s_cell_buf);
}
void html_td_int(int n) {
    http_printf("<td>%d</td>", n);
}
void html_bold_line(const char* text) {
    html_bold(text);
    html_br();
}

void html_link_start(const char* href) {
    http_puts("<a");
    attr("href", href);
    http_putc('>');
}
void html_link(const char* href, const char* text) {
    html_link_start(href);
    html_escape(text);
    html_end_tag("a");
}
void html_td_link(const char* href, const char* text) {
    html_td_start();
    html_link(href, text);
    html_td_end();
}

void html_row_caption(const char* caption, const char* value) {
    html_caption_cell(caption);
    html_td_text(value);
    html_tr_end();
}
void html_row_caption_int(const char* caption, long n) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", n);
    html_row_caption(caption, text);
}
void html_row_caption_nonzero(const char* caption, long n) {
    if (n != 0) html_row_caption_int(caption, n);
}

void html_input(const char* type, const char* name, int size, int maxlength, int minlength,
                const char* value, const char* extra) {
    http_puts("<input");
    attr("type", type);
    attr("name", name);
    if (size > 0) attr_int("size", size);
    if (maxlength > 0) attr_int("maxlength", maxlength);
    if (minlength > 0) attr_int("minlength", minlength);
    attr("value", value);
    if (extra) http_printf(" %s", extra);
    http_puts(">\r\n");
}
void html_text_input(const char* name, int size, int maxlength, const char* value) {
    html_input("text", name, size, maxlength, 0, value, nullptr);
}
void html_hidden(const char* name, const char* value) {
    html_input("hidden", name, 0, 0, 0, value, nullptr);
}
void html_submit(const char* value) {
    http_puts("<input type=\"submit\"");
    attr("value", value);
    http_puts(">\r\n");
}

void html_checkbox_full(const char* cls, const char* id, const char* name, const char* value,
                        int checked) {
    http_puts("<input type=\"checkbox\"");
    attr("class", cls);
    attr("id", id);
    attr("name", name);
    attr("value", value);
    if (checked) http_puts(" checked");
    http_putc('>');
}
void html_checkbox_onchange(const char* id, const char* label, const char* function) {
    http_puts("<input type=\"checkbox\"");
    attr("id", id);
    http_printf(" onchange=\"%s(this)\">\r\n", function);
    html_label_for(label, id);
}

void html_form_open(const char* method, const char* action, const char* id, const char* title) {
    http_puts("<form");
    attr("id", id);
    attr("method", method);
    attr("action", action);
    attr("title", title);
    http_puts(">\r\n");
}
void html_form_end() {
    html_end_tag_line("form");
}
void html_form_button(const char* method, const char* action, const char* label) {
    html_form_open(method, action, nullptr, nullptr);
    html_submit(label);
    html_form_end();
}
void html_form_hidden_button(const char* method, const char* action, const char* label,
                             const char* name, const char* value) {
    html_form_open(method, action, nullptr, nullptr);
    html_hidden(name, value);
    html_submit(label);
    html_form_end();
}

void html_labelled_input_onchange(const char* label, const char* id, int size, int maxlength,
                                  const char* function) {
    html_tag("label");
    html_escape(label);
    http_puts("<input type=\"text\"");
    attr("id", id);
    if (size >= 0) attr_int("size", size);
    if (maxlength >= 0) attr_int("maxlength", maxlength);
    if (function) http_printf(" onchange=\"%s(this)\"", function);
    http_puts(">\r\n");
    html_end_tag("label");
}

void html_labelled_text_br(const char* name, int size, int maxlength, int minlength,
                           const char* label, const char* value) {
    html_escape(label);
    http_puts(":&nbsp;");
    html_input("text", name, size, maxlength, minlength, value, nullptr);
    html_br();
}

void html_label_for(const char* text, const char* id) {
    http_puts("<label");
    attr("for", id);
    http_putc('>');
    html_escape(text);
    http_puts("</label>\r\n");
}

void html_nbsp(int n) {
    for (int i = 0; i < n; i++)
        http_puts("&nbsp;");
}
