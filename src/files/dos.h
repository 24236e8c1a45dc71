// The file shell ("DOS mode"): a sysop's small command interpreter over the
// node computer's files, its sub-modes (copy from the console, paging, the
// line editor) and the workers behind its commands, which the FTP and NFTP
// clients run over their own local directory too.
#pragma once
#include <cstddef>
#include "base/command.h"

#include "files/dos_path.h"

struct Session;

// The session's file-shell state (Session::file_shell), present exactly
// while the session is in DOS mode.
struct DosState {
    char dir[DOS_PATH_SIZE]; // the current directory, absolute
};
DosState* dos_state(Session* s);

// Texts 1000..1020 (the file-shell module of the numbered texts).
const char* dos_text_get(int id, int language);
int dos_text_class(int id);
// index 0..20; the text becomes the module's (freed when not stored).
int dos_text_set(int language, int index, char* text);

// Node command "dos" and the shell's EXIT.
int dos_cmd_dos(CmdCtx& ctx, int argc, char** argv);
int dos_cmd_exit(CmdCtx& ctx, int argc, char** argv);
// "\r<dir>> " in the shell's colours, to os (the directory is its session's).
void dos_prompt(Session* s);
// One line the session typed in DOS mode, already split into words.
int dos_exec_line(Session* s, int argc, char** argv);
// Lines typed while copying from the console (kind CPCN) or paging (kind
// MORE): the session's next kind.
int dos_copycon_input(Session* s, char* line);
int dos_more_page(Session* s, char* line);
// The line editor's file name resolved against the session's directory;
// false (after saying why) when it names no usable path.
bool dos_edit_resolve(Session* s, const char* name, char* out, size_t size);
// The editor has ended: the shell's prompt when the session is in DOS mode.
void dos_edit_done(Session* s);

// Workers over a base directory; words as typed (the command word first).
// Each prints to os; so do the routines below that say why they failed.
void dos_dir(Out* os, const char* base, int argc, char** argv);
void dos_del(Out* os, const char* base, int argc, char** argv);
void dos_mkdir(Out* os, const char* base, int argc, char** argv);
void dos_rmdir(Out* os, const char* base, int argc, char** argv);
void dos_type(Out* os, const char* base, int argc, char** argv);
void dos_ren(Out* os, const char* base, int argc, char** argv);
// Deletes every file matching the pattern, naming each one to os (null:
// silently): the count.
int dos_delete_files(Out* os, const char* pattern);
// Copy, rename or move every file of a source pattern to a target pattern:
// the number of files done.
constexpr int DOS_COPY = 0, DOS_RENAME = 1, DOS_MOVE = 2;
int dos_transfer_files(Out* os, const char* source, const char* target, int kind);
// 0, or DOS_COPY_SOURCE (unreadable or no room), DOS_COPY_TARGET,
// DOS_COPY_READ or DOS_COPY_WRITE; a failed copy leaves no partial target.
constexpr int DOS_COPY_SOURCE = -1, DOS_COPY_TARGET = -2, DOS_COPY_READ = -3, DOS_COPY_WRITE = -4;
int dos_copy_file(Out* os, const char* source, const char* target, bool append);
// Renames without ever replacing a file: 0, or -1 after saying why.
int dos_rename(Out* os, const char* from, const char* to);
// The words from first on joined with blanks and unquoted, resolved against
// base; false (after saying why) when that is no usable path.
bool dos_resolve_words(Out* os, const char* base, int first, int argc, char** argv, char* out,
                       size_t size);
