// The file shell: entering and leaving DOS mode, its prompt, one typed line,
// the command table and the commands that are a call of a worker.
#include <cstdio>
#include "base/command.h"
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "files/dos.h"
#include "files/dos_modes.h"
#include "files/dos_texts.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/edit.h"
#include "session/help.h"
#include "session/session.h"

namespace {
constexpr uint32_t SYSOP_MASK = 28;
constexpr int PROMPT_COLOUR = 11, TEXT_COLOUR = 15, DONE_COLOUR = 14;

// The shell's directory of a session.
const char* cur_dir(Session* s) {
    DosState* d = dos_state(s);
    return d ? d->dir : "/";
}

int c_query(CmdCtx& ctx, int argc, char** argv);

int c_cd(CmdCtx& ctx, int argc, char** argv) {
    DosState* d = dos_state(ctx.caller);
    if (!d) return 0;
    bool up = argv[0][1] && argv[0][2] && (argv[0][2] == 'u' || argv[0][2] == 'U');
    char path[DOS_PATH_SIZE];
    if (up) {
        dos_full_path(path, sizeof path, d->dir, "..");
    } else if (!dos_resolve_words(ctx.out, d->dir, 1, argc, argv, path, sizeof path)) {
        return 0;
    }
    char canonical[DOS_PATH_SIZE];
    if (!dos_is_dir(path) || !dos_canonical(path, canonical, sizeof canonical)) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 2);
        return 0;
    }
    std::snprintf(d->dir, sizeof d->dir, "%s", canonical);
    return 0;
}

// COPY <from> [to] and COPY CON <file>.
int c_copy(CmdCtx& ctx, int argc, char** argv) {
    const char* dir = cur_dir(ctx.caller);
    if (strcasecmp(argv[1], "CON") == 0) {
        if (argc < 3) {
            txt_printf(ctx.out, TXT_SYNTAX_ERROR);
            return 0;
        }
        char path[DOS_PATH_SIZE];
        if (dos_resolve_words(ctx.out, dir, 2, argc, argv, path, sizeof path))
            dos_copycon_start(ctx, path);
        return 0;
    }
    char source[DOS_PATH_SIZE], target[DOS_PATH_SIZE];
    if (!dos_resolve_words(ctx.out, dir, 1, 2, argv, source, sizeof source)) return 0;
    if (argc > 2) {
        if (!dos_resolve_words(ctx.out, dir, 2, 3, argv, target, sizeof target)) return 0;
    } else {
        std::snprintf(target, sizeof target, "%s", dir);
    }
    // A directory means all of its files, or receives them under their names.
    char s2[DOS_PATH_SIZE], t2[DOS_PATH_SIZE];
    if (dos_is_dir(source) && dos_make_path(s2, sizeof s2, source, "*", ".*"))
        std::snprintf(source, sizeof source, "%s", s2);
    DosParts tp{};
    int tflags = dos_split_path(target, &tp);
    if (dos_is_dir(target) && dos_make_path(t2, sizeof t2, target, "*", ".*"))
        std::snprintf(target, sizeof target, "%s", t2);
    else if (!(tflags & (DOS_HAS_NAME | DOS_HAS_EXT)) &&
             dos_make_path(t2, sizeof t2, tp.dir, "*", ".*"))
        std::snprintf(target, sizeof target, "%s", t2);
    out_printf(ctx.out, "[%s] -> [%s]\r", source, target);
    int n = dos_transfer_files(ctx.out, source, target, DOS_COPY);
    out_puts(ctx.out, "\r\r");
    txt_printf_colour(ctx.out, DONE_COLOUR, DOS_TEXT_BASE + 16, n);
    return 0;
}

int c_dir(CmdCtx& ctx, int argc, char** argv) {
    dos_dir(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_del(CmdCtx& ctx, int argc, char** argv) {
    dos_del(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

// DF [drive]: there are no drives, only the file system of the directory.
int c_df(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "/") != 0) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 1);
        return 0;
    }
    PlatDiskInfo d{};
    if (plat_disk_info(cur_dir(ctx.caller), &d) < 0) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 1);
        return 0;
    }
    unsigned long kb = static_cast<unsigned long>(d.block_size >> 10);
    txt_printf(ctx.out, DOS_TEXT_BASE + 13, '/', static_cast<unsigned>(d.block_size), 1u,
               static_cast<unsigned long>(d.total_blocks * kb),
               static_cast<unsigned long>(d.free_blocks * kb));
    return 0;
}

int c_edit(CmdCtx& ctx, int argc, char** argv) {
    return cmd_edit(ctx, argc, argv);
}

