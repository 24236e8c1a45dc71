// The reference of the IP forwarding benchmark: a bare single-threaded relay
// between two TUN devices, what arrives on one written to the other, with
// nothing looked at. The node forwarding between the same two namespaces
// is measured against it in the same run (bench/ip_forward.py).
//
//     bench_tun_relay DEV_A DEV_B
//
// Makes (or attaches) both devices, prints "ready" and relays until killed.
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "platform/tun_dev.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEV_A DEV_B\n", argv[0]);
        return 2;
    }
    char err[TUN_DEV_ERRLEN];
    int fd[2];
    for (int i = 0; i < 2; i++) {
        fd[i] = tun_dev_open(argv[1 + i], err);
        if (fd[i] < 0) {
            std::fprintf(stderr, "%s\n", err);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    static unsigned char buf[65536];
    pollfd p[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & POLLIN)) continue;
            // As many as are waiting, as the node's poll reads them too.
            for (int n = 0; n < 64; n++) {
                bool cut = false;
                int len = tun_dev_read(fd[i], buf, sizeof buf, &cut);
                if (len <= 0) break;
                tun_dev_write(fd[1 - i], buf, len);
            }
        }
    }
}
