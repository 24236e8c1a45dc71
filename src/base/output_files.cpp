// Text files typed to a session and the file routines used across the node.
#include <cstdio>
#include <cstring>

#include "base/mem.h"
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

namespace {
// A text file being typed: where its reading stands.
struct TypedFile {
    FILE* file;
    bool line_start; // the next byte begins a line
    bool skipping;   // inside a line left out
};

// About `bytes` more of the file, lines that begin with ';' left out, CR
// dropped and LF written as CR.
bool typed_file_step(Out* o, void* state, int bytes) {
    TypedFile* t = static_cast<TypedFile*>(state);
    char in[OUT_FEED_PIECE], out[OUT_FEED_PIECE];
    size_t want = bytes > 0 && bytes < OUT_FEED_PIECE ? static_cast<size_t>(bytes) : sizeof in;
    size_t n = fread(in, 1, want, t->file);
    int len = 0;
    for (size_t i = 0; i < n; i++) {
        char ch = in[i];
        if (t->line_start && ch == ';') t->skipping = true;
        t->line_start = ch == '\n';
        if (t->skipping) {
            if (ch == '\n') t->skipping = false;
            continue;
        }
        if (ch == '\r') continue;
        out[len++] = ch == '\n' ? '\r' : ch;
    }
    out_put_run(o, out, len);
    return n == want;
}

void typed_file_done(void* state) {
    TypedFile* t = static_cast<TypedFile*>(state);
    fclose(t->file);
    mem_free(t);
}
} // namespace

int out_type_file(Out* o, const char* path) {
    FILE* f = util_fopen_read(path);
    if (!f) return -1;
    TypedFile* t = mem_new<TypedFile>();
    if (!t) {
        fclose(f);
        return -1;
    }
    *t = TypedFile{f, true, false};
    out_feed(o, OutFeed{typed_file_step, typed_file_done, t});
    return 0;
}
