// A node command table of one row, "probe", that notes for each line it
// runs how many words it was handed and whether a null follows the last:
// readers that split lines for the node table are checked with it.
#pragma once
#include <vector>

#include "base/command.h"

namespace testsupport {
struct WordProbe {
    struct Seen {
        int argc;
        bool terminated;
    };
    static inline std::vector<Seen> seen;
    static int handler(CmdCtx&, int argc, char** argv) {
        seen.push_back({argc, argv[argc] == nullptr});
        return 0;
    }
    static inline const CommandEntry table[] = {
        {"probe", 1, 0x3f, handler, "PROBE", "Notes its words"},
        {nullptr, 0, 0, nullptr, nullptr, nullptr},
    };
    // Runs the readers on this table instead of the node's while it lives.
    const CommandEntry* saved = g_node_commands;
    WordProbe() {
        seen.clear();
        g_node_commands = table;
    }
    ~WordProbe() { g_node_commands = saved; }
    WordProbe(const WordProbe&) = delete;
    WordProbe& operator=(const WordProbe&) = delete;
};
} // namespace testsupport
