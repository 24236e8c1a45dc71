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

const ConfigKeyword g_port_table[] = {
    {"applmask", 1, 0, 65535},
    {"aprspath", 2, 1, 160},
    {"bcast", 2, 1, 255},
    {"bcfrom", 2, 1, 255},
    {"beacon", 2, 1, 255},
    {"beaconinterval", 1, 0, 65535},
    {"cflags", 1, 0, 65535},
    {"channel", 6, 'A', 'P'},
    {"chatalias", 2, 2, 6},
    {"chatcall", 5, 2, 9},
    {"ctext", 2, 1, 65535},
    {"ctflags", 1, 0, 65535},
    {"cwid", 2, 1, 255},
    {"dhcp", 1, 0, 1},
    {"digiflag", 1, 0, 65535},
    {"digiport", 1, 0, 65535},
    {"dyndns", 1, 0, 1},
    {"endport", 0, 0, 0},
    {"exclude", 2, 1, 65535},
    {"fec", 1, 0, 1},
    {"frack", 1, 0, 65535},
    {"frequency", 1, 0, 2147483647},
    {"fulldup", 1, 0, 255},
    {"id", 2, 1, 255},
    {"idpath", 2, 1, 255},
    {"idtext", 2, 1, 65535},
    {"initstr", 2, 1, 255},
    {"interfacenum", 1, 1, 65535},
    {"interlock", 1, 0, 65535},
    {"ipaddress", 4, 0, 0},
    {"iplink", 2, 1, 127},
    {"keepalive", 1, 0, 65535},
    {"learn", 1, 0, 1},
    {"maxframe", 1, 0, 63},
    {"maxhops", 1, 0, 30},
    {"maxtt", 1, 0, 65535},
    {"maxtxhops", 1, 0, 30},
    {"mheard", 2, 1, 2},
    {"mhflags", 1, 0, 65535},
    {"mhsize", 1, 0, 200},
    {"minqual", 1, 0, 255},
    {"mintxqual", 1, 0, 255},
    {"netmask", 4, 0, 0},
    {"nodesinterval", 1, 0, 65535},
    {"paclen", 1, 0, 256},
    {"peer", 2, 1, 127},
    {"persist", 1, 0, 255},
    {"pipe", 2, 1, 255},
    {"pipeflag", 1, 0, 65535},
    {"pmsalias", 2, 2, 6},
    {"pmscall", 5, 2, 9},
    {"portalias", 2, 2, 6},
    {"portalias2", 2, 2, 6},
    {"portcall", 5, 2, 9},
    {"proxy", 2, 1, 255},
    {"quality", 1, 0, 511},
    {"qualadjust", 1, 0, 255},
    {"resptime", 1, 1, 65535},
    {"retries", 1, 0, 65535},
    {"rfbauds", 1, 0, 65535},
    {"sesslimit", 1, 0, 65535},
    {"slottime", 1, 0, 2550},
    {"softdcd", 1, 0, 1},
    {"sysop", 1, 0, 1},
    {"txdelay", 1, 0, 2550},
    {"txok", 1, 0, 65535},
    {"txport", 1, 0, 65535},
    {"txtail", 1, 0, 65535},
    {"udplocal", 1, 0, 65535},
    {"udpremote", 1, 0, 65535},
    {"unproto", 2, 1, 255},
    {"users", 1, 0, 65535},
    {"validcalls", 2, 1, 255},
    {"l3peer", 5, 2, 9},
    {nullptr, 0, 0, 0},
};
enum PortKeyword {
    PK_APPLMASK,
    PK_APRSPATH,
    PK_BCAST,
    PK_BCFROM,
    PK_BEACON,
    PK_BEACONINTERVAL,
    PK_CFLAGS,
    PK_CHANNEL,
    PK_CHATALIAS,
    PK_CHATCALL,
    PK_CTEXT,
    PK_CTFLAGS,
    PK_CWID,
    PK_DHCP,
    PK_DIGIFLAG,
    PK_DIGIPORT,
    PK_DYNDNS,
    PK_ENDPORT,
    PK_EXCLUDE,
    PK_FEC,
    PK_FRACK,
    PK_FREQUENCY,
    PK_FULLDUP,
    PK_ID,
    PK_IDPATH,
    PK_IDTEXT,
    PK_INITSTR,
    PK_INTERFACENUM,
    PK_INTERLOCK,
    PK_IPADDRESS,
    PK_IPLINK,
    PK_KEEPALIVE,
    PK_LEARN,
    PK_MAXFRAME,
    PK_MAXHOPS,
    PK_MAXTT,
    PK_MAXTXHOPS,
    PK_MHEARD,
    PK_MHFLAGS,
    PK_MHSIZE,
    PK_MINQUAL,
    PK_MINTXQUAL,
    PK_NETMASK,
    PK_NODESINTERVAL,
    PK_PACLEN,
    PK_PEER,
    PK_PERSIST,
    PK_PIPE,
    PK_PIPEFLAG,
    PK_PMSALIAS,
    PK_PMSCALL,
    PK_PORTALIAS,
    PK_PORTALIAS2,
    PK_PORTCALL,
    PK_PROXY,
    PK_QUALITY,
    PK_QUALADJUST,
    PK_RESPTIME,
    PK_RETRIES,
    PK_RFBAUDS,
    PK_SESSLIMIT,
    PK_SLOTTIME,
    PK_SOFTDCD,
    PK_SYSOP,
    PK_TXDELAY,
    PK_TXOK,
    PK_TXPORT,
    PK_TXTAIL,
    PK_UDPLOCAL,
    PK_UDPREMOTE,
    PK_UNPROTO,
    PK_USERS,
    PK_VALIDCALLS,
    PK_L3PEER,
    PK_COUNT
};
static_assert(PK_COUNT == 74, "port keyword table and its enum differ");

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

