// INFO: the sysop's information text, information topics, the pages about
// the node, and the node-information lines of this node, its mailbox and
// its chat server.
#include "session/info.h"
#include "base/command.h"

#include <cctype>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/ax25_addr.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"
#include "netrom/nr_l4_counts.h"
#include "platform/platform.h"
#include "session/help.h"
#include "session/session.h"

InfoSources g_info_sources;

namespace {
// The domain of the amateur-radio network's host names.
constexpr const char* AMPRNET_DOMAIN = ".ampr.org";

const char* type_text(const char* callsign, const char** alias, char* buffer, size_t size) {
    const char* type = "Host / Router";
    *alias = g_nodealias;
    // The chat server takes the node's callsign unless it has its own.
    if (strcasecmp(callsign, g_nodecall) == 0) return type;
    if (g_pmscall[0] && strcasecmp(callsign, g_pmscall) == 0) {
        type = "PMS";
        *alias = g_pmsalias;
    } else if (g_chatcall[0] && strcasecmp(callsign, g_chatcall) == 0) {
        type = "CHAT Server";
        *alias = g_chatalias;
    } else {
        return type;
    }
    std::snprintf(buffer, size, "%s at %s:%s", type, g_nodealias, g_nodecall);
    return buffer;
}

bool position_shown() {
    return g_locator[0] || g_node_pos_known;
}

int minutes_of_day(time_t t) {
    struct tm now {};
    plat_localtime(t, &now);
    return now.tm_hour * 60 + now.tm_min;
}

// An argument that names one of this station's calls: its callsign, else null.
const char* own_callsign(const char* word) {
    if (strcasecmp(word, g_nodealias) == 0) return g_nodecall;
    if (g_chatalias[0] && strcasecmp(word, g_chatalias) == 0) return g_chatcall;
    if (g_pmsalias[0] && strcasecmp(word, g_pmsalias) == 0) return g_pmscall;
    for (const char* call : {g_nodecall, g_pmscall, g_chatcall})
        if (call[0] && strcasecmp(word, call) == 0) return call;
    return nullptr;
}

void info_text_only(CmdCtx& ctx) {
    Out* os = ctx.out;
    if (ctx.caller) sess_puts_lines(ctx.caller, g_infotext);
    help_topics_hint(os, "INFO/", "INF", "I *");
    out_puts_colour(os, COL_PROMPT, "\nType INFO PAGE for more about this node\r");
    out_set_colour(os, COL_NORMAL);
}

// INFO <node>: the remote node's own information service (L4 service 1).
bool remote_info(CmdCtx& ctx, const char* word) {
    uint8_t call[7];
    if (!g_sess_node_lookup || g_sess_node_lookup(word, call) < 0) return false;
    Session* s = ctx.caller;
    if (!s || sess_connect_node(s, word, 1) < 0) return false;
    s->flags |= SF_RETURN_TO_NODE;
    s->kind = KD_DLO;
    return true;
}
} // namespace

void info_uptime_split(uint32_t seconds, int* days, int* hours, int* minutes, int* secs) {
    *days = static_cast<int>(seconds / 86400);
    uint32_t rest = seconds % 86400;
    *hours = static_cast<int>(rest / 3600);
    *minutes = static_cast<int>(rest % 3600 / 60);
    *secs = static_cast<int>(rest % 60);
}

char* info_uptime_text(char* buffer, size_t size) {
    int d, h, m, s;
    info_uptime_split(g_uptime_seconds, &d, &h, &m, &s);
    std::snprintf(buffer, size, "%d days %d hours %d min %d sec", d, h, m, s);
    return buffer;
}

const char* info_daylight_at(int now, int sunrise, int sunset) {
    if (now < sunrise - 60 || now > sunset + 60) return "dark";
    if (now < sunrise) return "dawn";
    if (now > sunset) return "dusk";
    return "daylight";
}

void info_sun_times(int* sunrise, int* sunset) {
    *sunrise = *sunset = 0;
    if (g_info_sources.sun_times && g_info_sources.sun_times(sunrise, sunset) != 0)
        *sunrise = *sunset = 0;
}

const char* info_daylight() {
    int rise, set;
    info_sun_times(&rise, &set);
    return info_daylight_at(minutes_of_day(g_node_time), rise, set);
}

const char* info_ip_text() {
    static char text[16];
    text[0] = 0;
    if (g_cfg.ip_address) ip_ntoa(text, g_cfg.ip_address);
    return text;
}

