#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "aprs/aprs.h"
#include "base/command.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/not_built.h"
#include "base/settings.h"
#include "base/util.h"

namespace {

// ---------------------------------------------------------------------------
// Words and arguments

std::vector<std::string> split(const char* line, int max) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", line);
    char* words[16] = {};
    int n = util_parse_words(buf, words, max);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(words[i]);
    return out;
}

TEST(UtilParseArgs, SplitsQuotesAndKeepsTheRestInTheLastWord) {
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        int max;
        V want;
    } cases[] = {
        {"42 \"Callsign: \" extra", 2, V{"42", "\"Callsign: \" extra"}},
        {"42 \"Callsign: \" extra", 3, V{"42", "\"Callsign: \"", "extra"}},
        {"42 \"Callsign: \"", 3, V{"42", "\"Callsign: \""}},
        {"  a \t b   c  \r\n", 10, V{"a", "b", "c"}},
        {"one two three four", 2, V{"one", "two three four"}},
        {"one two", 1, V{"one two"}},
        {"one   two  three ", 3, V{"one", "two", "three"}},
        {"\"unclosed quote here", 5, V{"\"unclosed", "quote", "here"}},
        {"\"ab\"cd ef", 5, V{"\"ab\"cd", "ef"}}, // nothing glued to a quote is lost
        {"", 5, V{}},
        {" \t\r\n", 5, V{}},
        {"word", 0, V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line, c.max), c.want) << c.line << " max " << c.max;
}

TEST(UtilParseArgs, EveryEntryPastTheLastWordIsNull) {
    // Entries start as stray pointers, as an uninitialised array holds.
    char stray[] = "stray";
    struct Case {
        const char* line;
        int max;
        int count;
    } cases[] = {
        {"ip route d 44.2.0.9", 4, 4}, // exactly max words: the terminator is words[max]
        {"ip route d 44.2.0.9", 6, 4}, // fewer words than max
        {"ip route d 44.2.0.9", 2, 2}, // the rest of the line in the last word
        {"", 3, 0},
        {"   \t ", 3, 0},
        {"word", 0, 0},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.line);
        char* words[8];
        for (char*& w : words)
            w = stray;
        ASSERT_EQ(util_parse_words(buf, words, c.max), c.count) << c.line << " max " << c.max;
        for (int i = c.count; i <= c.max; i++)
            EXPECT_EQ(words[i], nullptr) << c.line << " max " << c.max << " entry " << i;
        for (int i = c.max + 1; i < 8; i++)
            EXPECT_EQ(words[i], stray) << "entry " << i << " is past the array of max " << c.max;
    }
    // The array form takes max from the array: one entry is the terminator.
    char line[] = "a b c";
    ArgWords<2> two;
    for (char*& w : two)
        w = stray;
    ASSERT_EQ(util_parse_args(line, two), 2);
    EXPECT_STREQ(two[1], "b c");
    EXPECT_EQ(two[2], nullptr);
}

TEST(UtilParseArgs, JoinRestoresTheLine) {
    char buf[] = "set  port 1 on";
    ArgWords<8> words;
    ASSERT_EQ(util_parse_args(buf, words), 4);
    EXPECT_STREQ(util_join_args(words + 1, 3), "port 1 on");
    EXPECT_STREQ(words[0], "set"); // the first terminator stays cut
    EXPECT_EQ(util_join_args(words, 0), nullptr);
}

TEST(UtilWords, CopyingAndSkipping) {
    char dest[8];
    const char* src = "  \tQ8ABC-1  rest";
    const char* rest = util_get_word(src, 7, dest);
    EXPECT_STREQ(dest, "Q8ABC-1");
    EXPECT_STREQ(rest, "  rest");
    rest = util_get_word("ABCDEFGHIJ", 4, dest);
    EXPECT_STREQ(dest, "ABCD");
    EXPECT_STREQ(rest, "EFGHIJ");
    EXPECT_EQ(util_get_word(nullptr, 4, dest), nullptr);
    EXPECT_STREQ(dest, "");

    rest = util_get_token("key=value", dest, 7, "=:");
    EXPECT_STREQ(dest, "key");
    EXPECT_STREQ(rest, "=value");
    rest = util_get_token("averylongkey:v", dest, 3, "=:");
    EXPECT_STREQ(dest, "ave");
    EXPECT_STREQ(rest, ":v");
    rest = util_get_token("nodelim", dest, 7, "=");
    EXPECT_STREQ(dest, "nodelim");
    EXPECT_STREQ(rest, "");

    EXPECT_STREQ(util_skip_space(" \t x y"), "x y");
    EXPECT_STREQ(util_skip_word("xy  z"), "  z");
    EXPECT_STREQ(util_next_word("xy  z w"), "z w");
    EXPECT_STREQ(util_next_word("last"), "");

    char kv[] = "name=value=more";
    char* after = util_split_at(kv, '=');
    EXPECT_STREQ(kv, "name");
    EXPECT_STREQ(after, "value=more");
    char none[] = "novalue";
    EXPECT_EQ(util_split_at(none, '='), nullptr);
    EXPECT_STREQ(none, "novalue");

    char q1[] = "\"\"quoted\" tail";
    char* qp = q1;
    EXPECT_STREQ(util_unquote(&qp), "quoted");
    EXPECT_EQ(qp, q1 + 2);
}

