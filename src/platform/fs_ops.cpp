// File operations of the file shell and file transfer: renames that never
// replace by accident, removal, directories, the same-file test, temporary
// files beside their target, file times and disk figures.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
int fail() {
    return errno ? -errno : -EIO;
}
} // namespace

int plat_rename_noreplace(const char* from, const char* to) {
    if (!from || !to) return -EINVAL;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return fail();
    // A file system without the flag: a hard link cannot replace either.
    if (link(from, to) != 0) return fail();
    if (unlink(from) != 0) {
        int e = fail();
        unlink(to);
        return e;
    }
    return 0;
}

int plat_rename_replace(const char* from, const char* to) {
    if (!from || !to) return -EINVAL;
    return rename(from, to) == 0 ? 0 : fail();
}

int plat_remove_file(const char* path) {
    if (!path) return -EINVAL;
    return unlink(path) == 0 ? 0 : fail();
}

int plat_make_dir(const char* path) {
    if (!path) return -EINVAL;
    return mkdir(path, 0755) == 0 ? 0 : fail();
}

int plat_remove_dir(const char* path) {
    if (!path) return -EINVAL;
    return rmdir(path) == 0 ? 0 : fail();
}

bool plat_same_file(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
constexpr char TEMP_PREFIX[] = ".qntmp";
} // namespace

bool plat_is_temp_name(const char* name) {
    return name && std::strncmp(name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) == 0;
}

FILE* plat_temp_beside(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return nullptr;
    const char* slash = std::strrchr(path, '/');
    int dir_len = slash ? static_cast<int>(slash - path) + 1 : 0;
    int n = std::snprintf(out, size, "%.*s%sXXXXXX", dir_len, path, TEMP_PREFIX);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
        return nullptr;
    }
    int fd = mkstemp(out);
    if (fd < 0) {
        out[0] = 0;
        return nullptr;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(out);
        out[0] = 0;
    }
    return f;
}

int plat_set_file_time(const char* path, time_t t) {
    if (!path) return -EINVAL;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    return utimes(path, tv) == 0 ? 0 : fail();
}

bool plat_file_writable(const char* path) {
    return path && access(path, W_OK) == 0;
}

int plat_disk_info(const char* path, PlatDiskInfo* out) {
    struct statvfs sv {};
    if (!path || !out || statvfs(path, &sv) != 0) return -1;
    out->block_size = sv.f_frsize;
    out->total_blocks = sv.f_blocks;
    out->free_blocks = sv.f_bavail;
    return 0;
}

char* plat_getcwd(char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    return getcwd(buffer, size);
}

int plat_real_path(const char* path, char* out, size_t size) {
    if (!path || path[0] != '/' || !out || size == 0) return -1;
    char head[PATH_MAX];
    size_t len = std::strlen(path);
    if (len >= sizeof head) return -1;
    std::memcpy(head, path, len + 1);
    char real[PATH_MAX];
    while (!realpath(head, real)) {
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        // The last name is missing: unless it is a dangling link, whatever
        // comes of it will be made inside its folder.
        struct stat st {};
        if (lstat(head, &st) == 0) return -1;
        char* slash = std::strrchr(head, '/');
        if (!slash) return -1;
        slash[slash == head ? 1 : 0] = 0;
        len = static_cast<size_t>(slash - head);
    }
    const char* tail = path + len;
    size_t n = std::strlen(real);
    if (n > 0 && real[n - 1] == '/' && *tail == '/') tail++;
    int w = std::snprintf(out, size, "%s%s", real, tail);
    return w >= 0 && static_cast<size_t>(w) < size ? 0 : -1;
}

time_t plat_file_clock_now() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}
