// HDLC framing without the flags: an AX.25 frame followed by its 16-bit FCS,
// low byte first. Interfaces of protocol hdlc receive this way, and the IP
// link drivers (AXIP, AXUDP, AXTCP) send every frame through hdlc_port_send.
#include <cstring>

#include "link/mon_tap.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "link/ax25.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/link_errors.h"

int hdlc_port_send(Port* p, const uint8_t* frame, int length) {
    Interface* i = p->iface;
    if (length < 0) return HDLC_ERR_SEND;
    // Every frame an IP link sends passes here: the usual sizes are framed
    // on the stack, only longer ones cost an allocation.
    uint8_t local[512];
    uint8_t* buf = local;
    if (length + 2 > static_cast<int>(sizeof local)) {
        buf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(length) + 2));
        if (!buf) return HDLC_ERR_NOMEM;
    }
    std::memcpy(buf, frame, static_cast<size_t>(length));
    uint16_t fcs = net_crc16_fcs(frame, length);
    buf[length] = static_cast<uint8_t>(fcs & 0xFF);
    buf[length + 1] = static_cast<uint8_t>(fcs >> 8);
    int rc = (i && i->ops.send) ? i->ops.send(i, buf, length + 2) : HDLC_ERR_SEND;
    if (buf != local) mem_free(buf);
    if (rc < 0) return rc;
    // The frame path above counts the port's bytes; the air time is ours.
    uint32_t rate = p->speed ? p->speed * 100u : 1200u;
    p->tx_busy_ticks += (static_cast<uint32_t>(length) + 2) * 144 / rate;
    return rc;
}

void hdlc_rx_frame(Interface* i, const uint8_t* frame, int length) {
    Port* p = port_find(i->chan_port[0]);
    if (!p) return;
    if (!net_crc16_fcs_check(frame, length)) {
        i->counters[IFC_CHECKSUM]++; // a damaged frame is worth seeing in the counters
        return;
    }
    mon_frame(p, MON_AX25_RCVD, frame, length - 2);
    ax25_input(p, frame, length - 2);
}

// Operations of the HDLC framing.
constexpr IfaceOps k_hdlc_ops = {.rx_frame = hdlc_rx_frame};

int hdlc_attach(Interface* i) {
    iface_install_ops(i, k_hdlc_ops);
    return 0;
}
