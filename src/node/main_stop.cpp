// Shutdown, clean-up and the EXIT, RESTART and REBOOT commands.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>

#include "aprs/aprs.h"
#include "chat/chat.h"
#include "console/console.h"
#include "console/security_page.h"
#include "base/config.h"
#include "base/errtext.h"
#include "net/hsock.h"
#include "base/log.h"
#include "node/main.h"
#include "node/node_events.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/process.h"
#include "net/net.h"
#include "ip/ip.h"
#include "link/ax25.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "pms/pms.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/proxy.h"
#include "session/session.h"
#include "mqtt/mqtt.h"
#include "mtp/mtp.h"
#include "snmp/snmp.h"
#include "web/web.h"

namespace {
// The longest a shutdown waits for its circuits to close, and for one of
// them to move on (a slow radio path takes seconds a frame).
constexpr uint32_t DRAIN_MS = 30000, DRAIN_QUIET_MS = 10000;

// Circuits closed by the shutdown (the chat's links to other servers among
// them) still have their last lines and the close to deliver: a neighbour
// learns from them which users and servers are gone, and a link cut before
// they leave makes it keep them and refuse the links that would reach them
// again. A slow path gets the time this takes while the peers answer; one
// that has stopped answering is waited for no longer.
void drain_circuits() {
    uint32_t start = plat_tick_ms(), moved = start;
    uint32_t sig = l4_closing_progress();
    while (sig && plat_tick_ms() - moved < DRAIN_QUIET_MS && plat_tick_ms() - start < DRAIN_MS) {
        main_yield();
        uint32_t now = l4_closing_progress();
        if (now != sig) moved = plat_tick_ms();
        sig = now;
    }
}

// What a shutdown keeps: node table, heard and DX lists, weather stations.
void save_state() {
    if (g_save_nodes) node_file_save("QNNODES");
    mh_save();
    aprs_dx_save();
    wx_save();
}
} // namespace

void main_shutdown() {
    save_state();
    chat_shutdown();
    drain_circuits();
    mqtt_client_stop();
    evt_node_event(NODE_EVENT_DOWN, g_quit_code == 2 ? "Restart" : "Shutdown");
    log_repeat_flush(1);
    const char* text = g_quit_code == 2 ? "--- Restart by REST ---" : "--- Console exit ---";
    log_boot(text);
    log_msg("%s", text);
    main_stop(0);
}

int main_stop(int code) {
    menu_close_all();
    proc_stop_all();
    // Clean-up puts the LOG flags back to their default (off); the last
    // line still goes to the daily log, as the first one did.
    uint32_t log_flags = g_log_flags;
    main_cleanup();
    con_show_cursor(true);
    // On a terminal the stop text begins with a clear screen, so the screen
    // ends on the stop line; a file or pipe gets the text alone.
    std::printf("%s\n\n%s stopped\n", plat_stdout_is_tty() ? "\033[2J" : "", PROGRAM_NAME);
    g_log_flags = log_flags;
    main_banner("stopped");
    g_log_flags = 0;
    if (g_quit_code == 2) return 2;
    std::fflush(nullptr);
    std::exit(code);
}

void main_cleanup() {
    sms_cleanup();
    sess_close_all();
    chat_cleanup();
    snmp_stop();
    snmp_config_port("");
    mtp_shutdown();
    ip_deinit();
    axip_peers_free();
    nr_cleanup();
    ax25_deinit();
    aprs_reset();
    port_iface_free_all();
    chat_sysop_free();
    chat_monitor_free();
    con_pages_destroy();
    ids_screens_free();
    passwd_free();
    cmd_alias_free_all();
    proxy_free_all();
    con_close_all();
    cfg_free();
    // The IP clean-up normally closes them; a start-up that failed before the
    // IP stack ran still holds the status socket, and RESTART must be able
    // to bind 7373 and the listeners again.
    hsock_cleanup();
    if (g_mem.live > 0) log_msg("Memory blocks: %d\n", g_mem.live);
}

int cmd_exit(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return -1;
    char* end = nullptr;
    long n = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end || n < 0 || n > 255) {
        util_set_error("Number out of range");
        out_puts_colour(ctx.out, COL_ERROR, "Number out of range\r");
        return -1;
    }
    if (n != 0) g_quit_code = static_cast<uint8_t>(n);
    return 0;
}

int cmd_restart(CmdCtx&, int, char**) {
    char text[64];
    std::snprintf(text, sizeof text, "%s closing (restart)", PROGRAM_NAME);
    stat_log_connect(text);
    log_boot("Exit (restart)");
    g_quit_code = 2;
    return 0;
}

int cmd_reboot(CmdCtx& ctx, int, char**) {
    char program[32];
    int i = 0;
    for (; PROGRAM_NAME[i] && i < 31; i++)
        program[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(PROGRAM_NAME[i])));
    program[i] = 0;
    if (!plat_is_executable(program)) {
        out_printf(ctx.out, "Can't reboot: %s not found or not executable!\r", program);
        return -1;
    }
    g_stats.reboots++;
    stats_save();
    char text[64];
    std::snprintf(text, sizeof text, "%s closing (reboot)", PROGRAM_NAME);
    stat_log_connect(text);
    // The same saves as an orderly shutdown: a reboot must not lose them.
    save_state();
    menu_close_all();
    proc_stop_all();
    main_cleanup();
    log_boot("Exit (reboot)");
    int rc = plat_exec_self(program);
    // Still here: the new image could not be started. Everything is closed,
    // so the only sound way on is a restart in this process.
    log_msg("Reboot failed: %s", plat_error_text(rc));
    g_quit_code = 2;
    return -1;
}
