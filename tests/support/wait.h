// Waiting in real time for what another party does: the kernel moving bytes
// through a pseudo-terminal or a socket, a child process, a helper thread.
// A wait ends when the state is there, or at a deadline far beyond what an
// idle machine needs; never after a count of short sleeps, which a loaded
// machine outruns.
#pragma once
#include <unistd.h>

#include <chrono>

namespace testsupport {
constexpr int k_wait_ms = 10000;

// Calls `done` about every millisecond until it returns true or `ms` have
// passed; its last answer.
template <class Done> bool wait_until(Done done, int ms = k_wait_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        usleep(1000);
    }
    return true;
}
} // namespace testsupport
