// The NODES command: listings of the node table by filter and order, the
// view of one node with its route slots, and NODES ADD and DROP.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/transport.h"
#include "base/command.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/html_text.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"

namespace {
constexpr uint32_t ALL = 0x1f, SYSOP = 0x3c;
constexpr const char* NODES_SYNTAX =
    "N[odes] [ <nodecall> | * | > | < | + | & | $$ |\r  A[dd] | B[y] | | C (all) | D[rop] | F "
    "(rames) | H (ops} | "
    "HE [lp] |\r  I (paddr) | J (bpq) | L (ocator) | M (etric) | N (etrom) | O (bsolete) |\r  P "
    "(osition) | Q (th) "
    "| R (tt) | S (tats) | T (imes) | (U pdated) | V[ia] |\r  W (aiting) | X | Z (one)]";

int by_letter(CmdCtx& ctx, int argc, char** argv);
int sub_plus(CmdCtx& ctx, int argc, char** argv);
int sub_quality(CmdCtx& ctx, int argc, char** argv);
int sub_add(CmdCtx& ctx, int argc, char** argv);
int sub_by_via(CmdCtx& ctx, int argc, char** argv);
int sub_drop(CmdCtx& ctx, int argc, char** argv);
int sub_help(CmdCtx& ctx, int argc, char** argv);
int sub_metric_sort(CmdCtx& ctx, int argc, char** argv);
int sub_bcast(CmdCtx& ctx, int argc, char** argv) {
    return nr_bcast_command(ctx, argc, argv);
}

const CommandEntry k_sub[] = {
    {"*", 1, ALL, by_letter, "N[odes] * [+]", "List all nodes, including 'hidden' ones"},
    {"+", 1, ALL, sub_plus, "N[odes] +", "List nodes, showing additional (routing) data"},
    {">", 2, ALL, sub_quality, "N[odes] > <quality>",
     "List nodes whose NetRom 'quality' exceeds specified value"},
    {"<", 2, ALL, sub_quality, "N[odes < <quality>",
     "List nodes whose NetRom 'quality' is below specified value"},
    {"&", 1, ALL, by_letter, "N[odes] &", "List nodes whose time AND quality metrics are valid"},
    {"$", 1, ALL, by_letter, "N[odes] $$", "Show nodes with measured L3 hop count"},
    {"Add", 5, SYSOP, sub_add, "N[ode] AD[d] <call>[:alias] <via_call> <port> <qual> [!]",
     "Add a Netrom node"},
    {"By", 2, ALL, sub_by_via, "N[odes] B (y) <nodecall>",
     "Show nodes advertised By specified node"},
    {"Bcast", 2, ALL, sub_bcast, "N[odes] BC[ast] <T[imes] | portnum>",
     "Show node broadcast times / make a broadcasts"},
    {"C all", 1, ALL, by_letter, "N[odes] C (all)", "List nodes in Callsign, not Alias order"},
    {"Drop", 2, SYSOP, sub_drop, "N[ode] D[rop] <nodecall>", "Delete a Netrom node"},
    {"F rames", 1, ALL, by_letter, "N[odes] F (rames)",
     "Show nodes whose Frame counts are non-zero"},
    {"H ops", 1, ALL, by_letter, "N[odes] H (ops)", "Show nodes with non-zero Hop count"},
    {"HE lp", 1, ALL, sub_help, "HE (lp)", "List NODES subcommands and descriptions"},
    {"I paddr", 1, ALL, by_letter, "N[odes] I (paddr)",
     "Show nodes which have known amprnet IP addresses"},
    {"J", 1, ALL, by_letter, "N[odes] J", "Show nodes which might be BPQ"},
    {"L ocator", 1, ALL, by_letter, "N[odes] L (ocator)",
     "Show nodes which have known Maidenhead locator"},
    {"M[etric]", 2, SYSOP, sub_metric_sort, "N[odes] M[etric] <H[ops] | Q[uality] | T[ime]>",
     "List nodes sorted by maginitude of metric"},
    {"N etrom", 1, ALL, by_letter, "N[odes] N (etrom)", "List only NetRom (quality) routed nodes"},
    {"O bsolete", 1, ALL, by_letter, "N[odes] O (bsolete)", "List only 'Obsolete' nodes"},
    {"P osition", 1, ALL, by_letter, "N[odes] P (osition)", "Show nodes whose Position is known"},
    {"Q th", 1, ALL, by_letter, "N[odes] Q (th)", "Show nodes with known QTH (town etc)"},
    {"R tt", 1, ALL, by_letter, "N[odes] R (tt)", "Show nodes whose Round Trip Time is known"},
    {"S tats", 1, ALL, by_letter, "N[odes] S (tats)", "Show nodes table statistics"},
    {"T imes", 1, ALL, by_letter, "N[odes] T (ime)",
     "Show nodes whose only usable metric is Trip Time"},
    {"U pdated", 1, ALL, by_letter, "N[odes] U (pdated)",
     "Show nodes whose info is updated/confirmed"},
    {"Via", 2, ALL, sub_by_via, "N[odes] V[ia] <nodecall|alias>",
     "Show nodes whose primary route is Via specified node"},
    {"W aiting", 1, ALL, by_letter, "N[odes] W (aiting)", "Show nodes with frames waiting"},
    {"X", 1, ALL, by_letter, "N[odes] X", "Show confirmed Quarnel nodes"},
    {"Z one", 1, ALL, by_letter, "N[odes] Z (one)", "Show Time Zone Info"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

char call_buf[AX25_CALL_TEXT_MAX];
const char* call_text(const uint8_t* c) {
    return ax25_addr_to_text(c, call_buf);
}

const char* safe_alias(const NetromNode* n) {
    static char buf[8];
    return nr_safe_text(n->alias, buf, sizeof buf);
}

void extended_line(CmdCtx& ctx, const NetromNode* n, int number);

// Cells four (or three, or two) to a line, or numbered extended lines.
struct Row {
    CmdCtx& ctx;
    int per_line, in_row = 0, count = 0;
    void add(const NetromNode* n, bool extended) {
        if (extended) {
            extended_line(ctx, n, ++count);
            return;
        }
        node_cell(ctx, n);
        next();
    }
    void next() {
        count++;
        if (++in_row == per_line) {
            out_putc(ctx.out, '\r');
            in_row = 0;
        }
    }
    void end() {
        if (in_row) out_putc(ctx.out, '\r');
        txt_printf(ctx.out, TXT_NODES_FOUND, count);
    }
};

int slot_hops(const NodeRouteSlot& s) {
    return (s.flags & SLOT_DIRECT) ? 1 : s.hop_byte & 0x1F;
}

void extended_line(CmdCtx& ctx, const NetromNode* n, int number) {
    if (number % 20 == 1)
        out_puts_colour(ctx.out, COL_HEADING,
                        "  Alias:Callsign  Qual Obs Port  RoutedVia   Sntt Hps Ob2\r");
    node_cell(ctx, n);
    int b = node_best_route(n);
    if (b < 0) {
        out_putc(ctx.out, '\r');
        return;
    }
    const NodeRouteSlot& s = n->slots[b];
    int q = s.quality, obs = s.obs, port = node_slot_port(&s), hops = slot_hops(s),
        tobs = s.time_obs;
    char via[AX25_CALL_TEXT_MAX];
    if (s.flags & SLOT_DIRECT) {
        q = 255;
        obs = tobs = g_cfg.obs_init;
    }
    const uint8_t* v = node_slot_via(&s);
    ax25_addr_to_text(v ? v : n->call, via);
    if (!s.route && !(s.flags & SLOT_DIRECT)) port = 0;
    out_printf(ctx.out, " %3d %3d %4d  %-9s %6s  %2d  %d\r", q, obs, port, via,
               util_fmt_hundredths(static_cast<unsigned>(inp3_slot_trip_time(&s))), hops, tobs);
}

void default_listing(CmdCtx& ctx, int argc, char** argv) {
    bool star = false, plus = false;
    for (int i = 1; i < argc; i++) {
        star |= argv[i][0] == '*';
        plus |= argv[i][0] == '+';
    }
    txt_printf(ctx.out, star ? TXT_NODES_HIDDEN : TXT_NODES_TITLE);
    out_putc(ctx.out, '\r');
    Row row{ctx, 4};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (!star && ((n->alias[0] == '#' && g_cfg.hide_nodes) || !node_has_open_route(n)))
            continue;
        row.add(n, plus);
    }
    row.end();
}

int sub_plus(CmdCtx& ctx, int argc, char** argv) {
    (void)argc;
    char* args[2] = {nullptr, argv[0]};
    default_listing(ctx, 2, args);
    return 0;
}

void pattern_listing(CmdCtx& ctx, const char* pattern, int argc, char** argv) {
    char safe[64];
    txt_printf(ctx.out, TXT_NODES_MATCHING, nr_safe_text(pattern, safe, sizeof safe));
    bool plus = argc > 1 && argv[1][0] == '+';
    Row row{ctx, 4};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        bool match = (n->alias[0] && util_wild_match(pattern, n->alias) == 0) ||
                     util_wild_match(pattern, call_text(n->call)) == 0;
        if (match) row.add(n, plus);
    }
    row.end();
}

const char* hundredths(unsigned v) {
    return util_fmt_hundredths(v);
}

bool filter_match(char letter, const NetromNode* n) {
    switch (letter) {
    case '$':
        return n->hops != 0;
    case 'F':
        return n->frames_routed || n->frames_in;
    case 'I':
        return n->ip_addr != 0;
    case 'J':
        return (n->flags & NF_BPQ) && !(n->flags & NF_SAME_SW) &&
               !(n->sw_type >= 2 && n->sw_type <= 8);
    case 'L':
        return n->locator[0] != 0;
    case 'P':
        return (n->flags & NF_POSITION) != 0;
    case 'Q':
        return n->qth[0] != 0;
    case 'R':
        return n->rtt != 0;
    case 'U':
        return n->updated || n->confirmed;
    case 'W':
        return l3_link_queue_length(n->call) != 0;
    case 'X':
        return (n->sw_type >= 2 && n->sw_type <= 8) || (n->flags & NF_SAME_SW);
    default:
        return (n->flags & NF_TZ) != 0; // Z
    }
}

void filter_column(Out* os, char letter, const NetromNode* n) {
    char buf[40];
    switch (letter) {
    case '$':
        out_printf(os, "%4d", n->hops);
        break;
    case 'F':
        out_printf(os, "%6lu  %6lu", static_cast<unsigned long>(n->frames_routed),
                   static_cast<unsigned long>(n->frames_in));
        break;
    case 'I':
        out_printf(os, "%-15s", node_ip_text(n));
        if (n->tcp_port) out_printf(os, " %5u", n->tcp_port);
        break;
    case 'L':
        out_puts(os, nr_safe_text(n->locator, buf, sizeof buf));
        break;
    case 'P':
        out_printf(os, "%+.4f %+.4f", n->position.lat / 6000.0, n->position.lon / 6000.0);
        break;
    case 'Q':
        out_puts(os, nr_safe_text(n->qth, buf, sizeof buf));
        break;
    case 'R':
        out_puts(os, hundredths(n->rtt));
        break;
    case 'U':
        if (n->updated)
            out_puts(os, util_fmt_ddmm_hhmm(n->updated));
        else
            out_printf(os, "%11s", "");
        if (n->confirmed) out_printf(os, "  %s", util_fmt_ddmm_hhmm(n->confirmed));
        break;
    case 'W':
        out_printf(os, "%d", l3_link_queue_length(n->call));
        break;
    case 'X':
        if (n->version[0]) out_puts(os, nr_safe_text(n->version, buf, sizeof buf));
        break;
    case 'Z':
        out_puts(os, util_fmt_hhmm(static_cast<time_t>(nr_now()) - n->tz_offset * 60));
        break;
    default:
        break;
    }
}

void filtered_listing(CmdCtx& ctx, char letter, int argc, char** argv) {
    int heading = TXT_NODES_TITLE;
    const char* title = "";
    switch (letter) {
    case '$':
        heading = TXT_NODES_L3_HOPS;
        title = "Hops";
        break;
    case 'F':
        heading = TXT_NODES_FRAMES;
        title = "  Sent    Rcvd";
        break;
    case 'I':
        heading = TXT_NODES_AMPR;
        title = "Ip Address        TCP";
        break;
    case 'J':
        heading = TXT_NODES_BPQ;
        break;
    case 'L':
        heading = 2127;
        title = "Locator";
        break;
    case 'P':
        heading = TXT_NODES_POSITION;
        title = "Latitude Longitude";
        break;
    case 'Q':
        heading = 2126;
        title = "QTH";
        break;
    case 'R':
        heading = TXT_NODES_RTT;
        title = "RTT";
        break;
    case 'U':
        title = "Updated      Confirmed";
        break;
    case 'W':
        heading = TXT_NODES_QUEUED;
        title = "Queued";
        break;
    case 'X':
        heading = TXT_NODES_SAME_SW;
        title = "Versn";
        break;
    case 'Z':
        title = "Local";
        break;
    default:
        break;
    }
    txt_printf(ctx.out, heading);
    out_putc(ctx.out, '\r');
    bool plus = argc > 1 && argv[1][0] == '+';
    int number = 0;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (!filter_match(letter, n)) continue;
        ++number;
        if (plus) {
            extended_line(ctx, n, number);
            continue;
        }
        if (number % 20 == 1) {
            out_puts_colour(ctx.out, COL_HEADING, "  Alias:Callsign    Type    S/ware   ");
            out_printf(ctx.out, "%s\r", title);
        }
        node_cell(ctx, n);
        out_printf(ctx.out, "  %-6s  %-7s  ", node_service_name(n), node_software_name(n));
        filter_column(ctx.out, letter, n);
        out_putc(ctx.out, '\r');
    }
    txt_printf(ctx.out, TXT_NODES_FOUND, number);
}

