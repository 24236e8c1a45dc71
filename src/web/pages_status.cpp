// Status pages: information, links, ports, sessions, statistics, weather,
// and the low-bandwidth information summary.
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/timer.h"
#include "base/util.h"
#include "ip/tcp.h"
#include "link/iface.h"
#include "link/link_stats.h"
#include "link/port.h"
#include "link/port_cmd.h"
#include "net/net.h"
#include "session/info.h"
#include "session/sess_list.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/stats.h"
#include "web/web.h"
#include "web/web_pages.h"
#include "web/web_sources.h"

namespace {
constexpr int HTML_BUF = 64 * 1024;

// A table another layer builds into a buffer.
void summary_row(Out* os, const char* caption) {
    http_printf(os, "<tr><td>%s<td>", caption);
}

void uptime_text(char* out, size_t size) {
    uint32_t up = g_uptime_seconds;
    std::snprintf(out, size, "%u days %u hours %u min", up / 86400, up % 86400 / 3600,
                  up % 3600 / 60);
}

void stats_style(Out* os) {
    http_puts(os, "<style>table.stats {text-align:right; border-spacing: 0px}</style>\r\n");
}
} // namespace

void http_info_summary(Out* os, HttpRequest* rq) {
    if (rq->version > 9) http_ok_header(rq, "text/html");
    http_puts(os, "<html><head><title>Node ");
    html_escape(os, g_nodealias);
    http_putc(os, ':');
    html_escape(os, g_nodecall);
    http_puts(os, " Information Summary</title></head>\r\n<body bgcolor=#eeeecc>\r\n");
    http_puts(os, "<h2 align=center>Node ");
    html_escape(os, g_nodealias);
    http_putc(os, ':');
    html_escape(os, g_nodecall);
    http_puts(os, " Information Summary</h2>\r\n");
    http_puts(os,
              "You are viewing a low-bandwidth summary page, <A HREF=\"/info\">click here</A> to "
              "view the full-fat pages");
    html_brs(os, 2);
    http_puts(os, "<table width='90%' align='center'>\r\n");
    summary_row(os, "Location:");
    html_escape(os, g_cfg.qth[0] ? g_cfg.qth : "Unspecified");
    summary_row(os, "Maidenhead:");
    html_escape(os, g_locator[0] ? g_locator : "Unspecified");
    summary_row(os, "Lat / Lon:");
    http_printf(os, "%f / %f", g_latitude, g_longitude);
    summary_row(os, "Height ASL:");
    http_printf(os, "%d metres", g_cfg.altitude);
    summary_row(os, "Software:");
    http_printf(os, "%s version %s %d-bit, compiled %s\r\n", PROGRAM_NAME, PROGRAM_VERSION, 32,
                PROGRAM_DATE);
    summary_row(os, "IP Address:");
    char addr[16];
    ip_ntoa(addr, g_cfg.ip_address);
    html_escape(os, addr);
    summary_row(os, "Hostname:");
    html_escape(os, g_hostname);
    summary_row(os, "IP Routes:");
    http_printf(os, "%d", ip_route_count());
    // The same texts as the full information page.
    char text[256];
    summary_row(os, "Local Time:");
    info_summary_text(INFO_LINE_TIME, text, sizeof text);
    html_escape(os, text);
    summary_row(os, "Sunrise / Sunset / Daylight");
    info_summary_text(INFO_LINE_SUN, text, sizeof text);
    html_escape(os, text);
    summary_row(os, "<a href=\"exec?cmd=n\">Known Nodes:</a>");
    http_printf(os, "%d", node_count());
    summary_row(os, "<a href=\"exec?cmd=r\">Neighbour Nodes:</a>");
    http_printf(os, "%d", nr_neighbour_count());
    summary_row(os, "<a href=\"exec?cmd=l\">L2 Links:</a>");
    http_printf(os, "%d", l2_link_count());
    summary_row(os, "<a href=\"exec?cmd=p\">Ports:</a>");
    PortTypeCounts pc{};
    http_printf(os, "%d", port_count_by_type(&pc));
    const struct {
        int n;
        const char* text;
    } classes[] = {{pc.async, ", %d*RS232"},     {pc.loop_internal, ", %d*Internal"},
                   {pc.agw, ", %d*AGWPE"},       {pc.external, ", %d*Ethernet"},
                   {pc.ip_links, ", %d*Internet"}, {pc.others, ", %d*Others"}};
    for (const auto& c : classes)
        if (c.n) http_printf(os, c.text, c.n);
    summary_row(os, "Chat Server:");
    info_summary_text(INFO_LINE_CHAT, text, sizeof text);
    html_escape(os, text);
    summary_row(os, "PMS:");
    info_summary_text(INFO_LINE_PMS, text, sizeof text);
    html_escape(os, text);
    if (info_summary_shown(INFO_LINE_PROXIES)) {
        summary_row(os, "Proxy for:");
        info_summary_text(INFO_LINE_PROXIES, text, sizeof text);
        html_escape(os, text);
    }
    summary_row(os, "Uptime:");
    char up[64];
    uptime_text(up, sizeof up);
    html_escape(os, up);
    http_puts(os, "\r\n</table></body></html>\r\n");
}

