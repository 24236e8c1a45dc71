// The two NET/ROM pages of the operator console, each made for the local
// console and as the copy remote viewers see: "Nodes Monitor" (the node
// table as a map of health characters by distance and by neighbour, with
// help, statistics and one node's information) and "Routes Monitor" (the
// neighbours' table, their layer 3 activity bars and an event log).
#include "console/nr_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "base/errtext.h"
#include "base/geo.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/util.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/popup.h"
#include "console/win.h"
#include "link/axroute.h"
#include "link/iface.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_l4.h"
#include "netrom/nr_stats.h"

namespace {
constexpr int BS = WF_BUFFERED | WF_SHOWN;
constexpr int MAP_INDENT = 12, VIA_INDENT = 15;

const char* text(int number) {
    return txt_get(number, g_con_page_language);
}

// "dd/mm hh:mm" of a wall-clock time, empty when unset.
const char* date_text(uint32_t t, char* out, size_t size) {
    out[0] = 0;
    if (!t) return out;
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    // Two digits each, from the broken-down time; a buffer too small for
    // the whole text gets none of it.
    if (std::strftime(out, size, "%d/%m %H:%M", &tm) == 0) out[0] = 0;
    return out;
}

// ---- Nodes Monitor ----

enum NodeMode { NM_MAP, NM_HELP, NM_STATS, NM_PROMPT, NM_NODE };

struct NodesMonitor {
    ConsoleScreen page;
    Window* title;
    Window* map;
    Window* hint;
    Window* help;
    Window* info; // statistics or one node
    Window* prompt;
    LineInput field;
    char input[11];
    int mode;
    // The node shown in node view, by callsign: the record itself may be
    // evicted or dropped and reused for another node meanwhile.
    uint8_t viewed[AX25_ADDR_LEN];
    int rows_drawn;
};

NodesMonitor* s_nodes[2];

void map_put(NodesMonitor* p, int ch, int colour, int indent) {
    if (win_col(p->map) >= p->map->width) {
        win_puts(p->map, "\r\n");
        for (int i = 0; i < indent; i++)
            win_putc(p->map, ' ');
    }
    win_set_fg(p->map, colour);
    win_putc(p->map, ch);
}

void map_label(Window* w, const char* label) {
    win_set_fg(w, 15);
    win_puts(w, "\r\n");
    win_puts(w, label);
}

void node_monitor_draw(NodesMonitor* p) {
    win_goto(p->map, 1, 1);
    win_set_fg(p->map, 15);
    win_puts(p->map, text(2045));
    win_clear_eol(p->map);
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n)))
        if (n->flags & NF_LOCAL) map_put(p, '#', 10, MAP_INDENT);
    char label[32];
    for (int j = 1; j <= 6; j++) {
        win_clear_eol(p->map);
        if (j == 1) {
            map_label(p->map, text(2046));
        } else if (j <= 4) {
            std::snprintf(label, sizeof label, text(2047), j);
            map_label(p->map, label);
        } else {
            map_label(p->map, text(j == 5 ? 2048 : 2049));
        }
        for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n))) {
            if (n->flags & NF_LOCAL) continue;
            int hops = node_min_hops(n);
            bool in_row = j <= 4 ? hops == j : j == 5 ? hops >= 5 && hops != 255 : hops == 255;
            if (!in_row) continue;
            NodeHealth h = node_health_char(node_max_obs(n));
            map_put(p, h.ch, h.colour, MAP_INDENT);
        }
    }
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        if (win_row(p->map) + 2 > p->map->height) break;
        win_clear_eol(p->map);
        win_puts(p->map, "\r\n");
        win_clear_eol(p->map);
        char call[AX25_CALL_TEXT_MAX];
        std::snprintf(label, sizeof label, "Via %9s: ", nr_call_text(r->addr.dest, call));
        map_label(p->map, label);
        for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n))) {
            int best = node_best_route(n);
            if (best < 0) continue;
            const NodeRouteSlot& s = n->slots[best];
            if ((s.flags & SLOT_DIRECT) || s.route != r) continue;
            NodeHealth h = node_health_char(s.obs > s.time_obs ? s.obs : s.time_obs);
            map_put(p, h.ch, h.colour, VIA_INDENT);
        }
    }
    win_clear_eol(p->map);
    int last = win_row(p->map);
    for (int row = last + 1; row <= p->rows_drawn && row <= p->map->height; row++) {
        win_goto(p->map, 1, row);
        win_clear_eol(p->map);
    }
    p->rows_drawn = last;
    win_set_fg(p->map, 15);
}

