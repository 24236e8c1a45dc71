#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/platform.h"

namespace {
struct TempDir {
    char path[64] = "/tmp/qnfsXXXXXX";
    TempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
    ~TempDir() { std::system((std::string("rm -rf ") + path).c_str()); }
    std::string at(const char* name) const { return std::string(path) + "/" + name; }
};
} // namespace

TEST(PlatPath, BackslashesBecomeSlashesAndTheResultIsBounded) {
    struct {
        const char* in;
        size_t size;
        const char* out;
    } cases[] = {
        {"MAIL\\SMTP.CFG", 64, "MAIL/SMTP.CFG"},
        {"LOG\\a\\b.log", 64, "LOG/a/b.log"},
        {"plain", 64, "plain"},
        {"", 64, ""},
        {"ABC\\DEF", 5, "ABC/"}, // cut to the buffer, still terminated
    };
    for (const auto& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        plat_path(buf, c.size, c.in);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(PlatFiles, MkdirFreeSpaceAndExistence) {
    TempDir d;
    std::string sub = d.at("LOG");
    EXPECT_EQ(plat_mkdir(sub.c_str()), 0);
    EXPECT_EQ(plat_mkdir(sub.c_str()), 0) << "an existing directory is fine";
    EXPECT_TRUE(plat_file_exists(sub.c_str()));
    std::string file = d.at("plain.txt");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(plat_mkdir(file.c_str()), -1) << "a file in the way is an error";
    EXPECT_GT(plat_free_kb(d.path), 0);
    EXPECT_EQ(plat_free_kb(d.at("missing").c_str()), -1);
    // The node writes DOS-style paths; they land in the directory made above.
    std::string dos = std::string(d.path) + "\\LOG";
    EXPECT_TRUE(plat_file_exists(dos.c_str()));
}

TEST(PlatFiles, CaseInsensitiveLookup) {
    TempDir d;
    FILE* f = std::fopen(d.at("Quarnel.Cfg").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char out[64];
    ASSERT_TRUE(plat_find_file_nocase(d.path, "QUARNEL.CFG", out, sizeof out));
    EXPECT_STREQ(out, "Quarnel.Cfg");
    EXPECT_FALSE(plat_find_file_nocase(d.path, "BOOTCMDS.SYS", out, sizeof out));
    char tiny[4];
    EXPECT_FALSE(plat_find_file_nocase(d.path, "quarnel.cfg", tiny, sizeof tiny))
        << "a name that does not fit is not reported cut";
    EXPECT_FALSE(plat_find_file_nocase(d.at("nodir").c_str(), "x", out, sizeof out));
}
