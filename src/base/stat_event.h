// Events for the status screen's event pane (routes looping, TTLs expiring,
// route failures): level 0..3 and a formatted text.
#pragma once

void stat_log_event(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Events go to the daily log and to the pane the console's status screen
// registers at start-up.
using StatEventSink = void (*)(int level, const char* text);
extern StatEventSink g_stat_event_sink;
