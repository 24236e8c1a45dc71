// PING: echo requests from a session, once or every few seconds, with the
// round-trip times and statistics shown until the user presses RETURN.
// Echo sequence numbers are the tick count at sending, so a reply's
// round-trip time is the tick difference to now.
#include "ip/ping.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/command.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "ip/icmp.h"
#include "ip/ip.h"
#include "ip/ip_cmd.h"
#include "ip/ip_route.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

IpAppHooks g_ip_app_hooks;

namespace {
struct ProbeSlot {
    PingProbe probe;
    Timer repeat;
};
ProbeSlot s_probes[PING_PROBES_MAX];

constexpr int k_max_len_ip = 1472, k_max_len_netrom = 232, k_max_len_gnet = 218;
constexpr int k_user_requests = 6; // a user's ping without replies stops after these

// The session's application data while it pings: its number and where its
// text goes.
struct PingApp {
    uint16_t session;
    Out out;
};

bool same_target(const PingTarget& a, const PingTarget& b) {
    if (a.family != b.family) return false;
    if (a.family == PING_FAMILY_NETROM) return ping_same_call(a.call, b.call);
    return a.addr == b.addr;
}

// Bytes per second a port carries, 0 when unknown.
uint32_t port_bytes_per_sec(int port_number) {
    const Port* port = port_find(port_number);
    return port ? static_cast<uint32_t>(port->speed) * 100 / 8 : 0;
}

// The speed of the best route towards a node, 0 when unknown.
uint32_t node_route_speed(const NetromNode* n) {
    int best = n ? node_best_route(n) : -1;
    return best < 0 ? 0 : port_bytes_per_sec(node_slot_port(&n->slots[best]));
}

// The speed of the link towards the gateway of a GlobalNet address.
uint32_t gnet_gateway_speed(uint32_t addr) {
    const GnetRoute* r = gnet_route_find(addr);
    return r ? node_route_speed(node_find_call(r->gateway)) : 0;
}

void target_text(const PingTarget& t, char* out, size_t size) {
    if (t.family == PING_FAMILY_NETROM) {
        char call[12];
        ax25_addr_to_text(t.call, call);
        std::snprintf(out, size, "%s:%s", t.alias, call);
    } else {
        ip_ntoa(out, t.addr);
    }
}

void reply_arrived(PingProbe* p, uint16_t seq, int ttl_or_code) {
    p->rtt = timer_ticks_since(seq);
    p->rtt_total += p->rtt;
    p->replies++;
    p->ttl_reply = static_cast<uint8_t>(ttl_or_code);
    p->flags |= PING_F_NEW_REPLY;
}

// A reply from an IP or GlobalNet address: for the session's ping of it,
// else for the session's trace.
void address_reply(int family, uint32_t source, int ttl_or_code, uint16_t id, uint16_t seq) {
    PingTarget t{};
    t.family = family;
    t.addr = source;
    if (PingProbe* p = ping_find(&t, id))
        reply_arrived(p, seq, ttl_or_code);
    else
        trace_reply(source, id, seq);
}

// Milliseconds as "%4u.%02u" seconds, rounded to hundredths.
void seconds_text(uint32_t ms, char* out, size_t size) {
    uint32_t cs = (ms + 5) / 10;
    std::snprintf(out, size, "%4u.%02u", cs / 100, cs % 100);
}

void repeat_cb(void* arg) {
    ProbeSlot* slot = static_cast<ProbeSlot*>(arg);
    PingProbe& p = slot->probe;
    if (!p.used) return;
    if (p.send(&p.target, p.length, p.session, p.ttl_sent) >= 0) p.sent++;
    timer_start(&slot->repeat);
}

// Bytes per second the way towards an address carries, 0 when unknown.
uint32_t route_speed(uint32_t addr) {
    const IpRoute* r = ip_route_lookup(addr);
    const Port* port = r ? port_find(r->port_number) : nullptr;
    return port ? static_cast<uint32_t>(port->speed) * 100 / 8 : 0;
}

PingProbe* probe_of_session(uint16_t session) {
    for (ProbeSlot& s : s_probes)
        if (s.probe.used && s.probe.session == session) return &s.probe;
    return nullptr;
}

// Leaves the ping state, which frees app.
void end_ping(PingApp* app) {
    uint16_t session = app->session;
    out_flush(&app->out);
    if (g_ip_app_hooks.leave) g_ip_app_hooks.leave(session);
}

void print_row(Out* os, const PingProbe& p) {
    char target[32], period[16], rtt[16], ave[16];
    target_text(p.target, target, sizeof target);
    seconds_text(p.period_ms, period, sizeof period);
    seconds_text(p.rtt * TICK_MS, rtt, sizeof rtt);
    seconds_text(p.replies ? p.rtt_total * TICK_MS / p.replies : 0, ave, sizeof ave);
    unsigned pct = p.sent ? static_cast<unsigned>(p.replies * 100 / p.sent) : 0;
    out_printf(os, "%-16s %7s%7u%7u%5u%% %7s %7s\r", target, period, p.sent, p.replies, pct, rtt,
               ave);
}

// The session's step while it pings: 0 to go on.
int ping_step(Session*, void* data) {
    PingApp* app = static_cast<PingApp*>(data);
    uint16_t session = app->session;
    Out* os = &app->out;
    if (g_ip_app_hooks.line && g_ip_app_hooks.line(session)) {
        ping_free_session(session);
        txt_printf(os, TXT_PROMPT);
        txt_printf(os, TXT_ABORTED);
        end_ping(app);
        return 0;
    }
    PingProbe* p = probe_of_session(session);
    if (!p) {
        end_ping(app);
        return 0;
    }
    char target[32];
    target_text(p->target, target, sizeof target);
    if (p->flags & PING_F_ERROR) {
        char reporter[16];
        const char* reason = "unknown";
        if (p->target.family == PING_FAMILY_IP) reason = icmp_type_text(p->err_type, p->err_code);
        if (p->target.family == PING_FAMILY_NETROM) {
            reason = ncmp_reason_name(p->err_code);
            ax25_addr_to_text(p->reporter_call, reporter);
        } else {
            ip_ntoa(reporter, p->reporter);
        }
        if (p->flags & PING_F_NO_ROUTE)
            out_printf(os, "\n*** Ping Failed - no route to %s (%s reports %s)\n", target, reporter,
                       reason);
        else
            out_printf(os, "\n*** Ping Failed - gateway %s reports %s\n", reporter, reason);
        end_ping(app);
        return 0;
    }
    if (p->flags & PING_F_NEW_REPLY) {
        p->flags &= static_cast<uint8_t>(~PING_F_NEW_REPLY);
        if (p->flags & PING_F_REPEAT) {
            if (p->replies % 10 == 1) txt_printf(os, 36);
            print_row(os, *p);
            out_flush(os);
            return 0;
        }
        txt_printf(os, 34, target, static_cast<int>(p->rtt * TICK_MS));
        if (p->target.family != PING_FAMILY_IP) txt_printf(os, 35, ping_hops(*p));
        out_putc(os, '\r');
        end_ping(app);
        return 0;
    }
    bool sysop = out_level(os) >= LEVEL_SYSOP;
    if (p->sent < k_user_requests || sysop) return 0;
    txt_printf(os, p->replies ? 38 : 37, target);
    end_ping(app);
    return 0;
}

void ping_cleanup(void* data) {
    ping_free_session(static_cast<PingApp*>(data)->session);
}

int bad_usage(CmdCtx& ctx) {
    if (ctx.row && ctx.row->syntax) txt_printf(ctx.out, TXT_SYNTAX, ctx.row->syntax);
    return 0;
}
} // namespace

