// Routing by DISTRIB.SYS, what counts as local, address completion from the
// white pages, and the forward queues routing fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_route.h"
#include "pms/pms_wp.h"

namespace {

struct RouteTest : PmsTest {
    unsigned next_number = 100;

    PmsMessage* message(const char* type, const char* to, const char* at, int32_t size = 100,
                        const char* origin = nullptr) {
        PmsMessage* m = pms_msg_new();
        pms_msg_fill(m, type, to, at, "Q1ABC", nullptr, origin);
        m->number = static_cast<uint16_t>(next_number++);
        m->size = size;
        m->status = '$';
        made.push_back(m);
        return m;
    }
    std::vector<PmsMessage*> made;
    void TearDown() override {
        for (PmsMessage* m : made)
            pms_msg_free(m);
        PmsTest::TearDown();
    }
    // The queues (type:call, sorted) holding a job for the message.
    static std::string queues_of(const PmsMessage* m) {
        std::vector<std::string> found;
        for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q))
            if (pms_fwd_job_find(q, m->number))
                found.push_back(std::to_string(q->type) + ":" + q->call);
        std::sort(found.begin(), found.end());
        std::string out;
        for (const std::string& f : found)
            out += (out.empty() ? "" : " ") + f;
        return out;
    }
};

TEST_F(RouteTest, DistribLinesPickPartnersByTypeAddressOriginAndSize) {
    file("distrib.sys", "; type to at neighbour [size]\n"
                        "P * *.GBR.EU QB7AAA\n"
                        "P * * QB7BBB\n"
                        "B * * QB7AAA-1\n"
                        "B ^TEST * QB7ZZZ\n"
                        "B * WW QB7BBB 5000\n"
                        "B * WW QB7CCC\n");
    file("FWD.SYS", "@QB7NWB-1 F\n*\n*\nC 1 QB7NWB-1\n-\n");
    start();
    struct Case {
        const char *type, *to, *at;
        int32_t size;
        const char* origin;
        const char* queues;
    } cases[] = {
        // A personal message goes to the first line that takes it.
        {"P", "Q1DEF", "QB7XYZ.#23.GBR.EU", 100, nullptr, "0:QB7AAA"},
        {"P", "Q1DEF", "QB7XYZ.#08.DEU.EU", 100, nullptr, "0:QB7BBB"},
        // A bulletin to every line until a don't-forward line matches.
        {"B", "ALL", "WW", 100, nullptr, "0:QB7AAA-1 0:QB7BBB 0:QB7CCC"},
        {"B", "TEST", "WW", 100, nullptr, "0:QB7AAA-1"},
        // Never back where it came from, whatever SSID the line names.
        {"B", "ALL", "WW", 100, "qb7aaa", "0:QB7BBB 0:QB7CCC"},
        // A line with a maximum size does not take a larger message.
        {"B", "ALL", "WW", 6000, nullptr, "0:QB7AAA-1 0:QB7CCC"},
        // Node addresses go into node queues, unless FWD.SYS has the node
        // as a forwarding partner, which then takes it.
        {"P", "Q1DEF", "QB7ABC-7", 100, nullptr, "1:QB7ABC-7"},
        {"P", "QB7NWB", "QB7NWB-1", 100, nullptr, "0:QB7NWB-1"},
        {"P", "Q1DEF", "", 100, nullptr, ""},
        {"P", "SYSOP", "QB7NOD", 100, nullptr, ""},
    };
    for (const Case& c : cases) {
        PmsMessage* m = message(c.type, c.to, c.at, c.size, c.origin);
        pms_route(m, LOG_PMS, 0);
        EXPECT_EQ(queues_of(m), c.queues) << c.type << " " << c.to << " @ " << c.at;
    }
    // Routing a message again adds no second job.
    PmsMessage* m = message("P", "Q1DEF", "QB7XYZ.#23.GBR.EU");
    pms_route(m, LOG_PMS, 0);
    pms_route(m, LOG_PMS, 0);
    EXPECT_EQ(pms_fwd_queue_pending("QB7AAA", PMS_QUEUE_PARTNER), 2);
    // Only messages awaiting forwarding are routed.
    PmsMessage* read = message("P", "Q1DEF", "QB7XYZ.#08.DEU.EU");
    read->status = 'R';
    pms_route(read, LOG_PMS, 0);
    EXPECT_EQ(queues_of(read), "");
}