int c_help(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) {
        txt_printf(ctx.out, TXT_HELP_USAGE, "?", "H <cmd>");
        txt_printf(ctx.out, TXT_TOPICS_HINT, "H *");
        return 0;
    }
    char topic[CMD_LINE_MAX];
    std::snprintf(topic, sizeof topic, "%s", argv[1]);
    util_strupr(topic);
    if (help_show_topic(ctx.out, "HELP/DOS/", "HLP", topic) == 0)
        txt_printf(ctx.out, TXT_TOPIC_HINT, "H");
    return 0;
}

// MA[n] [section] [topic]: the manual's section 3 unless one is named.
int c_man(CmdCtx& ctx, int argc, char** argv) {
    char man[] = "MAN", three[] = "3";
    char* words[CMD_MAX_WORDS];
    int n = 0;
    words[n++] = man;
    if (argc < 2 || !util_is_number(argv[1])) words[n++] = three;
    for (int i = 1; i < argc && n < CMD_MAX_WORDS; i++)
        words[n++] = argv[i];
    return cmd_man(ctx, n, words);
}

int c_mkdir(CmdCtx& ctx, int argc, char** argv) {
    dos_mkdir(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_move(CmdCtx& ctx, int, char** argv) {
    const char* dir = cur_dir(ctx.caller);
    char source[DOS_PATH_SIZE], target[DOS_PATH_SIZE], t2[DOS_PATH_SIZE];
    if (!dos_resolve_words(ctx.out, dir, 1, 2, argv, source, sizeof source)) return 0;
    if (dos_is_dir(source)) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 8);
        return 0;
    }
    if (!dos_resolve_words(ctx.out, dir, 2, 3, argv, target, sizeof target)) return 0;
    if (dos_is_dir(target)) {
        if (dos_make_path(t2, sizeof t2, target, "*", ".*"))
            std::snprintf(target, sizeof target, "%s", t2);
    } else if (dos_has_wild(source) && !dos_has_wild(target)) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 9);
        return 0;
    }
    txt_printf_colour(ctx.out, DONE_COLOUR, DOS_TEXT_BASE + 15,
                      dos_transfer_files(ctx.out, source, target, DOS_MOVE));
    return 0;
}

