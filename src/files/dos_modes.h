// The file shell's sub-modes that take the following input lines (copy
// from the console, paging) and the line-counting readers HEAD and TAIL.
#pragma once
#include "base/command.h"

// COPY CON: checks the target and starts collecting lines.
void dos_copycon_start(CmdCtx& ctx, const char* path);
// MORE: shows the first page and, when the file goes on, starts paging.
void dos_more_start(CmdCtx& ctx, const char* path);
// HEAD and TAIL (the command word decides; the row gives the syntax).
void dos_head_tail(CmdCtx& ctx, const char* base, int argc, char** argv);
// Whether a mode printed the shell's prompt itself during the line just
// run (a MORE that ended on its first page).
void dos_mode_prompted_clear();
bool dos_mode_prompted();
