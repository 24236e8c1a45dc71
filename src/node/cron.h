// Once-a-second housekeeping: per-second, per-minute, per-hour and per-day
// jobs on the local clock, jobs spread over the uptime seconds, and the
// sysop's CRONTAB.SYS run once a minute.
#pragma once
#include <cstdint>
#include <ctime>

#include "base/runtime.h"

void cron_second();
// One housekeeping run for an explicit node time and its local time, as if
// the uptime second had just changed (tests drive it this way).
void cron_run(time_t now, const struct tm* local);
// The minute's CRONTAB work for the local time now: the lines run as
// command-file lines, their replies go to os.
struct Out;
void cron_crontab(Out* os, const struct tm* now);
// Whether a CRONTAB line's five time fields select the local time now
// (words[0..4]); the command follows in words[5..].
bool cron_entry_due(char* const* words, const struct tm* now);
// Remembers the current tick count for the port-load measurement.
void cron_init_load_clock();
// Forgets the remembered second, minute, hour and day (restart, tests).
void cron_reset();

// Per-second drawing of the console (status bar on every page, the status
// page's update) and the NodeStatus event; null until those exist.
extern void (*g_cron_display_hook)(const struct tm* now);
extern void (*g_cron_node_status_hook)();

// The jobs spread over the uptime seconds, tested in table order.
struct CronUptimeJob {
    const char* name;
    uint32_t mask; // 0: u mod modulus = remainder; else (u & mask) = remainder
    uint32_t modulus;
    uint32_t remainder;
    void (*job)();
};
extern const CronUptimeJob g_cron_uptime_jobs[];
extern const int g_cron_uptime_job_count;
bool cron_uptime_job_due(const CronUptimeJob& job, uint32_t u);
// Whether the periodic weather report is due at this minute (WXINTERVAL).
bool cron_wx_due(int minute);
