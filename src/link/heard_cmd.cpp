// Heard-list listings (MHEARD, MHCLEAR) and the user senders SEND and AXTEST.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/port.h"
#include "base/command.h"
#include "base/text_numbers.h"
#include "link/ax25.h"

namespace {
constexpr int SEND_TEXT_MAX = 79;

int word_number(int argc, char** argv, int i) {
    return i < argc && util_is_number(argv[i]) ? std::atoi(argv[i]) : 0;
}

void print_position(Out* os, const GeoPos* pos, int with_distance) {
    out_printf(os, "%.4f %.4f", pos->lat / 6000.0, pos->lon / 6000.0);
    long km;
    int deg;
    if (with_distance && mh_distance_bearing(pos, &km, &deg) == 0)
        out_printf(os, " %3ldKm %3d\xF8", km, deg);
}

bool has_list(const Port* p) {
    return (p->flags & PORT_MHEARD) != 0;
}
} // namespace

void mh_entry_print(Out* os, const MhPortEntry* e, int with_distance) {
    char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX] = "";
    ax25_addr_to_text(e->call, call);
    if (e->via[0]) ax25_addr_to_text(e->via, via);
    out_printf(os, "%-9s %s ", call, util_fmt_ddmm_hhmm(static_cast<time_t>(e->last_heard)));
    out_print_count(os, static_cast<uint32_t>(e->frames));
    out_printf(os, " %-9s %c%c%c%c ", via, (e->flags & MH_IS_DIGI) ? 'D' : ' ',
               (e->flags & MH_NETROM) ? 'N' : ' ', (e->flags & MH_IP) ? 'I' : ' ',
               (e->flags & MH_ARP) ? 'A' : ' ');
    if (e->flags & MH_POSITION) print_position(os, &e->pos, with_distance);
    out_putc(os, '\r');
}

void mh_entry_print_numbered(Out* os, const MhItem* item) {
    out_printf(os, "%3d  ", item->port);
    mh_entry_print(os, item->entry, 0);
}

void mh_port_print(Out* os, Port* port) {
    txt_printf(os, TXT_HEARD_FOR, port->number);
    int count;
    const MhPortEntry* slots = mh_port_slots(port, &count);
    for (int i = 0; slots && i < count && slots[i].frames > 0; i++) {
        if (i == 0) txt_printf(os, TXT_HEARD_HEAD);
        mh_entry_print(os, &slots[i], 1);
    }
    txt_printf(os, TXT_END_OF_LIST);
}

int mh_ports_text(Out* os, int argc, char** argv) {
    int n = word_number(argc, argv, 1);
    if (n > 0) {
        Port* p = port_find(n);
        if (!p) return txt_printf(os, TXT_BAD_PORT), 0;
        if (!has_list(p)) return txt_printf(os, TXT_HEARD_OFF, n), 0;
        mh_port_print(os, p);
        return 0;
    }
    bool any = false;
    for (const Port* p = g_ports; p; p = list_next(p)) {
        if (!has_list(p)) continue;
        out_printf(os, any ? ", %d" : "MHeard available on the following ports: %d", p->number);
        any = true;
    }
    if (any)
        out_putc(os, '\r');
    else
        txt_printf(os, TXT_NONE);
    return 0;
}

int mh_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && strcasecmp(argv[1], "all") == 0) {
        static MhItem items[MH_MERGED_MAX];
        int n = mh_collect(items, MH_MERGED_MAX);
        out_puts(ctx.out, "Heard list for all ports:\r\r");
        if (n > 0)
            out_puts(ctx.out, "Port Callsign  Date  Time  Frames  Via       Type     Position\r");
        for (int i = 0; i < n; i++)
            mh_entry_print_numbered(ctx.out, &items[i]);
        txt_printf(ctx.out, TXT_END_OF_LIST);
        return 0;
    }
    return mh_ports_text(ctx.out, argc, argv);
}

