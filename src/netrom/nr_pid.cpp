// What reaches NET/ROM by the NET/ROM PID: routing broadcasts and polls in
// UI frames, layer 3 packets over connected links and over a modem's
// layer-3 link.
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "link/ax25_header.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {
// Heard packets feed "nr3amon"; broadcasts and polls to NODES or to the
// node are the routing's, anything else goes on to the link layer.
int nr_ui(Port* port, const Ax25Header* hdr, const uint8_t* data, int len, int) {
    if (!(g_mode & MODE_NETROM)) return AX25_UI_DISCARD;
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_NR3AMON, 0))
        l3_mqtt_publish("rcvd", port, hdr->source, hdr, data, len, 1);
    if (ax25_addr_compare(hdr->dest, g_nr_nodes_call) == AX25_ADDR_SAME ||
        ax25_addr_compare(hdr->dest, g_nodecall_addr) != AX25_ADDR_DIFFERENT) {
        nr_nodes_receive(hdr->source, port, data, len);
        return AX25_UI_TAKEN;
    }
    return AX25_UI_SEEN;
}

// A link that carries layer 3 on a port with a quality, made for or by
// the node's own call, becomes a NET/ROM link: text on it is not a user's.
int nr_data(Ax25Link* link, const uint8_t* data, int len) {
    if (!(g_mode & MODE_NETROM)) return AX25_DATA_DONE;
    const Port* p = link->port;
    if ((link->use == L2U_NONE || link->use == L2U_OUTGOING) && p->quality &&
        ax25_addr_compare(p->portcall, g_nodecall_addr) == AX25_ADDR_SAME)
        link->use = L2U_NETROM;
    l3_input(link->port, link->addr.dest, data, len, 0);
    return AX25_DATA_DONE;
}

// A modem's layer-3 link carries broadcasts (0xFF) and packets alike.
void nr_packet(Port* port, const uint8_t* from, const uint8_t* data, int len, int) {
    if (!from || len < 1) return;
    if (data[0] == 0xFF)
        nr_nodes_receive(from, port, data, len);
    else
        l3_input(port, from, data, len, 0);
}

constexpr Ax25PidReceiver k_netrom = {PID_NETROM, "NET/ROM", nullptr, nr_ui, nr_data, nr_packet};
} // namespace

void nr_pid_install() {
    ax25_pid_register(&k_netrom);
}
