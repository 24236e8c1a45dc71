// The command dispatcher: finds the row for a command word (first row in
// table order whose name starts with the word), checks access and word
// count, answers "?" and "-h", and runs the handler.
#include "session/command.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "session/session.h"

const CommandEntry* g_node_commands;

namespace {

// "*"/"-l" and "**"/"-lv" list a table whose rows the word did not match.
int list_if_asked(const CommandEntry* table, const char* word) {
    int long_form;
    if (std::strcmp(word, "*") == 0 || strcasecmp(word, "-l") == 0)
        long_form = 0;
    else if (std::strcmp(word, "**") == 0 || strcasecmp(word, "-lv") == 0)
        long_form = 1;
    else
        return -1;
    txt_printf(table == g_node_commands ? TXT_FULL_COMMANDS : TXT_SUBCOMMANDS);
    cmd_list(table, long_form);
    return 0;
}

int execute(const CommandEntry* table, int argc, char** argv, uint32_t access_bit) {
    if (!table || argc < 1 || !argv || !argv[0] || !argv[0][0]) return -1;
    const CommandEntry* row = cmd_find_row(table, argv[0]);
    if (!row) return list_if_asked(table, argv[0]);
    if (!row->handler) {
        txt_printf(TXT_ERROR);
        return 0;
    }
    if (!(row->access_mask & access_bit)) {
        // Rows only the console may use say so; the others need a sysop.
        txt_printf_err((row->access_mask & 0x1c) == 0x10 ? TXT_CONSOLE_ONLY : TXT_SYSOP_ONLY);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "?") == 0) {
        txt_printf(TXT_SYNTAX, row->syntax ? row->syntax : "");
        return 0;
    }
    if (argc == 2 && (strcasecmp(argv[1], "-h") == 0 || strcasecmp(argv[1], "--help") == 0)) {
        if (row->help)
            sess_printf("%s: %s\r", row->name, row->help);
        else
            txt_printf(TXT_NO_HINT);
        return 0;
    }
    if (argc < row->min_words) {
        txt_printf_colour(13, TXT_SYNTAX, row->syntax ? row->syntax : "");
        return 0;
    }
    const CommandEntry* outer = g_cmd_current_row;
    g_cmd_current_row = row;
    row->handler(argc, argv);
    g_cmd_current_row = outer;
    return 0;
}

} // namespace

int cmd_execute(const CommandEntry* table, int argc, char** argv) {
    return execute(table, argc, argv, cmd_access_bit());
}

int cmd_execute(int argc, char** argv, uint32_t access_bit) {
    return execute(g_node_commands, argc, argv, access_bit);
}

// With an argument the value is stored unless it is negative, too large
// (or, for a byte, above 255); the value is shown either way.
void cmd_param_int(int32_t* variable, int argc, char** argv, const char* label) {
    if (!variable) return;
    if (argc > 1 && argv[1]) {
        long v = std::strtol(argv[1], nullptr, 10);
        if (v < 0 || v > INT32_MAX) {
            txt_printf(TXT_OUT_OF_RANGE, static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v));
        } else {
            *variable = static_cast<int32_t>(v);
        }
    }
    sess_printf("%s = %d\r", label ? label : "", *variable);
}

void cmd_param_byte(uint8_t* variable, int argc, char** argv, const char* label) {
    if (!variable) return;
    if (argc > 1 && argv[1]) {
        long v = std::strtol(argv[1], nullptr, 10);
        if (v < 0 || v > 255) {
            txt_printf(TXT_OUT_OF_RANGE, static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v));
        } else {
            *variable = static_cast<uint8_t>(v);
        }
    }
    sess_printf("%s = %d\r", label ? label : "", *variable);
}
