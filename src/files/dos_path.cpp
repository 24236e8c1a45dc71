// The path model: splitting, joining, wildcard targets, resolving a typed
// path, the wildcard rule and directory listings.
#include "files/dos_path.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mem.h"
#include "base/util.h"
#include "platform/platform.h"

namespace {
// A listing holds at most this many entries: a directory of more is cut,
// so that one huge directory cannot take the node's memory.
constexpr int LIST_MAX = 20000;

void copy_slashes(char* out, size_t size, const char* in) {
    size_t i = 0;
    for (; in && in[i] && i + 1 < size; i++)
        out[i] = in[i] == '\\' ? '/' : in[i];
    out[i] = 0;
}

// Removes the last component of a directory text in place: "/a/b" -> "/a",
// "/a" -> "/", "/" stays.
void climb(char* dir) {
    size_t n = std::strlen(dir);
    while (n > 1 && dir[n - 1] == '/')
        dir[--n] = 0;
    char* slash = std::strrchr(dir, '/');
    if (!slash) {
        dir[0] = 0;
        return;
    }
    if (slash == dir)
        slash[1] = 0;
    else
        *slash = 0;
}

// "." or ".." as a whole component at the start of p: its length with the
// "/" behind it, else 0.
size_t dot_component(const char* p) {
    size_t n = p[0] == '.' ? (p[1] == '.' ? 2 : 1) : 0;
    if (n == 0) return 0;
    if (p[n] == '/') return n + 1;
    return p[n] == 0 ? n : 0;
}

int compare_entries(const void* a, const void* b) {
    return std::strcmp(static_cast<const DosEntry*>(a)->name,
                       static_cast<const DosEntry*>(b)->name);
}

struct ListContext {
    const char* dir;
    const char* pattern;
    bool with_dirs;
    DosList* list;
    int room;
};

void add_entry(const char* name, void* arg) {
    ListContext* c = static_cast<ListContext*>(arg);
    DosList* l = c->list;
    if (name[0] == '.' || std::strlen(name) >= sizeof l->entries[0].name) return;
    // A name without wildcards is one file, exactly as it is stored.
    bool match = dos_has_wild(c->pattern) ? dos_name_match(c->pattern, name)
                                          : std::strcmp(c->pattern, name) == 0;
    if (!match) return;
    char path[DOS_PATH_SIZE + 256];
    int n = std::snprintf(path, sizeof path, "%s%s", c->dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    PlatFileInfo info{};
    if (plat_file_info(path, &info) < 0) return;
    if (info.directory && !c->with_dirs) return;
    if (!info.directory && !info.regular) return;
    if (l->count >= c->room) {
        if (c->room >= LIST_MAX) return;
        int room = c->room ? c->room * 2 : 32;
        if (room > LIST_MAX) room = LIST_MAX;
        DosEntry* grown = static_cast<DosEntry*>(mem_alloc(sizeof(DosEntry) * room));
        if (!grown) return;
        if (l->entries) {
            std::memcpy(grown, l->entries, sizeof(DosEntry) * l->count);
            mem_free(l->entries);
        }
        l->entries = grown;
        c->room = room;
    }
    DosEntry* e = &l->entries[l->count++];
    std::snprintf(e->name, sizeof e->name, "%s", name);
    e->dir = info.directory;
    e->size = info.directory ? 0 : info.size;
    e->mtime = info.mtime;
    l->total += e->size;
}
} // namespace

int dos_split_path(const char* path, DosParts* parts) {
    DosParts p{};
    char copy[DOS_PATH_SIZE];
    copy_slashes(copy, sizeof copy, path ? path : "");
    int flags = dos_has_wild(copy) ? DOS_WILD : 0;
    const char* base = copy;
    if (char* slash = std::strrchr(copy, '/')) {
        std::snprintf(p.dir, sizeof p.dir, "%.*s", static_cast<int>(slash - copy + 1), copy);
        base = slash + 1;
        flags |= DOS_HAS_DIR;
    }
    const char* dot = std::strrchr(base, '.');
    if (dot) {
        std::snprintf(p.name, sizeof p.name, "%.*s", static_cast<int>(dot - base), base);
        std::snprintf(p.ext, sizeof p.ext, "%s", dot);
        flags |= DOS_HAS_EXT;
    } else {
        std::snprintf(p.name, sizeof p.name, "%s", base);
    }
    if (p.name[0]) flags |= DOS_HAS_NAME;
    if (parts) *parts = p;
    return flags;
}

bool dos_base_name(const DosParts& parts, char* out, size_t size) {
    int n = std::snprintf(out, size, "%s%s", parts.name, parts.ext);
    if (n >= 0 && static_cast<size_t>(n) < size) return true;
    if (size) out[0] = 0;
    return false;
}

bool dos_make_path(char* out, size_t size, const char* dir, const char* name, const char* ext) {
    if (!out || size == 0) return false;
    size_t n = 0;
    bool fits = true;
    auto add = [&](const char* text) {
        size_t len = std::strlen(text);
        if (n + len >= size) {
            fits = false;
            return;
        }
        std::memcpy(out + n, text, len);
        n += len;
    };
    out[0] = 0;
    if (dir && *dir) {
        add(dir);
        char last = dir[std::strlen(dir) - 1];
        if (last != '/' && last != '\\') add("/");
    }
    if (name && *name) add(name);
    if (ext && *ext) {
        if (ext[0] != '.') add(".");
        add(ext);
    }
    out[n < size ? n : size - 1] = 0;
    if (!fits) out[0] = 0;
    return fits;
}

void dos_wild_apply(const char* source, const char* pattern, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    size_t src_len = source ? std::strlen(source) : 0;
    for (size_t i = 0; pattern && pattern[i] && n + 1 < size; i++) {
        if (pattern[i] == '*') {
            for (size_t k = i; k < src_len && n + 1 < size; k++)
                out[n++] = source[k];
            break;
        }
        if (pattern[i] == '?') {
            if (i < src_len) out[n++] = source[i];
            continue;
        }
        out[n++] = pattern[i];
    }
    out[n] = 0;
}

int dos_full_path(char* out, size_t size, const char* dir, const char* typed) {
    if (!out || size == 0) return DOS_PATH_LONG;
    out[0] = 0;
    char p[DOS_PATH_SIZE * 2];
    copy_slashes(p, sizeof p, typed ? typed : "");
    if (dos_has_drive(p) || (p[0] == '/' && dos_has_drive(p + 1))) return DOS_PATH_DRIVE;
    char result[DOS_PATH_SIZE * 2];
    const char* rest = p;
    if (p[0] == '/') {
        result[0] = 0;
    } else {
        copy_slashes(result, sizeof result, dir && *dir ? dir : "/");
        if (p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/')) climb(result);
        for (size_t k; (k = dot_component(rest)) > 0 || *rest == '/';)
            rest += k > 0 ? k : 1;
        if (!result[0]) std::strcpy(result, "/");
    }
    size_t n = std::strlen(result);
    if (*rest && n > 0 && result[n - 1] != '/' && p[0] != '/') {
        if (n + 1 >= sizeof result) return DOS_PATH_LONG;
        result[n++] = '/';
        result[n] = 0;
    }
    int len = std::snprintf(out, size, "%s%s", result, rest);
    if (len < 0 || static_cast<size_t>(len) >= size || len > DOS_PATH_MAX) {
        out[0] = 0;
        return DOS_PATH_LONG;
    }
    return DOS_PATH_OK;
}

bool dos_canonical(const char* path, char* out, size_t size) {
    if (!path || path[0] != '/' || !out || size < 2) return false;
    size_t n = 0;
    out[n++] = '/';
    const char* p = path;
    while (*p) {
        while (*p == '/')
            p++;
        const char* end = p;
        while (*end && *end != '/')
            end++;
        size_t len = static_cast<size_t>(end - p);
        if (len == 0 || (len == 1 && p[0] == '.')) {
            // nothing
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 1 && out[n - 1] == '/')
                n--;
            while (n > 1 && out[n - 1] != '/')
                n--;
        } else {
            if (n > 1 && out[n - 1] != '/') out[n++] = '/';
            if (n + len + 1 >= size) return false;
            std::memcpy(out + n, p, len);
            n += len;
        }
        p = end;
    }
    while (n > 1 && out[n - 1] == '/')
        n--;
    out[n] = 0;
    return true;
}

bool dos_path_inside(const char* path, const char* dir) {
    if (!path || !dir) return false;
    size_t n = std::strlen(dir);
    if (n == 1 && dir[0] == '/') return path[0] == '/';
    return std::strncmp(path, dir, n) == 0 && (path[n] == 0 || path[n] == '/');
}

bool dos_really_inside(const char* path, const char* dir) {
    if (!dos_path_inside(path, dir)) return false;
    char real_dir[DOS_REAL_PATH_SIZE], real_path[DOS_REAL_PATH_SIZE];
    return plat_real_path(dir, real_dir, sizeof real_dir) == 0 &&
           plat_real_path(path, real_path, sizeof real_path) == 0 &&
           dos_path_inside(real_path, real_dir);
}

bool dos_is_dir(const char* path) {
    if (!path || !*path || dos_has_wild(path)) return false;
    PlatFileInfo info{};
    return plat_file_info(path, &info) == 0 && info.directory;
}

bool dos_has_drive(const char* path) {
    return path && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool dos_is_protected(const char* word) {
    return word && (std::strstr(word, "PASSWORD.SYS") || std::strstr(word, "password.sys"));
}

char* dos_getcwd(char* buffer, size_t size) {
    if (!plat_getcwd(buffer, size)) return nullptr;
    for (char* p = buffer; *p; p++)
        if (*p == '\\') *p = '/';
    return buffer;
}

bool dos_has_wild(const char* path) {
    return path && std::strpbrk(path, "*?") != nullptr;
}

bool dos_name_match(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    if (util_glob_match(pattern, name, 1)) return true;
    size_t n = std::strlen(pattern);
    if (n < 2 || std::strcmp(pattern + n - 2, ".*") != 0 || std::strchr(name, '.')) return false;
    // "x.*" also names "x"; ".*" alone is any name without an extension.
    if (n == 2) return true;
    char stem[DOS_PATH_SIZE];
    std::snprintf(stem, sizeof stem, "%.*s", static_cast<int>(n - 2), pattern);
    return util_glob_match(stem, name, 1);
}

unsigned long long dos_free_kb(const char* path) {
    char dir[DOS_PATH_SIZE];
    std::snprintf(dir, sizeof dir, "%s", path && *path ? path : ".");
    // The nearest directory that exists: a target file need not yet.
    for (int i = 0; i < 64 && !dos_is_dir(dir); i++) {
        char* slash = std::strrchr(dir, '/');
        if (!slash) {
            std::strcpy(dir, ".");
            break;
        }
        if (slash == dir)
            slash[1] = 0;
        else
            *slash = 0;
    }
    PlatDiskInfo d{};
    if (plat_disk_info(dir, &d) < 0) return 0;
    return d.free_blocks * d.block_size / 1024;
}

DosList dos_list(const char* pattern, bool with_dirs) {
    DosList list{};
    char dir[DOS_PATH_SIZE], names[DOS_PATH_SIZE];
    copy_slashes(dir, sizeof dir, pattern ? pattern : "");
    char* slash = std::strrchr(dir, '/');
    if (slash) {
        std::snprintf(names, sizeof names, "%s", slash + 1);
        slash[1] = 0;
    } else {
        std::snprintf(names, sizeof names, "%s", dir);
        std::strcpy(dir, "./");
    }
    ListContext c{dir, names, with_dirs, &list, 0};
    if (plat_dir_names(dir, add_entry, &c) < 0) {
        dos_list_free(&list);
        list.count = -1;
        return list;
    }
    if (list.count > 1)
        std::qsort(list.entries, static_cast<size_t>(list.count), sizeof(DosEntry),
                   compare_entries);
    return list;
}

void dos_list_free(DosList* list) {
    if (!list) return;
    mem_free(list->entries);
    *list = DosList{};
}
