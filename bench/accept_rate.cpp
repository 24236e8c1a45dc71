// The cost of the accept-rate check a listener makes for each connection
// from a stranger, in process: a flood from one address, from 130
// addresses of a /24, from 20,000 addresses (more than the table holds,
// each a few times a second) and from 1,000,000 addresses in turn (every
// check a newcomer that takes a slot from another). Each
// figure is the thread's CPU time per check (a shared machine takes the
// processor away for milliseconds at a time, which the wall clock would
// count), the median of ROUNDS rounds; the time of accepting a connection
// from the system (a few microseconds) is the scale to read it against.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_accept_rate
//   build-rel/bench/bench_accept_rate
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <time.h>

#include "net/accept_rate.h"

namespace {

constexpr int ROUNDS = 5;
constexpr int CHECKS = 2000000;

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Flood {
    const char* what;
    uint32_t addresses; // taken in turn from 100.0.0.2 upwards, a /24 each
    uint32_t per_s;     // checks a second, in all
    bool one_net;       // the addresses of one /24 instead
};

// Nanoseconds per check of the flood, with the node busy or not.
double per_check(const Flood& f, bool busy) {
    accept_rate_clear();
    uint32_t now = 1000;
    int64_t t0 = now_ns();
    uint32_t allowed = 0;
    for (int i = 0; i < CHECKS; i++) {
        uint32_t n = static_cast<uint32_t>(i) % f.addresses;
        uint32_t addr = f.one_net ? 0xC6336400u + 10 + n : (100u << 24) + (n << 8) + 2;
        uint32_t t = 1000 + static_cast<uint32_t>(static_cast<uint64_t>(i) * 1000 / f.per_s);
        if (t != now && busy) accept_rate_busy(t);
        now = t;
        allowed += accept_rate_allows(addr, now) ? 1 : 0;
    }
    int64_t took = now_ns() - t0;
    if (allowed == 0) std::printf("(nothing allowed)\n");
    return static_cast<double>(took) / CHECKS;
}

} // namespace

int main() {
    const Flood floods[] = {
        {"one address, 5,000 a second", 1, 5000, false},
        {"130 addresses of a /24, 5,000 a second", 130, 5000, true},
        {"20,000 addresses, 60,000 a second", 20000, 60000, false},
        {"1,000,000 addresses in turn, 100,000 a second", 1000000, 100000, false},
    };
    std::printf("accept-rate check, ns each (median of %d rounds of %d checks; table of %d)\n",
                ROUNDS, CHECKS, ACCEPT_RATE_SLOTS);
    for (const Flood& f : floods) {
        for (bool busy : {false, true}) {
            std::vector<double> v;
            for (int r = 0; r < ROUNDS; r++)
                v.push_back(per_check(f, busy));
            std::sort(v.begin(), v.end());
            std::printf("  %-50s %-9s %6.1f\n", f.what, busy ? "busy" : "not busy", v[ROUNDS / 2]);
        }
    }
    return 0;
}
