// The path model of the file shell and the FTP server on any text: typed
// paths resolved against a directory, splitting and joining, wildcard
// targets and matching, canonical paths, the FTP home rule, the NFTP
// areas, the FTP proxy's PORT and EPRT rewrites and FTP times.
// Checked beside the sanitizers: every result fits its bounds, a resolved
// path of an absolute directory is absolute, a canonical path has no "."
// or ".." component, a path the FTP rule accepts for a user lies inside
// the user's area and under the root, an NFTP caller's real paths lie in
// the public area (not logged in) or under the root (a user), a PORT or
// EPRT is rewritten only for the client's own address, a split path joins back to
// itself, and an FTP time text reads back to the same time.
//
// Input: the directory, a NUL, then the typed path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/dos_path.h"
#include "files/ftp_common.h"
#include "files/ftp_proxy.h"
#include "files/ftpd.h"
#include "files/nftp.h"
#include "ip/nat.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool has_dot_component(const char* p) {
    return std::strstr(p, "/./") || std::strstr(p, "/../") || std::strstr(p, "//") ||
           (std::strlen(p) >= 2 && std::strcmp(p + std::strlen(p) - 2, "/.") == 0) ||
           (std::strlen(p) >= 3 && std::strcmp(p + std::strlen(p) - 3, "/..") == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t nul = all.find('\0');
    std::string dir = nul == std::string::npos ? "/" : all.substr(0, nul);
    std::string typed = nul == std::string::npos ? all : all.substr(nul + 1);
    typed = typed.substr(0, typed.find('\0'));

    char out[DOS_PATH_SIZE];
    int rc = dos_full_path(out, sizeof out, dir.c_str(), typed.c_str());
    check(std::strlen(out) <= DOS_PATH_MAX);
    if (rc == DOS_PATH_OK && dir[0] == '/') check(out[0] == '/');
    if (rc != DOS_PATH_OK) check(out[0] == 0);

    char canon[DOS_PATH_SIZE];
    if (out[0] == '/' && dos_canonical(out, canon, sizeof canon)) {
        check(canon[0] == '/' && !has_dot_component(canon));
        check(std::strcmp(canon, "/") == 0 || canon[std::strlen(canon) - 1] != '/');
    }

    DosParts parts{};
    int flags = dos_split_path(typed.c_str(), &parts);
    char joined[DOS_PATH_SIZE];
    // Paths the shell keeps are split whole; longer ones are cut first.
    if (typed.size() < DOS_PATH_SIZE) {
        if (typed.find('\\') == std::string::npos &&
            dos_make_path(joined, sizeof joined, parts.dir, parts.name, parts.ext))
            check(typed == joined);
        check(((flags & DOS_WILD) != 0) == dos_has_wild(typed.c_str()));
    }
    char target[DOS_PATH_SIZE];
    dos_wild_apply(dir.c_str(), typed.c_str(), target, sizeof target);
    check(std::strlen(target) < sizeof target);
    dos_name_match(typed.c_str(), dir.c_str());

    const FtpdView user{"/srv/FTP", dir[0] == '/' ? dir.c_str() : "/q8abc", "/q8abc", ""};
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (ftpd_resolve(user, typed.c_str(), vpath, sizeof vpath, rpath, sizeof rpath) ==
        FTPD_PATH_OK) {
        check(dos_path_inside(vpath, "/q8abc") && !has_dot_component(vpath));
        check(std::strncmp(rpath, "/srv/FTP/q8abc", 14) == 0);
    }

    const char* cwd = dir[0] == '/' ? dir.c_str() : "/";
    const NftpView unlogged{"/srv/FTP", "", false}, user_view{"/srv/FTP", "Q8ABC", false};
    if (nftp_resolve(unlogged, cwd, typed.c_str(), vpath, sizeof vpath, rpath, sizeof rpath) ==
        NFTP_PATH_OK)
        check(dos_path_inside(rpath, "/srv/FTP/public") && !nftp_may_modify(unlogged, rpath));
    if (nftp_resolve(user_view, cwd, typed.c_str(), vpath, sizeof vpath, rpath, sizeof rpath) ==
        NFTP_PATH_OK) {
        check(dos_path_inside(rpath, "/srv/FTP/Q8ABC") ||
              dos_path_inside(rpath, "/srv/FTP/public"));
        check(nftp_may_modify(user_view, rpath) == dos_path_inside(rpath, "/srv/FTP/Q8ABC"));
    }

    nat_clear();
    char port_arg[64];
    std::snprintf(port_arg, sizeof port_arg, "%s", typed.c_str());
    int rewritten = ftpx_port_rewrite(port_arg, sizeof port_arg, 0xC0A80105, 0x2C010203);
    if (rewritten == FTPX_PORT_REWRITTEN) {
        // Blanks may stand around the numbers; nothing else may.
        std::string compact;
        for (char c : typed)
            if (c != ' ' && c != '\t') compact += c;
        unsigned h[4];
        check(std::sscanf(compact.c_str(), "%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3]) == 4 &&
              h[0] == 192 && h[1] == 168 && h[2] == 1 && h[3] == 5);
        check(std::strncmp(port_arg, "44,1,2,3,", 9) == 0 && nat_dynamic_count() == 1);
    } else {
        check(typed.size() >= sizeof port_arg || port_arg == typed);
        check(nat_dynamic_count() == 0);
    }
    nat_clear();
    std::snprintf(port_arg, sizeof port_arg, "%s", typed.c_str());
    rewritten = ftpx_eprt_rewrite(port_arg, sizeof port_arg, 0xC0A80105, 0x2C010203);
    if (rewritten == FTPX_PORT_REWRITTEN) {
        const char* e = typed.c_str() + std::strspn(typed.c_str(), " \t");
        const char d = e[0];
        unsigned h[4];
        check(e[1] == '1' && e[2] == d &&
              std::sscanf(e + 3, "%u.%u.%u.%u", &h[0], &h[1], &h[2], &h[3]) == 4 && h[0] == 192 &&
              h[1] == 168 && h[2] == 1 && h[3] == 5);
        check(port_arg[0] == d && std::strncmp(port_arg + 1, "1", 1) == 0 &&
              std::strncmp(port_arg + 3, "44.1.2.3", 8) == 0 && nat_dynamic_count() == 1);
    } else {
        check(nat_dynamic_count() == 0);
    }

    time_t t = ftp_time_parse(typed.c_str());
    if (t >= 0) {
        char text[20];
        ftp_time_text(t, text, sizeof text);
        check(ftp_time_parse(text) == t);
    }
    return 0;
}
