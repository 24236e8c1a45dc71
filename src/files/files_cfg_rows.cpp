// The top-level keywords of file transfer.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/config_rows.h"
#include "base/settings.h"
#include "files/files.h"

namespace {

// NFTPROOT: the folder of the file transfer, without a trailing slash.
int set_nftp_root(const char* value) {
    std::snprintf(g_nftproot, sizeof g_nftproot, "%s", value);
    size_t n = std::strlen(g_nftproot);
    if (n > 1 && g_nftproot[n - 1] == '/') g_nftproot[n - 1] = 0;
    return 0;
}

} // namespace

const CfgMainRow g_files_cfg_rows[] = {
    cfg_row_handler("nftproot", CFG_T_TEXT, 1, 127, set_nftp_root),
    cfg_row_int("ftpquota", 0, INT32_MAX, &g_cfg.ftp_quota_kb),
    cfg_row_int("diskreserve", 0, INT32_MAX, &g_cfg.disk_reserve_mb),
    {},
};
