// Text files typed to a session and the file routines used across the node.
#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "platform/platform.h"

static FILE* open_host(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    char p[512];
    plat_path(p, sizeof p, path);
    return fopen(p, mode);
}

FILE* util_fopen_read(const char* path) {
    return open_host(path, "r");
}
FILE* util_fopen_write(const char* path) {
    return open_host(path, "w");
}

static bool ramdisk_name(char* out, size_t size, const char* path) {
    int n = snprintf(out, size, "R:%s", path);
    return n > 0 && static_cast<size_t>(n) < size;
}

FILE* util_fopen_ramdisk(const char* path, const char* mode) {
    if (!path) return nullptr;
    char r[512];
    FILE* f = ramdisk_name(r, sizeof r, path) ? open_host(r, mode) : nullptr;
    return f ? f : open_host(path, mode);
}

FILE* util_fopen_ramdisk_read(const char* path) {
    return util_fopen_ramdisk(path, "r");
}

int util_unlink_ramdisk(const char* path) {
    if (!path) return -1;
    char r[512], p[512];
    if (ramdisk_name(r, sizeof r, path)) {
        plat_path(p, sizeof p, r);
        if (remove(p) == 0) return 0;
    }
    plat_path(p, sizeof p, path);
    return remove(p) == 0 ? 0 : -1;
}

time_t util_file_mtime(const char* path) {
    return path ? plat_file_mtime(path) : 0;
}

bool util_copy_stream(FILE* in, FILE* out) {
    if (!in || !out) return false;
    bool ok = true;
    int ch;
    while ((ch = fgetc(in)) != EOF)
        ok = fputc(ch, out) != EOF;
    return ok;
}

int out_type_file(Out* o, const char* path) {
    FILE* f = util_fopen_read(path);
    if (!f) return -1;
    bool line_start = true, skipping = false;
    int ch;
    while ((ch = fgetc(f)) != EOF) {
        if (line_start && ch == ';') skipping = true;
        line_start = ch == '\n';
        if (skipping) {
            if (ch == '\n') skipping = false;
            continue;
        }
        if (ch == '\r') continue;
        out_putc(o, ch == '\n' ? '\r' : ch);
    }
    fclose(f);
    return 0;
}
