// The counters of the statistics displays, each written once: a row names
// one counter with its caption in the STATS command's text and on the
// "/stats" page, when each display shows it, and its member in the
// statistics JSON. The displays keep the captions, order and visibility
// their users know (the page spells out what the command abbreviates); a
// table whose page order differs says so. The JSON sections are built by
// the layers that own them, from these rows.
#pragma once
#include <cstdint>

#include "base/stats.h"

struct Out;

struct JsonNode;

enum StatShow : uint8_t {
    ST_NO = 0,      // not on this display
    ST_ALWAYS = 1,  // shown whatever the value
    ST_NONZERO = 2, // shown only when not zero
};

// Where a row's value comes from: a counter of the statistics record, a
// byte counter of it, or a figure worked out when shown.
struct StatValue {
    uint32_t StatsCounters::*count;
    ByteCounter StatsCounters::*bytes;
    uint32_t (*figure)();
};

struct StatRow {
    const char* text; // the STATS command's caption
    StatShow text_show;
    const char* page; // the page's caption
    StatShow page_show;
    StatValue value;
    // The member in its JSON section, "name" or "object/name" (null: not in
    // the JSON), and its place there counted from 0: one section may take
    // rows of several tables.
    const char* json = nullptr;
    uint8_t json_at = 0;

    constexpr StatRow in_json(const char* member, uint8_t at) const {
        StatRow r = *this;
        r.json = member;
        r.json_at = at;
        return r;
    }
};

// A display's rows; page_order lists the indexes of the rows on the page in
// the page's order when it is not the command's (null: the same).
struct StatTable {
    const StatRow* rows;
    int count;
    const uint8_t* page_order;
    int page_count;
};

// The tables of the sections both displays show, and (g_stat_ax25_json)
// the counters only the JSON's "ax25" section shows.
extern const StatTable g_stat_ax25, g_stat_lapb, g_stat_l3_table, g_stat_l3_packets, g_stat_tcp_own,
    g_stat_tcp_host, g_stat_udp_own, g_stat_udp_host, g_stat_smtp_server, g_stat_smtp_client,
    g_stat_ax25_json;

// Figures of the node table, from the layer that keeps it (read as 0 until
// one is registered).
enum StatFigure { SF_NODES_KNOWN, SF_NODE_SLOTS_FREE, SF_FIGURES };
void stat_figure_register(StatFigure which, uint32_t (*figure)());

// NCMP counters (g_stats.ncmp[i]), one caption for both displays.
extern const char* const g_stat_ncmp[];
constexpr int STAT_NCMP_COUNT = 19;

// A row as one display shows it: its caption there, when it shows, and the
// value (a count, or a byte counter).
struct StatLine {
    const char* caption;
    StatShow show;
    uint32_t count;
    const ByteCounter* bytes;
};
enum StatDisplay { STAT_TEXT, STAT_PAGE };
using StatEmit = void (*)(Out* os, const StatLine& line);

// Hands the display each row of the table it shows, in its order, for the
// target os; a row shown only when not zero is passed over when it is zero.
void stat_rows_show(Out* os, const StatTable& table, StatDisplay display, StatEmit emit);
// Adds the rows of the tables that have a JSON member to a JSON section in
// their places; a member "object/name" goes into an object of the section,
// made when the first of its members comes. 0, or -2 when one could not be
// added.
int stat_rows_json(JsonNode* section, const StatTable* const* tables, int count);
// The same for the ICMP counters of one stack.
void stat_icmp_show(Out* os, const IcmpCounters& counters, StatDisplay display, StatEmit emit);
