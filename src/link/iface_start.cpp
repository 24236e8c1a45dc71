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

int tun_open(Interface*) { return util_fail("No tunnel device in this build"); }

int tty_attach(Interface*) {
    return 0;
}

constexpr uint32_t ASYNC_P = P(PR_ASCII) | P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_MODEM) |
                             P(PR_TNC2) | P(PR_DEDHOST) | P(PR_TNC);
constexpr uint32_t LOOP_P =
    P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_ETHER) | P(PR_HDLC) | P(PR_IP) | P(PR_AX25);
constexpr uint32_t PIPE_P = P(PR_ASCII) | P(PR_NETROM) | P(PR_KISS) | P(PR_SLIP) | P(PR_PPP) | P(PR_ETHER) |
                            P(PR_HDLC) | P(PR_TNC2) | P(PR_IP) | P(PR_AX25) | P(PR_TNC) | P(PR_NRL3);
constexpr uint8_t CARD = IFN_IOADDR | IFN_INTNUM | IFN_CARD;

} // namespace

// Types whose drivers are not built yet (agw, ardop, vara, yam, internal,
// i2c) force their protocol and come up idle until their row gets an `open`.
const IfaceTypeDef g_iface_types[IF_TYPE_COUNT] = {
    {"", 0, 0, PR_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"async", ASYNC_P, IFN_COM, PR_NONE, async_open, nullptr, nullptr, nullptr, nullptr, nullptr, asy_tx_poll},
    {"loopback", LOOP_P, 0, PR_NONE, loop_iface_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"external", P(PR_ETHER) | P(PR_IP), 0, PR_NONE, eth_external_open, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"drsi", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"baycom", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"rlc100", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"axip", P(PR_AXIP), 0, PR_AXIP, axip_iface_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pc100", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pa0hzp", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"axudp", P(PR_AXUDP), 0, PR_AXUDP, axudp_iface_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    // YAM: both IOADDR and INTNUM, reported as "Missing COM".
    {"yam", P(PR_AX25), 0, PR_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pc120", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"itacard", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"internal", 0, 0, PR_HDLC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"arktill", P(PR_AX25), CARD, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"agw", P(PR_AX25), IFN_RADIO, PR_AX25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"axtcp", P(PR_AXTCP), 0, PR_AXTCP, axtcp_iface_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tcp", PIPE_P, IFN_INTNUM | IFN_RADIO, PR_NONE, tcpif_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tun", P(PR_IP), 0, PR_NONE, tun_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"udp", PIPE_P, IFN_COM | IFN_IOADDR | IFN_INTNUM, PR_NONE, udpif_init, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"i2c", 0, 0, PR_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ardop", P(PR_ARDOP), IFN_RADIO, PR_ARDOP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"vara", P(PR_VARA), IFN_RADIO, PR_VARA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Protocols whose framing is not built yet (netrom, ip, nrl3, tnc2,
// dedhost) start without receive operations; ppp and the network link
// protocols need none of their own (the type or the port start installs them).
const IfaceProtoDef g_iface_protocols[PR_PROTOCOL_COUNT] = {
    {"none", 0, nullptr, nullptr, nullptr},
    {"ascii", 1, tty_attach, tty_rx_byte, nullptr},
    {"netrom", 1, iface_netrom_attach, nullptr, nullptr},
    {"kiss", 1, kiss_attach, nullptr, nullptr},
    {"slip", 1, slip_attach, nullptr, nullptr},
    {"ppp", 0, nullptr, nullptr, nullptr},
    {"ether", 0, nullptr, nullptr, eth_iface_rx_frame},
    {"hdlc", 0, hdlc_attach, nullptr, nullptr},
    {"axip", 0, nullptr, nullptr, nullptr},
    {"axudp", 0, nullptr, nullptr, nullptr},
    {"modem", 1, tty_attach, tty_rx_byte, nullptr},
    {"tnc2", 1, nullptr, nullptr, nullptr},
    {"dedhost", 1, nullptr, nullptr, nullptr},
    {"ip", 0, nullptr, nullptr, nullptr},
    {"ax25", 0, nullptr, nullptr, ax25_iface_rx_frame},
    {"axtcp", 0, nullptr, nullptr, nullptr},
    {"tnc", 1, tty_attach, tty_rx_byte, nullptr},
    {"ardop", 0, nullptr, nullptr, nullptr},
    {"vara", 0, nullptr, nullptr, nullptr},
    {"nrl3", 0, nullptr, nullptr, nullptr},
};

int iface_type_init(Interface* i) {
    int t = i->type;
    if (t < 1 || t >= IF_TYPE_COUNT) return util_fail("Missing TYPE");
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
    if (row.send) i->ops.send = row.send;
    if (row.rx_poll) i->ops.rx_poll = row.rx_poll;
    if (row.driver_close) i->ops.driver_close = row.driver_close;
    if (row.status) i->ops.status = row.status;
    if (row.attach) i->ops.attach = row.attach;
    return 0;
}

int iface_protocol_init(Interface* i) {
    int p = i->protocol;
    // 20, 21 and 23 are run-time states of a modem line, not a start.
    if (p == PR_NONE || p >= PR_PROTOCOL_COUNT) return util_fail("Bad or missing protocol");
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
    if (row.rx_byte) i->ops.rx_byte = row.rx_byte;
    if (row.rx_frame) i->ops.rx_frame = row.rx_frame;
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
