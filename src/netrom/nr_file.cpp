// The saved node file: the neighbour routes, the quality routes and the
// trip-time routes with the INP3 details of every node, as ROUTE ADD,
// NODE ADD and QNODE ADD lines, so that the tables survive a restart. The
// file is replaced through a temporary file and a rename; a write that fails
// leaves the previous file as it was.
#include <cctype>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/axroute.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "platform/platform.h"

namespace {
constexpr int LINE_MAX_LEN = 511;

bool slot_has_quality(const NodeRouteSlot& s) {
    return !(s.flags & SLOT_DIRECT) && s.route && s.obs >= g_cfg.obs_min;
}

bool slot_has_time(const NodeRouteSlot& s) {
    return !(s.flags & SLOT_DIRECT) && s.route && s.time_obs >= g_cfg.obs_min;
}

// A slot a QNODE line brings back with its time: one whose time a load
// counts, a trip time below the horizon with hops within the route's
// limit. A trip time raised to the horizon or past it (the node lost that
// way), or hops past the limit, a load takes at most for a slot without
// its time: such a slot is not written, or the line would be read back
// short of it.
bool slot_saved_with_time(const NodeRouteSlot& s, int horizon) {
    return slot_has_time(s) && s.trip_time < horizon &&
           inp3_time_takes(s.route, s.trip_time, s.hop_byte & 0x1F, horizon);
}

// What a slot is worth as a load brings it back, by the measure an update
// places slots with: its trip time and the route's link time when the QNODE
// line carries the time, else the quality the NODE ADD line carries.
struct SavedWorth {
    int effective, hops, total;
};

SavedWorth saved_worth(const NodeRouteSlot& s, int horizon) {
    if (slot_saved_with_time(s, horizon) && s.route->link_tt) {
        int total = static_cast<uint16_t>(s.trip_time + s.route->link_tt);
        return {nr_quality_from_tt(total), s.hop_byte & 0x1F, total};
    }
    return {slot_has_quality(s) ? s.quality : 0, 0, 60000};
}

bool saved_before(const NodeRouteSlot& a, const SavedWorth& wa, const NodeRouteSlot& b,
                  const SavedWorth& wb) {
    if (wa.effective != wb.effective) return wa.effective > wb.effective;
    if (wa.hops != wb.hops) return wa.hops < wb.hops;
    if (wa.total != wb.total) return wa.total < wb.total;
    int c = std::memcmp(a.route->addr.dest, b.route->addr.dest, AX25_ADDR_LEN);
    return c != 0 ? c < 0 : a.route->port < b.route->port;
}

// The slots a save writes, best first, into order; returns their count.
// The table's own order is the one each slot was placed in: a link time
// that changed since, or two slots worth the same (the one placed last goes
// first), leave an order a load of the file would not give, and the file
// saved after that load would differ. The order here depends only on what
// the file holds, so a load and a save write the same lines again.
int saved_slot_order(const NetromNode* n, int horizon, int (&order)[NODE_SLOTS]) {
    SavedWorth worth[NODE_SLOTS];
    int count = 0;
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        if (!slot_has_quality(s) && !slot_saved_with_time(s, horizon)) continue;
        worth[i] = saved_worth(s, horizon);
        int k = count++;
        for (; k > 0 && saved_before(s, worth[i], n->slots[order[k - 1]], worth[order[k - 1]]); k--)
            order[k] = order[k - 1];
        order[k] = i;
    }
    return count;
}

const char* call_text(const uint8_t* call, char* buf) {
    return ax25_addr_to_text(call, buf);
}

int write_route(FILE* f, const NetromRoute* r) {
    char call[AX25_CALL_TEXT_MAX], via[AX25_MAX_DIGIS * 11 + 8] = "";
    size_t n = 0;
    if (r->addr.count) n = static_cast<size_t>(std::snprintf(via, sizeof via, " VIA"));
    for (int i = 0; i < r->addr.count && i < AX25_MAX_DIGIS && n < sizeof via; i++) {
        char d[AX25_CALL_TEXT_MAX];
        n += static_cast<size_t>(
            std::snprintf(via + n, sizeof via - n, " %s", ax25_addr_to_text(r->addr.digis[i], d)));
    }
    const AxRoute* a = r->axr;
    return std::fprintf(
        f, "ROUTE ADD %s %d %d%s%s %d %ld %d %u %u %u\n", call_text(r->addr.dest, call), r->port,
        r->quality + ((r->flags & RTF_AUTOQUAL) ? 256 : 0), (r->flags & RTF_LOCKED) ? " !" : " ",
        via, a ? a->maxframe : 0, a ? static_cast<long>(a->frack) : 0L, a ? a->paclen : 0, r->maxtt,
        r->maxhops, r->link_tt);
}

