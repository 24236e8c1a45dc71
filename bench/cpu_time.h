// The calling thread's CPU time, for benchmarks of one function's cost: a
// shared machine takes the processor away for milliseconds at a time,
// which the wall clock would count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <time.h>

inline int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The median of rounds: one round that the machine disturbed moves it not.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
