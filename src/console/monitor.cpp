// The protocol monitor's frame path: who sees a frame, the headers, one
// decoder run per viewer, notices, and the deferral of frames that the
// monitor's own output produces (a flushed session over an AX.25 link sends
// frames, which must not re-enter the monitor while it writes).
#include "console/monitor.h"

#include <cstring>

#include "base/runtime.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "ip/ppp.h"
#include "link/ax25_trace.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/port.h"
#include "session/session.h"

uint32_t g_mon_deferred_dropped;

namespace {
const uint8_t k_no_filter[MON_FILTER_LEN] = {};

// Frames handed in while the monitor runs wait here, bounded.
constexpr int DEFER_MAX = 16;
struct Deferred {
    Port* port;
    int kind;
    uint8_t* data;
    int length;
};
Deferred s_deferred[DEFER_MAX];
int s_deferred_count;
bool s_busy;

void decode_netrom(Out* os, Port*, int, const uint8_t* d, int n) {
    if (g_mon_decoders.netrom) g_mon_decoders.netrom(os, g_mon_view.layers, d, n);
}
void decode_ip(Out* os, Port*, int, const uint8_t* d, int n) {
    if (g_mon_decoders.ip) g_mon_decoders.ip(os, g_mon_view.layers, d, n, 1);
}
void decode_icmp(Out* os, Port*, int, const uint8_t* d, int n) {
    if (g_mon_decoders.icmp) g_mon_decoders.icmp(os, g_mon_view.layers, d, n, 1);
}
void decode_kiss(Out* os, Port* p, int, const uint8_t* d, int n) {
    kiss_monitor_text(os, p, d, n);
}
void decode_ax25(Out* os, Port*, int, const uint8_t* d, int n) {
    ax25_monitor_text(os, d, n);
}
void decode_ether(Out* os, Port*, int, const uint8_t* d, int n) {
    eth_monitor_text(os, g_mon_view.layers, d, n);
}
void decode_ppp(Out* os, Port*, int, const uint8_t* d, int n) {
    ppp_dump(os, g_mon_view.layers, d, n);
}
void decode_ded(Out* os, Port* p, int sent, const uint8_t* d, int n) {
    if (g_mon_decoders.host_mode) g_mon_decoders.host_mode(os, p, sent, d, n);
}

// Decoder per kind, writing to the viewer's target; kinds without a decoder
// in this build show nothing.
using Decoder = void (*)(Out* os, Port* port, int sent, const uint8_t* data, int length);
constexpr Decoder k_decoders[] = {
    nullptr,       // 0 none
    decode_ip,     // 1 SLIP (bare datagrams of a serial line or a tunnel)
    decode_kiss,   // 2 KISS
    decode_ax25,   // 3 AX.25
    decode_netrom, // 4 NET/ROM layer 3
    decode_netrom, // 5
    decode_ip,     // 6 IP
    decode_ether,  // 7 Ethernet
    decode_ppp,    // 8 PPP
    decode_icmp,   // 9 ICMP
    decode_ded,    // 10 host mode
};
constexpr int KIND_COUNT = static_cast<int>(sizeof k_decoders / sizeof k_decoders[0]);

const char* time_text() {
    return util_fmt_hhmmss(g_node_time);
}

void ansi(Session* s, int attribute) {
    if (sess_ansi_on(s)) out_puts_raw(sess_out(s), util_ansi_attr(attribute));
}

void set_view(uint16_t layers, uint32_t options, const uint8_t* to, const uint8_t* from,
              int32_t dir) {
    g_mon_view = MonView{layers, options, to ? to : k_no_filter, from ? from : k_no_filter, dir};
}

// Runs a decoder for one viewer, writing to os; true when it wrote the
// header (and so showed something).
bool run_decoder(Out* os, Decoder d, Port* port, bool sent, const uint8_t* data, int length) {
    mon_header_begin();
    d(os, port, sent, data, length);
    return mon_header_end();
}

// The header monitoring sessions get.
void trace_header(int port, bool sent, bool colour, bool term, uint32_t options) {
    char header[96];
    int n = 0;
    if (term) {
        header[n++] = static_cast<char>(0xFF);
        if (options & MON_OPT_COLOUR) {
            header[n++] = 0x1B;
            if (!sent) header[n++] = 0x11;
        }
        colour = false;
    }
    std::snprintf(header + n, sizeof header - n, "\r%s *** %s port %d %s:\r",
                  colour ? util_ansi_attr(sent ? 12 : 10) : "", time_text(), port,
                  sent ? "sent" : "rcvd");
    mon_header_set(header);
}

int uplink_port(Session* s) {
    return stream_port(&s->uplink);
}

bool has_room(Session* s) {
    return (stream_poll(&s->uplink) & SP_ROOM) != 0;
}

// Sessions watching the port (WATCH): a short header, a fixed view.
void serve_watchers(Port* port, int kind, bool sent, Decoder d, const uint8_t* data, int length) {
    if (!port || (kind != MON_KIND_KISS && kind != MON_KIND_AX25 && kind != MON_KIND_ETHER)) return;
    uint32_t slot = 0;
    while (Session* s = sess_port_mask_next(SESS_MASK_WATCH, port->number, &slot)) {
        if (!(s->flags & SF_WATCH)) continue;
        if (uplink_port(s) == port->number || !has_room(s)) continue;
        char header[96];
        std::snprintf(header, sizeof header, "%s%s P%d:%c ",
                      sess_ansi_on(s) ? util_ansi_attr(sent ? 12 : 10) : "", time_text(),
                      port->number, sent ? 'S' : 'R');
        mon_header_set(header);
        set_view(MON_L_DATA | MON_L_AX25 | MON_L_NETROM, MON_OPT_SU | MON_OPT_NOFILTER, nullptr,
                 nullptr, 0);
        if (run_decoder(sess_out(s), d, port, sent, data, length)) ansi(s, 15);
        sess_uplink_flush(s);
    }
}

bool session_selects(Session* s, const Port* port, bool sent) {
    if (s->uplink.kind == SK_CON || !s->mon_on) return false;
    int up = uplink_port(s);
    if (port ? up == port->number : up <= 0) return false;
    if (!has_room(s)) return false;
    bool chosen = port ? sess_port_mask_test(SESS_MASK_MONITOR, port->number, s->slot)
                       : (s->mon_ports & 1) != 0;
    return chosen && (s->mon_layers & (sent ? MON_L_TX : MON_L_RX));
}

void serve_monitor(Session* s, Port* port, bool sent, Decoder d, const uint8_t* data, int length) {
    bool term = (s->flags & SF_TERMPROG) != 0;
    bool colour = term ? (s->mon_options & MON_OPT_COLOUR) != 0 : sess_ansi_on(s) != 0;
    trace_header(port ? port->number : 0, sent, colour, term, s->mon_options);
    set_view(s->mon_layers, s->mon_options, s->mon_to, s->mon_from, s->mon_dir);
    if (run_decoder(sess_out(s), d, port, sent, data, length)) {
        if (term)
            out_putc_raw(sess_out(s), 0xFE);
        else
            ansi(s, 15);
    }
    sess_uplink_flush(s);
}

void serve_monitors(Port* port, bool sent, Decoder d, const uint8_t* data, int length) {
    if (!port) {
        // Frames of no port (rare) go to every session that monitors port 0.
        for (Session* s = g_sessions; s; s = list_next(s))
            if (session_selects(s, port, sent)) serve_monitor(s, port, sent, d, data, length);
        return;
    }
    // Only the sessions whose monitor mask holds the port can select it.
    uint32_t slot = 0;
    while (Session* s = sess_port_mask_next(SESS_MASK_MONITOR, port->number, &slot))
        if (session_selects(s, port, sent)) serve_monitor(s, port, sent, d, data, length);
}

void serve_consoles(Port* port, bool sent, Decoder d, const uint8_t* data, int length) {
    // The header (a clock reading and its formatting) is made only once a
    // view is found that shows the frame.
    char header[96];
    header[0] = 0;
    // Only pages that exist and select the port are looked at: every frame
    // of every port comes here, with or without anyone watching.
    for (uint32_t pages = mon_console_showing(port); pages; pages &= pages - 1) {
        int i = __builtin_ctz(pages);
        MonConsoleView* v = mon_console_view(i);
        if (!(v->layers & (sent ? MON_L_TX : MON_L_RX))) continue;
        if (port ? !mon_port_selects(port, static_cast<uint32_t>(i), 1) : !(v->ports & 1)) continue;
        if (!header[0])
            std::snprintf(header, sizeof header, "\r *** %s port %d %s:\r", time_text(),
                          port ? port->number : 0, sent ? "sent" : "rcvd");
        int previous = v->select ? v->select(v, sent ? v->colour_sent : v->colour_rcvd) : 0;
        set_view(v->layers, v->options, v->to, v->from, v->direction);
        mon_header_set(header);
        run_decoder(&v->view, d, port, sent, data, length);
        if (v->restore) v->restore(v, previous);
    }
}

void monitor_one(Port* port, int kind, const uint8_t* data, int length) {
    bool sent = (kind & MON_SENT) != 0;
    kind &= 0x7F;
    if (port) {
        if (port->iface) port->iface->activity |= sent ? 2u : 1u;
    } else if (kind == MON_KIND_KISS) {
        return;
    }
    Decoder d = kind < KIND_COUNT ? k_decoders[kind] : nullptr;
    if (!d || !data || length <= 0) return;
    serve_watchers(port, kind, sent, d, data, length);
    serve_monitors(port, sent, d, data, length);
    serve_consoles(port, sent, d, data, length);
}

void defer(Port* port, int kind, const uint8_t* data, int length) {
    if (s_deferred_count >= DEFER_MAX || !data || length <= 0) {
        g_mon_deferred_dropped++;
        return;
    }
    auto* copy = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(length)));
    if (!copy) {
        g_mon_deferred_dropped++;
        return;
    }
    std::memcpy(copy, data, static_cast<size_t>(length));
    s_deferred[s_deferred_count++] = Deferred{port, kind, copy, length};
}
// Shows the frames deferred while the monitor wrote; frames deferred while
// one of them is shown join the queue's end.
void end_busy() {
    for (int i = 0; i < s_deferred_count; i++) {
        Deferred f = s_deferred[i];
        monitor_one(f.port, f.kind, f.data, f.length);
        mem_free(f.data);
    }
    s_deferred_count = 0;
    s_busy = false;
}
} // namespace

