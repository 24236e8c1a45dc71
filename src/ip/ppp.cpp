// The PPP link of an interface: HDLC-like framing on a serial line (or whole
// frames on a frame interface), the frame check sequence, sorting frames to
// IPv4 and the three negotiation machines, the idle timer, the log and the
// PPP command.
#include "ip/ppp.h"
#include "base/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/dun.h"
#include "ip/ip.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "link/port.h"

namespace {
constexpr uint32_t PCAP_LINK_PPP = 50; // PPP in HDLC-like framing
constexpr int FRAME_MAX = PPP_MRU_MAX + 8;
constexpr uint8_t RX_NORMAL = 0, RX_ESCAPED = 1, RX_DISCARD = 2;
const char* const k_log_file = "ppplog.txt";

// One link per interface number.
PppLink* s_links[256];

bool serial(const Interface* i) {
    return i && i->type == IF_ASYNC;
}

const LcpOptions* lcp_local(const PppLink* l) {
    const LcpBlock* b = lcp_block(l);
    return b && l->fsm[PPP_M_LCP].state == PPPS_OPENED ? &b->local_work : nullptr;
}

bool has(const LcpOptions* o, int type) {
    return o && (o->flags & lcp_bit(type));
}

// The capture always shows address, control and a two-byte protocol, so
// that every reader of link type 50 decodes it whatever was negotiated.
void capture(uint16_t protocol, const uint8_t* info, int length) {
    if (!(g_log_flags & LOGF_CAPTURE)) return;
    uint8_t buf[FRAME_MAX];
    if (length > FRAME_MAX - 4) length = FRAME_MAX - 4;
    buf[0] = 0xFF;
    buf[1] = 0x03;
    buf[2] = static_cast<uint8_t>(protocol >> 8);
    buf[3] = static_cast<uint8_t>(protocol);
    std::memcpy(buf + 4, info, static_cast<size_t>(length));
    log_pcap(PCAP_LINK_PPP, buf, 4 + length);
}

void idle_expired(void* arg) {
    auto* l = static_cast<PppLink*>(arg);
    char text[48];
    std::snprintf(text, sizeof text, "Interface %d PPP timeout", l->iface->number);
    ppp_link_log(l, 1, text);
    // An idle call is hung up, not only left without PPP.
    if (l->iface->protocol == PR_DIAL_PPP)
        dun_line_finished(l->iface);
    else
        ppp_stop(l->iface);
}

void finish_expired(void* arg) {
    dun_line_finished(static_cast<PppLink*>(arg)->iface);
}

void proto_close(Interface* i) {
    ppp_detach(i);
}

int idle_secs(const PppLink* l) {
    return static_cast<int>((l->idle_ticks * 55 + 500) / 1000);
}
} // namespace

PppLink* ppp_link(const Interface* iface) {
    return iface ? s_links[iface->number] : nullptr;
}

void ppp_link_log(const PppLink* l, int level, const char* text) {
    if (l->log_level >= level) log_to_file(k_log_file, text);
}

void ppp_log(const PppFsm* f, const char* text) {
    const PppLink* l = f->link;
    char line[300];
    std::snprintf(line, sizeof line, "%s %d: [%s] %.200s", f->ops->name,
                  l->iface ? l->iface->number : 0, ppp_state_name(f->state), text);
    log_to_file(k_log_file, line);
}

