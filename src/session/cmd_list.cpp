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

int cmd_query(CmdCtx& ctx, int argc, char** argv) {
    const char* arg = argc > 1 ? argv[1] : nullptr;
    if (arg && arg[0] != '*') {
        cmd_help(ctx, g_node_commands, arg);
        return 0;
    }
    bool long_shown = false;
    if (arg) {
        long_shown = arg[1] == '*';
        txt_printf(ctx.out, TXT_FULL_COMMANDS);
        cmd_list(ctx, g_node_commands, long_shown);
    } else {
        txt_printf(ctx.out, TXT_BASIC_COMMANDS);
        txt_printf(ctx.out, TXT_BASIC_MENU);
    }
    int count = cmd_alias_list(ctx.out, 0);
    if (!arg) {
        bool blog = g_sess_hooks.blog_enabled && g_sess_hooks.blog_enabled();
        bool wall = g_sess_hooks.wall_enabled && g_sess_hooks.wall_enabled();
        for (int on : {blog ? 1 : 0, wall ? 2 : 0}) {
            if (!on) continue;
            out_puts(ctx.out, on == 1 ? "  BLOG    " : "  WALL    ");
            if (++count % 8 == 0) out_putc(ctx.out, '\r');
        }
    }
    count = sock_app_list(ctx.out, count);
    if (count % 8 != 0) out_putc(ctx.out, '\r');
    out_putc(ctx.out, '\r');
    if (!arg) txt_printf(ctx.out, TXT_FULL_LIST_HINT);
    if (!long_shown) txt_printf(ctx.out, TXT_DETAIL_HINT, "? **");
    txt_printf(ctx.out, TXT_HELP_HINT, CMD_HELP_WORD);
    return 0;
}
