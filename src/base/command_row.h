// One row of a command table. The tables live in the layers that own the
// commands; the dispatcher that runs them is the command shell's.
#pragma once
#include <cstdint>

using CommandHandler = int (*)(int argc, char** argv);

// A table ends with a row whose name is null. A leading "^" hides the row
// from listings below sysop level, a leading "!" hides it always. A row
// without handler answers "Error!".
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
