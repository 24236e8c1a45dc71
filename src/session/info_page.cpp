// INFO PAGE and INFO MORE: a summary of the station and its network, and
// its protocol parameters, as captions and values. The summary lines are
// texts the web's information page shows too.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "session/info.h"
#include "session/proxy.h"
#include "session/session.h"

// The IP routes of the node's own stack, all and those to 44.0.0.0/8
// (ip/ip_web.cpp).
int ip_route_count();
int ip_route_count_amprnet();

namespace {
void caption(Out* os, const char* text) {
    out_printf_colour(os, COL_HEADING, "%-18s", text);
}

void more_text(Out* os, const char* label, const char* value) {
    caption(os, label);
    out_printf(os, " %-15s", value);
}

void more_int(Out* os, const char* label, long value) {
    caption(os, label);
    out_printf(os, " %-15ld", value);
}

bool yes(bool (*query)()) {
    return query && query();
}

// Appends to a summary text; a text too long for the buffer is cut.
void add(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void add(char* out, size_t size, const char* format, ...) {
    size_t used = std::strlen(out);
    if (used + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(out + used, size - used, format, ap);
    va_end(ap);
}

void ports_text(char* out, size_t size) {
    PortTypeCounts pc{};
    add(out, size, "%d", port_count_by_type(&pc));
    const struct {
        int n;
        const char* name;
    } classes[] = {{pc.async, "RS232"},       {pc.loop_internal, "Internal"},
                   {pc.agw, "AGWPE"},         {pc.external, "Ethernet"},
                   {pc.ip_links, "Internet"}, {pc.others, "Others"}};
    for (const auto& c : classes)
        if (c.n) add(out, size, ", %d*%s", c.n, c.name);
}

void chat_text(char* out, size_t size) {
    if (g_cfg.chat_qual == 0 || !g_chatcall[0] || std::strcmp(g_chatcall, g_nodecall) == 0) {
        add(out, size, "{Local only}");
        return;
    }
    bool both = g_chatalias[0] && g_chatcall[0];
    add(out, size, "%s%s%s", g_chatalias, both ? ":" : "", g_chatcall);
    if (both) add(out, size, " (Quality=%d)", g_cfg.chat_qual);
    add(out, size, ", Links: %d", g_info_sources.chat_links ? g_info_sources.chat_links() : 0);
}

void pms_text(char* out, size_t size) {
    if (!g_pmscall[0] && !g_pmsalias[0]) {
        add(out, size, "Disabled");
        return;
    }
    bool both = g_pmscall[0] && g_pmsalias[0];
    add(out, size, "%s%s%s", g_pmsalias, both ? ":" : "", g_pmscall);
    if (both)
        add(out, size, " (Quality=%d)", g_cfg.pms_qual);
    else
        add(out, size, " (local only)");
}
} // namespace

void info_summary_text(int line, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    switch (line) {
    case INFO_LINE_ROUTES:
        add(out, size, "%d (%d amprnet)", ip_route_count(), ip_route_count_amprnet());
        break;
    case INFO_LINE_TIME:
        add(out, size, "%s  [ %s ]", util_fmt_rfc822_date(nullptr), info_daylight());
        break;
    case INFO_LINE_SUN: {
        int rise, set;
        info_sun_times(&rise, &set);
        int day = set > rise ? set - rise : 0;
        add(out, size, "%02d:%02d / %02d:%02d / (%d hours %d min)", rise / 60, rise % 60, set / 60,
            set % 60, day / 60, day % 60);
        break;
    }
    case INFO_LINE_NODES: {
        int qnpi, qnlin;
        int nodes = info_node_counts(&qnpi, &qnlin);
        add(out, size, "%d (%d QNPi, %d QNLin)", nodes, qnpi, qnlin);
        if (g_cfg.max_nodes > 0 && nodes >= g_cfg.max_nodes) add(out, size, " [table FULL!]");
        break;
    }
    case INFO_LINE_NEIGHBOURS: {
        int open, inp3, l3rtt, same;
        int routes = route_count(&open, &inp3, &l3rtt, &same);
        add(out, size, "%d (%d open, %d have INP3, %d using INP3, %d Quarnel)", routes, open, inp3,
            l3rtt, same);
        break;
    }
    case INFO_LINE_LINKS: {
        int internet;
        int links = l2_link_count(&internet);
        add(out, size, "%d (%d*internet)", links, internet);
        break;
    }
    case INFO_LINE_PORTS:
        ports_text(out, size);
        break;
    case INFO_LINE_CHAT:
        chat_text(out, size);
        break;
    case INFO_LINE_PMS:
        pms_text(out, size);
        break;
    case INFO_LINE_WEATHER:
        if (g_info_sources.wx_summary && g_info_sources.wx_summary())
            add(out, size, "%s", g_info_sources.wx_summary());
        break;
    case INFO_LINE_PROXIES: {
        char call[AX25_CALL_TEXT_MAX];
        for (const ProxyEntry* e = g_proxies; e; e = list_next(e))
            add(out, size, "%s{%s:%s}", e == g_proxies ? "" : "  ", e->alias,
                ax25_addr_to_text(e->call, call));
        break;
    }
    default:
        break;
    }
}

void info_page(Out* os) {
    struct Row {
        const char* caption;
        int line;
    };
    static constexpr Row k_rows[] = {
        {"IP Routes:", INFO_LINE_ROUTES},     {"Local Time:", INFO_LINE_TIME},
        {"Sunrise / Sunset:", INFO_LINE_SUN}, {"Weather:", INFO_LINE_WEATHER},
        {"Known Nodes:", INFO_LINE_NODES},    {"Neighbour Nodes:", INFO_LINE_NEIGHBOURS},
        {"AX25L2 Links:", INFO_LINE_LINKS},   {"Ports:", INFO_LINE_PORTS},
        {"Chat Server:", INFO_LINE_CHAT},     {"PMS:", INFO_LINE_PMS},
        {"Proxy for:", INFO_LINE_PROXIES},
    };
    caption(os, "Location:");
    out_printf(os, "%s\r", g_cfg.qth[0] ? g_cfg.qth : "Unspecified");
    caption(os, "Locator:");
    out_printf(os, "%s\r", g_locator[0] ? g_locator : "Unspecified");
    caption(os, "Lat / Long:");
    out_printf(os, "%f / %f\r", g_latitude, g_longitude);
    caption(os, "Height ASL (mtrs):");
    out_printf(os, "%d\r", g_cfg.altitude);
    caption(os, "Antenna HAAT (m):");
    out_printf(os, "%d\r", g_cfg.haat);
    caption(os, "Software:");
    out_printf(os, "%s version %s %d-bit, compiled %s\r", PROGRAM_NAME, PROGRAM_VERSION, 32,
               PROGRAM_DATE);
    caption(os, "IP Address:");
    out_printf(os, "%s\r", info_ip_text());
    caption(os, "Hostname:");
    out_printf(os, "%s\r", g_hostname);
    char text[256];
    for (const Row& r : k_rows) {
        if (!info_summary_shown(r.line)) continue;
        info_summary_text(r.line, text, sizeof text);
        caption(os, r.caption);
        out_printf(os, "%s\r", text);
    }
    caption(os, "Languages:");
    out_puts(os, txt_lang_list(text, sizeof text));
    caption(os, "Uptime:");
    out_printf(os, "%s\r", info_uptime_text(text, sizeof text));
    out_puts_colour(os, COL_PROMPT, "\nType INFO MORE for geeky stuff\r");
    out_set_colour(os, COL_NORMAL);
}

bool info_summary_shown(int line) {
    if (line == INFO_LINE_PROXIES) return g_proxies != nullptr;
    if (line != INFO_LINE_WEATHER) return true;
    const char* wx = g_info_sources.wx_summary ? g_info_sources.wx_summary() : nullptr;
    return wx && wx[0];
}

void info_more_page(Out* os) {
    const char* aprs_pos = g_info_sources.aprs_position ? g_info_sources.aprs_position() : "";
    const char* aprs_dest = g_info_sources.aprs_dest ? g_info_sources.aprs_dest() : "";
    more_text(os, "APRS Call:", g_aprscall);
    more_text(os, "APRS Location:", aprs_pos ? aprs_pos : "");
    out_putc(os, '\r');
    more_text(os, "APRS Dest:", aprs_dest ? aprs_dest : "");
    more_text(os, "IGate running:", yes(g_info_sources.igate_running) ? "Yes" : "No");
    out_putc(os, '\r');
    char gnet[16] = "";
    ip_ntoa(gnet, gnet_node_address());
    more_text(os, "GlobalNet Addr:", gnet);
    more_int(os, "GlobalNet TTL:", gnet_default_ttl());
    out_putc(os, '\r');
    struct Pair {
        const char* label;
        long value;
    };
    const Pair pairs[] = {
        {"Paclen:", g_cfg.paclen},
        {"AX25 T3 (s):", g_cfg.t3_ms / 1000},
        {"INP3 MaxTT:", g_cfg.max_tt},
        {"INP3 MaxHops:", g_cfg.max_hops},
        {"INP3 Hop Limit:", g_cfg.max_hops},
        {"NetRom MinQual:", g_cfg.min_qual},
        {"Obs Init:", g_cfg.obs_init},
        {"Obs Min:", g_cfg.obs_min},
        {"NodesInterval:", g_cfg.nodes_interval},
        {"ID Interval:", g_idinterval},
        {"L3 TTL:", g_cfg.l3_ttl},
        {"Idletime (s):", g_cfg.link_idle_time},
        {"Max Nodes:", g_cfg.max_nodes},
        {"Max Routes:", g_cfg.max_routes},
        {"L4 T1 (s):", g_cfg.l4_timeout},
        {"L4 T2 (s):", g_cfg.l4_delay},
        {"L4 ChokeTime:", g_cfg.l4_t3},
        {"L4 Max Ccts:", g_cfg.max_circuits},
        {"L4 Retries:", g_cfg.l4_retries},
        {"L4 Window:", g_cfg.l4_window},
        {"Max Sessions:", g_cfg.max_sessions},
        {"Session Timeout:", g_cfg.sess_idle_time},
    };
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        more_int(os, pairs[i].label, pairs[i].value);
        if (i % 2 == 1) out_putc(os, '\r');
    }
    more_text(os, "Map Reporting:", yes(g_info_sources.map_reporting) ? "Yes" : "No");
    out_putc(os, '\r');
}