int write_node_line(FILE* f, const NetromNode* n, int horizon) {
    char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX];
    if (std::fprintf(f, "NODE ADD %s:%s", n->alias, call_text(n->call, call)) < 0) return -1;
    int order[NODE_SLOTS];
    int count = saved_slot_order(n, horizon, order);
    for (int k = 0; k < count; k++)
        if (const NodeRouteSlot& s = n->slots[order[k]];
            slot_has_quality(s) &&
            std::fprintf(f, " %s %d %d%s", call_text(s.route->addr.dest, via), s.route->port,
                         s.quality, (s.flags & SLOT_LOCKED) ? " !" : "") < 0)
            return -1;
    if (n->originated && std::fprintf(f, " $O%lx", static_cast<unsigned long>(n->originated)) < 0)
        return -1;
    return std::fputc('\n', f) == EOF ? -1 : 0;
}

// A text detail as one word of the file, at most size - 1 characters: a
// blank would end the word and a control character the line, and what
// followed would be read back as fields of its own (the text comes from
// neighbours and hand-written files), so neither is written. The QTH keeps
// its blanks as "_", and writes "$" as "&".
void text_word(const char* text, char* out, size_t size, bool qth = false) {
    size_t k = 0;
    for (const char* c = text; *c && k + 1 < size; c++) {
        unsigned char ch = static_cast<unsigned char>(*c);
        if (qth && (ch == ' ' || ch == '$'))
            out[k++] = ch == ' ' ? '_' : '&';
        else if (ch > ' ' && ch < 0x7F)
            out[k++] = *c;
    }
    out[k] = 0;
}

// Hex digit value, -1 when not one.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint32_t hex_of(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

// "alias:call" of the first word: false when the callsign is not valid or
// the alias is not (an empty alias is a node learned without one). A
// callsign never holds a colon but an alias may, so the last one splits.
bool split_alias_call(char* word, char* alias, uint8_t* call) {
    char* colon = std::strrchr(word, ':');
    if (!colon || !colon[1]) return false;
    *colon = 0;
    if (std::strlen(word) > 6) return false;
    std::snprintf(alias, 7, "%s", word);
    if (alias[0] && nr_alias_check(alias) < 0) return false;
    return nr_call_text_valid(colon + 1) && ax25_addr_from_text(call, colon + 1) == 1;
}

