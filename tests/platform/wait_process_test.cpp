#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/serial.h"

namespace {
uint32_t elapsed_since(uint32_t t0) {
    return static_cast<uint32_t>(plat_tick_ms() - t0) / static_cast<uint32_t>(plat_clock_rate());
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair() {
        plat_unwatch_fd(fd[0]);
        close(fd[0]);
        close(fd[1]);
    }
};
} // namespace

TEST(PlatWait, EndsEarlyOnlyForAWatchedReadableDescriptor) {
    Pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);

    uint32_t t0 = plat_tick_ms();
    plat_wait(60);
    EXPECT_GE(elapsed_since(t0), 50u) << "unwatched data must not end the wait";

    int before = plat_watched_count();
    plat_watch_fd(p.fd[0]);
    plat_watch_fd(p.fd[0]);
    EXPECT_EQ(plat_watched_count(), before + 1) << "a descriptor is watched once";
    t0 = plat_tick_ms();
    plat_wait(5000);
    EXPECT_LT(elapsed_since(t0), 1000u);

    plat_unwatch_fd(p.fd[0]);
    EXPECT_EQ(plat_watched_count(), before);
    t0 = plat_tick_ms();
    plat_wait(60);
    EXPECT_GE(elapsed_since(t0), 50u);
}

TEST(PlatWait, ReportsEveryReadyDescriptorHoweverMany) {
    // More descriptors ready at once than one batch of events used to
    // hold. Nothing reads them, as when the node was stopped while
    // clients wrote: the wait must still end, with every one reported.
    // A wait that never ends is killed by the alarm in the child.
    EXPECT_EXIT(
        {
            alarm(10);
            constexpr int k_pairs = 150;
            int fds[k_pairs][2];
            for (auto& fd : fds) {
                if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0 || write(fd[1], "x", 1) != 1)
                    _exit(2);
                plat_watch_fd(fd[0]);
            }
            for (int pass = 0; pass < 3; pass++) {
                plat_wait(1000);
                if (plat_ready_count() != k_pairs) _exit(3 + pass);
                for (auto& fd : fds)
                    if (!plat_fd_ready(fd[0])) _exit(6);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlatWait, RoomForOutputEndsTheWaitOnlyWhileAsked) {
    Pair p;
    ASSERT_EQ(fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK), 0);
    char block[4096] = {};
    while (write(p.fd[0], block, sizeof block) > 0) {
    }
    plat_watch_fd_tag(p.fd[0], 77);
    plat_wait(0); // the first wait after watching counts it ready anyway
    plat_watch_fd_output(p.fd[0], true);
    // Full: nothing to report yet.
    uint32_t t0 = plat_tick_ms();
    plat_wait(60);
    EXPECT_GE(elapsed_since(t0), 50u);
    // The reader makes room: the wait ends and names the writer.
    char sink[65536];
    while (read(p.fd[1], sink, sizeof sink) == static_cast<ssize_t>(sizeof sink)) {
    }
    t0 = plat_tick_ms();
    ASSERT_GE(plat_wait(5000), 1);
    EXPECT_LT(elapsed_since(t0), 1000u);
    EXPECT_EQ(plat_ready_tag(0), 77u);
    // Without the request, room alone does not.
    plat_watch_fd_output(p.fd[0], false);
    t0 = plat_tick_ms();
    plat_wait(60);
    EXPECT_GE(elapsed_since(t0), 50u);
}

TEST(PlatProcess, SignalsBecomeFlagsAndSigpipeIsIgnored) {
    g_sigint_flag = 0;
    g_sigterm_flag = 0;
    plat_signals_install(true);
    raise(SIGINT);
    EXPECT_EQ(g_sigint_flag, 1) << "interactive: SIGINT opens the exit dialog";
    EXPECT_EQ(g_sigterm_flag, 0);
    g_sigint_flag = 0;
    raise(SIGTERM);
    EXPECT_EQ(g_sigterm_flag, 1);
    g_sigterm_flag = 0;

    plat_signals_install(false);
    raise(SIGINT);
    EXPECT_EQ(g_sigint_flag, 0);
    EXPECT_EQ(g_sigterm_flag, 1) << "no console: SIGINT ends the node in order";
    g_sigterm_flag = 0;

    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    close(fd[1]);
    EXPECT_EQ(write(fd[0], "x", 1), -1) << "the process survives writing to a closed peer";
    EXPECT_EQ(errno, EPIPE);
    close(fd[0]);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(PlatProcess, ExecutableCheckAndCloseOnExec) {
    EXPECT_TRUE(plat_is_executable("/bin/sh"));
    EXPECT_FALSE(plat_is_executable("/nonexistent/qnwin"));
    EXPECT_FALSE(plat_is_executable(""));
    int fd = open("/dev/null", O_RDONLY); // without O_CLOEXEC
    ASSERT_GE(fd, 3);
    ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_GE(plat_cloexec_all(), 1);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// A serial line's bytes end the idle wait, so a frame from a TNC is read in
// the next tick rather than up to 10 ms later; a line whose far end has gone
// (a pty hang-up is reported on every poll) must not make the wait spin.
TEST(PlatWait, SerialLineIsWatchedAndAHangUpDoesNotSpin) {
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    close(slave);
    SerialLine line;
    serial_init(&line);
    int before = plat_watched_count();
    ASSERT_EQ(serial_open(&line, path), SERIAL_OK);
    EXPECT_EQ(plat_watched_count(), before + 1);

    ASSERT_EQ(write(master, "\xC0", 1), 1);
    uint32_t t0 = plat_tick_ms();
    plat_wait(5000);
    EXPECT_LT(elapsed_since(t0), 1000u) << "bytes on the line end the wait";
    char buf[8];
    EXPECT_EQ(read(line.fd, buf, sizeof buf), 1);

    close(master); // the line now reports a hang-up on every poll
    t0 = plat_tick_ms();
    plat_wait(60);
    EXPECT_GE(elapsed_since(t0), 50u) << "a hang-up alone must not cut the wait short";

    serial_close(&line);
    EXPECT_EQ(plat_watched_count(), before);
}

// A descriptor closed without leaving the wait's set while something else
// still holds it (a child between its fork and its exec; a dup here) stays
// in the kernel's set: what it reports is not a watched descriptor's, and a
// new descriptor under the same number is reported with its own tag only.
TEST(PlatWait, ClosedDescriptorStillHeldElsewhereIsNotReported) {
    int old_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, old_pair), 0);
    plat_watch_fd_tag(old_pair[0], 41);
    plat_wait(0);
    int held = dup(old_pair[0]);
    ASSERT_GE(held, 0);
    plat_unwatch_closing(old_pair[0]);
    close(old_pair[0]);
    ASSERT_EQ(write(old_pair[1], "x", 1), 1);

    uint32_t t0 = plat_tick_ms();
    EXPECT_EQ(plat_wait(60), 0);
    EXPECT_GE(elapsed_since(t0), 50u) << "the closed descriptor ended the wait";

    Pair p; // most likely under the closed one's number
    plat_watch_fd_tag(p.fd[0], 42);
    plat_wait(0);
    ASSERT_EQ(write(p.fd[1], "y", 1), 1);
    ASSERT_EQ(plat_wait(5000), 1);
    EXPECT_EQ(plat_ready_tag(0), 42u);
    close(held);
    close(old_pair[1]);
}
