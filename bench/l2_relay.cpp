// The UDP relay between the two AX.25 stacks of bench/l2_bulk.py: datagrams
// from the accepting side (at SERVER_PORT) go to the connecting side,
// learned from its first datagram, and the rest go to the accepting side.
// It keeps, for each datagram, the time it came (CLOCK_MONOTONIC, the clock
// of Python's time.monotonic()), its way and its first bytes, and looks at
// none of them: the bench counts frames from that log afterwards. Forwarding
// costs a few microseconds a datagram; a relay in Python took some fifty,
// and with a window of frames queued behind it, it decided the rate.
//
//     bench_l2_relay SERVER_PORT
//
// Prints its own port, then relays. Each line read on standard input asks
// for the log so far: one line a datagram, "SECONDS WAY HEX" (WAY u: to the
// accepting side, d: back), then ".". End of input ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Enough for the address field with eight digipeaters, two control bytes
// and the first data bytes the bench tells resent frames by.
constexpr int KEPT = 96;

struct Record {
    timespec at;
    char way;
    int length;
    unsigned char bytes[KEPT];
};

void dump(const std::vector<Record>& log) {
    for (const Record& r : log) {
        std::printf("%lld.%09ld %c ", static_cast<long long>(r.at.tv_sec), r.at.tv_nsec, r.way);
        for (int i = 0; i < r.length; i++)
            std::printf("%02x", r.bytes[i]);
        std::printf("\n");
    }
    std::printf(".\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERVER_PORT\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof me;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) < 0) {
        std::perror("relay socket");
        return 1;
    }
    sockaddr_in server = me;
    server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    sockaddr_in client{};
    bool client_known = false;
    std::printf("%d\n", ntohs(me.sin_port));
    std::fflush(stdout);

    std::vector<Record> log;
    log.reserve(1 << 16);
    static unsigned char buf[65536];
    pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) {
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) return 0;
            dump(log);
        }
        if (!(p[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
        if (n < 0) continue;
        Record r;
        clock_gettime(CLOCK_MONOTONIC, &r.at);
        bool down = from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
        if (!down) {
            client = from;
            client_known = true;
        }
        if (down && client_known)
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                   sizeof client);
        else if (!down)
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&server),
                   sizeof server);
        r.way = down ? 'd' : 'u';
        r.length = n < KEPT ? static_cast<int>(n) : KEPT;
        std::memcpy(r.bytes, buf, static_cast<size_t>(r.length));
        log.push_back(r);
    }
}
