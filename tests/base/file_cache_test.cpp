// The cached copy of a small file: what a reader gets after the file
// appears, changes, moves to the ramdisk copy or goes, and that it is read
// from disk only when it has changed and looked at once per moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/file_cache.h"
#include "support/work_dir.h"

namespace {
// What a reader of the cached file gets ("(none)" for no file).
std::string text_of(CachedFile* c, uint32_t moment) {
    FILE* f = cached_file_open(c, moment);
    if (!f) return "(none)";
    std::string out;
    char buf[64];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(CachedFile, FollowsTheFileAndReadsOnlyWhenItChanged) {
    WorkDir dir;
    CachedFile c = cached_file("RULES.SYS", true);
    uint32_t moment = 1;
    EXPECT_EQ(text_of(&c, moment++), "(none)");
    WorkDir::write("RULES.SYS", "first\n");
    EXPECT_EQ(text_of(&c, moment++), "first\n") << "a file that appears is read";
    EXPECT_EQ(text_of(&c, moment++), "first\n");
    EXPECT_EQ(c.reads, 1u) << "unchanged: served from memory";

    WorkDir::write("RULES.SYS", "other text\n");
    EXPECT_EQ(text_of(&c, moment), "other text\n");
    WorkDir::write("RULES.SYS", "third, longer\n");
    EXPECT_EQ(text_of(&c, moment), "other text\n") << "one look per moment";
    EXPECT_EQ(text_of(&c, ++moment), "third, longer\n");
    EXPECT_EQ(c.reads, 3u);

    // A file put in place by rename (a new inode with the same size and
    // possibly the same time) is a new file.
    WorkDir::write("NEW.TMP", "fourth, longe\n");
    std::filesystem::rename("NEW.TMP", "RULES.SYS");
    EXPECT_EQ(text_of(&c, ++moment), "fourth, longe\n");

    WorkDir::write("R:RULES.SYS", "ramdisk\n");
    EXPECT_EQ(text_of(&c, ++moment), "ramdisk\n") << "the ramdisk copy first";
    std::filesystem::remove("R:RULES.SYS");
    EXPECT_EQ(text_of(&c, ++moment), "fourth, longe\n") << "then the file itself again";

    WorkDir::write("RULES.SYS", "");
    EXPECT_EQ(text_of(&c, ++moment), "(none)") << "an empty file gives nothing to read";
    std::filesystem::remove("RULES.SYS");
    EXPECT_EQ(text_of(&c, ++moment), "(none)");
    std::filesystem::create_directory("RULES.SYS");
    EXPECT_EQ(text_of(&c, ++moment), "(none)") << "a folder of that name is no file";
    cached_file_drop(&c);
}

TEST(CachedFile, WithoutRamdiskTheCopyIsIgnored) {
    WorkDir dir;
    CachedFile c = cached_file("PLAIN.SYS", false);
    WorkDir::write("R:PLAIN.SYS", "ramdisk\n");
    WorkDir::write("PLAIN.SYS", "plain\n");
    EXPECT_EQ(text_of(&c, 1), "plain\n");
    cached_file_drop(&c);
}
} // namespace
