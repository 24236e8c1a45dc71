// The file shell over a small directory of mixed-case, dot-less and dotted
// names: copying (concatenation, onto itself, over a longer file), renames
// and moves that never replace, HEAD and TAIL counts, paging, copying from
// the console, the line editor reached through EDIT, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/mem.h"
#include "base/util.h"
#include "files/dos.h"
#include "session/command.h"
#include "session/edit.h"
#include "session/session.h"
#include "support/rt_capture.h"
#include "support/work_dir.h"

namespace {

struct Shell {
    WorkDir wd;
    rt::CaptureSession cap;
    DosState* state = mem_new<DosState>();

    explicit Shell(int level = LEVEL_CONSOLE) : cap(level) {
        std::snprintf(state->dir, sizeof state->dir, "%s", wd.dir);
        cap.s.file_shell = state;
        cap.s.kind = KD_CMD;
        WorkDir::write("notes.txt", "n1\nn2\n");
        WorkDir::write("Readme", "hello\n");
        WorkDir::write("Data.TXT", "d\n");
        WorkDir::write("bashrc", "keep\n");
        std::filesystem::create_directory("sub");
    }
    ~Shell() {
        sess_app_end(&cap.s);
        mem_free(cap.s.file_shell);
        cap.s.file_shell = nullptr;
    }
    // What the shell printed for one typed line.
    std::string run(const std::string& line) {
        cap.text();
        rt::g_sent.clear();
        char buffer[300];
        std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
        if (cap.s.kind == KD_CMD) {
            ArgWords<CMD_MAX_WORDS> words;
            int n = util_parse_args(buffer, words);
            dos_exec_line(&cap.s, n, words);
        } else if (cap.s.kind == KD_CPCN) {
            cap.s.kind = static_cast<uint8_t>(dos_copycon_input(&cap.s, buffer));
        } else if (cap.s.kind == KD_MORE) {
            cap.s.kind = static_cast<uint8_t>(dos_more_page(&cap.s, buffer));
        } else if (cap.s.kind == KD_EDIT) {
            cap.s.kind = static_cast<uint8_t>(edit_line(&cap.s, buffer));
        }
        return cap.text();
    }
    std::string prompt() const { return std::string("\r") + state->dir + "> "; }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(FileShell, CopyJoinsWildcardSourcesAndNeverCopiesAFileOntoItself) {
    Shell sh;
    std::string out = sh.run("copy *.txt joined");
    EXPECT_TRUE(has(out, "2 file(s) copied")) << out;
    // Sorted by name, case-blind match: Data.TXT then notes.txt.
    EXPECT_EQ(WorkDir::read("joined"), "d\nn1\nn2\n");

    for (const char* line : {"copy notes.txt notes.txt", "copy notes.txt sub/../notes.txt",
                             "copy NOTES.TXT ./notes.txt"}) {
        out = sh.run(line);
        if (std::string(line).find("NOTES") != std::string::npos) {
            // Names are as stored: another case is another (missing) file.
            EXPECT_TRUE(has(out, "File not found")) << line << out;
        } else {
            EXPECT_TRUE(has(out, "File can't be copied to itself!")) << line << out;
        }
        EXPECT_EQ(WorkDir::read("notes.txt"), "n1\nn2\n") << line;
    }

    WorkDir::write("long.dat", std::string(5000, 'x'));
    out = sh.run("copy Readme long.dat");
    EXPECT_TRUE(has(out, "1 file(s) copied")) << out;
    EXPECT_EQ(WorkDir::read("long.dat"), "hello\n");
    // A directory as target takes the files under their own names,
    // names without an extension included.
    out = sh.run("copy Readme sub");
    EXPECT_EQ(WorkDir::read("sub/Readme"), "hello\n") << out;
}

TEST(FileShell, RenameAndMoveNeverReplaceAFile) {
    Shell sh;
    std::string out = sh.run("ren notes.txt Readme");
    EXPECT_TRUE(has(out, "File already exists")) << out;
    EXPECT_TRUE(has(out, "0 file(s) renamed")) << out;
    EXPECT_EQ(WorkDir::read("Readme"), "hello\n");
    EXPECT_EQ(WorkDir::read("notes.txt"), "n1\nn2\n");

    out = sh.run("move Data.TXT sub");
    EXPECT_TRUE(has(out, "1 file(s) moved")) << out;
    EXPECT_EQ(WorkDir::read("sub/Data.TXT"), "d\n");
    out = sh.run("move sub elsewhere");
    EXPECT_TRUE(has(out, "Can't move a directory")) << out;
    out = sh.run("move *.txt one.txt");
    EXPECT_TRUE(has(out, "Concatenation not allowed")) << out;
    // DEL of ".bashrc" names the hidden file, never "bashrc".
    out = sh.run("del .bashrc");
    EXPECT_TRUE(has(out, "0 file(s) deleted")) << out;
    EXPECT_EQ(WorkDir::read("bashrc"), "keep\n");
}

TEST(FileShell, HeadAndTailCountLines) {
    Shell sh;
    std::string lines;
    for (int i = 1; i <= 120; i++)
        lines += "l" + std::to_string(i) + "\n";
    WorkDir::write("many.txt", lines);
    WorkDir::write("two", "first\r\nsecond\r\n");
    struct Case {
        const char* line;
        const char* shown; // the output before the prompt
    };
    const Case cases[] = {
        {"tail 3 two", "first\rsecond\r\r"},
        {"head 0 two", "first\r"},
        {"head two", "first\rsecond\r"},
        {"tail 2 many.txt", "l119\rl120\r\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sh.run(c.line), c.shown + sh.prompt()) << c.line;
    std::string head = sh.run("head 150 many.txt");
    EXPECT_TRUE(has(head, "l99\r" + sh.prompt())) << head.substr(head.size() - 40);
    EXPECT_EQ(sh.run("head missing"), "File not found\r" + sh.prompt());
}

TEST(FileShell, DirListsNamesWithoutExtensionAndDirectories) {
    Shell sh;
    std::string out = sh.run("dir");
    EXPECT_TRUE(has(out, std::string("Directory of ") + sh.wd.dir + "/*.*")) << out;
    for (const char* name : {"  Readme\r", "  bashrc\r", "  Data.TXT\r", "  notes.txt\r"})
        EXPECT_TRUE(has(out, name)) << name << out;
    EXPECT_TRUE(has(out, "<DIR>           sub\r")) << out;
    EXPECT_TRUE(has(out, "  4 file(s)          19 bytes\r  1 dir(s)")) << out;
    out = sh.run("dir *.txt");
    EXPECT_TRUE(has(out, "Data.TXT") && !has(out, "Readme")) << out;
    EXPECT_TRUE(has(sh.run("dir nothing*"), "Not found\r"));
}

TEST(FileShell, PagingAShortFileEndsAtOnceWithOnePrompt) {
    Shell sh;
    std::string out = sh.run("more notes.txt");
    EXPECT_EQ(out, "n1\rn2\r" + sh.prompt());
    EXPECT_EQ(sh.cap.s.kind, KD_CMD);
    EXPECT_EQ(sh.cap.s.app_data, nullptr);

    std::string lines;
    for (int i = 1; i <= 25; i++)
        lines += "p" + std::to_string(i) + "\n";
    WorkDir::write("long.txt", lines);
    out = sh.run("more long.txt");
    EXPECT_TRUE(has(out, "p20\r\r-- Press <ENTER>")) << out;
    EXPECT_FALSE(has(out, "p21")) << out;
    EXPECT_EQ(sh.cap.s.kind, KD_MORE);
    out = sh.run("");
    EXPECT_EQ(out, "p21\rp22\rp23\rp24\rp25\r" + sh.prompt());
    EXPECT_EQ(sh.cap.s.kind, KD_CMD);
}

TEST(FileShell, CopyFromTheConsole) {
    Shell sh;
    EXPECT_TRUE(has(sh.run("copy con Readme"), "File already exists"));
    EXPECT_TRUE(has(sh.run("copy con nodir/x"), "No such directory"));
    std::string out = sh.run("copy con made.txt");
    EXPECT_TRUE(has(out, "Send the file. use ^Z or /EX to save")) << out;
    EXPECT_EQ(sh.cap.s.kind, KD_CPCN);
    sh.run("line one");
    sh.run("line two");
    out = sh.run("\x1a");
    EXPECT_TRUE(has(out, "1 file(s) copied\r" + sh.prompt())) << out;
    EXPECT_EQ(WorkDir::read("made.txt"), "line one\nline two\n");

    sh.run("copy con dropped.txt");
    sh.run("text");
    EXPECT_TRUE(has(sh.run("\x01"), "Operation aborted"));
    EXPECT_FALSE(std::filesystem::exists("dropped.txt"));
}

TEST(FileShell, EditOpensTheLineEditorOnTheResolvedFileAndReturnsToTheShell) {
    Shell sh;
    std::string out = sh.run("edit sub/new.txt");
    EXPECT_TRUE(has(out, std::string("\"") + sh.wd.dir + "/sub/new.txt\" - [new file]")) << out;
    EXPECT_EQ(sh.cap.s.kind, KD_EDIT);
    sh.run("A written by the editor");
    out = sh.run("SQ");
    EXPECT_TRUE(has(out, sh.prompt())) << out;
    EXPECT_EQ(sh.cap.s.kind, KD_CMD);
    EXPECT_EQ(WorkDir::read("sub/new.txt"), "written by the editor\n");
}

TEST(FileShell, RefusalsAndLeaving) {
    Shell sysop(LEVEL_TRUSTED);
    EXPECT_EQ(sysop.run("E:"), "No such drive\r" + sysop.prompt());
    EXPECT_TRUE(has(sysop.run("cd E:/"), "No such drive"));
    EXPECT_TRUE(has(sysop.run("type PASSWORD.SYS"), "Command is console-only"));
    EXPECT_TRUE(
        has(sysop.run("frobnicate"), "(frobnicate) Invalid command - enter ? for command list"));
    EXPECT_TRUE(has(sysop.run("cd nowhere"), "No such directory"));
    sysop.run("cd sub");
    EXPECT_EQ(sysop.prompt(), std::string("\r") + sysop.wd.dir + "/sub> ");
    sysop.run("cdup");
    EXPECT_EQ(sysop.prompt(), std::string("\r") + sysop.wd.dir + "> ");
    std::string out = sysop.run("exit");
    EXPECT_TRUE(has(out, "DOS session terminated")) << out;
    EXPECT_EQ(sysop.cap.s.file_shell, nullptr);
    sysop.state = nullptr;
}

} // namespace
