// The line editor of the file shell: a text file loaded as a list of lines,
// edited by one-letter commands, one command per input line, until the
// user quits or saves and quits.
#pragma once
#include <cstddef>
#include <cstdint>

struct Mbuf;
struct Session;
struct Out;
struct CmdCtx;

constexpr int EDIT_PATH_MAX = 259;
constexpr int EDIT_LINE_MAX = 255;

struct EditState {
    char path[EDIT_PATH_MAX + 1];
    Mbuf* lines;      // one buffer per line: its text and a NUL
    int32_t position; // listing position, 1-based
};

// What the editor needs of the file shell, which lives above the session
// layer; null: names as typed and no shell prompt.
struct EditHooks {
    // The typed name resolved against the session's file-shell directory;
    // false (after saying why) when it names no usable path.
    bool (*resolve)(Session* s, const char* name, char* out, size_t size);
    void (*prompt)(Session* s); // the editor has ended
};
extern EditHooks g_edit_hooks;

// E[dit] [path/]<file>: loads the file and puts the caller's session in
// kind Edit.
int cmd_edit(CmdCtx& ctx, int argc, char** argv);
// One editor command for the session s: its next kind (KD_EDIT to
// stay, KD_CMD after quitting).
int edit_line(Session* s, char* line);
void edit_close(EditState* state);
// Writes the lines (each with a line feed): -1 when there are none or the
// file cannot be created.
int edit_write(Out* os, const Mbuf* lines, const char* path);
void edit_header(Out* os, const char* path, bool new_file, int lines, unsigned long characters);