void set_option(NetromNode* n, const char* w) {
    const char* v = w + 2;
    switch (w[1]) {
    case 'C':
        n->confirmed = hex_of(v);
        break;
    case 'F': {
        int count = 0;
        std::memset(n->features, 0, sizeof n->features);
        for (const char* p = v; count < 2 && hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0; p += 2)
            n->features[count++] = static_cast<uint8_t>(hex_value(p[0]) << 4 | hex_value(p[1]));
        n->feature_count = static_cast<uint32_t>(count);
        break;
    }
    case 'H':
        n->hops = static_cast<uint8_t>(std::strtoul(v, nullptr, 10));
        break;
    case 'I': {
        char addr[20];
        util_strncpy(addr, v, sizeof addr - 1);
        int bits = 32;
        if (char* slash = std::strchr(addr, '/')) {
            *slash = 0;
            if (slash[1]) bits = std::atoi(slash + 1);
        }
        uint32_t a = ip_aton(addr);
        if (a && bits >= 0 && bits <= 32) {
            n->ip_addr = a;
            n->ip_bits = static_cast<uint8_t>(bits);
        }
        break;
    }
    case 'J':
        n->tcp_port = static_cast<uint16_t>(std::strtoul(v, nullptr, 10));
        break;
    case 'L':
        text_word(v, n->locator, sizeof n->locator);
        break;
    case 'N': {
        // Only a callsign: other text is cut and split into another call
        // (its SSID taken from a "-5" within), which the next save and
        // load would change once more.
        uint8_t reporter[AX25_ADDR_LEN];
        if (nr_call_text_valid(v) && ax25_addr_from_text(reporter, v))
            std::memcpy(n->reporter, reporter, AX25_ADDR_LEN);
        break;
    }
    case 'O':
        n->originated = hex_of(v);
        break;
    case 'P': {
        char* end;
        long lat = std::strtol(v, &end, 10);
        if (end == v || *end != ':') break;
        const char* lv = end + 1;
        long lon = std::strtol(lv, &end, 10);
        if (end == lv) break;
        node_set_position(n, GeoPos{static_cast<int32_t>(lat), static_cast<int32_t>(lon)});
        break;
    }
    case 'Q': {
        text_word(v, n->qth, 33);
        for (char* c = n->qth; *c; c++)
            if (*c == '_') *c = ' ';
        break;
    }
    case 'R':
        n->rtt = static_cast<uint16_t>(std::strtoul(v, nullptr, 10));
        break;
    case 'S':
        n->sw_type = static_cast<uint8_t>(std::strtoul(v, nullptr, 10));
        break;
    case 'T':
        n->info_tt = static_cast<uint16_t>(std::strtoul(v, nullptr, 10));
        break;
    case 'U':
        n->updated = hex_of(v);
        break;
    case 'V':
        text_word(v, n->version, sizeof n->version);
        break;
    case 'Z':
        n->tz_offset = static_cast<int32_t>(std::strtol(v, nullptr, 10));
        n->flags |= NF_TZ;
        break;
    default:
        break;
    }
}

// A NODE ADD line: "alias:call" (the order the file writes), then up to
// three groups of neighbour, port, quality and an optional "!". The whole
// line is refused before anything is applied when it has no alias, names
// this node as the node or a neighbour, or holds a quality that is not a
// number from 0 to 255: the file is read at start, where such a line would
// put a route of the sysop's choosing in front of every learned one.
int node_line(char* text) {
    ArgWords<20> w;
    int argc = util_parse_args(text, w);
    if (argc < 1) return -1;
    char alias[7];
    uint8_t call[AX25_ADDR_LEN];
    if (!split_alias_call(w[0], alias, call) || !alias[0] || nr_call_is_self(call)) return -1;
    char dest[AX25_CALL_TEXT_MAX + 8];
    char ctext[AX25_CALL_TEXT_MAX];
    std::snprintf(dest, sizeof dest, "%s:%s", ax25_addr_to_text(call, ctext), alias);
    char* groups[3][5];
    int sizes[3], count = 0, i = 1;
    for (; count < 3 && argc - i >= 3 && w[i][0] != '$'; count++) {
        uint8_t via[AX25_ADDR_LEN];
        if (!nr_call_text_valid(w[i]) || !ax25_addr_from_text(via, w[i]) || nr_call_is_self(via) ||
            !util_is_number(w[i + 2]) || std::strlen(w[i + 2]) > 3 || std::atoi(w[i + 2]) > 255)
            return -1;
        char** g = groups[count];
        g[0] = dest;
        g[1] = w[i];
        g[2] = w[i + 1];
        g[3] = w[i + 2];
        g[4] = nullptr;
        sizes[count] = 4;
        if (i + 3 < argc && std::strcmp(w[i + 3], "!") == 0) {
            g[4] = w[i + 3];
            sizes[count] = 5;
        }
        i += sizes[count] - 1;
    }
    for (int k = 0; k < count; k++)
        node_add_slot_line(sizes[k], groups[k]);
    for (; i < argc; i++)
        if (w[i][0] == '$' && w[i][1] == 'O')
            if (NetromNode* n = node_find_call(call)) n->originated = hex_of(w[i] + 2);
    return 0;
}
} // namespace

int node_lacks_quality_route(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return 0;
    for (const NodeRouteSlot& s : n->slots)
        if (slot_has_quality(s)) return 0;
    return 1;
}