void metric_listing(CmdCtx& ctx, char letter) {
    const int heading = letter == '&'   ? TXT_NODES_BOTH_VALID
                        : letter == 'H' ? TXT_NODES_HOPS
                        : letter == 'N' ? TXT_NODES_QUALITY_ONLY
                                        : TXT_NODES_TIME_ONLY;
    txt_printf(ctx.out, heading);
    out_putc(ctx.out, '\r');
    Row row{ctx, letter == '&' ? 2 : 3};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        int kinds = node_route_kinds(n) & 0x600;
        if ((letter == 'N' && kinds != 0x200) || (letter == 'T' && kinds != 0x400) ||
            (letter == '&' && kinds != 0x600))
            continue;
        int b = node_best_route(n);
        if (b < 0) continue;
        const NodeRouteSlot& s = n->slots[b];
        int hops = slot_hops(s);
        if (letter == 'H' && !hops) continue;
        switch (letter) {
        case 'H':
            out_printf(ctx.out, " %2d", hops);
            break;
        case 'N':
            out_printf(ctx.out, "     %3d", s.quality);
            break;
        case 'T':
            out_printf(ctx.out, " %6.2f", s.trip_time / 100.0);
            break;
        default:
            out_printf(ctx.out, " %6.2f %3d", s.trip_time / 100.0, s.quality);
            break;
        }
        node_cell(ctx, n);
        row.next();
    }
    row.end();
}

