// Lines for a scrolling window of a console page nobody is looking at:
// drawing them (and scrolling the window for each) would be work for no
// one. Only as many as the window can show are kept; the page draws them
// when it is shown or looked at again.
#pragma once

#include "console/win.h"

constexpr int PANE_BACKLOG_LINES = 64;

struct PaneBacklog {
    struct Line {
        int attr;
        char* text;
    } lines[PANE_BACKLOG_LINES];
    int first, count;
};

// One line (with its line end) in the window's colour attr, drawn at once.
void pane_draw_line(Window* w, int attr, const char* text);
// Keeps a line for w, giving up the oldest beyond what w shows.
void pane_backlog_add(PaneBacklog* b, const Window* w, int attr, const char* text);
// Draws what was kept into w, oldest first, and forgets it.
void pane_backlog_draw(PaneBacklog* b, Window* w);
void pane_backlog_clear(PaneBacklog* b);
