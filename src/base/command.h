// The vocabulary of command tables that every layer's commands share: the
// row of a table, access levels and bits, the context a handler is handed,
// the dispatcher and listings, and the helpers handlers use. The node's own
// table is installed from the top of the node; the handlers of each layer's
// commands live with that layer.
#pragma once
#include <cstddef>
#include <cstdint>

// Access levels of sessions; a command row's mask holds one bit per level.
enum SessLevel { LEVEL_GUEST, LEVEL_USER, LEVEL_SYSOP, LEVEL_TRUSTED, LEVEL_CONSOLE };

struct Out;
struct Session;
struct CommandEntry;

// What a command handler is handed besides its words: where its output
// goes, who asked, and the row that runs it. Nothing else says where a
// handler's output goes or who asked, so a command that runs another
// command passes its own context on (or makes one for another target).
struct CmdCtx {
    Out* out;
    uint32_t access_bit; // the caller's level as a row-mask bit; CMD_ACCESS_FILE for a command file
    int level;           // the caller's access level (SessLevel); LEVEL_GUEST for a command file
    int session;         // the caller's session number, 0 when none
    const CommandEntry* row; // the row whose handler runs (set by the dispatcher)
    bool web;                // the caller is a web page's terminal
    Session* caller;         // the session that asked; null for a command file
    // The record of the application whose table runs (the chat server's
    // user and line, say); null for the node's own commands.
    void* app;
};

using CommandHandler = int (*)(CmdCtx& ctx, int argc, char** argv);

// One row of a command table; a table ends with a row whose name is null.
// A leading "^" hides the row from listings below sysop level, a leading
// "!" hides it always. A row without handler answers "Error!".
struct CommandEntry {
    const char* name;
    int min_words;        // the command word included
    uint32_t access_mask; // bit 1 << level; 0x20 for command files
    CommandHandler handler;
    const char* syntax;
    const char* help;
};

// Access bits of the levels in a row's mask, and of commands run from
// command files (no session).
constexpr uint32_t CMD_ACCESS_SYSOP = 1u << LEVEL_SYSOP, CMD_ACCESS_TRUSTED = 1u << LEVEL_TRUSTED,
                   CMD_ACCESS_CONSOLE = 1u << LEVEL_CONSOLE, CMD_ACCESS_FILE = 0x20;
// The context of a command-file line (BOOTCMDS, CRONTAB): no session, the
// file's access, output to os (null: shown nowhere).
inline CmdCtx cmd_ctx_file(Out* os) {
    return CmdCtx{os, CMD_ACCESS_FILE, LEVEL_GUEST, 0, nullptr, false, nullptr, nullptr};
}
// Maximum words of a command line.
constexpr int CMD_MAX_WORDS = 20;
// Room for one command-line text (a joined argument list) and the NUL.
constexpr int CMD_LINE_MAX = 256;

// The node command table, installed at start-up (the table lives at the top
// of the node, where every layer's handlers are known); null before.
extern const CommandEntry* g_node_commands;

// Runs words[0] from a table for the caller: 0 when handled (refusals and
// listings included), -1 when no row matched or no words. "*"/"-l" and
// "**"/"-lv" list the table's rows when no row matched.
int cmd_execute(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv);
// The rows of a table the caller may see: names seven to a line, or (long
// form) one row a line with its description.
void cmd_list(CmdCtx& ctx, const CommandEntry* table, int long_form);
// The syntax of the row a word names ("*" and "**" list the table).
void cmd_help(CmdCtx& ctx, const CommandEntry* table, const char* word);

// The row the dispatcher runs for a command word (first row in table order
// whose name starts with the word, case ignored), or none.
const CommandEntry* cmd_find_row(const CommandEntry* table, const char* word);
// Runs a row found for words[0]: access (texts "Command needs SYSOP status"
// or "Command is console-only"), "?" (the syntax), "-h" (the help), too few
// words (the syntax), else the handler. Always 0.
int cmd_run_row(CmdCtx& ctx, const CommandEntry* row, int argc, char** argv);
// A subcommand table of any layer for the caller: -1 when no row
// matched words[0] (the caller prints its syntax), else cmd_run_row's 0.
int cmd_dispatch(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv);
// Show or set a number for the commands of any layer: with an argument the
// value is stored unless it is negative or too large (above 255 for a byte:
// "Number (%d) out of range"); then "<label> = <value>".
void cmd_param_int(CmdCtx& ctx, int32_t* variable, int argc, char** argv, const char* label);
void cmd_param_byte(CmdCtx& ctx, uint8_t* variable, int argc, char** argv, const char* label);
// The subcommand of a command's words (argv[1] on): the row's handler, or
// "Syntax: <syntax>" when no row matches. Always 0 (a row handler's value).
int cmd_subcommand(CmdCtx& ctx, const CommandEntry* table, int argc, char** argv,
                   const char* syntax);
// Joins argv[first..argc) with single blanks into out (always terminated);
// the length, or -1 when the words did not fit and the text was cut.
int cmd_join_words(char* out, size_t size, int first, int argc, char** argv);
