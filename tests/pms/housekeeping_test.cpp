// Settings, the tick and housekeeping: PMS.CFG and the reset to defaults,
// expiry by type, status and age, renumbering with everything that points
// at numbers, the error log as a message, and mail.in imports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_screen.h"
#include "pms/pms_users.h"

namespace {

TEST_F(PmsTest, SettingsAreReadAndEveryOneReturnsToItsDefaultAtReset) {
    struct Setting {
        const char* name;
        int32_t* value;
        int32_t fallback;
        int32_t configured;
    } settings[] = {
        {"AllowKillByPop3", &g_pms_cfg.allow_kill_by_pop3, 0, 1},
        {"AutoRenumber", &g_pms_cfg.auto_renumber, 0, 5000},
        {"ErrorReport", &g_pms_cfg.error_report, 1, 0},
        {"ForwardInterval", &g_pms_cfg.forward_interval, 900, 60},
        {"EnableHATEAOS", &g_pms_cfg.enable_hateoas, 1, 0},
        {"FbbUnprotos", &g_pms_cfg.fbb_unprotos, 0, 1},
        {"FwdKickOnRcv", &g_pms_cfg.fwd_kick_on_rcv, 1, 0},
        {"HousekeepInterval", &g_pms_cfg.housekeep_interval, 24, 6},
        {"MaxAgePR", &g_pms_cfg.max_age_pr, 180, 7},
        {"MaxAgePF", &g_pms_cfg.max_age_pf, 30, 8},
        {"MaxAgePU", &g_pms_cfg.max_age_pu, 0, 9},
        {"MaxAgeB", &g_pms_cfg.max_age_b, 30, 10},
        {"MaxAgeMid", &g_pms_cfg.max_age_mid, 30, 11},
        {"MaxFwdFails", &g_pms_cfg.max_fwd_fails, 3, 12},
        {"MaxFwds", &g_pms_cfg.max_fwds, 3, 13},
        {"MaxUnprotos", &g_pms_cfg.max_unprotos, 100, 14},
        {"ReplaceHash", &g_pms_cfg.replace_hash, 0, 1},
        {"WpFilter", &g_pms_cfg.wp_filter, 0, 1},
    };
    std::string cfg = "# the sysop's settings\r\n";
    for (const Setting& s : settings)
        cfg += std::string(s.name) + " = " + std::to_string(s.configured) + "\r\n";
    cfg += "sysopcallsign=Q1SYS\nWpUpdateTo = wp@qb7xyz,qb7abc\n";
    file("pms.cfg", cfg); // any case
    g_cfg.kill_on_fwd = 1;
    g_cfg.pms_type = 4;
    start();
    for (const Setting& s : settings)
        EXPECT_EQ(*s.value, s.configured) << s.name;
    EXPECT_STREQ(g_pms_cfg.sysop_callsign, "Q1SYS");
    ASSERT_NE(g_pms_cfg.wp_update_to, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(g_pms_cfg.wp_update_to->data), "WP@QB7XYZ");
    EXPECT_TRUE(g_pms_cfg.fbb_features);
    pms_reset();
    for (const Setting& s : settings)
        EXPECT_EQ(*s.value, s.fallback) << s.name;
    EXPECT_STREQ(g_pms_cfg.sysop_callsign, "");
    EXPECT_EQ(g_pms_cfg.wp_update_to, nullptr);
    EXPECT_FALSE(g_pms_cfg.fbb_features);
    EXPECT_EQ(g_cfg.kill_on_fwd, 0);
    EXPECT_EQ(g_cfg.pms_type, 1);
    EXPECT_STREQ(g_pmscall, "");
}

TEST_F(PmsTest, ExpiryGoesByTypeStatusAndAge) {
    file("PMS.CFG", "MaxAgePR=180\nMaxAgePF=30\nMaxAgePU=0\nMaxAgeB=30\n");
    struct Msg {
        const char* type_status;
        int age_days;
        bool kept;
    } msgs[] = {
        {"PR", 179, true}, {"PR", 180, false}, {"PF", 29, true},  {"PF", 30, false},
        {"PN", 999, true}, {"P$", 999, true},  {"PH", 999, true}, {"PD", 999, true},
        {"PX", 999, true}, {"BN", 29, true},   {"BN", 30, false}, {"BH", 31, false},
        {"B$", 31, false}, {"EF", 31, false},
    };
    unsigned n = 0;
    for (const Msg& m : msgs) {
        n++;
        long received = static_cast<long>(T0) - m.age_days * 86400L;
        message_file(n,
                     std::to_string(n) + " " + m.type_status + " Q1ABC " +
                         std::to_string(received) + " Q1DEF@QB7XYZ",
                     "old");
    }
    start();
    pms_housekeeping();
    n = 0;
    for (const Msg& m : msgs) {
        n++;
        EXPECT_EQ(pms_msg_find(n) != nullptr, m.kept) << m.type_status << " " << m.age_days;
        char name[16];
        std::snprintf(name, sizeof name, "%05u", n);
        EXPECT_EQ(exists(name), m.kept) << name;
    }
}

TEST_F(PmsTest, HousekeepingComesOneIntervalAfterTheFirstTickAndNotDuringActivity) {
    message_file(1, "1 BN Q1ABC 1 ALL@WW", "ancient");
    start();
    pms_tick();
    ASSERT_NE(pms_msg_find(1), nullptr);
    g_node_time = T0 + 24 * 3600 - 1;
    pms_tick();
    ASSERT_NE(pms_msg_find(1), nullptr);
    g_node_time = T0 + 24 * 3600;
    g_pms.activity = 1;
    pms_tick();
    ASSERT_NE(pms_msg_find(1), nullptr);
    g_pms.activity = 0;
    pms_tick();
    EXPECT_EQ(pms_msg_find(1), nullptr);
}

struct RenumberTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        file("PMS.CFG", "AutoRenumber=1000\nErrorReport=0\n");
        for (unsigned n = 995; n <= 1005; n++)
            message_file(n, std::to_string(n) + " P$ Q1ABC " + std::to_string(T0) + " Q1DEF@QB7XYZ",
                         "msg " + std::to_string(n));
        file("USERS.DAT",
             "Q1DEF 1700000000 3 25 1003 0 0 0 60\nQ1GHI 1700000000 1 25 2000 0 0 0\n");
        file("HELD.DAT", "1001 Matched [L]\n");
    }
    void queue_jobs() {
        for (unsigned n : {1000u, 1004u})
            pms_fwd_enqueue(pms_msg_find(n), "QB7AAA", PMS_QUEUE_PARTNER);
    }
    static std::vector<unsigned> jobs() {
        std::vector<unsigned> out;
        for (const PmsFwdJob* j = pms_fwd_queue_find("QB7AAA", 0)->jobs; j; j = list_next(j))
            out.push_back(j->number);
        return out;
    }
};

