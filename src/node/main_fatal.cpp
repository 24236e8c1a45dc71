// Fatal start-up errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "node/main.h"
#include "base/output.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
// The offending line, leading blanks skipped, cut so that the line and the
// text fit the fatal text together. The cut is clamped: a text longer than
// the room left cuts the line to nothing instead of going negative.
void cut_line(char* out, size_t size, const char* text) {
    const char* line = g_cfg_line;
    while (*line == ' ' || *line == '\t')
        line++;
    long room = 216 - static_cast<long>(std::strlen(text));
    if (room < 0) room = 0;
    if (room > static_cast<long>(size) - 1) room = static_cast<long>(size) - 1;
    size_t n = strnlen(line, static_cast<size_t>(room));
    std::memcpy(out, line, n);
    out[n] = 0;
}
} // namespace

void main_fatal(const char* text) {
    if (!text) text = "";
    // Start-up runs between the sessions' turns: outside its fatal phase the
    // text has no one to go to.
    if (!g_startup_flag) return;
    if (g_cfg_reading) {
        char line[256];
        cut_line(line, sizeof line, text);
        // A very long text is cut at the end of the buffer.
        int n = std::snprintf(g_fatal_text, sizeof g_fatal_text, "%s: ERROR in line %d [%s] - %s ",
                              main_cfg_name(), g_cfg_line_number, line, text);
        if (n < 0) g_fatal_text[0] = 0;
    } else {
        std::snprintf(g_fatal_text, sizeof g_fatal_text, "ERROR - %.245s", text);
    }
    std::printf("\n%s\n", g_fatal_text);
    log_msg("%s", g_fatal_text);
    log_boot(g_fatal_text);
    main_cleanup();
    if (g_quit_code == 2) return; // after a restart: configuration-only mode
    std::printf("\nPress a key to exit...");
    std::fflush(stdout);
    // Nobody can press a key on a pipe or /dev/null: only a terminal waits.
    if (plat_stdin_is_tty()) plat_getchar_wait();
    std::exit(-1);
}
