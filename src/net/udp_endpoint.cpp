// UDP endpoints as the link drivers use them: opened once per local port and
// shared, and datagrams sent from a given local port. The node's own UDP
// layer is not built, so every endpoint is a host socket.
#include "net/net.h"
#include "net/hsock.h"

int udp_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user) {
    if (port) {
        int ep = udp_host_find(port, callback);
        if (ep >= 0) return ep;
    }
    return udp_host_open(addr, port, callback, user);
}

int udp_send(uint32_t dst, uint16_t dst_port, uint32_t, uint16_t src_port, const void* data,
             int length) {
    int sock = udp_host_socket(udp_host_find(src_port, nullptr));
    if (sock < 0) return UDP_ERR_NO_ENDPOINT;
    return hsock_sendto(sock, dst, dst_port, data, length);
}
