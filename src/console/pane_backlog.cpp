#include "console/pane_backlog.h"

#include "base/mem.h"

void pane_draw_line(Window* w, int attr, const char* text) {
    if (!w || !text) return;
    win_set_attr(w, attr);
    win_puts(w, text);
    win_reset_colour(w);
}

void pane_backlog_clear(PaneBacklog* b) {
    for (int i = 0; i < b->count; i++)
        mem_free(b->lines[(b->first + i) % PANE_BACKLOG_LINES].text);
    b->first = b->count = 0;
}

void pane_backlog_add(PaneBacklog* b, const Window* w, int attr, const char* text) {
    int keep =
        w && w->height > 0 && w->height < PANE_BACKLOG_LINES ? w->height : PANE_BACKLOG_LINES;
    while (b->count >= keep) {
        mem_free(b->lines[b->first].text);
        b->first = (b->first + 1) % PANE_BACKLOG_LINES;
        b->count--;
    }
    b->lines[(b->first + b->count) % PANE_BACKLOG_LINES] =
        PaneBacklog::Line{attr, mem_strdup(text)};
    b->count++;
}

void pane_backlog_draw(PaneBacklog* b, Window* w) {
    for (int i = 0; i < b->count; i++) {
        const PaneBacklog::Line& l = b->lines[(b->first + i) % PANE_BACKLOG_LINES];
        if (l.text) pane_draw_line(w, l.attr, l.text);
    }
    pane_backlog_clear(b);
}