int ppp_attach(Port* port, int idle_seconds) {
    Interface* i = port ? port->iface : nullptr;
    if (!i) return -1;
    if (s_links[i->number]) return PPP_ERR_EXISTS;
    auto* l = static_cast<PppLink*>(mem_alloc(sizeof(PppLink)));
    if (!l) return PPP_ERR_NOMEM;
    std::memset(l, 0, sizeof *l);
    l->port = port;
    l->iface = i;
    int mtu = i->mtu > PPP_MRU_MAX ? PPP_MRU_MAX : i->mtu;
    l->rxsize = static_cast<uint16_t>((mtu > PPP_MRU_DEFAULT ? mtu : PPP_MRU_DEFAULT) + 8);
    l->rxbuf = static_cast<uint8_t*>(mem_alloc(l->rxsize));
    if (!l->rxbuf) {
        mem_free(l);
        return PPP_ERR_NOMEM;
    }
    s_links[i->number] = l;
    if (lcp_init(l) < 0 || pap_init(l) < 0 || ipcp_init(l) < 0) {
        ppp_detach(i);
        return -1;
    }
    l->idle_ticks = (static_cast<uint32_t>(idle_seconds) * 1000 + 28) / 55;
    l->idle_enabled = idle_seconds != 0;
    l->idle.duration = l->idle_ticks;
    l->idle.callback = idle_expired;
    l->idle.arg = l;
    l->finish.duration = 1;
    l->finish.callback = finish_expired;
    l->finish.arg = l;
    iface_install_ops(i, {.proto_close = proto_close});
    return 0;
}

void ppp_detach(Interface* i) {
    PppLink* l = ppp_link(i);
    if (!l) return;
    timer_stop(&l->idle);
    timer_stop(&l->finish);
    // IPCP first: its free puts the port's address back.
    for (int m = PPP_MACHINES - 1; m >= 0; m--) {
        PppFsm* f = &l->fsm[m];
        timer_stop(&f->timer);
        if (f->options && f->ops && f->ops->free)
            f->ops->free(f);
        else
            mem_free_ptr(f->options);
        f->options = nullptr;
    }
    mem_free_ptr(l->rxbuf);
    if (i->ops.rx_byte == ppp_rx_byte) i->ops.rx_byte = nullptr;
    if (i->ops.rx_frame == ppp_rx_frame) i->ops.rx_frame = nullptr;
    if (i->ops.proto_close == proto_close) i->ops.proto_close = nullptr;
    s_links[i->number] = nullptr;
    mem_free(l);
}

int ppp_start(Port* port) {
    Interface* i = port ? port->iface : nullptr;
    PppLink* l = ppp_link(i);
    if (!l) return -1;
    char text[48];
    std::snprintf(text, sizeof text, "PPP %d started", i->number);
    ppp_link_log(l, 1, text);
    if (serial(i))
        i->ops.rx_byte = ppp_rx_byte;
    else
        i->ops.rx_frame = ppp_rx_frame;
    for (PppFsm& f : l->fsm)
        ppp_fsm_open(&f);
    if (l->idle_enabled) timer_start(&l->idle);
    // A directly wired line has no carrier to wait for: it is up as soon as
    // PPP runs on it. A dial-up line follows its carrier.
    if (i->protocol != PR_DIAL_PPP) ppp_phys_state(i, 1);
    return 0;
}

void ppp_start_all(int (*run_file)(const char* path)) {
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!p->iface || p->iface->protocol != PR_PPP || !p->iface->up || ppp_link(p->iface))
            continue;
        if (ppp_attach(p, 0) != 0) continue;
        char name[24];
        std::snprintf(name, sizeof name, "ppphost.%u", p->number);
        if (run_file) run_file(name);
        ppp_start(p);
    }
}

void ppp_phys_state(Interface* i, int up) {
    PppLink* l = ppp_link(i);
    if (!l || l->phys == (up ? 1 : 0)) return;
    l->phys = up ? 1 : 0;
    char text[40];
    std::snprintf(text, sizeof text, "Physical layer %s", up ? "up" : "down");
    ppp_link_log(l, 2, text);
    if (!up) {
        ppp_stop(i);
        return;
    }
    l->phase = PPP_ESTABLISH;
    ppp_fsm_up(&l->fsm[PPP_M_LCP]);
}

