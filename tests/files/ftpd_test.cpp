// The FTP server's path rule: a user's typed paths stay inside their own
// area (a neighbour whose name begins with theirs included), and real
// paths lie under the file transfer root; a sysop's view is the real one.
#include <gtest/gtest.h>

#include <string>

#include "files/ftpd.h"

namespace {

struct Resolved {
    int rc;
    std::string vpath, rpath;
};

Resolved resolve(const FtpdView& v, const char* arg) {
    char vpath[DOS_PATH_SIZE] = "", rpath[DOS_PATH_SIZE * 2] = "";
    int rc = ftpd_resolve(v, arg, vpath, sizeof vpath, rpath, sizeof rpath);
    return {rc, vpath, rpath};
}

TEST(FtpdPaths, AUserStaysInTheirArea) {
    const FtpdView user{"/srv/FTP", "/q8abc/pub", "/q8abc", ""};
    struct Case {
        const char* arg;
        int rc;
        const char* vpath;
        const char* rpath;
    };
    const Case cases[] = {
        {"", FTPD_PATH_OK, "/q8abc/pub", "/srv/FTP/q8abc/pub"},
        {"f.txt", FTPD_PATH_OK, "/q8abc/pub/f.txt", "/srv/FTP/q8abc/pub/f.txt"},
        {"..", FTPD_PATH_OK, "/q8abc", "/srv/FTP/q8abc"},
        {"/q8abc/x/../y", FTPD_PATH_OK, "/q8abc/y", "/srv/FTP/q8abc/y"},
        {"*.txt", FTPD_PATH_OK, "/q8abc/pub/*.txt", "/srv/FTP/q8abc/pub/*.txt"},
        {"/", FTPD_PATH_DENIED, "", ""},
        // A leading ".." climbs one level however many follow.
        {"../..", FTPD_PATH_OK, "/q8abc", "/srv/FTP/q8abc"},
        {"/q8abc/../..", FTPD_PATH_DENIED, "", ""},
        {"/q8abcd", FTPD_PATH_DENIED, "", ""},
        {"/q8ab", FTPD_PATH_DENIED, "", ""},
        {"sub/../../../etc/passwd", FTPD_PATH_DENIED, "", ""},
        {"/q8abc/../q8abcd/secret", FTPD_PATH_DENIED, "", ""},
        {"E:/x", FTPD_PATH_DRIVE, "", ""},
    };
    for (const Case& c : cases) {
        Resolved r = resolve(user, c.arg);
        EXPECT_EQ(r.rc, c.rc) << c.arg;
        if (c.rc != FTPD_PATH_OK) continue;
        EXPECT_EQ(r.vpath, c.vpath) << c.arg;
        EXPECT_EQ(r.rpath, c.rpath) << c.arg;
    }
}

TEST(FtpdPaths, TheHomeMapsToItsFolderWhateverTheCaseOfItsName) {
    // The folder NFTP made in capitals: the user still sees /q8abc.
    const FtpdView user{"/srv/FTP", "/q8abc", "/q8abc", "/srv/FTP/Q8ABC"};
    struct Case {
        const char* arg;
        const char* rpath;
    };
    const Case cases[] = {
        {"", "/srv/FTP/Q8ABC"},
        {"pub/f.txt", "/srv/FTP/Q8ABC/pub/f.txt"},
        {"/q8abc/*.txt", "/srv/FTP/Q8ABC/*.txt"},
    };
    for (const Case& c : cases) {
        Resolved r = resolve(user, c.arg);
        EXPECT_EQ(r.rc, FTPD_PATH_OK) << c.arg;
        EXPECT_EQ(r.rpath, c.rpath) << c.arg;
    }
    EXPECT_EQ(resolve(user, "/q8abcd").rc, FTPD_PATH_DENIED);
}

TEST(FtpdPaths, ASysopSeesRealPaths) {
    const FtpdView sysop{"", "/home/node", "", ""};
    Resolved r = resolve(sysop, "/etc/hostname");
    EXPECT_EQ(r.rc, FTPD_PATH_OK);
    EXPECT_EQ(r.vpath, "/etc/hostname");
    EXPECT_EQ(r.rpath, "/etc/hostname");
    r = resolve(sysop, "/home/../..");
    EXPECT_EQ(r.rpath, "/");
}

} // namespace
