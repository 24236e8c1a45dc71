#include "base/file_cache.h"

#include <cstring>

#include "base/mem.h"

namespace {
bool same_file(const PlatFileInfo& a, const PlatFileInfo& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime == b.mtime &&
           a.mtime_ns == b.mtime_ns;
}

// Reads the whole file into the cache; false leaves it empty.
bool read_text(CachedFile* c, const char* path) {
    PlatFileInfo info{};
    FILE* f = plat_fopen_regular(path, &info);
    if (!f) return false;
    size_t size = info.size > 0 ? static_cast<size_t>(info.size) : 0;
    char* text = static_cast<char*>(mem_alloc(size + 1));
    size_t n = text ? std::fread(text, 1, size, f) : 0;
    std::fclose(f);
    if (!text) return false;
    text[n] = 0;
    c->text = text;
    c->length = n;
    c->reads++;
    return true;
}
} // namespace

void cached_file_drop(CachedFile* c) {
    if (!c) return;
    mem_free(c->text);
    c->text = nullptr;
    c->length = 0;
    c->looked = false;
    c->exists = false;
}

FILE* cached_file_open(CachedFile* c, uint32_t moment) {
    if (!c || !c->name) return nullptr;
    if (!c->looked || c->moment != moment) {
        char ram[300];
        bool ram_ok = c->ramdisk && std::snprintf(ram, sizeof ram, "R:%s", c->name) <
                                        static_cast<int>(sizeof ram);
        PlatFileInfo info{};
        bool from_ramdisk = ram_ok && plat_file_info(ram, &info) == 0 && info.regular;
        bool exists = from_ramdisk || (plat_file_info(c->name, &info) == 0 && info.regular);
        bool changed = exists != c->exists ||
                       (exists && (from_ramdisk != c->from_ramdisk || !same_file(info, c->info)));
        if (!c->looked || changed) {
            cached_file_drop(c);
            if (exists && !read_text(c, from_ramdisk ? ram : c->name)) exists = false;
            c->exists = exists;
            c->from_ramdisk = from_ramdisk;
            c->info = info;
        }
        c->looked = true;
        c->moment = moment;
    }
    if (!c->exists || c->length == 0) return nullptr;
    return fmemopen(c->text, c->length, "r");
}
