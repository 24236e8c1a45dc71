// The node and neighbour tables as JSON (nr_api.cpp): the REST resource
// /api/v1/netrom/, the MQTT status answers and the route events.
#pragma once

struct JsonNode;
struct NetromNode;
struct NetromRoute;

// Members of a node besides "id" and "alias".
constexpr int NJ_QUAL = 0x01, NJ_RTT = 0x02, NJ_HOPS = 0x04, NJ_POSITION = 0x08, NJ_LOCATOR = 0x10,
              NJ_QTH = 0x20, NJ_IP = 0x40, NJ_QUEUE = 0x80, NJ_TRAFFIC = 0x100, NJ_SOFTWARE = 0x200,
              NJ_ALL = 0x3FF;
// Detail groups of a route.
constexpr int RJ_L2 = 0x01, RJ_INP3 = 0x02, RJ_RETRY = 0x04, RJ_RATES = 0x08, RJ_QUALITY = 0x10,
              RJ_TIMES = 0x20;

// 0, or -1 when a member cannot be added.
int node_to_json(JsonNode* object, const NetromNode* n, int flags);
// One object per node in table order: 0, or -2.
int nodes_to_json(JsonNode* array, int flags);
int route_to_json(JsonNode* object, const NetromRoute* r, int flags);
// The routes of a port (0 every port): 0, or -1.
int routes_to_json(JsonNode* array, int port, int flags);
// The event builder of routes: the up flag (0 or 1) becomes the flags.
int route_event_json(JsonNode* tree, void* route, int direction);
// The flags of a "detail" query value: a number as it stands, "all" every
// group, else the groups whose words ("l2", "inp", "rty", "rat", "rq",
// "tim") it contains.
int route_detail_flags(const char* text);
// GET of /api/v1/netrom/<kind>[/<name>] (argv from "v1"); port_var and
// detail_var are the query variables "port" and "detail" (null when
// absent). 0 with the tree, -11 without a kind, -12 for an unknown kind,
// -10 for an unknown node or route, -2 without memory.
int netrom_api_get(JsonNode** out, int argc, char** argv, const char* port_var,
                   const char* detail_var);
// The resource is read-only: -10.
int netrom_api_post();
