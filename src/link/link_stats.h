// Statistics blocks of the link layer for the statistics JSON: the
// IP-link transports and the AX.25 totals.
#pragma once

struct JsonNode;

// Copies what the link layer and memory keep in their own counters into the
// statistics record; whatever shows or sends the record calls it first.
void link_stats_sync();

int axip_stats_json(JsonNode* parent);
int axudp_stats_json(JsonNode* parent);
int axtcp_stats_json(JsonNode* parent);
int ax25_stats_json(JsonNode* parent);

// The table of AX.25 links for the web's links page: nothing when there
// are none. The length written (at most size - 1), -1 when it did not fit.
int l2_html_links(char* out, int size);
