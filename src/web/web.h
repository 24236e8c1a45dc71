// Web server, statistics, MQTT and MTP: the entry points the rest of the
// node calls, and the registration points of the modules above the web
// server (mailbox, chat, weather) whose pages and resources it serves.
#pragma once
#include <cstdint>

#include "base/publish.h"
#include "base/stats.h"

struct Session;
struct JsonNode;
struct HttpRequest;

// Registers the HTTP service with the session layer (node_wire).
void web_install();
// Start-up: registers the TRM transport, the STATS command and the live
// feeds. Called once by the node before it runs.
void web_init();

int stats_save();
int stats_load();
// Copies the counters other layers keep (sessions, memory, link totals)
// into the record before it is shown or saved.
void stats_sync();
extern int g_mqtt_client_enabled;
// The node-map reporter: kind 0 the node's report, 1 the mailbox's.
int mapd_start(int kind);
void mapd_stop();
// The reports' bodies: 0, or -1 when a member could not be added (or,
// for the mailbox, when the mailbox gives no sections).
int mapd_node_json(JsonNode* object);
int mapd_bbs_json(JsonNode* object);
void http_robots_check();
// The top-level keywords of the web server, map reports and MQTT.
struct CfgMainRow;
extern const CfgMainRow g_web_cfg_rows[];

// WebSocket: one text frame to a session whose connection was upgraded;
// the length form follows the length (7, 16 or 64 bits).
int ws_send_text(Session* s, const char* text, int length);

// ---- REST and WebSocket replies (web_reply.cpp) ----
// Serialises and frees the tree; -2 when no buffer could be had (tree freed).
struct JsonNode;
struct Out;
int sess_send_json(Session* s, JsonNode* tree);
// {"resource": ..., "id": ..., "action": ...} (or {"error": text}) to the
// session os belongs to; nothing without one.
void sess_api_reply(Out* os, const char* resource, const char* id, const char* action);
void sess_api_error(Out* os, const char* text);

// The dashboard's live subscribers get every event text.
struct EventText;
void evt_send_subscribers(const EventText& text);

// Content that modules above the web server write into its pages; a page
// whose module has not registered shows its frame only.
struct WebHooks {
    void (*pms_web_user)(Out* os, HttpRequest* rq, const char* user, int mobile);
    void (*pms_web_admin)(Out* os, HttpRequest* rq, const char* path);
    void (*pms_web_log_stream)(Out* os);
    void (*smtp_web_page)(Out* os, HttpRequest* rq, const char* page);
    // caller: the session of the page's request.
    void (*blog_web_page)(Out* os, Session* caller, const char* user);
    void (*wall_web_page)(Out* os, Session* caller, const char* user);
    void (*wx_html_reports)(Out* os);
    void (*wx_html_local)(Out* os);
    void (*wx_upload_receive)();
    // Chat: users block (at most size bytes), a session's settings member.
    int (*chat_html_users)(char* out, int size);
    int (*chat_json_settings)(Session* s, char* out, int size);
    void (*chat_touch)(Session* s);
    void (*chat_set_option)(Session* s, const char* option, int value);
    void (*chat_set_text)(Session* s, const char* option, const char* value);
    bool (*chat_session_is_peer)(const Session* s);
    // The mailbox's sections of its node-map report ("peers", "mailQueues",
    // "unroutable", then "messages" received since, at most limit): 0, or
    // negative to drop the report.
    int (*pms_map_sections)(JsonNode* report, uint32_t since, int limit);
};
extern WebHooks g_web_hooks;

struct ApiOps;
struct WsOps;
// A resource or endpoint of the prefix table gets its operations: 0, or
// -1 when the table has no such row.
int http_api_register(const char* prefix, const ApiOps* ops);
int http_ws_register(const char* prefix, const WsOps* ops);
