// The live copy of the log to the sessions that follow it, and replies
// queued for a session until its shell writes them.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/timer.h"
#include "base/util.h"
#include "session/sess_list.h"
#include "session/session.h"

namespace {
// Colour of a log line by its level; higher levels as the last.
constexpr int k_level_colour[9] = {12, 12, 12, 13, 14, 11, 10, 7, 8};
bool s_broadcasting;

bool follows(const Session* s, int system) {
    if (s->kind == KD_DEAD || s->kind == KD_HTTP) return false;
    if (s->live_log == 2) return true;
    return s->live_log == 1 && (system == LOG_PMS || system == LOG_PMSD);
}

void send_line(Session* s, int level, const char* text) {
    bool ansi = sess_ansi_on(s) != 0;
    int colour = level < 0   ? k_level_colour[0]
                 : level > 8 ? k_level_colour[8]
                             : k_level_colour[level];
    Out* os = sess_out(s);
    if (ansi) out_puts(os, util_ansi_attr(colour));
    out_puts(os, text);
    out_putc(os, '\r');
    if (ansi) out_set_colour(os, COL_NORMAL);
    sess_uplink_flush(s);
}
} // namespace

void sess_monitor_broadcast(int system, int level, const char* text) {
    // Writing to a session may log a line itself; that line is not sent
    // round again.
    if (s_broadcasting || !text) return;
    s_broadcasting = true;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (!follows(s, system)) continue;
        send_line(s, level, text);
    }
    s_broadcasting = false;
}

int sess_queue_rtt(int number, const char* text) {
    Session* s = sess_find(number);
    if (!s || !text) return -1;
    char reply[512];
    int ms = static_cast<uint16_t>(g_ticks - s->request_stamp) * 55;
    int n = std::snprintf(reply, sizeof reply, "%s  RTT=%d ms\r", text, ms);
    if (n < 0) return -1;
    if (n >= static_cast<int>(sizeof reply)) n = static_cast<int>(sizeof reply) - 1;
    return mbuf_enqueue_copy(&s->replies, reply, n) ? 0 : -1;
}
