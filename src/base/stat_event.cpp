#include "base/stat_event.h"

#include <cstdarg>
#include <cstdio>

#include "base/log.h"

// stand-in: the status screen's event pane until the console status screen
// is built; the event goes to the daily log so it is not lost.
void stat_log_event(int level, const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf(LOG_SYST, LVL_NOTICE, "Event %d: %s", level, text);
}
