// Command tables and the node shell. Every command language of the node is a
// table of CommandEntry rows run by one dispatcher, cmd_execute. The node
// shell (cmd_process_line) runs each typed line of a session: aliases,
// terminal-program control lines, named applications, then the node table.
// Command files (BOOTCMDS.SYS, CRONTAB lines) run through the same table
// without a session.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/command.h"

struct Mbuf;
struct Session;

// Rows of the node command table (without the terminator).
constexpr int CMD_NODE_ROWS = 155;
// The word that points users to the command list.
constexpr const char* CMD_HELP_WORD = "?";
// Longest alias expansion.
constexpr int CMD_ALIAS_MAX = 80;
// Longest line of a script run by "<".
constexpr int CMD_SCRIPT_LINE_MAX = 255;

// Listings and help (the dispatcher, cmd_list and cmd_help are in base).
int cmd_query(CmdCtx& ctx, int argc, char** argv);

// Command aliases: "name expansion"; configured COMMAND lines come first.
int cmd_alias_add(const char* text);
// Removes an alias a module added (not a configured one): 0, or -1.
int cmd_alias_drop(const char* name);
int cmd_alias(CmdCtx& ctx, int argc, char** argv);
void cmd_alias_free_all();
// Expansion of the first alias named word (case ignored), or null.
const char* cmd_alias_find(const char* word);
// The working line of a typed shell line: the expansion of an alias named
// by its first word in that word's place (the words typed after it follow
// a blank), or the line as it is. *rest_at (when given) is where the typed
// words after an alias begin in work, 0 when no alias was expanded. False
// when it does not fit size bytes.
bool cmd_working_line(const char* line, char* work, size_t size, size_t* rest_at);
// A typed shell line as the log and a console watching the session show
// it (util_loggable_command), judged as the shell runs it: a line whose
// working line gives a password shows the words in front of the password
// as typed ("SYSOP" for an alias of "@", "CMD ADD QSY @") and " ****" for
// the rest. The line itself or out.
const char* cmd_loggable_line(const char* line, char* out, size_t size);
// Whether a piece of a line the reader had to cut, all it took of it, may
// begin a line that gives a password (util_command_may_give_password), as
// the shell reads it: the piece ending inside the first word may also be
// the start of an alias's name.
bool cmd_line_may_give_password(const char* piece);
// Prints "  %-8s" per alias name continuing count (a CR after every eighth);
// returns the new count.
int cmd_alias_list(Out* os, int count);

// The node shell: runs one complete input line for session s (the line may
// be split in place); always 0. Lines longer than an alias
// expansion in front of a script line are refused with the invalid-command
// text.
int cmd_process_line(Session* s, char* line);
// Runs a command file without a session (missing file: no error); always 0.
int cmd_run_file(const char* path);
int cmd_script(CmdCtx& ctx, int argc, char** argv);
// While set, command-file lines are echoed to standard output (start-up).
extern uint8_t g_cmd_echo_file_lines;



// Terminal-program control lines and the port watch masks.
int cmd_termctl(Out* os, Session* s, int argc, char** argv);
uint32_t cmd_watch_ports(uint32_t slot, uint32_t port_mask);
void cmd_termctl_ports(Out* os);

// Operating-system commands (SHELL and "!"): run by /bin/sh in a child that
// the process poll reaps; output shown to the session when it ends.
constexpr int SHELL_TIME_LIMIT_S = 30;
constexpr int SHELL_JOBS_MAX = 4;
constexpr int SHELL_OUTPUT_MAX = 16384;
int cmd_shell_start(Out* os, Session* s, const char* command);
int cmd_shell_jobs();
// Whether a command the session started still runs: its next line waits,
// so that the session's lines are answered in the order it typed them.
bool cmd_shell_running(const Session* s);
void cmd_shell_poll();
void cmd_shell_stop_all();

// General node commands.
int cmd_log(CmdCtx& ctx, int argc, char** argv);
int txt_cmd_lang(CmdCtx& ctx, int argc, char** argv);
int cmd_bye(CmdCtx& ctx, int argc, char** argv);
int cmd_ansi(CmdCtx& ctx, int argc, char** argv);
int cmd_date(CmdCtx& ctx, int argc, char** argv);
int cmd_time(CmdCtx& ctx, int argc, char** argv);
int cmd_kill(CmdCtx& ctx, int argc, char** argv);
int cmd_version(CmdCtx& ctx, int argc, char** argv);
int cmd_cq(CmdCtx& ctx, int argc, char** argv);
int cmd_listen(CmdCtx& ctx, int argc, char** argv);
int cmd_watch(CmdCtx& ctx, int argc, char** argv);
int cmd_motd(CmdCtx& ctx, int argc, char** argv);
int cmd_echo(CmdCtx& ctx, int argc, char** argv);
int cmd_yell(CmdCtx& ctx, int argc, char** argv);
int cmd_notify(CmdCtx& ctx, int argc, char** argv);
int cmd_pcap(CmdCtx& ctx, int argc, char** argv);
int cmd_shell(CmdCtx& ctx, int argc, char** argv);
int cmd_wait(CmdCtx& ctx, int argc, char** argv);
int cmd_xlink(CmdCtx& ctx, int argc, char** argv);
int cmd_tnc(CmdCtx& ctx, int argc, char** argv);
int cmd_linked(CmdCtx& ctx, int argc, char** argv);
int cmd_ctrl(CmdCtx& ctx, int argc, char** argv);
int cmd_core(CmdCtx& ctx, int argc, char** argv);
// Downlinking rights of a session on a port (CONNECT and TNC).
struct Port;
struct Session;
bool cmd_may_downlink(const Session* s, const Port* p);

// CONNECT and CX (one handler for both rows).
int cmd_connect(CmdCtx& ctx, int argc, char** argv);
// What a CONNECT line asks for, as connect_parse reads it.
struct ConnectRequest {
    int port;            // 0 when none was given
    bool cx;             // modulo 128
    bool stay;           // return to the shell when the downlink ends
    int service;         // NET/ROM service number, -1 when none was given
    char target[16];     // upper-cased
    char digis[90];      // upper-cased, comma-separated
    int digi_count;
};
// 0, or the number of the text that refuses the line (12, 18, 19, 2000).
int connect_parse(int argc, char** argv, ConnectRequest* rq);
// Rewrites a callsign text with SSID n in place with SSID n - 1 (0 becomes
// 15; SSID 0 is written without suffix); -1 when it does not fit in size.
int cmd_ssid_prev(char* callsign, size_t size);
