// The node shell: one typed line of a session in the command kind. Aliases
// are expanded, a terminal program's control lines are recognised, the file
// shell gets its lines, a named application is connected, and otherwise the
// node command table runs.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "session/command.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"
#include "session/sock_tables.h"

namespace {

// Typed lines are under 80 characters and script lines at most 255; with an
// alias expansion and a blank in front the worst case is 80 + 1 + 255.
constexpr int WORK_MAX = CMD_ALIAS_MAX + 1 + CMD_SCRIPT_LINE_MAX;

bool is_control_line(const char* word) {
    return std::strncmp(word, "\\\\\\\\", 4) == 0;
}

// The node prompt in the prompt colour. The prompt holds configured names,
// so it is written as it is, never used as a format.
void print_prompt(Out* os, Session* s) {
    out_set_colour(os, COL_PROMPT);
    txt_sputs(TXT_PROMPT, s);
    out_set_colour(os, COL_NORMAL);
}

// The answer repeats the line, and a console watching the session sees it
// too: a password given with it is not repeated.
void invalid_command(Out* os, const char* typed) {
    char masked[32];
    txt_printf_err(os, TXT_INVALID_COMMAND, util_echoable_command(typed, masked, sizeof masked),
                   CMD_HELP_WORD);
}

// Switches the session into terminal-program mode (first line only).
bool enter_termprog(Session* s, int argc, char** argv) {
    if (s->lines_processed != 1 || argc < 1 || strcasecmp(argv[0], "BPQTERMTCP") != 0)
        return false;
    s->flags |= SF_TERMPROG | SF_RETURN_TO_NODE;
    s->uplink.mode &= static_cast<uint8_t>(~(SM_CRLF | SM_TELNET));
    return true;
}

} // namespace

int cmd_process_line(Session* s, char* line) {
    if (!s || !line) return 0;
    CmdCtx ctx = cmd_ctx_session(s);
    s->lines_processed++;
    if (line[0] == '!' && line[1] && s->level >= LEVEL_SYSOP) {
        cmd_shell_start(ctx.out, s, line + 1);
        out_flush(ctx.out);
        return 0;
    }
    char work[WORK_MAX + 1];
    if (!cmd_working_line(line, work, sizeof work, nullptr)) {
        // Longer than any reader delivers: refused, never cut silently.
        print_prompt(ctx.out, s);
        invalid_command(ctx.out, line);
        out_flush(ctx.out);
        return 0;
    }
    char shown[WORK_MAX + 1]; // the working line as it was before splitting
    std::memcpy(shown, work, sizeof shown);
    ArgWords<CMD_MAX_WORDS> words;
    int n = util_parse_args(work, words);
    if (enter_termprog(s, n, words)) return 0;
    if ((s->flags & SF_TERMPROG) && n > 0 && is_control_line(words[0])) {
        cmd_termctl(ctx.out, s, n, words);
        return 0;
    }
    if (s->file_shell) {
        if (g_sess_hooks.file_shell_line) g_sess_hooks.file_shell_line(s, n, words);
        out_flush(ctx.out);
        return 0;
    }
    print_prompt(ctx.out, s);
    // sock_app_connect answers -10 when the word names no application.
    if (n == 0 || sock_app_connect(s, words[0]) == -10) {
        if (cmd_execute(ctx, g_node_commands, n, words) == -1) invalid_command(ctx.out, shown);
    }
    out_flush(ctx.out);
    return 0;
}
