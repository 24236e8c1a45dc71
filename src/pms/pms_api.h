// The mailbox's REST resources under "/api/v1/mail" and the message list
// query that REST, MQTT and the mailbox's JSON commands share.
#pragma once
#include <cstdint>

struct JsonNode;
struct Session;
struct JsonPair;
struct PmsMessage;

// One message-list request. Texts are null when not given; to, at and from
// are wildcard patterns, subject a substring; type and status compare
// their first letter (status U is asked as N).
struct PmsMsgQuery {
    int32_t offset;   // 1-based position of the first match returned (0 = 1)
    int32_t maxitems; // <= 0: no limit
    bool reverse;     // newest first
    uint32_t before, after;
    const char* type;
    const char* status;
    const char* to;
    const char* at;
    const char* from;
    const char* subject;
};

// Adds "filters", "msgs", "recordsFound", "totalRecords" to object for the
// messages the caller (callsign user at access level) may see: the number
// of items, or -2 without memory.
int pms_msg_query(JsonNode* object, const char* user, int level, const PmsMsgQuery* query,
                  int with_links);
// A message from JSON pairs ("from", "to", "type", "subject", "text"; the
// text still JSON-escaped unless the pairs come from a parsed tree): 0
// with its number in *number, or -11, -12, -6, -2. Below sysop the sender
// is the caller (user at access level).
int pms_msg_create_json(const char* user, int level, int count, const JsonPair* pairs,
                        unsigned* number, int session, bool text_escaped = true);
// The fields a sysop changes in a stored message; null leaves a field.
struct PmsMsgEdit {
    const char* type;    // B or P
    const char* status;  // $ F H N R U X
    const char* to;      // first word
    const char* at;      // first word; empty clears the route address
    const char* from;    // first word
    const char* subject; // at most 60 characters
    const char* text;    // the whole body (plain text)
};
// Checks every given field, then changes the message and rewrites its
// file; a message now awaiting forwarding is routed again: 0, -12 (a
// field refused: nothing changed) or -2.
int pms_msg_edit_apply(PmsMessage* msg, const PmsMsgEdit* edit, int session);
// Changes a message from JSON pairs: 0, -11, -12, -2.
int pms_msg_update_json(PmsMessage* msg, int count, const JsonPair* pairs, int session);

// The caller of a REST, MQTT or web page request is the session being served
// (null without one). Its level: the session's, LEVEL_TRUSTED without one.
int pms_api_level(const Session* caller);
// The caller's session number, 0 without one.
int pms_api_session(const Session* caller);
// Reads at most n flat pairs of body; each pair whose key is one of keys
// (exactly) puts its value text into that key's place in values (a later
// pair wins). Other keys use up places. Returns the pairs with a known key.
int pms_json_pick(char* body, int n, const char* const* keys, const char** values);
// Partners, queues, sessions, settings, users and white pages (argv[2] is
// the sub-resource): GET, and the writes of method PMS_API_*.
constexpr int PMS_API_POST = 1, PMS_API_PUT = 2, PMS_API_DELETE = 3;
int pms_api_get_records(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
int pms_api_write_records(Session* caller, int method, const char* user, int argc, char** argv,
                          char* body);

// The four operations of the "/api/v1/mail" row.
int pms_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
int pms_api_post(Session* caller, const char* user, int argc, char** argv, const char* body);
int pms_api_put(Session* caller, const char* user, int argc, char** argv, const char* body);
int pms_api_delete(Session* caller, const char* user, int argc, char** argv);
// MQTT: the "mail" status getter (words from "mail" on: "msg" <n>
// ["hdrs=h"], or "msglist" [filters]) and the "mail" put (the payload's
// flat pairs). Negative: nothing to publish / refused.
int pms_mqtt_status(Session* caller, JsonNode* root, int count, char** words);
int pms_mqtt_cmd(Session* caller, int count, char** names, char** values);

// The node map's mailbox report: arrays "peers" (FWD.SYS partners),
// "mailQueues", "unroutable" and "messages" (received since, newest first,
// with their R: lines; at most limit + 1). 0, or negative on failure.
int pms_json_peers(JsonNode* report);
int pms_json_queues(JsonNode* report);
int pms_json_unroutable(JsonNode* report);
int pms_json_recent(JsonNode* report, uint32_t since, int limit);

// Registers them with the web server.
void pms_api_install();
