// The run loops (configured and configuration-only), the wait between passes
// and the tick.
#include <cstdio>

#include "aprs/aprs.h"
#include "aprs/radio.h"
#include "console/console.h"
#include "node/cron.h"
#include "base/errtext.h"
#include "base/input_poll.h"
#include "ip/ip.h"
#include "ip/ppp.h"
#include "net/hsock.h"
#include "base/log.h"
#include "node/main.h"
#include "node/node_events.h"
#include "base/mem.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "net/net.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/passwd.h"
#include "session/session.h"
#include "web/web.h"

namespace {
uint8_t s_tick_busy;
uint8_t s_loop_running;

// The old pace of the loop, kept while anything has work that neither a
// descriptor nor a timer reports.
constexpr int64_t BUSY_WAIT_US = 10000;

// Bytes the node had received, when the loop last waited.
uint64_t s_received_at_wait;

// Whether the passes since the last wait took in bytes from outside. Such
// a pass has usually made work that no descriptor will report (the next
// step of what a client asked for), which the next pass then does at once.
// Only input counts: output the node makes itself (a console page redrawn
// every pass) must not keep the loop from ever sleeping.
bool received_since_wait() {
    bool any = g_stats.node_in != s_received_at_wait;
    s_received_at_wait = g_stats.node_in;
    return any;
}

bool l3_work_pending() {
    if (!(g_mode & MODE_NETROM)) return false;
    for (L3Link* l = g_l3_links; l; l = list_next(l))
        if (l->queue || l->state != L3L_UP) return true;
    return false;
}

// A signal asking for an orderly end (no interactive console, or SIGTERM).
bool end_requested() {
    if (!g_sigterm_flag) return false;
    g_sigterm_flag = 0;
    g_quit_code = 1;
    return true;
}

// A node whose password files still hold the example's passwords takes
// logins from this machine only; the operator hears it once at every start,
// on the console, in the daily log and in the boot log.
void warn_example_passwords() {
    char files[64];
    if (!passwd_example_files(files, sizeof files)) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "WARNING: the example passwords are still in %s: logins are taken from "
                  "this machine only",
                  files);
    std::printf("%s\n", text);
    log_printf(LOG_SYST, LVL_WARNING, "%s", text);
    log_boot(text);
}

void start_ports() {
    for (Port* p = g_ports; p; p = list_next(p)) {
        nr_nodes_poll(p);
        p->flags |= PORT_STARTED;
    }
}

int run_configured() {
    g_quit_code = 0;
    int rc = menu_init();
    if (rc < 0) return rc;
    if (tcp_http_fallback() < 0) {
        log_printf(LOG_SYST, LVL_CRITICAL, "ERROR: HTTP Port 8086 already in use");
        std::printf("%s\nPlease define HTTPPORT\n", g_error_text);
        main_cleanup();
        return -5;
    }
    http_robots_check();
    main_banner("started");
    warn_example_passwords();
    if (g_load_nodes) node_file_load("QNNODES");
    mh_load();
    aprs_dx_load();
    kiss_init_all();
    std::printf("Processing BOOTCMDS.SYS...\n");
    g_cmd_echo_file_lines = 1;
    cmd_run_file("BOOTCMDS.SYS");
    g_cmd_echo_file_lines = 0;
    start_ports();
    ppp_start_all(cmd_run_file);
    if (g_igate) igate_start();
    odn_start();
    node_events_started();
    timer_init_clock();
    cron_init_load_clock();
    g_mem.low_water = g_mem.live;
    bool interactive = con_terminal_open();
    con_set_title(PROGRAM_NAME);
    con_show_cursor(false);
    con_show_first_page(g_bootwin);
    char text[64];
    std::snprintf(text, sizeof text, "%s started", PROGRAM_NAME);
    stat_log_connect(text);
    plat_signals_install(interactive);
    plat_fd_limit_raise();
    plat_heap_keep();
    s_loop_running = 1;
    bool up_told = false;
    while (g_quit_code == 0) {
        main_wait();
        if (end_requested()) break;
        if (g_sigint_flag) main_exit_dialog();
        main_tick();
        // The first pass that finds the collector reachable tells it again:
        // one that could not be reached at the end of start-up learns it now.
        if (!up_told && l2_trace_enabled()) {
            evt_node_event(NODE_EVENT_UP, nullptr);
            up_told = true;
        }
    }
    main_shutdown();
    s_loop_running = 0;
    return 0;
}

