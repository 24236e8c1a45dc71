// Node information: the INFO command, the node-information lines other
// nodes fetch through the information service, the INFO PAGE and INFO MORE
// pages, and the uptime and daylight texts the web pages share.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

struct Session;
struct Out;

// Facts that modules above the session layer keep (the solar almanac, the
// weather station, the chat server, APRS, the node-map reporter). Each may
// be null: its lines then show zeros, empty texts or "No".
struct InfoSources {
    // Today's sunrise and sunset in minutes of the local day: 0 when known.
    int (*sun_times)(int* sunrise, int* sunset);
    // The local weather summary; null or empty when there is none.
    const char* (*wx_summary)();
    int (*chat_links)();            // links of the chat server to other servers
    bool (*igate_running)();        // the APRS-IS gateway runs
    bool (*map_reporting)();        // node-map reporting configured and on
    const char* (*aprs_position)(); // the APRS position as decimal degrees
    const char* (*aprs_dest)();
};
extern InfoSources g_info_sources;

void info_uptime_split(uint32_t seconds, int* days, int* hours, int* minutes, int* secs);
// "%d days %d hours %d min %d sec" of the uptime; returns buffer.
char* info_uptime_text(char* buffer, size_t size);
// "dark", "dawn", "dusk" or "daylight" for minutes of the local day.
const char* info_daylight_at(int now, int sunrise, int sunset);
const char* info_daylight();
// Sunrise and sunset now known (minutes of the local day, 0 when unknown).
void info_sun_times(int* sunrise, int* sunset);

// The node-information lines for the node, the mailbox or the chat server
// callsign, to os.
void info_node_lines(Out* os, const char* callsign);
void info_page(Out* os);
void info_more_page(Out* os);
// The summary lines of INFO PAGE that the web's information page shows
// too: their texts (without caption and line end), and whether a line is
// shown at all (the weather only with a summary, proxies only when any).
enum InfoLine {
    INFO_LINE_ROUTES,
    INFO_LINE_TIME,
    INFO_LINE_SUN,
    INFO_LINE_WEATHER,
    INFO_LINE_NODES,
    INFO_LINE_NEIGHBOURS,
    INFO_LINE_LINKS,
    INFO_LINE_PORTS,
    INFO_LINE_CHAT,
    INFO_LINE_PMS,
    INFO_LINE_PROXIES
};
void info_summary_text(int line, char* out, size_t size);
bool info_summary_shown(int line);
// Node table: all, QNPi and QNLin nodes.
int info_node_counts(int* qnpi, int* qnlin);
// The IPv4 text of the node's own address; "" when it has none.
const char* info_ip_text();

int cmd_info(CmdCtx& ctx, int argc, char** argv);
// A session of the INFO service: the lines of the callsign that was called
// (the session then closes). WXSV has nothing to tell without a weather
// station.
void info_service_text(Session* s, int service);
