// Finding a command row and the helpers every layer's handlers share.
#include "base/command.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"

const CommandEntry* g_node_commands;

namespace {
// Row name without its listing marker ("^" or "!").
const char* bare_name(const char* name) {
    return (*name == '^' || *name == '!') ? name + 1 : name;
}

const CommandEntry* find_row(const CommandEntry* table, const char* word) {
    size_t n = std::strlen(word);
    for (const CommandEntry* row = table; row->name; row++) {
        const char* name = bare_name(row->name);
        if (std::strlen(name) >= n && strncasecmp(name, word, n) == 0) return row;
    }
    return nullptr;
}

} // namespace

const CommandEntry* cmd_find_row(const CommandEntry* table, const char* word) {
    return table && word ? find_row(table, word) : nullptr;
}

int cmd_run_row(CmdCtx& ctx, const CommandEntry* row, int argc, char** argv) {
    if (!row->handler) {
        txt_printf(ctx.out, TXT_ERROR);
        return 0;
    }
    if (!(row->access_mask & ctx.access_bit)) {
        // Rows only the console may use say so; the others need a sysop.
        constexpr uint32_t sysop_bits = CMD_ACCESS_SYSOP | CMD_ACCESS_TRUSTED | CMD_ACCESS_CONSOLE;
        txt_printf_err(ctx.out, (row->access_mask & sysop_bits) == CMD_ACCESS_CONSOLE
                                    ? TXT_CONSOLE_ONLY
                                    : TXT_SYSOP_ONLY);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "?") == 0) {
        txt_printf(ctx.out, TXT_SYNTAX, row->syntax ? row->syntax : "");
        return 0;
    }
    if (argc == 2 && (strcasecmp(argv[1], "-h") == 0 || strcasecmp(argv[1], "--help") == 0)) {
        if (row->help)
            out_printf(ctx.out, "%s: %s\r", row->name, row->help);
        else
            txt_printf(ctx.out, TXT_NO_HINT);
        return 0;
    }
    if (argc < row->min_words) {
        txt_printf_colour(ctx.out, 13, TXT_SYNTAX, row->syntax ? row->syntax : "");
        return 0;
    }
    const CommandEntry* outer = ctx.row;
    ctx.row = row;
    row->handler(ctx, argc, argv);
    ctx.row = outer;
    return 0;
}

int cmd_dispatch(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv) {
    if (!table || argc < 1 || !argv || !argv[0] || !argv[0][0]) return -1;
    const CommandEntry* row = cmd_find_row(table, argv[0]);
    return row ? cmd_run_row(ctx, row, argc, argv) : -1;
}

int cmd_subcommand(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv,
                   const char* syntax) {
    if (argc < 2 || cmd_dispatch(ctx, table, argc - 1, argv + 1) < 0)
        txt_printf(ctx.out, TXT_SYNTAX, syntax ? syntax : "");
    return 0;
}

int cmd_join_words(char* out, size_t size, int first, int argc, char** argv) {
    if (!out || size == 0) return -1;
    size_t n = 0;
    bool cut = false;
    for (int i = first; i < argc && !cut; i++) {
        size_t k = std::strlen(argv[i]) + (n ? 1 : 0);
        if (n + k >= size) {
            k = size - 1 - n;
            cut = true;
        }
        if (n && k) {
            out[n++] = ' ';
            k--;
        }
        std::memcpy(out + n, argv[i], k);
        n += k;
    }
    out[n] = 0;
    return cut ? -1 : static_cast<int>(n);
}

// With an argument the value is stored unless it is negative, too large
// (or, for a byte, above 255); the value is shown either way.
void cmd_param_int(CmdCtx& ctx, int32_t* variable, int argc, char** argv, const char* label) {
    if (!variable) return;
    if (argc > 1 && argv[1]) {
        long v = std::strtol(argv[1], nullptr, 10);
        if (v < 0 || v > INT32_MAX) {
            txt_printf(ctx.out, TXT_OUT_OF_RANGE,
                       static_cast<int>(v < INT32_MIN   ? INT32_MIN
                                        : v > INT32_MAX ? INT32_MAX
                                                        : v));
        } else {
            *variable = static_cast<int32_t>(v);
        }
    }
    out_printf(ctx.out, "%s = %d\r", label ? label : "", *variable);
}

