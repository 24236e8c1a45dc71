// The host's own addresses are read from the kernel once and again only
// after a change: checked in a network namespace of the test's own (a
// child process), where the test adds an address itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
constexpr uint32_t DOC_ADDR = 0xC6336407; // 198.51.100.7

// The child's checks; its exit code is the number of the first that failed.
int in_own_namespace() {
    if (unshare(CLONE_NEWNET) != 0) return 100;
    plat_host_addrs_forget();
    int reads = plat_host_addr_reads();
    if (plat_is_host_addr(DOC_ADDR)) return 1;
    for (int i = 0; i < 1000; i++)
        if (plat_is_host_addr(DOC_ADDR)) return 2;
    if (plat_host_addr_reads() != reads + 1) return 3; // once, not a thousand times
    if (std::system("ip link set lo up && ip addr add 198.51.100.7/32 dev lo") != 0) return 101;
    if (!plat_is_host_addr(DOC_ADDR)) return 4; // the change is seen at once
    if (plat_host_addr_reads() != reads + 2) return 5;
    for (int i = 0; i < 1000; i++)
        if (!plat_is_host_addr(DOC_ADDR)) return 6;
    if (plat_host_addr_reads() != reads + 2) return 7;
    if (std::system("ip addr del 198.51.100.7/32 dev lo") != 0) return 101;
    if (plat_is_host_addr(DOC_ADDR)) return 8;
    return 0;
}
} // namespace

TEST(HostAddrs, ReadOnceAndAgainOnlyAfterAChange) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(in_own_namespace());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    if (code >= 100) GTEST_SKIP() << "no network namespace of its own here (" << code << ")";
    EXPECT_EQ(code, 0) << "check " << code << " failed";
}