static int set_text(char** field, const char* value) {
    char* t = mem_strdup(value);
    if (!t) return util_fail("Not enough memory");
    mem_free(*field);
    *field = t;
    return 0;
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
        if (port_listen_call(p, w, 27, 0) < 0) return -1;
    return 0;
}

// Service of the port's own calls: 2 with languages on, else 0.
static int own_service() { return (g_mode & MODE_LANGUAGES) ? 2 : 0; }

static int set_unproto(Port* p, const char* value) {
    Ax25Path path{};
    if (ax25_path_from_text(&path, value) < 0) return util_fail("Bad or missing callsign");
    p->unproto = path;
    return 0;
}

static int set_mheard(Port* p, const char* value) {
    if (std::toupper(static_cast<unsigned char>(value[0])) == 'Y' && !value[1]) {
        p->mhsize = 0;
        p->flags |= PORT_MHEARD;
        return 0;
    }
    for (const char* c = value; *c; c++)
        if (!std::isdigit(static_cast<unsigned char>(*c))) return cfg_error_text(CFG_INVALID);
    int n = std::atoi(value);
    if (cfg_check_range(0, n, 50) < 0) return -1;
    p->mhsize = static_cast<uint8_t>(n);
    if (n) p->flags |= PORT_MHEARD;
    return 0;
}

static int set_pipe(Port* p, const char* value) {
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", value);
    char* words[6];
    int n = 0;
    for (char* w = std::strtok(copy, " \t"); w && n < 6; w = std::strtok(nullptr, " \t")) words[n++] = w;
    if (n == 0) return cfg_error_text(CFG_MISSING);
    return port_set_pipe(p, std::atoi(words[0]), n - 1, words + 1);
}

static void set_flag(Port* p, uint32_t flag, long n) {
    if (n) p->flags |= flag;
}