const NetromNode* ping_node_target(Out* os, const char* name, PingTarget* target) {
    const NetromNode* n = node_find_name(name);
    if (!n) {
        txt_printf(os, TXT_UNKNOWN_HOST, name);
        return nullptr;
    }
    target->family = PING_FAMILY_NETROM;
    std::memcpy(target->call, n->call, sizeof target->call);
    util_strncpy(target->alias, n->alias, sizeof target->alias - 1);
    return n;
}

bool ping_gnet_target(Out* os, const char* name, PingTarget* target) {
    uint32_t addr = net_is_dotted_quad(name) ? ip_aton(name) : 0;
    if (!addr) {
        txt_printf(os, TXT_UNKNOWN_HOST, name);
        return false;
    }
    target->family = PING_FAMILY_GNET;
    target->addr = addr;
    return true;
}

uint32_t ping_ip_target(CmdCtx& ctx, const char* name) {
    uint32_t addr = ip_cmd_resolve(ctx, name);
    if (addr && ctx.level < LEVEL_SYSOP && (ip_is_private(addr) || ip_is_loopback(addr))) {
        txt_printf(ctx.out, TXT_DENIED);
        return 0;
    }
    return addr;
}

int ping_send_icmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl) {
    return icmp_echo_request(target->addr, length, ttl, id);
}

int ping_send_ncmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl) {
    return ncmp_send_echo(target->call, length, id, ttl ? ttl : g_cfg.l3_ttl);
}

int ping_send_gcmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl) {
    return gcmp_send_echo(target->addr, length, id, ttl ? ttl : gnet_default_ttl());
}

bool ping_same_call(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 6) == 0 && ((a[6] ^ b[6]) & 0x1E) == 0;
}

