#include "link/port.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/ax25_addr.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/rs_fec.h"
#include "net/net.h"

Port* g_ports;
static int s_port_count;

Port* port_find(int number) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->number == number) return p;
    return nullptr;
}

int port_count() { return s_port_count; }

static int compare_number(const void* a, const void* b) {
    return static_cast<const Port*>(a)->number - static_cast<const Port*>(b)->number;
}

Port* port_alloc(int number) {
    Port* p = mem_new<Port>();
    if (!p) return nullptr;
    p->idpath = mem_strdup("ID");
    if (!p->idpath) {
        mem_free(p);
        return nullptr;
    }
    p->number = number;
    p->maxframe = 3;
    p->paclen = 256;
    p->txdelay = 300;
    p->txtail = 30;
    p->slottime = 100;
    p->frack = 7000;
    p->resptime = 1500;
    p->persist = 64;
    p->retries = 10;
    p->digiflag = 7;
    p->quality = 10;
    p->minqual = static_cast<uint8_t>(g_cfg.min_qual);
    p->maxtt = static_cast<uint16_t>(g_cfg.max_tt);
    p->maxhops = p->maxtxhops = static_cast<uint8_t>(g_cfg.max_hops);
    p->txok = 1;
    p->users = 255;
    p->sesslimit = 255;
    p->mhsize = 15;
    p->mhflags = 255;
    p->pipeflag = 3;
    p->speed = 12;
    p->ipaddress = 0xFFFFFFFFu;
    p->udplocal = p->udpremote = 93;
    p->applmask = 255;
    p->ctflags = static_cast<uint32_t>(g_cfg.ct_flags);
    p->nodesinterval = 0xFFFF;
    p->cflags = 3;
    p->t3_ms = static_cast<uint32_t>(g_cfg.t3_ms);
    list_insert_sorted(&g_ports, p, compare_number);
    s_port_count++;
    return p;
}

Port* port_new(int number) {
    if (number <= 0 || number > 255) {
        util_set_error("Invalid port number\r");
        return nullptr;
    }
    if (port_find(number)) {
        util_set_error("Duplicate port\r");
        return nullptr;
    }
    Port* p = port_alloc(number);
    if (!p) util_set_error("Not enough memory");
    return p;
}

void port_free(Port* p) {
    // Links keep a pointer to their port: they go with it.
    l2_port_drop_links(p);
    if (p->iface && p->channel >= 0 && p->channel < 16 && p->iface->chan_port[p->channel] == p->number)
        p->iface->chan_port[p->channel] = 0;
    for (CallListEntry** l : {&p->validcalls, &p->exclude, &p->bcast, &p->bcfrom, &p->pipe_filter})
        list_free_all(l);
    ax25_listen_free_all(&p->registry);
    mh_port_free(p);
    for (Mbuf** l : {&p->ctext, &p->idtext, &p->peers}) mbuf_free_chain(l);
    for (char** t : {&p->iplink, &p->id, &p->idpath, &p->aprspath, &p->beacon}) mem_free_ptr(*t);
    list_remove(&g_ports, p);
    mem_free(p);
    s_port_count--;
}

void port_free_all() {
    while (g_ports) port_free(g_ports);
}

void port_iface_free_all() {
    iface_stop_all();
    port_free_all();
    iface_free_all();
}

void port_measure_load(uint32_t elapsed) {
    if (elapsed == 0) return;
    for (Port* p = g_ports; p; p = list_next(p)) {
        // A busy count above the interval reads as a full channel, not as a
        // wrapped byte.
        uint64_t tx = static_cast<uint64_t>(p->tx_busy_ticks) * 100 / elapsed;
        uint64_t rx = static_cast<uint64_t>(p->rx_busy_ticks) * 100 / elapsed;
        p->tx_load = static_cast<uint8_t>(tx > 100 ? 100 : tx);
        p->rx_load = static_cast<uint8_t>(rx > 100 ? 100 : rx);
        p->tx_busy_total += p->tx_busy_ticks;
        p->rx_busy_total += p->rx_busy_ticks;
        p->tx_busy_ticks = p->rx_busy_ticks = 0;
        if (p->tx_load > p->tx_load_peak) p->tx_load_peak = p->tx_load;
        if (p->rx_load > p->rx_load_peak) p->rx_load_peak = p->rx_load;
    }
}

int port_is_virtual(const Port* p) {
    const Interface* i = p->iface;
    if (!i) return 0;
    if (i->protocol == PR_AXIP || i->protocol == PR_AXUDP || i->protocol == PR_AXTCP) return 1;
    int t = i->type;
    return t == IF_LOOPBACK || t == IF_EXTERNAL || t == IF_INTERNAL || t == IF_TUN || t == IF_UDP;
}

int port_speed_factor(const Port* p) {
    int t = p->iface ? p->iface->type : 0;
    if (t == IF_EXTERNAL || t == IF_AXIP || t == IF_AXUDP || t == IF_AXTCP || t == IF_TCP || t == IF_TUN ||
        t == IF_UDP)
        return 10000;
    if (t == IF_INTERNAL) return 100000;
    return p->speed ? p->speed * 5 : 60;
}

int port_mru(const Port* p) { return p->iface ? p->iface->mtu : 0; }

