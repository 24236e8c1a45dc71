// What the node tells about its sessions: USERS and J, the recent logins,
// the JSON form of a session (events, the REST resource, status replies),
// the live copy of the log to the sessions that follow it, and replies
// queued for a session.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"

struct Session;
struct JsonNode;

constexpr int RECENT_LOGINS = 20;
constexpr int RECENT_CALL_MAX = 29;

struct RecentLogin {
    ListNode links;
    int32_t session;
    char call[RECENT_CALL_MAX + 1]; // empty: unused
    uint8_t service;
    int32_t logoff;   // seconds
    int32_t duration; // seconds
    uint32_t bytes_in, bytes_out;
};

// Most recent first.
extern RecentLogin* g_recent_logins;
// Records an ended session (the session layer's recent-login hook).
void sess_recent_add(Session* s);
// Empties the records (start-up, tests).
void sess_recent_reset();
// The callsign of a record as a viewer of that level may see it: an
// address is "(private)" or "(hidden)" below sysop level (sess_shown_name).
const char* sess_recent_call_shown(const RecentLogin* r, int level);

// What the listings need of modules above the session layer; null: none.
struct SessListHooks {
    bool (*chat_peer)(const Session* s);  // a chat session linking to another server
    const char* (*aprs_user)(Session* s); // the logged-in callsign of an APRS session
};
extern SessListHooks g_sess_list_hooks;

int sess_users_list(Out* os, int argc);
void sess_recent_list(Out* os);
int cmd_users(CmdCtx& ctx, int argc, char** argv);
int cmd_jlist(CmdCtx& ctx, int argc, char** argv);

// Session JSON: kind 0 end, 1 begin, 2 status. 0, or -1/-2 on a JSON failure.
enum { SESS_JSON_END = 0, SESS_JSON_BEGIN = 1, SESS_JSON_STATUS = 2 };
// viewer: the access level of whoever gets it (addresses are hidden below
// sysop level, see sess_shown_name; in an event, below that level, the
// user altogether).
int sess_json(JsonNode* object, Session* s, int kind, bool links, int viewer);
// Filters of listings (each null or empty: no filter), wildcard patterns
// compared without regard to case.
struct SessFilters {
    const char* type;   // the service name
    const char* user;   // the uplink name or the recent callsign
    const char* uplink; // the uplink's transport kind name (live sessions)
};
int sess_json_list(JsonNode* array, const SessFilters* filters, bool links, int viewer);
int sess_recent_json(JsonNode* object, const RecentLogin* entry, int viewer);
int sess_recent_json_list(JsonNode* array, const SessFilters* filters, int viewer);
// A user or peer name as a viewer of that level may see it: a network
// address (with or without a port) below sysop level is "private" or
// "hidden", whatever else is the name itself.
const char* sess_shown_name(const char* name, int viewer);
// The event builders of session events (evt_publish kind 3): the open one
// gives the user as SESS_EVENT_USER_HIDDEN, the sysop's the uplink's name
// (the address while the user has not logged in, then the callsign).
constexpr const char* SESS_EVENT_USER_HIDDEN = "private";
int sess_event_json(JsonNode* tree, void* session, int direction);
int sess_event_json_sysop(JsonNode* tree, void* session, int direction);
// The session layer's begin and end hooks: the events.
void sess_event_begins(Session* s);
void sess_event_ends(Session* s);

// /api/v1/sessions: argv[1] is "sessions", argv[2] the word after it; for
// a viewer of that level. GET: 0 with *out, or -1 JSON failure, -2 no
// memory, -10 not found.
int sess_api_get(JsonNode** out, int argc, char** argv, const SessFilters* filters, int viewer);
// DELETE by the requesting session (never itself) at its level: 0 with the
// number deleted in *number, or -6 not allowed, -10 not found, -11 no
// session number.
int sess_api_delete(Session* caller, int level, int argc, char** argv, int* number);

// Appends "  RTT=%d ms\r" to the text and queues it for the session: 0 or -1.
int sess_queue_rtt(int number, const char* text);
// A log line to every session following the live log (the log's session
// sink); sessions of kind HTTP are served by the web server's own sink.
void sess_monitor_broadcast(int system, int level, const char* text);