int node_qnode_line_write(const NetromNode* n, FILE* f) {
    const int horizon = inp3_horizon();
    bool any = false;
    for (const NodeRouteSlot& s : n->slots)
        any |= slot_saved_with_time(s, horizon);
    if (!any) return 0;
    char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX];
    if (std::fprintf(f, "QNODE ADD %s:%s", n->alias, call_text(n->call, call)) < 0) return -1;
    int order[NODE_SLOTS];
    int count = saved_slot_order(n, horizon, order);
    for (int k = 0; k < count; k++)
        if (const NodeRouteSlot& s = n->slots[order[k]];
            slot_saved_with_time(s, horizon) &&
            std::fprintf(f, " %s %d %u %d", call_text(s.route->addr.dest, via), s.route->port,
                         s.trip_time, s.hop_byte) < 0)
            return -1;
    char opt[200];
    auto put = [f](const char* text) { return std::fputs(text, f) >= 0; };
    bool ok = true;
    if (n->confirmed) {
        std::snprintf(opt, sizeof opt, " $C%lx", static_cast<unsigned long>(n->confirmed));
        ok &= put(opt);
    }
    if (n->feature_count) {
        int k = std::snprintf(opt, sizeof opt, " $F");
        for (uint32_t b = 0; b < n->feature_count && b < 2; b++)
            k +=
                std::snprintf(opt + k, sizeof opt - static_cast<size_t>(k), "%02x", n->features[b]);
        ok &= put(opt);
    }
    if (n->hops) {
        std::snprintf(opt, sizeof opt, " $H%u", n->hops);
        ok &= put(opt);
    }
    if (n->ip_addr) {
        char a[16];
        ip_ntoa(a, n->ip_addr);
        std::snprintf(opt, sizeof opt, " $I%s/%d", a, n->ip_bits);
        ok &= put(opt);
    }
    if (n->tcp_port) {
        std::snprintf(opt, sizeof opt, " $J%u", n->tcp_port);
        ok &= put(opt);
    }
    char word[40];
    text_word(n->locator, word, sizeof word);
    if (word[0]) {
        std::snprintf(opt, sizeof opt, " $L%s", word);
        ok &= put(opt);
    }
    if (n->originated) {
        std::snprintf(opt, sizeof opt, " $O%lx", static_cast<unsigned long>(n->originated));
        ok &= put(opt);
    }
    if (n->reporter[0]) {
        std::snprintf(opt, sizeof opt, " $N%s", call_text(n->reporter, call));
        ok &= put(opt);
    }
    if (n->flags & NF_POSITION) {
        std::snprintf(opt, sizeof opt, " $P%ld:%ld", static_cast<long>(n->position.lat),
                      static_cast<long>(n->position.lon));
        ok &= put(opt);
    }
    text_word(n->qth, word, sizeof word, true);
    if (word[0]) {
        std::snprintf(opt, sizeof opt, " $Q%s", word);
        ok &= put(opt);
    }
    if (n->rtt) {
        std::snprintf(opt, sizeof opt, " $R%u", n->rtt);
        ok &= put(opt);
    }
    if (n->sw_type) {
        std::snprintf(opt, sizeof opt, " $S%u", n->sw_type);
        ok &= put(opt);
    }
    if (n->info_tt) {
        std::snprintf(opt, sizeof opt, " $T%u", n->info_tt);
        ok &= put(opt);
    }
    if (n->updated) {
        std::snprintf(opt, sizeof opt, " $U%lx", static_cast<unsigned long>(n->updated));
        ok &= put(opt);
    }
    text_word(n->version, word, sizeof word);
    if (word[0]) {
        std::snprintf(opt, sizeof opt, " $V%s", word);
        ok &= put(opt);
    }
    if (n->flags & NF_TZ) {
        std::snprintf(opt, sizeof opt, " $Z%ld", static_cast<long>(n->tz_offset));
        ok &= put(opt);
    }
    ok &= std::fputc('\n', f) != EOF;
    return ok ? 0 : -1;
}