TEST_F(RenumberTest, StoreBecomesOneToNWithJobsHeldEntriesAndUsersFollowing) {
    start();
    queue_jobs();
    pms_housekeeping();
    for (unsigned n = 1; n <= 11; n++) {
        const PmsMessage* m = pms_msg_find(n);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_EQ(std::string(m->subject), "msg " + std::to_string(994 + n));
        char name[16];
        std::snprintf(name, sizeof name, "%05u", n);
        EXPECT_EQ(read(name).rfind(std::to_string(n) + " P$ Q1ABC", 0), 0u) << name;
    }
    EXPECT_FALSE(exists("00995"));
    EXPECT_FALSE(exists("01005"));
    EXPECT_EQ(g_pms.highest, 11);
    EXPECT_EQ(jobs(), (std::vector<unsigned>{6, 10}));
    ASSERT_NE(g_pms_held, nullptr);
    EXPECT_EQ(g_pms_held->number, 7);
    EXPECT_EQ(read("HELD.DAT"), "7 Matched [L]\n");
    // The first new number at or after the old last-listed one; a number
    // beyond the store stays.
    EXPECT_EQ(read("USERS.DAT"),
              "Q1DEF 1700000000 3 25 9 0 0 0 60\nQ1GHI 1700000000 1 25 2000 0 0 0 0\n");
    // The next message follows the new highest number.
    PmsMessage* m = post("Q1DEF");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 12);
}

