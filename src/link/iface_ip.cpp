// Protocol ip: interfaces whose frames are bare IP datagrams (a TUN device,
// a packet pipe, a loopback, an adapter without Ethernet framing). Each
// frame belongs to the port of the interface's first channel.
#include "base/util.h"
#include "link/ax25_pid.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "link/mon_tap.h"
#include "link/port.h"

void ip_link_input(Interface* i, const uint8_t* data, int length) {
    Port* p = port_find(i->chan_port[0]);
    if (!p || length <= 0) {
        i->counters[IFC_BAD_FRAMES]++;
        return;
    }
    // A radio-speed line is busy for the frame's bits and two flags.
    if (i->speed) p->rx_busy_ticks += static_cast<uint32_t>((length + 2) * 180 / i->speed);
    util_counter_add(&p->cnt.bytes_rcvd, static_cast<uint32_t>(length));
    mon_frame(p, MON_KIND_IP, data, length);
    ax25_pid_packet(PID_IP, p, nullptr, data, length, AX25_RX_TO_NODE);
}