void pair(Window* w, const char* label, int value, const char* tail = "") {
    win_set_fg(w, 15);
    win_puts(w, label);
    win_set_fg(w, 14);
    win_printf(w, "%u%s", static_cast<unsigned>(value), tail);
}

void node_stats_window(NodesMonitor* p) {
    NodeTableStats st{};
    node_table_stats(&st);
    win_clear(p->info);
    char when[32], title[80];
    time_t now = static_cast<time_t>(g_node_time);
    struct tm tm {};
    localtime_r(&now, &tm);
    std::snprintf(when, sizeof when, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::snprintf(title, sizeof title, text(2068), when);
    win_goto(p->info, 1, 1);
    win_set_fg(p->info, 15);
    win_puts_centred(p->info, title);
    const int count = node_count();
    Window* w = p->info;
    auto line = [w](int row, std::initializer_list<std::pair<const char*, int>> items) {
        win_goto(w, 3, row);
        for (const auto& it : items)
            pair(w, it.first, it.second, "  ");
    };
    line(3, {{text(2069), count},
             {text(2070), static_cast<int>(g_stats.l3_nodes_peak)},
             {text(2071), g_cfg.max_nodes - count}});
    line(5, {{text(2072), node_count_routed(1)},
             {text(2073), node_count_routed(2)},
             {text(2074), node_count_routed(3)}});
    win_goto(p->info, 3, 7);
    win_set_fg(p->info, 15);
    win_puts(p->info, text(2075));
    line(8, {{text(2076), st.with_position}, {text(2077), st.with_ip}, {text(2078), st.with_tz}});
    line(9, {{"QTH: ", st.with_qth}, {text(2079), st.with_locator}});
    line(10, {{text(2080), st.verified[1]}, {text(2081), st.verified[2]}});
    line(12, {{text(2045), st.local + 1}, {text(2046), st.hops1}, {text(2082), st.hops2}});
    line(13, {{text(2083), st.hops3}, {text(2084), st.hops4plus}, {text(2049), st.hops_unknown}});
    line(15, {{text(2085), st.qnpi}, {text(2086), st.qnlin}, {text(2087), st.ncmp}});
    win_set_fg(p->info, 15);
}

void node_view_draw(NodesMonitor* p) {
    win_clear(p->info);
    win_title_left(p->info, "");
    win_title_right(p->info, "");
    win_goto(p->info, 1, 1);
    win_set_fg(p->info, 15);
    win_puts_centred(p->info, text(2088));
    const NetromNode* n = node_find_call(p->viewed);
    char call[AX25_CALL_TEXT_MAX];
    nr_call_text(p->viewed, call);
    win_goto(p->info, 2, 3);
    if (!n) {
        win_set_fg(p->info, 12);
        win_printf(p->info, text(2067), call);
        return;
    }
    win_puts(p->info, text(2089));
    win_set_fg(p->info, 14);
    win_printf(p->info, "%s:%s", n->alias, call);
    win_set_fg(p->info, 11);
    if (n->flags & NF_LOCAL) {
        win_puts(p->info, "\r\n  Qty Obs Pt Via\r\n");
        win_set_fg(p->info, 15);
        win_printf(p->info, "  %3d %2d   0 %s%s", n->slots[0].quality, n->slots[0].obs, call,
                   (n->slots[0].flags & SLOT_LOCKED) ? " !" : "");
    } else {
        win_puts(p->info, "\r\n  Qty Obs Pt Via          Stt  Hop Obs2");
        win_set_fg(p->info, 15);
        const int best = node_best_route(n);
        for (int i = 0; i < NODE_SLOTS; i++) {
            const NodeRouteSlot& s = n->slots[i];
            const bool direct = s.flags & SLOT_DIRECT;
            if (!direct && !s.route) continue;
            char via[AX25_CALL_TEXT_MAX];
            nr_call_text(node_slot_via(&s), via);
            unsigned tt = static_cast<unsigned>(inp3_slot_trip_time(&s));
            char stt[16];
            std::snprintf(stt, sizeof stt, "%u.%02u", tt / 100, tt % 100);
            win_printf(p->info, "\r\n%c %3d %2d  %2d %-10s%s %6s %2u   %d %c",
                       n->used_slot == i ? '>' : ' ', direct ? 255 : s.quality,
                       direct ? g_cfg.obs_init : s.obs, node_slot_port(&s), via,
                       (s.flags & SLOT_LOCKED) ? "!" : " ", stt,
                       static_cast<unsigned>(direct ? 1 : s.hop_byte & 0x1F),
                       direct ? g_cfg.obs_init : s.time_obs, i == best ? '<' : ' ');
        }
    }
    if (node_has_details(n)) {
        win_set_fg(p->info, 15);
        win_puts(p->info, "\r\n\r\n ");
        win_puts(p->info, text(2090));
        win_set_fg(p->info, 14);
        win_printf(p->info, "%s:%s\r\n", n->alias, call);
        win_set_fg(p->info, 7);
        if (n->flags & NF_SAME_SW) win_puts(p->info, " P");
        if (n->flags & NF_BPQ) win_puts(p->info, " B");
        if (n->flags & NF_POSITION) win_printf(p->info, "  Pos=%s", aprs_pos_text(&n->position));
        if (n->locator[0]) win_printf(p->info, "  Loc=%s", n->locator);
        if (n->qth[0]) win_printf(p->info, "\r\n  QTH=%s", n->qth);
        if (n->flags & NF_TZ) {
            // The node's local time: this machine's UTC moved by its offset.
            time_t t = static_cast<time_t>(g_node_time) - static_cast<time_t>(n->tz_offset) * 60;
            struct tm tm {};
            gmtime_r(&t, &tm);
            win_printf(p->info, "\r\n  Local=%02d:%02d", tm.tm_hour, tm.tm_min);
        }
        if (n->ip_addr) win_printf(p->info, "  IP=%s", node_ip_text(n));
        if (n->tcp_port) win_printf(p->info, "  TCP=%u", n->tcp_port);
        char words[96];
        if (n->feature_count >= 1) {
            win_printf(p->info, "\r\n%s%s", text(2091), node_caps_text(n, words, sizeof words));
            win_printf(p->info, "\r\n%s%s", text(2092), node_services_text(n, words, sizeof words));
        }
        char when[24];
        if (n->updated)
            win_printf(p->info, "\r\n%s%s", text(2093), date_text(n->updated, when, sizeof when));
        if (n->confirmed)
            win_printf(p->info, "\r\n%s%s", text(2094), date_text(n->confirmed, when, sizeof when));
    }
    if (n != g_nr_nodes) win_title_left(p->info, text(2095));
    if (list_next(const_cast<NetromNode*>(n))) win_title_right(p->info, text(2096));
    win_set_fg(p->info, 15);
}

const NetromNode* previous_node(const NetromNode* n) {
    for (const NetromNode* m = g_nr_nodes; m; m = list_next(m))
        if (list_next(m) == n) return m;
    return nullptr;
}

void hide_popups(NodesMonitor* p) {
    for (Window* w : {p->help, p->info, p->prompt})
        win_hide(w);
    win_raise(p->map);
    p->mode = NM_MAP;
}

void view_node(NodesMonitor* p, const NetromNode* n) {
    ax25_addr_copy(n->call, p->viewed);
    p->mode = NM_NODE;
    win_hide(p->prompt);
    node_view_draw(p);
    win_show(p->info);
    win_raise(p->info);
}

void show_prompt(NodesMonitor* p, const char* message) {
    win_clear(p->prompt);
    win_goto(p->prompt, 2, 1);
    if (message) {
        win_set_fg(p->prompt, 12);
        win_puts(p->prompt, message);
        win_set_fg(p->prompt, 15);
        win_goto(p->prompt, 2, 2);
    }
    win_puts(p->prompt, text(2066));
    p->field = LineInput{p->prompt, p->input, 0, 10};
    p->mode = NM_PROMPT;
    win_show(p->prompt);
    win_raise(p->prompt);
}

int nodes_key(ConsoleScreen* page, int key) {
    NodesMonitor* p = reinterpret_cast<NodesMonitor*>(page);
    if (key == KEY_ESC) {
        if (p->mode == NM_MAP) return 0;
        hide_popups(p);
        return 1;
    }
    if (p->mode == NM_PROMPT) {
        if (!win_input_key(&p->field, key)) return 1;
        char name[12];
        util_strncpy(name, p->input, sizeof name - 1);
        const NetromNode* n = name[0] ? node_find_name(name) : nullptr;
        if (n) {
            view_node(p, n);
        } else {
            char message[40];
            std::snprintf(message, sizeof message, text(2067), name);
            show_prompt(p, message);
        }
        return 1;
    }
    if (p->mode == NM_NODE && (key == KEY_RIGHT || key == KEY_LEFT)) {
        const NetromNode* n = node_find_call(p->viewed);
        const NetromNode* to = !n                 ? g_nr_nodes // it left the table
                               : key == KEY_RIGHT ? list_next(n)
                                                  : previous_node(n);
        if (to || n) view_node(p, to ? to : n); // the last and first stay
        return 1;
    }
    const int upper = key < 256 ? std::toupper(key) : key;
    if (upper == 'H' || key == KEY_F1) {
        hide_popups(p);
        p->mode = NM_HELP;
        win_show(p->help);
        win_raise(p->help);
    } else if (upper == 'S' || key == KEY_F2) {
        hide_popups(p);
        p->mode = NM_STATS;
        node_stats_window(p);
        win_show(p->info);
        win_raise(p->info);
    } else if (upper == 'L' || key == KEY_F3) {
        if (g_nr_nodes) view_node(p, g_nr_nodes);
    } else if (upper == 'V' || key == KEY_F4) {
        hide_popups(p);
        show_prompt(p, nullptr);
    } else {
        return 0;
    }
    return 1;
}

void nodes_show(ConsoleScreen* page, int flag) {
    NodesMonitor* p = reinterpret_cast<NodesMonitor*>(page);
    if (!flag) {
        for (Window* w : {p->title, p->map, p->hint, p->help, p->info, p->prompt})
            win_hide(w);
        p->mode = NM_MAP;
        return;
    }
    for (Window* w : {p->title, p->map, p->hint})
        win_show(w);
    node_monitor_draw(p);
}

// A label and its description on one row of a help window.
void help_line(Window* w, const char* label, const char* description, int width) {
    win_set_fg(w, 14);
    win_printf(w, "\r\n%-*s", width, label);
    win_set_fg(w, 15);
    win_puts(w, description);
}

void free_nodes(NodesMonitor* p) {
    if (!p) return;
    for (Window* w : {p->page.status_bar, p->title, p->map, p->hint, p->help, p->info, p->prompt})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

NodesMonitor* make_nodes(int rows, int cols, bool remote) {
    NodesMonitor* p = con_page_new<NodesMonitor>(cols, rows, nodes_show, nodes_key, remote);
    if (!p) return nullptr;
    p->page.refresh = [](ConsoleScreen* page) {
        node_monitor_draw(reinterpret_cast<NodesMonitor*>(page));
    };
    const int left = cols / 2 - 35, right = cols / 2 + 35;
    const int help_top = rows > 25 ? rows / 2 - 8 : 3, help_bottom = rows > 25 ? rows / 2 + 12 : 24;
    p->page.status_bar = con_status_window_make(cols);
    p->title = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->map = win_create(WindowLayout{1, 3, cols, rows - 1, 15, 0, BS, 0});
    p->hint = win_create(WindowLayout{1, rows, cols, rows, 15, 4, BS, 0});
    p->help = win_create(WindowLayout{left, help_top, right, help_bottom, 15, 1, WF_BUFFERED, 0});
    p->info =
        win_create(WindowLayout{left, 4, right, 24 < rows ? 24 : rows - 1, 15, 1, WF_BUFFERED, 0});
    p->prompt =
        win_create(WindowLayout{cols / 2 - 15, 12, cols / 2 + 15, 14, 15, 2, WF_BUFFERED, 0});
    if (!p->page.status_bar || !p->title || !p->map || !p->hint || !p->help || !p->info ||
        !p->prompt) {
        free_nodes(p);
        return nullptr;
    }
    {
        if (!remote) {
            win_title_left(p->title, con_page_name(149, "Sessions"));
            win_title_right(p->title, text(2098));
        }
        win_puts_centred(p->title, text(2099));
    }
    { win_puts(p->hint, text(2050)); }
    win_set_bg(p->help, 4);
    win_puts_centred(p->help, text(2051));
    win_set_bg(p->help, 1);
    help_line(p->help, text(2045), text(2054), 15);
    help_line(p->help, text(2046), text(2055), 15);
    help_line(p->help, text(2052), text(2056), 15);
    help_line(p->help, text(2049), text(2057), 15);
    help_line(p->help, text(2053), text(2058), 15);
    win_set_fg(p->help, 15);
    win_printf(p->help, "\r\n\r\n %s\r\n %s\r\n", text(2059), text(2060));
    for (auto [number, colour] : {std::pair{2061, 10}, {2062, 14}, {2063, 13}, {2064, 12}}) {
        win_set_fg(p->help, colour);
        win_printf(p->help, "\r\n %s", text(number));
    }
    win_set_fg(p->help, 15);
    win_printf(p->help, "\r\n\r\n %s", text(2065));
    return p;
}

// ---- Routes Monitor ----

struct RoutesMonitor {
    ConsoleScreen page;
    Window* title;
    Window* table;
    Window* events;
    Window* help;
    bool help_open;
};

RoutesMonitor* s_routes[2];

constexpr int k_state_colours[4] = {7, 14, 10, 12};
constexpr char k_state_chars[4] = {' ', '~', '>', 'x'};

void activity_bar(Window* w, uint32_t rate, int colour) {
    win_set_fg(w, colour);
    win_putc(w, '|');
    for (uint32_t i = 1; i <= 29; i++)
        win_putc(w, rate / 10 >= i ? '#' : ' ');
}

void route_monitor_draw(RoutesMonitor* p) {
    win_goto(p->table, 1, 1);
    win_set_fg(p->table, 11);
    win_puts(p->table, text(2101));
    win_clear_eol(p->table);
    const uint32_t uptime = nr_uptime();
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        if (win_row(p->table) >= p->table->height) break;
        const AxRoute* a = axr_find(r->addr.dest, r->port);
        const int state = r->link_state & 3;
        win_puts(p->table, "\r\n");
        win_set_fg(p->table, k_state_colours[state]);
        win_putc(p->table, k_state_chars[state]);
        win_set_fg(p->table, 15);
        char call[AX25_CALL_TEXT_MAX], stt[16], retry[12], heard[16], bcast[16];
        std::snprintf(stt, sizeof stt, "%u.%02u", r->link_tt / 100u, r->link_tt % 100u);
        const uint32_t connected = a ? axr_connected_secs(a) : r->up_secs;
        const int retry_pct = a ? axr_retry_percent(a) / 100 : 0;
        if (retry_pct)
            std::snprintf(retry, sizeof retry, "%d", retry_pct);
        else
            std::snprintf(retry, sizeof retry, "*");
        win_printf(p->table, " %2d %-9s %3d %3d%s %6s %3d%% %6lu %6lu %3s%% %11s %11s", r->port,
                   nr_call_text(r->addr.dest, call), r->quality, r->nodes_via,
                   (r->flags & RTF_LOCKED) ? "!" : " ", stt,
                   static_cast<int>(static_cast<uint64_t>(connected) * 100 / (uptime + 1)),
                   static_cast<unsigned long>(a ? a->sent : 0),
                   static_cast<unsigned long>(a ? a->resent : 0), retry,
                   date_text(r->last_heard, heard, sizeof heard),
                   date_text(r->nodes_heard, bcast, sizeof bcast));
        win_clear_eol(p->table);
    }
    win_puts(p->table, "\r\n\r\n");
    win_clear_eol(p->table);
    win_set_fg(p->table, 11);
    win_puts(p->table, text(2102));
    win_clear_eol(p->table);
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        if (win_row(p->table) >= p->table->height) break;
        char call[AX25_CALL_TEXT_MAX];
        win_set_fg(p->table, 15);
        win_printf(p->table, "\r\n%9s: ", nr_call_text(r->addr.dest, call));
        activity_bar(p->table, r->rx_rate, 10);
        win_puts(p->table, "    ");
        activity_bar(p->table, r->tx_rate, 12);
        win_clear_eol(p->table);
    }
    for (int row = win_row(p->table) + 1; row <= p->table->height; row++) {
        win_goto(p->table, 1, row);
        win_clear_eol(p->table);
    }
    win_set_fg(p->table, 15);
}

