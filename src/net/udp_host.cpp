// Host UDP endpoints: sockets on the operating system's stack bound to any
// address or to loopback, read by the host-socket poll when the main loop's
// wait finds them ready.
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

uint32_t g_udp_banned_drops;

namespace {
struct UdpHost {
    int socket; // -1 when free
    uint16_t port;
    UdpReceive callback;
    void* user;
};
UdpHost s_eps[UDP_HOST_MAX];
bool s_ready;

void ready() {
    if (s_ready) return;
    for (UdpHost& e : s_eps)
        e = UdpHost{-1, 0, nullptr, nullptr};
    s_ready = true;
}
} // namespace

int udp_host_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user) {
    ready();
    for (int i = 0; i < UDP_HOST_MAX; i++) {
        if (s_eps[i].socket >= 0) continue;
        int s = hsock_udp_open(addr, port);
        if (s < 0) return s;
        s_eps[i] = UdpHost{s, hsock_local_port(s), callback, user};
        plat_watch_fd(s);
        return i;
    }
    return -WSA_EMFILE;
}

int udp_host_find(uint16_t port, UdpReceive callback) {
    ready();
    for (int i = 0; i < UDP_HOST_MAX; i++)
        if (s_eps[i].socket >= 0 && s_eps[i].port == port && (!callback || s_eps[i].callback == callback))
            return i;
    return -1;
}

int udp_host_socket(int endpoint) {
    ready();
    if (endpoint < 0 || endpoint >= UDP_HOST_MAX) return -1;
    return s_eps[endpoint].socket;
}

void udp_host_close(int endpoint) {
    ready();
    if (endpoint < 0 || endpoint >= UDP_HOST_MAX || s_eps[endpoint].socket < 0) return;
    hsock_close(s_eps[endpoint].socket);
    s_eps[endpoint] = UdpHost{-1, 0, nullptr, nullptr};
}

void udp_close_all() {
    for (int i = 0; i < UDP_HOST_MAX; i++)
        udp_host_close(i);
}

void udp_host_poll() {
    ready();
    uint8_t buf[2048];
    for (UdpHost& e : s_eps) {
        // Only endpoints the wait found ready have datagrams waiting.
        if (e.socket < 0 || !plat_fd_ready(e.socket)) continue;
        // A bounded number per endpoint and pass, so one busy sender cannot
        // hold the tick and the sessions take what arrived before more comes
        // in (eight full AX.25 frames are what a link keeps for its user
        // before it answers RNR); the rest wake the next wait at once.
        for (int n = 0; e.socket >= 0 && n < UDP_HOST_BATCH; n++) {
            HostPeer peer{};
            int len = hsock_recvfrom(e.socket, buf, sizeof buf, &peer);
            if (len < 0) break;
            if (ip_ban_hit(peer.addr)) {
                g_udp_banned_drops++;
                continue;
            }
            if (e.callback) e.callback(peer.addr, peer.port, buf, len, e.port, e.user);
        }
    }
}