void page_info(Out* os, HttpRequest*) {
    html_frame(os, "INFO", 4);
    html_center(os);
    html_bold(os, "Information Summary:");
    html_br(os);
    html_table_start(os, -1, 0, 0, 5, nullptr);
    html_row_caption(os, "Location:", g_cfg.qth[0] ? g_cfg.qth : "Unspecified");
    html_row_caption(os, "Maidenhead:", g_locator[0] ? g_locator : "Unspecified");
    char text[256];
    std::snprintf(text, sizeof text, "%f / %f", g_latitude, g_longitude);
    html_row_caption(os, "Latitude / Longitude:", text);
    html_row_caption_int(os, "Height ASL (metres):", g_cfg.altitude);
    html_row_caption_int(os, "Antenna HAAT (m):", g_cfg.haat);
    std::snprintf(text, sizeof text, "%s version %s %d-bit, compiled %s", PROGRAM_NAME,
                  PROGRAM_VERSION, 32, PROGRAM_DATE);
    html_row_caption(os, "Software:", text);
    html_row_caption(os, "IP Address:", info_ip_text());
    html_row_caption(os, "Hostname:", g_hostname);
    // Captions with a page of their own link to it.
    static constexpr struct {
        const char* caption;
        const char* page;
        int line;
    } k_rows[] = {
        {"IP Routes:", nullptr, INFO_LINE_ROUTES},
        {"Local Time:", nullptr, INFO_LINE_TIME},
        {"Sunrise / Sunset / Daylight:", nullptr, INFO_LINE_SUN},
        {"Weather", "wx", INFO_LINE_WEATHER},
        {"Known Nodes", "nodes", INFO_LINE_NODES},
        {"Neighbour Nodes", "routes", INFO_LINE_NEIGHBOURS},
        {"AX25L2 Links", "links", INFO_LINE_LINKS},
        {"Ports", "ports", INFO_LINE_PORTS},
        {"Chat Server:", nullptr, INFO_LINE_CHAT},
        {"PMS:", nullptr, INFO_LINE_PMS},
        {"Proxy for:", nullptr, INFO_LINE_PROXIES},
    };
    for (const auto& r : k_rows) {
        if (!info_summary_shown(r.line)) continue;
        info_summary_text(r.line, text, sizeof text);
        if (!r.page) {
            html_row_caption(os, r.caption, text);
            continue;
        }
        html_tr_start(os);
        html_td_link(os, r.page, r.caption);
        html_td_text(os, text);
        html_tr_end(os);
    }
    html_row_caption(os, "Languages:", util_rtrim(txt_lang_list(text, sizeof text)));
    html_row_caption(os, "Uptime:", info_uptime_text(text, sizeof text));
    html_table_end(os);
    html_page_end(os);
}

namespace {
struct TcpLinksPage {
    Out* os;
    int level;
    const char* viewer;
    bool started;
};

// Connections between private addresses are the sysop's business.
void tcp_link_row(const TcpLinkView* v, void* ctx) {
    auto* page = static_cast<TcpLinksPage*>(ctx);
    Out* os = page->os;
    if (page->level <= 2 && (ip_is_private(v->remote_addr) || ip_is_private(v->local_addr))) return;
    if (!page->started) {
        page->started = true;
        html_br(os);
        html_data_table_start(os);
        html_caption(os, "TCP Links");
        html_tr_start(os);
        for (const char* h : {"Remote", "Local", "Dir", "Since", "State", "Idle"})
            html_th_text(os, h);
        html_tr_end(os);
    }
    html_tr_start(os);
    if (page->viewer && std::strcmp(v->remote, page->viewer) == 0) {
        html_td_text(os, v->remote);
    } else {
        char href[40];
        std::snprintf(href, sizeof href, "%slinks?type=tcp&id=%d",
                      v->handle >= TSOCK_HOST_BASE ? "/" : "", v->handle);
        html_td_link(os, href, v->remote);
    }
    html_td_text(os, v->local);
    html_td_text(os, v->incoming ? "in" : "out");
    html_td_text(os, util_fmt_date_time(v->created));
    html_td_text(os, v->state);
    html_td_printf(os, "%ld", v->idle);
    html_tr_end(os);
}

void tcp_links_table(Out* os, const HttpRequest* rq) {
    const Session* s = rq ? rq->session : nullptr;
    TcpLinksPage page{os, s ? s->level : 0, s ? s->uplink.name : nullptr, false};
    tcp_visit_links(tcp_link_row, &page);
    if (page.started) html_table_end(os);
}

// ctx: the page's target.
void tcp_detail_row(const char* caption, const char* value, void* ctx) {
    html_row_caption(static_cast<Out*>(ctx), caption, value);
}

void tcp_circuit_page(Out* os, int handle) {
    html_center(os);
    html_table_start(os, -1, 0, 0, 5, "stats");
    html_table_title(os, 2, "TCP Circuit Details");
    if (!tcp_detail_rows(handle, false, tcp_detail_row, os)) {
        html_table_end(os);
        http_printf(os, "Connection %d not found", handle);
    } else {
        html_table_end(os);
    }
    html_center_end(os);
    html_page_end(os);
}
} // namespace

