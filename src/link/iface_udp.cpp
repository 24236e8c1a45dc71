// The udp interface type: an interface's datagrams between a local UDP port
// (INTNUM) and one remote address and port (IOADDR, COM). Byte protocols get
// each datagram byte by byte, frame protocols as one frame.
#include <cstdio>

#include "base/errtext.h"
#include "net/hsock.h"
#include "base/output.h"
#include "net/net.h"
#include "link/iface.h"
#include "link/iface_net.h"

namespace {
int duplicate(const char* format, const Interface* other, const Interface* i) {
    char text[80];
    std::snprintf(text, sizeof text, format, other->number, i->number);
    util_set_error(text);
    return -9;
}
} // namespace

// Operations of a started UDP pipe.
constexpr IfaceOps k_udpif_ops = {
    .send = udpif_send, .driver_close = udpif_close, .status = udpif_status};

int udpif_init(Interface* i) {
    for (Interface* o = g_ifaces; o; o = list_next(o)) {
        if (o == i || o->type != IF_UDP || !o->up) continue;
        if (o->intnum == i->intnum)
            return duplicate("Duplicate INTNUM - interfaces %d and %d", o, i);
        if (o->ioaddr == i->ioaddr && o->com == i->com)
            return duplicate("Duplicate IOADDR:COM - interfaces %d and %d", o, i);
    }
    int ep = udp_open(0, i->intnum, udpif_input, nullptr);
    if (ep < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Interface %d initialisation error %d", i->number, ep);
        util_set_error(text);
        return -1;
    }
    iface_install_ops(i, k_udpif_ops);
    return 0;
}

int udpif_send(Interface* i, const uint8_t* data, int len) {
    int rc = udp_send(i->ioaddr, static_cast<uint16_t>(i->com), 0x7F000001u, i->intnum, data, len);
    if (rc >= 0) {
        i->activity |= 2;
        util_counter_add(&i->txbytes, static_cast<uint32_t>(len));
    }
    return rc;
}

void udpif_input(uint32_t from, uint16_t, const uint8_t* data, int len, uint16_t local, void*) {
    // The sender's port is not compared: a peer may send from any port.
    Interface* i = g_ifaces;
    while (i && !(i->type == IF_UDP && i->up && i->intnum == local && i->ioaddr == from))
        i = list_next(i);
    if (!i) return;
    i->activity |= 1;
    util_counter_add(&i->rxbytes, static_cast<uint32_t>(len));
    if (i->ops.rx_byte) {
        for (int k = 0; k < len; k++)
            i->ops.rx_byte(i, data[k]);
    } else if (i->ops.rx_frame) {
        i->ops.rx_frame(i, data, len);
    }
}

void udpif_status(Out* os, Interface* i) {
    char addr[16];
    ip_ntoa(addr, i->ioaddr);
    out_printf(os, "\tLocal=%u, Remote=%s:%u\r", static_cast<unsigned>(i->intnum), addr,
               static_cast<unsigned>(i->com));
}

void udpif_close(Interface* i) {
    int ep = udp_host_find(i->intnum, udpif_input);
    if (ep >= 0) udp_host_close(ep);
}
