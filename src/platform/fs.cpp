#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

void plat_path(char* out, size_t size, const char* in) {
    if (!out || size == 0) return;
    size_t i = 0;
    for (; in && in[i] && i + 1 < size; i++)
        out[i] = in[i] == '\\' ? '/' : in[i];
    out[i] = 0;
}

// Takes group and other users' rights off a file or folder that has any:
// 1 when it did, 0 when there were none, -1 when it could not.
static int narrow(const char* p) {
    struct stat st {};
    if (stat(p, &st) != 0) return -1;
    if (!(st.st_mode & 077)) return 0;
    return chmod(p, st.st_mode & 07700) == 0 ? 1 : -1;
}

static int make_dir(const char* path, mode_t mode) {
    char p[512];
    plat_path(p, sizeof p, path);
    if (mkdir(p, mode) == 0) return 0;
    if (errno == EEXIST) {
        struct stat st {};
        if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) {
            // A private folder that was there keeps its mode through
            // mkdir: narrowed here.
            if (!(mode & 077) && narrow(p) < 0) return -1;
            return 0;
        }
    }
    return -1;
}

int plat_mkdir(const char* path) {
    return make_dir(path, 0755);
}

int plat_mkdir_private(const char* path) {
    return make_dir(path, 0700);
}

FILE* plat_fopen_private(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // A file that was there keeps its mode through open: narrowed here.
    FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) close(fd);
    return f;
}

int plat_chmod_private(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    return chmod(p, 0600) == 0 ? 0 : -1;
}

int plat_narrow_private(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    return narrow(p);
}

long long plat_free_kb(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path && *path ? path : ".");
    struct statvfs sv {};
    if (statvfs(p, &sv) != 0) return -1;
    return static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize) / 1024;
}

bool plat_file_exists(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    struct stat st {};
    return stat(p, &st) == 0;
}

FILE* plat_fopen_new(const char* path, bool* exists) {
    if (exists) *exists = false;
    char p[512];
    plat_path(p, sizeof p, path);
    int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (exists && errno == EEXIST) *exists = true;
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

time_t plat_file_mtime(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    struct stat st {};
    return stat(p, &st) == 0 ? st.st_mtime : 0;
}

bool plat_find_file_nocase(const char* dir, const char* name, char* out, size_t size) {
    if (!name || !*name || !out || size == 0) return false;
    char d[512];
    plat_path(d, sizeof d, dir && *dir ? dir : ".");
    DIR* h = opendir(d);
    if (!h) return false;
    bool found = false;
    const dirent* e;
    while (!found && (e = readdir(h)) != nullptr) {
        if (strcasecmp(e->d_name, name) != 0) continue;
        if (std::strlen(e->d_name) >= size) break; // would not fit: report none
        std::snprintf(out, size, "%s", e->d_name);
        found = true;
    }
    closedir(h);
    return found;
}

static void file_info_of(const struct stat& st, PlatFileInfo* out) {
    out->size = static_cast<long long>(st.st_size);
    out->mtime = st.st_mtime;
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    out->mtime_ns = st.st_mtim.tv_nsec;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->ctime = st.st_ctim.tv_sec;
    out->ctime_ns = st.st_ctim.tv_nsec;
    out->links = static_cast<uint32_t>(st.st_nlink);
    out->symlink = false;
}

// What the name `name` of the directory dirfd (AT_FDCWD: a path) is, a
// symbolic link followed but told: 0, or -1 when there is no such name.
static int entry_info(int dirfd, const char* name, PlatFileInfo* out) {
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    bool link = S_ISLNK(st.st_mode);
    if (link && fstatat(dirfd, name, &st, 0) != 0) {
        *out = PlatFileInfo{};
    } else {
        file_info_of(st, out);
    }
    out->symlink = link;
    return 0;
}

int plat_file_info(const char* path, PlatFileInfo* out) {
    char p[512];
    plat_path(p, sizeof p, path);
    struct stat st {};
    if (!path || stat(p, &st) != 0) return -1;
    if (out) file_info_of(st, out);
    return 0;
}

int plat_entry_info(const char* path, PlatFileInfo* out) {
    char p[512];
    plat_path(p, sizeof p, path);
    PlatFileInfo info{};
    if (!path || entry_info(AT_FDCWD, p, &info) != 0) return -1;
    if (out) *out = info;
    return 0;
}

FILE* plat_fopen_regular(const char* path, PlatFileInfo* info) {
    if (!path) return nullptr;
    char p[512];
    plat_path(p, sizeof p, path);
    FILE* f = std::fopen(p, "rb");
    if (!f) return nullptr;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    if (info) file_info_of(st, info);
    return f;
}

// Calls fn(open directory, entry name) for each entry but "." and ".."
// until *stop (when given) is true: the number of entries, or -1.
template <class Fn> static int each_entry(const char* dir, Fn fn, const bool* stop = nullptr) {
    // A folder far down a tree has a long path: one that does not fit is
    // not read at all, since the path cut short names another folder.
    char d[PATH_MAX];
    const char* path = dir && *dir ? dir : ".";
    if (std::strlen(path) >= sizeof d) {
        errno = ENAMETOOLONG;
        return -1;
    }
    plat_path(d, sizeof d, path);
    DIR* h = opendir(d);
    if (!h) return -1;
    int n = 0;
    const dirent* e;
    while ((!stop || !*stop) && (e = readdir(h)) != nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        fn(h, e->d_name);
        n++;
    }
    closedir(h);
    return n;
}

int plat_dir_names(const char* dir, void (*fn)(const char* name, void* ctx), void* ctx) {
    return each_entry(dir, [&](DIR*, const char* name) { fn(name, ctx); });
}

int plat_dir_infos(const char* dir,
                   void (*fn)(const char* name, const PlatFileInfo* info, void* ctx), void* ctx,
                   const bool* stop) {
    return each_entry(
        dir,
        [&](DIR* h, const char* name) {
            PlatFileInfo info{};
            fn(name, entry_info(dirfd(h), name, &info) == 0 ? &info : nullptr, ctx);
        },
        stop);
}

namespace {
// The temporary file beside a file being rewritten.
bool temp_name(char* out, size_t size, const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    int n = std::snprintf(out, size, "%s.new", p);
    return n > 0 && static_cast<size_t>(n) < size;
}
} // namespace

FILE* plat_rewrite_open(const char* path, const char* mode) {
    char temp[520];
    if (!path || !temp_name(temp, sizeof temp, path)) return nullptr;
    return std::fopen(temp, mode ? mode : "w");
}

int plat_rewrite_close(FILE* f, const char* path) {
    if (!f) return -1;
    char temp[520], p[512];
    bool named = temp_name(temp, sizeof temp, path);
    // Every write must have reached the disk before the new file takes the
    // old one's place: a write that failed for want of room shows in the
    // stream's error flag or at the flush.
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok && named;
    if (!named) return -1;
    plat_path(p, sizeof p, path);
    if (ok && std::rename(temp, p) == 0) return 0;
    std::remove(temp);
    return -1;
}
