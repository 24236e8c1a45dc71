#include "link/iface.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "aprs/aprs.h"
#include "core/config.h"
#include "core/errtext.h"
#include "core/main.h"
#include "core/mbuf.h"
#include "core/mem.h"
#include "link/port.h"

Interface* g_ifaces;

const char* const g_iface_type_names[IF_TYPE_COUNT] = {
    "", "async", "loopback", "external", "drsi", "baycom", "rlc100", "axip", "pc100",
    "pa0hzp", "axudp", "yam", "pc120", "itacard", "internal", "arktill", "agw", "axtcp",
    "tcp", "tun", "udp", "i2c", "ardop", "vara",
};
const char* const g_iface_protocol_names[PR_PROTOCOL_COUNT] = {
    "none", "ascii", "netrom", "kiss", "slip", "ppp", "ether", "hdlc", "axip", "axudp",
    "modem", "tnc2", "dedhost", "ip", "ax25", "axtcp", "tnc", "ardop", "vara", "nrl3",
};

const ConfigKeyword g_iface_table[] = {
    {"applnum", CFG_T_INT, 1, 65535},
    {"channel", CFG_T_CHAR, '@', '`'},
    {"channels", CFG_T_INT, 1, 32},
    {"com", CFG_T_TEXT, 1, 255},
    {"config", CFG_T_TEXT, 1, 127},
    {"endinterface", CFG_T_NONE, 0, 0},
    {"ethaddr", CFG_T_HWADDR, 17, 17},
    {"flow", CFG_T_INT, 0, 3},
    {"id", CFG_T_TEXT, 1, 20},
    {"intnum", CFG_T_INT, 1, 65535},
    {"ioaddr", CFG_T_TEXT, 3, 15},
    {"kissoptions", CFG_T_TEXT, 4, 127},
    {"mtu", CFG_T_INT, 80, 9999},
    {"protocol", CFG_T_TEXT, 2, 20},
    {"radionum", CFG_T_INT, 1, 5},
    {"speed", CFG_T_INT, 110, 115200},
    {"type", CFG_T_TEXT, 2, 20},
    {nullptr, 0, 0, 0},
};
enum {
    IK_APPLNUM, IK_CHANNEL, IK_CHANNELS, IK_COM, IK_CONFIG, IK_END, IK_ETHADDR, IK_FLOW, IK_ID,
    IK_INTNUM, IK_IOADDR, IK_KISSOPTIONS, IK_MTU, IK_PROTOCOL, IK_RADIONUM, IK_SPEED, IK_TYPE,
};

static int fail(const char* text) {
    util_set_error(text);
    return -1;
}

Interface* iface_find(int number) {
    for (Interface* i = g_ifaces; i; i = list_next(i))
        if (i->number == number) return i;
    return nullptr;
}

int iface_count() { return list_count(g_ifaces); }

int iface_port_count(const Interface* iface) {
    int n = 0;
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface == iface) n++;
    return n;
}

static int compare_number(const void* a, const void* b) {
    return static_cast<const Interface*>(a)->number - static_cast<const Interface*>(b)->number;
}

Interface* iface_new(int number) {
    if (number < 1 || number > 255) {
        util_set_error("Number out of range");
        return nullptr;
    }
    if (iface_find(number)) {
        util_set_error("Duplicate interface number");
        return nullptr;
    }
    Interface* i = mem_new<Interface>();
    if (!i) {
        util_set_error("Not enough memory");
        return nullptr;
    }
    i->number = static_cast<uint8_t>(number);
    i->com = -1;
    i->radio = -1;
    list_insert_sorted(&g_ifaces, i, compare_number);
    return i;
}

const char* iface_type_name(int type) {
    static char buf[12];
    if (type >= 1 && type < IF_TYPE_COUNT) return g_iface_type_names[type];
    std::snprintf(buf, sizeof buf, "%d", type);
    return buf;
}

int iface_type_parse(const char* text) {
    for (int t = 1; t < IF_TYPE_COUNT; t++)
        if (strcasecmp(g_iface_type_names[t], text) == 0) return t;
    return 0;
}

int iface_protocol_parse(const char* text) {
    for (int p = 0; p < PR_PROTOCOL_COUNT; p++)
        if (strcasecmp(g_iface_protocol_names[p], text) == 0) return p;
    return -1;
}

