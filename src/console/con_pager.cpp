// The operator console as the ttylink service's pager: the calling box,
// its answer, and the TALK line typed at a console for the sysop.
#include <cstdio>
#include <cstring>

#include "console/con_console.h"
#include "console/console.h"
#include "console/menu.h"
#include "session/talk.h"

namespace {
int box_open(const char* title, const char* text) {
    if (con_count() < 1) return -1;
    return con_msgbox_open(title, text, MB_YES | MB_NO);
}

int box_answer(int id) {
    return con_msgbox_result(id);
}

void box_close(int id) {
    con_msgbox_close(id);
}

int console_type(const char* line) {
    Console* c = con_find_free();
    if (!c) c = con_get(0);
    if (!c) return -1;
    con_screen_select(con_page_index(&c->page));
    size_t n = strnlen(line, CON_LINE_MAX + 1);
    std::memcpy(c->line, line, n);
    c->line[n] = 0;
    c->line_len = static_cast<int>(n);
    con_enter_line(c);
    c->line_len = 0;
    c->line[0] = 0;
    return 0;
}

// The console's bell: heard on the terminal, and it never holds the node up.
void alert() {
    con_tone(2400, 60);
}
} // namespace

void con_pager_install() {
    g_sysop_pager.box_open = box_open;
    g_sysop_pager.box_answer = box_answer;
    g_sysop_pager.box_close = box_close;
    g_sysop_pager.console_type = console_type;
    g_sysop_pager.alert = alert;
}
