// What the NET/ROM commands share: the shell's dispatcher reached through
// the hooks, the session level, and texts from outside made safe to print.
#include "base/command.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"

int nr_cmd_execute(const CommandEntry* table, int argc, char** argv) {
    return g_nr_hooks.cmd_execute ? g_nr_hooks.cmd_execute(table, argc, argv) : -1;
}

void nr_cmd_help(const char* name, const CommandEntry* table) {
    out_puts_colour(out_cur(), COL_PROMPT, name);
    txt_printf(out_cur(), TXT_SUBCOMMANDS);
    if (g_nr_hooks.cmd_list) g_nr_hooks.cmd_list(table, 1);
}

int nr_cmd_level() {
    uint32_t bit = g_nr_hooks.access_bit ? g_nr_hooks.access_bit() : CMD_ACCESS_FILE;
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