void cmd_param_byte(CmdCtx& ctx, uint8_t* variable, int argc, char** argv, const char* label) {
    if (!variable) return;
    if (argc > 1 && argv[1]) {
        long v = std::strtol(argv[1], nullptr, 10);
        if (v < 0 || v > 255) {
            txt_printf(ctx.out, TXT_OUT_OF_RANGE,
                       static_cast<int>(v < INT32_MIN   ? INT32_MIN
                                        : v > INT32_MAX ? INT32_MAX
                                                        : v));
        } else {
            *variable = static_cast<uint8_t>(v);
        }
    }
    out_printf(ctx.out, "%s = %d\r", label ? label : "", *variable);
}

namespace {
// The name as listed, or null when the row is not listed for the caller.
const char* listed_name(const CmdCtx& ctx, const CommandEntry* row) {
    if (!row->handler || !(row->access_mask & ctx.access_bit) || row->name[0] == '!')
        return nullptr;
    if (row->name[0] == '^') return ctx.level >= LEVEL_SYSOP ? row->name + 1 : nullptr;
    return row->name;
}

// "*"/"-l" and "**"/"-lv" list a table whose rows the word did not match.
int list_if_asked(CmdCtx& ctx, const CommandEntry* table, const char* word) {
    int long_form;
    if (std::strcmp(word, "*") == 0 || strcasecmp(word, "-l") == 0)
        long_form = 0;
    else if (std::strcmp(word, "**") == 0 || strcasecmp(word, "-lv") == 0)
        long_form = 1;
    else
        return -1;
    txt_printf(ctx.out, table == g_node_commands ? TXT_FULL_COMMANDS : TXT_SUBCOMMANDS);
    cmd_list(ctx, table, long_form);
    return 0;
}
} // namespace

int cmd_execute(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv) {
    if (!table || argc < 1 || !argv || !argv[0] || !argv[0][0]) return -1;
    const CommandEntry* row = cmd_find_row(table, argv[0]);
    if (!row) return list_if_asked(ctx, table, argv[0]);
    return cmd_run_row(ctx, row, argc, argv);
}

void cmd_list(CmdCtx& ctx, const CommandEntry* table, int long_form) {
    if (!table) return;
    if (long_form) out_putc(ctx.out, '\r');
    int count = 0;
    for (const CommandEntry* row = table; row->name; row++) {
        const char* name = listed_name(ctx, row);
        if (!name) continue;
        if (long_form) {
            out_printf(ctx.out, "  %-10s %s\r", name, row->help ? row->help : "");
        } else {
            if (count % 7 == 0) out_puts(ctx.out, "\r  ");
            out_printf(ctx.out, "%-10s", name);
        }
        count++;
    }
    if (!long_form) out_putc(ctx.out, '\r');
}

void cmd_help(CmdCtx& ctx, const CommandEntry* table, const char* word) {
    if (!table || !word) return;
    if (std::strcmp(word, "*") == 0 || std::strcmp(word, "**") == 0) {
        cmd_list(ctx, table, word[1] == '*');
        return;
    }
    // A "^" row is listed to sysops without its mark, so its syntax is
    // found by the name they see; "!" rows stay unknown.
    size_t n = std::strlen(word);
    const CommandEntry* row = table;
    while (row->name && strncasecmp(row->name + (row->name[0] == '^'), word, n) != 0)
        row++;
    // Shown for a row that runs, whose syntax is known or that needs no
    // argument, and that the caller may use.
    if (row->name && row->handler && (row->syntax || row->min_words <= 1) &&
        (row->access_mask & ctx.access_bit)) {
        if (row->syntax)
            txt_printf_colour(ctx.out, 15, TXT_SYNTAX, row->syntax);
        else
            txt_printf(ctx.out, TXT_NO_ARGUMENTS, row->name);
        return;
    }
    txt_printf(ctx.out, TXT_NO_SYNTAX, word);
}
