// Statistics: the STATS command, the "/stats" sections and the JSON of
// /api/v1/stats, all over the one StatsCounters record.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/stats.h"

struct JsonNode;

constexpr const char* STATS_SYNTAX =
    "S[tats] [L1 | L2 | L3 | L4 | IP | UDP | TCP | * |\n AX25 | AXIP | AXUDP | AXTCP | LAPB | "
    "ICMP | IDS | MQTT | NCMP | NODES |\n PORT | SMTP | ERR]";

int stats_cmd(CmdCtx& ctx, int argc, char** argv);
void stats_report_tcp(Out* os); // also TCP STATS
int stats_cmd_port(CmdCtx& ctx, int argc, char** argv);

// JSON sections by mask.
enum StatsSection : uint32_t {
    SS_SUMMARY = 0x0001, SS_HTTP = 0x0002, SS_TCP = 0x0004, SS_UDP = 0x0008, SS_IP = 0x0010,
    SS_L4 = 0x0020, SS_L3 = 0x0040, SS_AXIP = 0x0080, SS_AXTCP = 0x0100, SS_AXUDP = 0x0200,
    SS_AX25 = 0x0400, SS_IDS = 0x0800, SS_NODES = 0x1000, SS_L2 = 0x2000, SS_MQTT = 0x4000
};
// The mask of a section name (exact, case-sensitive), -1 when unknown.
int stats_section_mask(const char* name);
int stats_json(JsonNode* object, uint32_t mask, bool links);
int stats_json_new(JsonNode** result, uint32_t mask);
int stats_json_summary(JsonNode* object);
int stats_json_sections(JsonNode* object, int argc, char** argv);
int http_stats_json(JsonNode* parent);
int stats_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv);

// One section of the "/stats" page (kind 1..10, 299 IDS, else summary).
void stats_html_page(Out* os, int kind, int level);

// The longest interval between two passes of the timer service (ms).
uint32_t stats_max_elapsed();