int compare_call_text(const void* a, const void* b) {
    char x[AX25_CALL_TEXT_MAX], y[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text((*static_cast<NetromNode* const*>(a))->call, x);
    ax25_addr_to_text((*static_cast<NetromNode* const*>(b))->call, y);
    return std::strcmp(x, y);
}

NetromNode** node_array() {
    return static_cast<NetromNode**>(
        mem_alloc(sizeof(NetromNode*) * static_cast<size_t>(g_cfg.max_nodes + 10)));
}

void callsign_listing(CmdCtx& ctx) {
    txt_printf(ctx.out, TXT_NODES_BY_CALL);
    out_putc(ctx.out, '\r');
    NetromNode** a = node_array();
    if (!a) {
        txt_printf(ctx.out, TXT_BUSY);
        return;
    }
    int count = 0;
    for (NetromNode* n = g_nr_nodes; n && count < g_cfg.max_nodes + 10; n = list_next(n))
        a[count++] = n;
    std::qsort(a, static_cast<size_t>(count), sizeof *a, compare_call_text);
    Row row{ctx, 4};
    for (int i = 0; i < count; i++) {
        node_cell(ctx, a[i]);
        row.next();
    }
    mem_free(a);
    row.end();
}

void obsolete_listing(CmdCtx& ctx) {
    txt_printf(ctx.out, TXT_NODES_NO_ROUTE);
    out_putc(ctx.out, '\r');
    Row row{ctx, 4};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (node_route_kinds(n) & 0xE00) continue;
        node_cell(ctx, n);
        row.next();
    }
    row.end();
}

