// The security monitor pages: the intrusion counters and the stream of
// intrusion events, a local console page and its companion for remote
// viewers.
#pragma once

struct ConsoleScreen;

// Makes both pages (after the configuration): 0, or -2 without memory.
int ids_screens_init();
void ids_screens_free();
// The counters of the pages somebody looks at (once a second).
void ids_redraw();
// One event line, in its kind's colour, on both pages.
void ids_page_event(int kind, const char* line);
void security_page_show(ConsoleScreen* page, int flag);
int security_page_key(ConsoleScreen* page, int key);
