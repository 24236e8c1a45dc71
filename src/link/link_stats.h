// Statistics blocks of the link layer for the statistics JSON: the
// IP-link transports and the AX.25 totals.
#pragma once

struct JsonNode;

int axip_stats_json(JsonNode* parent);
int axudp_stats_json(JsonNode* parent);
int axtcp_stats_json(JsonNode* parent);
int ax25_stats_json(JsonNode* parent);
