// The mailbox hears the resync requests of FBB unproto readers in UI frames
// to its call, of whatever PID no other protocol takes (text mostly); a
// frame to another call goes on to the broadcast relay.
#include "link/ax25_pid.h"
#include "pms/pms.h"

namespace {
int fbb_ui(Port* port, const Ax25Header* hdr, const uint8_t* data, int len, int) {
    return pms_unproto_receive(port, hdr, data, len) ? AX25_UI_TAKEN : AX25_UI_OTHER;
}

constexpr Ax25PidReceiver k_fbb = {PID_NO_L3, "FBB broadcast", nullptr, fbb_ui,
                                   nullptr,   nullptr,         true};
} // namespace

void pms_pid_install() {
    ax25_pid_register(&k_fbb);
}
