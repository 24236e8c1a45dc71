#include "session/command.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/log.h"
#include "core/main.h"
#include "core/output.h"
#include "core/process.h"
#include "core/text.h"
#include "core/util.h"
#include "session/session.h"

uint8_t g_cmd_echo_file_lines;

const CommandEntry g_node_commands[] = {
    {"exit", 2, 0x3c, cmd_exit, "EXI[t] <0-255>", "Terminate Quarnel"},
    {"log", 1, 0x3c, cmd_log, "LOG [ON | OFF | 0-65535]", "Display/set activity logging controls"},
    {"restart", 1, 0x3c, cmd_restart, "RES[tart]", "Re-start Quarnel"},
    {"reboot", 1, 0x3c, cmd_reboot, "REB[boot]", nullptr},
    {"^start", 2, 0x3c, cmd_start, "ST[art] <process>", "Start an Quarnel 'daemon process'"},
    {"^stop", 1, 0x3c, cmd_stop, "STO[p] [process]", "Stop an Quarnel 'daemon process'"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

uint32_t cmd_access_bit() {
    return g_cur_session ? 1u << (g_cur_session->level & 0x1F) : CMD_ACCESS_FILE;
}

// Row name without its listing marker ("^" or "!").
static const char* bare_name(const char* name) {
    return (*name == '^' || *name == '!') ? name + 1 : name;
}

static const CommandEntry* find_row(const char* word) {
    size_t n = strlen(word);
    if (n == 0) return nullptr;
    for (const CommandEntry* row = g_node_commands; row->name; row++)
        if (strncasecmp(bare_name(row->name), word, n) == 0) return row;
    return nullptr;
}

int cmd_execute(int argc, char** argv, uint32_t access_bit) {
    if (argc < 1 || !argv || !argv[0]) return -1;
    const CommandEntry* row = find_row(argv[0]);
    if (!row) {
        txt_printf_err(7); // "Invalid command"
        return -1;
    }
    if (!row->handler) {
        txt_printf(1); // "Error!"
        return 0;
    }
    if (!(row->access_mask & access_bit)) {
        // "Command is console-only" or "Command needs SYSOP status"
        txt_printf_err((row->access_mask & 0x1c) == 0x10 ? 10 : 9);
        return 0;
    }
    if (argc < row->min_words) {
        txt_printf(50, row->syntax ? row->syntax : bare_name(row->name)); // "Syntax: %s"
        return 0;
    }
    row->handler(argc, argv);
    return 0;
}

int cmd_run_file(const char* path) {
    FILE* f = util_fopen_ramdisk_read(path);
    if (!f) return 0;
    char line[255]; // at most 254 characters and the NUL
    while (util_read_line(line, sizeof line, f)) {
        bool cut = !strchr(line, '\n') && !feof(f);
        util_rtrim(line);
        if (g_cmd_echo_file_lines) printf("%s\n", line);
        char* words[CMD_MAX_WORDS];
        int n = util_parse_args(line, words, CMD_MAX_WORDS);
        Session* saved = g_cur_session;
        g_cur_session = nullptr;
        if (n >= 2) cmd_execute(n, words, CMD_ACCESS_FILE);
        g_cur_session = saved;
        while (cut) { // the rest of an over-long line is not a line of its own
            int ch = fgetc(f);
            cut = ch != '\n' && ch != EOF;
        }
    }
    fclose(f);
    return 0;
}
