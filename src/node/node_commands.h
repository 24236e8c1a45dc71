// The node command table, which the session layer's shell runs.
#pragma once
#include "session/command.h"

extern const CommandEntry g_node_command_table[CMD_NODE_ROWS + 1];
