#include "platform/dir_watch.h"

#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
int s_test_limit = -1;

// Every change that can alter what an entry holds or whether it is there.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
constexpr uint32_t GONE_MASK = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// File systems whose every change goes through this kernel. overlayfs
// counts: its lower layers are not to be changed while it is mounted.
constexpr unsigned long LOCAL_FS[] = {
    EXT4_SUPER_MAGIC, // ext2, ext3 and ext4 alike
    XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC,
};
} // namespace

PlatDirWatch::~PlatDirWatch() {
    close();
}

bool PlatDirWatch::open() {
    if (fd_ >= 0) return true;
    if (s_test_limit == 0) return false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watches_ = 0;
    return fd_ >= 0;
}

void PlatDirWatch::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    watches_ = 0;
}

int PlatDirWatch::add(const char* dir) {
    if (fd_ < 0 || (s_test_limit > 0 && watches_ >= s_test_limit)) return -1;
    char p[512];
    plat_path(p, sizeof p, dir);
    int w = inotify_add_watch(fd_, p, WATCH_MASK);
    if (w >= 0) watches_++;
    return w;
}

void PlatDirWatch::remove(int watch) {
    if (fd_ >= 0 && inotify_rm_watch(fd_, watch) == 0) watches_--;
}

int PlatDirWatch::read(void (*fn)(const PlatWatchNotice&, void*), void* ctx, int max) {
    if (fd_ < 0) return -1;
    alignas(inotify_event) char buf[4096];
    int count = 0;
    for (;;) {
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? count : -1;
        if (got == 0) return -1;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (at > got || count >= max) return -1;
            PlatWatchNotice n{e->wd, PLAT_WATCH_ENTRY, ""};
            if (e->len > 0 && std::memchr(e->name, 0, e->len)) n.name = e->name;
            if (e->mask & IN_Q_OVERFLOW) {
                n.watch = -1;
                n.kind = PLAT_WATCH_LOST;
            } else if (e->mask & GONE_MASK) {
                n.kind = PLAT_WATCH_GONE;
            } else if ((e->mask & IN_ISDIR) || !*n.name) {
                n.kind = PLAT_WATCH_FOLDER;
            }
            fn(n, ctx);
            count++;
        }
    }
}

bool plat_dir_watch_sees_all(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    struct statfs sf {};
    if (statfs(p, &sf) != 0) return false;
    for (unsigned long magic : LOCAL_FS)
        if (static_cast<unsigned long>(sf.f_type) == magic) return true;
    return false;
}

void plat_dir_watch_test_limit(int watches) {
    s_test_limit = watches;
}
