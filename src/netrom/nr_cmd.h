// The NET/ROM node commands: NODES, ROUTES, BLEVEL, NRR, BCPOLL, BCAST,
// "!l3l", and the texts they share with the statistics.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

struct NetromNode;
struct NetromRoute;
struct NodeRouteSlot;
struct CommandEntry;
struct AxRoute;
struct Out;

int nr_nodes_command(CmdCtx& ctx, int argc, char** argv);
int nr_routes_command(CmdCtx& ctx, int argc, char** argv);
int nr_blevel_command(CmdCtx& ctx, int argc, char** argv);
int nr_nrr_command(CmdCtx& ctx, int argc, char** argv);
int nr_bcpoll_command(CmdCtx& ctx, int argc, char** argv);
int nr_bcast_command(CmdCtx& ctx, int argc, char** argv);
int ncmp_peers_command(CmdCtx& ctx, int argc, char** argv);
int gnet_command(CmdCtx& ctx, int argc, char** argv);
int l3_cmd_links(CmdCtx& ctx, int argc, char** argv);
void nr_bcast_times(Out* os);
void node_stats_text(Out* os);

void node_cell(CmdCtx& ctx, const NetromNode* n);
int node_route_kinds(const NetromNode* n);
int node_route_summary(const NetromNode* n, const uint8_t* call);
void node_details_text(Out* os, const NetromNode* n);
int route_count_nodes_via(const NetromRoute* r, int time_only);
int inp3_slot_trip_time(const NodeRouteSlot* s);
// A neighbour's flags as a number and the names of its bits.
void route_flags_text(char* buf, size_t size, uint8_t flags);
// Bytes sent and received per connected second of the neighbour's link.
long route_channel_load(const AxRoute* a);

// ---- shared by the command files ----
// Runs a subcommand table through the shell; -1 when no row matched.
// The subcommands with their help texts, after the command's name.
void nr_cmd_help(CmdCtx& ctx, const char* name, const CommandEntry* table);
// Level of the caller; 5 for command files without a session.
int nr_cmd_level(const CmdCtx& ctx);
// A text from outside as it may go to a terminal: control bytes and bytes
// above '~' become '.'.
const char* nr_safe_text(const char* text, char* buf, int size);
