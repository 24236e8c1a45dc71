// Keyword rows: what each effect does with a checked value.
#include <gtest/gtest.h>

#include <cstring>

#include "base/config_rows.h"
#include "base/errtext.h"

namespace {

int32_t s_number;
char s_text[6];
char s_word[6];
const char* s_handled;
char s_call[10];
uint8_t s_call_addr[7];

int handle(const char* value) {
    s_handled = value;
    return value[0] == '!' ? -1 : 0;
}

const CfgMainRow k_rows[] = {
    cfg_row_int("number", 0, 99, &s_number),
    cfg_row_text("text", 1, 20, s_text),
    cfg_row_word("word", 1, 20, s_word),
    cfg_row_call("call", s_call, s_call_addr),
    cfg_row_alias("alias", s_call, s_call_addr),
    cfg_row_handler("handled", CFG_T_TEXT, 1, 20, handle),
    cfg_row("ignored", CFG_T_INT, 0, 9, CfgEffect::IGNORE),
    cfg_row("refused", CFG_T_COLOUR, 0, 15, CfgEffect::REFUSE),
    cfg_row_block("block", CFG_T_INT, 1, 5, CFG_PORT),
    {},
};

const CfgMainRow* fixture(const char* name) {
    for (const CfgMainRow* r = k_rows; r->name; r++)
        if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}

} // namespace

TEST(ConfigRows, EachEffectReachesItsSetting) {
    s_number = 0;
    std::memset(s_text, 'x', sizeof s_text);
    std::memset(s_word, 'x', sizeof s_word);
    EXPECT_EQ(cfg_main_apply(fixture("number"), "42"), 0);
    EXPECT_EQ(s_number, 42);
    // Texts are cut to their setting, NUL included.
    EXPECT_EQ(cfg_main_apply(fixture("text"), "a much longer text"), 0);
    EXPECT_STREQ(s_text, "a muc");
    EXPECT_EQ(cfg_main_apply(fixture("word"), "  first second"), 0);
    EXPECT_STREQ(s_word, "first");
    EXPECT_EQ(cfg_main_apply(fixture("word"), "longerword"), 0);
    EXPECT_STREQ(s_word, "longe");
    // Calls and aliases keep their first word and its address form.
    EXPECT_EQ(cfg_main_apply(fixture("call"), "Q1ABC-7 remark"), 0);
    EXPECT_STREQ(s_call, "Q1ABC-7");
    EXPECT_EQ(s_call_addr[0], 'Q' << 1);
    EXPECT_EQ(s_call_addr[6] & 0x1E, 7 << 1);
    EXPECT_EQ(cfg_main_apply(fixture("alias"), "NODEALIAS"), 0);
    EXPECT_STREQ(s_call, "NODEAL");
    EXPECT_EQ(cfg_main_apply(fixture("alias"), "  "), -1);
    EXPECT_STREQ(g_error_text, "Bad or missing callsign");
    EXPECT_EQ(cfg_main_apply(fixture("handled"), "value"), 0);
    EXPECT_STREQ(s_handled, "value");
    EXPECT_EQ(cfg_main_apply(fixture("handled"), "!bad"), -1);
    EXPECT_EQ(cfg_main_apply(fixture("ignored"), "7"), 0);
    EXPECT_EQ(s_number, 42);
}

TEST(ConfigRows, RefusedBlockAndMissingRowsGiveTheBadParameterText) {
    for (const CfgMainRow* row : {fixture("refused"), fixture("block"), fixture("nosuch")}) {
        util_set_error("");
        EXPECT_EQ(cfg_main_apply(row, "1"), -1);
        EXPECT_STREQ(g_error_text, "Unrecognised or bad parameter");
    }
    // The check sees the row's own type and range.
    EXPECT_EQ(cfg_check_value(fixture("number"), "100"), CFG_RANGE);
    EXPECT_EQ(cfg_check_value(fixture("text"), ""), CFG_MISSING);
    EXPECT_EQ(cfg_check_value(fixture("refused"), "purple"), CFG_INVALID);
    EXPECT_EQ(cfg_check_value(static_cast<const CfgMainRow*>(nullptr), "1"), CFG_BAD_KEYWORD);
}

TEST(ConfigRows, ANumberKeywordTakesItsWholeValueOrRefusesIt) {
    const ConfigKeyword count{"count", CFG_T_INT, 0, 65535};
    const ConfigKeyword offset{"offset", CFG_T_INT, -10, 10};
    const ConfigKeyword degrees{"degrees", CFG_T_DECIMAL, -90, 90};
    struct Case {
        const ConfigKeyword* row;
        const char* value;
        int expect;
    } cases[] = {
        {&count, "40", 0},
        {&count, "+40", 0},
        {&count, "040", 0},
        {&count, "1e3", CFG_INVALID}, // not 1, nor a thousand
        {&count, "40abc", CFG_INVALID},
        {&count, "0x10", CFG_INVALID},
        {&count, "1.5", CFG_INVALID},
        {&count, "4-2", CFG_INVALID},
        {&count, "E", CFG_INVALID},
        {&count, "-", CFG_INVALID},
        {&count, "", CFG_MISSING},
        {&count, "-5", CFG_RANGE}, // no negative number for a count
        {&count, "65536", CFG_RANGE},
        {&count, "99999999999", CFG_RANGE},
        {&count, "99999999999999999999999", CFG_RANGE},
        {&offset, "-5", 0},
        {&offset, "-99999999999999999999999", CFG_RANGE},
        {&degrees, "51.9", 0}, // the range is checked on the integer part
        {&degrees, "90.5", 0},
        {&degrees, "-.5", 0},
        {&degrees, "51.", 0},
        {&degrees, "5e1", 0},
        {&degrees, "+1E-1", 0},
        {&degrees, "1e3", CFG_RANGE},
        {&degrees, "1e400", CFG_RANGE},
        {&degrees, "-91", CFG_RANGE},
        {&degrees, "51.9N", CFG_INVALID},
        {&degrees, "1.2.3", CFG_INVALID},
        {&degrees, "1e", CFG_INVALID},
        {&degrees, "e5", CFG_INVALID},
        {&degrees, ".", CFG_INVALID},
        {&degrees, "--1", CFG_INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg_check_value(c.row, c.value), c.expect) << c.row->name << " " << c.value;
    // A main keyword row checks the same way and stores the whole number.
    EXPECT_EQ(cfg_check_value(fixture("number"), "1e3"), CFG_INVALID);
    ASSERT_EQ(cfg_check_value(fixture("number"), "+42"), 0);
    EXPECT_EQ(cfg_main_apply(fixture("number"), "+42"), 0);
    EXPECT_EQ(s_number, 42);
}
