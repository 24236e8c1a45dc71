// Opening a session's downlink: by transport kind, to an APPL's TCP target,
// to a NET/ROM node's service, and holding a command while a host name
// resolves.
#include <cstdio>
#include <cstring>

#include "base/authz.h"
#include "base/config.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "base/ax25_addr.h"
#include "session/session.h"
#include "base/sockaddr.h"

int (*g_sess_node_lookup)(const char* name, uint8_t call[7]);

namespace {
constexpr const char* NO_HOST_PORTS = "All HOST ports in use, please try later\r";

void print_for(Session* s, int colour_class, const char* text) {
    out_puts_colour(sess_out(s), colour_class, text);
}

void print_trying(Session* s, const char* name) {
    if (s->kind != KD_CMD || (s->flags & SF_QUIET)) return;
    txt_printf(sess_out(s), 39, name);
}

// Name of a new downlink when the caller gives none.
void display_name_of(int kind, int number, const void* addr, int handle, const Appl* appl,
                     char* out, size_t size) {
    char text[64];
    switch (kind) {
    case SK_TTY:
        snprintf(out, size, "tnc");
        break;
    case SK_L4:
        if (number == -1)
            snprintf(out, size, "%s", addr ? sock_addr_host_text(addr) : "");
        else
            snprintf(out, size, "%s", addr ? sock_addr_text(addr, text) : "");
        break;
    case SK_DED: {
        StreamStatus st{};
        const StreamOps* ops = g_stream_ops[SK_DED];
        if (appl && (appl->flags & 0x01)) {
            snprintf(out, size, "%s", ax25_addr_to_text(appl->call, text));
        } else if (ops && ops->status && ops->status(handle, STATUS_GET, &st) >= 0 &&
                   st.remote_name[0]) {
            st.remote_name[sizeof st.remote_name - 1] = 0;
            snprintf(out, size, "%s", st.remote_name);
        } else {
            snprintf(out, size, "Host%02d", number);
        }
        break;
    }
    case SK_TNC:
        snprintf(out, size, "VARA");
        break;
    case SK_ARD:
        snprintf(out, size, "ARDOP");
        break;
    default:
        snprintf(out, size, "%s", addr ? sock_addr_text(addr, text) : "");
        break;
    }
}
} // namespace

int sess_downlink_open(Session* s, int kind, int mode, int handle, const void* addr,
                       const void* addr2, const char* display_name) {
    if (!s || kind < 0 || kind >= SK_COUNT) return -1;
    // An APPL with a TCP target is reached over TCP whatever host streams
    // exist.
    const Appl* appl = kind == SK_HST && handle >= 0 ? appl_find(handle) : nullptr;
    if (appl && appl->tcp_target) return sess_appl_tcp_open(s, appl, display_name);
    // TCP goes over the stack that reaches the far end.
    if (stream_is_tcp(kind)) kind = tcp_stack_for(addr, addr2);
    const StreamOps* ops = g_stream_ops[kind];
    // Host streams have no row: nothing attaches to them in this node, so
    // an APPL without a TCP target always goes to a host-mode channel.
    if ((!ops || !ops->open) && kind != SK_HST) return -1;
    int flag = kind == SK_L4 && (s->flags & SF_ANSI) ? 1 : 0;
    int h = ops && ops->open ? ops->open(sess_out(s), handle, addr, addr2, flag) : -1;
    if (h < 0 && kind == SK_HST) {
        const StreamOps* ded = g_stream_ops[SK_DED];
        if (ded && ded->open) {
            h = ded->open(sess_out(s), handle, s->uplink.name, addr2, 0);
            if (h >= 0) kind = SK_DED;
        }
        if (h < 0 && s->kind == KD_CMD) print_for(s, -2, NO_HOST_PORTS);
    }
    if (h < 0) return h;
    char name[30];
    if (display_name && *display_name)
        snprintf(name, sizeof name, "%s", display_name);
    else
        display_name_of(kind, handle, addr, h, appl, name, sizeof name);
    stream_open(&s->downlink, kind, h, name, mode);
    print_trying(s, name);
    if (kind == SK_DED && !(appl && (appl->flags & 0x02))) {
        // Host-mode channels are connected as soon as they are open.
        sess_log(s, "CD");
        if (g_sess_hooks.screen_state) g_sess_hooks.screen_state(s, SSCR_CONNECTED);
        s->kind = KD_CCT;
    } else {
        s->kind = KD_DLO;
    }
    return 0;
}

