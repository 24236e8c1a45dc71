#include "node/cron.h"

#include <cstring>

#include "aprs/aprs.h"
#include "chat/chat.h"
#include "base/log.h"
#include "node/main.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "net/net.h"
#include "ip/ddns.h"
#include "ip/ip.h"
#include "link/ax25.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "platform/platform.h"
#include "pms/pms.h"
#include "pms/smtp_queue.h"
#include "session/command.h"
#include "mqtt/mqtt.h"
#include "mtp/mtp.h"
#include "web/web.h"

void (*g_cron_display_hook)(const struct tm* now);
void (*g_cron_node_status_hook)();

static uint8_t s_last_second; // low byte of the uptime seconds at the last run
static int s_last_minute = -1, s_last_hour = -1, s_last_yday = -1;
static uint16_t s_load_ticks; // tick count at the last port-load measurement
static int32_t s_mem_live, s_mem_peak;
static bool s_sun_done;

static void node_status() {
    if (g_cron_node_status_hook) g_cron_node_status_hook();
}
static void map_node() {
    mapd_start(0);
}
static void map_pms() {
    mapd_start(1);
}

const CronUptimeJob g_cron_uptime_jobs[] = {
    {"mtp", 0, 120, 119, mtp_delivery_poll}, {"mheard", 0, 1200, 1198, mh_save},
    {"dxlist", 0, 1200, 1100, aprs_dx_save}, {"nodestatus", 0, 1200, 1150, node_status},
    {"sms", 0, 300, 133, sms_kick},          {"beacon", 0, 900, 60, aprs_report_position},
    {"mapnode", 0, 3600, 65, map_node},      {"mappms", 0, 1800, 27, map_pms},
    {"mqtt", 0, 30, 10, mqtt_client_start},  {"pms", 0, 42, 41, pms_tick},
    {"smtp", 0x35, 0, 0x34, smtp_tick},
};
const int g_cron_uptime_job_count = sizeof g_cron_uptime_jobs / sizeof g_cron_uptime_jobs[0];

bool cron_uptime_job_due(const CronUptimeJob& job, uint32_t u) {
    if (job.mask) return (u & job.mask) == job.remainder;
    return job.modulus && u % job.modulus == job.remainder;
}

bool cron_wx_due(int minute) {
    return g_wxinterval > 0 && minute % g_wxinterval == 0;
}

void cron_init_load_clock() {
    s_load_ticks = g_ticks;
}

void cron_reset() {
    s_last_second = 0;
    s_last_minute = s_last_hour = s_last_yday = -1;
    s_mem_live = s_mem_peak = 0;
    s_sun_done = false;
}

static void measure_port_load() {
    uint16_t elapsed = timer_ticks_since(s_load_ticks);
    if (elapsed) port_measure_load(elapsed);
    s_load_ticks = g_ticks;
}

static void every_minute(const struct tm* now) {
    if ((g_log_flags & LOGF_DEBUG) && (g_mem.live != s_mem_live || g_mem.peak != s_mem_peak)) {
        log_printf(LOG_SYST, LVL_DEBUG, "Memblks=%d, Peak=%d", g_mem.live, g_mem.peak);
        s_mem_live = g_mem.live;
        s_mem_peak = g_mem.peak;
    }
    // The housekeeping runs between the sessions' turns: replies are shown
    // nowhere.
    Out nowhere{};
    cron_crontab(&nowhere, now);
    log_check_disk();
    wx_wxnow_poll();
    ddns_poll();
    chat_tick_minute();
    if (g_node_pos_known && (!s_sun_done || now->tm_yday != s_last_yday)) {
        sun_compute_today();
        s_sun_done = true;
    }
}

void cron_run(time_t now, const struct tm* local) {
    g_node_time = now;
    log_repeat_flush(0);
    if (g_cron_display_hook) g_cron_display_hook(local);
    if (g_mode & MODE_NETROM) nr_timer_second();
    axip_second();
    chat_second();
    if (local->tm_sec % 60 == 0) measure_port_load();
    if (local->tm_sec % 5 == 1) tcp_sweep();
    if (local->tm_min != s_last_minute) {
        s_last_minute = local->tm_min;
        every_minute(local);
    }
    uint32_t u = g_uptime_seconds;
    for (const CronUptimeJob& job : g_cron_uptime_jobs)
        if (cron_uptime_job_due(job, u) && job.job) job.job();
    if (local->tm_hour != s_last_hour) {
        s_last_hour = local->tm_hour;
        amsg_expire();
    }
    // The first day seen only starts the count: a start-up is not a new day.
    if (local->tm_yday != s_last_yday) {
        if (s_last_yday >= 0 && g_motd_days > 0) g_motd_days--;
        s_last_yday = local->tm_yday;
    }
}

void cron_second() {
    uint8_t u = static_cast<uint8_t>(g_uptime_seconds);
    if (u == s_last_second) return;
    s_last_second = u;
    time_t now = plat_time_now();
    struct tm local {};
    plat_localtime(now, &local);
    cron_run(now, &local);
}
