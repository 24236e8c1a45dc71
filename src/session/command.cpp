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
    txt_printf(out_cur(), table == g_node_commands ? TXT_FULL_COMMANDS : TXT_SUBCOMMANDS);
    cmd_list(table, long_form);
    return 0;
}

int execute(const CommandEntry* table, int argc, char** argv, uint32_t access_bit) {
    if (!table || argc < 1 || !argv || !argv[0] || !argv[0][0]) return -1;
    const CommandEntry* row = cmd_find_row(table, argv[0]);
    if (!row) return list_if_asked(table, argv[0]);
    CmdCtx ctx = cmd_ctx_cur();
    ctx.access_bit = access_bit;
    return cmd_run_row(ctx, row, argc, argv);
}

} // namespace

int cmd_execute(const CommandEntry* table, int argc, char** argv) {
    return execute(table, argc, argv, cmd_access_bit());
}

int cmd_execute(int argc, char** argv, uint32_t access_bit) {
    return execute(g_node_commands, argc, argv, access_bit);
}