int mh_cmd_clear(CmdCtx& ctx, int argc, char** argv) {
    int n = word_number(argc, argv, 1);
    bool matched = false;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (n != 0 && p->number != n) continue;
        mh_port_clear(p);
        matched = true;
    }
    txt_printf(ctx.out, matched ? TXT_OK : TXT_BAD_PORT);
    return 0;
}

// ---- SEND and AXTEST ----

namespace {
struct UserFrame {
    Port* port;
    Ax25SockAddr dest, source;
    char text[SEND_TEXT_MAX + 2];
    int len;
};

// The source of a user's frame: the session's callsign with its SSID
// complemented (so the frame cannot pass for the user's own station), the
// port call for command files.
bool frame_source(const CmdCtx& ctx, UserFrame* f) {
    char call[AX25_CALL_TEXT_MAX + 4];
    if (ctx.access_bit != CMD_ACCESS_FILE) {
        out_user_call(ctx.out, call);
        if (char* at = std::strchr(call, '@')) *at = 0;
        util_ssid_complement(call, sizeof call);
    } else {
        ax25_addr_to_text(f->port->portcall, call);
    }
    return ax25_sockaddr_from_text(&f->source, call, nullptr) >= 0;
}

// Words: port, destination, [V|VIA digis], text. Returns 0 when the frame
// is ready, else the command is finished (a message was printed).
int parse_user_frame(CmdCtx& ctx, UserFrame* f, int argc, char** argv, bool test) {
    f->port = port_find(word_number(argc, argv, 1));
    if (!f->port) return txt_printf(ctx.out, TXT_BAD_PORT), -1;
    if (ctx.access_bit != CMD_ACCESS_FILE && !(f->port->cflags & PORT_CF_DOWNLINK_ALL) &&
        ctx.level == LEVEL_USER)
        return txt_printf(ctx.out, TXT_NO_DOWNLINK, f->port->number), -1;
    const char* digis = nullptr;
    int first = 3;
    bool via_ok = test ? argc > 4 : argc > 3;
    if (via_ok && argc > 3 && std::toupper(static_cast<unsigned char>(argv[3][0])) == 'V' &&
        (argv[3][1] == 0 || std::toupper(static_cast<unsigned char>(argv[3][1])) == 'I')) {
        digis = argc > 4 ? argv[4] : nullptr;
        first = 5;
    }
    if (first >= argc && !test) return txt_printf(ctx.out, TXT_ERROR), -1;
    char line[CMD_LINE_MAX];
    if (first < argc)
        cmd_join_words(line, sizeof line, first, argc, argv);
    else
        std::strcpy(line, "Test");
    line[SEND_TEXT_MAX] = 0;
    f->len = std::snprintf(f->text, sizeof f->text, test ? "%s" : "%s\r", line);
    if (!frame_source(ctx, f) || ax25_sockaddr_from_text(&f->dest, argv[2], digis) < 0)
        return txt_printf(ctx.out, TXT_BAD_CALL), -1;
    return 0;
}

void report_result(Out* os, int rc) {
    if (rc < 0) {
        out_putc(os, '\r');
        txt_print_error(os, rc);
    } else {
        txt_printf(os, TXT_MESSAGE_SENT);
    }
}
} // namespace

int ax25_cmd_send(CmdCtx& ctx, int argc, char** argv) {
    if (ctx.access_bit != CMD_ACCESS_FILE && ctx.level == LEVEL_GUEST)
        return txt_printf(ctx.out, TXT_DENIED), 0;
    UserFrame f{};
    if (parse_user_frame(ctx, &f, argc, argv, false) < 0) return 0;
    report_result(ctx.out, ax25_send_ui_text(f.port, &f.dest, &f.source,
                                             reinterpret_cast<const uint8_t*>(f.text), f.len));
    return 0;
}

int ax25_cmd_axtest(CmdCtx& ctx, int argc, char** argv) {
    UserFrame f{};
    if (parse_user_frame(ctx, &f, argc, argv, true) < 0) return 0;
    report_result(ctx.out, ax25_send_test(f.port, &f.dest, &f.source,
                                          reinterpret_cast<const uint8_t*>(f.text), f.len));
    return 0;
}
