// The line editor: its command table over a small file, the copy and move
// rules (the swap only in the three-number form, no move into the moved
// range), saving under another name, and quitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/edit.h"
#include "session/session.h"
#include "support/rt_capture.h"
#include "support/work_dir.h"

namespace {

const std::string SIX = "one\ntwo\nthree\nfour\nfive\nsix\n";

struct Editing {
    WorkDir wd;
    rt::CaptureSession cap;
    int kind = KD_CMD;

    explicit Editing(const std::string& file, const char* name = "F.TXT") {
        if (!file.empty()) WorkDir::write(name, file);
        std::string word = name;
        char e[] = "E";
        char* argv[] = {e, word.data()};
        cmd_edit(cap.ctx(), 2, argv);
        kind = cap.s.kind;
    }
    ~Editing() {
        if (cap.s.app_data) {
            edit_close(static_cast<EditState*>(cap.s.app_data));
            sess_app_free(&cap.s);
        }
    }
    // Runs the commands; what the session was shown by them.
    std::string run(const std::vector<std::string>& commands) {
        cap.text();
        rt::g_sent.clear();
        for (std::string c : commands)
            kind = edit_line(&cap.s, c.data());
        return cap.text();
    }
};

struct EditCase {
    const char* what;
    std::vector<std::string> commands;
    const char* shown; // a text the output must hold ("" none)
    std::string after; // the file after "S", or "" when left unsaved
};

TEST(LineEditor, CommandTable) {
    const EditCase cases[] = {
        {"delete, numbers reversed", {"D 5 3"}, "", "one\ntwo\nsix\n"},
        {"delete past the end", {"D 9"}, "Number (9) out of range", ""},
        {"delete without a number", {"D"}, "Syntax error", ""},
        {"copy into its own range", {"C 2 4 3"}, "Destination bad!", ""},
        {"copy before the range's first line",
         {"C 2 3 2"},
         "",
         "one\ntwo\nthree\ntwo\nthree\nfour\nfive\nsix\n"},
        {"move before its own line", {"M 3 3"}, "Destination bad!", ""},
        {"move before its range's first line", {"M 2 3 2"}, "Destination bad!", ""},
        {"move before its range's last line", {"M 2 3 3"}, "Destination bad!", ""},
        {"two numbers: line a before line b, never swapped",
         {"M 5 2"},
         "",
         "one\nfive\ntwo\nthree\nfour\nsix\n"},
        {"three numbers: a reversed range is swapped",
         {"M 5 3 1"},
         "",
         "three\nfour\nfive\none\ntwo\nsix\n"},
        {"copy of one line", {"C 1 2"}, "", "one\none\ntwo\nthree\nfour\nfive\nsix\n"},
        {"move to a missing line", {"M 1 2 9"}, "Number (9) out of range", ""},
        {"hash then unhash", {"H 1", "L 1 1", "U 1"}, "1:#one\r", SIX},
        {"insert and append",
         {"I 2 new two", "A last", "A"},
         "",
         "one\nnew two\ntwo\nthree\nfour\nfive\nsix\nlast\n\n"},
        {"list a range", {"L 3 2"}, "2:two\r3:three\r", ""},
        {"next page from line 1", {"N"}, "", ""},
        {"numbers past any line",
         {"L 99999999999", "N", "N", "P"},
         "Number (2147483647) out of range",
         ""},
        {"unknown command", {"X"}, "Invalid command", ""},
        {"Z alone", {"Z"}, "Syntax error", ""},
        {"help", {"?"}, "A)ppend  C)opy", ""},
    };
    for (const EditCase& c : cases) {
        Editing e(SIX);
        ASSERT_EQ(e.kind, KD_EDIT) << c.what;
        std::string shown = e.run(c.commands);
        if (*c.shown) {
            EXPECT_NE(shown.find(c.shown), std::string::npos) << c.what << ": " << shown;
        }
        EXPECT_EQ(e.kind, KD_EDIT) << c.what;
        EXPECT_NE(shown.find("\rEDIT>"), std::string::npos) << c.what;
        if (!c.after.empty()) {
            e.run({"S"});
            EXPECT_EQ(WorkDir::read("F.TXT"), c.after) << c.what;
        } else {
            EXPECT_EQ(WorkDir::read("F.TXT"), SIX) << c.what;
        }
    }
}

TEST(LineEditor, LoadingShowsTheHeaderAndAnEmptyFileListsNothing) {
    {
        Editing e("a   \nbb\n");
        std::string shown = e.cap.text();
        EXPECT_NE(shown.find("\r\"F.TXT\" - 2 lines, 5 characters\r\rEDIT>"), std::string::npos)
            << shown;
    }
    Editing empty("", "NEW.TXT");
    std::string shown = empty.cap.text();
    EXPECT_NE(shown.find("\"NEW.TXT\" - [new file]\r"), std::string::npos) << shown;
    EXPECT_EQ(empty.run({"L"}), "\rEDIT>");
    // Nothing to write: saving an empty file fails.
    EXPECT_NE(empty.run({"S"}).find("Error!"), std::string::npos);
    EXPECT_FALSE(WorkDir::exists("NEW.TXT"));
}

TEST(LineEditor, SavingUnderAnotherNameAndQuitting) {
    Editing e(SIX);
    WorkDir::write("OTHER.TXT", "keep\n");
    EXPECT_NE(e.run({"S OTHER.TXT"}).find("File already exists"), std::string::npos);
    EXPECT_EQ(WorkDir::read("OTHER.TXT"), "keep\n");
    e.run({"S!OTHER.TXT"});
    EXPECT_EQ(WorkDir::read("OTHER.TXT"), SIX);
    e.run({"D 1 5", "WQ"});
    EXPECT_EQ(e.kind, KD_CMD);
    EXPECT_EQ(e.cap.s.app_data, nullptr);
    EXPECT_EQ(WorkDir::read("F.TXT"), "six\n");

    Editing fresh("", "ZZ.TXT");
    std::string shown = fresh.run({"A only", "ZZ"});
    EXPECT_EQ(fresh.kind, KD_CMD);
    EXPECT_NE(shown.find("\"ZZ.TXT\" - [new file] 1 lines, 5 characters"), std::string::npos)
        << shown;
    EXPECT_EQ(WorkDir::read("ZZ.TXT"), "only\n");

    Editing quit(SIX);
    quit.run({"D 1", "Q"});
    EXPECT_EQ(quit.kind, KD_CMD);
    EXPECT_EQ(WorkDir::read("F.TXT"), SIX);
}

} // namespace
