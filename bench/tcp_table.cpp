// The cost of a newcomer to the own TCP stack's full connection table: the
// choice of the record that gives way to it, and that record's reset; and
// of a SYN's look-up of what connections whose TIME-WAIT gave way left. The
// table (MAXTCP 20, 250 and 999) is full of strangers' connections that
// have sent nothing, as churn from fresh addresses leaves it: each from a
// /24 of its own, or mixed (a crowded /24, addresses holding two, the
// rest one each); every newcomer is another such connection. Each figure
// is the thread's CPU time per newcomer (a shared machine takes the
// processor away for milliseconds at a time, which the wall clock would
// count), the median of ROUNDS rounds; the node's marks of an address are
// the login share's, as the node wires them.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_tcp_table
//   build-rel/bench/bench_tcp_table [MAXTCP [each|mixed]]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/runtime.h"
#include "cpu_time.h"
#include "ip/tcp.h"
#include "session/login_throttle.h"

namespace {

constexpr int ROUNDS = 5;
constexpr int NEWCOMERS = 20000;
constexpr uint32_t NODE = 0x0A2C0002; // 10.44.0.2

// The n-th stranger's address: a /24 each from 100.0.0.0 upwards, or, mixed,
// every fourth in one /24 and, of the rest, every third a second
// connection of the address before it.
uint32_t stranger(uint32_t n, bool mixed) {
    if (mixed && n % 4 == 0) return 0xC6336400u + 1 + (n / 4) % 250; // 198.51.100.0/24
    if (mixed && n % 4 == 3) n--;
    return (100u << 24) + ((n % 0xFFFFu) << 8) + 2;
}

bool arrive(uint32_t addr, uint16_t port) {
    Tcb* t = tcp_tcb_new(tcp_key(NODE, 23, addr, port), TCB_FOR_PEER);
    if (!t) return false;
    t->incoming = 1;
    tcp_set_state(t, TCP_ESTABLISHED);
    return true;
}

// Nanoseconds per newcomer to a full table of `size` records.
double per_newcomer(int size, bool mixed) {
    if (tcp_pool_init(size) != 0) return -1;
    g_node_time = 1700000000;
    uint32_t n = 0;
    for (; n < static_cast<uint32_t>(size); n++)
        arrive(stranger(n, mixed), static_cast<uint16_t>(1024 + n % 60000));
    g_node_time += 10;
    int refused = 0;
    int64_t t0 = thread_cpu_ns();
    for (int i = 0; i < NEWCOMERS; i++, n++) {
        // A few newcomers a second: some are young when the next comes.
        if (i % 4 == 0) g_node_time++;
        refused += arrive(stranger(n, mixed), static_cast<uint16_t>(1024 + n % 60000)) ? 0 : 1;
    }
    int64_t took = thread_cpu_ns() - t0;
    if (refused) std::printf("(%d newcomers refused)\n", refused);
    tcp_pool_free();
    return static_cast<double>(took) / NEWCOMERS;
}

// A SYN that finds no connection asks what connections whose TIME-WAIT
// gave way left behind: nanoseconds per look-up once far more tuples than
// that memory holds went through it (an attacker churning tuples), for
// tuples it holds (the last ones kept) or not (new ones).
double per_syn(bool held) {
    constexpr int churned = 1000000, asked = 2000000, recent = 256;
    // The n-th tuple: stranger() gives 65535 addresses, the port the rest.
    auto tuple = [](uint32_t n, uint16_t port) {
        return tcp_key(NODE, port, stranger(n, false), static_cast<uint16_t>(1024 + n / 65535));
    };
    tcp_gone_clear();
    g_node_time = 1700000000;
    Tcb t{};
    t.rcv_nxt = t.snd_nxt = 1000;
    for (int i = 0; i < churned; i++) {
        t.key = tuple(static_cast<uint32_t>(i), 80);
        tcp_gone_remember(&t);
    }
    uint32_t snd = 0, rcv = 0;
    int answered = 0;
    int64_t t0 = thread_cpu_ns();
    for (int i = 0; i < asked; i++) {
        // Held: the last ones kept; not held: another port's.
        uint32_t n = churned - 1 - static_cast<uint32_t>(i % recent);
        answered += tcp_gone_answers_syn(tuple(n, held ? 80 : 81), 900, &snd, &rcv);
    }
    int64_t took = thread_cpu_ns() - t0;
    if (held ? answered < asked / 2 : answered > 0) std::printf("(%d answered)\n", answered);
    return static_cast<double>(took) / asked;
}

} // namespace

int main(int argc, char** argv) {
    g_tcp_peer_marks = TcpPeerMarks{login_share_regular, login_share_reopens, login_share_gave_way,
                                    login_share_tcp, login_share_anonymous_full};
    // One table's size alone when asked, and one kind of strangers (for a
    // count of instructions).
    int only = argc > 1 ? std::atoi(argv[1]) : 0;
    const char* kind = argc > 2 ? argv[2] : nullptr;
    std::printf("%-8s %-14s %16s\n", "MAXTCP", "strangers", "ns per newcomer");
    for (int size : {20, 250, 999})
        for (bool mixed : {false, true}) {
            if ((only && size != only) || (kind && mixed != (kind[0] == 'm'))) continue;
            std::vector<double> rounds;
            for (int r = 0; r < ROUNDS; r++)
                rounds.push_back(per_newcomer(size, mixed));
            std::printf("%-8d %-14s %16.0f\n", size, mixed ? "mixed" : "a /24 each",
                        median(rounds));
        }
    if (only) return 0;
    for (bool held : {true, false}) {
        std::vector<double> rounds;
        for (int r = 0; r < ROUNDS; r++)
            rounds.push_back(per_syn(held));
        std::printf("\nSYN's look-up of a closed connection's memory, %s: %.1f ns\n",
                    held ? "held" : "not held", median(rounds));
    }
    return 0;
}
