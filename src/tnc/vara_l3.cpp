// Data on a VARA radio link: the user's bytes, or, on a port with L3PEER,
// NET/ROM layer 3 frames and NODES broadcasts in SLIP byte stuffing to and
// from the L3PEER station.
#include <cstdio>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/ax25_tx.h"
#include "link/framing.h"
#include "link/iface.h"
#include "tnc/modem_tnc.h"
#include "link/mon_tap.h"
#include "link/port.h"

namespace {

constexpr int k_user_piece = 256;
constexpr int MON_L3_RCVD = MON_KIND_NETROM2;
constexpr int MON_L3_SENT = MON_KIND_NETROM2 | MON_SENT;
constexpr int MON_NODES_SENT = MON_KIND_NETROM | MON_SENT;

// A complete frame from the L3PEER station.
void l3_frame_in(ModemTnc* m, const uint8_t* frame, int len) {
    Port* port = modem_port(m);
    if (!port) return;
    uint8_t peer[AX25_ADDR_LEN];
    if (ax25_addr_from_text(peer, m->peer_call) < 1) return;
    // Routing broadcasts are not traced as layer-3 packets.
    if (frame[0] != 0xFF) mon_frame(port, MON_L3_RCVD, frame, len);
    ax25_pid_packet(PID_NETROM, port, peer, frame, len, AX25_RX_TO_NODE);
}

} // namespace

void vara_slip_decode(ModemTnc* m, const uint8_t* data, int len,
                      void (*deliver)(ModemTnc* m, const uint8_t* frame, int len)) {
    for (int k = 0; k < len; k++) {
        int n =
            slip_decode_byte(m->slip_buf, &m->slip_len, MODEM_SLIP_MAX, &m->slip_state, data[k]);
        if (n > 0) deliver(m, m->slip_buf, n);
    }
}

void vara_data_in(ModemTnc* m, const uint8_t* data, int len) {
    if (m->l3_mode) {
        vara_slip_decode(m, data, len, l3_frame_in);
        return;
    }
    // Bytes with nobody to take them are dropped (queueing refuses them).
    for (int k = 0; k < len && m->in_use; k += k_user_piece) {
        int n = len - k < k_user_piece ? len - k : k_user_piece;
        if (modem_user_queue(m, data + k, n) < 0) break;
    }
}

int vara_send_frame(Port* port, const uint8_t* frame, int len) {
    ModemTnc* m = vara_port_modem(port);
    if (!m || m->in_use || m->ctrl.state != MC_ESTABLISHED || m->data.state != MC_ESTABLISHED)
        return -1;
    // The far end keeps at most this much of a frame; a longer one would
    // only be thrown away there.
    if (len <= 0 || len > MODEM_SLIP_MAX || m->data.sendq_bytes >= MODEM_TX_LIMIT) return -1;
    if (m->link_state == ML_IDLE) {
        std::snprintf(m->own_call, sizeof m->own_call, "%s", g_nodecall);
        std::snprintf(m->peer_call, sizeof m->peer_call, "%s", m->l3peer);
        vara_send_connect(m);
        m->l3_mode = 1;
        m->locked = 1;
    }
    uint8_t out[2 * MODEM_SLIP_MAX + 2];
    int n = slip_encode(out, frame, len);
    return vara_send_data(m, out, n) < 0 ? -1 : 0;
}

int vara_send_l3(Port* port, const uint8_t* frame, int len) {
    if (!vara_port_modem(port)) return -1;
    mon_frame(port, MON_L3_SENT, frame, len);
    return vara_send_frame(port, frame, len);
}

int vara_send_nodes(Port* port, const uint8_t* frame, int len) {
    if (!vara_port_modem(port)) return -1;
    mon_frame(port, MON_NODES_SENT, frame, len);
    return vara_send_frame(port, frame, len);
}

int vara_iface_send(Interface* iface, const uint8_t* frame, int len) {
    ModemTnc* m = vara_record(iface);
    Port* port = m ? modem_port(m) : nullptr;
    if (!port || !frame || len <= 0) return -1;
    return frame[0] == 0xFF ? vara_send_nodes(port, frame, len) : vara_send_l3(port, frame, len);
}