void ppp_stop(Interface* i) {
    PppLink* l = ppp_link(i);
    if (!l) return;
    ppp_fsm_down(&l->fsm[PPP_M_LCP]);
    char text[48];
    std::snprintf(text, sizeof text, "Interface %d PPP stopped", i->number);
    ppp_link_log(l, 1, text);
    ppp_detach(i);
    if (i->protocol != PR_PPP) {
        // A modem line again, free for the next caller.
        iface_dial_mode(i, PR_MODEM);
    }
}

void ppp_finish_later(PppLink* l) {
    timer_start(&l->finish);
}

void ppp_idle_kick(PppLink* l, uint16_t protocol) {
    // Echo and other LCP traffic does not keep an idle link alive.
    if (l->idle_enabled && protocol != PPP_LCP) timer_start(&l->idle);
}

int ppp_stuff(const uint8_t* frame, int length, uint32_t accm, uint8_t* out) {
    int n = 0;
    out[n++] = PPP_FLAG;
    for (int k = 0; k < length; k++) {
        uint8_t c = frame[k];
        if (c == PPP_FLAG || c == PPP_ESCAPE || (c < 0x20 && (accm & (1u << c)))) {
            out[n++] = PPP_ESCAPE;
            out[n++] = static_cast<uint8_t>(c ^ PPP_TRANS);
        } else {
            out[n++] = c;
        }
    }
    out[n++] = PPP_FLAG;
    return n;
}

int ppp_send(PppLink* l, uint16_t protocol, const uint8_t* data, int length) {
    Interface* i = l->iface;
    if (!i || length < 0 || length > PPP_MRU_MAX) return PPP_ERR_NOMEM;
    ppp_idle_kick(l, protocol);
    // LCP always goes out in full, with every control character escaped:
    // the peer may not have agreed to anything yet.
    const LcpBlock* b = lcp_block(l);
    const LcpOptions* r = protocol == PPP_LCP || !b ? nullptr : &b->remote_work;
    uint8_t frame[FRAME_MAX];
    int n = 0;
    bool acfc = has(r, LCP_ACFC);
    if (!acfc) {
        frame[n++] = 0xFF;
        frame[n++] = 0x03;
    }
    if (has(r, LCP_PFC) && protocol < 0xFF) {
        frame[n++] = static_cast<uint8_t>(protocol);
    } else {
        frame[n++] = static_cast<uint8_t>(protocol >> 8);
        frame[n++] = static_cast<uint8_t>(protocol);
    }
    std::memcpy(frame + n, data, static_cast<size_t>(length));
    n += length;
    uint16_t fcs = net_crc16_fcs(frame, n);
    frame[n++] = static_cast<uint8_t>(fcs);
    frame[n++] = static_cast<uint8_t>(fcs >> 8);
    if (l->port) {
        util_counter_add(&l->port->cnt.bytes_sent, static_cast<uint32_t>(n));
        mon_frame(l->port, MON_KIND_PPP | MON_SENT, frame, n);
    }
    capture(protocol, data, length);
    if (!i->ops.send) return PPP_ERR_NOMEM;
    if (!serial(i)) return i->ops.send(i, frame, n) < 0 ? PPP_ERR_NOMEM : 0;
    auto* out = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(2 * n + 2)));
    if (!out) return PPP_ERR_NOMEM;
    uint32_t accm = has(r, LCP_ACCM) ? r->accm : 0xFFFFFFFFu;
    int rc = i->ops.send(i, out, ppp_stuff(frame, n, accm, out));
    mem_free(out);
    return rc < 0 ? PPP_ERR_NOMEM : 0;
}

int ppp_send_ip(Port* port, const uint8_t* datagram, int length) {
    PppLink* l = port ? ppp_link(port->iface) : nullptr;
    if (!l || l->fsm[PPP_M_IPCP].state != PPPS_OPENED) return PPP_ERR_NOT_OPEN;
    // IP fragments to the peer's MRU (ppp_port_mtu); nothing larger goes out.
    if (length > ppp_peer_mru(l)) return IP_ERR_TOO_BIG;
    return ppp_send(l, PPP_IP, datagram, length);
}

