// Chat, blog, wall and SMS: the entry points the rest of the node calls.
#pragma once
#include <cstdint>
#include "base/command.h"

struct Session;
struct JsonNode;
struct JsonPair;
struct CommandEntry;

// ---- the chat server ----
int chat_init();
void chat_cleanup();
void chat_monitor_free();
void chat_sysop_free();
void chat_shutdown();
// CHAT/users.dat: the remote users known through links (after chat_init).
void chat_users_load();
void chat_tick_minute();
// Once a second: writes what waits to be written.
void chat_second();
// Start of session service 10: 0, or -1 to refuse the session.
int chat_service(Session* s);
// Whether a session of kind Chat is a link to another chat server.
bool chat_session_is_peer(const Session* s);
// The node command CHAT.
int chat_cmd_chat(CmdCtx& ctx, int argc, char** argv);
// The chat callsign got its own entry in the NET/ROM node table.
bool chat_node_entry_made();
// Runs one pass of the main loop (the node installs it): shutdown lets
// the goodbyes drain.
extern void (*g_chat_yield)();

// Registers the services, pages and resources of chat, blog, wall and SMS
// with the layers below (start-up).
void chat_install();
// The web chat page's hooks and the /ws/chat endpoint.
void chat_web_install();
// Once a second from the console: the pages that somebody looks at.
void chat_pages_second();
void chat_sysop_poll();
int chat_sysop_unseen();

// For the MQTT layer: a "chat" put (posting a line), and the status blocks
// "channels" and "recent".
int chat_mqtt_cmd(int count, const JsonPair* pairs);
// MQTT status documents; caller: the client that asks (its language).
int chat_json_channels(Session* caller, JsonNode* array, int argc, char** argv);
int chat_json_recent(Session* caller, JsonNode* array, int argc, char** argv);
// Posts a line from outside (MQTT, WebSocket) into a channel as the sender.
int chat_post_external(const char* sender, int channel, const char* name, const char* text);

// ---- blog, wall and SMS ----
int blog_init();
void blog_cleanup();
int wall_init();
void wall_cleanup();
void sms_load();
void sms_kick();
void sms_cleanup();
// The node commands BLOG and WALL.
int blog_cmd_blog(CmdCtx& ctx, int argc, char** argv);
int wall_cmd_wall(CmdCtx& ctx, int argc, char** argv);
int sms_cmd(CmdCtx& ctx, int argc, char** argv);
// Received SMS messages not read yet.
int sms_unread_count();
// Whether the blog and the wall are switched on (the "?" listing names them).
bool blog_enabled();
bool wall_enabled();
// The top-level keywords of chat, the blog and the wall.
struct CfgMainRow;
extern const CfgMainRow g_chat_cfg_rows[];
