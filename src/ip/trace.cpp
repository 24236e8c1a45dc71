// TRACERT: echo requests with a TTL rising from 1, three per hop; each
// hop's time-exceeded report (or the target's own reply) names the router
// there and gives the round-trip time.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/command.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "ip/ip.h"
#include "ip/ip_cmd.h"
#include "ip/ping.h"
#include "net/net.h"
#include "netrom/nr.h"

namespace {
struct TraceProbe {
    bool used;
    uint16_t session; // also the echo identifier
    PingTarget target;
    PingTarget answering; // who answered at this hop, family 0 none yet
    uint8_t hop, max_hops, sent;
    uint16_t wait;      // ticks per request
    uint16_t sent_tick; // the last request's sequence
    uint16_t rtt;
    bool answered;
    PingSend send;
};
constexpr int k_traces_max = 16;
constexpr int k_requests_per_hop = 3;
TraceProbe s_traces[k_traces_max];

// The session's application data while it traces: its number and where its
// text goes.
struct TraceApp {
    uint16_t session;
    Out out;
};

TraceProbe* of_session(uint16_t session) {
    for (TraceProbe& t : s_traces)
        if (t.used && t.session == session) return &t;
    return nullptr;
}

void free_session(uint16_t session) {
    for (TraceProbe& t : s_traces)
        if (t.used && t.session == session) t = TraceProbe{};
}

int send_request(TraceProbe* t) {
    t->sent_tick = g_ticks;
    t->answered = false;
    return t->send(&t->target, 0, t->session, t->hop);
}

// Leaves the trace state, which frees app.
void end_trace(TraceApp* app) {
    uint16_t session = app->session;
    out_flush(&app->out);
    if (g_ip_app_hooks.leave) g_ip_app_hooks.leave(session);
}

void answered(TraceProbe* t, const PingTarget& who, uint16_t seq) {
    if (t->sent_tick != seq || t->answered) return; // an older request's answer
    t->answering = who;
    t->rtt = timer_ticks_since(seq);
    t->answered = true;
}

// A node as the trace shows it: its alias and callsign when the table
// knows it, else the callsign.
struct NodeText {
    char text[20];
};
NodeText node_text(const uint8_t* call) {
    NodeText out{};
    char c[12];
    ax25_addr_to_text(call, c);
    const NetromNode* n = node_find_call(call);
    if (n && n->alias[0])
        std::snprintf(out.text, sizeof out.text, "%s:%s", n->alias, c);
    else
        std::snprintf(out.text, sizeof out.text, "%s", c);
    return out;
}

int trace_step(Session*, void* data) {
    TraceApp* app = static_cast<TraceApp*>(data);
    uint16_t session = app->session;
    Out* os = &app->out;
    if (g_ip_app_hooks.line && g_ip_app_hooks.line(session)) {
        free_session(session);
        txt_printf(os, TXT_PROMPT);
        txt_printf(os, TXT_ABORTED);
        end_trace(app);
        return 0;
    }
    TraceProbe* t = of_session(session);
    if (!t) {
        end_trace(app);
        return 0;
    }
    if (!t->answered && timer_ticks_since(t->sent_tick) < t->wait) return 0;
    if (t->sent == 0) out_printf(os, "%2d ", t->hop);
    if (t->answered && t->rtt > 0) {
        out_printf(os, "%6ld ms", static_cast<long>(t->rtt) * TICK_MS);
    } else if (t->answered) {
        char lt[12];
        std::snprintf(lt, sizeof lt, "<%ld", static_cast<long>(TICK_MS));
        out_printf(os, "%6s ms", lt);
    } else {
        out_puts(os, "     *   ");
    }
    t->sent++;
    if (t->sent >= k_requests_per_hop) {
        out_puts(os, "   ");
        const PingTarget& a = t->answering;
        if (a.family == PING_FAMILY_NETROM) {
            out_printf(os, "[%s]\r", node_text(a.call).text);
        } else if (a.family) {
            bool hide = a.family == PING_FAMILY_IP && out_level(os) < LEVEL_SYSOP &&
                        (ip_is_private(a.addr) || ip_is_loopback(a.addr));
            char text[16];
            ip_ntoa(text, a.addr);
            if (hide)
                out_puts(os, "[?]\r");
            else
                out_printf(os, "[%s]\r", text);
        } else {
            txt_printf(os, 28);
        }
        out_flush(os);
        bool arrived =
            a.family && (a.family == PING_FAMILY_NETROM ? ping_same_call(a.call, t->target.call)
                                                        : a.addr == t->target.addr);
        t->hop++;
        if (t->hop > t->max_hops || arrived) {
            out_putc(os, '\r');
            txt_printf(os, 29);
            free_session(session);
            end_trace(app);
            return 0;
        }
        t->answering = PingTarget{};
        t->sent = 0;
    }
    if (send_request(t) < 0) {
        // Nothing can go out now: the hop counts as silent, the trace goes on.
        t->answered = false;
    }
    return 0;
}

void trace_cleanup(void* data) {
    free_session(static_cast<TraceApp*>(data)->session);
}
} // namespace