int iface_protocol_allowed(int type, int protocol) {
    auto in = [protocol](std::initializer_list<int> set) {
        for (int p : set)
            if (p == protocol) return 1;
        return 0;
    };
    switch (type) {
    case IF_ASYNC:
        return in({PR_ASCII, PR_NETROM, PR_KISS, PR_SLIP, PR_PPP, PR_MODEM, PR_TNC2, PR_DEDHOST, PR_TNC});
    case IF_LOOPBACK:
        return in({PR_NETROM, PR_KISS, PR_SLIP, PR_PPP, PR_ETHER, PR_HDLC, PR_IP, PR_AX25});
    case IF_EXTERNAL: return in({PR_ETHER, PR_IP});
    case IF_DRSI: case IF_BAYCOM: case IF_RLC100: case IF_PC100: case IF_PA0HZP: case IF_YAM:
    case IF_PC120: case IF_ITACARD: case IF_ARKTILL: case IF_AGW:
        return in({PR_AX25});
    case IF_AXIP: return in({PR_AXIP});
    case IF_AXUDP: return in({PR_AXUDP});
    case IF_AXTCP: return in({PR_AXTCP});
    case IF_TCP: case IF_UDP:
        return in({PR_ASCII, PR_NETROM, PR_KISS, PR_SLIP, PR_PPP, PR_ETHER, PR_HDLC, PR_TNC2,
                   PR_IP, PR_AX25, PR_TNC, PR_NRL3});
    case IF_TUN: return in({PR_IP});
    case IF_ARDOP: return in({PR_ARDOP});
    case IF_VARA: return in({PR_VARA});
    default: return 0;
    }
}

static const char* const kKissOpts[] = {"POLLED", "CHECKSUM", "ACKMODE", "SLAVE", "NOPARMS"};

uint8_t iface_kissopt_parse(const char* text) {
    char up[128];
    std::snprintf(up, sizeof up, "%s", text);
    for (char* c = up; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    uint8_t bits = 0;
    for (int i = 0; i < 5; i++)
        if (std::strstr(up, kKissOpts[i])) bits |= static_cast<uint8_t>(1 << i);
    return bits;
}

const char* iface_kissopt_text(uint8_t bits) {
    static char buf[64];
    buf[0] = 0;
    for (int i = 0; i < 5; i++)
        if (bits & (1 << i)) {
            std::strncat(buf, " ", sizeof buf - std::strlen(buf) - 1);
            std::strncat(buf, kKissOpts[i], sizeof buf - std::strlen(buf) - 1);
        }
    return bits ? buf : " NONE";
}

// IOADDR: a dotted quad, else hexadecimal.
static uint32_t parse_ioaddr(const char* value) {
    uint32_t a = 0;
    if (cfg_parse_ipv4(value, &a) == 0) return a;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 16));
}

static int end_block(Interface* i) {
    if (i->type == IF_NONE) return fail("Missing TYPE");
    if (i->mtu == 0) {
        if (g_mode != 0) return fail("Missing MTU");
        i->mtu = (i->type == IF_EXTERNAL || i->type == IF_TUN) ? 1500 : 256;
    }
    int rc = iface_type_init(i);
    if (rc < 0) return rc;
    rc = iface_protocol_init(i);
    if (rc < 0) return rc;
    i->up = 1;
    return 1;
}

int iface_config_line(Interface* i, const char* keyword, const char* value) {
    int k = cfg_find(g_iface_table, keyword);
    if (k < 0) {
        cfg_bad_block_param("INTERFACE");
        return -1;
    }
    int rc = cfg_check_value(&g_iface_table[k], value);
    if (rc < 0) return cfg_error_text(rc);
    long n = std::atol(value);
    switch (k) {
    case IK_APPLNUM: i->ioaddr = static_cast<uint32_t>(n); break;
    case IK_CHANNEL: i->com = std::toupper(static_cast<unsigned char>(value[0])) - 64; break;
    case IK_CHANNELS: i->intnum = static_cast<uint16_t>(n); break;
    case IK_COM:
        mem_free(i->device);
        i->device = mem_strdup(value);
        if (!i->device) return fail("Not enough memory");
        i->com = std::isdigit(static_cast<unsigned char>(value[0])) ? static_cast<int32_t>(n) : 254;
        break;
    case IK_CONFIG:
        if (!mbuf_enqueue_copy(&i->config, value, static_cast<int>(std::strlen(value)) + 1))
            return fail("Not enough memory");
        break;
    case IK_END: return end_block(i);
    case IK_ETHADDR:
        for (int b = 0; b < 6; b++)
            i->ethaddr[b] = static_cast<uint8_t>(std::strtoul(value + 3 * b, nullptr, 16));
        break;
    case IK_FLOW: i->flow |= static_cast<uint8_t>(n); break;
    case IK_ID: std::snprintf(i->descr, sizeof i->descr, "%s", value); break;
    case IK_INTNUM: i->intnum = static_cast<uint16_t>(n); break;
    case IK_IOADDR: i->ioaddr = parse_ioaddr(value); break;
    case IK_KISSOPTIONS:
        if (i->protocol != PR_KISS) return fail("Not a KISS interface!");
        i->kissopts = iface_kissopt_parse(value);
        break;
    case IK_MTU: i->mtu = static_cast<uint16_t>(n); break;
    case IK_PROTOCOL: {
        int p = iface_protocol_parse(value);
        if (p < 0) return fail("Invalid protocol");
        i->protocol = static_cast<uint8_t>(p);
        break;
    }
    case IK_RADIONUM:
        if (!radio_exists(static_cast<int>(n) - 1)) return fail("No such radio");
        i->radio = static_cast<int32_t>(n) - 1;
        break;
    case IK_SPEED: i->speed = static_cast<uint32_t>(n); break;
    case IK_TYPE: i->type = static_cast<uint8_t>(iface_type_parse(value)); break;
    default: break;
    }
    return 0;
}