void routes_show(ConsoleScreen* page, int flag) {
    RoutesMonitor* p = reinterpret_cast<RoutesMonitor*>(page);
    if (!flag) {
        for (Window* w : {p->title, p->table, p->events, p->help})
            win_hide(w);
        p->help_open = false;
        return;
    }
    for (Window* w : {p->title, p->table, p->events})
        win_show(w);
    route_monitor_draw(p);
}

int routes_key(ConsoleScreen* page, int key) {
    RoutesMonitor* p = reinterpret_cast<RoutesMonitor*>(page);
    if (key == KEY_F1 && !p->help_open) {
        p->help_open = true;
        win_show(p->help);
        win_raise(p->help);
        return 1;
    }
    if (key == KEY_ESC && p->help_open) {
        p->help_open = false;
        win_hide(p->help);
        return 1;
    }
    return 0;
}

void free_routes(RoutesMonitor* p) {
    if (!p) return;
    for (Window* w : {p->page.status_bar, p->title, p->table, p->events, p->help})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

RoutesMonitor* make_routes(int rows, int cols, bool remote) {
    RoutesMonitor* p = con_page_new<RoutesMonitor>(cols, rows, routes_show, routes_key, remote);
    if (!p) return nullptr;
    p->page.refresh = [](ConsoleScreen* page) {
        route_monitor_draw(reinterpret_cast<RoutesMonitor*>(page));
    };
    const int split = rows <= 21 ? rows - 2 : rows < 30 ? 20 : rows - 10;
    p->page.status_bar = con_status_window_make(cols);
    p->title = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->table = win_create(WindowLayout{1, 3, cols, split, 15, 0, BS, 0});
    p->events = win_create(WindowLayout{1, split + 1, cols, rows, 15, 0, BS | WF_SCROLL, 0});
    const int left = cols > 70 ? (cols - 70) / 2 + 1 : 1;
    p->help = win_create(
        WindowLayout{left, 3, left + 69, rows - 1 < 22 ? rows - 1 : 22, 15, 1, WF_BUFFERED, 0});
    if (!p->page.status_bar || !p->title || !p->table || !p->events || !p->help) {
        free_routes(p);
        return nullptr;
    }
    {
        if (!remote) {
            win_title_left(p->title, text(2097));
            win_title_right(p->title, con_page_name(150, "Status"));
        }
        win_puts_centred(p->title, text(2100));
    }
    win_set_bg(p->help, 4);
    win_puts_centred(p->help, text(2103));
    win_set_bg(p->help, 1);
    for (int number = 2104; number <= 2120; number += 2)
        help_line(p->help, text(number), text(number + 1), 12);
    win_set_fg(p->help, 15);
    win_printf(p->help, "\r\n\r\n %s", text(2122));
    for (int i = 0; i < 3; i++) {
        win_set_fg(p->help, k_state_colours[i + 1]);
        win_printf(p->help, "\r\n   %c  ", i == 1 ? '>' : k_state_chars[i + 1]);
        win_set_fg(p->help, 15);
        win_puts(p->help, text(2123 + i));
    }
    return p;
}

void route_event_line(int level, const char* line) {
    static constexpr int k_colours[4] = {7, 14, 13, 12};
    const int colour = k_colours[level <= 0 ? 0 : level >= 3 ? 3 : level];
    char stamp[16];
    time_t now = static_cast<time_t>(g_node_time);
    struct tm tm {};
    localtime_r(&now, &tm);
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (RoutesMonitor* p : s_routes) {
        if (!p) continue;
        win_set_fg(p->events, colour);
        win_printf(p->events, " %s %s\r\n", stamp, line);
    }
}

// Bytes sent on the AX.25 link of each route at the last update, to take
// the second's difference from; routes on "nrl3" ports count their own.
struct SentMark {
    uint32_t route_id, bytes_sent;
};
SentMark s_sent_marks[256];

uint32_t sent_since(const NetromRoute* r) {
    const Port* port = port_find(r->port);
    if (port && port->iface && port->iface->protocol == PR_NRL3) {
        uint32_t n = r->nrl3_tx_bytes;
        const_cast<NetromRoute*>(r)->nrl3_tx_bytes = 0;
        return n;
    }
    const AxRoute* a = axr_find(r->addr.dest, r->port);
    SentMark& m = s_sent_marks[r->id % 256];
    const uint32_t now = a ? a->bytes_sent : 0;
    const uint32_t delta = m.route_id == r->id && now >= m.bytes_sent ? now - m.bytes_sent : 0;
    m = SentMark{r->id, now};
    return delta;
}

// Registers a page with its remote copy: 0; 0 too when every page slot is
// taken (the node runs without it); -2 when a copy could not be made.
template <typename Page> int pair_add(Page* (&pages)[2], void (*free_page)(Page*)) {
    int index = -1;
    if (pages[0] && pages[1] && con_screen_add(&pages[0]->page) > 0)
        index = con_page_index(&pages[0]->page);
    if (index >= 0) {
        con_companion_set(index, &pages[1]->page);
        return 0;
    }
    const bool made = pages[0] && pages[1];
    free_page(pages[0]);
    free_page(pages[1]);
    pages[0] = pages[1] = nullptr;
    if (made) return 0;
    util_set_error("Not enough memory");
    return -2;
}

template <typename Page> void remove_pair(Page* (&pages)[2], void (*free_page)(Page*)) {
    for (Page*& p : pages) {
        if (p && con_page_index(&p->page) >= 0) con_screen_remove(&p->page);
        free_page(p);
        p = nullptr;
    }
}

int page_cols() {
    return g_cols >= 80 ? g_cols : 80;
}
int page_rows() {
    return g_screen_rows > 0 ? g_screen_rows : 25;
}
} // namespace