void ppp_rx_byte(Interface* i, uint8_t c) {
    PppLink* l = ppp_link(i);
    if (!l) return;
    if (c == PPP_FLAG) {
        // An escape right before a flag aborts the frame.
        bool aborted = l->rxesc != RX_NORMAL;
        int n = l->rxcount;
        l->rxesc = RX_NORMAL;
        l->rxcount = 0;
        if (aborted) {
            if (n) l->dropped++;
            return;
        }
        if (n >= 3) {
            if (l->port) mon_frame(l->port, MON_KIND_PPP, l->rxbuf, n);
            ppp_input(l, l->rxbuf, n);
        }
        return;
    }
    if (l->rxesc == RX_DISCARD) return;
    const LcpOptions* lo = lcp_local(l);
    uint32_t map = has(lo, LCP_ACCM) ? lo->accm : 0xFFFFFFFFu;
    if (c < 0x20 && (map & (1u << c))) return; // inserted by the line, not the peer
    if (l->rxesc == RX_ESCAPED) {
        l->rxesc = RX_NORMAL;
        c ^= PPP_TRANS;
    } else if (c == PPP_ESCAPE) {
        l->rxesc = RX_ESCAPED;
        return;
    }
    if (l->rxcount >= l->rxsize) {
        l->rxesc = RX_DISCARD;
        l->rxcount = 0;
        l->dropped++;
        return;
    }
    l->rxbuf[l->rxcount++] = c;
}

void ppp_rx_frame(Interface* i, const uint8_t* frame, int length) {
    PppLink* l = ppp_link(i);
    if (!l || length < 3) return;
    if (l->port) mon_frame(l->port, MON_KIND_PPP, frame, length);
    ppp_input(l, frame, length);
}

void ppp_input(PppLink* l, const uint8_t* frame, int length) {
    if (length < 3 || !net_crc16_fcs_check(frame, length)) {
        l->bad_fcs++;
        return;
    }
    int n = length - 2;
    if (l->port) util_counter_add(&l->port->cnt.bytes_rcvd, static_cast<uint32_t>(n));
    const LcpOptions* lo = lcp_local(l);
    bool acfc = has(lo, LCP_ACFC), pfc = has(lo, LCP_PFC);
    int k = 0;
    if (n >= 2 && frame[0] == 0xFF && frame[1] == 0x03) {
        k = 2;
    } else if (!acfc || (frame[0] == 0xFF && !pfc)) {
        l->dropped++;
        return;
    }
    // Address/control and the protocol must lie inside what the FCS covers.
    if (k >= n) {
        l->dropped++;
        return;
    }
    uint16_t protocol;
    if (frame[k] & 1) {
        if (!pfc) {
            l->dropped++;
            return;
        }
        protocol = frame[k++];
    } else {
        if (k + 2 > n || !(frame[k + 1] & 1)) {
            l->dropped++;
            return;
        }
        protocol = static_cast<uint16_t>(frame[k] << 8 | frame[k + 1]);
        k += 2;
    }
    const uint8_t* info = frame + k;
    int ilen = n - k;
    capture(protocol, info, ilen);
    ppp_idle_kick(l, protocol);
    switch (protocol) {
    case PPP_IP:
        if (l->fsm[PPP_M_IPCP].state == PPPS_OPENED && l->port)
            ip_input(l->port, info, ilen, IP_LINK_UNICAST);
        else
            l->dropped++;
        return;
    case PPP_IPCP:
        if (l->phase == PPP_NETWORK)
            ppp_fsm_input(&l->fsm[PPP_M_IPCP], info, ilen);
        else
            l->dropped++;
        return;
    case PPP_LCP:
        ppp_fsm_input(&l->fsm[PPP_M_LCP], info, ilen);
        return;
    case PPP_PAP:
        if (l->phase == PPP_AUTHENTICATE || l->phase == PPP_NETWORK)
            pap_input(l, info, ilen);
        else
            l->dropped++;
        return;
    default:
        break;
    }
    // Protocols we do not speak are refused only on an open link; during
    // link establishment they are dropped.
    if (l->fsm[PPP_M_LCP].state != PPPS_OPENED) {
        l->dropped++;
        return;
    }
    uint8_t rej[FRAME_MAX];
    int room = ppp_peer_mru(l) - 6; // our header and the protocol number
    int copy = ilen < room ? ilen : room;
    rej[0] = static_cast<uint8_t>(protocol >> 8);
    rej[1] = static_cast<uint8_t>(protocol);
    std::memcpy(rej + 2, info, static_cast<size_t>(copy));
    ppp_send_ctl(&l->fsm[PPP_M_LCP], PPPC_PROT_REJ, 0, rej, copy + 2);
}