void trace_reply(uint32_t answering, uint16_t id, uint16_t seq) {
    TraceProbe* t = of_session(id);
    if (!t || t->target.family == PING_FAMILY_NETROM) return;
    PingTarget a{};
    a.family = t->target.family;
    a.addr = answering;
    answered(t, a, seq);
}

void trace_reply_node(const uint8_t* answering, uint16_t id, uint16_t seq) {
    TraceProbe* t = of_session(id);
    if (!t || t->target.family != PING_FAMILY_NETROM) return;
    PingTarget a{};
    a.family = PING_FAMILY_NETROM;
    std::memcpy(a.call, answering, sizeof a.call);
    answered(t, a, seq);
}

int trace_count() {
    int n = 0;
    for (const TraceProbe& t : s_traces)
        n += t.used ? 1 : 0;
    return n;
}

void trace_reset() {
    for (TraceProbe& t : s_traces)
        t = TraceProbe{};
}

int trace_cmd(CmdCtx& ctx, int argc, char** argv) {
    int family;
    switch (std::tolower(static_cast<unsigned char>(argv[0][0]))) {
    case 't':
        family = PING_FAMILY_IP;
        break;
    case 'n':
        family = PING_FAMILY_NETROM;
        break;
    case 'g':
        family = PING_FAMILY_GNET;
        break;
    default:
        txt_printf(ctx.out, 7);
        return 0;
    }
    if (argc < 2) return 0;
    const char* name = argv[1];
    PingTarget target{};
    target.family = family;
    if (family == PING_FAMILY_NETROM) {
        if (!ping_node_target(ctx.out, name, &target)) return 0;
    } else if (family == PING_FAMILY_GNET) {
        if (!ping_gnet_target(ctx.out, name, &target)) return 0;
    } else if (!(target.addr = ping_ip_target(ctx, name))) {
        return 0;
    }
    uint16_t session = static_cast<uint16_t>(ctx.session);
    TraceProbe* t = nullptr;
    if (session && !of_session(session))
        for (TraceProbe& c : s_traces)
            if (!c.used) {
                t = &c;
                break;
            }
    TraceApp* app = t ? mem_new<TraceApp>() : nullptr;
    if (!app) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    *t = TraceProbe{};
    t->used = true;
    t->session = session;
    t->target = target;
    long hops = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
    long wait_ms = argc > 3 ? std::strtol(argv[3], nullptr, 10) : -1;
    t->max_hops = static_cast<uint8_t>(hops < 1 ? 1 : hops > 255 ? 255 : hops);
    t->wait = wait_ms < 0
                  ? 72
                  : static_cast<uint16_t>((wait_ms > 3600000 ? 3600000 : wait_ms) / TICK_MS + 1);
    t->hop = 1;
    t->send = family == PING_FAMILY_NETROM ? ping_send_ncmp
              : family == PING_FAMILY_GNET ? ping_send_gcmp
                                           : ping_send_icmp;
    int rc = send_request(t);
    if (rc < 0) {
        txt_print_error(ctx.out, rc);
        *t = TraceProbe{};
        mem_free(app);
        return 0;
    }
    *app = TraceApp{session, out_session(ctx.caller)};
    if (!g_ip_app_hooks.enter ||
        g_ip_app_hooks.enter(session, true, trace_step, trace_cleanup, app) < 0) {
        *t = TraceProbe{};
        mem_free(app);
        return 0;
    }
    char text[24];
    if (family == PING_FAMILY_NETROM)
        std::snprintf(text, sizeof text, "%s", node_text(target.call).text);
    else
        ip_ntoa(text, target.addr);
    txt_printf(ctx.out, 27, name, text, t->max_hops);
    out_flush(ctx.out);
    return 0;
}