TEST(UtilWords, NumbersTrimAndCopies) {
    int32_t v = -1;
    const char* rest = util_next_number("port 12, 7", &v);
    EXPECT_EQ(v, 12);
    EXPECT_STREQ(rest, ", 7");
    rest = util_next_number(rest, &v);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(util_next_number(rest, &v), nullptr);
    util_next_number("99999999999999999999", &v);
    EXPECT_EQ(v, INT32_MAX);

    char t[] = "text \t\r\n\x01";
    EXPECT_STREQ(util_rtrim(t), "text");
    char hi[] = "caf\xe9";
    EXPECT_STREQ(util_rtrim(hi), "caf\xe9"); // bytes from 128 up stay
    char blank[] = "   ";
    EXPECT_STREQ(util_rtrim(blank), "");

    char d[6];
    std::memset(d, 'X', sizeof d);
    util_strncpy(d, "abcdefgh", 5);
    EXPECT_STREQ(d, "abcde");
    util_strncpy(d, "ab", 5);
    EXPECT_STREQ(d, "ab");
    EXPECT_EQ(d[5], '\0');

    EXPECT_EQ(util_last_char("abc"), 'c');
    EXPECT_EQ(util_last_char(""), 0);
    EXPECT_EQ(util_last_char("\xff"), 255);
}

TEST(UtilWords, ReadLineSkipsComments) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("; comment\n# other\nfirst\n;again\nsecond", f);
    std::rewind(f);
    char buf[64];
    EXPECT_STREQ(util_read_line(buf, sizeof buf, f), "first\n");
    EXPECT_STREQ(util_read_line(buf, sizeof buf, f), "second");
    EXPECT_EQ(util_read_line(buf, sizeof buf, f), nullptr);
    util_fclose(&f);
    EXPECT_EQ(f, nullptr);
    util_fclose(&f); // a second close is harmless
}

