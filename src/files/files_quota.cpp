// Upload limits shared by the FTP and NFTP servers.
#include "files/files_quota.h"

#include <cstdio>

#include "base/settings.h"
#include "files/dos_path.h"
#include "platform/platform.h"

namespace {
constexpr int FOLDER_DEPTH_MAX = 8;
constexpr int FOLDER_ENTRIES_MAX = 20000;

struct Walk {
    const char* dir;
    int depth;
    int* entries;
    uint64_t bytes;
};

void add_entry(const char* name, void* ctx) {
    Walk* w = static_cast<Walk*>(ctx);
    if (++*w->entries > FOLDER_ENTRIES_MAX) return;
    char path[DOS_PATH_SIZE * 2];
    std::snprintf(path, sizeof path, "%s/%s", w->dir, name);
    PlatFileInfo info{};
    if (plat_file_info(path, &info) != 0) return;
    if (info.regular && info.size > 0) {
        w->bytes += static_cast<uint64_t>(info.size);
    } else if (info.directory && w->depth < FOLDER_DEPTH_MAX) {
        Walk inner{path, w->depth + 1, w->entries, 0};
        plat_dir_names(path, add_entry, &inner);
        w->bytes += inner.bytes;
    }
}
} // namespace

uint64_t files_folder_bytes(const char* folder) {
    int entries = 0;
    Walk w{folder, 0, &entries, 0};
    plat_dir_names(folder, add_entry, &w);
    return w.bytes;
}

int64_t files_quota_left(const char* folder, bool sysop, uint64_t replaced) {
    if (sysop || g_cfg.ftp_quota_kb <= 0) return -1;
    uint64_t quota = static_cast<uint64_t>(g_cfg.ftp_quota_kb) * 1024;
    uint64_t used = files_folder_bytes(folder);
    used = used > replaced ? used - replaced : 0;
    return used >= quota ? 0 : static_cast<int64_t>(quota - used);
}

bool files_disk_room(const char* path, uint64_t more) {
    uint64_t reserve = static_cast<uint64_t>(g_cfg.disk_reserve_mb > 0 ? g_cfg.disk_reserve_mb : 0);
    uint64_t free_kb = dos_free_kb(path);
    return free_kb >= reserve * 1024 + (more + 1023) / 1024;
}
