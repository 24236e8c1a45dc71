// The wall message board: short posts kept in memory, newest first, one
// file each under WALL/, with the command session, the web page, the REST
// resource and the MQTT requests.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"

struct JsonNode;
struct JsonPair;
struct Session;

struct WallPost {
    ListNode links;
    uint32_t number;
    uint32_t created;
    char author[8];
    char* text; // one line
};

struct WallStore {
    WallPost* posts; // newest first
    int32_t count;
    uint32_t max_number;
};
extern WallStore g_wall;

// A new post, or null for an empty author or text and on no memory. The
// number of the session it comes from (0 none) goes with the sysop's notice.
WallPost* wall_post(const char* author, const char* text, int session);
void wall_delete(WallPost* p);
WallPost* wall_find(uint32_t number);
int wall_json(JsonNode* o, const WallPost* p, const char* event);

int wall_service(Session* s);
int wall_cmd_wall(CmdCtx& ctx, int argc, char** argv);
// The web page, REST and MQTT; caller is the session of the request or
// the MQTT client (null without one).
void wall_web_page(Out* os, Session* caller, const char* user);
int wall_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
int wall_api_post(Session* caller, const char* user, int argc, char** argv, const char* body);
// A post from MQTT or REST pairs; the author is the login when given, else
// the sender. session: the number of the session it comes from (0 none).
WallPost* wall_post_json(int count, const JsonPair* pairs, const char* author, int session);
int wall_mqtt_cmd(Session* caller, int count, const JsonPair* pairs);
int wall_mqtt_status(Session* caller, JsonNode* o, int argc, char** argv);
