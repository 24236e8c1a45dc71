#include "pms/pms_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_store.h"

char* pms_path(char* buffer, size_t size, const char* name) {
    std::snprintf(buffer, size, "%s/%s", PMS_DIR, name);
    return buffer;
}

namespace {
// Where the directory was last searched for a sysop file's name in another
// case: the PMS directory holds a file per message, so one search per name
// and node second (a start-up scan routes thousands of messages in one).
struct NameSearch {
    char wanted[32];
    char found[256];
    uint32_t when;
};
NameSearch s_searches[8];
int s_next_search;

const char* search_name(const char* name) {
    uint32_t now = pms_now();
    for (const NameSearch& n : s_searches)
        if (n.when == now && std::strcmp(n.wanted, name) == 0) return n.found;
    NameSearch& n = s_searches[s_next_search++ % 8];
    std::snprintf(n.wanted, sizeof n.wanted, "%s", name);
    if (!plat_find_file_nocase(PMS_DIR, name, n.found, sizeof n.found))
        std::snprintf(n.found, sizeof n.found, "%s", name);
    n.when = now;
    return n.found;
}
} // namespace

char* pms_sysfile_path(char* buffer, size_t size, const char* name) {
    // The usual spellings first, without reading the directory.
    pms_path(buffer, size, name);
    if (plat_file_exists(buffer)) return buffer;
    char lower[64];
    std::snprintf(lower, sizeof lower, "%s", name);
    util_strlwr(lower);
    pms_path(buffer, size, lower);
    if (plat_file_exists(buffer)) return buffer;
    return pms_path(buffer, size, search_name(name));
}

FILE* pms_fopen(const char* name, const char* mode) {
    char path[PMS_PATH_MAX];
    return std::fopen(pms_path(path, sizeof path, name), mode);
}

FILE* pms_sysfile_open(const char* name) {
    char path[PMS_PATH_MAX];
    return std::fopen(pms_sysfile_path(path, sizeof path, name), "r");
}

void pms_unlink(const char* name) {
    char path[PMS_PATH_MAX];
    std::remove(pms_path(path, sizeof path, name));
}

bool pms_file_exists(const char* name) {
    char path[PMS_PATH_MAX];
    return plat_file_exists(pms_path(path, sizeof path, name));
}

char* pms_read_line(char* buffer, int size, FILE* f, bool* cut) {
    if (!f || size < 2 || !std::fgets(buffer, size, f)) return nullptr;
    size_t n = std::strlen(buffer);
    bool ended = n > 0 && buffer[n - 1] == '\n';
    if (ended) buffer[--n] = 0;
    if (n > 0 && buffer[n - 1] == '\r' && (ended || std::feof(f))) buffer[--n] = 0;
    if (cut) *cut = !ended && !std::feof(f);
    return buffer;
}

char* pms_read_conf_line(char* buffer, int size, FILE* f) {
    while (pms_read_line(buffer, size, f))
        if (buffer[0] != ';' && buffer[0] != '#') return buffer;
    return nullptr;
}

int pms_rewrite_begin(PmsRewrite* w, const char* name) {
    *w = PmsRewrite{};
    pms_path(w->path, sizeof w->path, name);
    std::snprintf(w->tmp, sizeof w->tmp, "%s.tmp", w->path);
    w->f = std::fopen(w->tmp, "wb");
    if (!w->f) {
        log_printf(pms_log_system(), LVL_ERROR, "Can't open '%s' for mode '%s'", w->tmp, "w");
        return -1;
    }
    return 0;
}

void pms_rewrite_printf(PmsRewrite* w, const char* format, ...) {
    if (!w->f || w->failed) return;
    va_list ap;
    va_start(ap, format);
    if (std::vfprintf(w->f, format, ap) < 0) w->failed = true;
    va_end(ap);
}

void pms_rewrite_write(PmsRewrite* w, const void* data, size_t length) {
    if (!w->f || w->failed || length == 0) return;
    if (std::fwrite(data, 1, length, w->f) != length) w->failed = true;
}

int pms_rewrite_commit(PmsRewrite* w) {
    if (!w->f) return -1;
    if (std::fflush(w->f) != 0 || std::ferror(w->f)) w->failed = true;
    if (std::fclose(w->f) != 0) w->failed = true;
    w->f = nullptr;
    if (!w->failed && std::rename(w->tmp, w->path) == 0) return 0;
    log_printf(pms_log_system(), LVL_ERROR, "Can't write '%s'", w->path);
    std::remove(w->tmp);
    return -1;
}

void pms_rewrite_abort(PmsRewrite* w) {
    if (!w->f) return;
    std::fclose(w->f);
    w->f = nullptr;
    std::remove(w->tmp);
}
