// Port commands (PORTS and the per-port parameter commands) and the port
// statistics as JSON and HTML.
#pragma once
#include "base/command.h"

struct JsonNode;

int port_cmd(CmdCtx& ctx, int argc, char** argv);
// Handler of every parameter row of the node command table: the row that
// ran (not a new match of the typed word) names the parameter.
int port_param_cmd(CmdCtx& ctx, int argc, char** argv);
// CTEXT subcommands on a list of connect-text lines; number is the port (0
// for the node) and names the CTEXT%d.SYS file.
struct Mbuf;
int port_ctext_cmd(Out* os, Mbuf** lines, int number, int argc, char** argv);

// "ports": one object per port in list order; -2 without memory.
int port_stats_json(JsonNode* parent);
// The statistics table of port n with links to its neighbours in the port
// list; the length written, -1 for no such port or when out is too small.
int port_stats_html(int n, char* out, int size);
