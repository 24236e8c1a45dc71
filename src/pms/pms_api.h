// The mailbox's REST resources under "/api/v1/mail" and the message list
// query that REST, MQTT and the mailbox's JSON commands share.
#pragma once
#include <cstdint>

struct JsonNode;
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
// messages the caller (callsign user, the current session's level) may
// see: the number of items, or -2 without memory.
int pms_msg_query(JsonNode* object, const char* user, const PmsMsgQuery* query, int with_links);
// A message from JSON pairs ("from", "to", "type", "subject", "text"; the
// text still JSON-escaped unless the pairs come from a parsed tree): 0
// with its number in *number, or -11, -12, -6, -2. Below sysop the sender
// is the caller.
int pms_msg_create_json(const char* user, int count, const JsonPair* pairs, unsigned* number,
                        int session, bool text_escaped = true);
// Changes a message from JSON pairs: 0, -11, -12, -2.
int pms_msg_update_json(PmsMessage* msg, int count, const JsonPair* pairs, int session);

// The four operations of the "/api/v1/mail" row.
int pms_api_get(JsonNode** out, const char* user, int argc, char** argv);
int pms_api_post(const char* user, int argc, char** argv, const char* body);
int pms_api_put(const char* user, int argc, char** argv, const char* body);
int pms_api_delete(const char* user, int argc, char** argv);
// Registers them with the web server.
void pms_api_install();
