// AX.25 frames through the node's digipeater from one AXUDP peer to another
// over loopback, against a bare single-threaded UDP relay in the same run.
// Starts qnwin in a temporary directory with one AXUDP port (IPLINK
// 127.0.0.1, DIGIFLAG 1); peer A sends UI frames via the node's call, peer B
// (the port's UDPREMOTE) receives the digipeated copies. Prints the median and
// 99th percentile of the one-way delay (one frame in flight), the frames per
// second with a window of 32 in flight, and the node's ratio to the relay.
// The node runs twice: with NetMon off, and with NetMon on (as by default,
// where every frame received and sent becomes an L2Trace datagram) pointed
// at a collector socket of this benchmark that counts the reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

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

// One qnwin digipeating from peer a to peer b with the given NETMON
// setting; false when it never repeated a frame.
bool run_node(const char* netmon, int a, int b, int samples, int64_t run_ns, Result* out) {
    int node_sock = udp_bound(0), http = udp_bound(0);
    uint16_t node_port = local_port(node_sock), http_port = local_port(http);
    close(node_sock);
    close(http);
    char port_lines[256];
    std::snprintf(port_lines, sizeof port_lines,
                  "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
                  "PORT 1\n\tID bench\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %u\n"
                  "\tUDPREMOTE %u\n\tDIGIFLAG 1\nENDPORT\n",
                  node_port, local_port(b));
    Node node(node_config(http_port, netmon) + port_lines);
    UdpPeer peer(a, b, node_port);
    if (node.pid < 0 || !node_ready(peer)) return false;
    *out = measure(peer, samples, 32, run_ns);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
    int64_t run_ns = 2000000000;
    int a = udp_bound(0), b = udp_bound(0);

    Result quiet{}, traced{};
    long reports = 0;
    bool ok = run_node("0", a, b, samples, run_ns, &quiet);
    if (ok) {
        Collector collector;
        char netmon[32];
        std::snprintf(netmon, sizeof netmon, "127.0.0.1:%u", local_port(collector.sock));
        ok = run_node(netmon, a, b, samples, run_ns, &traced);
        usleep(100000);
        reports = collector.reports;
    }
    if (!ok) {
        std::printf("the node did not digipeat\n");
        return 1;
    }

    // The bare relay: one thread, recvfrom and sendto, nothing else.
    int relay = udp_bound(0);
    uint16_t relay_port = local_port(relay), b_port = local_port(b);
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
    Result bare = measure(direct, samples, 32, run_ns);
    stop = true;
    t.join();

    print("node digi", quiet);
    print("  + NetMon", traced);
    print("bare relay", bare);
    if (bare.median_us > 0 && quiet.fps > 0 && bare.fps > 0)
        std::printf("ratio node/relay: delay %.2f x, throughput %.2f\n",
                    quiet.median_us / bare.median_us, quiet.fps / bare.fps);
    if (quiet.median_us > 0 && quiet.fps > 0 && traced.frames > 0)
        std::printf("NetMon on/off: delay %.2f x, throughput %.2f; %.2f L2Trace reports per "
                    "digipeated frame\n",
                    traced.median_us / quiet.median_us, traced.fps / quiet.fps,
                    static_cast<double>(reports) / static_cast<double>(traced.frames));
    return 0;
}
