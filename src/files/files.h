// File transfer and file shell: the entry points the rest of the node calls.
#pragma once

// Free space of the working directory's drive in kilobytes.
long long dos_free_kb_current();

// Runs one line of the file shell for the current session (its state is
// set) and prompts again.
int dos_exec_line(int argc, char** argv);
// The top-level keywords of file transfer.
struct CfgMainRow;
extern const CfgMainRow g_files_cfg_rows[];
