// The async line driver as an interface's hardware type: the interface's
// device opened as a COM line, its received bytes fed to the protocol's
// rx_byte every tick, its sends through the line's transmit buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "link/com.h"
#include "link/iface.h"

namespace {

void line_rx_byte(void* owner, uint8_t byte) {
    auto* i = static_cast<Interface*>(owner);
    if (i->ops.rx_byte) i->ops.rx_byte(i, byte);
}

// The line keeps its own totals; the interface's grow by what changed.
struct LineTotals {
    uint32_t rx, tx, refused;
    explicit LineTotals(const AsyncLine* l) : rx(l->rxbytes), tx(l->txbytes), refused(l->refused) {}
    void add_to(Interface* i, AsyncLine* l) const {
        util_counter_add(&i->rxbytes, l->rxbytes - rx);
        util_counter_add(&i->txbytes, l->txbytes - tx);
        i->counters[IFC_REFUSED] += l->refused - refused;
        i->activity |= l->activity;
        l->activity = 0;
    }
};

} // namespace

AsyncLine* asy_line(const Interface* i) {
    if (!i || i->type != IF_ASYNC) return nullptr;
    auto* line = static_cast<AsyncLine*>(i->drv);
    return line && line->com > 0 ? line : nullptr;
}

bool asy_output_ready(const Interface* i) {
    AsyncLine* line = asy_line(i);
    if (!line) return true;
    int status = asy_modem_status(line);
    return (status & COM_ST_TX_IDLE) && !(status & COM_ST_RX_WAITING);
}

// Operations of an open serial line.
constexpr IfaceOps k_async_ops = {
    .send = asy_send, .rx_poll = asy_rx_poll, .driver_close = asy_close, .status = asy_status};

int asy_init(Interface* i) {
    if (!i->device || !i->device[0]) {
        util_set_error("No COM device specified");
        return -1;
    }
    auto* line = mem_new<AsyncLine>();
    if (!line) {
        util_set_error("Not enough memory");
        return -2;
    }
    // A name cut to fit would open some other device.
    if (std::strlen(i->device) >= sizeof line->device) {
        mem_free(line);
        util_set_error("Couldn't open COM resource");
        return -1;
    }
    std::snprintf(line->device, sizeof line->device, "%s", i->device);
    line->speed = static_cast<int>(i->speed);
    line->flow = i->flow & 3;
    line->owner = i;
    line->rx_byte = line_rx_byte;
    int rc = asy_init(line);
    if (rc < 0 || line->com <= 0) {
        // COM0 and names without a number open nothing.
        if (rc >= 0) util_set_error("Couldn't open COM resource");
        mem_free(line);
        return rc < 0 ? rc : -1;
    }
    i->drv = line;
    i->com = line->com;
    iface_install_ops(i, k_async_ops);
    i->up = 1;
    return 0;
}

int asy_send(Interface* i, const uint8_t* data, int length) {
    AsyncLine* line = asy_line(i);
    if (!line) return -1;
    LineTotals before(line);
    int rc = asy_send(line, data, length);
    before.add_to(i, line);
    return rc;
}

int asy_putc(Interface* i, uint8_t byte) {
    AsyncLine* line = asy_line(i);
    if (!line) return -1;
    LineTotals before(line);
    int rc = asy_putc(line, byte);
    before.add_to(i, line);
    return rc;
}

void asy_rx_poll(Interface* i) {
    AsyncLine* line = asy_line(i);
    if (!line) return;
    // While a dialling script runs the line belongs to the dialler.
    line->paused = i->protocol == PR_DIALLING;
    LineTotals before(line);
    asy_rx_poll(line);
    before.add_to(i, line);
    // SLIP over a dial-up call ends with the carrier: the line is a modem
    // line again, free for the next call.
    if (i->protocol == PR_DIAL_SLIP && !(asy_modem_status(line) & COM_ST_CD))
        iface_dial_mode(i, PR_MODEM);
    if (i->protocol == PR_DIAL_PPP && g_iface_services.dial_carrier)
        g_iface_services.dial_carrier(i, (asy_modem_status(line) & COM_ST_CD) != 0);
}

void asy_tx_poll(Interface* i) {
    AsyncLine* line = asy_line(i);
    if (line) asy_tx_poll(line);
}

int asy_tx_backlog(const Interface* i) {
    AsyncLine* line = asy_line(i);
    return line ? com_tx_pending(line->com - 1) : 0;
}

int asy_rx_backlog(const Interface* i) {
    const AsyncLine* line = asy_line(i);
    return line ? asy_rx_waiting(line) : 0;
}

void asy_close(Interface* i) {
    auto* line = i->type == IF_ASYNC ? static_cast<AsyncLine*>(i->drv) : nullptr;
    if (line) {
        asy_close(line);
        mem_free(line);
    }
    i->drv = nullptr;
    // The configured COM number (or 254 for a device name) comes back, so
    // that a later start sees the configuration, not a stale slot.
    i->com = i->device && i->device[0] >= '0' && i->device[0] <= '9' ? std::atoi(i->device) : 254;
    i->up = 0;
}

void asy_status(Out* os, Interface* i) {
    out_printf(os, "\tDevice=%s, Speed=%d, Flow=", i->device ? i->device : "",
               static_cast<int>(i->speed));
    if (i->flow & 1) out_puts(os, "RTS/CTS ");
    if (i->flow & 2) out_puts(os, "XON/XOFF");
    if (!(i->flow & 3)) out_puts(os, "none");
    if (i->up) out_puts(os, " (up)");
    out_puts(os, "\r");
}

int asy_send_initstr(Interface* i, const char* text) {
    if (!i || i->type != IF_ASYNC) {
        util_set_error("Not an ASYNC interface!");
        return -1;
    }
    AsyncLine* line = asy_line(i);
    if (!i->up || !line) {
        util_set_error("Interface is not up");
        return -1;
    }
    com_control(line->com - 1, COM_CTL_DTR, 0);
    util_busy_wait(200);
    com_control(line->com - 1, COM_CTL_DTR, 1);
    int rc = 0;
    for (const char* p = text ? text : ""; *p; ++p)
        if (asy_putc(i, static_cast<uint8_t>(*p)) < 0) rc = -1;
    if (asy_putc(i, '\r') < 0) rc = -1;
    if (asy_putc(i, '\n') < 0) rc = -1;
    return rc;
}