// Serves only the configuration API until a usable configuration arrives.
int run_config_only() {
    g_quit_code = 0;
    plat_mkdir_private("LOG"); // the log names users, their addresses and commands
    g_log_flags = 0x7DFF;
    log_apply_flags();
    main_narrow_secrets();
    if (sess_pool_init() < 0) return -1;
    timer_init_clock();
    http_robots_check();
    cron_init_load_clock();
    int rc = -1;
    int port = 8086;
    // Whoever reaches this port configures the node: only this machine may.
    for (; port < 8100; port++) {
        rc = hsock_listen_service(static_cast<uint16_t>(port), SV_HTTP, IP_LOOPBACK_ADDR);
        if (rc >= 0) break;
        char name[40];
        std::printf("Error %d opening %s port %d\n", -rc,
                    hsock_server_name(SV_HTTP, name, sizeof name), port);
    }
    if (rc < 0) {
        sess_close_all();
        hsock_cleanup();
        return rc;
    }
    std::printf("Listening http://127.0.0.1:%d/api/v1/config for config data\n", port);
    std::printf("Use ctrl-c to exit...\n");
    main_banner("started");
    log_msg("## Listening for config ##");
    plat_signals_install(false); // nothing to confirm: ctrl-c ends this mode
    uint8_t last_second = static_cast<uint8_t>(g_uptime_seconds);
    while (g_quit_code == 0) {
        plat_wait(100);
        if (end_requested() || g_sigint_flag) break;
        timer_poll();
        if (static_cast<uint8_t>(g_uptime_seconds) != last_second) {
            last_second = static_cast<uint8_t>(g_uptime_seconds);
            g_node_time = plat_time_now();
        }
        ip_host_poll();
        hsock_poll();
        sess_service();
    }
    if (g_sigint_flag) g_quit_code = 1;
    sess_close_all();
    hsock_cleanup();
    return 0;
}
} // namespace

int main_run() {
    return g_configured ? run_configured() : run_config_only();
}

bool main_loop_running() {
    return s_loop_running != 0;
}

bool main_work_pending() {
    return sess_work_pending() || iface_work_pending() || proc_wants_passes() ||
           l3_work_pending() || con_wants_passes();
}

int64_t main_wait_us(uint32_t now_ms) {
    // Input a line has read from its device and not yet taken: no
    // descriptor will report it, and a peer waits for the answer.
    if (iface_input_waiting()) return 0;
    // Timers count in node time, which the scaled test clock runs faster.
    double rate = plat_clock_rate();
    int64_t us = static_cast<int64_t>(timer_ms_to_next(now_ms) * 1000.0 / rate);
    bool received = received_since_wait();
    if (us > 0 && main_work_pending()) {
        if (received) return 0;
        if (us > BUSY_WAIT_US) us = BUSY_WAIT_US;
    }
    return us;
}

void main_wait() {
    uint32_t t0 = plat_tick_ms();
    plat_wait_us(main_wait_us(t0));
    timer_note_wait(plat_tick_ms() - t0);
}

namespace {
// Page keys the console did not take: Alt-1..Alt-8, Alt-X, Left and Right.
void page_key(int key) {
    int count = con_page_count();
    if (key >= 0x0202 && key <= 0x0902 && (key & 0xFF) == 0x02) {
        con_screen_select((key >> 8) - 2);
    } else if (key == KEY_ALT_X) {
        main_exit_dialog();
    } else if (key == KEY_LEFT && count > 0) {
        int cur = con_current_page();
        con_screen_select(cur <= 0 ? count - 1 : cur - 1);
    } else if (key == KEY_RIGHT && count > 0) {
        int cur = con_current_page();
        con_screen_select(cur >= count - 1 ? 0 : cur + 1);
    }
}
} // namespace

void main_tick() {
    if (s_tick_busy) return;
    s_tick_busy = 1;
    g_tick_passes++;
    // Input is read in the passes of an orderly end too (the chat server's
    // goodbye yields for them): a link that says goodbye needs the
    // acknowledgements of what it sent, or its disconnect stays queued
    // behind frames that are never acknowledged and the peer never hears.
    input_poll_all();
    timer_poll();
    proc_poll();
    sess_service();
    wx_http_poll();
    aprs_udp_report_poll();
    if (g_mode & MODE_NETROM) l3_fair_send();
    // After everything above that may answer received data: an answer
    // sent in this pass carried the acknowledgement instead.
    l2_ack_flush();
    iface_tx_poll_all();
    cron_second();
    if (g_quit_code != 0) {
        s_tick_busy = 0;
        return;
    }
    int key = con_read_key();
    if (key == KEY_NONE) {
        s_tick_busy = 0;
        con_redraw(g_tick_passes);
        return;
    }
    if (!con_key(key)) page_key(key);
    s_tick_busy = 0;
}

void main_yield() {
    plat_sleep_ms(50);
    plat_wait(0); // what became ready meanwhile is served in this tick
    main_tick();
}
