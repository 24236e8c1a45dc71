// APRS settings, start-up and the node's own position reports: the report
// for the gateway and the APRS server clients every 900 s of uptime, and the
// UDP report straight to an APRS-IS server every 600 s.
#include "aprs/aprs.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "aprs/amsg.h"
#include "aprs/aprs_decode.h"
#include "aprs/aprs_dx.h"
#include "aprs/aprs_line.h"
#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs/wx.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/not_built.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "ip/ip.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

AprsUdpTarget g_aprs_udp_target = {"rotate.aprs2.net", 8080};

namespace {

constexpr uint32_t UDP_INTERVAL_S = 600;
uint32_t s_udp_interval = UDP_INTERVAL_S;
time_t s_udp_last;                    // time of the last UDP report, 0 never
uint32_t s_last_report = 0xFFFFFFFFu; // uptime second of the last position report

// ", "-separated frequencies of the ports that have one, in MHz with three
// decimals, until the list passes 150 characters.
void frequency_list(char* out, int size) {
    int n = 0;
    out[0] = 0;
    for (const Port* p = g_ports; p && n <= 150; p = list_next(p)) {
        if (!p->frequency) continue;
        util_appendf(out, size, &n, "%s%u.%03u", n ? ", " : "", p->frequency / 1000000,
                     p->frequency / 1000 % 1000);
    }
}

// The position of the node with the primary symbol table at index 8.
void position_text(char* out) {
    aprs_pos_format(&g_node_pos, out);
    out[8] = '/';
}

} // namespace

int aprs_udp_report_text(char* out, int size) {
    char pos[20], freqs[200];
    position_text(pos);
    frequency_list(freqs, sizeof freqs);
    int n = 0;
    util_appendf(out, size, &n,
                 "user %s pass %u vers %s %s\n%s>%s,TCPIP*:!%s%c%s%s%d node %s (%s) %s",
                 util_call_base(g_nodecall), static_cast<unsigned>(aprs_passcode(g_nodecall)),
                 PROGRAM_NAME, PROGRAM_VERSION, g_nodecall, g_aprs_dest, pos, 'n', "", PROGRAM_NAME,
                 32, PROGRAM_VERSION, g_nodealias, freqs);
    if (g_cfg.altitude != 0)
        util_appendf(out, size, &n, " /A=%06d", static_cast<int>(g_cfg.altitude * 3.28084));
    util_appendf(out, size, &n, "\r\n");
    return n < size ? n : -1;
}

int aprs_udp_wx_text(char* out, int size) {
    const char* wx = wx_aprs_local_text();
    if (!wx) return -1;
    char pos[20];
    position_text(pos);
    int n = 0;
    util_appendf(out, size, &n,
                 "user %s pass %u vers %s %s\n%s>%s,TCPIP*:!%s%c%s%s%d node %s (%s)\r\n",
                 util_call_base(g_aprswxcall), static_cast<unsigned>(aprs_passcode(g_aprswxcall)),
                 PROGRAM_NAME, PROGRAM_VERSION, g_aprswxcall, g_aprs_dest, pos, '_', wx,
                 PROGRAM_NAME, 32, PROGRAM_VERSION, g_nodealias);
    return n < size ? n : -1;
}

int aprs_init() {
    aprs_heard_clear();
    aprs_dx_clear();
    if (amsg_pool_init() < 0) return -1;
    std::snprintf(g_aprs_dest, sizeof g_aprs_dest, "APQN%c%c", '0', '4');
    return 0;
}

void aprs_reset() {
    aprs_heard_clear();
    aprs_dx_clear();
    aprs_dupe_clear();
    aprs_decode_reset();
    amsg_reset();
    g_node_pos = GeoPos{};
    g_node_pos_known = 0;
    g_cfg.dx_flags = 0;
    g_cfg.aprs_flags = 0;
    g_aprs_dest[0] = 0;
    g_aprscall[0] = 0;
    std::snprintf(g_cfg.uiflood, sizeof g_cfg.uiflood, "WIDE");
    std::snprintf(g_cfg.uitrace, sizeof g_cfg.uitrace, "TRACE");
    s_udp_interval = UDP_INTERVAL_S;
    s_udp_last = 0;
    s_last_report = 0xFFFFFFFFu;
}

int aprs_position_report_text(char* out, int size) {
    char pos[20];
    position_text(pos);
    int n = 0;
    util_appendf(out, size, &n, "%s>%s:=%sn %s {Quarnel %s}", g_aprscall, g_aprs_dest, pos,
                 g_cfg.qth, PROGRAM_VERSION);
    return n < size ? n : -1;
}

void aprs_report_position() {
    if (g_uptime_seconds == s_last_report || !g_node_pos_known) return;
    char line[APRS_LINE_MAX];
    if (aprs_position_report_text(line, sizeof line) < 0) return;
    igate_to_inet(line);
    aprs_server_broadcast(line);
    s_last_report = g_uptime_seconds;
}

void aprs_udp_report_poll() {
    if (!g_nodecall[0] || !s_udp_interval || !(g_cfg.aprs_flags & 0x01)) return;
    time_t now = plat_time_now();
    if (now - s_udp_last < static_cast<time_t>(s_udp_interval) || g_uptime_seconds <= 57) return;
    int32_t addr = dns_resolve(g_aprs_udp_target.host);
    if (addr == 0) return;
    if (addr == -1) {
        log_printf(LOG_PROC, LVL_WARNING, "Failed to resolve '%s'", g_aprs_udp_target.host);
        s_udp_last = now;
        return;
    }
    char dotted[16];
    ip_ntoa(dotted, static_cast<uint32_t>(addr));
    log_printf(LOG_PROC, LVL_DEBUG, "Resolved %s to %s", g_aprs_udp_target.host, dotted);
    s_udp_last = now;
    int sock = hsock_udp_open(0, 0);
    if (sock < 0) {
        log_printf(LOG_PROC, LVL_DEBUG, "socket error %s", hsock_strerror(-sock));
        return;
    }
    char text[600];
    int n = aprs_udp_report_text(text, sizeof text);
    if (n > 0) {
        log_printf(LOG_PROC, LVL_INFO, "Sending position to APRS server");
        hsock_sendto(sock, static_cast<uint32_t>(addr), g_aprs_udp_target.port, text, n);
    }
    if (g_cfg.aprs_flags & 0x02) {
        n = aprs_udp_wx_text(text, sizeof text);
        if (n > 0) {
            log_printf(LOG_PROC, LVL_INFO, "Sending WX to APRS Server");
            hsock_sendto(sock, static_cast<uint32_t>(addr), g_aprs_udp_target.port, text, n);
        }
    }
    hsock_close(sock);
}

int aprs_passcode(const char* call) {
    return igate_passcode(util_call_base(call));
}