TEST_F(RenumberTest, AMessageThatCannotBeReadOrWrittenStopsItKeepingItsFile) {
    std::filesystem::create_directory("PMS/00004.tmp"); // the rewrite of 998 cannot be made
    start();
    queue_jobs();
    pms_renumber();
    for (unsigned n : {1u, 2u, 3u, 998u, 999u, 1005u})
        EXPECT_NE(pms_msg_find(n), nullptr) << n;
    EXPECT_TRUE(exists("00998"));
    EXPECT_FALSE(exists("00004"));
    EXPECT_FALSE(exists("00995"));
    EXPECT_EQ(g_pms.highest, 1005);
    EXPECT_EQ(jobs(), (std::vector<unsigned>{1000, 1004}));
    std::filesystem::remove("PMS/00004.tmp");
    std::remove("PMS/01000");
    pms_renumber();
    // 998 and 999 move; 1000 cannot be read, so 1000..1005 stay.
    EXPECT_NE(pms_msg_find(5), nullptr);
    EXPECT_EQ(pms_msg_find(6), nullptr);
    EXPECT_NE(pms_msg_find(1000), nullptr);
    EXPECT_EQ(g_pms.highest, 1005);
}

TEST_F(PmsTest, ErrorLogBecomesAMessageForTheSysop) {
    file("PMS.CFG", "SysopCallsign=Q1SYS\n");
    file("PmsErrMsg", "14/11/23 22:13:20 Msg 4 no match in DISTRIB.SYS\n");
    start();
    pms_housekeeping();
    const PmsMessage* m = pms_msg_find(1);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->to, "Q1SYS");
    EXPECT_STREQ(m->from, "SYSTEM");
    EXPECT_EQ(std::string(m->subject).rfind("Error Log ", 0), 0u);
    EXPECT_NE(read("00001").find("Msg 4 no match in DISTRIB.SYS\n"), std::string::npos);
    EXPECT_FALSE(exists("PmsErrMsg"));
    EXPECT_EQ(pms_count_unread("Q1SYS"), 1);
}

TEST_F(PmsTest, MailInIsImportedAndAnUnfinishedMessageWaitsForItsEnd) {
    start();
    file("mail.in",
         "junk before\nSP Q1DEF @ QB7NOD < Q1ABC $111_Q1ABC\r\nfirst\r\nline one\r\n/EX\r\n"
         "SB ALL @ WW < Q1ABC $222_Q1ABC\nsecond\nhalf a ");
    pms_tick();
    ASSERT_EQ(g_pms.count, 1);
    const PmsMessage* m = pms_msg_find(1);
    EXPECT_STREQ(m->subject, "first");
    EXPECT_STREQ(m->mid, "111_Q1ABC");
    EXPECT_EQ(m->status, 'N');
    EXPECT_NE(read("00001").find("\nline one\n"), std::string::npos);
    EXPECT_EQ(read("mail.in"), "SB ALL @ WW < Q1ABC $222_Q1ABC\nsecond\nhalf a ");
    pms_tick();
    EXPECT_EQ(g_pms.count, 1);
    std::ofstream("PMS/mail.in", std::ios::app) << "message\n/ex\n";
    pms_tick();
    ASSERT_EQ(g_pms.count, 2);
    EXPECT_STREQ(pms_msg_find(2)->subject, "second");
    EXPECT_EQ(pms_msg_find(2)->type, 'B');
    EXPECT_NE(read("00002").find("\nhalf a message\n"), std::string::npos);
    EXPECT_FALSE(exists("mail.in"));
    char path[PMS_PATH_MAX];
    EXPECT_EQ(pms_import_file(pms_path(path, sizeof path, "none.in"), 0), -10);
    // A proposal without a sender is no message: its header line would
    // not read back.
    file("mail.in", "SP Q1DEF @ QB7NOD <\nfirst\nline one\n/EX\n");
    pms_tick();
    EXPECT_EQ(g_pms.count, 2);
    EXPECT_FALSE(exists("mail.in"));
}

} // namespace