void mon_monitor_frame(Port* port, int kind, const uint8_t* data, int length) {
    // Mostly nobody watches or monitors a port: its frames go no further
    // than its interface's activity.
    if (port && !sess_port_mask_count(SESS_MASK_WATCH, port->number) &&
        !sess_port_mask_count(SESS_MASK_MONITOR, port->number) && !mon_console_showing(port)) {
        if (port->iface) port->iface->activity |= (kind & MON_SENT) ? 2u : 1u;
        return;
    }
    if (s_busy) {
        // Our own output sent this frame: trace it once the current one is done.
        defer(port, kind, data, length);
        return;
    }
    s_busy = true;
    monitor_one(port, kind, data, length);
    end_busy();
}

void mon_notify(uint32_t class_bits, int colour, const char* text) {
    if (!text) return;
    bool outer = !s_busy; // flushing the notice may send frames: defer them too
    s_busy = true;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->uplink.kind == SK_CON || !s->mon_on || !(s->mon_options & class_bits)) continue;
        Out* os = sess_out(s);
        out_putc_raw(os, '\r');
        ansi(s, 11);
        out_printf_text(os, " *** %s:\r", time_text());
        ansi(s, colour);
        out_puts_text(os, text);
        out_putc_raw(os, '\r');
        ansi(s, 15);
        sess_uplink_flush(s);
    }
    for (uint32_t pages = mon_console_registered(); pages; pages &= pages - 1) {
        MonConsoleView* v = mon_console_view(__builtin_ctz(pages));
        if (!v || !v->on || !(v->options & class_bits)) continue;
        Out* view = &v->view;
        int previous = v->select ? v->select(v, 11) : 0;
        out_printf_text(view, "\r *** %s:\r", time_text());
        if (v->select) v->select(v, colour);
        out_puts_text(view, text);
        out_putc_raw(view, '\r');
        if (v->restore) v->restore(v, previous);
    }
    if (outer) end_busy();
}
