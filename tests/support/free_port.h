// A loopback port that nothing listens on at the moment, for tests that make
// the node open real listeners. The kernel picks it (bind to port 0), so tests
// running in parallel do not collide on a fixed number.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {
inline uint16_t free_port(uint32_t host = INADDR_ANY) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(host);
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(s);
    return port;
}
} // namespace testsupport