int sess_appl_tcp_open(Session* s, const Appl* appl, const char* display_name) {
    if (!s || !appl) return -1;
    SockAddr target{};
    sock_addr_set_ipv4(&target, appl->tcp_addr, appl->tcp_port);
    int kind = SK_TCP;
    int h = stream_tcp_open(sess_out(s), &target, nullptr, &kind);
    if (h < 0) {
        if (s->kind == KD_CMD) print_for(s, -2, NO_HOST_PORTS);
        return h < 0 ? h : -1;
    }
    char name[30];
    if (display_name && *display_name)
        snprintf(name, sizeof name, "%s", display_name);
    else
        snprintf(name, sizeof name, "HOST%02d", appl->number);
    stream_open(&s->downlink, kind, h, name, 0);
    print_trying(s, name);
    // The application learns who is calling from the first line.
    char call[16];
    snprintf(call, 10, "%.9s", s->uplink.name);
    if (char* at = strchr(call, '@')) *at = 0;
    stream_puts(call, &s->downlink);
    stream_putc('\r', &s->downlink);
    stream_flush(&s->downlink);
    s->kind = KD_DLO;
    s->flags |= SF_RETURN_TO_NODE;
    return 0;
}

int sess_connect_node(Session* s, const char* node, int service) {
    Out* os = sess_out(s);
    if (!s || !node) return -1;
    if (!authz_may_connect_out(s->level)) {
        txt_printf(os, TXT_DENIED);
        return -1;
    }
    uint8_t node_call[7] = {};
    int found = g_sess_node_lookup ? g_sess_node_lookup(node, node_call) : -1;
    if (found < 0) {
        txt_printf(os, 26, node);
        return -1;
    }
    if (found == 0) {
        txt_printf(os, 103, node);
        return -1;
    }
    char call[16];
    uint8_t user_call[7] = {};
    ax25_addr_from_text(user_call, out_user_call(os, call));
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, node_call, user_call, static_cast<uint16_t>(service));
    sock_addr_set_netrom(&local, g_nodecall_addr, user_call, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    int h = ops && ops->open ? ops->open(os, service, &remote, &local, (s->flags & SF_ANSI) ? 1 : 0)
                             : -1;
    if (h < 0) {
        txt_printf(os, 16);
        return -1;
    }
    char text[64];
    stream_open(&s->downlink, SK_L4, h, sock_addr_text(&remote, text), 0);
    txt_printf(os, 39, s->downlink.name);
    return 0;
}

uint32_t sess_defer_until_resolved(Session* s, const char* host) {
    Out* os = sess_out(s);
    int32_t addr = dns_resolve(host);
    if (addr == -1) {
        txt_printf(os, 26, host ? host : "");
        return 0;
    }
    if (addr != 0) return static_cast<uint32_t>(addr);
    if (!s || s->deferred) {
        txt_printf(os, 16);
        return 0;
    }
    SessDeferred* d = mem_new<SessDeferred>();
    if (!d) {
        txt_printf(os, 16);
        return 0;
    }
    snprintf(d->host, sizeof d->host, "%.64s", host);
    memcpy(d->line, s->line, sizeof d->line);
    d->line[sizeof d->line - 1] = 0;
    d->tick = g_ticks;
    s->deferred = d;
    s->flags |= SF_RESOLVING;
    txt_printf(os, 25, d->host);
    sess_uplink_flush(s);
    return 0;
}