int port_config_keyword(Port* p, const char* keyword, const char* value) {
    int k = cfg_find(g_port_table, keyword);
    if (k < 0 || k == PK_BEACONINTERVAL || k == PK_MHSIZE) {
        cfg_bad_block_param("PORT");
        return -1;
    }
    int rc = cfg_check_value(&g_port_table[k], value);
    if (rc < 0) return cfg_error_text(rc);
    long n = std::atol(value);
    uint16_t n16 = static_cast<uint16_t>(n);
    uint8_t n8 = static_cast<uint8_t>(n);
    switch (k) {
    case PK_APPLMASK: p->applmask = n8; break;
    case PK_APRSPATH: return set_text(&p->aprspath, value);
    case PK_BCAST: return cfg_parse_calls(&p->bcast, value);
    case PK_BCFROM: return cfg_parse_calls(&p->bcfrom, value);
    case PK_BEACON: return set_text(&p->beacon, value);
    case PK_CFLAGS: p->cflags = n8; break;
    case PK_CHANNEL: p->channel = std::toupper(static_cast<unsigned char>(value[0])) - 'A'; break;
    case PK_CHATALIAS: case PK_CHATCALL:
        if (!(g_mode & MODE_CHAT)) break;
        return port_listen_call(p, value, 10, k == PK_CHATALIAS ? 1 : 0);
    case PK_PMSALIAS: case PK_PMSCALL:
        if (!(g_mode & MODE_PMS)) break;
        return port_listen_call(p, value, 11, k == PK_PMSALIAS ? 1 : 0);
    case PK_CTEXT: return cfg_text_add_line(&p->ctext, value) < 0 ? util_fail("Not enough memory") : 0;
    case PK_CTFLAGS: p->ctflags = n16; break;
    case PK_CWID: return port_set_cwid(p, value);
    case PK_DHCP: set_flag(p, PORT_DHCP, n); break;
    case PK_DIGIFLAG: p->digiflag = n16; break;
    case PK_DIGIPORT: p->digiport = n8; break;
    case PK_DYNDNS: set_flag(p, PORT_DYNDNS, n); break;
    case PK_ENDPORT: return port_start(p);
    case PK_EXCLUDE: return cfg_parse_calls(&p->exclude, value);
    case PK_FEC: p->fec = n8; break;
    case PK_FRACK: p->frack = n16; break;
    case PK_FREQUENCY:
        if (n <= 999) return util_fail("Frequency must be in Hz!");
        p->frequency = static_cast<uint32_t>(n);
        break;
    case PK_FULLDUP: p->fulldup = n8; break;
    case PK_ID: return set_text(&p->id, value);
    case PK_IDPATH: return set_text(&p->idpath, value);
    case PK_IDTEXT:
        mbuf_free_chain(&p->idtext);
        return cfg_text_add_line(&p->idtext, value) < 0 ? util_fail("Not enough memory") : 0;
    case PK_INITSTR:
        // Only a serial line that is open can take the hang-up and the text.
        if (!p->iface) return util_fail("Define INTERFACENUM first");
        return asy_send_initstr(p->iface, value) < 0 ? -1 : 0;
    case PK_INTERFACENUM: {
        Interface* i = iface_find(static_cast<int>(n));
        if (!i) return util_fail("No such interface");
        p->iface = i;
        p->iface_number = static_cast<int>(n);
        break;
    }
    case PK_INTERLOCK: p->interlock = n8; break;
    case PK_IPADDRESS: cfg_parse_ipv4(value, &p->ipaddress); break;
    case PK_IPLINK: return set_text(&p->iplink, value);
    case PK_KEEPALIVE: p->keepalive = p->keepalive_left = n16; break;
    case PK_LEARN: set_flag(p, PORT_LEARN, n); break;
    case PK_MAXFRAME: p->maxframe = static_cast<uint8_t>(n & 0x3F); break;
    case PK_MAXHOPS: p->maxhops = n8; break;
    case PK_MAXTT: p->maxtt = n16; break;
    case PK_MAXTXHOPS: p->maxtxhops = n8; break;
    case PK_MHEARD: return set_mheard(p, value);
    case PK_MHFLAGS: p->mhflags = n8; break;
    case PK_MINQUAL: p->minqual = n8; break;
    case PK_MINTXQUAL: p->mintxqual = n8; break;
    case PK_NETMASK: cfg_parse_ipv4(value, &p->netmask); break;
    case PK_NODESINTERVAL: p->nodesinterval = n16; break;
    case PK_PACLEN: p->paclen = n16; break;
    case PK_PEER:
        return mbuf_enqueue_copy(&p->peers, value, static_cast<int>(std::strlen(value)) + 1) ? 0
                                                                                              : util_fail("Not enough memory");
    case PK_PERSIST: p->persist = n8; break;
    case PK_PIPE: return set_pipe(p, value);
    case PK_PIPEFLAG: p->pipeflag = n16; break;
    case PK_PORTALIAS:
        if (!p->portalias[0] && cfg_check_call(p->portalias, value) < 0) return -1;
        return port_listen_call(p, value, own_service(), 5);
    case PK_PORTALIAS2:
        if (cfg_check_call(p->portalias2, value) < 0) return -1;
        return port_listen_call(p, value, 0, 5);
    case PK_PORTCALL:
        if (!p->portcall[0]) return cfg_check_call(p->portcall, value);
        return port_listen_call(p, value, own_service(), 4);
    case PK_PROXY: return port_config_calls(p, value);
    case PK_QUALITY:
        p->quality = static_cast<uint8_t>(n & 0xFF);
        set_flag(p, PORT_QUALITY_HIGH, n >= 256);
        break;
    case PK_QUALADJUST: p->qualadjust = n8; break;
    case PK_RESPTIME: p->resptime = n16; break;
    case PK_RETRIES: p->retries = n8; break;
    case PK_RFBAUDS: p->speed = static_cast<uint16_t>(n / 100); break;
    case PK_SESSLIMIT: p->sesslimit = n8; break;
    case PK_SLOTTIME: p->slottime = n16; break;
    case PK_SOFTDCD: set_flag(p, PORT_SOFTDCD, n); break;
    case PK_SYSOP: set_flag(p, PORT_SYSOP, n); break;
    case PK_TXDELAY: p->txdelay = n16; break;
    case PK_TXOK: p->txok = n8; break;
    case PK_TXPORT: p->txport = n8; break;
    case PK_TXTAIL: p->txtail = n16; break;
    case PK_UDPLOCAL: p->udplocal = n16; break;
    case PK_UDPREMOTE: p->udpremote = n16; break;
    case PK_UNPROTO: return set_unproto(p, value);
    case PK_USERS: p->users = n8; break;
    case PK_VALIDCALLS: return cfg_parse_calls(&p->validcalls, value);
    case PK_L3PEER: cfg_first_word(p->l3peer, 9, value); break;
    default: cfg_bad_block_param("PORT"); return -1;
    }
    return 0;
}

// Step 10 of the start, by interface type: async and external ports are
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
    if (ax25_listen_add(&p->registry, p->portcall, LISTEN_CONNECT, own_service(), nullptr, 0, 6) == -2)
        return util_fail("Not enough memory");
    if (!p->portalias[0] && cfg_check_call(p->portalias, g_nodealias) < 0) return util_fail("Bad NodeAlias");
    if (ax25_listen_add(&p->registry, p->portalias, LISTEN_CONNECT, own_service(), nullptr, 0, 7) == -2)
        return util_fail("Not enough memory");
    if (ax25_addr_compare(p->portcall, g_nodecall_addr) != 2) p->flags |= PORT_OWN_CALL;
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
