// What the NET/ROM commands share: the shell's dispatcher reached through
// the hooks, the session level, and texts from outside made safe to print.
#include "base/command.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"

void nr_cmd_help(CmdCtx& ctx, const char* name, const CommandEntry* table) {
    out_puts_colour(ctx.out, COL_PROMPT, name);
    txt_printf(ctx.out, TXT_SUBCOMMANDS);
    cmd_list(ctx, table, 1);
}

int nr_cmd_level(const CmdCtx& ctx) {
    uint32_t bit = ctx.access_bit;
    if (bit & CMD_ACCESS_FILE) return 5;
    int level = 0;
    while (bit > 1) {
        bit >>= 1;
        level++;
    }
    return level;
}

const char* nr_safe_text(const char* text, char* buf, int size) {
    int n = 0;
    for (; text && text[n] && n < size - 1; n++) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        buf[n] = (c < ' ' || c > '~') ? '.' : static_cast<char>(c);
    }
    buf[n] = 0;
    return buf;
}
