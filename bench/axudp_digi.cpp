// AX.25 frames through the node's digipeater from one AXUDP peer to another
// over loopback, against a bare single-threaded UDP relay in the same run.
// Starts qnwin in a temporary directory with one AXUDP port (IPLINK
// 127.0.0.1, DIGIFLAG 1); peer A sends UI frames via the node's call, peer B
// (the port's UDPREMOTE) receives the digipeated copies. Prints the median and
// 99th percentile of the one-way delay (one frame in flight), the frames per
// second with a window of 32 in flight, the frames per second at saturation
// (a second thread sends as fast as it can, whatever comes back: the window
// of 32 is bounded by this benchmark's own turn-around as much as by the
// relay), and the ratios; the saturated one is the figure to compare.
// The node runs in the configuration a user gets (no NETMON keyword: no
// collector), again with 500 idle telnet sessions connected, and with a
// NetMon collector configured (every frame received and sent becomes an
// L2Trace datagram) pointed at a socket of this benchmark that counts the
// reports. Each figure is the median of several runs (first argument:
// samples for the delay, second: runs). QNWIN in the environment names
// another qnwin to measure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "../tests/support/free_port.h"
#include "digi_peer.h"

using namespace digipeer;

namespace {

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

// A sends AXUDP datagrams to the target port, B receives.
struct UdpPeer : Peer {
    int a, b;
    uint16_t target;
    UdpPeer(int a_sock, int b_sock, uint16_t to) : a(a_sock), b(b_sock), target(to) {}
    void send(int64_t stamp) override {
        uint8_t f[64];
        send_to(a, target, f, make_stamped(f, stamp, true));
    }
    int fd() override { return b; }
    int receive(int64_t* stamps, int max) override {
        uint8_t in[2048];
        int n = 0;
        ssize_t len;
        while (n < max && (len = recv(b, in, sizeof in, MSG_DONTWAIT)) > 0)
            stamps[n++] = stamp_of(in, static_cast<int>(len), STAMPED_LEN + 2);
        return n;
    }
};

// Counts the datagrams reaching a socket until destroyed.
struct Collector {
    int sock = udp_bound(0);
    std::atomic<long> reports{0};
    std::atomic<bool> stop{false};
    std::thread reader{[this] {
        char buf[4096];
        while (!stop) {
            if (!wait_readable(sock, 20)) continue;
            while (recv(sock, buf, sizeof buf, MSG_DONTWAIT) >= 0)
                reports++;
        }
    }};
    ~Collector() {
        stop = true;
        reader.join();
        close(sock);
    }
};

// Frames per second that come through while another thread sends without
// waiting for any (an open-loop load that keeps the relay saturated).
double measure_saturated(UdpPeer& peer, int64_t run_ns) {
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            peer.send(now_ns());
    });
    int64_t stamps[64];
    usleep(100000); // the queues fill first
    while (peer.receive(stamps, 64) > 0) {
    }
    long got = 0;
    int64_t start = now_ns();
    while (now_ns() - start < run_ns)
        if (wait_readable(peer.fd(), 50)) got += peer.receive(stamps, 64);
    double secs = static_cast<double>(now_ns() - start) / 1e9;
    stop = true;
    sender.join();
    usleep(100000);
    while (peer.receive(stamps, 64) > 0) {
    }
    return static_cast<double>(got) / secs;
}

// Idle telnet users: connections left at the login prompt.
struct IdleUsers {
    std::vector<int> socks;
    IdleUsers(uint16_t port, int count) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        for (int i = 0; i < count; i++) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0) break;
            for (int tries = 0; tries < 50; tries++) {
                if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
                usleep(20000); // the node is still starting
            }
            socks.push_back(s);
        }
        usleep(500000); // every one has its session
    }
    ~IdleUsers() {
        for (int s : socks)
            close(s);
    }
};

