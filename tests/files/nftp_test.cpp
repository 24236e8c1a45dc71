// NFTP areas: a caller who has not logged in sees only the public area, a
// user their own area and /public, a sysop the real file system; "/.."
// leads nowhere, and a user's rights end at their own area (not at any path
// that merely holds their name). A password typed with PASS never reaches
// the session log, however the line is spaced.
#include <gtest/gtest.h>

#include <string>

#include "files/ftp_common.h"
#include "files/nftp.h"

namespace {

std::string real(const NftpView& v, const char* cwd, const char* arg) {
    char vpath[DOS_PATH_SIZE], rpath[DOS_PATH_SIZE * 2];
    if (nftp_resolve(v, cwd, arg, vpath, sizeof vpath, rpath, sizeof rpath) != NFTP_PATH_OK)
        return "refused";
    return rpath;
}

TEST(NftpAreas, EachCallerSeesTheirOwnView) {
    const NftpView unlogged{"/srv/FTP", "", false};
    const NftpView user{"/srv/FTP", "Q1A", false};
    const NftpView sysop{"/srv/FTP", "Q1SYS", true};
    struct Case {
        const NftpView* v;
        const char* cwd;
        const char* arg;
        const char* real;
    };
    const Case cases[] = {
        {&unlogged, "/", "f.txt", "/srv/FTP/public/f.txt"},
        {&unlogged, "/", "/..", "/srv/FTP/public"},
        {&unlogged, "/", "/../Q1A/x", "/srv/FTP/public/Q1A/x"},
        {&user, "/", "f.txt", "/srv/FTP/Q1A/f.txt"},
        {&user, "/", "/public/f.txt", "/srv/FTP/public/f.txt"},
        {&user, "/", "/publicity", "/srv/FTP/Q1A/publicity"},
        {&user, "/public", "../Q1ABC/x", "/srv/FTP/Q1A/Q1ABC/x"},
        {&sysop, "/home/node", "../etc", "/home/etc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(real(*c.v, c.cwd, c.arg), c.real) << c.cwd << " + " << c.arg;

    EXPECT_TRUE(nftp_may_modify(user, "/srv/FTP/Q1A/f.txt"));
    // The user's name inside another's path gives no right there.
    EXPECT_FALSE(nftp_may_modify(user, "/srv/FTP/Q1ABC/f.txt"));
    EXPECT_FALSE(nftp_may_modify(user, "/srv/FTP/public/Q1A/f.txt"));
    EXPECT_FALSE(nftp_may_modify(unlogged, "/srv/FTP/public/f.txt"));
    EXPECT_TRUE(nftp_may_modify(sysop, "/etc/hostname"));
}

TEST(NftpLog, APasswordIsHiddenHoweverTheLineIsSpaced) {
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {
        {"PASS userpw", "PASS ****"},          {"PASS\tuserpw", "PASS ****"},
        {"pass \t userpw  more", "pass ****"}, {"\tPaSs\vuserpw", "PaSs ****"},
        {"PASS \"user pw\"", "PASS ****"},     {"PASS", "PASS"},
        {"PASSWORD x", "PASSWORD x"},          {"USER Q8ABC", "USER Q8ABC"},
        {"RETR a\x1b[2J", "RETR a?[2J"},
    };
    for (const Case& c : cases) {
        char shown[80];
        ftp_log_text(c.line, shown, sizeof shown);
        EXPECT_STREQ(shown, c.logged) << c.line;
    }
}

} // namespace
