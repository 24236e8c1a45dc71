#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/settings.h"
#include "files/files_quota.h"
#include "platform/dir_watch.h"
#include "platform/platform.h"

namespace {
struct TempDir {
    char path[64] = "/tmp/qnquotaXXXXXX";
    TempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
    ~TempDir() { std::system((std::string("rm -rf ") + path).c_str()); }
    std::string at(const char* name) const { return std::string(path) + "/" + name; }
    void dir(const char* name) const { EXPECT_EQ(mkdir(at(name).c_str(), 0755), 0) << name; }
    void file(const char* name, size_t bytes, const char* mode = "wb") const {
        FILE* f = std::fopen(at(name).c_str(), mode);
        ASSERT_NE(f, nullptr) << name;
        std::string data(bytes, 'q');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
};

struct QuotaKb {
    int32_t saved = g_cfg.ftp_quota_kb;
    explicit QuotaKb(int32_t kb) { g_cfg.ftp_quota_kb = kb; }
    ~QuotaKb() { g_cfg.ftp_quota_kb = saved; }
};

// Every test starts with nothing kept and the system's own limits.
class FilesArea : public ::testing::Test {
  protected:
    void SetUp() override {
        plat_dir_watch_test_limit(-1);
        files_area_cache_reset();
    }
    void TearDown() override {
        plat_dir_watch_test_limit(-1);
        files_area_trust_test(-1);
        files_area_cache_reset();
    }
    // The kept total, and the walks it took.
    uint64_t kept(const char* folder, uint32_t* walks) {
        uint32_t before = files_folder_walks();
        uint64_t bytes = files_area_bytes(folder);
        *walks = files_folder_walks() - before;
        return bytes;
    }
};
} // namespace

TEST_F(FilesArea, FolderBytesCountSubFoldersAndWhatOthersAddOrRemove) {
    TempDir a;
    a.file("a.dat", 100);
    a.file("empty", 0);
    a.dir("sub");
    a.file("sub/b.dat", 50);
    a.dir("sub/deeper");
    a.file("sub/deeper/c.dat", 7);
    EXPECT_EQ(files_folder_bytes(a.path), 157u);
    a.file("sub/deeper/later.dat", 30);
    EXPECT_EQ(files_folder_bytes(a.path), 187u);
    a.file("a.dat", 10); // rewritten in place, shorter
    EXPECT_EQ(files_folder_bytes(a.path), 97u);
    EXPECT_EQ(unlink(a.at("sub/b.dat").c_str()), 0);
    EXPECT_EQ(files_folder_bytes(a.path), 47u);
    EXPECT_EQ(files_folder_bytes(a.at("missing").c_str()), 0u);
    EXPECT_EQ(files_area_bytes(a.at("missing").c_str()), 0u);
    // Links count nothing, wherever they lead.
    EXPECT_EQ(symlink("/", a.at("root").c_str()), 0);
    EXPECT_EQ(symlink("a.dat", a.at("sub/again").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", a.at("sub/deeper/dangling").c_str()), 0);
    EXPECT_EQ(files_folder_bytes(a.path), 47u);
}

// Whatever changes an area behind the server's back, the kept total is
// what a fresh walk finds; a change to a file costs no walk, not even one
// made through a name outside the area, and a change of folders one.
TEST_F(FilesArea, KeptTotalFollowsEveryChangeMadeByAnyPath) {
    TempDir a, outside;
    a.file("a.dat", 100);
    a.dir("sub");
    a.file("sub/b.dat", 50);
    a.dir("sub/deeper");
    a.file("sub/deeper/c.dat", 7);
    // A file of the area with another name outside it (the host's own).
    EXPECT_EQ(link(a.at("sub/deeper/c.dat").c_str(), outside.at("c-elsewhere").c_str()), 0);
    FILE* writer = nullptr; // another session's upload in progress
    auto grow = [&](size_t bytes) {
        std::string data(bytes, 'w');
        std::fwrite(data.data(), 1, data.size(), writer);
        std::fflush(writer);
    };
    auto run = [](const std::string& command) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        uint32_t walks;
    } cases[] = {
        {"first look", [] {}, 1},
        {"nothing changed", [] {}, 0},
        {"a file added", [&] { a.file("new.dat", 300); }, 0},
        {"grown in place: the folder's time stays",
         [&] {
             struct stat before {
             }, after{};
             stat(a.path, &before);
             a.file("a.dat", 1000, "ab");
             stat(a.path, &after);
             EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
             EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
         },
         0},
        {"the folder's time set back",
         [&] {
             timespec times[2] = {{1000, 0}, {1000, 0}};
             EXPECT_EQ(utimensat(AT_FDCWD, a.path, times, 0), 0);
         },
         1},
        {"truncated", [&] { EXPECT_EQ(truncate(a.at("a.dat").c_str(), 10), 0); }, 0},
        {"grown deep down", [&] { a.file("sub/deeper/c.dat", 70, "ab"); }, 0},
        {"removed", [&] { EXPECT_EQ(unlink(a.at("sub/b.dat").c_str()), 0); }, 0},
        {"an upload begins in another session",
         [&] {
             writer = std::fopen(a.at("sub/up.tmp").c_str(), "wb");
             ASSERT_NE(writer, nullptr);
             grow(4000);
         },
         0},
        {"and grows", [&] { grow(9000); }, 0},
        {"and ends", [&] { std::fclose(writer); }, 0},
        {"renamed in",
         [&] {
             outside.file("x.dat", 222);
             EXPECT_EQ(std::rename(outside.at("x.dat").c_str(), a.at("sub/x.dat").c_str()), 0);
         },
         0},
        {"renamed out",
         [&] { EXPECT_EQ(std::rename(a.at("new.dat").c_str(), outside.at("new.dat").c_str()), 0); },
         0},
        {"renamed over another",
         [&] { EXPECT_EQ(std::rename(a.at("sub/up.tmp").c_str(), a.at("a.dat").c_str()), 0); }, 0},
        {"a sub-folder added with files in it",
         [&] {
             a.dir("more");
             a.file("more/m1", 500);
             a.dir("more/inner");
             a.file("more/inner/m2", 600);
         },
         1},
        {"a file added in the new folder", [&] { a.file("more/inner/m3", 80); }, 0},
        {"a folder moved in",
         [&] {
             outside.dir("pack");
             outside.file("pack/p", 900);
             EXPECT_EQ(std::rename(outside.at("pack").c_str(), a.at("sub/pack").c_str()), 0);
         },
         1},
        {"a sub-folder removed", [&] { run(std::string("rm -rf ") + a.at("more")); }, 1},
        {"nothing changed again", [] {}, 0},
        // A file with other names is looked at at every count: a change
        // through a name outside the area is told to that name's folder
        // alone.
        {"a second name made for a file",
         [&] { EXPECT_EQ(link(a.at("a.dat").c_str(), a.at("a2").c_str()), 0); }, 0},
        {"written through its name outside", [&] { outside.file("c-elsewhere", 5000, "ab"); }, 0},
        {"cut through its name outside",
         [&] { EXPECT_EQ(truncate(outside.at("c-elsewhere").c_str(), 17), 0); }, 0},
        {"a large file of the host linked in",
         [&] {
             outside.file("large", 70000);
             EXPECT_EQ(link(outside.at("large").c_str(), a.at("sub/deeper/large").c_str()), 0);
         },
         0},
        {"which grows where it is", [&] { outside.file("large", 30000, "ab"); }, 0},
        {"the names outside removed",
         [&] {
             EXPECT_EQ(unlink(outside.at("c-elsewhere").c_str()), 0);
             EXPECT_EQ(unlink(outside.at("large").c_str()), 0);
         },
         0},
        {"the second name inside removed", [&] { EXPECT_EQ(unlink(a.at("a2").c_str()), 0); }, 0},
        {"kept again", [] {}, 0},
        // A symbolic link counts nothing, wherever it leads.
        {"a link to a file outside",
         [&] {
             outside.file("target", 1234);
             EXPECT_EQ(symlink(outside.at("target").c_str(), a.at("ln").c_str()), 0);
         },
         0},
        {"the file outside grows", [&] { outside.file("target", 100, "ab"); }, 0},
        {"a link to the root", [&] { EXPECT_EQ(symlink("/", a.at("sub/root").c_str()), 0); }, 0},
        {"a link to a folder outside, replaced by a file",
         [&] {
             EXPECT_EQ(symlink(outside.path, a.at("sub/deeper/out").c_str()), 0);
             EXPECT_EQ(unlink(a.at("sub/deeper/out").c_str()), 0);
             a.file("sub/deeper/out", 44);
         },
         0},
        {"the links removed",
         [&] {
             EXPECT_EQ(unlink(a.at("ln").c_str()), 0);
             EXPECT_EQ(unlink(a.at("sub/root").c_str()), 0);
         },
         0},
        {"kept once more", [] {}, 0},
    };
    for (const Case& c : cases) {
        c.change();
        uint32_t walks = 0;
        uint64_t got = kept(a.path, &walks);
        EXPECT_EQ(got, files_folder_bytes(a.path)) << c.what;
        EXPECT_EQ(walks, c.walks) << c.what;
    }
}

// A name made outside the area for one of its files later brings the area
// no notice, and neither does a write through it: a kept total is trusted
// only so long, and the next count after that walks again.
TEST_F(FilesArea, AKeptTotalIsWalkedAgainAfterItsTime) {
    TempDir a, outside;
    a.file("a.dat", 100);
    uint32_t walks = 0;
    EXPECT_EQ(kept(a.path, &walks), 100u);
    EXPECT_EQ(link(a.at("a.dat").c_str(), outside.at("later").c_str()), 0);
    outside.file("later", 900, "ab");
    files_area_trust_test(0);
    EXPECT_EQ(kept(a.path, &walks), 1000u);
    EXPECT_EQ(walks, 1u);
    files_area_trust_test(-1);
    outside.file("later", 1000, "ab");
    EXPECT_EQ(kept(a.path, &walks), 2000u) << "a file with two names is looked at";
    EXPECT_EQ(walks, 0u);
}

TEST_F(FilesArea, TheAreaReplacedUnderItsNameIsWalkedAgain) {
    TempDir top;
    top.dir("user");
    top.file("user/a", 100);
    uint32_t walks = 0;
    EXPECT_EQ(kept(top.at("user").c_str(), &walks), 100u);
    // Its parent is moved away and another takes its place: no notice
    // reaches the area's own watches.
    top.dir("other");
    top.dir("other/user");
    top.file("other/user/b", 40);
    EXPECT_EQ(std::rename(top.path, (std::string(top.path) + ".old").c_str()), 0);
    EXPECT_EQ(std::rename((std::string(top.path) + ".old/other").c_str(), top.path), 0);
    EXPECT_EQ(kept(top.at("user").c_str(), &walks), 40u);
    EXPECT_EQ(walks, 1u);
    std::system((std::string("rm -rf ") + top.path + ".old").c_str());
}

TEST_F(FilesArea, WithoutNoticesEveryLookWalks) {
    TempDir a;
    a.dir("s1");
    a.dir("s2");
    a.file("s2/f", 10);
    // No notices at all, then too few watches for the area's three folders.
    for (int limit : {0, 2}) {
        files_area_cache_reset();
        plat_dir_watch_test_limit(limit);
        unlink(a.at("s1/f").c_str());
        for (int round = 0; round < 3; round++) {
            a.file("s1/f", 100 * round, "ab");
            uint32_t walks = 0;
            EXPECT_EQ(kept(a.path, &walks), 10u + 100u * (round * (round + 1) / 2)) << limit;
            EXPECT_EQ(walks, 1u) << limit << " " << round;
        }
    }
    files_area_cache_reset();
    plat_dir_watch_test_limit(3);
    uint32_t walks = 0;
    kept(a.path, &walks);
    EXPECT_EQ(kept(a.path, &walks), 310u);
    EXPECT_EQ(walks, 0u) << "three watches are enough";
}

// Past each bound an area is walked at every look, and its total stays
// what the walk finds.
TEST_F(FilesArea, PastTheBoundsTheAreaIsWalked) {
    auto files = [](const TempDir& a, const char* prefix, int count) {
        for (int i = 0; i < count; i++)
            a.file((std::string(prefix) + std::to_string(i)).c_str(), 1);
    };
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> before, after;
        uint32_t walks; // at the second look
    } cases[] = {
        {"64 folders are watched",
         [](const TempDir& a) {
             for (int i = 0; i < 63; i++)
                 a.dir(("d" + std::to_string(i)).c_str());
         },
         [](const TempDir&) {}, 0},
        {"65 are not",
         [](const TempDir& a) {
             for (int i = 0; i < 64; i++)
                 a.dir(("d" + std::to_string(i)).c_str());
         },
         [](const TempDir&) {}, 1},
        {"64 names of files with two are looked at",
         [&](const TempDir& a) {
             files(a, "h", 32);
             for (int i = 0; i < 32; i++)
                 link(a.at(("h" + std::to_string(i)).c_str()).c_str(),
                      a.at(("k" + std::to_string(i)).c_str()).c_str());
         },
         [](const TempDir& a) { a.file("h0", 9, "ab"); }, 0},
        {"66 are not",
         [&](const TempDir& a) {
             files(a, "h", 33);
             for (int i = 0; i < 33; i++)
                 link(a.at(("h" + std::to_string(i)).c_str()).c_str(),
                      a.at(("k" + std::to_string(i)).c_str()).c_str());
         },
         [](const TempDir&) {}, 1},
        {"20,000 entries are kept", [&](const TempDir& a) { files(a, "f", 20000); },
         [](const TempDir&) {}, 0},
        {"one more is not", [&](const TempDir& a) { files(a, "f", 20000); },
         [](const TempDir& a) { a.file("one-more", 5); }, 1},
        {"more notices than are read at once", [](const TempDir&) {},
         [&](const TempDir& a) { files(a, "n", 2100); }, 1},
    };
    for (const Case& c : cases) {
        files_area_cache_reset();
        TempDir a;
        c.before(a);
        uint32_t walks = 0;
        kept(a.path, &walks);
        c.after(a);
        EXPECT_EQ(kept(a.path, &walks), files_folder_bytes(a.path)) << c.what;
        EXPECT_EQ(walks, c.walks) << c.what;
        EXPECT_EQ(kept(a.path, &walks), files_folder_bytes(a.path)) << c.what;
    }
}

TEST_F(FilesArea, TheAreasUsedLastAreKept) {
    constexpr int AREAS = 17; // one more than are kept
    TempDir top;
    std::string areas[AREAS];
    for (int i = 0; i < AREAS; i++) {
        areas[i] = top.at(std::to_string(i).c_str());
        top.dir(std::to_string(i).c_str());
        top.file((std::to_string(i) + "/f").c_str(), static_cast<size_t>(i));
    }
    uint32_t walks = 0;
    for (int i = 0; i < AREAS; i++)
        EXPECT_EQ(kept(areas[i].c_str(), &walks), static_cast<uint64_t>(i));
    EXPECT_EQ(kept(areas[AREAS - 1].c_str(), &walks), static_cast<uint64_t>(AREAS - 1));
    EXPECT_EQ(walks, 0u) << "the last one is kept";
    EXPECT_EQ(kept(areas[0].c_str(), &walks), 0u);
    EXPECT_EQ(walks, 1u) << "the first one made room";
}

TEST_F(FilesArea, QuotaLeftFollowsTheFolder) {
    TempDir a;
    a.file("a.dat", 1000);
    {
        QuotaKb q(2);
        EXPECT_EQ(files_quota_left(a.path, false, 0), 2048 - 1000);
        EXPECT_EQ(files_quota_left(a.path, false, 400), 2048 - 600) << "the replaced file goes";
        EXPECT_EQ(files_quota_left(a.path, true, 0), -1) << "a sysop has no limit";
        // Put there by another session, the sysop or another program.
        a.dir("sub");
        a.file("sub/big.dat", 1500);
        EXPECT_EQ(files_quota_left(a.path, false, 0), 0);
        EXPECT_EQ(unlink(a.at("sub/big.dat").c_str()), 0);
        EXPECT_EQ(files_quota_left(a.path, false, 0), 2048 - 1000);
        a.file("a.dat", 1048, "ab");
        EXPECT_EQ(files_quota_left(a.path, false, 0), 0);
    }
    QuotaKb none(0);
    uint32_t before = files_folder_walks();
    EXPECT_EQ(files_quota_left(a.path, false, 0), -1);
    EXPECT_EQ(files_folder_walks(), before) << "no quota, no walk";
}

// Uploads in progress in several sessions of one user: each block is
// weighed against what the area holds with all of them as written so far.
TEST_F(FilesArea, AnUploadsAllowanceCountsTheOthersInProgress) {
    TempDir a;
    a.file("old.dat", 1000);
    QuotaKb q(2); // 2,048 bytes
    FilesAllowance first{}, second{}, over{};
    ASSERT_TRUE(files_allowance_start(&first, a.path, false, 0));
    ASSERT_TRUE(files_allowance_start(&second, a.path, false, 0));
    ASSERT_TRUE(files_allowance_start(&over, a.path, false, 1000)); // replaces old.dat
    EXPECT_EQ(first.left, 1048);
    EXPECT_EQ(over.left, 2048);
    ASSERT_TRUE(files_allowance_take(&first, a.path, 600));
    a.file(".qntmp1", 600);
    EXPECT_FALSE(files_allowance_take(&second, a.path, 600)) << "448 bytes are left";
    EXPECT_TRUE(files_allowance_take(&second, a.path, 448));
    a.file(".qntmp2", 448);
    EXPECT_FALSE(files_allowance_take(&first, a.path, 1));
    EXPECT_TRUE(files_allowance_take(&over, a.path, 1000)) << "old.dat goes when it ends";
    EXPECT_EQ(unlink(a.at(".qntmp1").c_str()), 0); // the first one given up
    EXPECT_TRUE(files_allowance_take(&second, a.path, 600));

    FilesAllowance sysop{};
    ASSERT_TRUE(files_allowance_start(&sysop, a.path, true, 0));
    EXPECT_TRUE(files_allowance_take(&sysop, a.path, 1u << 30)) << "a sysop has no limit";
    a.file("full.dat", 2048);
    EXPECT_FALSE(files_allowance_start(&first, a.path, false, 0)) << "nothing left at all";
}

// An area that takes a walk to count is asked again only every step: the
// uploads in progress then count at the next step.
TEST_F(FilesArea, AWalkedAreaIsAskedAgainEveryStep) {
    TempDir a;
    plat_dir_watch_test_limit(0);
    QuotaKb q(3 * 1024);
    FilesAllowance up{};
    ASSERT_TRUE(files_allowance_start(&up, a.path, false, 0));
    EXPECT_TRUE(up.walked);
    uint32_t before = files_folder_walks();
    ASSERT_TRUE(files_allowance_take(&up, a.path, FILES_QUOTA_STEP));
    EXPECT_EQ(files_folder_walks(), before) << "within the first step";
    a.file("other", 2 * FILES_QUOTA_STEP); // another session's upload
    a.file(".qntmpmine", FILES_QUOTA_STEP);
    EXPECT_FALSE(files_allowance_take(&up, a.path, 1));
    EXPECT_EQ(files_folder_walks(), before + 1);
}

// Past the entries a walk reads, nothing is known of what the area holds:
// empty files by the thousand must not hide what is stored after them.
TEST_F(FilesArea, AnAreaWithMoreEntriesThanAreCountedIsFull) {
    TempDir a;
    QuotaKb q(1024);
    for (int i = 0; i < 20000; i++)
        a.file(("e" + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(files_quota_left(a.path, false, 0), 1024 * 1024) << "at the bound all is counted";
    a.file("zz-big.dat", 900 * 1024);
    EXPECT_EQ(files_quota_left(a.path, false, 0), 0);
    EXPECT_EQ(files_quota_left(a.path, true, 0), -1) << "a sysop has no limit";
}

// Folders moved into each other (RNTO takes a folder with all it holds) lie
// further down than a path the node builds, or the system opens, can name:
// what they hold counts as long as a path reaches it, and an area holding
// more than that counts as full, kept or walked.
TEST_F(FilesArea, FilesDeeperThanAPathCanNameCount) {
    TempDir a;
    QuotaKb q(1024);
    // A chain of folders down to the given length of path, made one folder
    // at a time from the one above, as a rename leaves it; a file of 500 KB
    // at its bottom.
    auto chain = [&](const char* top, size_t length) {
        a.dir(top);
        int fd = open(a.at(top).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        const std::string name(200, 'd');
        for (size_t path = a.at(top).size(); path < length; path += name.size() + 1) {
            ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            ASSERT_GE((fd = inner), 0);
        }
        int file = openat(fd, "big.dat", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        std::string data(500 * 1024, 'q');
        EXPECT_EQ(write(file, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(file);
        close(fd);
    };
    chain("long", 700); // longer than the node's own paths, within the system's
    EXPECT_EQ(files_folder_bytes(a.path), 500u * 1024);
    EXPECT_EQ(files_area_bytes(a.path), 500u * 1024);
    EXPECT_EQ(files_quota_left(a.path, false, 0), 524 * 1024);
    chain("deeper", 5000); // past what the system opens by path
    EXPECT_EQ(files_folder_bytes(a.path), UINT64_MAX);
    EXPECT_EQ(files_quota_left(a.path, false, 0), 0);
    files_area_cache_reset();
    EXPECT_EQ(files_quota_left(a.path, false, 0), 0);
}