int info_node_counts(int* qnpi, int* qnlin) {
    int all = 0, pi = 0, lin = 0;
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        all++;
        const char* sw = node_software_name(n);
        pi += std::strcmp(sw, "QNPi") == 0;
        lin += std::strcmp(sw, "QNLin") == 0;
    }
    if (qnpi) *qnpi = pi;
    if (qnlin) *qnlin = lin;
    return all;
}

void info_node_lines(Out* os, const char* callsign) {
    const char* alias;
    char type[64];
    const char* kind = type_text(callsign, &alias, type, sizeof type);
    out_putc(os, '\r');
    out_printf(os, "Node-Type: %s\r", kind);
    out_printf(os, "Node-Callsign: %s\r", callsign);
    out_printf(os, "Node-Alias: %s\r", alias);
    out_printf(os, "QTH: %s\r", g_cfg.qth);
    out_printf(os, "Maidenhead: %s\r", g_locator);
    if (position_shown()) out_printf(os, "Position: %f / %f\r", g_latitude, g_longitude);
    out_puts(os, "Sysop-Callsign: (to be done)\r");
    out_puts(os, "Software-Type: AX25+NetRom+IP Router/Node\r");
    out_printf(os, "Software-Name: %s\r", PROGRAM_NAME);
    out_printf(os, "Software-Version: %s %d-bit, (%s)\r", PROGRAM_VERSION, 32, PROGRAM_DATE);
    out_puts(os, "Software-Author: The Quarnel developers\r");
    out_puts(os, "Software-Info: see the node's web pages (/info)\r");
    int d, h, m, s;
    info_uptime_split(g_uptime_seconds, &d, &h, &m, &s);
    out_printf(os, "Software-Uptime: %dd, %dh, %dm, %ds\r", d, h, m, s);
    out_printf(os, "Local-Time: %s\r", util_fmt_rfc822_date(nullptr));
    int rise, set;
    info_sun_times(&rise, &set);
    out_printf(os, "Local-Sunrise: %02d:%02d\r", rise / 60, rise % 60);
    out_printf(os, "Local-Sunset: %02d:%02d\r", set / 60, set % 60);
    out_printf(os, "Daylight-State: %s\r", info_daylight());
    out_printf(os, "Netrom-Known: %d\r", node_count());
    out_printf(os, "Netrom-Neighbours: %d\r", route_count(nullptr, nullptr, nullptr, nullptr));
    out_printf(os, "AX25-Links: %d\r", l2_link_count(nullptr));
    bool amprnet = (g_cfg.ip_address >> 24) == 44;
    out_printf(os, "Amprnet-IP: %s\r", amprnet ? info_ip_text() : "");
    bool ampr_name = util_stristr(g_hostname, AMPRNET_DOMAIN) != nullptr;
    out_printf(os, "Amprnet-Name: %s\r", ampr_name ? g_hostname : "");
    char services[64];
    l4_services_text(services, sizeof services);
    out_printf(os, "Netrom-Services: %s\r", services);
    char languages[128];
    out_puts(os, "Languages: ");
    out_puts(os, txt_lang_list(languages, sizeof languages));
}

// I[nfo] [nodecall | nodealias | topic]
int cmd_info(CmdCtx& ctx, int argc, char** argv) {
    txt_printf(ctx.out, TXT_INFO_HEAD);
    if (argc < 2) {
        info_text_only(ctx);
        return 0;
    }
    if (strcasecmp(argv[1], "PAGE") == 0) {
        info_page(ctx.out);
        return 0;
    }
    if (strcasecmp(argv[1], "MORE") == 0) {
        info_more_page(ctx.out);
        return 0;
    }
    if (const char* call = own_callsign(argv[1])) {
        info_node_lines(ctx.out, call);
        return 0;
    }
    if (remote_info(ctx, argv[1])) return 0;
    char topic[CMD_LINE_MAX];
    std::snprintf(topic, sizeof topic, "%s", argv[1]);
    for (char* p = topic; *p; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (help_show_topic(ctx.out, "INFO/", "INF", topic)) txt_printf(ctx.out, TXT_TOPIC_HINT, "I");
    return 0;
}

void info_service_text(Session* s, int service) {
    if (!s || service != SV_INFO) return;
    StreamStatus st{};
    char call[AX25_CALL_TEXT_MAX] = "";
    // The called callsign: the local end of the link or circuit.
    if (stream_status(&s->uplink, STATUS_GET, &st) >= 0 && st.local_len > 1 &&
        (st.local_addr[0] == SA_AX25 || st.local_addr[0] == SA_NETROM))
        ax25_addr_to_text(st.local_addr + 1, call);
    info_node_lines(sess_out(s), own_callsign(call) ? own_callsign(call) : g_nodecall);
}
