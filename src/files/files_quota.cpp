// Upload limits shared by the FTP and NFTP servers.
#include "files/files_quota.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "files/dos_path.h"
#include "platform/dir_watch.h"
#include "platform/platform.h"

namespace {
constexpr int FOLDER_ENTRIES_MAX = 20000;
constexpr size_t FOLDER_PATH_SIZE = DOS_PATH_SIZE * 2;

// The areas whose totals are kept between uploads (the ones used last),
// the folders watched in one (an area with more is walked at every upload),
// the entries kept for all of them, and the notices read before one answer
// (more waiting: every total is forgotten, as when the kernel lost some).
constexpr int AREAS_HELD_MAX = 16;
constexpr int AREA_FOLDERS_MAX = 64;
// Entries of an area looked at again at every count, since a change to
// them may come without a notice: a file with another name elsewhere (a
// hard link) is written through that name, whose folder alone is told,
// and an upload in progress is written by means the kernel does not
// always tell of. An area with more of them is walked.
constexpr size_t AREA_RECHECKS_MAX = 64;
constexpr int ENTRIES_HELD_MAX = 65536;
constexpr int NOTICES_PER_CHECK_MAX = 4096;
// How long a kept total is trusted after the walk that found it: a name
// made outside the area for one of its files (a hard link made elsewhere
// later) changes nothing in the area's folders, so no notice tells of it
// or of what is written through it afterwards.
constexpr uint32_t AREA_TRUST_MS = 60000;
uint32_t s_trust_ms = AREA_TRUST_MS;

// An area's total as a walk would find it, kept right by the notices of
// changes in each of its folders: a file that changes is looked at again
// alone; a folder that comes, goes or changes drops the area, so that the
// next upload walks it afresh.
struct Folder {
    int watch;
    std::string path;
};

struct Area {
    bool held;
    uint64_t device, inode; // of the area's own folder
    uint64_t bytes;
    int entries; // as the walk counts them
    uint32_t used;
    uint32_t walked_ms; // when the walk that found the total began
    std::vector<Folder> folders;
    // Each entry's bytes by folder number and name.
    std::unordered_map<std::string, uint64_t> sizes;
    // The entries looked at again at every count, by the same key.
    std::unordered_set<std::string> rechecks;
};

struct AreaCache {
    PlatDirWatch notices;
    Area areas[AREAS_HELD_MAX];
    // Watch number -> area * AREA_FOLDERS_MAX + folder.
    std::unordered_map<int, int> by_watch;
    int entries_held;
    uint32_t uses;
    uint32_t walks;
};

AreaCache s_cache;

std::string entry_key(int folder, const char* name) {
    char number[8];
    std::snprintf(number, sizeof number, "%d/", folder);
    return std::string(number) + name;
}

// Ends the area's watches and forgets it.
void release(Area* a) {
    for (const Folder& f : a->folders) {
        s_cache.notices.remove(f.watch);
        s_cache.by_watch.erase(f.watch);
    }
    if (a->held) s_cache.entries_held -= a->entries;
    a->held = false;
    a->entries = 0;
    a->bytes = 0;
    a->folders.clear();
    a->sizes.clear();
    a->rechecks.clear();
}

void release_all() {
    for (Area& a : s_cache.areas)
        release(&a);
}

// Watches one more folder of the area being walked: its number, or -1 (too
// many, no watch to be had, or a folder some area watches already).
int watch_folder(Area* a, const char* path) {
    if (static_cast<int>(a->folders.size()) >= AREA_FOLDERS_MAX) return -1;
    int w = s_cache.notices.add(path);
    if (w < 0 || s_cache.by_watch.count(w)) return -1;
    int number = static_cast<int>(a->folders.size());
    s_cache.by_watch[w] = static_cast<int>(a - s_cache.areas) * AREA_FOLDERS_MAX + number;
    a->folders.push_back(Folder{w, path});
    return number;
}

// One walk of an area: it sums, and records each entry into area unless
// something makes the total one that notices cannot keep (then keep goes).
// Files count at any depth: the folders still to read wait in a list
// rather than on the call stack, so a deep tree costs no more than a wide
// one, and the entries the walk looks at are bounded whatever the shape.
struct Pending {
    std::string path;
    int folder; // the folder's number in the area recorded, -1 when not kept
};

struct Walk {
    int entries;
    Area* area;
    bool keep;
    bool uncounted; // entries past the bound went by uncounted
    uint64_t bytes;
    const Pending* dir; // the folder being read
    std::vector<Pending> pending;
};

void record(Walk* w, const char* name, uint64_t bytes) {
    if (w->keep) w->area->sizes[entry_key(w->dir->folder, name)] = bytes;
}

// Whether an entry is looked at again at every count: a file with more
// than one name, or an upload in progress.
bool needs_recheck(const char* name, const PlatFileInfo& info) {
    return !info.symlink && info.regular && (info.links > 1 || plat_is_temp_name(name));
}

// Adds an entry to those looked at again at every count: false when the
// area has too many already.
bool add_recheck(Area* a, const std::string& key) {
    a->rechecks.insert(key);
    return a->rechecks.size() <= AREA_RECHECKS_MAX;
}

// Every upload asks for the sum: each entry is looked up in its open
// folder, and only a sub-folder needs its whole path.
void add_entry(const char* name, const PlatFileInfo* info, void* ctx) {
    Walk* w = static_cast<Walk*>(ctx);
    if (++w->entries > FOLDER_ENTRIES_MAX) w->uncounted = true;
    if (w->uncounted || !info) {
        w->keep = false;
        return;
    }
    // A link counts nothing, wherever it leads: what it names outside the
    // area is not the user's, and what it names inside counts by its own
    // name.
    if (info->symlink) {
        record(w, name, 0);
        return;
    }
    uint64_t bytes = info->regular && info->size > 0 ? static_cast<uint64_t>(info->size) : 0;
    w->bytes += bytes;
    record(w, name, bytes);
    if (w->keep && needs_recheck(name, *info) &&
        !add_recheck(w->area, entry_key(w->dir->folder, name)))
        w->keep = false;
    if (!info->directory) return;
    // A file system mounted inside is not the area's.
    if (w->keep && info->device != w->area->device) w->keep = false;
    w->pending.push_back(Pending{w->dir->path + "/" + name, -1});
}

uint64_t walk(const char* folder, Area* area) {
    s_cache.walks++;
    Walk w{0, area, area != nullptr, false, 0, nullptr, {}};
    w.pending.push_back(Pending{folder, 0});
    // Past the bound the total is known to be too large: what is left,
    // however much, is not looked at.
    for (bool root = true; !w.pending.empty() && !w.uncounted; root = false) {
        Pending dir = std::move(w.pending.back());
        w.pending.pop_back();
        // A folder is watched as it comes to be read, not as it is met: the
        // walk may stop at its bound first, and a watch costs a system call
        // the kernel takes a while over. Set before the folder is read, it
        // misses nothing changed meanwhile; the folder's own coming and
        // going its parent's watch tells.
        if (w.keep && !root) {
            dir.folder = watch_folder(area, dir.path.c_str());
            w.keep = dir.folder >= 0;
        }
        w.dir = &dir;
        if (plat_dir_infos(dir.path.c_str(), add_entry, &w, &w.uncounted) >= 0) continue;
        w.keep = false;
        // A folder of the area that cannot be read (RNTO moves folders into
        // each other deeper than any path reaches) holds what is unknown,
        // as entries past the bound do. An area not there at all holds
        // nothing.
        if (!root) w.uncounted = true;
    }
    if (area && !w.keep) release(area);
    if (area && w.keep) area->entries = w.entries;
    // What lies past the bound is unknown: such an area counts as full, or
    // thousands of empty files would hide any amount stored after them.
    return w.uncounted ? UINT64_MAX : w.bytes;
}

// A notice on a file: the file is looked at again.
void look_again(Area* a, int folder, const char* name) {
    char path[FOLDER_PATH_SIZE];
    if (std::snprintf(path, sizeof path, "%s/%s", a->folders[folder].path.c_str(), name) >=
        static_cast<int>(sizeof path)) {
        release(a);
        return;
    }
    std::string key = entry_key(folder, name);
    auto it = a->sizes.find(key);
    PlatFileInfo info{};
    if (plat_entry_info(path, &info) != 0) {
        a->rechecks.erase(key);
        if (it == a->sizes.end()) return;
        a->bytes -= it->second;
        a->sizes.erase(it);
        a->entries--;
        s_cache.entries_held--;
        return;
    }
    if (!info.symlink && info.directory) {
        release(a);
        return;
    }
    uint64_t bytes =
        !info.symlink && info.regular && info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
    if (!needs_recheck(name, info))
        a->rechecks.erase(key);
    else if (!add_recheck(a, key)) {
        release(a);
        return;
    }
    if (it != a->sizes.end()) {
        a->bytes = a->bytes - it->second + bytes;
        it->second = bytes;
        return;
    }
    if (a->entries >= FOLDER_ENTRIES_MAX || s_cache.entries_held >= ENTRIES_HELD_MAX) {
        release(a);
        return;
    }
    a->sizes.emplace(key, bytes);
    a->bytes += bytes;
    a->entries++;
    s_cache.entries_held++;
}

// The entries a count looks at again whatever the notices said.
void recheck_all(Area* a) {
    if (a->rechecks.empty()) return;
    std::vector<std::string> keys(a->rechecks.begin(), a->rechecks.end());
    for (const std::string& key : keys) {
        if (!a->held) return;
        size_t slash = key.find('/');
        int folder = std::atoi(key.c_str());
        if (slash == std::string::npos || folder < 0 ||
            folder >= static_cast<int>(a->folders.size())) {
            release(a);
            return;
        }
        look_again(a, folder, key.c_str() + slash + 1);
    }
}

void take_notice(const PlatWatchNotice& n, void*) {
    if (n.kind == PLAT_WATCH_LOST) {
        release_all();
        return;
    }
    auto it = s_cache.by_watch.find(n.watch);
    if (it == s_cache.by_watch.end()) return; // of an area forgotten already
    Area* a = &s_cache.areas[it->second / AREA_FOLDERS_MAX];
    if (n.kind == PLAT_WATCH_ENTRY)
        look_again(a, it->second % AREA_FOLDERS_MAX, n.name);
    else
        release(a);
}

// Brings every total held up to date with what changed since.
void read_notices() {
    if (!s_cache.notices.is_open()) return;
    if (s_cache.notices.read(take_notice, nullptr, NOTICES_PER_CHECK_MAX) < 0) {
        release_all();
        s_cache.notices.close();
    }
}

Area* least_used(bool held) {
    Area* pick = nullptr;
    for (Area& a : s_cache.areas)
        if (a.held == held && (!pick || a.used < pick->used)) pick = &a;
    return pick;
}

// The area's total from a walk, kept for the next time when it can be.
uint64_t walk_and_keep(const char* folder, const PlatFileInfo& root) {
    if (!s_cache.notices.open() || !plat_dir_watch_sees_all(folder)) return walk(folder, nullptr);
    Area* a = least_used(false);
    if (!a) a = least_used(true);
    release(a);
    a->device = root.device;
    a->inode = root.inode;
    a->walked_ms = plat_tick_ms();
    // The watch is set before the folder is read, so that nothing changed
    // meanwhile goes unseen; the folder watched must be the one found.
    PlatFileInfo again{};
    if (watch_folder(a, folder) < 0 || plat_file_info(folder, &again) != 0 ||
        again.device != root.device || again.inode != root.inode) {
        release(a);
        return walk(folder, nullptr);
    }
    uint64_t bytes = walk(folder, a);
    if (a->folders.empty()) return bytes;
    while (s_cache.entries_held + a->entries > ENTRIES_HELD_MAX) {
        Area* old = least_used(true);
        if (!old) break;
        release(old);
    }
    if (s_cache.entries_held + a->entries > ENTRIES_HELD_MAX) {
        release(a);
        return bytes;
    }
    a->bytes = bytes;
    a->held = true;
    a->used = ++s_cache.uses;
    s_cache.entries_held += a->entries;
    return bytes;
}
} // namespace