int ping_hops(const PingProbe& p) {
    // A GlobalNet reply leaves its sender with the sender's default TTL, which
    // is taken to be ours; an NCMP reply carries the TTL the request arrived with.
    int sent = p.target.family == PING_FAMILY_GNET ? gnet_default_ttl() : p.ttl_sent;
    int hops = sent - p.ttl_reply + 1;
    return hops < 1 ? 1 : hops;
}

PingProbe* ping_find(const PingTarget* target, uint16_t session) {
    for (ProbeSlot& s : s_probes)
        if (s.probe.used && s.probe.session == session && same_target(s.probe.target, *target))
            return &s.probe;
    return nullptr;
}

void ping_free(PingProbe* probe) {
    for (ProbeSlot& s : s_probes)
        if (&s.probe == probe) {
            timer_stop(&s.repeat);
            s.probe = PingProbe{};
        }
}

void ping_free_session(uint16_t session) {
    for (ProbeSlot& s : s_probes)
        if (s.probe.used && s.probe.session == session) ping_free(&s.probe);
}

int ping_count() {
    int n = 0;
    for (const ProbeSlot& s : s_probes)
        n += s.probe.used ? 1 : 0;
    return n;
}

void ping_reset() {
    for (ProbeSlot& s : s_probes)
        ping_free(&s.probe);
    trace_reset();
}

int ping_start(uint16_t session, const PingTarget* target, int length, uint32_t period_ms,
               uint8_t ttl) {
    PingProbe* p = ping_find(target, session);
    ProbeSlot* slot = nullptr;
    for (ProbeSlot& s : s_probes)
        if (p ? &s.probe == p : !s.probe.used) {
            slot = &s;
            break;
        }
    if (!slot) return IP_ERR_NO_MEMORY;
    timer_stop(&slot->repeat);
    if (!p) {
        slot->probe = PingProbe{};
        slot->probe.used = true;
        slot->probe.session = session;
        slot->probe.target = *target;
        p = &slot->probe;
    }
    p->length = static_cast<uint16_t>(length);
    switch (target->family) {
    case PING_FAMILY_NETROM:
        p->send = ping_send_ncmp;
        p->ttl_sent = static_cast<uint8_t>(ttl ? ttl : g_cfg.l3_ttl);
        break;
    case PING_FAMILY_GNET:
        p->send = ping_send_gcmp;
        p->ttl_sent = static_cast<uint8_t>(ttl ? ttl : gnet_default_ttl());
        break;
    default:
        p->send = ping_send_icmp;
        p->ttl_sent = ttl ? ttl : g_ip.default_ttl;
        if (ip_is_host_route(target->addr) < 0)
            p->flags |= PING_F_NO_ROUTE;
        else
            p->flags &= static_cast<uint8_t>(~PING_F_NO_ROUTE);
        break;
    }
    p->period_ms = period_ms;
    if (period_ms && session) {
        slot->repeat = Timer{};
        slot->repeat.duration = ms_to_ticks(period_ms) ? ms_to_ticks(period_ms) : 1;
        slot->repeat.callback = repeat_cb;
        slot->repeat.arg = slot;
        timer_start(&slot->repeat);
        p->flags |= PING_F_REPEAT;
    }
    int rc = p->send(&p->target, p->length, session, ttl);
    if (rc < 0) {
        ping_free(p);
        return rc;
    }
    p->sent++;
    if (!session) ping_free(p); // nobody to show a reply to
    return 0;
}

void ping_reply(uint32_t source, int ttl_or_code, uint16_t id, uint16_t seq) {
    address_reply(PING_FAMILY_IP, source, ttl_or_code, id, seq);
}

void ping_node_reply(const uint8_t* node, int ttl, uint16_t id, uint16_t seq) {
    PingTarget t{};
    t.family = PING_FAMILY_NETROM;
    std::memcpy(t.call, node, sizeof t.call);
    PingProbe* p = ping_find(&t, id);
    if (!p) {
        trace_reply_node(node, id, seq);
        return;
    }
    reply_arrived(p, seq, ttl);
    // The answer tells how far the node is and that it speaks NCMP.
    if (NetromNode* n = node_find_call(node)) {
        n->flags |= NF_SAME_SW;
        n->hops = static_cast<uint8_t>(ping_hops(*p));
        node_update_rtt(&n->rtt, static_cast<int32_t>(p->rtt * TICK_MS));
    }
}

void ping_node_error(const uint8_t* target, const uint8_t* reporter, uint16_t id, uint16_t seq,
                     int reason) {
    PingTarget t{};
    t.family = PING_FAMILY_NETROM;
    std::memcpy(t.call, target, sizeof t.call);
    if (PingProbe* p = ping_find(&t, id)) {
        p->flags |= PING_F_ERROR;
        std::memcpy(p->reporter_call, reporter, sizeof p->reporter_call);
        p->err_code = static_cast<uint8_t>(reason);
        return;
    }
    if (reason == NCMP_TTL_EXCEEDED) trace_reply_node(reporter, id, seq);
}