void page_links(Out* os, HttpRequest* rq) {
    const char* type = form_var_value("type");
    long id = form_var_long("id", -1);
    html_frame(os, "Links", 5);
    if (type && id >= 0 && strcasecmp(type, "tcp") == 0) {
        tcp_circuit_page(os, id > 0x7FFFFFFF ? -1 : static_cast<int>(id));
        return;
    }
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (!buf) return;
    if (type && id >= 0) {
        int rc = -1;
        if (strcasecmp(type, "l4") == 0) rc = l4_circuit_html(static_cast<int>(id), buf, HTML_BUF);
        if (rc > 0)
            http_puts(os, buf);
        else
            http_printf(os, "Link %ld not found", id);
        mem_free(buf);
        return;
    }
    html_center(os);
    tcp_links_table(os, rq);
    if (l4_circuits_html(buf, HTML_BUF) > 0) http_puts(os, buf);
    if (l2_html_links(buf, HTML_BUF) > 0) http_puts(os, buf);
    mem_free(buf);
    html_page_end(os);
}

void page_ports(Out* os, HttpRequest*) {
    long mh = form_var_long("mh", -1);
    if (mh >= 0) {
        char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
        if (buf && mh_html_port(static_cast<int>(mh), buf, HTML_BUF) > 0) {
            html_frame(os, "Ports", 8);
            http_puts(os, buf);
            mem_free(buf);
            return;
        }
        mem_free(buf);
    }
    html_frame(os, "Ports", 8);
    html_bold(os, "Ports:");
    html_br(os);
    html_data_table_start(os);
    html_tr_start(os);
    for (const char* h : {"Port", "Type", "Description", "Baud", "MHeard", "L2Only", "Stats"})
        html_th_text(os, h);
    html_tr_end(os);
    for (Port* p = g_ports; p; p = list_next(p)) {
        html_tr_start(os);
        html_td_int(os, p->number);
        html_td_text(os, p->iface ? iface_type_name(p->iface->type) : "");
        html_td_text(os, p->id ? p->id : "");
        html_td_int(os, p->speed * 100);
        char href[32];
        if (p->flags & PORT_MHEARD) {
            std::snprintf(href, sizeof href, "ports?mh=%d", p->number);
            html_td_link(os, href, "Show");
        } else {
            html_td_text(os, "no");
        }
        html_td_text(os, p->flags & PORT_OWN_CALL ? "Y" : "n");
        std::snprintf(href, sizeof href, "portstats?port=%d", p->number);
        html_td_link(os, href, "Stats");
        html_tr_end(os);
    }
    html_table_end(os);
    html_page_end(os);
}

void page_portstats(Out* os, HttpRequest*) {
    long n = form_var_long("port", -1);
    Port* p = n >= 0 ? port_find(static_cast<int>(n)) : nullptr;
    char* buf = p ? static_cast<char*>(mem_alloc(HTML_BUF)) : nullptr;
    if (!p || !buf || port_stats_html(p->number, buf, HTML_BUF) < 0) {
        mem_free(buf);
        http_puts(os, "Invalid Argument");
        return;
    }
    html_frame(os, "Ports", 8);
    stats_style(os);
    html_center(os);
    char title[40];
    std::snprintf(title, sizeof title, "Stats for Port %d:", p->number);
    html_bold(os, title);
    html_brs(os, 2);
    http_puts(os, buf);
    mem_free(buf);
    html_page_end(os);
}

