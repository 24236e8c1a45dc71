// Command listings and syntax help: the short and long lists of a table for
// the current level, the syntax of one command, and the "?" command.
#include <initializer_list>
#include "base/command.h"
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "session/command.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"
#include "session/sock_tables.h"

namespace {

int current_level() {
    return g_cur_session ? g_cur_session->level : -1;
}

// The name as listed, or null when the row is not listed for this level.
const char* listed_name(const CommandEntry* row, uint32_t access_bit) {
    if (!row->handler || !(row->access_mask & access_bit) || row->name[0] == '!') return nullptr;
    if (row->name[0] == '^') return current_level() >= LEVEL_SYSOP ? row->name + 1 : nullptr;
    return row->name;
}

} // namespace

void cmd_list(const CommandEntry* table, int long_form) {
    if (!table) return;
    uint32_t bit = cmd_access_bit();
    if (long_form) out_putc(out_cur(), '\r');
    int count = 0;
    for (const CommandEntry* row = table; row->name; row++) {
        const char* name = listed_name(row, bit);
        if (!name) continue;
        if (long_form) {
            out_printf(out_cur(), "  %-10s %s\r", name, row->help ? row->help : "");
        } else {
            if (count % 7 == 0) out_puts(out_cur(), "\r  ");
            out_printf(out_cur(), "%-10s", name);
        }
        count++;
    }
    if (!long_form) out_putc(out_cur(), '\r');
}

void cmd_help(const CommandEntry* table, const char* word) {
    if (!table || !word) return;
    if (std::strcmp(word, "*") == 0 || std::strcmp(word, "**") == 0) {
        cmd_list(table, word[1] == '*');
        return;
    }
    // A "^" row is listed to sysops without its mark, so its syntax is
    // found by the name they see; "!" rows stay unknown.
    size_t n = std::strlen(word);
    const CommandEntry* row = table;
    while (row->name && strncasecmp(row->name + (row->name[0] == '^'), word, n) != 0)
        row++;
    // Shown for a row that runs, whose syntax is known or that needs no
    // argument, and that the current level may use.
    if (row->name && row->handler && (row->syntax || row->min_words <= 1) &&
        (row->access_mask & cmd_access_bit())) {
        if (row->syntax)
            txt_printf_colour(out_cur(), 15, TXT_SYNTAX, row->syntax);
        else
            txt_printf(out_cur(), TXT_NO_ARGUMENTS, row->name);
        return;
    }
    txt_printf(out_cur(), TXT_NO_SYNTAX, word);
}

int cmd_query(CmdCtx&, int argc, char** argv) {
    const char* arg = argc > 1 ? argv[1] : nullptr;
    if (arg && arg[0] != '*') {
        cmd_help(g_node_commands, arg);
        return 0;
    }
    bool long_shown = false;
    if (arg) {
        long_shown = arg[1] == '*';
        txt_printf(out_cur(), TXT_FULL_COMMANDS);
        cmd_list(g_node_commands, long_shown);
    } else {
        txt_printf(out_cur(), TXT_BASIC_COMMANDS);
        txt_printf(out_cur(), TXT_BASIC_MENU);
    }
    int count = cmd_alias_list(0);
    if (!arg) {
        bool blog = g_sess_hooks.blog_enabled && g_sess_hooks.blog_enabled();
        bool wall = g_sess_hooks.wall_enabled && g_sess_hooks.wall_enabled();
        for (int on : {blog ? 1 : 0, wall ? 2 : 0}) {
            if (!on) continue;
            out_puts(out_cur(), on == 1 ? "  BLOG    " : "  WALL    ");
            if (++count % 8 == 0) out_putc(out_cur(), '\r');
        }
    }
    count = sock_app_list(count);
    if (count % 8 != 0) out_putc(out_cur(), '\r');
    out_putc(out_cur(), '\r');
    if (!arg) txt_printf(out_cur(), TXT_FULL_LIST_HINT);
    if (!long_shown) txt_printf(out_cur(), TXT_DETAIL_HINT, "? **");
    txt_printf(out_cur(), TXT_HELP_HINT, CMD_HELP_WORD);
    return 0;
}
