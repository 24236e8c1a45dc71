// Plain TCP on loopback for the benchmarks that play clients and bare
// servers beside the node: connecting (with retries while a server
// starts), listening, and writing everything of a block. A receive buffer
// asked for is set before connecting, so the window scale agreed on can
// use all of it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace loopback {

inline int connect_to(unsigned port, int rcvbuf = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
    close(s);
    return -1;
}

inline int connect_retry(unsigned port, int seconds, int rcvbuf = 0) {
    for (int i = 0; i < seconds * 20; i++) {
        int s = connect_to(port, rcvbuf);
        if (s >= 0) return s;
        usleep(50000);
    }
    return -1;
}

inline int listen_on(unsigned port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 1024) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

} // namespace loopback
