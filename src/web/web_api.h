// The REST resources and WebSocket endpoints the web server itself serves,
// and the adapters to the link layer's resource.
#pragma once
#include "web/http.h"

extern const ApiOps g_ax25_api;
extern const ApiOps g_stats_api;
extern const WsOps g_dashboard_ws;

int http_api_register(const char* prefix, const ApiOps* ops);
int http_ws_register(const char* prefix, const WsOps* ops);
