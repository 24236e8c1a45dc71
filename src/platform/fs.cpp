#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

void plat_path(char* out, size_t size, const char* in) {
    if (!out || size == 0) return;
    size_t i = 0;
    for (; in && in[i] && i + 1 < size; i++)
        out[i] = in[i] == '\\' ? '/' : in[i];
    out[i] = 0;
}

int plat_mkdir(const char* path) {
    char p[512];
    plat_path(p, sizeof p, path);
    if (mkdir(p, 0755) == 0) return 0;
    if (errno == EEXIST) {
        struct stat st {};
        if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    }
    return -1;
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