TEST_F(RouteTest, UnroutedMessagesAreReportedToTheSysopAndListed) {
    file("DISTRIB.SYS", "B * WW QB7AAA\n");
    start();
    PmsMessage* m = message("P", "Q1DEF", "QB7XYZ.#08.DEU.EU");
    pms_route(m, LOG_PMS, 0);
    EXPECT_NE(read("PmsErrMsg").find("Msg 100 no match in DISTRIB.SYS"), std::string::npos);
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, "hello\n", 7);
    for (const char* at : {"EU", "eu", "WW", "QNNET"})
        ASSERT_EQ(pms_create_message(std::strcmp(at, "QNNET") ? 'B' : 'P', "ALL", at, "Q1ABC", "s",
                                     text, 0),
                  0);
    mbuf_free_chain(&text);
    Mbuf* list = nullptr;
    ASSERT_EQ(pms_unroutable_list(&list), 0);
    std::vector<std::string> lines = lines_of(list);
    mbuf_free_chain(&list);
    EXPECT_EQ(lines, (std::vector<std::string>{"B EU"}));
}

TEST_F(RouteTest, LocalMeansTheFirstAddressElementIsThisMailbox) {
    g_pmscall[0] = 0;
    std::snprintf(g_pmscall, sizeof g_pmscall, "QB7X-2");
    std::snprintf(g_pmsalias, sizeof g_pmsalias, "XBBS");
    start();
    struct Case {
        const char* at;
        int local;
    } cases[] = {
        {"", 1},       {"QB7X", 1},       {"qb7x.#23.gbr.eu", 1}, {"XBBS", 1},
        {"QB7XYZ", 0}, {"QB7XYZ.#23", 0}, {"QB7X-1", 0},          {"XBBSX.EU", 0},
    };
    for (const Case& c : cases) {
        PmsMessage* m = message("P", "Q1DEF", c.at);
        EXPECT_EQ(pms_msg_is_local(m), c.local) << c.at;
        EXPECT_EQ(pms_msg_initial_status(m), c.local ? 'N' : '$') << c.at;
    }
    g_pmsalias[0] = 0;
}

TEST_F(RouteTest, UserAddressesAreCompletedFromTheWhitePages) {
    start();
    PmsWpUpdate home{"U", "QB7XYZ", ".#23.GBR.EU", nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(pms_wp_update("Q1DEF", &home), 0);
    PmsWpUpdate bare{"U", "QB7UVW", "", nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(pms_wp_update("QB7UVW", &home), 0);
    PmsWpEntry* e = pms_wp_find("QB7UVW");
    pms_wp_apply(e, &bare);
    struct Case {
        const char *to, *at, *completed;
    } cases[] = {
        {"Q1DEF", "", "QB7XYZ.#23.GBR.EU"},      // home mailbox and its route
        {"Q1GHI", "", ""},                       // nobody knows where
        {"Q1DEF", "QB7NOD", ""},                 // this mailbox: no at at all
        {"Q1GHI", "Q1DEF", "QB7XYZ.#23.GBR.EU"}, // a bare call's route
        {"Q1GHI", "QB7UVW", "QB7UVW"},           // known without a route
        {"Q1GHI", "QB7ABC.#23", "QB7ABC.#23"},   // already hierarchical
    };
    for (const Case& c : cases) {
        PmsMessage* m = message("P", c.to, c.at);
        pms_address_complete(m);
        EXPECT_STREQ(m->at, c.completed) << c.to << " @ " << c.at;
    }
    PmsMessage* b = message("B", "Q1DEF", "");
    pms_address_complete(b);
    EXPECT_STREQ(b->at, "");
}

TEST_F(RouteTest, WhitePagesMessagePassingThroughIsForwardedNotRead) {
    file("DISTRIB.SYS", "P WP * QB7AAA\n");
    start();
    std::string lines = "On 231110 Q1DEF/U @ QB7XYZ.#23.GBR.EU zip 12345 John Smalltown\n";
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, lines.c_str(), static_cast<int>(lines.size()) + 1);
    ASSERT_EQ(pms_create_message('P', "WP", "QB7XYZ", "Q1ABC", "WP Update", text, 0), 0);
    ASSERT_EQ(pms_create_message('P', "WP", nullptr, "Q1ABC", "WP Update", text, 0), 0);
    mbuf_free_chain(&text);
    const PmsMessage* transit = pms_msg_find(1);
    const PmsMessage* local = pms_msg_find(2);
    EXPECT_EQ(transit->status, '$');
    EXPECT_EQ(pms_fwd_queue_pending("QB7AAA", PMS_QUEUE_PARTNER), 1);
    EXPECT_EQ(local->status, 'R');
    const PmsWpEntry* e = pms_wp_find("Q1DEF");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->home, "QB7XYZ");
    EXPECT_STREQ(e->route, ".#23.GBR.EU");
    EXPECT_STREQ(e->name, "John");
}

} // namespace
