// Delay between a datagram arriving on a host UDP socket and the pass of the
// run loop that reads it, against a bare poll loop on the same socket. The
// run loop is modelled as the node runs it: plat_wait(10) on the watched
// descriptors, then the tick's host-socket poll delivering to the endpoint's
// callback. Prints the median and 99th percentile of both and their ratio.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "net/hsock.h"
#include "net/net.h"
#include "ip/ip.h"
#include "platform/platform.h"

namespace {
constexpr int SAMPLES = 400;

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Sink {
    std::vector<double> us;
    bool got;
};

void on_datagram(uint32_t, uint16_t, const uint8_t* data, int length, uint16_t, void* user) {
    Sink* s = static_cast<Sink*>(user);
    int64_t sent = 0;
    if (length >= static_cast<int>(sizeof sent)) std::memcpy(&sent, data, sizeof sent);
    s->us.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
    s->got = true;
}

// Sends one stamped datagram after a random-ish pause, from another thread,
// so arrivals fall anywhere within the loop's sleep.
void sender(uint16_t port, int count) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(port);
    for (int i = 0; i < count; i++) {
        plat_sleep_ms(3 + (i * 7) % 11);
        int64_t t = now_ns();
        sendto(s, &t, sizeof t, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(s);
}

void report(const char* name, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("%-26s median %8.1f us   p99 %8.1f us   (%zu samples)\n", name, v[v.size() / 2],
                v[v.size() * 99 / 100], v.size());
}

double median(std::vector<double>& v) {
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main() {
    Sink node{};
    int ep = udp_host_open(0x7F000001, 0, on_datagram, &node);
    if (ep < 0) return 1;
    int sock = udp_host_socket(ep);
    uint16_t port = hsock_local_port(sock);

    // The node's loop: wait on the watched descriptors, then the input poll.
    std::thread t1(sender, port, SAMPLES);
    while (static_cast<int>(node.us.size()) < SAMPLES) {
        plat_wait(10);
        udp_host_poll();
    }
    t1.join();

    // A bare poll loop on the same socket, blocking until a datagram comes.
    Sink bare{};
    std::thread t2(sender, port, SAMPLES);
    uint8_t buf[64];
    while (static_cast<int>(bare.us.size()) < SAMPLES) {
        pollfd p{sock, POLLIN, 0};
        poll(&p, 1, 1000);
        int n = static_cast<int>(recv(sock, buf, sizeof buf, 0));
        if (n > 0) on_datagram(0, 0, buf, n, port, &bare);
    }
    t2.join();

    report("node loop (wait + poll)", node.us);
    report("bare poll loop", bare.us);
    double b = median(bare.us);
    if (b > 0) std::printf("ratio of medians node / bare: %.2f\n", median(node.us) / b);
    udp_close_all();
    return 0;
}
