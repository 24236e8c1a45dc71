// Web server, statistics, MQTT and MTP: the entry points the rest of the node calls.
#pragma once
#include <cstdint>

#include "base/publish.h"
#include "base/stats.h"

int stats_save();
void mqtt_client_start();
void mqtt_client_stop();
extern int g_mqtt_client_enabled;
int mtp_init();
void mtp_shutdown();
void mtp_delivery_poll();
int mapd_start(int kind);
void snmp_config_port(const char* value);
void http_robots_check();
// The top-level keywords of the web server, map reports, MQTT and SNMP.
struct CfgMainRow;
extern const CfgMainRow g_web_cfg_rows[];

// WebSocket: one text frame to a session whose connection was upgraded.
struct Session;
int ws_send_text(Session* s, const char* text, int length);

// ---- REST and WebSocket replies (web_reply.cpp) ----
// Serialises and frees the tree; -2 when no buffer could be had (tree freed).
struct JsonNode;
int sess_send_json(Session* s, JsonNode* tree);
void sess_api_reply(const char* resource, const char* id, const char* action);
void sess_api_error(const char* text);
