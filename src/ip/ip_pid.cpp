// What reaches the IP stack by PID: IP and ARP in UI frames, over
// connected links, and in Ethernet and SLIP packets.
#include "base/runtime.h"
#include "base/settings.h"
#include "ip/ip.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"

namespace {
int origin(int flags) {
    return (flags & AX25_RX_TO_NODE) ? 1 : 0;
}

// Datagrams in UI frames are the router's only when it runs and the frame
// is for QST or for one of the node's calls.
bool ui_wanted(int flags) {
    return (g_mode & MODE_IPROUTER) && (flags & (AX25_RX_QST | AX25_RX_TO_NODE));
}

int ip_ui(Port* port, const Ax25Header*, const uint8_t* data, int len, int flags) {
    if (!ui_wanted(flags)) return AX25_UI_DISCARD;
    ip_input(port, data, len, origin(flags));
    return AX25_UI_SEEN;
}

int arp_ui(Port* port, const Ax25Header*, const uint8_t* data, int len, int flags) {
    if (!ui_wanted(flags)) return AX25_UI_DISCARD;
    arp_input(port, data, len);
    return AX25_UI_SEEN;
}

int ip_data(Ax25Link* link, const uint8_t* data, int len) {
    if (g_mode & MODE_IPROUTER) ip_input(link->port, data, len, 1);
    return AX25_DATA_DONE;
}

int arp_data(Ax25Link* link, const uint8_t* data, int len) {
    if (g_mode & MODE_IPROUTER) arp_input(link->port, data, len);
    return AX25_DATA_DONE;
}

void ip_packet(Port* port, const uint8_t*, const uint8_t* data, int len, int flags) {
    ip_input(port, data, len, origin(flags));
}

void arp_packet(Port* port, const uint8_t*, const uint8_t* data, int len, int) {
    arp_input(port, data, len);
}

constexpr Ax25PidReceiver k_ip = {PID_IP, "IP", nullptr, ip_ui, ip_data, ip_packet};
constexpr Ax25PidReceiver k_arp = {PID_ARP, "ARP", nullptr, arp_ui, arp_data, arp_packet};
} // namespace

void ip_pid_install() {
    ax25_pid_register(&k_ip);
    ax25_pid_register(&k_arp);
}
