#include "platform/platform.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// The main loop's one wait: every descriptor the node owns is in one epoll
// set, so the wait costs the same with ten sessions or ten thousand, and its
// result says which descriptors have something to do. There is no limit on
// the number of descriptors below the process's own.
namespace {
struct Watched {
    uint32_t tag;       // the owner's number for it (0 none), see plat_ready_tag
    uint32_t ready_gen; // the wait that last reported it (or that it was added in)
    uint8_t watched;
    uint8_t socket; // a socket's hang-up ends the wait: its owner closes it
    uint8_t muted;  // taken out of the set after a hang-up, back at rearm_us
    uint8_t output; // room for output ends the wait too (plat_watch_fd_output)
    int64_t rearm_us;
};
std::vector<Watched> s_fds; // indexed by descriptor
std::vector<uint32_t> s_ready_tags;
std::vector<int> s_muted;
int s_epoll = -1;
int s_count;
uint32_t s_gen = 1;
bool s_pwait2 = true; // epoll_pwait2 is there (the microsecond wait)

// A descriptor whose far end has gone (a pty without its other side, a
// reset socket) reports its hang-up on every wait until it is closed. It
// sits out this long, so the loop cannot spin on it.
constexpr int64_t HANGUP_REST_US = 50000;

int64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool ensure_epoll() {
    if (s_epoll < 0) s_epoll = epoll_create1(EPOLL_CLOEXEC);
    return s_epoll >= 0;
}

Watched* slot(int fd, bool grow) {
    if (fd < 0) return nullptr;
    size_t i = static_cast<size_t>(fd);
    if (i >= s_fds.size()) {
        if (!grow) return nullptr;
        s_fds.resize(i + 64);
    }
    return &s_fds[i];
}

bool add_to_set(int fd, uint32_t tag) {
    const Watched* w = slot(fd, false);
    epoll_event ev{};
    ev.events = EPOLLIN | (w && w->output ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u64 = static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(fd);
    if (epoll_ctl(s_epoll, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    // A descriptor closed without being unwatched has left the set by itself;
    // one that is still in it just gets its new tag.
    return errno == EEXIST && epoll_ctl(s_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void rearm_due(int64_t now) {
    for (size_t k = 0; k < s_muted.size();) {
        Watched* w = slot(s_muted[k], false);
        if (w && w->muted && w->rearm_us > now) {
            k++;
            continue;
        }
        if (w && w->muted && w->watched) add_to_set(s_muted[k], w->tag);
        if (w) w->muted = 0;
        s_muted[k] = s_muted.back();
        s_muted.pop_back();
    }
}

// The earliest re-arm time of a muted descriptor, or -1.
int64_t next_rearm() {
    int64_t first = -1;
    for (int fd : s_muted) {
        const Watched* w = slot(fd, false);
        if (w && w->muted && (first < 0 || w->rearm_us < first)) first = w->rearm_us;
    }
    return first;
}

void mark_ready(int fd, uint32_t tag) {
    Watched* w = slot(fd, false);
    if (!w || w->ready_gen == s_gen) return;
    w->ready_gen = s_gen;
    s_ready_tags.push_back(tag);
}

void mute(int fd, int64_t now) {
    Watched* w = slot(fd, false);
    if (!w || w->muted) return;
    epoll_ctl(s_epoll, EPOLL_CTL_DEL, fd, nullptr);
    w->muted = 1;
    w->rearm_us = now + HANGUP_REST_US;
    s_muted.push_back(fd);
}
} // namespace

namespace {
// is_socket: 1 or 0 when the caller knows, -1 to ask the descriptor.
void watch(int fd, uint32_t tag, int is_socket) {
    Watched* w = slot(fd, true);
    if (!w || !ensure_epoll()) return;
    if (w->watched && w->tag == tag && !w->muted) {
        // Closed and reopened under the same number: make sure it is in.
        add_to_set(fd, tag);
        return;
    }
    if (!add_to_set(fd, tag)) return;
    if (!w->watched) s_count++;
    if (is_socket < 0) {
        struct stat st {};
        is_socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    }
    *w = Watched{tag, s_gen, 1, static_cast<uint8_t>(is_socket), 0, 0, 0};
    // Until the next wait has looked at it, a new descriptor counts as
    // ready: its owner reads it at least once.
}
} // namespace

void plat_watch_fd_tag(int fd, uint32_t tag) {
    watch(fd, tag, -1);
}

void plat_watch_socket_tag(int fd, uint32_t tag) {
    watch(fd, tag, 1);
}

void plat_watch_fd_output(int fd, bool on) {
    Watched* w = slot(fd, false);
    if (!w || !w->watched || w->output == on) return;
    w->output = on;
    if (w->muted || s_epoll < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u64 = static_cast<uint64_t>(w->tag) << 32 | static_cast<uint32_t>(fd);
    epoll_ctl(s_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void plat_watch_fd(int fd) {
    plat_watch_fd_tag(fd, 0);
}

namespace {
void unwatch(int fd, bool take_out) {
    Watched* w = slot(fd, false);
    if (!w || !w->watched) return;
    if (take_out && s_epoll >= 0 && !w->muted) epoll_ctl(s_epoll, EPOLL_CTL_DEL, fd, nullptr);
    *w = Watched{};
    s_count--;
}
} // namespace

void plat_unwatch_fd(int fd) {
    unwatch(fd, true);
}

void plat_unwatch_closing(int fd) {
    unwatch(fd, false);
}

int plat_watched_count() {
    return s_count;
}

bool plat_fd_ready(int fd) {
    const Watched* w = slot(fd, false);
    // Nothing known about it: the caller asks the descriptor itself.
    if (!w || !w->watched) return true;
    return w->ready_gen == s_gen;
}

uint32_t plat_wait_number() {
    return s_gen;
}

int plat_ready_count() {
    return static_cast<int>(s_ready_tags.size());
}

uint32_t plat_ready_tag(int index) {
    if (index < 0 || index >= plat_ready_count()) return 0;
    return s_ready_tags[static_cast<size_t>(index)];
}

int plat_wait_us(int64_t us) {
    if (us < 0) us = 0;
    if (++s_gen == 0) s_gen = 1;
    s_ready_tags.clear();
    if (!ensure_epoll()) {
        plat_sleep_ms(static_cast<int>(us / 1000));
        return 0;
    }
    int64_t start = mono_us();
    int64_t end = start + us;
    bool woken = false;
    // Room for every watched descriptor: one call reports all that are
    // ready, however many. The set is level-triggered, so a descriptor
    // nobody read stays ready; asking again in the same wait would only
    // report the same ones and never return.
    static std::vector<epoll_event> s_events;
    size_t room = static_cast<size_t>(s_count) + 1;
    if (s_events.size() < room) s_events.resize(room < 64 ? 64 : room);
    const int max_events = static_cast<int>(s_events.size());
    for (;;) {
        int64_t now = mono_us();
        rearm_due(now);
        int64_t left = woken ? 0 : end - now;
        if (left < 0) left = 0;
        int64_t rearm = next_rearm();
        if (rearm >= 0 && rearm - now < left) left = rearm > now ? rearm - now : 0;
        timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        // A signal (SIGTERM, SIGINT) interrupts the wait; the caller's loop
        // then sees its flag at once, so EINTR ends it.
        int n = s_pwait2 ? epoll_pwait2(s_epoll, s_events.data(), max_events, &ts, nullptr) : -1;
        if (n < 0 && s_pwait2 && errno == ENOSYS) s_pwait2 = false;
        // Without the call (a kernel before 5.11, or a tool that runs the
        // node under emulation) the wait is in whole milliseconds, rounded
        // up so a timer is never looked at before it is due.
        if (!s_pwait2) {
            int64_t ms = (left + 999) / 1000;
            n = epoll_wait(s_epoll, s_events.data(), max_events,
                           static_cast<int>(ms < INT32_MAX ? ms : INT32_MAX));
        }
        if (n < 0) break;
        now = mono_us();
        for (int k = 0; k < n; k++) {
            const epoll_event& ev = s_events[static_cast<size_t>(k)];
            int fd = static_cast<int>(ev.data.u64 & 0xFFFFFFFFu);
            uint32_t tag = static_cast<uint32_t>(ev.data.u64 >> 32);
            const Watched* w = slot(fd, false);
            // A descriptor closed without leaving the set while a child
            // between its fork and its exec still held it stays in the set
            // until that exec (plat_unwatch_closing): its events come under
            // a number and tag nobody watches now. (Under a reused number
            // and the same tag, one is only a needless look.)
            if (!w || !w->watched || w->tag != tag) continue;
            mark_ready(fd, tag);
            bool hangup = (ev.events & (EPOLLHUP | EPOLLERR)) != 0;
            if (hangup) mute(fd, now);
            // Plain readable data ends the wait; so does a socket's close,
            // which its owner ends by closing it. A line that has lost its
            // far end is served when the wait ends for another reason.
            if (!hangup || (w && w->socket)) woken = true;
        }
        if (woken || mono_us() >= end) break;
    }
    return plat_ready_count();
}

int plat_wait(int ms) {
    return plat_wait_us(static_cast<int64_t>(ms < 0 ? 0 : ms) * 1000);
}

void plat_fd_limit_raise() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

void plat_sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}
