// AX.25 frames through the node's digipeater from one AXUDP peer to another
// over loopback, against a bare single-threaded UDP relay in the same run.
// Starts qnwin in a temporary directory with one AXUDP port (IPLINK
// 127.0.0.1, DIGIFLAG 1); peer A sends UI frames via the node's call, peer B
// (the port's UDPREMOTE) receives the digipeated copies. Prints the median and
// 99th percentile of the one-way delay (one frame in flight), the frames per
// second with a window of 32 in flight, and the node's ratio to the relay.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/netutil.h"
#include "link/ax25_addr.h"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int udp_bound(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        close(s);
        return -1;
    }
    return s;
}

uint16_t local_port(int s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

void send_to(int s, uint16_t port, const uint8_t* data, int len) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Q1BBB from Q1AAA via the node's call, a UI frame whose information is a
// send time stamp, and the CRC: an AXUDP datagram.
int make_frame(uint8_t* out, int64_t stamp) {
    uint8_t* p = out;
    ax25_addr_from_text(p, "Q1BBB");
    p[6] |= 0xE0;
    ax25_addr_from_text(p + 7, "Q1AAA");
    p[13] |= 0x60;
    ax25_addr_from_text(p + 14, "G8ABC-1");
    p[20] |= 0x61;
    p[21] = 0x03;
    p[22] = 0xF0;
    std::memcpy(p + 23, &stamp, sizeof stamp);
    int n = 23 + static_cast<int>(sizeof stamp);
    uint16_t c = net_crc16_fcs(out, n);
    out[n] = static_cast<uint8_t>(c & 0xFF);
    out[n + 1] = static_cast<uint8_t>(c >> 8);
    return n + 2;
}

// The stamp of a received frame, 0 when it is not one of ours.
int64_t stamp_of(const uint8_t* d, int len) {
    if (len != 23 + 8 + 2) return 0;
    int64_t t = 0;
    std::memcpy(&t, d + 23, sizeof t);
    return t;
}

bool wait_readable(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

struct Result {
    double median_us, p99_us, fps;
};

// Delay with one frame in flight, then rate with `window` in flight.
Result measure(int a, int b, uint16_t target, int samples, int window, int64_t run_ns) {
    uint8_t f[64], in[2048];
    std::vector<double> us;
    for (int i = 0; i < samples; i++) {
        int n = make_frame(f, now_ns());
        send_to(a, target, f, n);
        while (wait_readable(b, 200)) {
            int len = static_cast<int>(recv(b, in, sizeof in, 0));
            if (int64_t t = stamp_of(in, len)) {
                us.push_back(static_cast<double>(now_ns() - t) / 1000.0);
                break;
            }
        }
    }
    std::sort(us.begin(), us.end());
    Result r{};
    if (!us.empty()) {
        r.median_us = us[us.size() / 2];
        r.p99_us = us[us.size() * 99 / 100];
    }
    int in_flight = 0;
    long got = 0;
    int64_t start = now_ns();
    while (now_ns() - start < run_ns) {
        while (in_flight < window) {
            send_to(a, target, f, make_frame(f, now_ns()));
            in_flight++;
        }
        if (!wait_readable(b, 50)) {
            in_flight = 0; // lost ones: refill the window
            continue;
        }
        while (recv(b, in, sizeof in, MSG_DONTWAIT) > 0) {
            got++;
            if (in_flight > 0) in_flight--;
        }
    }
    r.fps = static_cast<double>(got) / (static_cast<double>(now_ns() - start) / 1e9);
    return r;
}

void print(const char* name, const Result& r) {
    std::printf("%-12s delay median %8.1f us  p99 %8.1f us  %9.0f frames/s\n", name, r.median_us,
                r.p99_us, r.fps);
}

pid_t start_node(const char* dir) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(QNWIN_PATH, QNWIN_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
    int64_t run_ns = 2000000000;
    int a = udp_bound(0), b = udp_bound(0), node_sock = udp_bound(0), http = udp_bound(0);
    uint16_t node_port = local_port(node_sock), b_port = local_port(b),
             http_port = local_port(http);
    close(node_sock);
    close(http);

    char dir[] = "/tmp/qnbenchXXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cfg = std::string(dir) + "/QUARNEL.CFG";
    FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return 1;
    std::fprintf(
        f,
        "NODECALL G8ABC-1\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 0\nHTTPPORT %u\nTELNETPORT 23 0\n"
        "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
        "PORT 1\n\tID bench\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %u\n\tUDPREMOTE %u\n"
        "\tDIGIFLAG 1\nENDPORT\n",
        http_port, node_port, b_port);
    std::fclose(f);
    pid_t node = start_node(dir);

    // The node is ready once a frame comes back through it.
    uint8_t frame[64], in[2048];
    bool ready = false;
    for (int i = 0; i < 100 && !ready; i++) {
        send_to(a, node_port, frame, make_frame(frame, now_ns()));
        ready = wait_readable(b, 100) && recv(b, in, sizeof in, 0) > 0;
    }
    if (!ready) {
        std::printf("the node did not digipeat\n");
        kill(node, SIGKILL);
        waitpid(node, nullptr, 0);
        return 1;
    }
    while (recv(b, in, sizeof in, MSG_DONTWAIT) > 0) {
    }
    Result via_node = measure(a, b, node_port, samples, 32, run_ns);
    kill(node, SIGTERM);
    waitpid(node, nullptr, 0);

    // The bare relay: one thread, recvfrom and sendto, nothing else.
    int relay = udp_bound(0);
    uint16_t relay_port = local_port(relay);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        uint8_t buf[2048];
        while (!stop) {
            if (!wait_readable(relay, 20)) continue;
            ssize_t n = recv(relay, buf, sizeof buf, 0);
            if (n > 0) send_to(relay, b_port, buf, static_cast<int>(n));
        }
    });
    while (recv(b, in, sizeof in, MSG_DONTWAIT) > 0) {
    }
    Result bare = measure(a, b, relay_port, samples, 32, run_ns);
    stop = true;
    t.join();

    print("node digi", via_node);
    print("bare relay", bare);
    if (bare.median_us > 0 && via_node.fps > 0)
        std::printf("ratio node/relay: delay %.2f x, throughput %.2f\n",
                    via_node.median_us / bare.median_us, via_node.fps / bare.fps);
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