// Validation of the type's parameters and the type's start. No driver is
// built yet: an interface that passes comes up without operations.
int iface_type_init(Interface* i) {
    int t = i->type;
    if (i->radio >= 0 && t != IF_AGW && t != IF_TCP && t != IF_ARDOP && t != IF_VARA)
        return fail("Interface type doesn't (yet) support RADIO control");
    if (i->protocol != PR_NONE && !iface_protocol_allowed(t, i->protocol))
        return fail("Invalid protocol for interface");
    if ((i->com == -1 && (t == IF_ASYNC || t == IF_UDP)) || (t == IF_YAM && (!i->ioaddr || !i->intnum)))
        return fail("Missing COM");
    bool card = t == IF_DRSI || t == IF_BAYCOM || t == IF_RLC100 || t == IF_PC100 || t == IF_PA0HZP ||
                t == IF_PC120 || t == IF_ITACARD || t == IF_ARKTILL;
    if (i->ioaddr == 0 && (card || t == IF_UDP)) return fail("Missing IOADDR");
    if (i->intnum == 0 && (card || t == IF_UDP || t == IF_TCP)) return fail("Missing INTNUM");
    if (t == IF_INTERNAL) i->protocol = PR_HDLC;
    switch (t) {
    case IF_ASYNC:
        for (Interface* o = g_ifaces; o; o = list_next(o))
            if (o != i && o->type == IF_ASYNC && o->device && i->device && strcasecmp(o->device, i->device) == 0)
                return fail("COM device already in use by another INTERFACE");
        break;
    case IF_EXTERNAL: {
        if (!i->device) return fail("Missing COM");
        static const uint8_t zero[6] = {};
        if (i->protocol == PR_ETHER && std::memcmp(i->ethaddr, zero, 6) == 0) return fail("Missing ETHADDR");
        break;
    }
    case IF_AXIP: i->protocol = PR_AXIP; break;
    case IF_AXUDP: i->protocol = PR_AXUDP; break;
    case IF_AXTCP: i->protocol = PR_AXTCP; break;
    case IF_ARDOP: i->protocol = PR_ARDOP; break;
    case IF_VARA: i->protocol = PR_VARA; break;
    case IF_AGW: i->protocol = PR_AX25; break;
    case IF_TUN: return fail("No tunnel device in this build");
    default:
        if (card) {
            // A CHANNEL never given (-1) is as missing as channel 0.
            if (i->com <= 0) return fail("Missing CHANNEL");
            i->protocol = PR_AX25;
        }
        break;
    }
    return 0;
}

int iface_protocol_init(Interface* i) {
    int p = i->protocol;
    if (p == PR_NONE || p >= PR_PROTOCOL_COUNT) return fail("Bad or missing protocol");
    switch (p) {
    case PR_ASCII: case PR_NETROM: case PR_KISS: case PR_SLIP: case PR_MODEM: case PR_TNC2:
    case PR_DEDHOST: case PR_TNC: {
        int size = i->mtu <= 260 ? 340 : i->mtu + 80;
        mem_free(i->rxbuf);
        i->rxbuf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(size)));
        if (!i->rxbuf) {
            util_set_error("Not enough memory");
            return -2;
        }
        i->rxbuf_size = static_cast<uint16_t>(size);
        if (p == PR_SLIP && i->speed == 0) i->speed = 57600;
        break;
    }
    default: break;
    }
    return 0;
}

void iface_stop(Interface* i) {
    mem_free_ptr(i->device);
    mbuf_free_chain(&i->config);
    mem_free_ptr(i->rxbuf);
    i->rxbuf_size = 0;
    i->rxlen = 0;
    mbuf_free_chain(&i->rxq);
    if (i->ops.proto_close) i->ops.proto_close(i);
    if (i->ops.driver_close) i->ops.driver_close(i);
    i->drv = nullptr;
    i->drv2 = nullptr;
    i->up = 0;
}

void iface_free(Interface* i) {
    iface_stop(i);
    list_remove(&g_ifaces, i);
    mem_free(i);
}

void iface_free_all() {
    while (g_ifaces) iface_free(g_ifaces);
}

void iface_rx_poll_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        if (i->ops.rx_poll) i->ops.rx_poll(i);
        if (i->ops.aux_poll) i->ops.aux_poll(i);
    }
}

void iface_tx_poll_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i))
        if (i->ops.tx_poll) i->ops.tx_poll(i);
}

// KISS initialisation strings go out through the KISS driver, which is not
// built yet; interfaces without a send operation have nothing to send to.
void kiss_init_all() {}
