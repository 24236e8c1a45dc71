// The sysop's rule files: REJECT.SYS, BADWORDS.SYS, HOLD.SYS with HELD.DAT,
// and EXPORT.SYS with the export writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_screen.h"

namespace {

struct ScreenTest : PmsTest {
    static PmsMessage* draft(const char* type, const char* to, const char* at, const char* from,
                             const char* subject, const std::string& body) {
        PmsMessage* m = pms_msg_new();
        pms_msg_fill(m, type, to, at, from, nullptr, nullptr);
        std::strcpy(m->subject, subject);
        m->status = 'N';
        add_text(m, body);
        return m;
    }
    static int held_entries(int number) {
        int n = 0;
        for (const PmsHeld* h = g_pms_held; h; h = list_next(h))
            n += h->number == number;
        return n;
    }
};

TEST_F(ScreenTest, RejectLinesDecideInOrderWithExceptionsAndSizes) {
    file("REJECT.SYS", "# type to from at size\n"
                       "P * * ^QB7XYZ* 0\n"
                       "P * * * 0\n"
                       "B * Q1BAD * 0\n"
                       "B ALL * * 5000\n"
                       "B too few words\n");
    start();
    struct Case {
        char type;
        const char *to, *from, *at;
        int size, refused;
    } cases[] = {
        {'P', "Q1DEF", "Q1ABC", "QB7XYZ.#23.GBR.EU", 0, 0},
        {'P', "Q1DEF", "Q1ABC", "QB7UVW", 0, 1},
        {'P', "Q1DEF", "Q1ABC", "", 0, 1},
        {'B', "ALL", "Q1BAD", "WW", 0, 1},
        {'B', "ALL", "Q1ABC", "WW", 0, 1},    // no size given: the line decides
        {'B', "ALL", "Q1ABC", "WW", 4000, 0}, // within the line's size: on to the next
        {'B', "ALL", "Q1ABC", "WW", 6000, 1},
        {'B', "NEWS", "Q1ABC", "WW", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pms_reject_check(c.type, c.to, c.from, c.at, c.size), c.refused)
            << c.type << " " << c.to << " < " << c.from << " @ " << c.at << " " << c.size;
}

TEST_F(ScreenTest, BadWordsAndHoldRulesHoldMessagesWithTheirReasons) {
    file("BADWORDS.SYS", "; one pattern a line\nrude*\nawful\n");
    file("HOLD.SYS", "L * * * *\n");
    start();
    PmsMessage* m = draft("P", "Q1DEF", "", "Q1ABC", "a rudeness here",
                          "fine line\nsecond is awful\nthird\nfourth\nfifth RUDE\n");
    pms_badwords_check(m);
    EXPECT_EQ(m->status, 'H');
    ASSERT_EQ(held_entries(0), 3);
    const PmsHeld* h = g_pms_held;
    EXPECT_STREQ(h->reason, "[rudeness] in subject");
    EXPECT_STREQ(list_next(h)->reason, "[awful] in line 2: \"second is awful\"");
    EXPECT_STREQ(list_next(list_next(h))->reason, "[RUDE] in line 5: \"fifth RUDE\"");
    pms_msg_free(m);
    pms_held_free();
    // The mailbox's own messages are not checked.
    PmsMessage* own = draft("P", "Q1DEF", "", "QB7NOD", "rude", "awful\n");
    pms_badwords_check(own);
    EXPECT_EQ(own->status, 'N');
    // HOLD.SYS source "L": messages of local users, not of partners.
    pms_hold_check(own, 0);
    EXPECT_EQ(own->status, 'N');
    pms_hold_check(own, 1);
    EXPECT_EQ(own->status, 'H');
    EXPECT_STREQ(g_pms_held->reason, "Matched [L]");
    pms_msg_free(own);
}

TEST_F(ScreenTest, HeldListIsKeptInHeldDatUntilItsLastEntryGoes) {
    file("HELD.DAT", "4 Matched [L]\n4 [x] in subject\n9 Matched [ ]\nbad line\n0 zero\n");
    start();
    EXPECT_EQ(pms_held_count(), 2);
    pms_held_remove(4);
    pms_held_save();
    EXPECT_EQ(read("HELD.DAT"), "9 Matched [ ]\n");
    pms_held_remove(9);
    pms_held_save();
    EXPECT_FALSE(exists("HELD.DAT"));
}

TEST_F(ScreenTest, ExportRulesCopyMatchingMessagesIntoTheirTargets) {
    file("EXPORT.SYS", "@exported.txt\n"
                       "M B ALL * * * *\n"
                       "T * * Q1ABC * * news\n"
                       "T P * * * * *\n"
                       "@other.txt O\n"
                       "TH * * * * * *\n");
    start();
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, "line\n", 6);
    ASSERT_EQ(pms_create_message('B', "ALL", "WW", "Q1ABC", "Good news", text, 0), 0);
    mbuf_free_chain(&text);
    const PmsMessage* m = pms_msg_find(1);
    std::string both = WorkDir::read("exported.txt");
    // Two rules matched: the message twice, in message format, then text.
    std::string proposal = std::string("SB ALL @ WW < Q1ABC $") + m->mid + "\nGood news\n";
    EXPECT_EQ(both.rfind(proposal, 0), 0u) << both;
    EXPECT_NE(both.find("\nline\n/EX\nDate: "), std::string::npos) << both;
    EXPECT_EQ(both.substr(both.size() - 6), "\nline\n");
    // Every line, the R: line and the mail headers included.
    EXPECT_EQ(WorkDir::read("other.txt").rfind("R:231114/2213Z", 0), 0u);
    // A new file only: an existing one is left alone.
    PmsMessage* again = pms_msg_find(1);
    EXPECT_EQ(pms_msg_export(again, "exported.txt", "W", "M", 0), 1004);
    EXPECT_EQ(WorkDir::read("exported.txt"), both);
    EXPECT_EQ(pms_msg_export(again, "no/such/dir/file", "a", "M", 0), 6017);
}

} // namespace
