// Interface records, the type and protocol tables, the INTERFACE block,
// stop and release, and the per-tick polls.
#include "link/iface.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "link/port.h"

Interface* g_ifaces;
IfaceServices g_iface_services;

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
    if (iface_type_known(type)) return g_iface_types[type].name;
    std::snprintf(buf, sizeof buf, "%d", type);
    return buf;
}

const char* iface_protocol_name(int protocol) {
    static char buf[12];
    if (iface_protocol_known(protocol)) return g_iface_protocols[protocol].name;
    std::snprintf(buf, sizeof buf, "%d", protocol);
    return buf;
}

int iface_type_lookup(const char* text) {
    for (int t = 1; t < IF_TYPE_COUNT; t++)
        if (iface_type_known(t) && strcasecmp(g_iface_types[t].name, text) == 0) return t;
    return 0;
}

void iface_print_types(Out* os) {
    int shown = 0;
    for (int t = 1; t < IF_TYPE_COUNT; t++) {
        if (!iface_type_known(t)) continue;
        if (shown > 0 && shown % 6 == 0) out_puts(os, "\r      ");
        out_printf(os, "  %-8s", g_iface_types[t].name);
        shown++;
    }
    out_puts(os, "\r");
}

int iface_type_parse(Out* os, const char* text) {
    int t = iface_type_lookup(text);
    if (t) return t;
    out_printf_colour(os, COL_ERROR, "Unrecognised interface type: '%s'\r\rTypes:", text);
    out_set_colour(os, COL_ERROR);
    iface_print_types(os);
    out_set_colour(os, COL_NORMAL);
    return 0;
}

int iface_protocol_parse(const char* text) {
    for (int p = 0; p < PR_PROTOCOL_COUNT; p++)
        if (iface_protocol_known(p) && strcasecmp(g_iface_protocols[p].name, text) == 0) return p;
    return -1;
}

int iface_protocol_allowed(int type, int protocol) {
    if (!iface_type_known(type) || !iface_protocol_known(protocol)) return 0;
    return (g_iface_types[type].protocols >> protocol) & 1;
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

uint32_t iface_parse_ioaddr(const char* value) {
    uint32_t a = 0;
    if (cfg_parse_ipv4(value, &a) == 0) return a;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 16));
}

static int end_block(Interface* i) {
    if (i->type == IF_NONE) return util_fail("Missing TYPE");
    if (i->mtu == 0) {
        if (g_mode != 0) return util_fail("Missing MTU");
        i->mtu = (i->type == IF_EXTERNAL || i->type == IF_TUN) ? 1500 : 256;
    }
    return iface_start(i) < 0 ? -1 : 1;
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
        if (!i->device) return util_fail("Not enough memory");
        i->com = std::isdigit(static_cast<unsigned char>(value[0])) ? static_cast<int32_t>(n) : 254;
        break;
    case IK_CONFIG:
        if (!mbuf_enqueue_copy(&i->config, value, static_cast<int>(std::strlen(value)) + 1))
            return util_fail("Not enough memory");
        break;
    case IK_END: return end_block(i);
    case IK_ETHADDR:
        for (int b = 0; b < 6; b++)
            i->ethaddr[b] = static_cast<uint8_t>(std::strtoul(value + 3 * b, nullptr, 16));
        break;
    case IK_FLOW: i->flow |= static_cast<uint8_t>(n); break;
    case IK_ID: std::snprintf(i->descr, sizeof i->descr, "%s", value); break;
    case IK_INTNUM: i->intnum = static_cast<uint16_t>(n); break;
    case IK_IOADDR: i->ioaddr = iface_parse_ioaddr(value); break;
    case IK_KISSOPTIONS:
        if (i->protocol != PR_KISS) return util_fail("Not a KISS interface!");
        i->kissopts = iface_kissopt_parse(value);
        break;
    case IK_MTU: i->mtu = static_cast<uint16_t>(n); break;
    case IK_PROTOCOL: {
        int p = iface_protocol_parse(value);
        if (p < 0) return util_fail("Invalid protocol");
        i->protocol = static_cast<uint8_t>(p);
        break;
    }
    case IK_RADIONUM:
        if (!g_iface_services.radio_exists || !g_iface_services.radio_exists(static_cast<int>(n) - 1))
            return util_fail("No such radio");
        i->radio = static_cast<int32_t>(n) - 1;
        break;
    case IK_SPEED: i->speed = static_cast<uint32_t>(n); break;
    case IK_TYPE: i->type = static_cast<uint8_t>(iface_type_lookup(value)); break;
    default: break;
    }
    return 0;
}

void iface_install_ops(Interface* i, const IfaceOps& ops) {
    IfaceOps& o = i->ops;
    if (ops.send) o.send = ops.send;
    if (ops.tx_poll) o.tx_poll = ops.tx_poll;
    if (ops.rx_poll) o.rx_poll = ops.rx_poll;
    if (ops.aux_poll) o.aux_poll = ops.aux_poll;
    if (ops.rx_byte) o.rx_byte = ops.rx_byte;
    if (ops.rx_bytes) o.rx_bytes = ops.rx_bytes;
    if (ops.rx_frame) o.rx_frame = ops.rx_frame;
    if (ops.proto_close) o.proto_close = ops.proto_close;
    if (ops.driver_close) o.driver_close = ops.driver_close;
    if (ops.status) o.status = ops.status;
    if (ops.attach) o.attach = ops.attach;
}

void iface_stop(Interface* i) {
    // Closing runs on the operations start installed; clearing them first
    // makes a second stop a no-op.
    IfaceOps ops = i->ops;
    i->ops = IfaceOps{};
    i->ops.status = ops.status;
    if (ops.proto_close) ops.proto_close(i);
    if (ops.driver_close) ops.driver_close(i);
    mem_free_ptr(i->rxbuf);
    i->rxbuf_size = 0;
    i->rxlen = 0;
    i->rxstate = 0;
    mbuf_free_chain(&i->rxq);
    i->drv = nullptr;
    i->drv2 = nullptr;
    i->up = 0;
}

void iface_free(Interface* i) {
    iface_stop(i);
    mem_free_ptr(i->device);
    mbuf_free_chain(&i->config);
    list_remove(&g_ifaces, i);
    mem_free(i);
}

void iface_free_all() {
    while (g_ifaces) iface_free(g_ifaces);
}

void iface_stop_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i))
        iface_stop(i);
}

void iface_rx_poll_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        if (i->ops.rx_poll) i->ops.rx_poll(i);
        if (i->ops.aux_poll) i->ops.aux_poll(i);
    }
}

namespace {
// The interface's hardware type, or null for a type outside the table.
const IfaceTypeDef* type_def(const Interface* i) {
    return i->type >= 1 && i->type < IF_TYPE_COUNT ? &g_iface_types[i->type] : nullptr;
}
} // namespace

void iface_tx_poll_all() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        if (i->ops.tx_poll) i->ops.tx_poll(i);
        const IfaceTypeDef* t = type_def(i);
        if (t && t->tx_service) t->tx_service(i);
    }
}

bool iface_input_waiting() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        const IfaceTypeDef* t = type_def(i);
        if (t && t->rx_backlog && t->rx_backlog(i) > 0) return true;
    }
    return false;
}

void iface_poll_tx() { iface_tx_poll_all(); }

bool iface_work_pending() {
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        if (i->rxq || i->ops.tx_poll || i->ops.aux_poll) return true;
        const IfaceTypeDef* t = type_def(i);
        if (t && t->tx_backlog && t->tx_backlog(i) > 0) return true;
    }
    return false;
}
