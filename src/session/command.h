// The node command table and its dispatcher. Command files (BOOTCMDS.SYS,
// CRONTAB lines) run through the same table without a session.
#pragma once
#include <cstdint>

using CommandHandler = int (*)(int argc, char** argv);

// One row of a command table; a table ends with a row whose name is null.
// A leading "^" hides the row from listings below sysop level.
struct CommandEntry {
    const char* name;
    int min_words;        // the command word included
    uint32_t access_mask; // bit 1 << level; 0x20 for command files
    CommandHandler handler;
    const char* syntax;
    const char* help;
};

// Access bit of commands run from command files (no session).
constexpr uint32_t CMD_ACCESS_FILE = 0x20;
// Maximum words of a command line.
constexpr int CMD_MAX_WORDS = 20;

// Access bit of the current session, or CMD_ACCESS_FILE without one.
uint32_t cmd_access_bit();
// Runs words[0] from the node table: 0 when handled (refusals included),
// -1 when no command matched or there are no words.
int cmd_execute(int argc, char** argv, uint32_t access_bit);
// Runs every line of a command file with the command-file access bit and no
// session. A missing file is no error: always 0.
int cmd_run_file(const char* path);
// While set, command-file lines are echoed to standard output (start-up).
extern uint8_t g_cmd_echo_file_lines;

extern const CommandEntry g_node_commands[];
