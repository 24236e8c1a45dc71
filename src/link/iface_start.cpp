// Interface start: the hardware-type and protocol tables, validation of the
// type's parameters, the type's start and the protocol's start, undone as a
// whole when a step fails.
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/mem.h"
#include "link/ax25.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/iface_net.h"
#include "link/ip_peers.h"

namespace {

constexpr uint32_t P(int protocol) { return 1u << protocol; }

// The device must not be held by another async interface already.
int async_open(Interface* i) {
    for (Interface* o = g_ifaces; o; o = list_next(o))
        if (o != i && o->type == IF_ASYNC && o->device && i->device && strcasecmp(o->device, i->device) == 0)
            return util_fail("COM device already in use by another INTERFACE");
    return asy_init(i);
}

constexpr uint32_t ASYNC_P = P(PR_ASCII) | P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_MODEM) |
                             P(PR_TNC2) | P(PR_DEDHOST) | P(PR_TNC);
constexpr uint32_t LOOP_P =
    P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_ETHER) | P(PR_HDLC) | P(PR_IP) | P(PR_AX25);
constexpr uint32_t PIPE_P = P(PR_ASCII) | P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_ETHER) |
                            P(PR_HDLC) | P(PR_TNC2) | P(PR_IP) | P(PR_AX25) | P(PR_TNC) | P(PR_NRL3);
constexpr uint8_t CARD = IFN_IOADDR | IFN_INTNUM | IFN_CARD;

} // namespace