uint64_t files_folder_bytes(const char* folder) {
    return walk(folder, nullptr);
}

namespace {
Area* held_area(const PlatFileInfo& root) {
    for (Area& a : s_cache.areas)
        if (a.held && a.device == root.device && a.inode == root.inode) return &a;
    return nullptr;
}
} // namespace

uint64_t files_area_bytes(const char* folder, bool* walked) {
    if (walked) *walked = true;
    read_notices();
    PlatFileInfo root{};
    if (plat_file_info(folder, &root) != 0 || !root.directory) return walk(folder, nullptr);
    Area* a = held_area(root);
    if (a && plat_tick_ms() - a->walked_ms >= s_trust_ms) release(a);
    if (a) recheck_all(a);
    if (a && a->held) {
        a->used = ++s_cache.uses;
        if (walked) *walked = false;
        return a->bytes;
    }
    uint64_t bytes = walk_and_keep(folder, root);
    // Kept from now on: the next count costs no walk.
    if (walked) *walked = held_area(root) == nullptr;
    return bytes;
}

uint32_t files_folder_walks() {
    return s_cache.walks;
}

void files_area_trust_test(int32_t ms) {
    s_trust_ms = ms < 0 ? AREA_TRUST_MS : static_cast<uint32_t>(ms);
}

