// Layer 3 monitor, JSON and MQTT feeds.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ax25_addr.h"
#include "base/geo.h"
#include "base/output.h"
#include "link/mon_tap.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"

const char* nr_call_text(const uint8_t* addr, char* out) {
    uint8_t key[AX25_ADDR_LEN];
    ax25_addr_key(addr, key);
    return ax25_addr_to_text(key, out);
}

namespace {
// The short form of the monitor (the watch view): headings only, no
// per-entry lines and no "NTRM: " before a layer 3 header.
bool brief() {
    return (g_mon_view.options & MON_OPT_NOFILTER) != 0;
}


// Option text as sent: at most `max` printable characters.
void option_text(const uint8_t* v, int n, int max, char* out) {
    int k = 0;
    for (int i = 0; i < n && k < max; i++)
        out[k++] = v[i] >= ' ' && v[i] < 0x7F ? static_cast<char>(v[i]) : '.';
    out[k] = 0;
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

constexpr struct {
    uint8_t bit;
    const char* name;
} k_services[] = {{0x01, " NODE"},   {0x10, " BBS"}, {0x02, " PMS"},   {0x04, " QNCHAT"},
                  {0x08, " RTCHAT"}, {0x40, " RMS"}, {0x20, " DXCLUS"}};

void inp3_option_text(Out* os, const RifOption& o) {
    char text[40];
    const uint8_t* v = o.value;
    const int n = o.length;
    switch (o.type) {
    case 0:
        option_text(v, n, 6, text);
        out_printf_text(os, " Alias=%s", text);
        break;
    case 1:
        if (n >= 5) out_printf_text(os, " IP=%u.%u.%u.%u/%u", v[0], v[1], v[2], v[3], v[4]);
        break;
    case 16:
        if (n >= 8) {
            GeoPos pos{static_cast<int32_t>(get32(v)), static_cast<int32_t>(get32(v + 4))};
            out_printf_text(os, " %s", aprs_pos_text(&pos));
        }
        break;
    case 17:
        if (n < 1) break;
        out_printf_text(os, " S/W=%s", nr_software_type_name(v[0]));
        // The service byte: the option's length byte counts 5 with it.
        if (n + 2 >= 5)
            for (const auto& sv : k_services)
                if (v[2] & sv.bit) out_puts_text(os, sv.name);
        break;
    case 18:
        if (n >= 4) {
            time_t t = static_cast<time_t>(get32(v));
            struct tm tm {};
            gmtime_r(&t, &tm);
            out_printf_text(os, " %02d/%02d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour,
                            tm.tm_min);
        }
        break;
    case 19:
        if (n >= 2) out_printf_text(os, " TCP=%u", static_cast<unsigned>(v[0] << 8 | v[1]));
        break;
    case 20:
        if (n >= 2) out_printf_text(os, " Tz=%+dmin", static_cast<int16_t>(v[0] << 8 | v[1]));
        break;
    case 21:
        option_text(v, n, 8, text);
        out_printf_text(os, " Loc=%s", text);
        break;
    case 22:
        option_text(v, n, 32, text);
        out_printf_text(os, " Qth=%s", text);
        break;
    case 23:
        option_text(v, n, 4, text);
        out_printf_text(os, " Ver=%s", text);
        break;
    default:
        out_printf_text(os, " opt=%u, optlen=%u", static_cast<unsigned>(o.type),
                        static_cast<unsigned>(n + 2));
        break;
    }
}

// The entries of a routing information body (a RIF behind its 0xFF, or
// the entries an NCMP peercast carries).
void inp3_entries_text(Out* os, const uint8_t* d, int len) {
    RifEntryView e;
    for (int pos = 0; (pos = rif_entry_read(d, len, pos, &e)) >= 0;) {
        char call[AX25_CALL_TEXT_MAX];
        out_printf_text(os, "%-9s", nr_call_text(e.call, call));
        out_printf_text(os, " hp=%-3u tt=%-6u", e.hops, e.tt);
        for (int i = 0; i < e.count; i++)
            inp3_option_text(os, e.options[i]);
        out_puts_text(os, "\r");
    }
}

void inp3_text(Out* os, const uint8_t* d, int len) {
    out_puts_text(os, "INP3 routing unicast:\r");
    inp3_entries_text(os, d, len);
}

void nodes_text(Out* os, const uint8_t* d, int len) {
    char alias[7];
    nr_alias_parse(d + 1, alias);
    out_printf_text(os, "NODES broadcast from %s len = %d\r", alias, len - 1);
    if (brief()) return;
    for (int off = 7; off + 21 <= len; off += 21) {
        const uint8_t* e = d + off;
        char dest[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX], ea[7];
        nr_alias_parse(e + 7, ea);
        out_printf_text(os, "  %s:%s via %s qlty=%d\r", nr_call_text(e, dest), ea,
                        nr_call_text(e + 13, via), e[20]);
    }
}

void nrr_text(Out* os, const L3Header& h, const uint8_t* p, int n) {
    char route[1200], origin[AX25_CALL_TEXT_MAX], first[AX25_CALL_TEXT_MAX];
    nrr_route_text(p + 5, n - 5, route, sizeof route);
    bool request = std::strcmp(nr_call_text(p + 5, first), nr_call_text(h.origin, origin)) == 0;
    out_printf_text(os, " Record Route %s from %s, id=%u\r  %s\r", request ? "Request" : "Reply",
                    origin, static_cast<unsigned>(p[2] << 8 | p[3]), route);
}
} // namespace

int rif_entry_read(const uint8_t* d, int len, int pos, RifEntryView* e) {
    if (!d || pos < 0 || len - pos < 10) return -1;
    const uint8_t* f = d + pos;
    e->call = f;
    e->hops = f[7] & 0x1F;
    e->tt = static_cast<unsigned>(f[8] << 8 | f[9]);
    e->count = 0;
    pos += 10;
    while (pos < len && d[pos]) {
        int olen = d[pos];
        if (olen < 2 || pos + olen > len) return len; // nothing after it can be read
        if (e->count < RIF_OPTIONS_MAX)
            e->options[e->count++] = RifOption{d[pos + 1], d + pos + 2, olen - 2};
        pos += olen;
    }
    return pos + 1; // the entry's closing 0
}

void l4_monitor_text(Out* os, uint32_t layers, const uint8_t* p, int n) {
    L4Header h;
    if (l4_header_parse(&h, p, n) < 0) {
        out_puts_text(os, "  (Bad L4 header)\r");
        return;
    }
    int op = l4_opcode(&h);
    char user[AX25_CALL_TEXT_MAX], node[AX25_CALL_TEXT_MAX];
    if (op == L4_PROT_EXT) {
        out_printf_text(os, " pf=%02x prot=%02x", p[0], p[1]);
        if (p[0] == 0xC3 && p[1] == 0x0C) {
            out_puts_text(os, " IP\r");
            if (g_mon_decoders.ip) g_mon_decoders.ip(os, layers, p + 5, n - 5, 1);
        } else if (p[0] == 0x0F && p[1] == 0x00) {
            out_puts_text(os, " NCMP\r");
            int hl = ncmp_monitor_text(os, p, n);
            if (hl > 0 && n > hl && (p[2] & 0x0F) == NCMP_PEERCAST)
                inp3_entries_text(os, p + hl, n - hl);
        } else if (p[0] == 0x0F && p[1] == 0x03) {
            out_puts_text(os, " GNET\r");
            gnet_monitor_text(os, p, n);
        } else if (p[0] == 0x0F && p[1] == 0x13) {
            out_puts_text(os, " NDP\r");
            char text[600];
            ndp_monitor_text(p, n, layers & MON_L_DATA, text, sizeof text);
            out_puts_text(os, text);
        }
        out_puts_text(os, "\r");
        return;
    }
    if (op != L4_CONN_REQ && op != L4_CONN_REQX) out_printf_text(os, " cct=%02X%02X", p[0], p[1]);
    switch (op) {
    case L4_CONN_REQ:
    case L4_CONN_REQX:
        if (op == L4_CONN_REQ)
            out_puts_text(os, " <CONN REQ>");
        else
            out_printf_text(os, " <CONN REQX> svc=%d", l4_word23(&h));
        out_printf_text(os, " myCct=%02X%02X w=%d\r         %s at %s", p[0], p[1], h.window,
                        nr_call_text(h.user, user), nr_call_text(h.node, node));
        if (op == L4_CONN_REQ && n >= L4_CONN_HEADER + 2) {
            out_printf_text(os, " t/o=%d", p[20] | p[21] << 8);
            if (n >= L4_CONN_HEADER + 4) out_printf_text(os, " %c %c", p[22], p[23]);
        }
        break;
    case L4_CONN_ACK:
        if (h.op & L4F_CHOKE)
            out_puts_text(os, " <CONN NAK>");
        else
            out_printf_text(os, " <CONN ACK> w=%d myCct=%02X%02X", h.window, p[2], p[3]);
        break;
    case L4_DISC_REQ:
        out_puts_text(os, " <DISC REQ>");
        break;
    case L4_DISC_ACK:
        out_puts_text(os, " <DISC ACK>");
        break;
    case L4_INFO:
        out_printf_text(os, " <INFO S%d R%d> ilen=%d", h.b2, h.b3, n - L4_HEADER_MIN);
        break;
    case L4_INFO_ACK:
        out_printf_text(os, " <INFO ACK R%d>", h.b3);
        break;
    case L4_RSET:
        out_printf_text(os, " <RSET> my_cct=%02X%02X", p[2], p[3]);
        break;
    default:
        break;
    }
    if ((h.op & L4F_CHOKE) && op != L4_CONN_ACK) out_puts_text(os, " <CHOKE>");
    if (h.op & L4F_NAK) out_puts_text(os, " <NAK>");
    if (h.op & L4F_MORE) out_puts_text(os, " <MORE>");
    if (op == L4_INFO) out_puts_text(os, ":");
    out_puts_text(os, "\r");
    if (op != L4_INFO || n <= L4_HEADER_MIN) return;
    if (layers & MON_L_HEX) {
        out_puts_text(os, "  ");
        out_hex_dump(os, p + L4_HEADER_MIN, n - L4_HEADER_MIN);
    } else if (layers & MON_L_DATA) {
        out_puts_text(os, "  ");
        for (int i = L4_HEADER_MIN; i < n; i++)
            if (p[i] != '\n') out_putc_text(os, p[i]);
        out_puts_text(os, "\r");
    }
}

void l3_monitor_text(Out* os, uint32_t layers, const uint8_t* d, int len) {
    if (!d || len <= 0 || !(layers & MON_L_NETROM)) return;
    mon_header(os);
    // An empty NODES broadcast (the alias alone) is a routing frame too; no
    // layer 3 frame starts with 0xFF.
    if (d[0] == 0xFF && len >= 7) {
        for (int i = 1; i <= 6 && len > 10; i++)
            if (d[i] < 32 || d[i] > 127) {
                inp3_text(os, d + 1, len - 1);
                return;
            }
        nodes_text(os, d, len);
        return;
    }
    if (d[0] == 0xFE) {
        out_puts_text(os, "  Routing poll");
        char alias[7];
        if (len < 2) {
            out_puts_text(os, " (bad)\r");
        } else {
            uint8_t field[6] = {' ', ' ', ' ', ' ', ' ', ' '};
            std::memcpy(field, d + 1, static_cast<size_t>(len - 1 < 6 ? len - 1 : 6));
            nr_alias_parse(field, alias);
            out_printf_text(os, " from %s\r", alias);
        }
        return;
    }
    if (!l3_frame_is_netrom(d, len)) {
        out_puts_text(os, "  (Malformed L3/L4 from (X)net)\r");
        return;
    }
    L3Header h;
    if (l3_header_parse(&h, d, len) < 0) {
        out_puts_text(os, "  (bad L3 header)\r");
        return;
    }
    char origin[AX25_CALL_TEXT_MAX], dest[AX25_CALL_TEXT_MAX];
    if (!brief()) out_puts_text(os, "NTRM: ");
    out_printf_text(os, "%s to %s ttl=%d", nr_call_text(h.origin, origin),
                    nr_call_text(h.dest, dest), h.ttl);
    const uint8_t* p = d + L3_HEADER_LEN;
    int n = len - L3_HEADER_LEN;
    if (n > 11 && p[0] == 0x00 && p[1] == 0x01 && p[4] == 0) {
        nrr_text(os, h, p, n);
        return;
    }
    l4_monitor_text(os, layers, p, n);
}
