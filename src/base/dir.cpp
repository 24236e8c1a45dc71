// Directory listings by wildcard pattern, sorted by name.
#include "base/dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "platform/platform.h"

namespace {
// A pattern split into its directory (with the trailing '/') and the name
// pattern behind it.
struct DirPattern {
    char dir[DIR_PATTERN_MAX + 2];
    char names[DIR_PATTERN_MAX + 1];
};

bool split_pattern(const char* pattern, DirPattern* out) {
    if (!pattern) return false;
    size_t n = strnlen(pattern, DIR_PATTERN_MAX + 1);
    if (n > DIR_PATTERN_MAX) return false;
    char copy[DIR_PATTERN_MAX + 1];
    std::memcpy(copy, pattern, n);
    copy[n] = 0;
    for (char* p = copy; *p; p++)
        if (*p == '\\') *p = '/';
    char* slash = std::strrchr(copy, '/');
    if (!slash) {
        // The whole text names a directory: every name in it matches.
        std::snprintf(out->dir, sizeof out->dir, "%s/", copy);
        std::snprintf(out->names, sizeof out->names, "*");
        return true;
    }
    std::snprintf(out->names, sizeof out->names, "%s", slash + 1);
    slash[1] = 0;
    std::snprintf(out->dir, sizeof out->dir, "%s", copy);
    return true;
}

// What the listing keeps of one accepted entry.
struct DirFacts {
    uint8_t flags;
    uint32_t size;
    struct tm when;
};

// Whether the entry belongs in the listing, with its facts.
bool accept(const DirPattern& p, const char* name, int flags, DirFacts* facts) {
    if (name[0] == '.' || util_wild_match(p.names, name) != 0) return false;
    if (std::strlen(name) > DIR_NAME_MAX) return false;
    char path[DIR_PATH_MAX + 1];
    int n = std::snprintf(path, sizeof path, "%s%s", p.dir, name);
    if (n < 0 || n > DIR_PATH_MAX) return false;
    PlatFileInfo info{};
    if (plat_file_info(path, &info) < 0) return false;
    facts->flags = 0;
    if (info.directory) {
        if (!(flags & DIR_FLAG_DIR)) return false;
        facts->flags = DIR_FLAG_DIR;
    }
    facts->size = info.size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(info.size);
    facts->when = {};
    plat_localtime(info.mtime, &facts->when);
    return true;
}

template <typename T> void set_time(T* e, const struct tm& t) {
    e->year = t.tm_year + 1900;
    e->month = static_cast<uint8_t>(t.tm_mon + 1);
    e->day = static_cast<uint8_t>(t.tm_mday);
    e->hour = static_cast<uint8_t>(t.tm_hour);
    e->minute = static_cast<uint8_t>(t.tm_min);
}

struct OpenContext {
    const DirPattern* pattern;
    int flags;
    DirList* list;
    bool full; // an entry could not be allocated: the list stops here
};

void add_entry(const char* name, void* arg) {
    OpenContext* c = static_cast<OpenContext*>(arg);
    DirFacts facts;
    if (c->full || !accept(*c->pattern, name, c->flags, &facts)) return;
    size_t n = std::strlen(name);
    DirEntry* e = static_cast<DirEntry*>(mem_alloc(sizeof(DirEntry) + n + 1));
    if (!e) {
        c->full = true;
        return;
    }
    char* inline_name = reinterpret_cast<char*>(e + 1);
    std::memcpy(inline_name, name, n + 1);
    e->name = inline_name;
    e->flags = facts.flags;
    e->size = facts.size;
    set_time(e, facts.when);
    list_insert_sorted(&c->list->entries, e, dir_compare_names);
    c->list->count++;
    c->list->total += e->size;
}

struct ScanContext {
    const DirPattern* pattern;
    int flags;
    DirScan* buffer;
};

void scan_entry(const char* name, void* arg) {
    ScanContext* c = static_cast<ScanContext*>(arg);
    DirFacts facts;
    if (c->buffer->count >= DIR_SCAN_MAX || !accept(*c->pattern, name, c->flags, &facts)) return;
    DirScanEntry* e = &c->buffer->entries[c->buffer->count++];
    std::snprintf(e->name, sizeof e->name, "%s", name);
    e->flags = facts.flags;
    e->size = facts.size;
    set_time(e, facts.when);
    c->buffer->total += e->size;
}

int compare_scan(const void* a, const void* b) {
    return std::strcmp(static_cast<const DirScanEntry*>(a)->name,
                       static_cast<const DirScanEntry*>(b)->name);
}

struct ExtContext {
    const char* tail;
    size_t tail_len;
    bool found;
};

void ext_entry(const char* name, void* arg) {
    ExtContext* c = static_cast<ExtContext*>(arg);
    size_t n = std::strlen(name);
    if (n >= c->tail_len && std::strcmp(name + n - c->tail_len, c->tail) == 0) c->found = true;
}

// One name of a four-column listing; count is the names printed so far.
void print_name(Out* os, const char* name, int count) {
    char shown[DIR_NAME_MAX + 1];
    std::snprintf(shown, sizeof shown, "%s", name);
    char* dot = std::strrchr(shown, '.');
    if (dot && dot != shown) *dot = 0;
    if (count % 4 == 0) out_puts(os, "  ");
    out_printf(os, "%-19s", shown);
    if (count % 4 == 3) out_putc(os, '\r');
}
} // namespace

int dir_compare_names(const void* a, const void* b) {
    return std::strcmp(static_cast<const DirEntry*>(a)->name,
                       static_cast<const DirEntry*>(b)->name);
}

DirList* dir_open(const char* pattern, int flags) {
    DirPattern p;
    if (!split_pattern(pattern, &p)) return nullptr;
    DirList* list = mem_new<DirList>();
    if (!list) return nullptr;
    OpenContext c{&p, flags, list, false};
    if (plat_dir_names(p.dir, add_entry, &c) < 0) {
        dir_close(list);
        return nullptr;
    }
    return list;
}

void dir_close(DirList* list) {
    if (!list) return;
    list_free_all(&list->entries);
    mem_free(list);
}

int dir_scan(const char* pattern, DirScan* buffer, int flags) {
    if (!buffer) return 0;
    buffer->count = 0;
    buffer->total = 0;
    DirPattern p;
    if (!split_pattern(pattern, &p)) return 0;
    ScanContext c{&p, flags, buffer};
    if (plat_dir_names(p.dir, scan_entry, &c) < 0) return 0;
    if (buffer->count > 1)
        std::qsort(buffer->entries, static_cast<size_t>(buffer->count), sizeof(DirScanEntry),
                   compare_scan);
    return buffer->count;
}

int dir_has_ext(const char* directory, const char* extension) {
    if (!directory || !extension) return -1;
    char tail[64];
    int n = std::snprintf(tail, sizeof tail, ".%s", extension);
    if (n < 0 || n >= static_cast<int>(sizeof tail)) return -1;
    ExtContext c{tail, static_cast<size_t>(n), false};
    // A directory that cannot be read holds no such file.
    if (plat_dir_names(directory, ext_entry, &c) < 0) return -1;
    return c.found ? 0 : -1;
}

void dir_print_names(Out* os, const DirList* list) {
    int count = 0;
    if (list)
        for (const DirEntry* e = list->entries; e; e = list_next(e))
            print_name(os, e->name, count++);
    out_putc(os, '\r');
}

void dir_print_scan_names(Out* os, const DirScan* buffer) {
    int count = 0;
    if (buffer)
        for (int i = 0; i < buffer->count; i++)
            print_name(os, buffer->entries[i].name, count++);
    out_putc(os, '\r');
}