int c_ren(CmdCtx& ctx, int argc, char** argv) {
    dos_ren(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_rmdir(CmdCtx& ctx, int argc, char** argv) {
    dos_rmdir(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_type(CmdCtx& ctx, int argc, char** argv) {
    dos_type(ctx.out, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_head(CmdCtx& ctx, int argc, char** argv) {
    dos_head_tail(ctx, cur_dir(ctx.caller), argc, argv);
    return 0;
}

int c_more(CmdCtx& ctx, int argc, char** argv) {
    char path[DOS_PATH_SIZE];
    if (dos_resolve_words(ctx.out, cur_dir(ctx.caller), 1, argc, argv, path, sizeof path))
        dos_more_start(ctx, path);
    return 0;
}

// clang-format off
const CommandEntry k_commands[] = {
    {"?", 1, SYSOP_MASK, c_query, "? [cmd]", "Display syntax for a command"},
    {"cd", 2, SYSOP_MASK, c_cd, "CD [path/]<name>", "Change current working directory"},
    {"cdup", 1, SYSOP_MASK, c_cd, "CDU[p]", "Change directory up one level"},
    {"copy", 2, SYSOP_MASK, c_copy, "COPY <from> [to]", "Copy or create files"},
    {"dir", 1, SYSOP_MASK, c_dir, "DIR [[path/]name]", "List DIRectory (folder) contents"},
    {"del", 2, SYSOP_MASK, c_del, "DEL [path/]<name>", "DELete file{s)"},
    {"df", 1, SYSOP_MASK, c_df, "DF [drive]", "DiskFree - show free space on disk"},
    {"edit", 2, SYSOP_MASK, c_edit, "E[dit] [path/]<file>", "Create/edit text file using line editor"},
    {"exit", 1, SYSOP_MASK, dos_cmd_exit, "EX[it]", "Exit the DOS subsystem"},
    {"help", 1, SYSOP_MASK, c_help, "HELP [topic]", "Obtain help for DOS commands"},
    {"head", 2, SYSOP_MASK, c_head, "HEA[d] [1-99] [path/]<name>", "Display first few lines of a text file (default 10)"},
    {"man", 1, SYSOP_MASK, c_man, "MA[n] [section] [topic]", "Display sysops' manual pages"},
    {"md", 2, SYSOP_MASK, c_mkdir, "MD [path/]<name>", "Make a new Directory (same as MKD)"},
    {"mkdir", 2, SYSOP_MASK, c_mkdir, "MKD[ir] [path/]<name>", "Make a new Directory (same as MD)"},
    {"more", 2, SYSOP_MASK, c_more, "MORE [path/]<name>", "Read a file, one page at a time"},
    {"move", 3, SYSOP_MASK, c_move, "MOVE <from> <to>", "Move one or more files"},
    {"ren", 3, SYSOP_MASK, c_ren, "R[en] <old> <new>", "Rename one or more files"},
    {"rmdir", 2, SYSOP_MASK, c_rmdir, "RM[dir] [path/]<name>", "Remove a directory"},
    {"tail", 2, SYSOP_MASK, c_head, "T[ail] [1-99] [path/]<name>", "Display last few lines of a text file (default 10)"},
    {"type", 2, SYSOP_MASK, c_type, "TY[pe] [path/]<name>", "Read a text file"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

int c_query(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        cmd_help(ctx, k_commands, argv[1]);
        return 0;
    }
    txt_printf(ctx.out, TXT_FULL_COMMANDS);
    cmd_list(ctx, k_commands, 0);
    txt_printf(ctx.out, 54, "?");
    return 0;
}
} // namespace

DosState* dos_state(Session* s) {
    return s ? static_cast<DosState*>(s->file_shell) : nullptr;
}

const char* dos_text_get(int id, int language) {
    return txt_module_get(&g_dos_texts, id, language);
}

int dos_text_class(int id) {
    return txt_module_class(&g_dos_texts, id);
}

int dos_text_set(int language, int index, char* text) {
    return txt_module_set(&g_dos_texts, language, index, text);
}

int dos_cmd_dos(CmdCtx& ctx, int, char**) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (!s->file_shell) {
        DosState* d = mem_new<DosState>();
        if (!d) {
            txt_printf(ctx.out, TXT_NO_MEMORY);
            return 0;
        }
        if (!dos_getcwd(d->dir, sizeof d->dir)) std::strcpy(d->dir, "/");
        s->file_shell = d;
    }
    txt_printf(ctx.out, DOS_TEXT_BASE);
    dos_prompt(ctx.caller);
    return 0;
}

int dos_cmd_exit(CmdCtx& ctx, int, char**) {
    Session* s = ctx.caller;
    if (!s) return 0;
    mem_free(s->file_shell);
    s->file_shell = nullptr;
    txt_printf(ctx.out, TXT_PROMPT);
    txt_printf(ctx.out, DOS_TEXT_BASE + 18);
    return 0;
}

void dos_prompt(Session* s) {
    Out* os = sess_out(s);
    out_set_colour(os, PROMPT_COLOUR);
    out_printf(os, "\r%s> ", cur_dir(s));
    out_set_colour(os, TEXT_COLOUR);
}

int dos_exec_line(Session* s, int argc, char** argv) {
    if (!s) return 0;
    CmdCtx ctx = cmd_ctx_session(s);
    dos_mode_prompted_clear();
    if (argc < 1) {
        txt_printf_err(ctx.out, TXT_INVALID_COMMAND, "", "?");
    } else if (argc == 1 && dos_has_drive(argv[0]) && !argv[0][2]) {
        txt_printf(ctx.out, DOS_TEXT_BASE + 1);
    } else if (argc >= 2 && dos_is_protected(argv[1]) && s->level <= LEVEL_TRUSTED) {
        txt_printf(ctx.out, TXT_CONSOLE_ONLY);
    } else if (cmd_execute(ctx, k_commands, argc, argv) == -1) {
        // "@<password>" typed here is repeated without the password.
        char masked[32];
        txt_printf_err(ctx.out, TXT_INVALID_COMMAND,
                       util_echoable_command(argv[0], masked, sizeof masked), "?");
    }
    if (!s->file_shell || s->kind == KD_EDIT || s->kind == KD_CPCN || s->kind == KD_MORE ||
        dos_mode_prompted())
        return 0;
    dos_prompt(ctx.caller);
    return 0;
}

bool dos_edit_resolve(Session* s, const char* name, char* out, size_t size) {
    DosState* d = dos_state(s);
    if (!d) {
        // Outside the shell a name is taken as it is typed.
        int n = std::snprintf(out, size, "%s", name);
        return n >= 0 && static_cast<size_t>(n) < size;
    }
    int rc = dos_full_path(out, size, d->dir, name);
    if (rc == DOS_PATH_DRIVE) txt_printf(sess_out(s), DOS_TEXT_BASE + 1);
    if (rc == DOS_PATH_LONG) txt_printf(sess_out(s), TXT_ARGUMENT_LENGTH);
    return rc == DOS_PATH_OK;
}

void dos_edit_done(Session* s) {
    if (dos_state(s)) dos_prompt(s);
}