struct Keyed {
    NetromNode* n;
    int key;
};

int compare_key(const void* a, const void* b) {
    return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

int sub_metric_sort(CmdCtx& ctx, int, char** argv) {
    char m = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    if (m != 'H' && m != 'Q' && m != 'T') {
        txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
        return 0;
    }
    out_puts(ctx.out, m == 'H'   ? "Nodes sorted by Hop count\r"
                      : m == 'Q' ? "Nodes sorted by netrom Quality\r"
                                 : "Nodes sored by Trip Time\r");
    out_putc(ctx.out, '\r');
    Keyed* a =
        static_cast<Keyed*>(mem_alloc(sizeof(Keyed) * static_cast<size_t>(g_cfg.max_nodes + 10)));
    if (!a) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    int count = 0;
    for (NetromNode* n = g_nr_nodes; n && count < g_cfg.max_nodes + 10; n = list_next(n)) {
        int b = node_best_route(n);
        if (b < 0) continue;
        const NodeRouteSlot& s = n->slots[b];
        int key = m == 'H' ? slot_hops(s) : m == 'Q' ? 256 - s.quality : s.trip_time;
        a[count++] = {n, key};
    }
    std::qsort(a, static_cast<size_t>(count), sizeof *a, compare_key);
    Row row{ctx, 3};
    for (int i = 0; i < count; i++) {
        if (m == 'H')
            out_printf(ctx.out, " %2d", a[i].key);
        else if (m == 'Q')
            out_printf(ctx.out, "     %3d", 256 - a[i].key);
        else
            out_printf(ctx.out, " %6.2f", a[i].key / 100.0);
        node_cell(ctx, a[i].n);
        row.next();
    }
    mem_free(a);
    row.end();
    return 0;
}

// The view of one node by callsign or alias; false when none matches.
bool node_view(Out* os, const char* name) {
    NetromNode* n = nullptr;
    for (NetromNode* m = g_nr_nodes; m && !n; m = list_next(m))
        if (strcasecmp(call_text(m->call), name) == 0 ||
            (m->alias[0] && strcasecmp(m->alias, name) == 0))
            n = m;
    if (!n) return false;
    char call[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(n->call, call);
    if (node_has_details(n)) {
        out_set_colour(os, COL_HEADING);
        out_printf(os, "Info for: %s:%s", safe_alias(n), call);
        out_set_colour(os, COL_NORMAL);
        node_details_text(os, n);
    }
    txt_printf(os, TXT_ROUTES_TO, safe_alias(n), call);
    if (n->flags & NF_LOCAL) {
        out_puts_colour(os, COL_HEADING, "\r  Qty Obs Pt Via\r");
        out_printf(os, "  %3d %2d   0 %s%s\r", n->slots[0].quality, n->slots[0].obs, call,
                   (n->slots[0].flags & SLOT_LOCKED) ? " !" : "");
        return true;
    }
    out_puts_colour(os, COL_HEADING, "\r  Qty Obs Pt Via          Stt  Hop Obs2 RF\r");
    int best = node_best_route(n);
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        bool direct = s.flags & SLOT_DIRECT;
        if (!direct && !s.route) continue;
        int port = node_slot_port(&s);
        char via[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(node_slot_via(&s), via);
        bool up = false;
        if (n->used_slot == i) {
            Ax25Path path{};
            if (direct)
                ax25_addr_key(s.peer, path.dest);
            else
                path = s.route->addr;
            up = l2_link_status(l2_find_link(port, &path)) == LS_CONNECTED;
        }
        out_printf(os, "%c %3d %2d  %2d %-10s%s %6s %2u   %d   %c %c\r", up ? '>' : ' ',
                   direct ? 255 : s.quality, direct ? g_cfg.obs_init : s.obs, port, via,
                   (s.flags & SLOT_LOCKED) ? " !" : "",
                   hundredths(static_cast<unsigned>(inp3_slot_trip_time(&s))),
                   static_cast<unsigned>(slot_hops(s)), direct ? g_cfg.obs_init : s.time_obs,
                   (s.hop_byte & HOP_NONRF) ? 'N' : 'Y', i == best ? '<' : ' ');
    }
    return true;
}

void letter_dispatch(CmdCtx& ctx, const char* word, int argc, char** argv) {
    if (std::strlen(word) >= 2) {
        if (std::strpbrk(word, "*?")) {
            pattern_listing(ctx, word, argc, argv);
            return;
        }
        txt_printf(ctx.out, TXT_NODES_TITLE);
        char safe[64];
        if (!node_view(ctx.out, word))
            txt_printf(ctx.out, TXT_NOT_FOUND, nr_safe_text(word, safe, sizeof safe));
        return;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (std::strchr("$FIJLPQRUWXZ", letter))
        filtered_listing(ctx, letter, argc, argv);
    else if (std::strchr("&HNT", letter))
        metric_listing(ctx, letter);
    else if (letter == 'C')
        callsign_listing(ctx);
    else if (letter == 'O')
        obsolete_listing(ctx);
    else if (letter == 'S')
        node_stats_text(ctx.out);
    else
        txt_printf(ctx.out, TXT_ERROR);
}

int by_letter(CmdCtx& ctx, int argc, char** argv) {
    char word[2] = {argv[0][0], 0};
    letter_dispatch(ctx, word, argc, argv);
    return 0;
}

int sub_quality(CmdCtx& ctx, int, char** argv) {
    int limit = std::atoi(argv[1]);
    bool above = argv[0][0] == '>';
    txt_printf(ctx.out, above ? TXT_NODES_ABOVE : TXT_NODES_BELOW, limit);
    Row row{ctx, 3};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        int q = node_route_summary(n, nullptr) & 0xFF;
        if (above ? q <= limit : q >= limit) continue;
        node_cell(ctx, n);
        out_printf(ctx.out, "%3d    ", q);
        row.next();
    }
    row.end();
    return 0;
}

// The callsign of a word "call[:alias]" as the node writes it.
const char* word_call(const char* word, char* out) {
    char first[24];
    util_strncpy(first, word, sizeof first - 1);
    if (char* colon = std::strchr(first, ':')) *colon = 0;
    uint8_t call[AX25_ADDR_LEN];
    return ax25_addr_from_text(call, first) ? ax25_addr_to_text(call, out) : "";
}

int sub_add(CmdCtx& ctx, int argc, char** argv) {
    char call[AX25_CALL_TEXT_MAX];
    switch (node_add_slot_line(argc - 1, argv + 1)) {
    case 0:
        txt_printf(ctx.out, TXT_OK);
        break;
    case NODE_ADD_SELF:
        out_printf(ctx.out, "%s is one of this node's own callsigns\r", word_call(argv[1], call));
        break;
    case NODE_ADD_SELF_VIA:
        out_printf(ctx.out,
                   "%s is one of this node's own callsigns: as the neighbour it takes port 0\r",
                   word_call(argv[2], call));
        break;
    default:
        txt_printf(ctx.out, TXT_ERROR_CODE, 1);
        break;
    }
    return 0;
}

int sub_drop(CmdCtx& ctx, int, char** argv) {
    uint8_t call[AX25_ADDR_LEN];
    NetromNode* n = ax25_addr_from_text(call, argv[1]) ? node_find_call(call) : nullptr;
    if (!n) {
        char safe[64];
        txt_printf(ctx.out, TXT_NOT_FOUND, nr_safe_text(argv[1], safe, sizeof safe));
        return 0;
    }
    node_free(n);
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int sub_by_via(CmdCtx& ctx, int, char** argv) {
    uint8_t call[AX25_ADDR_LEN];
    if (!ax25_addr_from_text(call, argv[1])) {
        txt_printf(ctx.out, TXT_BAD_CALL);
        return 0;
    }
    NetromNode* node = node_find_name(argv[1]);
    if (!node) {
        char safe[64];
        txt_printf(ctx.out, TXT_NOT_FOUND, nr_safe_text(argv[1], safe, sizeof safe));
        return 0;
    }
    bool via = std::toupper(static_cast<unsigned char>(argv[0][0])) == 'V';
    char c[AX25_CALL_TEXT_MAX];
    txt_printf(ctx.out, via ? TXT_NODES_VIA : TXT_NODES_ADVERTISED_BY, safe_alias(node),
               ax25_addr_to_text(node->call, c));
    out_putc(ctx.out, '\r');
    Row row{ctx, 4};
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        bool hit;
        if (via) {
            int b = node_best_route(n);
            const uint8_t* v = b >= 0 ? node_slot_via(&n->slots[b]) : nullptr;
            hit = v && ax25_addr_compare(v, node->call) == AX25_ADDR_SAME;
        } else {
            hit = node_route_summary(n, node->call) & 0x1000;
        }
        if (!hit) continue;
        node_cell(ctx, n);
        row.next();
    }
    row.end();
    return 0;
}

int sub_help(CmdCtx& ctx, int, char**) {
    nr_cmd_help(ctx, "Node ", k_sub);
    return 0;
}
} // namespace

namespace {
// A web page's cell: a link to the node's own pages, its text the cell's
// (the alias came from the air: escaped), padded as the plain cell is.
// False when the page takes no markup.
bool link_cell(Out* os, const char* call, const char* text) {
    char html[160];
    HtmlText h{html, sizeof html, 0, false};
    html_printf(&h, "<A HREF=\"/node/%s/\">", call);
    html_escape(&h, text);
    html_printf(&h, "%*s</A>  ", 16 - static_cast<int>(std::strlen(text)), "");
    return !h.overflow && out_put_markup(os, html);
}
} // namespace

void node_cell(CmdCtx& ctx, const NetromNode* n) {
    int kinds = node_route_kinds(n) & 0xE00;
    int colour = kinds == 0x200 ? 10 : kinds == 0x400 ? 14 : kinds == 0x600 ? 15 : 12;
    char call[AX25_CALL_TEXT_MAX], text[20];
    ax25_addr_to_text(n->call, call);
    std::snprintf(text, sizeof text, "%6s:%s", safe_alias(n), call);
    out_set_colour(ctx.out, colour);
    if (!(ctx.web && node_is_same_software(n) && link_cell(ctx.out, call, text)))
        out_printf(ctx.out, " %-17s", text);
    out_set_colour(ctx.out, COL_NORMAL);
}

int node_route_kinds(const NetromNode* n) {
    int bits = 0;
    bool local = n->flags & NF_LOCAL;
    for (int i = 0; i < (local ? 1 : NODE_SLOTS); i++) {
        const NodeRouteSlot& s = n->slots[i];
        if (s.flags & SLOT_DIRECT) {
            bits |= 0x800;
            continue;
        }
        if (!s.route && !local) continue;
        if (s.obs >= g_cfg.obs_min) bits |= 0x200;
        if (s.time_obs >= g_cfg.obs_min) bits |= 0x400;
    }
    return bits;
}

int node_route_summary(const NetromNode* n, const uint8_t* call) {
    int best = 0, bits = 0;
    bool local = n->flags & NF_LOCAL;
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        if (s.flags & SLOT_DIRECT) {
            best = 255;
            bits |= 0x800;
            continue;
        }
        if (!s.route && !local) continue;
        if (s.quality > best) best = s.quality;
        if (s.obs >= g_cfg.obs_min) bits |= 0x200;
        if (s.time_obs >= g_cfg.obs_min) bits |= 0x400;
        if (call && s.route && ax25_addr_compare(s.route->addr.dest, call) == AX25_ADDR_SAME)
            bits |= 0x1000;
        if (local) break;
    }
    return best | bits;
}

