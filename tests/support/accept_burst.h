// How many of twenty connections at once from an address never seen the
// accept rate lets in: all of them while the node is not busy, the busy
// pace's burst while it is (a sign of busy that a test looks for).
#pragma once
#include <cstdint>

#include "net/accept_rate.h"
#include "platform/platform.h"

namespace testsupport {
inline int accept_burst(uint32_t stranger) {
    int allowed = 0;
    uint32_t now = plat_tick_ms();
    for (int i = 0; i < 20; i++)
        allowed += accept_rate_allows(stranger, now);
    return allowed;
}
} // namespace testsupport