TEST(UtilWords, CommandLinesThatGivePasswordsKeepOnlyTheCommand) {
    struct Case {
        const char* line;
        bool gives;
        const char* logged;
    };
    const Case cases[] = {
        {"@ Zq7pw", true, "@ ****"},
        {"@Zq7pw", true, "@ ****"},
        {" \t@  Zq7pw ", true, "@ ****"},
        {"@", true, "@"},
        {"@  ", true, "@"},
        {"PASSWORD Zq7pw", true, "PASSWORD ****"},
        {"password\tZq7pw", true, "password ****"},
        {"  PassWord Zq7pw more", true, "PassWord ****"},
        {"PASSWORD", true, "PASSWORD"},
        // The command parser's blanks are the controls TAB to CR as well.
        {"\f@ Zq7pw", true, "@ ****"},
        {"\v\v@\vZq7pw", true, "@ ****"},
        {"PASSWORD\vZq7pw", true, "PASSWORD ****"},
        {"\rpassword\fZq7pw", true, "password ****"},
        // An alias added with a text that gives a password keeps the words
        // up to that password, nested too.
        {"CMD ADD QSY @ Zq7pw", true, "CMD ADD QSY @ ****"},
        {"cmd\tadd QSY @Zq7pw", true, "cmd\tadd QSY @ ****"},
        {"  CMD  ADD QSY  PassWord\vZq7pw", true, "CMD  ADD QSY  PassWord ****"},
        {"CMD ADD A CMD ADD B @ Zq7pw", true, "CMD ADD A CMD ADD B @ ****"},
        {"CMD ADD QSY @", true, "CMD ADD QSY @"},
        {"CMD ADD QSY version 2", false, "CMD ADD QSY version 2"},
        {"CMD DROP @ Zq7pw", false, "CMD DROP @ Zq7pw"},
        {"CMDS ADD QSY @ Zq7pw", false, "CMDS ADD QSY @ Zq7pw"},
        {"CMD ADD QSY", false, "CMD ADD QSY"},
        // Other words, however alike, are logged as typed.
        {"PASSWORDS Zq7pw", false, "PASSWORDS Zq7pw"},
        {"PASS Zq7pw", false, "PASS Zq7pw"},
        {"MSG Q1ABC @ home", false, "MSG Q1ABC @ home"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_STREQ(util_loggable_command(c.line, out, sizeof out), c.logged) << c.line;
        EXPECT_EQ(util_command_gives_password(c.line, std::strlen(c.line)), c.gives) << c.line;
        // An answer that repeats the line repeats it whole unless it gives
        // a password.
        char echo[64];
        const char* echoed = util_echoable_command(c.line, echo, sizeof echo);
        if (c.gives)
            EXPECT_STREQ(echoed, c.logged) << c.line;
        else
            EXPECT_EQ(echoed, c.line);
    }
    // The line may be a piece of a longer text: only its length counts.
    EXPECT_TRUE(util_command_gives_password("PASSWORD&arg1=x", 8));
    EXPECT_FALSE(util_command_gives_password("PASSWORDS", 9));
    char small[6];
    EXPECT_STREQ(util_loggable_command("PASSWORD Zq7pw", small, sizeof small), "PASSW");
}

// CMD is known by the rows of the node's table: a shorter word that the
// table runs as CMD adds an alias too, one it runs as another command not.
TEST(UtilWords, TheAliasCommandIsKnownAsTheNodesTableRunsIt) {
    static const CommandEntry rows[] = {{"connect", 1, 0, nullptr, nullptr, nullptr},
                                        {"cmd", 3, 0, nullptr, nullptr, nullptr},
                                        {nullptr, 0, 0, nullptr, nullptr, nullptr}};
    const CommandEntry* saved = g_node_commands;
    g_node_commands = rows;
    char out[64];
    EXPECT_STREQ(util_loggable_command("cm add QSY @ Zq7pw", out, sizeof out), "cm add QSY @ ****");
    EXPECT_STREQ(util_loggable_command("C ADD QSY @ Zq7pw", out, sizeof out), "C ADD QSY @ Zq7pw");
    EXPECT_EQ(util_command_password_at("CMD ADD QSY @ Zq7pw", 19), 14u);
    g_node_commands = saved;
}

// A piece of a line the reader had to cut may end before its words decide
// whether the line gives a password: the rest of it must then be hidden.
TEST(UtilWords, APieceCutBeforeItsWordsDecideMayGiveAPassword) {
    struct Case {
        const char* piece;
        bool may;
    };
    const Case cases[] = {
        {"   ", true},
        {"  PASSWO", true},
        {"pass", true},
        {"@", true},
        {"  @ Zq7", true},
        {"PASSWORD Zq", true},
        {"CMD ADD QSY", true},
        {"CMD ADD QSY ", true},
        {"CMD A", true},
        {"CMD ADD QSY @ Zq", true},
        {"C", true},
        {"PASSWORDX", false},
        {"hello world", false},
        {"CMD DROP QSY", false},
        {"CMD ADD QSY version", false},
        {"xxxx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(util_command_may_give_password(c.piece, std::strlen(c.piece)), c.may) << c.piece;
}

TEST(UtilText, CaseAndSearch) {
    const char* text = "Hello World";
    EXPECT_EQ(util_stristr(text, "WORLD"), text + 6);
    EXPECT_EQ(util_stristr(text, "hello"), text);
    EXPECT_EQ(util_stristr(text, "worlds"), nullptr);
    EXPECT_EQ(util_stristr(text, ""), nullptr);

    EXPECT_EQ(util_ends_with_nocase("README.TXT", ".txt"), 1);
    EXPECT_EQ(util_ends_with_nocase(".txt", ".TXT"), 0); // must be longer than the suffix
    EXPECT_EQ(util_ends_with_nocase("file.txt", ".doc"), 0);

    char s[] = "MiXeD 9";
    EXPECT_STREQ(util_strupr(s), "MIXED 9");
    EXPECT_STREQ(util_strlwr(s), "mixed 9");
}

// ---------------------------------------------------------------------------
// Values and choices

TEST(UtilValues, OnOffAndBool) {
    struct Case {
        const char* text;
        int on_off, boolean;
    } cases[] = {
        {"on", 1, -1},   {"OFF", 0, -1},  {"onx", -1, -1}, {"yes", -1, 1},  {"TRUE", -1, 1},
        {"no", -1, 0},   {"False", -1, 0}, {"15", -1, 15}, {"0", -1, 0},   {"", -1, -1},
        {"maybe", -1, -1}, {"Nope", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util_parse_on_off(c.text), c.on_off) << c.text;
        EXPECT_EQ(util_parse_bool(c.text), c.boolean) << c.text;
    }
}

TEST(UtilValues, KeywordLookup) {
    const char* const words[] = {"connect", "cq", "chat", "Info", nullptr};
    EXPECT_EQ(util_prefix_index(words, "c"), 0); // table order settles abbreviations
    EXPECT_EQ(util_prefix_index(words, "CH"), 2);
    EXPECT_EQ(util_prefix_index(words, "cq"), 1);
    EXPECT_EQ(util_prefix_index(words, "connects"), -1);
    EXPECT_EQ(util_prefix_index(words, ""), -1);
    EXPECT_EQ(util_str_index(words, "INFO"), 3);
    EXPECT_EQ(util_str_index(words, "inf"), -1);
}

TEST(UtilValues, Hexadecimal) {
    EXPECT_EQ(util_is_digits("0123"), 1);
    EXPECT_EQ(util_is_digits(""), 1);
    EXPECT_EQ(util_is_digits("12a"), 0);
    // A number needs at least one digit, where util_is_digits takes "".
    EXPECT_EQ(util_is_number("0123"), 1);
    EXPECT_EQ(util_is_number(""), 0);
    EXPECT_EQ(util_is_number(nullptr), 0);
    EXPECT_EQ(util_is_number("1 2"), 0);
    EXPECT_EQ(util_is_hex("0aF9"), 1);
    EXPECT_EQ(util_is_hex(""), 0);
    EXPECT_EQ(util_is_hex("0x1"), 0);
    EXPECT_EQ(util_parse_hex("1F"), 0x1Fu);
    EXPECT_EQ(util_parse_hex("ffz"), 0xFFu);
    EXPECT_EQ(util_parse_hex("zz"), 0u);
    EXPECT_EQ(util_hex_value('a'), 10);
    EXPECT_EQ(util_hex_value('A'), 10);
    EXPECT_EQ(util_hex_value('9'), 9);
    EXPECT_EQ(util_hex_value('g'), -1);
    EXPECT_EQ(util_hex_byte("7e"), 0x7E);
    EXPECT_EQ(util_hex_byte("7"), -1); // the terminator is not a digit
    EXPECT_EQ(util_hex_byte("x7"), -1);
    EXPECT_EQ(util_hex_digit(0x1B), 'B');
    EXPECT_EQ(util_hex_digit(5), '5');
}

// util_parse_dec stands in for strtol(text, nullptr, 10): the same value
// for every text, the edges of long among them.
TEST(UtilValues, ParseDecAsStrtol) {
    const char* texts[] = {
        "",
        "abc",
        "42",
        "042",
        "-7",
        "+7",
        "  \t\n\v\f\r19x",
        " - 5",
        "--5",
        "-",
        "+",
        ".5",
        "3.9",
        "12 34",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999999",
        "-99999999999999999999999",
        "00000000000000000000000000012",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(util_parse_dec(t), std::strtol(t, nullptr, 10));
    }
    EXPECT_EQ(util_parse_dec(nullptr), 0);
    // The edges are those of a 64-bit long: the comparison reaches them.
    static_assert(sizeof(long) == 8);
    EXPECT_EQ(util_parse_dec("-9223372036854775809"), LONG_MIN);
}

TEST(UtilValues, NumberLists) {
    struct Case {
        const char* list;
        int n, want;
    } cases[] = {
        {"1,3,5-7", 3, 1}, {"1 3", 3, 1},   {"1,3,5-7", 6, 1}, {"1,3,5-7", 8, 0},
        {"5-7", 5, 1},     {"5-7", 7, 1},   {"5-7", 4, 0},     {"*", 1234, 1},
        {"13", 3, 0},      {"", 0, 0},      {"x2y", 2, 1},     {"1,3,5-7  ", 7, 1},
        {"10-", 11, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(util_num_in_list(c.list, c.n), c.want) << c.list << " " << c.n;
    EXPECT_EQ(util_list_to_mask("8-22"), 0x007FFF00u);
    EXPECT_EQ(util_list_to_mask("*"), 0xFFFFFFFFu);
    EXPECT_EQ(util_list_to_mask("0,31"), 0x80000001u);
    EXPECT_EQ(util_list_to_mask("32 40"), 0u);
}

TEST(UtilValues, Bits) {
    uint32_t l = 0x0F;
    util_set_bits_long(&l, 0x30, 1);
    EXPECT_EQ(l, 0x3Fu);
    util_set_bits_long(&l, 0x03, 0);
    EXPECT_EQ(l, 0x3Cu);
    uint16_t s = 0x8001;
    util_set_bits_short(&s, 0x8000, -1);
    EXPECT_EQ(s, 0x0001);
    uint8_t b = 0;
    util_set_bits_byte(&b, 0x81, 2);
    EXPECT_EQ(b, 0x81);
    uint8_t map[4] = {};
    util_bit_set(0, map);
    util_bit_set(9, map);
    util_bit_set(31, map);
    EXPECT_EQ(map[0], 0x01);
    EXPECT_EQ(map[1], 0x02);
    EXPECT_EQ(map[3], 0x80);
}

// ---------------------------------------------------------------------------
// Lists and buffer queues

struct Item {
    ListNode link;
    int payload[4];
};

TEST(UtilQueue, ListAllocItems) {
    Item* list = nullptr;
    ASSERT_EQ(list_alloc_items(&list, 3, sizeof(Item)), 0);
    EXPECT_EQ(list_count(list), 3);
    for (Item* i = list; i; i = list_next(i)) EXPECT_EQ(i->payload[3], 0);
    mem_fail_next(1);
    EXPECT_EQ(list_alloc_items(&list, 2, sizeof(Item)), -2);
    EXPECT_EQ(list_count(list), 3); // the records made before stay
    EXPECT_EQ(list_alloc_items(&list, 1, 4), -1); // smaller than the links
    list_free_all(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(UtilQueue, MbufGetcDrainsAndSkipsEmptyBuffers) {
    int live = g_mem.live;
    Mbuf* q = nullptr;
    mbuf_enqueue_copy(&q, nullptr, 0); // an empty buffer at the front must not stall the queue
    mbuf_enqueue_copy(&q, "a\xff", 2);
    mbuf_enqueue_copy(&q, nullptr, 0);
    mbuf_enqueue_copy(&q, "c", 1);
    EXPECT_EQ(mbuf_getc(&q), 'a');
    EXPECT_EQ(mbuf_getc(&q), 0xFF); // a byte 255 is not the end marker
    EXPECT_EQ(mbuf_getc(&q), 'c');
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(mbuf_getc(&q), -1);
    EXPECT_EQ(g_mem.live, live); // every emptied buffer was freed
    EXPECT_EQ(mbuf_getc(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Pattern matching

TEST(UtilMatch, WildMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"QB1*", "QB1", true},    {"QB1*", "QB1CDE", true}, {"*ABC", "XABC", true},
        {"*ABC", "XABD", false},  {"Q#@@", "Q4XY", true},   {"Q#@@", "Q6XYZ", false},
        {"Q#@@", "QXYZ", false},  {"\\*", "*", true},       {"\\*", "A", false},
        {"\\*", "", false},       {"q8*", "Q8ABC", true},   {"?", "", false},
        {"?", "x", true},         {"A?C", "ABC", true},     {"A?C", "AC", false},
        {"", "", true},           {"", "A", false},         {"*", "", true},
        {"**", "abc", true},      {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false},
        {"*-#", "Q8ABC-7", true}, {"*-#", "Q8ABC-", false}, {"*a*", "bab", true},
        {"#*", "1", true},        {"@", "1", false},        {"\\", "\\", true},
        {"*\\?", "what?", true},  {"*\\?", "whats", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util_wild_match(c.pattern, c.text) == 0, c.match) << c.pattern << " ~ " << c.text;
}

TEST(UtilMatch, ManyStarsStayFast) {
    // A recursive matcher tries every split of the a's between the stars.
    std::string as(5000, 'a');
    EXPECT_NE(util_wild_match("*a*a*a*a*a*a*a*a*b", as.c_str()), 0);
    EXPECT_EQ(util_wild_match("*a*a*a*a*a*a*a*a*", as.c_str()), 0);
    EXPECT_EQ(util_wild_match("*a*a*a*a*a*a*a*a*b", (as + "b").c_str()), 0);
    EXPECT_NE(util_wild_match_tail("a*a*a*a*a*a*a*a*b", as.c_str()), 0);
    EXPECT_EQ(util_glob_match("*a*a*a*a*a*a*a*a*b", as.c_str(), 0), 0);
    EXPECT_EQ(util_glob_match("*a*a*a*a*a*a*a*a*b", (as + "b").c_str(), 0), 1);
}

TEST(UtilMatch, TailAndGlob) {
    EXPECT_EQ(util_wild_match_tail("ABC", "XXABC"), 0);
    EXPECT_EQ(util_wild_match_tail("ABC", "ABC"), 0);
    EXPECT_EQ(util_wild_match_tail("ABC", "ABCX"), -1);
    EXPECT_EQ(util_wild_match_tail("", "XYZ"), 0); // the empty end
    EXPECT_EQ(util_wild_match_tail("#", "AB7"), 0);

    struct Case {
        const char* pattern;
        const char* text;
        int mode, want;
    } cases[] = {
        {"*.TXT", "readme.txt", 1, 1}, {"*.TXT", "readme.txt", 0, 0}, {"r?ad*", "READ", 1, 1},
        {"a*b", "ab", 0, 1},           {"a*b", "axxbxb", 0, 1},        {"a*b", "axxbx", 0, 0},
        {"a**", "a", 0, 1},            {"?", "", 0, 0},                {"#", "#", 0, 1},
        {"#", "1", 0, 0},              {"", "", 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util_glob_match(c.pattern, c.text, c.mode), c.want) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(util_glob_cmp_nocase("*.txt", "A.TXT"), 0);
    EXPECT_EQ(util_glob_cmp_nocase("*.txt", "A.DOC"), 1);
}

// ---------------------------------------------------------------------------
// Callsigns

TEST(UtilCallsign, BaseAndCopies) {
    EXPECT_STREQ(util_call_base("Q8ABC-12 extra"), "Q8ABC");
    EXPECT_STREQ(util_call_base("QB7XYZ.#23.GBR@EU"), "QB7XYZ");
    EXPECT_STREQ(util_call_base("QB1CDEFG"), "QB1CDE");
    EXPECT_STREQ(util_call_base("Q0X@GB7"), "Q0X");
    EXPECT_STREQ(util_call_base(""), "");

    char d[11];
    EXPECT_STREQ(util_call_copy_base("Q8ABC-1", d), "Q8ABC");
    EXPECT_STREQ(util_call_copy_base("user@host", d), "user");
    EXPECT_STREQ(util_call_copy_base("ABCDEFGHIJKLMNOP", d), "ABCDEFGHIJ");
    EXPECT_STREQ(util_call_copy_base("Q1 X", d), "Q1");
}

TEST(UtilCallsign, SsidComplement) {
    struct Case {
        const char* in;
        size_t size;
        int result;
        const char* out;
    } cases[] = {
        {"NOCALL", 16, 0, "NOCALL-15"}, {"NOCALL-3", 16, 0, "NOCALL-12"},
        {"NOCALL-15", 16, 0, "NOCALL-0"}, {"NOCALL-0", 16, 0, "NOCALL-15"},
        {"NOCALL", 9, -1, "NOCALL"},    // "NOCALL-15" and its NUL need 10 bytes
        {"NOCALL", 10, 0, "NOCALL-15"}, {"NOCALL-16", 16, -1, "NOCALL-16"},
        {"NOCALL-x", 16, -1, "NOCALL-x"}, {"NOCALL-", 16, -1, "NOCALL-"},
    };
    for (const auto& c : cases) {
        char buf[16] = {};
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(util_ssid_complement(buf, c.size), c.result) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(UtilCallsign, OwnCall) {
    char call[sizeof g_nodecall], alias[sizeof g_nodealias];
    std::memcpy(call, g_nodecall, sizeof call);
    std::memcpy(alias, g_nodealias, sizeof alias);
    std::snprintf(g_nodecall, sizeof g_nodecall, "Q8ABC-2");
    g_nodealias[0] = '\0';
    EXPECT_EQ(util_is_own_call("q8abc-2"), 1);
    EXPECT_EQ(util_is_own_call("Q8ABC"), 0);
    EXPECT_EQ(util_is_own_call(""), 0); // an unset alias matches nothing
    std::snprintf(g_nodealias, sizeof g_nodealias, "ABCNOD");
    EXPECT_EQ(util_is_own_call("abcnod"), 1);
    std::memcpy(g_nodecall, call, sizeof call);
    std::memcpy(g_nodealias, alias, sizeof alias);
}

// ---------------------------------------------------------------------------
// Numbers

TEST(UtilFormat, Numbers) {
    EXPECT_STREQ(util_itoa(-42), "-42");
    EXPECT_STREQ(util_fmt_ulong(4294967295ul), "4294967295");
    char buf[32];
    EXPECT_STREQ(util_fmt_hex(0xBEEF, buf, sizeof buf), "beef");
    EXPECT_STREQ(util_hex_text(255), "ff");
    EXPECT_STREQ(util_fmt_long_base(-7, buf, sizeof buf, 10), "-7");
    EXPECT_STREQ(util_fmt_long_base(7, buf, sizeof buf, 16), "NA");

    struct Case {
        unsigned long n;
        const char* want;
    } thousands[] = {
        {0, "0"},         {999, "999"},           {1000, "1,000"},
        {1000000, "1,000,000"}, {1000005, "1,000,005"}, {1234567, "1,234,567"},
        {4294967295ul, "4,294,967,295"},
    };
    for (const auto& c : thousands) EXPECT_STREQ(util_fmt_thousands(buf, sizeof buf, c.n), c.want);
    char small[6];
    std::memset(small, 'X', sizeof small);
    EXPECT_STREQ(util_fmt_thousands(small, sizeof small, 1234567), "1,234"); // cut, not overrun

    EXPECT_STREQ(util_fmt_hundredths(1234), "12.34");
    EXPECT_STREQ(util_fmt_hundredths(65535), "655.35");
    EXPECT_STREQ(util_fmt_hundredths(65536 + 5), "0.05"); // taken to 16 bits
    EXPECT_STREQ(util_fmt_tenths(-15), "-1.5");
    EXPECT_STREQ(util_fmt_tenths(-5), "-0.5");
    EXPECT_STREQ(util_fmt_tenths(123), "12.3");
    EXPECT_STREQ(util_fmt_tenths(INT32_MIN), "-214748364.8");
    EXPECT_STREQ(util_fmt_signed_hundredths(-105), "-1.05");
    EXPECT_STREQ(util_fmt_signed_hundredths(-5), "-0.05");
    EXPECT_STREQ(util_fmt_signed_hundredths(7), "0.07");
}

TEST(UtilTest, AppendStopsAtTheEndAndStaysStopped) {
    char out[8];
    int n = 0;
    util_appendf(out, sizeof out, &n, "%s", "abc");
    util_appendf(out, sizeof out, &n, "%d", 1234);
    EXPECT_EQ(n, 7); // exactly full: the terminator in the last byte
    EXPECT_STREQ(out, "abc1234");
    util_appendf(out, sizeof out, &n, "%s", "xy");
    EXPECT_GE(n, static_cast<int>(sizeof out)); // no longer fits: the caller sees it
    EXPECT_STREQ(out, "abc1234");
    int past = n;
    util_appendf(out, sizeof out, &n, "%s", "z");
    EXPECT_EQ(n, past); // nothing more is written or counted
    EXPECT_STREQ(out, "abc1234");
}

// Text from outside for another user's terminal: controls in caret form,
// the 8-bit ones too unless they belong to a well-formed UTF-8 character.
TEST(UtilFormat, VisibleTextShowsEveryControlAndKeepsLetters) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\x1b[2Jb\x07", "a^[[2Jb^G"},
        {"tab\tdel\x7f", "tab\tdel^?"},
        {"cr\rlf\n", "cr^Mlf^J"},
        // 8-bit controls alone: 0x9B is CSI, shown as ESC "[" is.
        {"hello \x9b"
         "2J",
         "hello ^[[2J"},
        {"Ev\x9bil", "Ev^[[il"},
        {"\x80\x9d"
         "0;x\x9c",
         "^[@^[]0;x^[\\"},
        {"\x9f", "^[_"},
        // Latin-1 letters and signs.
        {"caf\xe9 \xe0 \xa0\xff", "caf\xe9 \xe0 \xa0\xff"},
        // UTF-8 letters, those whose second byte is in 0x80..0x9F among them.
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xc4\x9a\xc5\x99\xd0\x9b", "\xc4\x9a\xc5\x99\xd0\x9b"},           // Ě ř Л
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"}, // euro, emoji
        // A C1 control written in UTF-8 is a control still.
        {"\xc2\x9b"
         "2J",
         "^[[2J"},
        {"\xc2\xa0", "\xc2\xa0"},
        // Cut or malformed sequences shelter nothing: the lead byte is a
        // Latin-1 letter, the stray byte a control.
        {"\xe2\x82", "\xe2^[B"},
        {"\xe2\x9b", "\xe2^[["},
        {"\xf0\x9f\x98", "\xf0^[_^[X"},
        {"\xc3\x9b\x9b", "\xc3\x9b^[["},
        {"\xc0\x9b", "\xc0^[["},         // overlong
        {"\xed\xa0\x80", "\xed\xa0^[@"}, // a surrogate
        {"\xe0\x9b\x80", "\xe0^[[^[@"},  // overlong three bytes
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_STREQ(util_visible(c.in, out, sizeof out, false), c.want) << c.in;
    }
    char out[64];
    EXPECT_STREQ(util_visible("a\r\nb\x1b", out, sizeof out, true), "a\r\nb^[");
    // Cut to the buffer, never inside a caret form or a character.
    char small[5];
    EXPECT_STREQ(util_visible("ab\x9b", small, sizeof small, false), "ab");
    EXPECT_STREQ(util_visible("abc\xc3\xa9", small, sizeof small, false), "abc");
    EXPECT_STREQ(util_visible("ab\xc3\xa9", small, sizeof small, false), "ab\xc3\xa9");
    EXPECT_STREQ(util_visible(nullptr, small, sizeof small, false), "");
}

TEST(UtilFormat, Age) {
    struct Case {
        long s;
        const char* want;
    } cases[] = {
        {-5, "0s"},    {0, "0s"},    {60, "60s"},    {61, "1m"},      {3600, "60m"},
        {3660, "1h"},  {86400, "24h"}, {89999, "24h"}, {90000, "1d"}, {864000, "10d"},
    };
    for (const auto& c : cases) EXPECT_STREQ(util_fmt_age(c.s), c.want) << c.s;
}

TEST(UtilFormat, SixColumnCounts) {
    struct Case {
        unsigned long n;
        const char* want;
    } cases[] = {
        {0, "     0"},          {999999, "999999"},      {1000000, " 1000K "},
        {99999999, "99999K "},  {100000000, "  100M "},  {99998000000ul, "99998M "},
        {99999000000ul, "   99G "},
    };
    for (const auto& c : cases) {
        const char* got = util_fmt_count(c.n);
        EXPECT_STREQ(got, c.want) << c.n;
    }
    EXPECT_STREQ(util_fmt_mega(12), "   12M ");
    EXPECT_STREQ(util_fmt_mega(123456), "  123G ");
}

// ---------------------------------------------------------------------------
// Byte counters

TEST(UtilCounter, CarriesPastOneThousandMillion) {
    ByteCounter c{};
    util_counter_add(&c, 600000000);
    util_counter_add(&c, 600000000);
    EXPECT_EQ(c.thousand_millions, 1);
    EXPECT_EQ(c.units, 200000000u);
    EXPECT_STREQ(util_counter_text(&c), "1200000000");
    EXPECT_EQ(util_counter_value(&c), 1200000000u);
    EXPECT_STREQ(util_fmt_counter(&c), " 1200M ");

    // One addition larger than several thousand million carries every unit.
    util_counter_add(&c, 4294967295u);
    EXPECT_EQ(c.thousand_millions, 5);
    EXPECT_EQ(c.units, 494967295u);
    EXPECT_STREQ(util_counter_text(&c), "5494967295");
    EXPECT_EQ(util_counter_value(&c), static_cast<uint32_t>(5494967295ull)); // wraps at 32 bits

    ByteCounter edge{0, 999999999};
    util_counter_add(&edge, 1);
    EXPECT_EQ(edge.thousand_millions, 1);
    EXPECT_EQ(edge.units, 0u);

    ByteCounter small{};
    util_counter_add(&small, 1234);
    EXPECT_STREQ(util_fmt_counter(&small), "  1234");
}

// ---------------------------------------------------------------------------
// Time and date texts, evaluated in fixed zones given as POSIX TZ rules.

class UtilTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(UtilTime, FieldTexts) {
    zone("UTC0");
    const time_t t = 1748959509; // 2025-06-03 14:05:09 UTC, a Tuesday
    EXPECT_STREQ(util_fmt_hhmm(t), "14:05");
    EXPECT_STREQ(util_fmt_hhmmss(t), "14:05:09");
    EXPECT_STREQ(util_fmt_ddmmyy(t), "03/06/25");
    EXPECT_STREQ(util_fmt_ddmm(t), "03/06");
    EXPECT_STREQ(util_fmt_yymmdd(t), "250603");
    EXPECT_STREQ(util_fmt_ddmm_hhmm(t), "03/06 14:05");
    EXPECT_STREQ(util_fmt_ddmm_hhmm(0), "xx/xx xx:xx");
    EXPECT_STREQ(util_fmt_ddmm_hhmm(17999), "xx/xx xx:xx");
    EXPECT_STREQ(util_fmt_date_time(t), "03/06/25 14:05:09");
    EXPECT_STREQ(util_fmt_rfc822_date(&t), "Tue, 3 Jun 2025 14:05:09 +0000");

    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_STREQ(util_fmt_hhmm(t), "16:05"); // summer time
    EXPECT_STREQ(util_fmt_iso8601(t), "2025-06-03T14:05:09Z");
    EXPECT_STREQ(util_fmt_rfc822_date(&t), "Tue, 3 Jun 2025 16:05:09 +0200");
    const time_t winter = 1735732800; // 2025-01-01 12:00 UTC
    EXPECT_STREQ(util_fmt_rfc822_date(&winter), "Wed, 1 Jan 2025 13:00:00 +0100");
    EXPECT_EQ(util_tz_bias(), util_tz_bias()); // stable within one zone
    zone("EST5");
    EXPECT_STREQ(util_fmt_rfc822_date(&winter), "Wed, 1 Jan 2025 07:00:00 -0500");
    EXPECT_EQ(util_tz_bias(), 300);
    zone("IST-5:30");
    EXPECT_STREQ(util_fmt_rfc822_date(&winter), "Wed, 1 Jan 2025 17:30:00 +0530");
    EXPECT_EQ(util_tz_bias(), -330);
    const char* now = util_fmt_rfc822_date(nullptr);
    EXPECT_NE(std::strstr(now, " +0530"), nullptr);
}

TEST_F(UtilTime, ParseYymmdd) {
    zone("UTC0");
    struct Case {
        const char* text;
        time_t want;
    } cases[] = {
        {"240229", 1709164800}, // 29 February 2024
        {"250229", 0},          {"241131", 0}, {"241301", 0}, {"240001", 0}, {"240100", 0},
        {"241130", 1732924800}, {"700101", 0}, // the epoch itself reads as 0
        {"991231", 946598400},  {"24022", 0},      {"24a229", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(util_parse_yymmdd(c.text), c.want) << c.text;
    EXPECT_EQ(util_parse_yymmdd("000229"), 951782400); // 2000 is a leap year

    // Local standard midnight, also while summer time is in force.
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(util_parse_yymmdd("250101"), 1735686000);
    EXPECT_EQ(util_parse_yymmdd("250603"), 1748905200);
}

TEST(UtilTimeWait, BusyWaitAndBellHours) {
    EXPECT_GE(util_busy_wait(5), 5);
    EXPECT_EQ(util_busy_wait(0), 0);
    uint32_t saved = g_bell_hours;
    g_bell_hours = 0xFFFFFFFF;
    EXPECT_EQ(util_bell_hour(), 1);
    g_bell_hours = 0;
    EXPECT_EQ(util_bell_hour(), 0);
    g_bell_hours = saved;
}

// ---------------------------------------------------------------------------
// Colours and tones

TEST(UtilColour, AnsiAndHtml) {
    EXPECT_STREQ(util_ansi_attr(0x07), "\x1b[0;37;40m");
    EXPECT_STREQ(util_ansi_attr(0x1E), "\x1b[1;33;44m");
    EXPECT_STREQ(util_ansi_attr(0x4C), "\x1b[1;31;41m");
    char buf[32];
    EXPECT_STREQ(util_ansi_attr_buf(0x1E, buf, sizeof buf), "\x1b[1;33m\x1b[44m");
    char tiny[4];
    EXPECT_STREQ(util_ansi_attr_buf(0x1E, tiny, sizeof tiny), "\x1b[1");
    struct Case {
        int index;
        const char* want;
    } html[] = {{0, "000000"}, {1, "000080"}, {6, "808000"}, {7, "808080"},
                {8, "c0c0c0"}, {9, "0000ff"}, {14, "ffff00"}, {15, "ffffff"}, {0x1F, "ffffff"}};
    for (const auto& c : html) EXPECT_STREQ(util_html_colour(c.index), c.want) << c.index;
}

struct Capture {
    std::vector<int> blocks;
    std::vector<int16_t> samples;
    int fail_at = -1;
};

int capture_sink(void* context, const int16_t* samples, int count) {
    auto* c = static_cast<Capture*>(context);
    if (static_cast<int>(c->blocks.size()) == c->fail_at) return -7;
    c->blocks.push_back(count);
    c->samples.insert(c->samples.end(), samples, samples + count);
    return count;
}

TEST(UtilTone, SamplesBlocksAndRamps) {
    Capture c;
    ASSERT_EQ(util_tone_generate(1000, 100, capture_sink, &c), 0);
    // 8 samples per cycle, 1000 cycles a second for 0.1 s.
    EXPECT_EQ(c.blocks, (std::vector<int>{640, 160}));
    int peak = 0;
    for (int16_t s : c.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 255 * 120);
    EXPECT_LE(peak, 255 * 128);
    // Fade-in and fade-out: the first and last samples are far below the peak.
    EXPECT_LT(std::abs(static_cast<int>(c.samples.front())), 255 * 4);
    EXPECT_EQ(c.samples.back(), 0);

    Capture quiet;
    ASSERT_EQ(util_tone_generate(0, 100, capture_sink, &quiet), 0);
    EXPECT_EQ(quiet.samples.size(), 800u); // silence lasts as long as a 1000 Hz tone
    for (int16_t s : quiet.samples) ASSERT_EQ(s, 0);

    Capture failing;
    failing.fail_at = 1;
    EXPECT_EQ(util_tone_generate(1000, 200, capture_sink, &failing), -7);
    EXPECT_EQ(failing.blocks.size(), 1u);

    Capture none;
    EXPECT_EQ(util_tone_generate(1000, 0, capture_sink, &none), 0);
    EXPECT_EQ(util_tone_generate(-5, 100, capture_sink, &none), 0);
    EXPECT_TRUE(none.blocks.empty());
}

TEST(UtilTone, SoundDevice) {
    ASSERT_EQ(g_audio_devices, nullptr);
    EXPECT_EQ(util_tone(1700, 100), 0); // no device configured
    // This build has no sound device layer: no device opens, so none is kept
    // and the tone has nowhere to go.
    EXPECT_EQ(audio_new("default", 1), nullptr);
    EXPECT_EQ(g_audio_devices, nullptr);
    EXPECT_EQ(util_tone(1700, 100), 0);
}

} // namespace
