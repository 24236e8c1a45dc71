// A modem line during a call: the receive operations of the protocol the
// call carries and its port's send, installed when a dialling script or a
// caller switches the line and taken back when the call ends.
#include "base/list.h"
#include "link/framing.h"
#include "link/iface.h"
#include "link/port.h"

namespace {

// The port's send follows the line's protocol (none on a modem line).
void resend_hooks(const Interface* i) {
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (p->iface != i) continue;
        p->send = nullptr;
        port_set_send_hook(p);
    }
}

// Takes back what the protocol running now installed.
void leave(Interface* i) {
    if (iface_runs_kiss(i)) {
        kiss_close(i);
        if (i->ops.proto_close == kiss_close) i->ops.proto_close = nullptr;
        if (i->ops.tx_poll == kiss_tx_poll) i->ops.tx_poll = nullptr;
        if (i->ops.rx_bytes == kiss_rx_bytes) i->ops.rx_bytes = nullptr;
    }
    if (i->ops.rx_frame == slip_rx_frame) i->ops.rx_frame = nullptr;
    i->rxstate = 0;
    i->rxlen = 0;
}

} // namespace

int iface_dial_mode(Interface* i, int protocol) {
    leave(i);
    i->protocol = static_cast<uint8_t>(protocol);
    int rc = 0;
    switch (protocol) {
    case PR_SLIP:
    case PR_DIAL_SLIP:
        i->ops.rx_byte = slip_rx_byte;
        i->ops.rx_frame = slip_rx_frame;
        break;
    case PR_DIAL_KISS:
        if (kiss_attach(i) == 0) {
            kiss_iface_start(i);
            break;
        }
        i->protocol = PR_MODEM;
        i->ops.rx_byte = tty_rx_byte;
        rc = -1;
        break;
    case PR_MODEM:
        i->ops.rx_byte = tty_rx_byte;
        break;
    default:
        break; // PPP and the script runner install their own
    }
    resend_hooks(i);
    return rc;
}
