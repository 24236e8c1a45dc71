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
// Beside it, the CPU time each spends per frame at saturation (the node's
// process, the relay's thread): a loaded machine changes how much of a
// processor each gets, hardly what a frame costs.
// The node runs in the configuration a user gets (no NETMON keyword: no
// collector), again with 500 idle telnet sessions connected, and with a
// NetMon collector configured (every frame received and sent becomes an
// L2Trace datagram) pointed at a socket of this benchmark that counts the
// reports. Each figure is the median of several rounds (first argument:
// samples for the delay, second: rounds), in which the node and the relay
// take turns at going first; the saturated ratio is also given as the
// median of the rounds' own ratios. A third argument "saturated" measures
// that figure alone. QNWIN in the environment names another qnwin to
// measure; QNWIN_BEFORE one measured beside it in every round (before and
// after a change, in one run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "../tests/support/free_port.h"
#include "digi_peer.h"
#include "node_proc.h"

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

// What a saturated relay achieved: frames through per second, and the
// relay's CPU time per frame (microseconds; 0 when not known). The CPU
// figure is what a busy machine disturbs least: a relay that gets less of
// a processor moves fewer frames, but each costs it the same.
struct Saturated {
    double fps, cpu_us;
};

// Frames per second that come through while another thread sends without
// waiting for any (an open-loop load that keeps the relay saturated);
// cpu_seconds, when given, reads the relay's CPU time so far.
Saturated measure_saturated(UdpPeer& peer, int64_t run_ns,
                            const std::function<double()>& cpu_seconds = nullptr) {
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
    double cpu0 = cpu_seconds ? cpu_seconds() : 0;
    int64_t start = now_ns();
    while (now_ns() - start < run_ns)
        if (wait_readable(peer.fd(), 50)) got += peer.receive(stamps, 64);
    double secs = static_cast<double>(now_ns() - start) / 1e9;
    double cpu = cpu_seconds ? cpu_seconds() - cpu0 : 0;
    stop = true;
    sender.join();
    usleep(100000);
    while (peer.receive(stamps, 64) > 0) {
    }
    double frames = static_cast<double>(got);
    return Saturated{frames / secs, got > 0 && cpu > 0 ? cpu * 1e6 / frames : 0};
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
// out null: the saturated rate alone. binary null: the build's (or QNWIN).
bool run_node_once(const char* netmon, int users, int a, int b, int samples, int64_t run_ns,
                   Result* out, Saturated* saturated = nullptr, const char* binary = nullptr) {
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
    Node node(node_config(http_port, netmon, telnet) + port_lines, binary);
    UdpPeer peer(a, b, node_port);
    if (node.pid < 0 || !node_ready(peer)) return false;
    IdleUsers idle(telnet, users);
    if (users && static_cast<int>(idle.socks.size()) < users) return false;
    if (out) *out = measure(peer, samples, 32, run_ns);
    pid_t pid = node.pid;
    if (saturated)
        *saturated = measure_saturated(peer, run_ns, [pid] { return nodeproc::cpu_seconds(pid); });
    return true;
}

// A node that did not start digipeating (its port taken meanwhile by
// another program, a start slowed by a loaded machine) is tried again.
bool run_node(const char* netmon, int users, int a, int b, int samples, int64_t run_ns, Result* out,
              Saturated* saturated = nullptr, const char* binary = nullptr) {
    for (int tries = 0; tries < 3; tries++)
        if (run_node_once(netmon, users, a, b, samples, run_ns, out, saturated, binary))
            return true;
    return false;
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

// The bare relay: one thread, recvfrom and sendto, nothing else, while it
// lives.
struct BareRelay {
    int sock;
    uint16_t to;
    std::atomic<bool> stop{false};
    std::thread t{[this] {
        uint8_t buf[2048];
        while (!stop) {
            if (!wait_readable(sock, 20)) continue;
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n > 0) send_to(sock, to, buf, static_cast<int>(n));
        }
    }};
    BareRelay(int s, uint16_t b_port) : sock(s), to(b_port) {}
    double cpu_seconds() {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
            return 0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    ~BareRelay() {
        stop = true;
        t.join();
    }
};

// The median of one figure over another, taken round by round (a busy
// moment of the machine falls on both figures of a round alike).
double median_ratio(const std::vector<double>& top, const std::vector<double>& bottom) {
    std::vector<double> r;
    for (size_t i = 0; i < top.size() && i < bottom.size(); i++)
        if (top[i] > 0 && bottom[i] > 0) r.push_back(top[i] / bottom[i]);
    return median_of(r);
}

} // namespace

// Arguments: samples for the delay (2000), rounds (3), and "saturated" to
// measure only the saturated rate (the figure to compare), many rounds in
// little time. QNWIN_BEFORE in the environment names another qnwin (the
// build before a change) measured at saturation in every round as well.
int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
    int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
    if (repeat < 1) repeat = 1;
    bool saturated_only = argc > 3 && std::strcmp(argv[3], "saturated") == 0;
    const char* before = std::getenv("QNWIN_BEFORE");
    int64_t run_ns = 2000000000;
    int a = udp_bound(0), b = udp_bound(0);

    std::vector<Result> plain_runs, busy_runs, traced_runs, bare_runs;
    std::vector<double> plain_saturated, before_saturated, bare_saturated;
    std::vector<double> plain_cpu, before_cpu, bare_cpu; // microseconds per frame
    long reports = 0;
    long traced_frames = 0;
    int relay = udp_bound(0);
    uint16_t relay_port = local_port(relay), b_port = local_port(b);
    for (int r = 0; r < repeat; r++) {
        // The node, the build before (when named) and the bare relay take
        // turns at going first.
        int cases = before ? 3 : 2;
        for (int k = 0; k < cases; k++) {
            int c = (r + k) % cases;
            if (c == 0) {
                Result plain{};
                Saturated saturated{};
                if (!run_node(nullptr, 0, a, b, samples, run_ns, saturated_only ? nullptr : &plain,
                              &saturated)) {
                    std::printf("the node did not digipeat\n");
                    return 1;
                }
                plain_runs.push_back(plain);
                plain_saturated.push_back(saturated.fps);
                plain_cpu.push_back(saturated.cpu_us);
            } else if (c == 1) {
                BareRelay bare(relay, b_port);
                UdpPeer direct(a, b, relay_port);
                int64_t drop[64];
                while (direct.receive(drop, 64) > 0) {
                }
                if (!saturated_only) bare_runs.push_back(measure(direct, samples, 32, run_ns));
                Saturated saturated =
                    measure_saturated(direct, run_ns, [&bare] { return bare.cpu_seconds(); });
                bare_saturated.push_back(saturated.fps);
                bare_cpu.push_back(saturated.cpu_us);
            } else {
                Saturated saturated{};
                if (!run_node(nullptr, 0, a, b, samples, run_ns, nullptr, &saturated, before)) {
                    std::printf("the build before did not digipeat\n");
                    return 1;
                }
                before_saturated.push_back(saturated.fps);
                before_cpu.push_back(saturated.cpu_us);
            }
        }
        if (saturated_only) continue;
        Result busy{}, traced{};
        if (!run_node(nullptr, IDLE_USERS, a, b, samples, run_ns, &busy)) {
            std::printf("the node took no telnet users\n");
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
        busy_runs.push_back(busy);
        traced_runs.push_back(traced);
    }
    double node_sat = median_of(plain_saturated), bare_sat = median_of(bare_saturated);
    std::printf("saturated    node digi %9.0f frames/s  bare relay %9.0f frames/s", node_sat,
                bare_sat);
    if (before) std::printf("  before %9.0f frames/s", median_of(before_saturated));
    std::printf("\nmedians of %d rounds; no NETMON keyword unless named\n", repeat);
    std::printf("node/relay saturated:     throughput %.2f  (the figure to compare; median of the"
                " rounds' ratios %.2f)\n",
                bare_sat > 0 ? node_sat / bare_sat : 0.0,
                median_ratio(plain_saturated, bare_saturated));
    if (before)
        std::printf("before/relay saturated:   throughput %.2f (rounds' median %.2f); node/before"
                    " %.2f\n",
                    bare_sat > 0 ? median_of(before_saturated) / bare_sat : 0.0,
                    median_ratio(before_saturated, bare_saturated),
                    median_ratio(plain_saturated, before_saturated));
    std::printf("CPU per frame at saturation: node %.2f us, bare relay %.2f us",
                median_of(plain_cpu), median_of(bare_cpu));
    if (before) std::printf(", before %.2f us", median_of(before_cpu));
    std::printf("; relay/node (rounds' median) %.2f", median_ratio(bare_cpu, plain_cpu));
    if (before) std::printf(", node/before %.2f", median_ratio(plain_cpu, before_cpu));
    std::printf("\n");
    if (saturated_only) return 0;
    Result plain = median(plain_runs), busy = median(busy_runs), traced = median(traced_runs),
           bare = median(bare_runs);
    print("node digi", plain);
    print("  +500 idle", busy);
    print("  +NetMon", traced);
    print("bare relay", bare);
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
