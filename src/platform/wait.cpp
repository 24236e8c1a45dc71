#include "platform/platform.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

// Descriptors whose readability ends an idle wait early. The host sockets
// register here; the set is small and fixed so the wait never allocates.
namespace {
constexpr int MAX_WATCHED = 256;
int s_fds[MAX_WATCHED];
int s_count;
} // namespace

void plat_watch_fd(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < s_count; i++)
        if (s_fds[i] == fd) return;
    if (s_count < MAX_WATCHED) s_fds[s_count++] = fd;
    // A full set only costs latency: the wait still ends on its timeout.
}

void plat_unwatch_fd(int fd) {
    for (int i = 0; i < s_count; i++) {
        if (s_fds[i] == fd) {
            s_fds[i] = s_fds[--s_count];
            return;
        }
    }
}

int plat_watched_count() {
    return s_count;
}

void plat_wait(int ms) {
    if (ms < 0) ms = 0;
    pollfd pfd[MAX_WATCHED];
    for (int i = 0; i < s_count; i++) {
        pfd[i].fd = s_fds[i];
        pfd[i].events = POLLIN;
        pfd[i].revents = 0;
    }
    // A signal (SIGTERM, SIGINT) interrupts the wait; the caller's loop then
    // sees its flag at once, so EINTR needs no retry here.
    if (poll(pfd, static_cast<nfds_t>(s_count), ms) <= 0) return;
    // A line whose far end has gone (a pty without its other side) reports a
    // hang-up, and reads fail, at once on every poll; only plain readable
    // data may cut the wait short, or the loop would spin until the line
    // comes back. A hung-up descriptor is still served on the next tick.
    for (int i = 0; i < s_count; i++)
        if ((pfd[i].revents & POLLIN) && !(pfd[i].revents & (POLLHUP | POLLERR | POLLNVAL)))
            return;
    plat_sleep_ms(ms);
}

void plat_sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}
