// The async line driver: an interface's serial side on one COM slot.
#include <cstdio>

#include "base/errtext.h"
#include "link/com.h"

uint32_t g_serial_rx_bytes, g_serial_tx_bytes;

int asy_init(AsyncLine* line) {
    int rc = com_open(line->device);
    if (rc < 0) return rc;
    line->com = rc;
    rc = com_configure(line->com - 1, line->speed, 8, 'N', 1);
    if (rc < 0) {
        // The slot is given back: a refused configuration must not hold the
        // device (and its lock) until shutdown.
        com_close(line->com - 1);
        line->com = 0;
        util_set_error("Invalid comms parameter(s)");
        return rc;
    }
    com_set_flow(line->com - 1, line->flow);
    line->up = 1;
    return 0;
}

void asy_close(AsyncLine* line) {
    com_close(line->com - 1);
    line->com = 0;
    line->up = 0;
}

int asy_putc(AsyncLine* line, uint8_t byte) {
    int rc = com_putc(byte, line->com - 1);
    if (rc < 0) {
        ++line->refused;
    } else {
        ++g_serial_tx_bytes;
        ++line->txbytes;
    }
    line->activity |= 2;
    return rc;
}

int asy_send(AsyncLine* line, const uint8_t* data, int length) {
    if (length <= 0) return 0;
    line->activity |= 2;
    // A frame cut short would reach the far end as garbage (or, with KISS,
    // be glued to the next one); it is held back whole instead.
    if (com_write_frame(line->com - 1, data, length) < 0) {
        line->refused += static_cast<uint32_t>(length);
        return -1;
    }
    g_serial_tx_bytes += static_cast<uint32_t>(length);
    line->txbytes += static_cast<uint32_t>(length);
    return 0;
}

void asy_rx_poll(AsyncLine* line) {
    if (line->paused) return;
    for (int i = 0; i < ASY_RX_PER_POLL; ++i) {
        int b = com_getc(line->com - 1);
        if (b < 0) break;
        ++g_serial_rx_bytes;
        ++line->rxbytes;
        if (line->rx_byte) line->rx_byte(line->owner, static_cast<uint8_t>(b));
        line->activity |= 1;
    }
}

int asy_rx_waiting(const AsyncLine* line) {
    return line->paused ? 0 : com_rx_buffered(line->com - 1);
}

void asy_tx_poll(AsyncLine* line) { com_poll_tx(line->com - 1); }

int asy_modem_status(const AsyncLine* line) { return com_control(line->com - 1, COM_CTL_STATUS, 0); }

int asy_status(const AsyncLine* line, char* out, int size) {
    if (!out || size <= 0) return 0;
    const char* flow = (line->flow & 3) == 3 ? "RTS/CTS XON/XOFF"
                       : (line->flow & 1)    ? "RTS/CTS "
                       : (line->flow & 2)    ? "XON/XOFF"
                                             : "none";
    int n = std::snprintf(out, static_cast<size_t>(size), "\tDevice=%s, Speed=%d, Flow=%s%s\r",
                          line->device, line->speed, flow, line->up ? " (up)" : "");
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}
