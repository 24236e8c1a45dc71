// Small port operations other layers use: lookup with a message, the send
// operation chosen at start, the address text, the backlog, counts by kind
// and the CTEXT file writer.
#include <cstdio>
#include <strings.h>

#include "platform/platform.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/text.h"
#include "net/net.h"
#include "base/ax25_addr.h"
#include "base/text_numbers.h"
#include "link/ax25_tx.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/port.h"

Port* port_get(Out* os, int number) {
    Port* p = port_find(number);
    if (!p) txt_printf(os, TXT_BAD_PORT);
    return p;
}

// The send operation follows the interface's protocol. Drivers not in this
// table (AXIP, AXUDP, AXTCP, AGW, modems ...) install their own through the
// interface's attach at port start.
void port_set_send_hook(Port* p) {
    const Interface* i = p->iface;
    if (!i) return;
    switch (i->protocol) {
    case PR_KISS:
    case PR_DIAL_KISS:
        p->send = kiss_port_send;
        break;
    case PR_HDLC: p->send = hdlc_port_send; break;
    case PR_NETROM: p->send = iface_netrom_port_send; break;
    case PR_ETHER: p->send = eth_port_send_ax25; break;
    case PR_AX25:
        if (i->type == IF_LOOPBACK || i->type == IF_TCP || i->type == IF_UDP) p->send = port_send_iface;
        break;
    default: break;
    }
}

int port_tx_pending(const Port* p) {
    if (!iface_runs_kiss(p->iface)) return 0;
    return kiss_port_backlog(const_cast<Port*>(p));
}

const char* port_addr_text(const Port* p) {
    static char buf[24];
    buf[0] = 0;
    const Interface* i = p->iface;
    if (!i) return buf;
    if (iface_carries_ax25(i)) {
        ax25_addr_to_text(p->portcall, buf);
        return buf;
    }
    switch (i->protocol) {
    case PR_ETHER:
        // An Ethernet port keeps its MAC in the first six bytes of the
        // address field.
        if (i->type == IF_EXTERNAL)
            std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", p->portcall[0], p->portcall[1],
                          p->portcall[2], p->portcall[3], p->portcall[4], p->portcall[5]);
        break;
    case PR_IP: ip_ntoa(buf, p->ipaddress); break;
    default: break;
    }
    return buf;
}

Port* port_find_by_peer(uint32_t addr, int protocol) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface && p->iface->protocol == protocol && p->iplink && p->iplink_addr == addr) return p;
    bool pending = false;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!p->iface || p->iface->protocol != protocol || !p->iplink) continue;
        int32_t a = dns_resolve(p->iplink);
        if (a == 0) {
            pending = true;
            continue;
        }
        if (a == -1) continue;
        p->iplink_addr = static_cast<uint32_t>(a);
        if (p->iplink_addr == addr) return p;
    }
    return pending ? nullptr : PORT_PEER_NONE;
}

int port_count_by_type(PortTypeCounts* out) {
    *out = PortTypeCounts{};
    int n = 0;
    for (Port* p = g_ports; p; p = list_next(p), n++) {
        const Interface* i = p->iface;
        int t = i ? i->type : 0;
        int pr = i ? i->protocol : 0;
        if (t == IF_ASYNC) out->async++;
        else if (t == IF_LOOPBACK || t == IF_INTERNAL) out->loop_internal++;
        else if (t == IF_EXTERNAL) out->external++;
        else if (t == IF_AGW) out->agw++;
        else if (pr == PR_AXIP || pr == PR_AXUDP || pr == PR_AXTCP) out->ip_links++;
        else out->others++;
    }
    return n;
}

int port_iplink_dup(const Port* port, const char* text) {
    int protocol = port->iface ? port->iface->protocol : -1;
    for (const Port* p = g_ports; p; p = list_next(p))
        if (p != port && p->iface && p->iface->protocol == protocol && p->iplink &&
            strcasecmp(p->iplink, text) == 0)
            return -1;
    return 0;
}

int port_ctext_save(int number, const Mbuf* list) {
    char name[32];
    std::snprintf(name, sizeof name, "CTEXT%d.SYS", number);
    FILE* f = plat_rewrite_open(name, "w");
    if (!f) return -1;
    for (const Mbuf* b = list; b; b = list_next(b)) {
        const char* line = reinterpret_cast<const char*>(b->data);
        for (int k = 0; k < b->count && line[k]; k++) std::fputc(line[k] == '\r' ? '\n' : line[k], f);
    }
    return plat_rewrite_close(f, name);
}
