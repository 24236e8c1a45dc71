// Writing pages: counted output to the target os, one writer per tag
// shape, the plain-text converter, and the form variables of the request
// being served. Writers escape every text and attribute value they are
// given (html_escape), so text from outside can be passed as it is; markup
// goes out through the raw primitives (http_puts, http_printf).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/list.h"

struct Out;

// ---- counted output (every byte is added to the HTTP bytes-sent counter) ----
void http_putc(Out* os, int ch);
void http_puts(Out* os, const char* text);
void http_puts_line(Out* os, const char* text);
void http_crlf(Out* os);
void http_printf(Out* os, const char* format, ...) __attribute__((format(printf, 2, 3)));
void http_printf_line(Out* os, const char* format, ...) __attribute__((format(printf, 2, 3)));
void http_write(Out* os, const void* data, int length);
// The same for a text made with mem_alloc, of any length: it goes out as
// the connection takes it and is freed after (out_feed_owned).
void http_write_owned(Out* os, char* text, int length);

// The one HTML escaper: &, <, >, " and ' become entities.
void html_escape(Out* os, const char* text);
// The same into a buffer (always terminated); the length written.
int html_escape_to(char* out, size_t size, const char* text);

// ---- tag writers ----
void html_tag(Out* os, const char* tag);
void html_tag_line(Out* os, const char* tag);
void html_tag_style(Out* os, const char* tag, const char* style);
void html_tag_class_line(Out* os, const char* tag, const char* cls);
void html_tag_attrs(Out* os, const char* tag, const char* attrs); // attrs are markup
void html_tag_attrs_line(Out* os, const char* tag, const char* attrs);
void html_end_tag(Out* os, const char* tag);
void html_end_tag_line(Out* os, const char* tag);
void html_br(Out* os);
void html_brs(Out* os, int n);
void html_center(Out* os);
void html_center_end(Out* os);
void html_script_start(Out* os);
void html_table_start(Out* os, int width, int border, int spacing, int padding, const char* cls);
void html_table_end(Out* os);
void html_cell_start(Out* os, const char* tag, int colspan, int width, const char* cls);
void html_th_class(Out* os, int colspan, const char* cls);
void html_th_colspan(Out* os, int colspan);
void html_td_colspan(Out* os, int colspan);
void html_table_title(Out* os, int colspan, const char* text);
void html_stats_start(Out* os);
void html_stats_next(Out* os);
void html_stats_end(Out* os);
void html_td_start(Out* os);
void html_td_end(Out* os);
void html_tr_start(Out* os);
void html_tr_end(Out* os);
void html_tr_td_start(Out* os);
void html_td_tr_end(Out* os);
void html_th_tr_end(Out* os);
void html_caption_cell(Out* os, const char* text);
void html_data_table_start(Out* os);
void html_wrap(Out* os, const char* tag, const char* text);
void html_bold(Out* os, const char* text);
void html_centered(Out* os, const char* text);
void html_caption(Out* os, const char* text);
void html_th_text(Out* os, const char* text);
void html_td_text(Out* os, const char* text);
void html_td_centered(Out* os, const char* text);
void html_td_nbsp(Out* os);
void html_td_printf(Out* os, const char* format, ...) __attribute__((format(printf, 2, 3)));
void html_td_int(Out* os, int n);
void html_bold_line(Out* os, const char* text);
void html_link_start(Out* os, const char* href);
void html_link(Out* os, const char* href, const char* text);
void html_td_link(Out* os, const char* href, const char* text);
void html_row_caption(Out* os, const char* caption, const char* value);
void html_row_caption_int(Out* os, const char* caption, long n);
void html_row_caption_nonzero(Out* os, const char* caption, long n);
void html_input(Out* os, const char* type, const char* name, int size, int maxlength, int minlength,
                const char* value, const char* extra);
void html_text_input(Out* os, const char* name, int size, int maxlength, const char* value);
void html_hidden(Out* os, const char* name, const char* value);
void html_submit(Out* os, const char* value);
void html_checkbox_full(Out* os, const char* cls, const char* id, const char* name,
                        const char* value, int checked);
void html_checkbox_onchange(Out* os, const char* id, const char* label, const char* function);
void html_form_open(Out* os, const char* method, const char* action, const char* id,
                    const char* title);
void html_form_end(Out* os);
void html_form_button(Out* os, const char* method, const char* action, const char* label);
void html_form_hidden_button(Out* os, const char* method, const char* action, const char* label,
                             const char* name, const char* value);
void html_labelled_input_onchange(Out* os, const char* label, const char* id, int size,
                                  int maxlength, const char* function);
void html_labelled_text_br(Out* os, const char* name, int size, int maxlength, int minlength,
                           const char* label, const char* value);
void html_label_for(Out* os, const char* text, const char* id);
void html_nbsp(Out* os, int n);

// ---- plain text as HTML ----
void html_put_text(Out* os, const char* text);
bool html_line_is_indented(const char* text);

// ---- form variables ----
struct FormVar {
    FormVar* prev;
    FormVar* next;
    char* name;
    char* value;
};
extern FormVar* g_form_vars;
FormVar* form_var_find(const char* name);
const char* form_var_value(const char* name);
FormVar* form_var_find_word(const char* text);
int form_var_set(const char* name, const char* value);
int form_var_append(FormVar* v, const char* text, size_t n);
void form_vars_clear();
// Decodes and splits a query string (at most 1024 characters): 0, or -2
// without memory.
int form_vars_parse_query(const char* query, size_t length);
// An urlencoded body: 0, -1 for a bad escape, -2 without memory.
int form_vars_parse_body(const char* body, size_t length);
// Two hexadecimal digits at text (at most `left` characters there): the
// byte, or -1.
int http_hex_byte(const char* text, size_t left);
// A form variable as a number (default when absent or not a number).
long form_var_long(const char* name, long fallback);

// ---- page frame ----
void html_style_sheet(Out* os);
void html_head_start(Out* os, const char* page);
void html_page_head(Out* os, const char* page, int refresh);
void html_menu_item(Out* os, const char* href, const char* label, bool selected);
void html_menu_bar(Out* os, int current);
void html_page_end(Out* os);
// A page's frame: head with the page name, then the menu bar.
void html_frame(Out* os, const char* page, int menu_item);
