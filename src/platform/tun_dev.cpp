// TUN devices through /dev/net/tun: the only place the node opens one.
#include "platform/tun_dev.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int tun_dev_open(const char* name, char* err) {
    if (!name || !name[0] || std::strlen(name) >= IFNAMSIZ) {
        std::snprintf(err, TUN_DEV_ERRLEN, "bad device name");
        return -1;
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(err, TUN_DEV_ERRLEN, "/dev/net/tun: %s", std::strerror(errno));
        return -1;
    }
    ifreq ifr{};
    // No packet information: a read is the datagram and nothing else.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, name, std::strlen(name));
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
        std::snprintf(err, TUN_DEV_ERRLEN, "%s: %s", name, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int tun_dev_read(int fd, void* buffer, int size, bool* cut) {
    *cut = false;
    // One byte more than asked for tells a datagram that did not fit.
    unsigned char spill[1];
    iovec parts[2] = {{buffer, static_cast<size_t>(size)}, {spill, sizeof spill}};
    ssize_t n = ::readv(fd, parts, 2);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    if (n > size) {
        *cut = true;
        return size;
    }
    return static_cast<int>(n);
}

int tun_dev_write(int fd, const void* data, int length) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(length));
    return n == length ? 0 : -1;
}

void tun_dev_close(int fd) {
    if (fd >= 0) ::close(fd);
}
