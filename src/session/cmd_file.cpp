// Command files: BOOTCMDS.SYS and other files run without a session at the
// command-file access level, and scripts run in the user's session by "<".
#include <cstdio>
#include "base/command.h"
#include <cstring>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/session.h"

uint8_t g_cmd_echo_file_lines;

namespace {

// Scripts may run scripts; beyond this depth "<" refuses, so a script that
// names itself cannot recurse without end.
constexpr int SCRIPT_DEPTH_MAX = 4;
int s_script_depth;

// A plain file name is looked up without regard to case in the working
// directory and used as found; anything else is used as given.
const char* resolve_name(const char* path, char* out, size_t size) {
    if (!std::strpbrk(path, "/\\:") && plat_find_file_nocase(".", path, out, size)) return out;
    return path;
}

FILE* open_command_file(const char* path) {
    char found[256];
    return util_fopen_ramdisk_read(resolve_name(path, found, sizeof found));
}

// Reads the next line of at most size - 1 characters; the rest of a longer
// line is skipped rather than read as a line of its own.
char* read_line(char* buffer, int size, FILE* f) {
    if (!util_read_line(buffer, size, f)) return nullptr;
    bool cut = !std::strchr(buffer, '\n') && !std::feof(f);
    while (cut) {
        int ch = std::fgetc(f);
        cut = ch != '\n' && ch != EOF;
    }
    util_rtrim(buffer);
    return buffer;
}

} // namespace

int cmd_run_file(const char* path) {
    if (!path) return 0;
    FILE* f = open_command_file(path);
    if (!f) return 0;
    char line[255]; // at most 254 characters and the NUL
    while (read_line(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '#') continue;
        if (g_cmd_echo_file_lines) std::printf("%s\n", line);
        ArgWords<CMD_MAX_WORDS> words;
        int n = util_parse_args(line, words);
        CmdCtx fc = cmd_ctx_file(sess_out(nullptr));
        if (n >= 2) cmd_execute(fc, g_node_commands, n, words);
    }
    std::fclose(f);
    if (g_cmd_echo_file_lines) std::fflush(stdout);
    return 0;
}

// < <script>
int cmd_script(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    if (s_script_depth >= SCRIPT_DEPTH_MAX) {
        txt_printf(ctx.out, TXT_ABORTED);
        return 0;
    }
    FILE* f = open_command_file(argv[1]);
    if (!f) {
        txt_printf(ctx.out, TXT_NOT_FOUND, argv[1]);
        return 0;
    }
    txt_printf(ctx.out, TXT_SCRIPT, argv[1]);
    s_script_depth++;
    char line[CMD_SCRIPT_LINE_MAX + 1];
    while (read_line(line, sizeof line, f)) {
        sess_log_line(s, line);
        cmd_process_line(s, line);
    }
    s_script_depth--;
    std::fclose(f);
    return 0;
}
