// Pieces of the IFACE command shared by its two files: the subcommand rows
// and the actions that both IFACE START n and IFACE n START run.
#pragma once

struct Interface;
struct Out;

// One row of an IFACE subtable. Words are counted from the row's own word;
// `iface` is the interface of "IFACE n ..." rows, null for the others.
struct IfaceCmdRow {
    const char* name;
    int min_words;
    int (*handler)(Out* os, Interface* iface, int argc, char** argv);
    const char* syntax;
};

// The first row whose name begins with `word` (any case), or null.
const IfaceCmdRow* iface_cmd_find(const IfaceCmdRow* table, const char* word);
// Finds and runs a row: -1 when no row matched (nothing printed); text 50
// with the row's syntax when the words are too few.
int iface_cmd_dispatch(Out* os, const IfaceCmdRow* table, Interface* iface, int argc, char** argv);

int iface_cmd_start(Out* os, Interface* iface);
int iface_cmd_stop(Out* os, Interface* iface);
// IFACE n <parameter> [value]: argv[0] is the number.
int iface_cmd_param(Out* os, int argc, char** argv);