// Types whose drivers are not built yet (yam, internal, i2c) force their
// protocol and come up idle until their row gets an `open`. The empty rows
// are the host-mode TNCs' and modem programs' (agw, ardop, vara): their layer
// registers them at start-up, and until it has, the type is unknown. Both
// tables are filled before any code runs (constinit), so a registration made
// while statics are built is never overwritten.
constinit IfaceTypeDef g_iface_types[IF_TYPE_COUNT] = {
    {.name = ""},
    {.name = "async",
     .protocols = ASYNC_P,
     .needs = IFN_COM,
     .open = async_open,
     .tx_service = asy_tx_poll,
     .tx_backlog = asy_tx_backlog,
     .rx_backlog = asy_rx_backlog},
    {.name = "loopback", .protocols = LOOP_P, .open = loop_iface_init},
    {.name = "external", .protocols = P(PR_ETHER) | P(PR_IP), .open = eth_external_open},
    {.name = "drsi", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "baycom", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "rlc100", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "axip", .protocols = P(PR_AXIP), .protocol = PR_AXIP, .open = axip_iface_init},
    {.name = "pc100", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "pa0hzp", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "axudp", .protocols = P(PR_AXUDP), .protocol = PR_AXUDP, .open = axudp_iface_init},
    // YAM: both IOADDR and INTNUM, reported as "Missing COM".
    {.name = "yam", .protocols = P(PR_AX25)},
    {.name = "pc120", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "itacard", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {.name = "internal", .protocol = PR_HDLC},
    {.name = "arktill", .protocols = P(PR_AX25), .needs = CARD, .protocol = PR_AX25},
    {}, // agw: registered
    {.name = "axtcp", .protocols = P(PR_AXTCP), .protocol = PR_AXTCP, .open = axtcp_iface_init},
    {.name = "tcp", .protocols = PIPE_P, .needs = IFN_INTNUM | IFN_RADIO, .open = tcpif_init},
    {.name = "tun",
     .protocols = P(PR_IP),
     .needs = IFN_COM,
     .protocol = PR_IP,
     .open = tun_iface_init},
    {.name = "udp",
     .protocols = PIPE_P,
     .needs = IFN_COM | IFN_IOADDR | IFN_INTNUM,
     .open = udpif_init},
    {.name = "i2c"},
    {}, // ardop: registered
    {}, // vara: registered
};

// Protocols whose framing is not built yet (nrl3) start without
// receive operations; ppp and the network link
// protocols need none of their own (the type or the port start installs them).
// The empty rows (tnc2, dedhost and the protocols the modem types force)
// are registered with those types.
constinit IfaceProtoDef g_iface_protocols[PR_PROTOCOL_COUNT] = {
    {.name = "none"},
    {.name = "ascii", .rxbuf = 1, .rx_byte = tty_rx_byte},
    {.name = "netrom", .rxbuf = 1, .attach = iface_netrom_attach},
    {.name = "kiss", .rxbuf = 1, .attach = kiss_attach},
    {.name = "slip", .rxbuf = 1, .attach = slip_attach},
    {.name = "ppp"},
    {.name = "ether", .rx_frame = eth_iface_rx_frame},
    {.name = "hdlc", .attach = hdlc_attach},
    {.name = "axip"},
    {.name = "axudp"},
    {.name = "modem", .rxbuf = 1, .rx_byte = tty_rx_byte},
    {}, // tnc2: registered
    {}, // dedhost: registered
    {.name = "ip", .rx_frame = ip_link_input},
    {.name = "ax25", .rx_frame = ax25_iface_rx_frame},
    {.name = "axtcp"},
    {.name = "tnc", .rxbuf = 1, .rx_byte = tty_rx_byte},
    {}, // ardop: registered
    {}, // vara: registered
    {.name = "nrl3"},
};

void iface_type_register(int type, const IfaceTypeDef& row) {
    if (type >= 1 && type < IF_TYPE_COUNT) g_iface_types[type] = row;
}

void iface_protocol_register(int protocol, const IfaceProtoDef& row) {
    if (protocol >= 1 && protocol < PR_PROTOCOL_COUNT) g_iface_protocols[protocol] = row;
}

bool iface_type_known(int type) {
    return type >= 1 && type < IF_TYPE_COUNT && g_iface_types[type].name;
}

bool iface_protocol_known(int protocol) {
    return protocol >= 0 && protocol < PR_PROTOCOL_COUNT && g_iface_protocols[protocol].name;
}

int iface_type_init(Interface* i) {
    int t = i->type;
    if (!iface_type_known(t)) return util_fail("Missing TYPE");
    const IfaceTypeDef& row = g_iface_types[t];
    if (i->radio >= 0 && !(row.needs & IFN_RADIO)) return util_fail("Interface type doesn't (yet) support RADIO control");
    if (i->protocol != PR_NONE && !iface_protocol_allowed(t, i->protocol))
        return util_fail("Invalid protocol for interface");
    if ((i->com == -1 && (row.needs & IFN_COM)) || (t == IF_YAM && (!i->ioaddr || !i->intnum)))
        return util_fail("Missing COM");
    if (i->ioaddr == 0 && (row.needs & IFN_IOADDR)) return util_fail("Missing IOADDR");
    if (i->intnum == 0 && (row.needs & IFN_INTNUM)) return util_fail("Missing INTNUM");
    // Plug-in cards have no driver: a card with its CHANNEL comes up idle. A
    // CHANNEL never given (-1) is as missing as channel 0.
    if ((row.needs & IFN_CARD) && i->com <= 0) return util_fail("Missing CHANNEL");
    if (row.protocol != PR_NONE) i->protocol = row.protocol;
    if (row.open) {
        int rc = row.open(i);
        if (rc < 0) return rc;
    }
    return 0;
}

int iface_protocol_init(Interface* i) {
    int p = i->protocol;
    // 20, 21 and 23 are run-time states of a modem line, not a start.
    if (p == PR_NONE || !iface_protocol_known(p)) return util_fail("Bad or missing protocol");
    const IfaceProtoDef& row = g_iface_protocols[p];
    if (row.rxbuf) {
        int size = i->mtu <= 260 ? 340 : i->mtu + 80;
        mem_free_ptr(i->rxbuf);
        i->rxbuf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(size)));
        if (!i->rxbuf) {
            util_set_error("Not enough memory");
            return -2;
        }
        i->rxbuf_size = static_cast<uint16_t>(size);
        i->rxlen = 0;
    }
    if (p == PR_SLIP && i->speed == 0) i->speed = 57600;
    iface_install_ops(i, {.rx_byte = row.rx_byte, .rx_frame = row.rx_frame});
    return row.attach ? row.attach(i) : 0;
}

int iface_start(Interface* i) {
    int rc = iface_type_init(i);
    if (rc >= 0) rc = iface_protocol_init(i);
    if (rc < 0) {
        // A device the type start opened must not stay held by an interface
        // that is not up; the stop keeps the reason in the error text.
        char reason[ERROR_TEXT_SIZE];
        std::memcpy(reason, g_error_text, sizeof reason);
        iface_stop(i);
        std::memcpy(g_error_text, reason, sizeof reason);
        return rc;
    }
    i->up = 1;
    return 0;
}