NodeHealth node_health_char(int count) {
    if (count == g_cfg.obs_init) return {'#', 10};
    if (count == g_cfg.obs_min) return {'@', 13};
    if (count < g_cfg.obs_min) return {'x', 12};
    return {'#', 14};
}

int node_monitor_open() {
    s_nodes[0] = make_nodes(page_rows(), page_cols(), false);
    s_nodes[1] = s_nodes[0] ? make_nodes(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    return pair_add(s_nodes, free_nodes);
}

void node_monitor_close() {
    remove_pair(s_nodes, free_nodes);
}

void node_monitor_update() {
    for (NodesMonitor* p : s_nodes)
        if (p && con_page_watched(&p->page) && p->mode != NM_PROMPT) node_monitor_draw(p);
}

int route_monitor_open() {
    s_routes[0] = make_routes(page_rows(), page_cols(), false);
    s_routes[1] = s_routes[0] ? make_routes(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    int rc = pair_add(s_routes, free_routes);
    if (s_routes[0]) g_route_monitor_sink = route_event_line;
    return rc;
}

void route_monitor_close() {
    g_route_monitor_sink = nullptr;
    remove_pair(s_routes, free_routes);
}

void route_monitor_update() {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        r->rx_rate = (4 * r->rx_rate + r->rx_bytes) / 5;
        r->rx_bytes = 0;
        r->tx_rate = (4 * r->tx_rate + sent_since(r)) / 5;
    }
    for (RoutesMonitor* p : s_routes)
        if (p && con_page_watched(&p->page)) route_monitor_draw(p);
}

void nr_pages_second() {
    route_monitor_update();
    node_monitor_update();
}

int route_status_bar(char* glyphs, uint8_t* attrs, int width) {
    // closed, opening, open, failed
    static constexpr uint8_t k_colours[4] = {9, 14, 10, 12};
    int n = 0;
    for (const NetromRoute* r = g_nr_routes; r && n < width;
         r = list_next(const_cast<NetromRoute*>(r))) {
        const int state = r->link_state & 3;
        glyphs[n] = state == RTS_OPEN ? '#' : '!';
        attrs[n++] = k_colours[state];
    }
    return n;
}

int l4_status_bar(char* glyphs, uint8_t* attrs, int width) {
    int n = 0;
    for (const L4Circuit* c = g_l4_circuits; c && n < width;
         c = list_next(const_cast<L4Circuit*>(c))) {
        char glyph = '-';
        uint8_t colour = 9;
        switch (c->state) {
        case L4S_CONNECTING:
            glyph = '=';
            colour = c->conn_retries ? 13 : 14;
            break;
        case L4S_CONNECTED: {
            bool resent = false;
            for (int i = 0; c->send_slots && i <= c->slot_mask; i++)
                resent |= c->send_slots[i].sent && c->send_slots[i].retries > 0;
            glyph = '#';
            colour = resent ? 12 : 10;
            break;
        }
        case L4S_DISCONNECTING:
        case L4S_DRAINING:
            glyph = '@';
            colour = 11;
            break;
        default:
            break;
        }
        glyphs[n] = glyph;
        attrs[n++] = colour;
    }
    return n;
}

bool nr_node_kinds(int* total, int* quality_only, int* both, int* time_only) {
    if (g_cfg.max_nodes <= 0) return false;
    NodeRouteKinds k;
    node_route_kinds_count(&k);
    *total = k.total;
    *quality_only = k.quality_only;
    *both = k.both;
    *time_only = k.time_only;
    return true;
}

int nr_l3_queue_count() {
    int n = 0;
    for (const L3Link* l = g_l3_links; l; l = list_next(const_cast<L3Link*>(l)))
        n++;
    return n;
}