int node_qnode_line_parse(char* text) {
    ArgWords<40> w;
    int argc = util_parse_args(text, w);
    if (argc < 1) return -1;
    char alias[7];
    uint8_t call[AX25_ADDR_LEN];
    if (!split_alias_call(w[0], alias, call) || nr_call_is_self(call)) return -1;
    int i = 1;
    while (i < argc && w[i][0] != '$' && argc - i >= 4) {
        NodeUpdate u{};
        u.kind = 1;
        std::memcpy(u.dest, call, AX25_ADDR_LEN);
        std::memcpy(u.alias, alias, sizeof u.alias);
        int port = std::atoi(w[i + 1]);
        long tt = std::strtol(w[i + 2], nullptr, 10);
        if (!nr_call_text_valid(w[i]) || !ax25_addr_from_text(u.neighbour, w[i]) ||
            nr_call_is_self(u.neighbour) || port <= 0 || port > 255 || tt <= 0)
            return -1;
        u.port = static_cast<uint8_t>(port);
        u.trip_time = static_cast<uint16_t>(tt > 60000 ? 60000 : tt);
        u.hop_byte = static_cast<uint8_t>(std::strtoul(w[i + 3], nullptr, 10));
        node_update(&u);
        i += 4;
    }
    NetromNode* n = node_find_call(call);
    if (!n || (n->flags & NF_LOCAL)) return -1;
    for (; i < argc; i++)
        if (w[i][0] == '$' && w[i][1]) set_option(n, w[i]);
    inp3_forget_stale(n);
    return 0;
}

int node_file_write(FILE* f) {
    const int horizon = inp3_horizon();
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r)))
        if (write_route(f, r) < 0) return -1;
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n))) {
        if (n->flags & NF_LOCAL) continue;
        // A NODE ADD line without an alias is refused when read.
        if (n->alias[0] && !node_lacks_quality_route(n) && write_node_line(f, n, horizon) < 0)
            return -1;
        if (node_qnode_line_write(n, f) < 0) return -1;
    }
    return 0;
}

int node_file_save(const char* path) {
    if (!path || !path[0]) return -1;
    odn_save_peers();
    char bak[300], tmp[300];
    std::snprintf(bak, sizeof bak, "%s.BAK", path);
    std::snprintf(tmp, sizeof tmp, "%s.TMP", path);
    FILE* f = std::fopen(tmp, "w");
    if (!f) return -1;
    int rc = node_file_write(f);
    if (std::ferror(f)) rc = -1;
    if (std::fclose(f) != 0) rc = -1;
    if (rc < 0) return -1;
    plat_remove_file(bak);
    PlatFileInfo info;
    bool had_file = plat_file_info(path, &info) == 0;
    if (had_file && plat_rename_replace(path, bak) < 0) return -1;
    if (plat_rename_replace(tmp, path) == 0) return 0;
    if (had_file) plat_rename_replace(bak, path);
    return -1;
}

int node_file_line(char* line) {
    for (char* c = line; *c; c++)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    util_rtrim(line);
    if (std::strncmp(line, "ROUTE ADD ", 10) == 0) return route_add_line(line + 10);
    if (strncasecmp(line, "QNODE ADD ", 10) == 0) return node_qnode_line_parse(line + 10);
    if (std::strncmp(line, "NODE ADD ", 9) == 0) return node_line(line + 9);
    return 0;
}

int node_file_load(const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return -1;
    char line[LINE_MAX_LEN + 2];
    for (int number = 1; std::fgets(line, sizeof line, f); number++) {
        size_t n = std::strlen(line);
        // The rest of an over-long line is not a line of its own.
        if (n && line[n - 1] != '\n' && !std::feof(f)) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (line[0] == ';' || line[0] == '#') continue;
        if (node_file_line(line) < 0)
            log_printf(LOG_NRL3, LVL_WARNING, "%s line %d refused", path, number);
    }
    std::fclose(f);
    return 0;
}

// SAVENODES and LOADNODES: the file given, else QNNODES.
int nr_savenodes_command(CmdCtx& ctx, int argc, char** argv) {
    out_print_result(ctx.out, node_file_save(argc > 1 ? argv[1] : "QNNODES"));
    return 0;
}

int nr_loadnodes_command(CmdCtx& ctx, int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "QNNODES";
    if (node_file_load(path) < 0)
        txt_printf(ctx.out, TXT_NOT_FOUND, path);
    else
        out_print_result(ctx.out, 0);
    return 0;
}
