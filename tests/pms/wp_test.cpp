// White pages: learning from R: lines, "WP" update messages and NCMP
// records with their rules (newer only, user-given entries kept), WP.DAT,
// and the update messages sent to WpUpdateTo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/ax25_addr.h"
#include "pms/pms_fixture.h"
#include "pms/pms_wp.h"

namespace {

struct WpTest : PmsTest {
    static PmsMessage* received(const char* type, const char* to, const std::string& body) {
        PmsMessage* m = pms_msg_new();
        pms_msg_fill(m, type, to, nullptr, "Q1ABC", nullptr, "QB7AAA");
        std::strcpy(m->subject, "s");
        m->status = 'N';
        add_text(m, body);
        EXPECT_EQ(pms_msg_save(m, 1, LOG_PMS, 0), 0);
        pms_body_free(&m->body);
        return m;
    }
    static std::string entry(const char* call) {
        const PmsWpEntry* e = pms_wp_find(call);
        if (!e) return "none";
        return std::string(1, pms_wp_class_letter(e)) + " " + e->home + e->route + " " + e->name +
               " " + e->zip + " " + e->qth;
    }
    // An NCMP white-pages record.
    static std::vector<uint8_t> record(const char* call, char cls, uint32_t t, const char* home) {
        std::vector<uint8_t> r(PMS_WP_RECORD);
        r[0] = 1;
        ax25_addr_from_text(&r[1], call);
        r[8] = static_cast<uint8_t>(cls);
        r[9] = static_cast<uint8_t>(t >> 24);
        r[10] = static_cast<uint8_t>(t >> 16);
        r[11] = static_cast<uint8_t>(t >> 8);
        r[12] = static_cast<uint8_t>(t);
        ax25_addr_from_text(&r[13], home);
        return r;
    }
};

TEST_F(WpTest, MailboxesOnTheWayAndTheSenderAreLearntFromRLines) {
    start();
    received("B", "ALL",
             "R:231119/2000Z @:QB7FUT.#99.GBR.EU [Future] #:9 QnWin504p\n"
             "R:231114/2200Z @:QB7CCC.#33.GBR.EU [Thirdtown] #:3 QnWin504p\n"
             "R:231114/2100Z @:QB7BBB.#22.GBR.EU [Secondtown] #:2 QnWin504p\n"
             "R:231114/2000Z @:QB7AAA.#11.GBR.EU [Firsttown] #:1 QnWin504p\n"
             "the text\n");
    EXPECT_EQ(entry("QB7CCC"), "I QB7CCC.#33.GBR.EU ? ? Thirdtown");
    EXPECT_EQ(entry("QB7BBB"), "I QB7BBB.#22.GBR.EU ? ? Secondtown");
    EXPECT_EQ(entry("QB7AAA"), "I QB7AAA.#11.GBR.EU ? ? Firsttown");
    // Dated more than a day ahead: nothing learnt from it. The sender's
    // home is the mailbox where the path began.
    EXPECT_EQ(entry("QB7FUT"), "none");
    EXPECT_EQ(entry("Q1ABC"), "G QB7AAA.#11.GBR.EU ? ? ?");
    // A user-given entry is not touched by R: lines.
    PmsWpUpdate own{"U", "QB7ZZZ", ".#44.GBR.EU", "Ann", "Home", "ZZ1", 0};
    ASSERT_EQ(pms_wp_update("Q1DEF", &own), 0);
    PmsMessage* m = pms_msg_new();
    pms_msg_fill(m, "P", "QB7NOD", nullptr, "Q1DEF", nullptr, nullptr);
    pms_body_add(&m->body, "R:231114/2210Z @:QB7AAA.#11.GBR.EU\n", 35);
    pms_wp_learn_message(m);
    pms_msg_free(m);
    EXPECT_EQ(entry("Q1DEF"), "U QB7ZZZ.#44.GBR.EU Ann ZZ1 Home");
    // All of it survives in WP.DAT.
    std::string saved = read("WP.DAT");
    pms_wp_free();
    pms_wp_load();
    EXPECT_EQ(entry("QB7CCC"), "I QB7CCC.#33.GBR.EU ? ? Thirdtown");
    EXPECT_EQ(entry("Q1DEF"), "U QB7ZZZ.#44.GBR.EU Ann ZZ1 Home");
    ASSERT_EQ(pms_wp_save(), 0);
    EXPECT_EQ(read("WP.DAT"), saved);
}

TEST_F(WpTest, RemoteUpdatesChangeEntriesOnlyWithNewerInformation) {
    start();
    PmsWpUpdate own{"U", "QB7ZZZ", ".#44.GBR.EU", "Ann", "Home", "ZZ1", 1699000000};
    ASSERT_EQ(pms_wp_update("Q1DEF", &own), 0);
    PmsMessage* wp = received("P", "WP",
                              "On 231101 Q1DEF/U @ QB7OLD.#1.GBR.EU zip OLD1 Bob Oldtown\n"
                              "On 231110 Q1DEF/G @ QB7GUE.#2.GBR.EU zip GG1 Bob Guesstown\n"
                              "On 231110 Q1GHI/I @ QB7III.#3.GBR.EU zip\n"
                              "On 231110 Q1GHI/I @ QB7III.#3.GBR.EU zip II1 Cy Itown and more\n"
                              "On 231112 Q1DEF/U @ QB7NEW.#5.GBR.EU zip NN1 Bob Newtown\n"
                              "On 231113 Q1JKL/U @ NODOT zip JJ1 Di Nowhere\n"
                              "On 231113 Q1MNO/U @ QB7MNO.#6.GBR.EU zip MM1 Ed Later\n");
    // Older, or guessed over user-given: ignored; seven words: ignored;
    // newer and user-given: taken.
    EXPECT_EQ(entry("Q1DEF"), "U QB7NEW.#5.GBR.EU Bob NN1 Newtown");
    EXPECT_EQ(entry("Q1GHI"), "I QB7III.#3.GBR.EU Cy II1 Itown and more");
    // An unknown call without a route ends the message's lines, and the
    // message stays unread.
    EXPECT_EQ(entry("Q1JKL"), "none");
    EXPECT_EQ(entry("Q1MNO"), "none");
    EXPECT_EQ(wp->status, 'N');

    // NCMP records: newer only, not more than a day ahead, user-given kept.
    uint32_t t = static_cast<uint32_t>(T0);
    std::vector<std::vector<uint8_t>> records = {
        record("Q1DEF", 'I', t, "QB7REM-1"),             // over user-given: no
        record("Q1GHI", 'I', t + 2 * 86400, "QB7REM-2"), // two days ahead: no
        record("Q1GHI", 'I', t, "QB7REM-3"),             // newer: yes
        record("Q1GHI", 'I', t - 86400, "QB7REM-4"),     // older than that: no
        record("Q1PQR", 'G', t, "QB7REM-5"),             // unknown: made
    };
    for (const auto& r : records)
        pms_wp_infocast_apply(r.data(), static_cast<int>(r.size()));
    EXPECT_STREQ(pms_wp_find("Q1DEF")->home_node, "?");
    EXPECT_STREQ(pms_wp_find("Q1GHI")->home_node, "QB7REM-3");
    EXPECT_STREQ(pms_wp_find("Q1PQR")->home_node, "QB7REM-5");
    std::vector<uint8_t> short_record(19, 1);
    pms_wp_infocast_apply(short_record.data(), 19);
    // Entries go out as records once their home node is known.
    uint8_t out[PMS_WP_RECORD];
    int n = 0;
    for (const PmsWpEntry* e = g_pms_wp; e; e = list_next(e), n++) {
        int r = pms_wp_infocast_build(out, n);
        if (std::strcmp(e->home_node, "?") == 0) {
            EXPECT_EQ(r, 0) << e->call;
        } else {
            ASSERT_EQ(r, PMS_WP_RECORD) << e->call;
            char call[12];
            EXPECT_STREQ(ax25_addr_to_text(out + 1, call), e->call);
        }
    }
    EXPECT_EQ(pms_wp_infocast_build(out, n), -1);
}

TEST_F(WpTest, UserGivenEntriesAreSentToEachUpdateAddress) {
    file("PMS.CFG", "WpUpdateTo=WP@QB7XYZ,QB7ABC,TOOLONGCALL@QB7XYZ\n");
    start();
    PmsWpUpdate own{"U", "QB7ZZZ", ".#44.GBR.EU", "ann", "home town", "zz1", 1699000000};
    ASSERT_EQ(pms_wp_update("Q1DEF", &own), 0);
    PmsWpUpdate guessed{"G", "QB7YYY", ".#45.GBR.EU", "Bob", "Away", "YY1", 1699000000};
    ASSERT_EQ(pms_wp_update("Q1GHI", &guessed), 0);
    pms_wp_send_updates();
    ASSERT_EQ(g_pms.count, 2);
    const PmsMessage* first = pms_msg_find(1);
    const PmsMessage* second = pms_msg_find(2);
    EXPECT_STREQ(first->to, "WP");
    EXPECT_STREQ(first->at, "QB7XYZ");
    EXPECT_STREQ(second->to, "WP");
    EXPECT_STREQ(second->at, "QB7ABC");
    EXPECT_STREQ(first->subject, "WP Update");
    std::string body = read("00001");
    EXPECT_NE(body.find("On 231103 Q1DEF/U @ QB7ZZZ.#44.GBR.EU zip ZZ1 Ann Home town\n"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("Q1GHI"), std::string::npos);
    // Sent entries go again only once they change.
    pms_wp_send_updates();
    EXPECT_EQ(g_pms.count, 2);
}

} // namespace

namespace {
TEST_F(WpTest, WpDatFieldsWithControlCharactersReadBackAsSaved) {
    file("WP.DAT", std::string("Q1GHI ? 1 0 0 ? ? ? ? \x14\x14\x14x\n") +
                       "Q1JKL QB7\x01N 5 0 2 QB7ZZZ .#44 ZZ1 Ann Home\x02town\n");
    start();
    ASSERT_EQ(list_count(g_pms_wp), 2);
    EXPECT_EQ(entry("Q1GHI"), "G ?? ? ? x");
    EXPECT_EQ(entry("Q1JKL"), "U QB7ZZZ.#44 Ann ZZ1 Home town");
    ASSERT_EQ(pms_wp_save(), 0);
    std::string saved = read("WP.DAT");
    pms_wp_free();
    pms_wp_load();
    ASSERT_EQ(pms_wp_save(), 0);
    EXPECT_EQ(read("WP.DAT"), saved);
    EXPECT_EQ(list_count(g_pms_wp), 2);
}
} // namespace
