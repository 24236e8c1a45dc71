// The host's own IPv4 addresses, kept in a table. Reading them from the
// kernel is a netlink dump and several system calls, far too dear for every
// connection that comes in; they change seldom. A routing socket subscribed
// to address changes is read without waiting before each answer: the kernel
// queues its notice within the call that adds or removes an address, so an
// answer after an empty read is never older than the latest change. Only a
// notice (or a lost one) makes the table be read again.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int k_addrs_max = 256;

uint32_t s_addrs[k_addrs_max];
int s_count;
bool s_overflow; // more than the table holds: every answer asks the kernel
bool s_stale = true;
int s_notices = -1; // the subscribed routing socket; -1 before it is opened
bool s_no_notices;  // the system offers none: every answer asks the kernel
int s_reads;        // times the table was read, for tests

void open_notices() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_IPV4_IFADDR;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        s_notices = fd;
        return;
    }
    if (fd >= 0) close(fd);
    s_no_notices = true;
}

// Empties the notice queue: true when anything arrived or was lost.
bool changed() {
    if (s_notices < 0 && !s_no_notices) open_notices();
    if (s_no_notices) return true;
    bool any = false;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(s_notices, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            any = true;
            continue;
        }
        // ENOBUFS: the queue overflowed and notices were lost.
        if (n < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

bool scan(uint32_t addr, bool keep) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    s_reads++;
    bool found = false;
    if (keep) {
        s_count = 0;
        s_overflow = false;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        found = found || a == addr;
        if (!keep) continue;
        if (s_count < k_addrs_max)
            s_addrs[s_count++] = a;
        else
            s_overflow = true;
    }
    freeifaddrs(list);
    return found;
}
} // namespace

bool plat_is_host_addr(uint32_t addr) {
    if (addr == 0) return false;
    // The queue is emptied before the table is read: a change after that
    // leaves its notice for the next answer.
    if (changed()) s_stale = true;
    if (s_stale) {
        bool found = scan(addr, true);
        s_stale = s_no_notices;
        if (s_overflow) return found;
    }
    if (s_overflow) return scan(addr, false);
    for (int i = 0; i < s_count; i++)
        if (s_addrs[i] == addr) return true;
    return false;
}

int plat_host_addr_reads() {
    return s_reads;
}

void plat_host_addrs_forget() {
    if (s_notices >= 0) close(s_notices);
    s_notices = -1;
    s_no_notices = false;
    s_stale = true;
}
