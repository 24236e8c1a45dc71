// The node commands of the IP stack: IP (with IP ROUTE and IP BAN), IPR,
// ARP, ACL, NAT, IDS and UDP. Each is a row handler of the node command
// table; the route scripts (IPROUTE.SYS) run the same handlers.
#pragma once
#include <cstdint>
#include "base/command.h"

struct JsonNode;
struct Session;

int ip_cmd(CmdCtx& ctx, int argc, char** argv);
int iproutes_cmd(CmdCtx& ctx, int argc, char** argv);
int ids_cmd(CmdCtx& ctx, int argc, char** argv);
// The intrusion statistics as text (IDS STATS, STATS IDS) and as JSON.
void ids_report(Out* os);
int ids_stats_json(JsonNode* parent);
// IP ROUTE ADD's argument rules (destination, gateway, port, mode, [metric],
// [private]) on args[0..argc): 0, -11 too few, -12 a bad destination or
// gateway, -3018 a bad mode or an existing route, -10 no such port.
int ip_route_add_args(int argc, char** args);
// Resolves a host name for a command of session s: the address, or 0 while
// the name is looked up (the session runs the line again when it is known).
// Installed by the session layer; without it names resolve at once or not.
extern uint32_t (*g_ip_session_resolve)(Session* s, const char* host);
// A host name or address for a command line: the address, or 0 when the
// name is still being looked up (the caller's line runs again later) or is
// unknown (the text says so).
uint32_t ip_cmd_resolve(CmdCtx& ctx, const char* name);

// What the session layer lends the IP commands that run on after their line
// (PING, TRACERT), each call naming the session by its number: installed at
// wiring; unset in tests that need none.
struct IpAppHooks {
    // The session runs step(data) on each pass, in the ping state (or the
    // trace state), until it leaves; cleanup(data) runs as it leaves or ends,
    // and data is then freed with the session's application data. < 0 when
    // there is no such session.
    int (*enter)(int session, bool trace, int (*step)(Session* s, void* data),
                 void (*cleanup)(void* data), void* data);
    bool (*line)(int session);  // the session's user has typed a line (it is taken)
    void (*leave)(int session); // the session goes back to the command state
};
extern IpAppHooks g_ip_app_hooks;
