// Directory listings: wildcard selection, byte-order sorting, the 1000-entry
// limit of the scan buffer, refused patterns and unreadable directories, and
// the four-column printers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/dir.h"
#include "support/rt_capture.h"
#include "support/work_dir.h"

namespace {

std::vector<std::string> names(const DirList* list) {
    std::vector<std::string> out;
    for (const DirEntry* e = list ? list->entries : nullptr; e; e = list_next(e))
        out.push_back(e->name);
    return out;
}

TEST(DirListing, SelectsByPatternAndSortsInByteOrder) {
    WorkDir wd;
    std::filesystem::create_directory("MAN");
    std::filesystem::create_directory("MAN/SUB.1.MAN");
    for (const char* n :
         {"ls.1.MAN", "PORTS.1.MAN", "ATTACH.3.MAN", ".hidden.1.MAN", "Ports.1.MAN"})
        WorkDir::write(std::string("MAN/") + n, "text");
    DirList* list = dir_open("MAN/*.1.MAN", 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"PORTS.1.MAN", "Ports.1.MAN", "ls.1.MAN"}));
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->total, 12u);
    dir_close(list);
    // Backslashes name the same directory; directories only when asked for.
    list = dir_open("MAN\\*.1.man", DIR_FLAG_DIR);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"PORTS.1.MAN", "Ports.1.MAN", "SUB.1.MAN", "ls.1.MAN"}));
    EXPECT_EQ(list->entries->flags, 0);
    dir_close(list);
    EXPECT_EQ(dir_has_ext("MAN", "MAN"), 0);
    EXPECT_EQ(dir_has_ext("MAN", "HLP"), -1);
}

TEST(DirListing, UnreadableDirectoryAndOverlongPatternFindNothing) {
    WorkDir wd;
    EXPECT_EQ(dir_open("NOWHERE/*", 0), nullptr);
    EXPECT_EQ(dir_has_ext("NOWHERE", "HLP"), -1);
    auto scan = std::make_unique<DirScan>();
    EXPECT_EQ(dir_scan("NOWHERE/*", scan.get(), 0), 0);
    std::filesystem::create_directory("D");
    WorkDir::write("D/A.TXT", "");
    std::string longest = "D/" + std::string(DIR_PATTERN_MAX - 2, '*');
    std::string over = longest + "*";
    DirList* list = dir_open(longest.c_str(), 0);
    EXPECT_NE(list, nullptr);
    dir_close(list);
    EXPECT_EQ(dir_open(over.c_str(), 0), nullptr);
    EXPECT_EQ(dir_scan(over.c_str(), scan.get(), 0), 0);
}

TEST(DirListing, ScanBufferHoldsAThousandEntries) {
    WorkDir wd;
    std::filesystem::create_directory("MANY");
    for (int i = 0; i < 1200; i++)
        WorkDir::write("MANY/F" + std::to_string(10000 + i), "");
    auto scan = std::make_unique<DirScan>();
    EXPECT_EQ(dir_scan("MANY/*", scan.get(), 0), DIR_SCAN_MAX);
    for (int i = 1; i < scan->count; i++)
        ASSERT_LT(std::string(scan->entries[i - 1].name), std::string(scan->entries[i].name));
    DirList* list = dir_open("MANY/*", 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 1200);
    dir_close(list);
}

TEST(DirListing, PrintsFourNamesToALineWithoutTheLastExtension) {
    WorkDir wd;
    std::filesystem::create_directory("P");
    for (const char* n : {"a.b.txt", "b", "c.x", "d", "e", "f", "g", "h"})
        WorkDir::write(std::string("P/") + n, "");
    DirList* list = dir_open("P/*", 0);
    rt::CaptureSession cap;
    dir_print_names(cap.out(), list);
    dir_close(list);
    std::string row1 =
        "  a.b                b                  c                  d                  ";
    std::string row2 =
        "  e                  f                  g                  h                  ";
    EXPECT_EQ(cap.text(), row1 + "\r" + row2 + "\r\r");
}

} // namespace
