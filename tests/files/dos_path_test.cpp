// The path model: resolving typed paths, splitting and joining, wildcard
// targets, the wildcard rule and canonical paths.
#include <gtest/gtest.h>

#include <string>

#include "files/dos_path.h"
#include "support/work_dir.h"

namespace {

std::string full(const char* dir, const char* typed, int* rc = nullptr) {
    char out[DOS_PATH_SIZE];
    int r = dos_full_path(out, sizeof out, dir, typed);
    if (rc) *rc = r;
    return out;
}

TEST(DosPath, TypedPathsResolveAgainstTheDirectory) {
    struct Case {
        const char* dir;
        const char* typed;
        const char* want;
    };
    const Case cases[] = {
        {"/a/b", "x", "/a/b/x"},
        {"/a/b", "/x", "/x"},
        {"/a/b", "..", "/a"},
        {"/a/b", "../../x", "/a/x"},
        {"/a/b", "../x", "/a/x"},
        {"/a/b", "./x", "/a/b/x"},
        // A name that begins with a dot is that name, not the one behind it.
        {"/a/b", ".x", "/a/b/.x"},
        {"/a/b", "..x", "/a/b/..x"},
        {"/a/b", "", "/a/b"},
        {"/a/b", ".", "/a/b"},
        {"/a/b", "sub\\f.txt", "/a/b/sub/f.txt"},
        {"/", "..", "/"},
        {"/", "x", "/x"},
        {"/a/b/", "x", "/a/b/x"},
        // An absolute path inside the directory is taken as it is.
        {"/q8abc", "/q8abc/sub", "/q8abc/sub"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(full(c.dir, c.typed), c.want) << c.dir << " + " << c.typed;
}

TEST(DosPath, DrivesAndOverlongPathsAreRefused) {
    int rc = 0;
    for (const char* typed : {"E:", "E:/x", "/E:", "/e:/y"}) {
        EXPECT_EQ(full("/a", typed, &rc), "") << typed;
        EXPECT_EQ(rc, DOS_PATH_DRIVE) << typed;
    }
    std::string long_name(300, 'n');
    EXPECT_EQ(full("/a", long_name.c_str(), &rc), "");
    EXPECT_EQ(rc, DOS_PATH_LONG);
}

TEST(DosPath, SplitJoinAndWildcardTargets) {
    DosParts p{};
    EXPECT_EQ(dos_split_path("/a/b.c.txt", &p), DOS_HAS_DIR | DOS_HAS_NAME | DOS_HAS_EXT);
    EXPECT_STREQ(p.dir, "/a/");
    EXPECT_STREQ(p.name, "b.c");
    EXPECT_STREQ(p.ext, ".txt");
    EXPECT_EQ(dos_split_path("*.txt", &p), DOS_WILD | DOS_HAS_NAME | DOS_HAS_EXT);
    EXPECT_EQ(dos_split_path("dir\\.bashrc", &p), DOS_HAS_DIR | DOS_HAS_EXT);
    EXPECT_STREQ(p.name, "");
    EXPECT_STREQ(p.ext, ".bashrc");

    char out[DOS_PATH_SIZE];
    ASSERT_TRUE(dos_make_path(out, sizeof out, "/a", "f", "txt"));
    EXPECT_STREQ(out, "/a/f.txt");
    ASSERT_TRUE(dos_make_path(out, sizeof out, "/a/", "f", ""));
    EXPECT_STREQ(out, "/a/f");
    EXPECT_FALSE(dos_make_path(out, 6, "/abc", "def", ".g"));

    struct Wild {
        const char* source;
        const char* pattern;
        const char* want;
    };
    const Wild wild[] = {
        {"report", "*", "report"}, {"report", "r?p*", "report"}, {"report", "new", "new"},
        {"ab", "??x?", "abx"},     {".txt", ".*", ".txt"},       {"", ".*", "."},
        {"data", "x*", "xata"},
    };
    for (const Wild& w : wild) {
        dos_wild_apply(w.source, w.pattern, out, sizeof out);
        EXPECT_STREQ(out, w.want) << w.source << " " << w.pattern;
    }
}

TEST(DosPath, WildcardsIgnoreCaseAndStarDotStarTakesNamesWithoutExtension) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README", true},   {"*.*", "a.b.c", true},      {"*.TXT", "notes.txt", true},
        {"*.txt", "notes", false}, {"read*.*", "README", true}, {"x.*", "x", true},
        {"x.*", "xy", false},      {"?.c", "A.C", true},        {"?.c", "ab.c", false},
        {".*", "plain", true},     {"#1", "#1", true},          {"#1", "21", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_name_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosPath, CanonicalPathsStayUnderTheRoot) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"/", "/"},         {"/a/./b/", "/a/b"},      {"/a/b/../../..", "/"},
        {"//a//b", "/a/b"}, {"/a/..b/c", "/a/..b/c"}, {"/q/../etc", "/etc"},
    };
    char out[DOS_PATH_SIZE];
    for (const Case& c : cases) {
        ASSERT_TRUE(dos_canonical(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(out, c.want) << c.in;
    }
    EXPECT_FALSE(dos_canonical("relative", out, sizeof out));
    EXPECT_TRUE(dos_path_inside("/r/q8abc/x", "/r/q8abc"));
    EXPECT_TRUE(dos_path_inside("/r/q8abc", "/r/q8abc"));
    EXPECT_FALSE(dos_path_inside("/r/q8abcd", "/r/q8abc"));
    EXPECT_FALSE(dos_path_inside("/r", "/r/q8abc"));
}

TEST(DosPath, LinksThatLeadOutOfTheAreaAreOutside) {
    // FTP/q1usr holds links to its own folder and to one beside the area.
    WorkDir w;
    namespace fs = std::filesystem;
    std::string root = w.dir;
    fs::create_directories(root + "/FTP/q1usr/pub");
    fs::create_directories(root + "/outside");
    WorkDir::write(root + "/outside/secret.txt", "x");
    fs::create_directory_symlink(root + "/outside", root + "/FTP/q1usr/outlink");
    fs::create_directory_symlink("pub", root + "/FTP/q1usr/publink");
    fs::create_symlink(root + "/outside/secret.txt", root + "/FTP/q1usr/filelink");
    fs::create_symlink(root + "/outside/new.txt", root + "/FTP/q1usr/dangling");
    std::string area = root + "/FTP/q1usr";
    struct Case {
        const char* under_area;
        bool inside;
    };
    const Case cases[] = {
        {"", true},
        {"/pub", true},
        {"/pub/new/deeper.txt", true}, // names not made yet
        {"/publink/x.txt", true},      // a link that stays inside
        {"/*.txt", true},              // a pattern in the area
        {"/outlink", false},
        {"/outlink/secret.txt", false},
        {"/outlink/x", false}, // MKD through the link
        {"/outlink/*.txt", false},
        {"/filelink", false},
        {"/dangling", false}, // a write would make a file outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_really_inside((area + c.under_area).c_str(), area.c_str()), c.inside)
            << c.under_area;
    EXPECT_FALSE(dos_really_inside((root + "/FTP/q1usrx").c_str(), area.c_str()));
}

} // namespace