void node_details_text(Out* os, const NetromNode* n) {
    char buf[40];
    if (n->feature_count >= 2) {
        uint8_t sv = n->features[1];
        const char* t = (sv & 0x01)             ? "  (HOST)"
                        : sv == 2               ? "  (PMS)"
                        : (sv == 4 || sv == 12) ? "  (QNCHAT)"
                        : sv == 8               ? "  (RTCHAT)"
                        : sv == 16              ? "  (BBS)"
                        : sv == 32              ? "  (DXCLUS)"
                        : sv == 64              ? "  (RMS)"
                                                : "";
        out_puts(os, t);
    }
    if (n->sw_type >= 1 && n->sw_type <= 10) out_printf(os, " [%s]", node_software_name(n));
    if (n->frames_routed) out_printf(os, "  FR=%lu", static_cast<unsigned long>(n->frames_routed));
    if (n->rtt) out_printf(os, "  RTT=%s", util_fmt_hundredths(n->rtt));
    if (int q = l3_link_queue_length(n->call)) out_printf(os, "  Q=%d", q);
    if (n->hops) out_printf(os, "  Hop=%d", n->hops);
    if (n->flags & NF_SAME_SW) out_puts(os, " QN");
    if (n->flags & NF_BPQ) out_puts(os, " BPQ");
    if (ax25_addr_compare(n->reporter, n->call) == AX25_ADDR_SAME) out_puts(os, " {PEER}");
    bool cr = false;
    if ((n->flags & NF_POSITION) || n->locator[0] || n->qth[0]) {
        out_putc(os, '\r');
        cr = true;
        if (n->flags & NF_POSITION)
            out_printf(os, "  Pos=%+.4f %+.4f", n->position.lat / 6000.0, n->position.lon / 6000.0);
        if (n->locator[0]) out_printf(os, "  Loc=%s", nr_safe_text(n->locator, buf, sizeof buf));
        if (n->qth[0]) out_printf(os, "  Qth=%s", nr_safe_text(n->qth, buf, sizeof buf));
    }
    if (n->flags & NF_TZ) {
        out_printf(os, "\r  Local=%s",
                   util_fmt_hhmm(static_cast<time_t>(nr_now()) - n->tz_offset * 60));
        cr = true;
    }
    if (n->ip_addr) {
        if (!cr) out_putc(os, '\r');
        cr = true;
        out_printf(os, "  IP=%s", node_ip_text(n));
        if (n->tcp_port) out_printf(os, "  TCP=%u", n->tcp_port);
    }
    if (n->version[0]) {
        if (!cr) out_putc(os, '\r');
        out_printf(os, "  v%s  %s", nr_safe_text(n->version, buf, sizeof buf),
                   n->dir_flag ? "ON" : "OFF");
    }
    if (n->feature_count) {
        out_puts(os, "\r  Supports:");
        out_puts(os, node_caps_text(n, buf, sizeof buf));
    }
    if (n->feature_count >= 2) {
        out_puts(os, "\r ");
        out_puts(os, node_services_text(n, buf, sizeof buf));
    }
    if (n->updated || n->confirmed) {
        out_putc(os, '\r');
        if (n->updated) out_printf(os, "  Updated: %s", util_fmt_ddmm_hhmm(n->updated));
        if (n->confirmed) out_printf(os, "  Confirmed: %s", util_fmt_ddmm_hhmm(n->confirmed));
    }
    out_puts(os, "\r\r");
}

int nr_nodes_command(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '*') {
        default_listing(ctx, argc, argv);
        return 0;
    }
    if (cmd_execute(ctx, k_sub, argc - 1, argv + 1) >= 0) return 0;
    if (std::strlen(argv[1]) >= 2)
        letter_dispatch(ctx, argv[1], argc - 1, argv + 1);
    else
        txt_printf(ctx.out, TXT_SYNTAX, NODES_SYNTAX);
    return 0;
}
