// NET/ROM node and neighbour pages: the frames, link bars and titles; the
// tables come from the NET/ROM layer.
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "link/ax25.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web_sources.h"

namespace {
constexpr int HTML_BUF = 64 * 1024;

struct ModeLink {
    const char* label;
    int mode;
};

void mode_bar(const char* format, const ModeLink* links, int n, int port) {
    html_center();
    for (int i = 0; i < n; i++) {
        char href[64];
        std::snprintf(href, sizeof href, format, port >= 0 ? port : links[i].mode, links[i].mode);
        html_link(href, links[i].label);
        http_puts(" ");
    }
    html_center_end();
    html_br();
}

const char* mode_title(int mode) {
    switch (mode) {
    case 1: return "(including hidden)";
    case 2: return "(quality and trip times both valid)";
    case 3: return "with non-zero Frame counts";
    case 4: return "with non-zero Hop counts";
    case 5: return "with known amprnet IP addresses";
    case 6: return "known to be BPQ";
    case 7: return "routed only by Netrom quality";
    case 8: return "which have no valid routing";
    case 9: return "with known Position";
    case 10: return "with pending frames Queued";
    case 11: return "with known Round Trip Time";
    case 12: return "which have had traffic";
    case 13: return "routed only by Trip time";
    case 14: return "known to be Quarnel";
    case 15: return "sorted by Callsign";
    default: return "sorted by alias";
    }
}

void put_table(int rc, const char* buf) {
    if (rc > 0) http_puts(buf);
}
} // namespace

void page_nodes(HttpRequest*) {
    int mode = static_cast<int>(form_var_long("mode", 0));
    html_frame("Nodes", 6);
    static constexpr ModeLink k_row1[] = {{"By alias", 0},    {"By call", 15},   {"Incl hidden", 1},
                                          {"NetRom only", 7}, {"INP3-only", 13}, {"NetRom+INP3", 2},
                                          {"Obsolete", 8}};
    static constexpr ModeLink k_row2[] = {{"Position", 9}, {"IP addr", 5}, {"RTT", 11},
                                          {"Hopcount", 4}, {"Traffic", 12}, {"Quarnel", 14},
                                          {"BPQ", 6}};
    html_center();
    for (const ModeLink& m : k_row1) {
        char href[32];
        std::snprintf(href, sizeof href, "nodes?mode=%d", m.mode);
        html_link(href, m.label);
        http_puts(" ");
    }
    html_link("/nodstats", "Statistics");
    html_br();
    for (const ModeLink& m : k_row2) {
        char href[32];
        std::snprintf(href, sizeof href, "nodes?mode=%d", m.mode);
        html_link(href, m.label);
        http_puts(" ");
    }
    html_br();
    char title[96];
    std::snprintf(title, sizeof title, "NetRom Nodes %s:", mode_title(mode));
    html_bold(title);
    html_br();
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (buf) put_table(nr_nodes_html(mode, buf, HTML_BUF), buf);
    mem_free(buf);
    txt_printf(TXT_NODES_FOUND, node_count());
    html_page_end();
}

void page_node(HttpRequest*) {
    html_frame("Node Info", 6);
    const char* call = form_var_value("call");
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    int rc = buf && call ? nr_node_html(call, buf, HTML_BUF) : -1;
    if (rc < 0) {
        http_puts("Node not found");
        mem_free(buf);
        return;
    }
    html_center();
    http_puts(buf);
    mem_free(buf);
    html_page_end();
}

void page_nodstats(HttpRequest*) {
    html_frame("Nodes", -1);
    html_bold("Node Table Statistics:");
    html_br();
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (buf) put_table(node_stats_html(buf, HTML_BUF), buf);
    mem_free(buf);
    html_page_end();
}

void page_routes(HttpRequest*) {
    int port = static_cast<int>(form_var_long("port", 0));
    int mode = static_cast<int>(form_var_long("mode", 0));
    html_frame("Routes", 9);
    static constexpr ModeLink k_modes[] = {
        {"Default", 0}, {"INP3", 1}, {"Qualities", 2}, {"Retry Rates", 3}, {"Throughputs", 4}};
    mode_bar("routes?port=%d&mode=%d", k_modes, 5, port);
    char title[48];
    if (port > 0)
        std::snprintf(title, sizeof title, "NetRom Routes Via Port %d:", port);
    else
        std::snprintf(title, sizeof title, "NetRom Routes:");
    html_bold(title);
    html_br();
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    int rc = buf ? nr_routes_html(port, mode, buf, HTML_BUF) : 0;
    if (rc > 0)
        http_puts(buf);
    else
        http_puts("No Routes");
    mem_free(buf);
    html_page_end();
}

void page_route(HttpRequest*) {
    html_frame("Route Info", 9);
    const char* call = form_var_value("call");
    int port = static_cast<int>(form_var_long("port", 0));
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (buf && call) put_table(nr_route_info_html(call, port, buf, HTML_BUF), buf);
    mem_free(buf);
    html_page_end();
}
