#include "base/stat_event.h"

#include <cstdarg>
#include <cstdio>

#include "base/log.h"

StatEventSink g_stat_event_sink;

void stat_log_event(int level, const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The daily log keeps the event after the pane has scrolled it away.
    log_printf(LOG_SYST, LVL_NOTICE, "Event %d: %s", level, text);
    if (g_stat_event_sink) g_stat_event_sink(level, text);
}