void page_users(Out* os, HttpRequest* rq) {
    long id = form_var_long("id", -1);
    html_frame(os, "Users", 12);
    if (id >= 0) {
        Session* s = sess_find(static_cast<int>(id));
        if (!s)
            http_printf(os, "Session %ld not found", id);
        else
            http_printf(os, "Session %d: %s", s->number, sess_kind_name(s->kind));
        html_center_end(os);
        html_page_end(os);
        return;
    }
    html_bold(os, "Current Sessions:");
    html_br(os);
    bool any = false;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->kind == KD_DEAD) continue;
        if (g_web_hooks.chat_session_is_peer && g_web_hooks.chat_session_is_peer(s)) continue;
        if (!any) {
            html_data_table_start(os);
            html_tr_start(os);
            for (const char* h : {"Sess#", "Start-time", "Idle", "Type", "Link", "User"})
                html_th_text(os, h);
            html_tr_end(os);
            any = true;
        }
        html_tr_start(os);
        char text[96];
        std::snprintf(text, sizeof text, "%d", s->number);
        if (s == rq->session) {
            html_td_text(os, text);
        } else {
            char href[32];
            std::snprintf(href, sizeof href, "/users?id=%d", s->number);
            html_td_link(os, href, text);
        }
        html_td_text(os, util_fmt_ddmm_hhmm(s->login_time));
        html_td_text(os, util_fmt_age(static_cast<long>(g_node_time - s->last_activity)));
        html_td_text(os, sess_kind_name(s->kind));
        html_td_text(os, stream_kind_name(s->uplink.kind));
        if (s->kind == KD_CCT || s->kind == KD_DLO)
            std::snprintf(text, sizeof text, "(%s) %s %s %s (%s)", s->uplink.name,
                          s->kind == KD_CCT ? "<-->" : "<~~>", stream_kind_name(s->downlink.kind),
                          s->downlink.kind == SK_L4 ? "Cct " : "Dlink", s->downlink.name);
        else
            std::snprintf(text, sizeof text, "(%s)", s->uplink.name);
        html_td_text(os, text);
        html_tr_end(os);
    }
    if (any)
        html_table_end(os);
    else
        http_puts(os, "No Active Sessions");
    html_br(os);
    html_bold(os, "Recent Sessions:");
    html_br(os);
    int shown = 0;
    for (const RecentLogin* r = g_recent_logins; r && shown < RECENT_LOGINS && r->call[0];
         r = list_next(const_cast<RecentLogin*>(r))) {
        if (shown++ == 0) {
            html_data_table_start(os);
            html_tr_start(os);
            for (const char* h :
                 {"Type", "Usercall", "Logoff time", "Mins", "Bytes from", "Bytes to"})
                html_th_text(os, h);
            html_tr_end(os);
        }
        html_tr_start(os);
        html_td_text(os, sess_service_name(r->service));
        html_td_text(os, sess_recent_call_shown(r, http_level(rq)));
        html_td_text(os, util_fmt_ddmm_hhmm(r->logoff));
        html_td_int(os, r->duration / 60);
        html_td_printf(os, "%lu", static_cast<unsigned long>(r->bytes_in));
        html_td_printf(os, "%lu", static_cast<unsigned long>(r->bytes_out));
        html_tr_end(os);
    }
    if (shown)
        html_table_end(os);
    else
        http_puts(os, "No Recent Sessions");
    html_page_end(os);
}

void page_stats(Out* os, HttpRequest* rq) {
    long mode = form_var_long("mode", 0);
    int level = http_level(rq);
    if (mode == 299 && level < LEVEL_SYSOP) mode = 0;
    html_frame(os, "Stats", 10);
    struct Mode {
        const char* label;
        int mode;
    };
    static constexpr Mode k_modes[] = {{"Summary", 0}, {"Layer 1", 1}, {"Layer 2", 2},
                                       {"Layer 3", 3}, {"Layer 4", 4}, {"IP", 5},
                                       {"ICMP", 6},    {"UDP", 7},     {"TCP", 8},
                                       {"Misc", 9},    {"SMTP", 10},   {"IDS", 299}};
    html_center(os);
    for (const Mode& m : k_modes) {
        if (m.mode == 299 && level < LEVEL_SYSOP) continue;
        char href[32];
        std::snprintf(href, sizeof href, "stats?mode=%d", m.mode);
        html_link(os, href, m.label);
        http_puts(os, " ");
    }
    html_center_end(os);
    html_br(os);
    stats_style(os);
    stats_html_page(os, static_cast<int>(mode), level);
    html_page_end(os);
}

void page_wx(Out* os, HttpRequest*) {
    html_frame(os, "Weather Reports", 4);
    if (g_web_hooks.wx_html_reports) g_web_hooks.wx_html_reports(os);
    html_page_end(os);
}

void page_wxlocal(Out* os, HttpRequest*) {
    html_frame(os, "Local WX", 4);
    if (g_web_hooks.wx_html_local) g_web_hooks.wx_html_local(os);
    html_page_end(os);
}

void page_wx_report(Out*, HttpRequest*) {
    if (g_web_hooks.wx_upload_receive) g_web_hooks.wx_upload_receive();
}
