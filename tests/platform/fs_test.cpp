#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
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

TEST(PlatFiles, DirInfosTellWhatEachEntryIs) {
    TempDir t;
    FILE* f = std::fopen(t.at("f").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("twelve bytes", f);
    std::fclose(f);
    ASSERT_EQ(mkdir(t.at("d").c_str(), 0755), 0);
    ASSERT_EQ(link(t.at("f").c_str(), t.at("f2").c_str()), 0);
    ASSERT_EQ(symlink(t.at("f").c_str(), t.at("ln").c_str()), 0);
    ASSERT_EQ(symlink(t.at("nowhere").c_str(), t.at("dangling").c_str()), 0);
    struct Want {
        const char* name;
        bool regular, directory, symlink;
        long long size;
        uint32_t links;
    } want[] = {
        {"f", true, false, false, 12, 2},       {"f2", true, false, false, 12, 2},
        {"d", false, true, false, -1, 0},       {"ln", true, false, true, 12, 2},
        {"dangling", false, false, true, 0, 0},
    };
    struct Got {
        std::string names;
        Want* want;
        size_t count;
    } got{"", want, sizeof want / sizeof want[0]};
    auto check = [](const char* name, const PlatFileInfo* info, void* ctx) {
        Got* g = static_cast<Got*>(ctx);
        g->names += std::string(name) + " ";
        ASSERT_NE(info, nullptr) << name;
        for (size_t i = 0; i < g->count; i++) {
            const Want& w = g->want[i];
            if (std::string(name) != w.name) continue;
            EXPECT_EQ(info->regular, w.regular) << name;
            EXPECT_EQ(info->directory, w.directory) << name;
            EXPECT_EQ(info->symlink, w.symlink) << name;
            if (w.size >= 0) {
                EXPECT_EQ(info->size, w.size) << name;
            }
            if (w.links) {
                EXPECT_EQ(info->links, w.links) << name;
            }
        }
    };
    EXPECT_EQ(plat_dir_infos(t.path, check, &got), 5);
    for (const Want& w : want)
        EXPECT_NE(got.names.find(std::string(w.name) + " "), std::string::npos) << w.name;
    EXPECT_EQ(plat_dir_infos(t.at("missing").c_str(), check, &got), -1);
    PlatFileInfo info{};
    ASSERT_EQ(plat_entry_info(t.at("dangling").c_str(), &info), 0);
    EXPECT_TRUE(info.symlink);
    EXPECT_FALSE(info.regular);
    EXPECT_EQ(plat_entry_info(t.at("missing").c_str(), &info), -1);
    ASSERT_EQ(plat_file_info(t.at("ln").c_str(), &info), 0);
    EXPECT_FALSE(info.symlink) << "plat_file_info follows silently";
}