void files_area_cache_reset() {
    release_all();
    s_cache.notices.close();
}

int64_t files_quota_left(const char* folder, bool sysop, uint64_t replaced, bool* walked) {
    if (walked) *walked = false;
    if (sysop || g_cfg.ftp_quota_kb <= 0) return -1;
    uint64_t quota = static_cast<uint64_t>(g_cfg.ftp_quota_kb) * 1024;
    uint64_t used = files_area_bytes(folder, walked);
    used = used > replaced ? used - replaced : 0;
    return used >= quota ? 0 : static_cast<int64_t>(quota - used);
}

bool files_allowance_start(FilesAllowance* a, const char* folder, bool sysop, uint64_t replaced) {
    *a = FilesAllowance{};
    a->replaced = replaced;
    a->left = files_quota_left(folder, sysop, replaced, &a->walked);
    return a->left != 0;
}

bool files_allowance_take(FilesAllowance* a, const char* folder, uint64_t n) {
    if (a->left < 0) return true;
    if (!a->walked || a->since >= FILES_QUOTA_STEP) {
        a->left = files_quota_left(folder, false, a->replaced, &a->walked);
        a->since = 0;
        if (a->left < 0) return true; // the quota was lifted meanwhile
    }
    a->since += n;
    return a->since <= static_cast<uint64_t>(a->left);
}

bool files_disk_room(const char* path, uint64_t more) {
    uint64_t reserve = static_cast<uint64_t>(g_cfg.disk_reserve_mb > 0 ? g_cfg.disk_reserve_mb : 0);
    uint64_t free_kb = dos_free_kb(path);
    return free_kb >= reserve * 1024 + (more + 1023) / 1024;
}