void ping_gnet_reply(uint32_t source, int ttl, uint16_t id, uint16_t seq) {
    address_reply(PING_FAMILY_GNET, source, ttl, id, seq);
}

void ping_gnet_error(uint32_t target, uint32_t reporter, uint16_t id, uint16_t seq, int type) {
    PingTarget t{};
    t.family = PING_FAMILY_GNET;
    t.addr = target;
    if (PingProbe* p = ping_find(&t, id)) {
        p->flags |= PING_F_ERROR;
        p->reporter = reporter;
        p->err_type = static_cast<uint8_t>(type);
        return;
    }
    if (type == GCMP_TTL_EXCEEDED) trace_reply(reporter, id, seq);
}

void ping_icmp_error(uint32_t target, uint32_t reporter, uint16_t id, uint16_t seq, int type,
                     int code) {
    PingTarget t{};
    t.family = PING_FAMILY_IP;
    t.addr = target;
    PingProbe* p = ping_find(&t, id);
    if (p) {
        p->flags |= PING_F_ERROR;
        p->reporter = reporter;
        p->err_type = static_cast<uint8_t>(type);
        p->err_code = static_cast<uint8_t>(code);
        return;
    }
    if (type == ICMP_TIME_EXCEEDED && code == 0) trace_reply(reporter, id, seq);
}

int ping_cmd(CmdCtx& ctx, int argc, char** argv) {
    int family = 0;
    int max_len = 0;
    switch (std::tolower(static_cast<unsigned char>(argv[0][0]))) {
    case 'p':
        family = PING_FAMILY_IP;
        max_len = k_max_len_ip;
        break;
    case 'n':
        family = PING_FAMILY_NETROM;
        max_len = k_max_len_netrom;
        break;
    case 'g':
        family = PING_FAMILY_GNET;
        max_len = k_max_len_gnet;
        break;
    default:
        txt_printf(ctx.out, 7);
        return 0;
    }
    int a = 1;
    bool flood = false;
    if (a < argc && !std::strcmp(argv[a], "-f")) {
        flood = true;
        a++;
    }
    if (a >= argc) return bad_usage(ctx);
    const char* name = argv[a++];
    long length = a < argc ? std::strtol(argv[a++], nullptr, 10) : 0;
    long period = 0;
    if (a < argc) {
        const char* w = argv[a++];
        if (!std::strncmp(w, "-f", 2) && std::isdigit(static_cast<unsigned char>(w[2]))) {
            flood = true;
            w += 2;
        }
        period = std::strtol(w, nullptr, 10);
    }
    long ttl = a < argc ? std::strtol(argv[a++], nullptr, 10) : 0;
    if (length < 0 || length > max_len) {
        txt_printf(ctx.out, 31, max_len);
        return 0;
    }
    if (period < 0 || period > 100000) {
        txt_printf(ctx.out, 30);
        return 0;
    }
    if (ttl < 0 || ttl > 255) ttl = 0;
    PingTarget target{};
    target.family = family;
    uint32_t speed = 0;
    if (family == PING_FAMILY_NETROM) {
        const NetromNode* n = ping_node_target(ctx.out, name, &target);
        if (!n) return 0;
        speed = node_route_speed(n);
    } else if (family == PING_FAMILY_GNET) {
        if (!ping_gnet_target(ctx.out, name, &target)) return 0;
        speed = gnet_gateway_speed(target.addr);
    } else {
        uint32_t addr = ping_ip_target(ctx, name);
        if (!addr) return 0;
        target.addr = addr;
        speed = route_speed(addr);
    }
    if (!flood) period *= 1000;
    if (period && speed &&
        static_cast<uint64_t>(speed) * static_cast<uint64_t>(period) <
            static_cast<uint64_t>(length) * 1000u) {
        txt_printf(ctx.out, 32);
        return 0;
    }
    uint16_t session = static_cast<uint16_t>(ctx.session);
    int rc = ping_start(session, &target, static_cast<int>(length),
                        session ? static_cast<uint32_t>(period) : 0, static_cast<uint8_t>(ttl));
    if (rc < 0) {
        txt_print_error(ctx.out, rc);
        return 0;
    }
    char text[32];
    target_text(target, text, sizeof text);
    txt_printf(ctx.out, 33, text, static_cast<int>(length));
    out_flush(ctx.out);
    if (!session) return 0;
    PingApp* app = mem_new<PingApp>();
    if (app) *app = PingApp{session, out_session(ctx.caller)};
    if (!app || !g_ip_app_hooks.enter ||
        g_ip_app_hooks.enter(session, false, ping_step, ping_cleanup, app) < 0) {
        mem_free(app);
        ping_free_session(session);
        return 0;
    }
    return 0;
}
