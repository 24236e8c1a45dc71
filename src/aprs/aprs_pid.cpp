// APRS hears every text UI frame before the digipeater: positions for the
// heard list and its own repeating come from there.
#include "aprs/aprs.h"
#include "link/ax25_pid.h"

namespace {
int aprs_heard(Port* port, const Ax25Header* hdr, const uint8_t* data, int len, int) {
    return aprs_rx_frame(port, hdr, data, len) ? AX25_UI_TAKEN : AX25_UI_OTHER;
}

constexpr Ax25PidReceiver k_aprs = {PID_NO_L3, "APRS", aprs_heard, nullptr, nullptr, nullptr};
} // namespace

void aprs_pid_install() {
    ax25_pid_register(&k_aprs);
}