// ---- the PPP command ----
namespace {
int sub_idle(Out* os, PppLink* l, int print, int argc, char** argv) {
    if (argc > 0) {
        long s = std::strtol(argv[0], nullptr, 10);
        if (s < 0) s = 0;
        l->idle_ticks = static_cast<uint32_t>((s * 1000 + 28) / 55);
        l->idle.duration = l->idle_ticks;
        l->idle_enabled = s != 0;
        if (!l->idle_enabled) timer_stop(&l->idle);
    }
    if (print) out_printf(os, "Idle Timeout = %d secs\r", idle_secs(l));
    return 0;
}

int sub_log(Out* os, PppLink* l, int print, int argc, char** argv) {
    if (argc > 0) {
        long v = std::strtol(argv[0], nullptr, 10);
        l->log_level = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    if (print) out_printf(os, "logging level = %u\r", l->log_level);
    return 0;
}

struct SubRow {
    const char* name;
    int (*handler)(Out* os, PppLink*, int print, int argc, char** argv);
};
constexpr SubRow k_subs[] = {
    {"idle", sub_idle}, {"ipcp", ipcp_cmd}, {"lcp", lcp_cmd}, {"log", sub_log}, {"pap", pap_cmd}};
} // namespace

int ppp_subcmd_run(Out* os, PppLink* l, int print, int argc, char** argv) {
    if (argc >= 1)
        for (const SubRow& r : k_subs)
            if (strcasecmp(argv[0], r.name) == 0)
                return r.handler(os, l, print, argc - 1, argv + 1);
    if (print) {
        out_puts(os, "subcmds:");
        for (const SubRow& r : k_subs)
            out_printf(os, " %s", r.name);
        out_puts(os, "\r");
    }
    return -1;
}

int ppp_subcmd_side(Out* os, const char* name, int print, int argc, char** argv) {
    if (print) out_puts(os, name);
    if (argc < 1 || (strcasecmp(argv[0], "local") != 0 && strcasecmp(argv[0], "remote") != 0)) {
        if (print) out_puts(os, "subcmds: local remote\r");
        return -1;
    }
    return strcasecmp(argv[0], "local") == 0 ? 1 : 0;
}

int ppp_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 3) {
        txt_printf(ctx.out, TXT_SYNTAX, "PPP <portnum> <idle | ipcp | lcp | log | pap> ...");
        return 0;
    }
    Port* p = port_find(std::atoi(argv[1]));
    if (!p) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    Interface* i = p->iface;
    PppLink* l = ppp_link(i);
    if (!i || (i->protocol != PR_PPP && i->protocol != PR_DIAL_PPP) || !l) {
        out_printf_colour(ctx.out, COL_ERROR, "Not a ppp port!\r");
        return 0;
    }
    out_printf(ctx.out, "Port %u PPP ", p->number);
    ppp_subcmd_run(ctx.out, l, 1, argc - 2, argv + 2);
    return 0;
}