int port_set_cwid(Port* p, const char* text) {
    size_t n = std::strlen(text);
    if (n < 1 || n > 8) return util_fail("Bad CWID length");
    for (const char* c = text; *c; c++)
        if (*c != '/' && !std::isalnum(static_cast<unsigned char>(*c))) return util_fail("Invalid character in CWID");
    std::snprintf(p->cwid, sizeof p->cwid, "%s", text);
    return 0;
}

int port_set_pipe(Port* p, int target, int argc, char** argv) {
    p->pipe_port = static_cast<uint8_t>(target);
    if (target == 0) {
        list_free_all(&p->pipe_filter);
        return 0;
    }
    if (argc > 0) {
        list_free_all(&p->pipe_filter);
        for (int i = 0; i < argc; i++) cfg_parse_calls(&p->pipe_filter, argv[i]);
    }
    return 0;
}

int port_ctext_load(int number, Mbuf** list) {
    char name[32];
    std::snprintf(name, sizeof name, "CTEXT%d.SYS", number);
    FILE* f = util_fopen_read(name);
    if (!f) return 0;
    char line[256];
    int rc = 0;
    while (std::fgets(line, sizeof line, f)) {
        // A longer line keeps its first 255 characters; the rest of it is
        // skipped, not read as a line of its own.
        if (!std::strchr(line, '\n'))
            for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f)) {
            }
        if (cfg_text_add_line(list, line) < 0) rc = -1;
    }
    std::fclose(f);
    return rc;
}

int port_listen_call(Port* p, const char* text, int service, int flags) {
    uint8_t addr[7];
    if (cfg_check_call(addr, text) < 0) return -1;
    if (ax25_listen_add(&p->registry, addr, LISTEN_CONNECT, service, nullptr, 0, flags) == -2)
        return util_fail("Not enough memory");
    return 0;
}

int port_config_calls(Port* p, const char* text) {
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", text);
    for (char* w = std::strtok(copy, ", \t"); w; w = std::strtok(nullptr, ", \t"))
        if (port_listen_call(p, w, SV_PRXY, 0) < 0) return -1;
    return 0;
}

int port_own_service() { return (g_mode & MODE_LANGUAGES) ? SV_AX25 : 0; }

// The port's attachment by interface type: async and external ports are
// served by the send choice alone, others may attach to their interface.
static int attach_by_type(Port* p) {
    Interface* i = p->iface;
    if (i->type == IF_ASYNC || i->type == IF_EXTERNAL) return 0;
    if (i->type == IF_INTERNAL) {
        p->send = port_send_internal;
        return 0;
    }
    if (i->ops.attach && i->ops.attach(p) < 0) return -1;
    return 0;
}

int port_start(Port* p) {
    if (!p->id || !p->id[0]) return util_fail("Missing PORT ID");
    Interface* i = p->iface;
    if (!i) return util_fail("Define INTERFACE before PORT");
    if (i->protocol == PR_ASCII || i->protocol == PR_MODEM || i->protocol == PR_ETHER) p->channel = 0;
    if (p->channel < 0 || p->channel >= 16) return util_fail("Channel out of range");
    if (i->protocol != PR_AXIP && i->protocol != PR_AXUDP) {
        if (i->chan_port[p->channel]) return util_fail("Channel already in use");
        i->chan_port[p->channel] = static_cast<uint8_t>(p->number);
    }
    port_set_send_hook(p);
    if (!p->portcall[0] && cfg_check_call(p->portcall, g_nodecall) < 0) return util_fail("Bad NodeCall");
    constexpr int OWN = LISTEN_OWN_CALL | LISTEN_PORT_CALL;
    if (ax25_listen_add(&p->registry, p->portcall, LISTEN_CONNECT, port_own_service(), nullptr, 0,
                        OWN) == -2)
        return util_fail("Not enough memory");
    if (!p->portalias[0] && cfg_check_call(p->portalias, g_nodealias) < 0) return util_fail("Bad NodeAlias");
    if (ax25_listen_add(&p->registry, p->portalias, LISTEN_CONNECT, port_own_service(), nullptr, 0,
                        OWN | LISTEN_ANY_SSID) == -2)
        return util_fail("Not enough memory");
    if (ax25_addr_compare(p->portcall, g_nodecall_addr) != AX25_ADDR_SAME)
        p->flags |= PORT_OWN_CALL;
    if (p->ipaddress == 0xFFFFFFFFu) p->ipaddress = (p->flags & PORT_DHCP) ? 0 : g_cfg.ip_address;
    if (p->mhsize == 0) p->mhsize = 15;
    if (attach_by_type(p) < 0) return -1;
    if (p->speed == 0) p->speed = static_cast<uint16_t>(i->speed / 100);
    if (p->speed == 0) p->speed = 12;
    if (p->nodesinterval == 0xFFFF) p->nodesinterval = static_cast<uint16_t>(g_cfg.nodes_interval);
    if ((p->flags & PORT_DHCP) && (!g_iface_services.dhcp_start || g_iface_services.dhcp_start(p) < 0))
        return util_fail("DHCP init failed");
    if (p->fec && rs_fec_set(p, 1) < 0) return -1;
    if (!p->ctext) port_ctext_load(p->number, &p->ctext);
    p->has_radio = !port_is_virtual(p);
    return 1;
}
