// INFO PAGE and INFO MORE: a summary of the station and its network, and
// its protocol parameters, as captions and values.
#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "base/runtime.h"
#include "base/util.h"
#include "base/settings.h"
#include "base/text.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "session/info.h"
#include "session/proxy.h"
#include "session/session.h"

const char* const g_info_port_class_names[INFO_PORT_CLASSES] = {"RS232",    "Internal", "AGWPE",
                                                                "Ethernet", "Internet", "Others"};

// The node's own IP routes, all and those to 44.0.0.0/8 (ip/ip_web.cpp).
int ip_route_count();
int ip_route_count_amprnet();

namespace {
int port_class(const Port* p) {
    const Interface* i = p->iface;
    if (!i) return 5;
    if (i->protocol == PR_ETHER) return 3;
    switch (i->type) {
    case IF_ASYNC:
        return 0;
    case IF_LOOPBACK:
    case IF_INTERNAL:
        return 1;
    case IF_AGW:
        return 2;
    case IF_AXIP:
    case IF_AXUDP:
    case IF_AXTCP:
    case IF_TCP:
    case IF_UDP:
    case IF_TUN:
        return 4;
    default:
        return 5;
    }
}

void caption(const char* text) {
    sess_printf_colour(COL_HEADING, "%-18s", text);
}

void text_line(const char* label, const char* value) {
    caption(label);
    sess_printf("%s\r", value);
}

void ports_line() {
    int counts[INFO_PORT_CLASSES];
    caption("Ports:");
    sess_printf("%d", info_port_classes(counts));
    for (int i = 0; i < INFO_PORT_CLASSES; i++)
        if (counts[i]) sess_printf(", %d*%s", counts[i], g_info_port_class_names[i]);
    sess_putc('\r');
}

void chat_line() {
    caption("Chat Server:");
    bool listed = g_cfg.chat_qual != 0 && g_chatcall[0] && std::strcmp(g_chatcall, g_nodecall) != 0;
    if (!listed) {
        sess_puts("{Local only}\r");
        return;
    }
    bool both = g_chatalias[0] && g_chatcall[0];
    sess_printf("%s%s%s", g_chatalias, both ? ":" : "", g_chatcall);
    if (both) sess_printf(" (Quality=%d)", g_cfg.chat_qual);
    int links = g_info_sources.chat_links ? g_info_sources.chat_links() : 0;
    sess_printf(", Links: %d\r", links);
}

void pms_line() {
    caption("PMS:");
    if (!g_pmscall[0] && !g_pmsalias[0]) {
        sess_puts("Disabled\r");
        return;
    }
    bool both = g_pmscall[0] && g_pmsalias[0];
    sess_printf("%s%s%s", g_pmsalias, both ? ":" : "", g_pmscall);
    if (both)
        sess_printf(" (Quality=%d)\r", g_cfg.pms_qual);
    else
        sess_puts(" (local only)\r");
}

void more_text(const char* label, const char* value) {
    caption(label);
    sess_printf(" %-15s", value);
}

void more_int(const char* label, long value) {
    caption(label);
    sess_printf(" %-15ld", value);
}

bool yes(bool (*query)()) {
    return query && query();
}
} // namespace

int info_port_classes(int counts[INFO_PORT_CLASSES]) {
    for (int i = 0; i < INFO_PORT_CLASSES; i++)
        counts[i] = 0;
    int total = 0;
    for (const Port* p = g_ports; p; p = list_next(p)) {
        counts[port_class(p)]++;
        total++;
    }
    return total;
}

void info_page() {
    text_line("Location:", g_cfg.qth[0] ? g_cfg.qth : "Unspecified");
    text_line("Locator:", g_locator[0] ? g_locator : "Unspecified");
    caption("Lat / Long:");
    sess_printf("%f / %f\r", g_latitude, g_longitude);
    caption("Height ASL (mtrs):");
    sess_printf("%d\r", g_cfg.altitude);
    caption("Antenna HAAT (m):");
    sess_printf("%d\r", g_cfg.haat);
    caption("Software:");
    sess_printf("%s version %s %d-bit, compiled %s\r", PROGRAM_NAME, PROGRAM_VERSION, 32,
                PROGRAM_DATE);
    text_line("IP Address:", info_ip_text());
    text_line("Hostname:", g_hostname);
    caption("IP Routes:");
    sess_printf("%d (%d amprnet)\r", ip_route_count(), ip_route_count_amprnet());
    caption("Local Time:");
    sess_printf("%s  [ %s ]\r", util_fmt_rfc822_date(nullptr), info_daylight());
    int rise, set;
    info_sun_times(&rise, &set);
    int day = set > rise ? set - rise : 0;
    caption("Sunrise / Sunset:");
    sess_printf("%02d:%02d / %02d:%02d / (%d hours %d min)\r", rise / 60, rise % 60, set / 60,
                set % 60, day / 60, day % 60);
    const char* wx = g_info_sources.wx_summary ? g_info_sources.wx_summary() : nullptr;
    if (wx && wx[0]) text_line("Weather:", wx);
    int qnpi, qnlin;
    int nodes = info_node_counts(&qnpi, &qnlin);
    caption("Known Nodes:");
    sess_printf("%d (%d QNPi, %d QNLin)", nodes, qnpi, qnlin);
    if (g_cfg.max_nodes > 0 && nodes >= g_cfg.max_nodes) sess_puts(" [table FULL!]");
    sess_putc('\r');
    int open, inp3, l3rtt, same;
    int routes = route_count(&open, &inp3, &l3rtt, &same);
    caption("Neighbour Nodes:");
    sess_printf("%d (%d open, %d have INP3, %d using INP3, %d Quarnel)\r", routes, open, inp3,
                l3rtt, same);
    int internet;
    int links = info_link_counts(&internet);
    caption("AX25L2 Links:");
    sess_printf("%d (%d*internet)\r", links, internet);
    ports_line();
    chat_line();
    pms_line();
    if (proxy_count()) {
        caption("Proxy for:");
        proxy_print_list();
        sess_putc('\r');
    }
    char languages[128];
    caption("Languages:");
    sess_puts(txt_lang_list(languages, sizeof languages));
    char uptime[64];
    text_line("Uptime:", info_uptime_text(uptime, sizeof uptime));
    sess_puts_colour(COL_PROMPT, "\nType INFO MORE for geeky stuff\r");
    sess_set_colour(COL_NORMAL);
}

void info_more_page() {
    const char* aprs_pos = g_info_sources.aprs_position ? g_info_sources.aprs_position() : "";
    const char* aprs_dest = g_info_sources.aprs_dest ? g_info_sources.aprs_dest() : "";
    more_text("APRS Call:", g_aprscall);
    more_text("APRS Location:", aprs_pos ? aprs_pos : "");
    sess_putc('\r');
    more_text("APRS Dest:", aprs_dest ? aprs_dest : "");
    more_text("IGate running:", yes(g_info_sources.igate_running) ? "Yes" : "No");
    sess_putc('\r');
    char gnet[16] = "";
    ip_ntoa(gnet, gnet_node_address());
    more_text("GlobalNet Addr:", gnet);
    more_int("GlobalNet TTL:", g_cfg.l3_ttl);
    sess_putc('\r');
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
        more_int(pairs[i].label, pairs[i].value);
        if (i % 2 == 1) sess_putc('\r');
    }
    more_text("Map Reporting:", yes(g_info_sources.map_reporting) ? "Yes" : "No");
    sess_putc('\r');
}
