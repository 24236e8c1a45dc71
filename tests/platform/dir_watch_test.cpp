#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dir_watch.h"

namespace {
struct TempDir {
    char path[64] = "/tmp/qnwatchXXXXXX";
    TempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
    ~TempDir() { std::system((std::string("rm -rf ") + path).c_str()); }
    std::string at(const char* name) const { return std::string(path) + "/" + name; }
};

struct Seen {
    int watch;
    PlatWatchKind kind;
    std::string name;
};

void collect(const PlatWatchNotice& n, void* ctx) {
    static_cast<std::vector<Seen>*>(ctx)->push_back(Seen{n.watch, n.kind, n.name});
}
} // namespace

TEST(PlatDirWatch, TellsOfFilesFoldersAndTheFolderItself) {
    TempDir t;
    ASSERT_EQ(mkdir(t.at("w").c_str(), 0755), 0);
    PlatDirWatch dw;
    ASSERT_TRUE(dw.open());
    int w = dw.add(t.at("w").c_str());
    ASSERT_GE(w, 0);
    EXPECT_EQ(dw.add(t.at("w").c_str()), w) << "the same folder, the same watch";
    EXPECT_LT(dw.add(t.at("missing").c_str()), 0);
    std::vector<Seen> seen;
    EXPECT_EQ(dw.read(collect, &seen, 100), 0) << "nothing yet, and no waiting";

    FILE* f = std::fopen(t.at("w/f").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(mkdir(t.at("w/d").c_str(), 0755), 0);
    ASSERT_GT(dw.read(collect, &seen, 100), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().watch, w);
    EXPECT_EQ(seen.front().kind, PLAT_WATCH_ENTRY);
    EXPECT_EQ(seen.front().name, "f");
    EXPECT_EQ(seen.back().kind, PLAT_WATCH_FOLDER);
    EXPECT_EQ(seen.back().name, "d");

    seen.clear();
    ASSERT_EQ(std::system((std::string("rm -rf ") + t.at("w")).c_str()), 0);
    ASSERT_GT(dw.read(collect, &seen, 100), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, PLAT_WATCH_GONE);
}

TEST(PlatDirWatch, MoreNoticesThanAskedForIsTold) {
    TempDir t;
    PlatDirWatch dw;
    ASSERT_TRUE(dw.open());
    ASSERT_GE(dw.add(t.path), 0);
    for (const char* name : {"a", "b", "c"}) {
        FILE* f = std::fopen(t.at(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::vector<Seen> seen;
    EXPECT_EQ(dw.read(collect, &seen, 2), -1);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(PlatDirWatch, TestLimitAndFileSystems) {
    TempDir t;
    plat_dir_watch_test_limit(0);
    PlatDirWatch none;
    EXPECT_FALSE(none.open());
    plat_dir_watch_test_limit(1);
    PlatDirWatch one;
    ASSERT_TRUE(one.open());
    ASSERT_EQ(mkdir(t.at("a").c_str(), 0755), 0);
    EXPECT_GE(one.add(t.path), 0);
    EXPECT_LT(one.add(t.at("a").c_str()), 0);
    plat_dir_watch_test_limit(-1);
    EXPECT_GE(one.add(t.at("a").c_str()), 0);
    EXPECT_FALSE(plat_dir_watch_sees_all("/proc")) << "not a disk";
    EXPECT_FALSE(plat_dir_watch_sees_all(t.at("missing").c_str()));
}
