// The cost of a SYN and of a stray ACK to the own TCP stack's SYN cache
// when a forged flood keeps every slot taken: each SYN looks for a slot of
// its tuple before it takes the oldest's place, and an ACK that finds no
// connection looks for the handshake it might complete. The figure is the
// thread's CPU time per segment to a full cache of the default size and of
// the largest the sysop may set, over the same to a full cache of 16
// slots: a look-up that walks every slot shows as a ratio that grows with
// the size, one that does not stays near 1.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_syn_cache
//   build-rel/bench/bench_syn_cache
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/runtime.h"
#include "cpu_time.h"
#include "ip/tcp.h"

namespace {

constexpr int ROUNDS = 3;
constexpr int SEGMENTS = 20000;
constexpr uint32_t NODE = 0x0A2C0002; // 10.44.0.2

// The n-th forged tuple: an address and a port of its own.
TcpConnKey forged(uint32_t n) {
    return tcp_key(NODE, 23, (100u << 24) + (n % 0xFFFFFFu),
                   static_cast<uint16_t>(1024 + n % 60000));
}

TcpHeader syn(uint32_t n) {
    TcpHeader h{};
    h.source_port = static_cast<uint16_t>(1024 + n % 60000);
    h.dest_port = 23;
    h.seq = n * 7919u;
    h.flags = TH_SYN;
    h.window = 8192;
    h.mss = 1460;
    return h;
}

// Nanoseconds per segment to a cache of `size` slots that a flood has
// filled: new forged SYNs, or ACKs of handshakes it never had.
double per_segment(int size, bool acks) {
    if (tcp_syncache_init(size) != 0) return -1;
    g_node_time = 1700000000;
    uint32_t n = 0;
    for (; n < static_cast<uint32_t>(size); n++) {
        TcpHeader h = syn(n);
        tcp_syncache_add(forged(n), &h, 0, 0);
    }
    int completed = 0;
    int64_t t0 = thread_cpu_ns();
    for (int i = 0; i < SEGMENTS; i++, n++) {
        TcpHeader h = syn(n);
        if (acks) {
            h.flags = TH_ACK;
            h.seq++;
            h.ack = 12345;
            bool refused = false;
            completed += tcp_syncache_complete(forged(n), &h, &refused) ? 1 : 0;
        } else {
            tcp_syncache_add(forged(n), &h, 0, 0);
        }
    }
    int64_t took = thread_cpu_ns() - t0;
    if (completed) std::printf("(%d completed)\n", completed);
    tcp_syncache_free();
    return static_cast<double>(took) / SEGMENTS;
}

} // namespace

int main() {
    constexpr int SMALL = 16;
    std::printf("%-7s %-5s %10s %10s %8s\n", "slots", "kind", "ns", "ns at 16", "ratio");
    for (int size : {TCP_SYNCACHE_DEFAULT, 65535})
        for (bool acks : {false, true}) {
            double f[2];
            for (int k = 0; k < 2; k++) {
                std::vector<double> rounds;
                for (int r = 0; r < ROUNDS; r++)
                    rounds.push_back(per_segment(k ? size : SMALL, acks));
                f[k] = median(rounds);
            }
            std::printf("%-7d %-5s %10.0f %10.0f %8.1f\n", size, acks ? "ACK" : "SYN", f[1], f[0],
                        f[1] / f[0]);
        }
    return 0;
}
