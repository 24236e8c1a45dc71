// The status page: bar strips of the node's resources, lit-up protocols,
// interfaces and ports active in the last second, activity labels of the
// services in use, and two scrolling panes for connects and events. A page
// and its remote-viewer companion are drawn alike, once a second, while
// somebody looks at them.
#pragma once
#include <cstdint>

#include "console/con_page.h"

struct StatusPage;

// Services not built in every node; each may be null. A strip fills glyphs
// and colours (attributes) for width positions and returns how many.
struct StatusSources {
    bool (*node_kinds)(int* total, int* netrom_only, int* both, int* inp3_only);
    int (*tcp_strip)(char* glyphs, uint8_t* attrs, int width);
    int (*l4_strip)(char* glyphs, uint8_t* attrs, int width);
    int (*route_strip)(char* glyphs, uint8_t* attrs, int width);
    int (*l3_queues)();
};
extern StatusSources g_stat_sources;

constexpr int STAT_COUNTERS = 19;
// The activity counters' labels and state (tests read them).
struct ActivityCounter {
    int32_t count;
    uint32_t time; // seconds of the last change, 0 = not recent
    int32_t column;
    int32_t row;
    int32_t dim_colour;
    char label[8];
};
extern ActivityCounter g_stat_counters[STAT_COUNTERS];

int stat_init();
void stat_close();
ConsoleScreen* stat_page();
ConsoleScreen* stat_companion();
void stat_activity(int counter, int change);
void stat_log_event(int level, const char* text);
void stat_second();
void stat_show(ConsoleScreen* page, int flag);
int stat_key(ConsoleScreen* page, int key);
// Draws the body into a page's status pane.
void stat_page_body(ConsoleScreen* page);
// The Nodes strip: glyph and attribute per position (width of them); the
// number of filled positions.
int stat_nodes_strip(int total, int netrom_only, int both, int inp3_only, int maxnodes, int width,
                     char* glyphs, uint8_t* attrs);
// The window of a page by role (tests): 0 caption, 1 status pane, 2 connect
// pane, 3 event pane, 4 help.
Window* stat_window(ConsoleScreen* page, int role);
