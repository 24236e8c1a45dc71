#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "aprs/amsg_texts.h"
#include "chat/chat_texts.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "files/dos_texts.h"
#include "files/ftp_texts.h"
#include "net/ids_texts.h"
#include "pms/pms_texts.h"
#include "support/rt_capture.h"
#include "session/command.h"

namespace {

std::string attr(int a) { return util_ansi_attr(a); }

TEST(TextTable, NumbersSelectModuleAndText) {
    struct Case {
        int number;
        const char* text;
        int cls;
    } cases[] = {
        {0, "Ok\r", -1},
        {1, "Error!\r", -2},
        {22, "(End of list)\r", -3},
        {36, "Target          Interval   Sent   Rcvd     %%     Rtt     Ave\r", -5},
        {149, "Sessions", 0},
        {265, "Delete: are your sure? (Y/N)\r", -4},
        {1000, "DOS mode: (type EXIT to finish)\r", -3},
        {1020, "\r-- Press <ENTER> for next page or q to quit --\r", -3},
        {2003, "Heard list for port %d:\r\r", -3},
        {3000, "Trying chat\r", -4},
        {3105, "In&Out", 0},
        {4018, "Leaving APRS messaging mode\r", -4},
        {5060, "BINARY", -1},
        {6010, "\r[%d] (N)ext message, (R)eply, or (Q)uit reading list >\r", -3},
        {7000, "No IDS notifications", -1},
        {7050, "HTTP Blocked:", -1},
        // Beyond each table, or beyond the modules, there is no text.
        {266, TXT_NO_TEXT, -1},
        {1021, TXT_NO_TEXT, -1},
        {3106, TXT_NO_TEXT, -1},
        {4019, TXT_NO_TEXT, -1},
        {5061, TXT_NO_TEXT, -1},
        {6020, TXT_NO_TEXT, -1},
        {7051, TXT_NO_TEXT, -1},
        {8000, TXT_NO_TEXT, -1},
        {-1, TXT_NO_TEXT, -1},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(txt_get(c.number, 0), c.text) << c.number;
        EXPECT_EQ(txt_class(c.number), c.cls) << c.number;
    }
    EXPECT_STREQ(txt_on_off(3, 0), "ON");
    EXPECT_STREQ(txt_on_off(0, 0), "OFF");
    // Languages without a replacement, and unknown languages, give the built-in text.
    EXPECT_STREQ(txt_get(13, 4), "Unrecognised or bad argument '%s'\r");
    EXPECT_STREQ(txt_get(13, 6), "Unrecognised or bad argument '%s'\r");
}

TEST(TextTable, NodePromptIsTheStartUpBuffer) {
    std::snprintf(g_node_prompt, sizeof g_node_prompt, "\r%s:%s} ", "Q0CALL", "NODE");
    EXPECT_STREQ(txt_get(104, 0), "\rQ0CALL:NODE} ");
    EXPECT_EQ(txt_class(104), -3);
    g_node_prompt[0] = 0;
}

TEST(TextTable, SetSlotOwnsItsTexts) {
    char** slots = nullptr;
    int live = g_mem.live;
    EXPECT_EQ(txt_set_slot(&slots, 3, -1, mem_strdup("neg")), -1);
    EXPECT_EQ(txt_set_slot(&slots, 3, 3, mem_strdup("beyond")), 0);
    EXPECT_EQ(slots, nullptr);
    EXPECT_EQ(g_mem.live, live); // texts that are not stored are freed
    EXPECT_EQ(txt_set_slot(&slots, 3, 1, mem_strdup("first")), 0);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(txt_set_slot(&slots, 3, 1, mem_strdup("second")), 0);
    EXPECT_STREQ(slots[1], "second");
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(g_mem.live, live + 2); // the array and the last text
    mem_fail_next(1);
    char** fresh = nullptr;
    EXPECT_EQ(txt_set_slot(&fresh, 3, 0, nullptr), -2);
    mem_free(slots[1]);
    mem_free(slots);
}

TEST(TextTable, ModuleSetReplacesPerLanguage) {
    EXPECT_EQ(txt_module_set_number(1, 3001, mem_strdup("Bonjour %s\r")), 0);
    EXPECT_EQ(txt_module_set_number(2, 6019, mem_strdup("Bienvenido a %s BBS\r")), 0);
    EXPECT_EQ(txt_module_set_number(4, 7051, mem_strdup("ignored")), 0);
    EXPECT_EQ(txt_module_set_number(5, 1000, mem_strdup("bad language")), -1);
    EXPECT_STREQ(txt_get(3001, 1), "Bonjour %s\r");
    EXPECT_STREQ(txt_get(3001, 0), "Hello %s\r");
    EXPECT_STREQ(txt_get(6019, 2), "Bienvenido a %s BBS\r");
    EXPECT_EQ(txt_class(3001), -1); // languages never change classes
    txt_free_languages();
    EXPECT_STREQ(txt_get(3001, 1), "Hello %s\r");
}

TEST(TextFormat, ReplacementsMustFitTheArguments) {
    struct Case {
        const char* original;
        const char* replacement;
        bool ok;
    } cases[] = {
        {"%s is %s\r", "%s est %s\r", true},
        {"%s is %s\r", "%-10s = %.5s", true},
        {"%s is %s\r", "only %s", true},           // fewer arguments are harmless
        {"%s is %s\r", "none at all 100%%", true},
        {"Number (%d) out of range\r", "Nombre (%d)", true},
        {"Number (%d) out of range\r", "Nombre (%s)", false},
        {"%d", "%ld", false},
        {"%lu", "%lu", true},
        {"%s", "%s %s", false},                     // more than the caller passes
        {"%s is %s\r", "%2$s %1$s", false},         // positional arguments
        {"%d", "%n", false},
        {"%d%%", "%*d", false},                     // '*' takes an argument of its own
        {"%s", "\\x25s", true},                     // an escape that makes a '%' stays literal
        {"x", "%", false},                          // incomplete conversion
        {TXT_NO_TEXT, "plain", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(txt_format_compatible(c.original, c.replacement), c.ok)
            << c.original << " / " << c.replacement;
}

TEST(TextEscapes, ExpandedInTheTextOnly) {
    struct Case {
        const char* text;
        int ansi;
        const char* out;
    } cases[] = {
        {"a\\rb\\tc", 0, "a\rb\tc"},
        {"\\033[1m", 0, "\033[1m"},
        {"\\x41\\x7a", 0, "Az"},
        {"\\x4", 0, "4"},         // malformed hex: "\x" dropped
        {"\\xg1", 0, "g1"},
        {"a\\nb\\\\c\\q", 0, "anb\\cq"},
        {"end\\", 0, "end"},
        {"oct\\07", 0, "oct\a"},  // cut short by the end
        {"$Cred", 0, "Cred"},
        {"$Cred", 1, "\033[32mred"},
        {"$hbg$0", 1, "\033[47mbg\033[0m"},
        {"$8x$9y", 1, "\033[8mx9y"},
        {"cost $", 1, "cost "},
        {"$$", 0, "$"},
        {"100%", 0, "100%"},
    };
    for (const Case& c : cases) {
        char out[64];
        txt_expand_escapes(c.text, c.ansi, 0, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.text;
    }
    // For printf: conversions pass untouched, '%' made by escapes is doubled.
    char out[64];
    txt_expand_escapes("%-5s\\x25$%d%%", 0, 1, out, sizeof out);
    EXPECT_STREQ(out, "%-5s%%%d%%");
    // A conversion that does not fit is left out whole.
    char small[6];
    txt_expand_escapes("abc%-10s", 0, 1, small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

TEST(TextPrint, ColourAroundTextArgumentsUntouched) {
    rt::CaptureSession cs;
    // The user's argument holds what would be escapes in a text.
    txt_printf(cs.out(), 13, "$Cx\\033%d");
    EXPECT_EQ(cs.text(), "Unrecognised or bad argument '$Cx\\033%d'\r");

    rt::g_sent.clear();
    cs.s.flags |= SF_ANSI;
    txt_printf(cs.out(), 13, "$C");
    EXPECT_EQ(cs.text(), attr(0x0C) + "Unrecognised or bad argument '$C'\r" + attr(0x07));

    rt::g_sent.clear();
    txt_printf(cs.out(), 0); // normal class: no colour to restore
    EXPECT_EQ(cs.text(), attr(0x07) + "Ok\r");

    rt::g_sent.clear();
    txt_printf(cs.out(), 149); // a console label prints in the normal colour
    EXPECT_EQ(cs.text(), attr(0x07) + "Sessions");

    rt::g_sent.clear();
    txt_printf_err(cs.out(), 4);
    EXPECT_EQ(cs.text(), attr(0x0C) + "ON" + attr(0x07));

    rt::g_sent.clear();
    txt_printf_colour(cs.out(), -5, 5);
    EXPECT_EQ(cs.text(), attr(0x0F) + "OFF" + attr(0x07));
}

TEST(TextPrint, ToGivenSessionsAndBounded) {
    rt::CaptureSession cs;
    Session* other = &cs.s;
    Out none{}; // a target that takes nothing
    EXPECT_EQ(txt_printf(&none, 0), 0);
    EXPECT_EQ(txt_printf_err(&none, 0), 0);
    EXPECT_EQ(cs.text(), "");

    txt_sprintf(other, 15, 42);
    EXPECT_EQ(cs.text(), "Number (42) out of range\r");

    rt::g_sent.clear();
    txt_sputs(36, other); // no formatting: the doubled percent stays
    EXPECT_EQ(cs.text(), "Target          Interval   Sent   Rcvd     %%     Rtt     Ave\r");

    rt::g_sent.clear();
    std::string big(2000, 'x');
    EXPECT_EQ(txt_printf(cs.out(), 66, big.c_str()), TXT_FORMAT_MAX - 1);
    EXPECT_EQ(cs.text().size(), static_cast<size_t>(TXT_FORMAT_MAX - 1));
}

TEST(TextResult, CodesPrintLayerErrorAndReason) {
    struct Case {
        int code;
        const char* out;
    } cases[] = {
        {-2500, "Ok\r"},
        {0, "Ok\r"},
        {300, "Ok\r"},
        {-2502, "AX25 Error 2502 (no memory)\r"},
        {-2629, "ETHER Error 2629\r"},
        {-1805, "Error 1805 (bad configuration)\r"},
        {-4328, "NRL4 Error 4328 (excessive queue length)\r"},
        {-1001, "Loopback Error 1001 (unspecified)\r"},
        {12345, "Error 12345\r"},
        {INT_MIN, "Error 2147483648\r"},
    };
    rt::CaptureSession cs;
    for (const Case& c : cases) {
        rt::g_sent.clear();
        txt_print_error(cs.out(), c.code);
        EXPECT_EQ(cs.text(), c.out) << c.code;
    }
    rt::g_sent.clear();
    cs.s.flags |= SF_ANSI;
    txt_print_error(cs.out(), -2502);
    EXPECT_EQ(cs.text(), attr(0x0C) + "AX25 Error 2502 (no memory)\r" + attr(0x07));
    EXPECT_STREQ(txt_reason_text(18), "parameter poblem");
    EXPECT_EQ(txt_reason_text(29), nullptr);
    EXPECT_EQ(txt_layer_name(18), nullptr);
}

// Runs in a scratch working directory, where the language files are read.
class LanguageFiles : public ::testing::Test {
protected:
    char dir[64] = "/tmp/qn_lang_XXXXXX";
    char saved[1024] = {};
    void SetUp() override {
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override {
        for (const Language& l : g_languages) std::remove(l.file);
        EXPECT_EQ(chdir(saved), 0);
        rmdir(dir);
        txt_free_languages();
    }
    void write(const char* name, const char* content) {
        FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(content, f);
        std::fclose(f);
    }
};

TEST_F(LanguageFiles, LinesReplaceTextsOfTheirNumbers) {
    write("DEUTSCHE.SYS",
          "; comment\n"
          "# another comment\n"
          "13 \"Unbekanntes Argument '%s'\\r\"\n"
          "3001   Hallo %s\\r   \n"
          "6000 \"Hello\\x41\\033\"\n"
          "1000 \"  quoted \\\"blanks\\\" and \\\\ \\t\"\n"
          "1001 drop\\x4\n"
          "1002 \\0oct\\qx\n"
          "2999 beyond the table\n"
          "9001 no such module\n"
          "99999999999999 far too big\n"
          "12x not a number\n"
          "onlyoneword\n"
          "8 \"%d wrong kind\"\n"
          "24 first\n"
          "24 \"last wins\"\n");
    EXPECT_EQ(txt_load_language(3), 0);
    EXPECT_STREQ(txt_get(13, 3), "Unbekanntes Argument '%s'\r");
    EXPECT_STREQ(txt_get(13, 0), "Unrecognised or bad argument '%s'\r");
    EXPECT_STREQ(txt_get(3001, 3), "Hallo %s\r");
    EXPECT_STREQ(txt_get(6000, 3), "HelloA\033");
    EXPECT_STREQ(txt_get(1000, 3), "  quoted \"blanks\" and \\ \t");
    EXPECT_STREQ(txt_get(1001, 3), "drop4");
    EXPECT_STREQ(txt_get(1002, 3), "0octqx");
    EXPECT_STREQ(txt_get(8, 3), "(%s) Invalid command - enter %s for command list\r");
    EXPECT_STREQ(txt_get(24, 3), "last wins");
    char list[32];
    EXPECT_STREQ(txt_lang_list(list, sizeof list), "EN, DE\r");
}

TEST_F(LanguageFiles, MissingFilesAndLanguagesAreNoError) {
    EXPECT_EQ(txt_load_language(1), 0);
    EXPECT_EQ(txt_load_language(7), 0);
    EXPECT_EQ(txt_load_language(-1), 0);
    char list[32];
    EXPECT_STREQ(txt_lang_list(list, sizeof list), "EN\r");
}

TEST_F(LanguageFiles, NoMemoryStopsReading) {
    write("FRANCAIS.SYS", "4 OUI\n5 NON\n");
    mem_fail_next(1);
    EXPECT_EQ(txt_load_language(1), -2);
    EXPECT_STREQ(txt_get(5, 1), "OFF");
}

TEST_F(LanguageFiles, LangCommandSwitchesTheSession) {
    write("FRANCAIS.SYS", "148 \"La langue est %s\\r\"\n");
    ASSERT_EQ(txt_load_language(1), 0);
    rt::CaptureSession cs;
    char cmd[] = "lang", de[] = "De", fr[] = "fr", xx[] = "xx";
    char* none[] = {cmd};
    txt_cmd_lang(cs.ctx(), 1, none);
    EXPECT_EQ(cs.text(), "Available languages: EN, FR\rCurrent language is EN\r");

    rt::g_sent.clear();
    char* to_de[] = {cmd, de};
    txt_cmd_lang(cs.ctx(), 2, to_de); // no German file: the English texts stay
    EXPECT_EQ(cs.s.language, 3);
    EXPECT_EQ(cs.text(), "Current language is DE\r");

    rt::g_sent.clear();
    char* to_fr[] = {cmd, fr};
    txt_cmd_lang(cs.ctx(), 2, to_fr); // already in the new language
    EXPECT_EQ(cs.s.language, 1);
    EXPECT_EQ(cs.text(), "La langue est FR\r");

    rt::g_sent.clear();
    char* bad[] = {cmd, xx};
    txt_cmd_lang(cs.ctx(), 2, bad);
    EXPECT_EQ(cs.s.language, 1);
    EXPECT_EQ(cs.text(), "Unrecognised or bad argument 'xx'\r");
}

TEST(TextSession, AppDataFree) {
    Session s{};
    s.app_data = mem_alloc(10);
    sess_app_data_free(&s);
    EXPECT_EQ(s.app_data, nullptr);
    sess_app_data_free(nullptr);
}

} // namespace