// One qnwin digipeating from peer a to peer b with the given NETMON setting
// (null: none) and idle telnet users; false when it never repeated a frame.
bool run_node(const char* netmon, int users, int a, int b, int samples, int64_t run_ns, Result* out,
              double* saturated = nullptr) {
    int node_sock = udp_bound(0), http = udp_bound(0);
    uint16_t node_port = local_port(node_sock), http_port = local_port(http);
    close(node_sock);
    close(http);
    uint16_t telnet = users ? testsupport::free_port(INADDR_LOOPBACK) : 0;
    char port_lines[256];
    std::snprintf(port_lines, sizeof port_lines,
                  "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
                  "PORT 1\n\tID bench\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %u\n"
                  "\tUDPREMOTE %u\n\tDIGIFLAG 1\nENDPORT\n",
                  node_port, local_port(b));
    Node node(node_config(http_port, netmon, telnet) + port_lines);
    UdpPeer peer(a, b, node_port);
    if (node.pid < 0 || !node_ready(peer)) return false;
    IdleUsers idle(telnet, users);
    if (users && static_cast<int>(idle.socks.size()) < users) return false;
    *out = measure(peer, samples, 32, run_ns);
    if (saturated) *saturated = measure_saturated(peer, run_ns);
    return true;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The run of median throughput.
Result median(std::vector<Result> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Result& x, const Result& y) { return x.fps < y.fps; });
    return runs[runs.size() / 2];
}

constexpr int IDLE_USERS = 500;

} // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
    int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
    if (repeat < 1) repeat = 1;
    int64_t run_ns = 2000000000;
    int a = udp_bound(0), b = udp_bound(0);

    std::vector<Result> plain_runs, busy_runs, traced_runs, bare_runs;
    std::vector<double> plain_saturated, bare_saturated;
    long reports = 0;
    long traced_frames = 0;
    int relay = udp_bound(0);
    uint16_t relay_port = local_port(relay), b_port = local_port(b);
    for (int r = 0; r < repeat; r++) {
        Result plain{}, busy{}, traced{};
        double saturated = 0;
        if (!run_node(nullptr, 0, a, b, samples, run_ns, &plain, &saturated) ||
            !run_node(nullptr, IDLE_USERS, a, b, samples, run_ns, &busy)) {
            std::printf("the node did not digipeat (or took no telnet users)\n");
            return 1;
        }
        {
            Collector collector;
            char netmon[32];
            std::snprintf(netmon, sizeof netmon, "127.0.0.1:%u", local_port(collector.sock));
            if (!run_node(netmon, 0, a, b, samples, run_ns, &traced)) return 1;
            usleep(100000);
            reports += collector.reports;
            traced_frames += traced.frames;
        }
        plain_runs.push_back(plain);
        plain_saturated.push_back(saturated);
        busy_runs.push_back(busy);
        traced_runs.push_back(traced);

        // The bare relay: one thread, recvfrom and sendto, nothing else.
        std::atomic<bool> stop{false};
        std::thread t([&] {
            uint8_t buf[2048];
            while (!stop) {
                if (!wait_readable(relay, 20)) continue;
                ssize_t n = recv(relay, buf, sizeof buf, 0);
                if (n > 0) send_to(relay, b_port, buf, static_cast<int>(n));
            }
        });
        UdpPeer direct(a, b, relay_port);
        int64_t drop[64];
        while (direct.receive(drop, 64) > 0) {
        }
        bare_runs.push_back(measure(direct, samples, 32, run_ns));
        bare_saturated.push_back(measure_saturated(direct, run_ns));
        stop = true;
        t.join();
    }
    Result plain = median(plain_runs), busy = median(busy_runs), traced = median(traced_runs),
           bare = median(bare_runs);
    print("node digi", plain);
    print("  +500 idle", busy);
    print("  +NetMon", traced);
    print("bare relay", bare);
    double node_sat = median_of(plain_saturated), bare_sat = median_of(bare_saturated);
    std::printf("saturated    node digi %9.0f frames/s  bare relay %9.0f frames/s\n", node_sat,
                bare_sat);
    std::printf("medians of %d runs; no NETMON keyword unless named\n", repeat);
    if (bare_sat > 0 && node_sat > 0)
        std::printf("node/relay saturated:     throughput %.2f  (the figure to compare)\n",
                    node_sat / bare_sat);
    if (bare.fps > 0 && plain.fps > 0)
        std::printf("node/relay, window 32:    throughput %.2f, delay %.2f x\n",
                    plain.fps / bare.fps, plain.median_us / bare.median_us);
    if (bare.fps > 0 && busy.fps > 0)
        std::printf("node+500 idle/relay:      throughput %.2f\n", busy.fps / bare.fps);
    if (plain.fps > 0 && busy.fps > 0)
        std::printf("node+500 idle/node alone: throughput %.2f, delay %.2f x\n",
                    busy.fps / plain.fps, busy.median_us / plain.median_us);
    if (plain.fps > 0 && traced.fps > 0 && traced_frames > 0)
        std::printf("NetMon collector/none:    throughput %.2f; %.2f L2Trace reports per frame\n",
                    traced.fps / plain.fps,
                    static_cast<double>(reports) / static_cast<double>(traced_frames));
    return 0;
}
