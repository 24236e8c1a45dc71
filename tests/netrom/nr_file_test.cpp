// The saved node file: what a save writes, what a load of it gives back,
// the lines a sysop may write by hand, and a save that cannot complete.
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/log.h"

#include "nr_fixture.h"

namespace nrtest {
namespace {

class NrFile : public NetromTest {
  protected:
    Port* p = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        nr_port(2, 100);
    }
    // Empties the tables as a restart does, keeping the ports.
    void restart() {
        nr_cleanup();
        ASSERT_EQ(nr_init(), 0);
    }
    static int line(const char* text) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", text);
        return node_file_line(buf);
    }
};

TEST_F(NrFile, RoundTripKeepsRoutesSlotsAndDetails) {
    NetromRoute* r = neighbour("Q3NBR", p, 180, 40);
    r->flags |= RTF_AUTOQUAL | RTF_LOCKED;
    r->maxhops = 0x80 | 12;
    Ax25Path path{};
    ax25_addr_from_text(path.dest, "Q3DIG");
    ax25_addr_from_text(path.digis[0], "Q4RPT-3");
    ax25_addr_from_text(path.digis[1], "Q4RPT-11");
    path.count = 2;
    NetromRoute* d = route_find_or_create(&path, p, 120, 0, 3, 2500, 200, 0);
    ASSERT_NE(d, nullptr);
    update("Q3DIG", "DIG", "Q3DIG", p, 120);
    update("Q5FAR", "FAR", "Q3NBR", p, 0, 1, 320, 3);
    NetromNode* far = update("Q5FAR", "FAR", "Q3NBR", p, 150);
    ASSERT_NE(far, nullptr);
    update("Q5LCK", "LCK", "Q3NBR", p, 140, 0, 0, 0, SLOT_LOCKED);
    far->updated = 0x683c3000;
    far->confirmed = 0x683c3100;
    far->originated = 0x683c2000;
    far->features[0] = 0x3F;
    far->features[1] = 0x07;
    far->feature_count = 2;
    far->hops = 3;
    far->ip_addr = 0x2C010203;
    far->ip_bits = 24;
    far->tcp_port = 23;
    std::snprintf(far->locator, sizeof far->locator, "jo01ab");
    std::snprintf(far->qth, sizeof far->qth, "Pay $5 Town");
    ax25_addr_from_text(far->reporter, "Q3NBR");
    node_set_position(far, GeoPos{308520, -5400});
    far->rtt = 42;
    far->sw_type = 7;
    far->info_tt = 300;
    std::snprintf(far->version, sizeof far->version, "503a");
    far->tz_offset = -60;
    far->flags |= NF_TZ;
    // A node learned without an alias.
    NetromNode* bare = update("Q6BARE", "", "Q3NBR", p, 90);
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(bare->alias[0], 0);

    ASSERT_EQ(node_file_save("QNNODES"), 0);
    std::string text = WorkDir::read("QNNODES");
    EXPECT_NE(text.find("ROUTE ADD Q3NBR 1 436 ! 4 3000 236 5000 140 40\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ROUTE ADD Q3DIG 1 120  VIA Q4RPT-3 Q4RPT-11 3 2500 200 5000 15 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NODE ADD FAR:Q5FAR Q3NBR 1 150 $O683c2000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NODE ADD LCK:Q5LCK Q3NBR 1 140 !\n"), std::string::npos) << text;
    // A NODE ADD line without an alias would be refused on the next load.
    EXPECT_EQ(text.find(":Q6BARE"), std::string::npos) << text;
    EXPECT_NE(text.find("QNODE ADD FAR:Q5FAR Q3NBR 1 320 3 $C683c3100 $F3f07 $H3 $I44.1.2.3/24 "
                        "$J23 $Ljo01ab $O683c2000 $NQ3NBR $P308520:-5400 $QPay_&5_Town $R42 $S7 "
                        "$T300 $U683c3000 $V503a $Z-60\n"),
              std::string::npos)
        << text;

    restart();
    ASSERT_EQ(node_file_load("QNNODES"), 0);
    NetromRoute* r2 = route_find_call(addr_of("Q3NBR").data(), 1);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->quality, 180);
    EXPECT_TRUE(r2->flags & RTF_AUTOQUAL);
    EXPECT_TRUE(r2->flags & RTF_LOCKED);
    EXPECT_EQ(r2->link_tt, 40);
    EXPECT_EQ(r2->maxhops, 0x80 | 12);
    NetromRoute* d2 = route_find_call(addr_of("Q3DIG").data(), 1);
    ASSERT_NE(d2, nullptr);
    ASSERT_EQ(d2->addr.count, 2);
    EXPECT_STREQ(ax25_addr_text(d2->addr.digis[1]), "Q4RPT-11");
    ASSERT_NE(d2->axr, nullptr);
    EXPECT_EQ(d2->axr->maxframe, 3);
    EXPECT_EQ(d2->axr->frack, 2500u);
    EXPECT_EQ(d2->axr->paclen, 200);
    NetromNode* f2 = find("Q5FAR");
    ASSERT_NE(f2, nullptr);
    EXPECT_STREQ(f2->alias, "FAR");
    EXPECT_EQ(f2->slots[0].quality, 150);
    EXPECT_TRUE(find("Q5LCK")->slots[0].flags & SLOT_LOCKED);
    EXPECT_EQ(f2->slots[0].trip_time, 320);
    EXPECT_EQ(f2->slots[0].hop_byte, 3);
    EXPECT_EQ(f2->updated, 0x683c3000u);
    EXPECT_EQ(f2->confirmed, 0x683c3100u);
    EXPECT_EQ(f2->originated, 0x683c2000u);
    EXPECT_EQ(f2->feature_count, 2u);
    EXPECT_EQ(f2->features[1], 0x07);
    EXPECT_EQ(f2->ip_addr, 0x2C010203u);
    EXPECT_EQ(f2->ip_bits, 24);
    EXPECT_EQ(f2->tcp_port, 23);
    EXPECT_STREQ(f2->locator, "JO01AB");
    EXPECT_STREQ(f2->qth, "PAY &5 TOWN");
    EXPECT_STREQ(ax25_addr_text(f2->reporter), "Q3NBR");
    EXPECT_TRUE(f2->flags & NF_POSITION);
    EXPECT_EQ(f2->position.lon, -5400);
    EXPECT_EQ(f2->rtt, 42);
    EXPECT_EQ(f2->sw_type, 7);
    EXPECT_EQ(f2->info_tt, 300);
    EXPECT_STREQ(f2->version, "503A");
    EXPECT_TRUE(f2->flags & NF_TZ);
    EXPECT_EQ(f2->tz_offset, -60);
    EXPECT_EQ(find("Q6BARE"), nullptr);
    // Saving again gives the same file.
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    std::string again = WorkDir::read("QNNODES");
    EXPECT_NE(again.find("QNODE ADD FAR:Q5FAR Q3NBR 1 320 3 "), std::string::npos) << again;
    EXPECT_TRUE(WorkDir::exists("QNNODES.BAK"));
}

// A route through eight digipeaters of the longest calls, with every number
// at its largest, comes back whole: its line is longer than a screen's
// width, and the numbers at its end were once read cut short (a maxtt of
// 60000 back as 600).
TEST_F(NrFile, ARouteThroughEveryDigipeaterLoadsBackWhole) {
    Ax25Path path{};
    ax25_addr_from_text(path.dest, "Q3DIGI-15");
    for (int i = 0; i < AX25_MAX_DIGIS; i++) {
        char call[16];
        std::snprintf(call, sizeof call, "Q4RPT%c-%d", 'A' + i, 8 + i);
        ASSERT_TRUE(ax25_addr_from_text(path.digis[i], call)) << call;
    }
    path.count = AX25_MAX_DIGIS;
    NetromRoute* d = route_find_or_create(&path, p, 255, RTF_LOCKED, 127, INT32_MAX, 65535, 0);
    ASSERT_NE(d, nullptr);
    d->maxtt = 60000;
    d->link_tt = 65535;
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    restart();
    ASSERT_EQ(node_file_load("QNNODES"), 0);
    NetromRoute* d2 = route_find_call(addr_of("Q3DIGI-15").data(), 1);
    ASSERT_NE(d2, nullptr) << WorkDir::read("QNNODES");
    ASSERT_EQ(d2->addr.count, AX25_MAX_DIGIS);
    EXPECT_STREQ(ax25_addr_text(d2->addr.digis[7]), "Q4RPTH-15");
    EXPECT_EQ(d2->maxtt, 60000);
    EXPECT_EQ(d2->link_tt, 65535);
    ASSERT_NE(d2->axr, nullptr);
    EXPECT_EQ(d2->axr->frack, static_cast<uint32_t>(INT32_MAX));
    EXPECT_EQ(d2->axr->paclen, 65535);
    // A line longer than any the node writes is refused, not read cut short.
    std::string longer = "ROUTE ADD Q3LONG 1 120 VIA Q4RPT" + std::string(300, ' ') + "3 2500";
    EXPECT_LT(line(longer.c_str()), 0);
}

// A node's details come from neighbours and from a hand-written file: a
// blank or a control character in them must not end the word (or the line)
// early in the saved file, where the rest would be read back as fields of
// their own. A load of what a save wrote saves the same lines again.
TEST_F(NrFile, TextDetailsStayOneWordInTheSavedFile) {
    neighbour("Q3NBR", p, 180, 40);
    update("Q5TXT", "TXT", "Q3NBR", p, 0, 1, 320, 3);
    NetromNode* n = update("Q5TXT", "TXT", "Q3NBR", p, 150);
    ASSERT_NE(n, nullptr);
    std::snprintf(n->locator, sizeof n->locator, "ab $H9");
    std::snprintf(n->version, sizeof n->version, "1 $Z");
    std::snprintf(n->qth, sizeof n->qth, "Town\n$I1.2.3.4\x03");
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    std::string text = WorkDir::read("QNNODES");
    EXPECT_NE(text.find(" $Lab$H9 "), std::string::npos) << text;
    EXPECT_NE(text.find(" $V1$Z"), std::string::npos) << text;
    EXPECT_NE(text.find(" $QTown&I1.2.3.4"), std::string::npos) << text;
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 0x7F)) << static_cast<int>(c);

    restart();
    ASSERT_EQ(node_file_load("QNNODES"), 0);
    NetromNode* m = find("Q5TXT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hops, 0);
    EXPECT_FALSE(m->flags & NF_TZ);
    EXPECT_EQ(m->ip_addr, 0u);
    EXPECT_STREQ(m->locator, "AB$H9");
    EXPECT_STREQ(m->version, "1$Z");
    EXPECT_STREQ(m->qth, "TOWN&I1.2.3.4");

    // A hand-written line with control characters in its words: they are
    // dropped, and the next save writes what was loaded.
    restart();
    neighbour("Q3NBR", p, 180, 40);
    EXPECT_EQ(line("QNODE ADD FAR:Q5FAR Q3NBR 1 320 3 $Ljo01ab\x03 $V5a\x01 $QA\x7f_B"), 0);
    NetromNode* f = find("Q5FAR");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->locator, "JO01AB");
    EXPECT_STREQ(f->version, "5A");
    EXPECT_STREQ(f->qth, "A B");
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    std::string first = WorkDir::read("QNNODES");
    restart();
    ASSERT_EQ(node_file_load("QNNODES"), 0);
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    EXPECT_EQ(WorkDir::read("QNNODES"), first);
}

// An alias may hold a colon (a neighbour's NODES broadcast or NODES ADD
// Q5COL:A:B gives one); the saved "alias:call" word must still load back,
// both from the node's own line and from the one the command typed.
TEST_F(NrFile, AliasWithAColonLoadsBack) {
    neighbour("Q3NBR", p, 180, 40);
    update("Q5COL", "A:B", "Q3NBR", p, 0, 1, 320, 3);
    ASSERT_NE(update("Q5COL", "A:B", "Q3NBR", p, 150), nullptr);
    char* typed[] = {const_cast<char*>("Q5CMD:C:D"), const_cast<char*>("Q3NBR"),
                     const_cast<char*>("1"), const_cast<char*>("140")};
    ASSERT_EQ(node_add_slot_line(4, typed), 0);
    ASSERT_STREQ(find("Q5CMD")->alias, "C:D");
    ASSERT_EQ(node_file_save("QNNODES"), 0);
    std::string text = WorkDir::read("QNNODES");
    EXPECT_NE(text.find("NODE ADD A:B:Q5COL Q3NBR 1 150"), std::string::npos) << text;

    restart();
    ASSERT_EQ(node_file_load("QNNODES"), 0);
    for (auto [call, alias, quality] : {std::tuple{"Q5COL", "A:B", 150}, {"Q5CMD", "C:D", 140}}) {
        NetromNode* n = find(call);
        ASSERT_NE(n, nullptr) << call << "\n" << text;
        EXPECT_STREQ(n->alias, alias);
        EXPECT_EQ(n->slots[0].quality, quality) << call;
    }
    NetromNode* q = find("Q5COL");
    EXPECT_EQ(q->slots[0].trip_time, 320);
    EXPECT_EQ(q->slots[0].hop_byte, 3);
}

TEST_F(NrFile, HandWrittenLines) {
    EXPECT_EQ(line("ROUTE ADD Q3NBR 1 200 ! 4 3000 236 5000 15 100"), 0);
    NetromRoute* r = route_find_call(addr_of("Q3NBR").data(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->flags & RTF_LOCKED);
    EXPECT_EQ(r->axr->maxframe, 4);
    EXPECT_EQ(r->axr->frack, 3000u);
    EXPECT_EQ(r->axr->paclen, 236);
    EXPECT_EQ(r->maxtt, 5000);
    EXPECT_EQ(r->maxhops, 15);
    EXPECT_EQ(r->link_tt, 100);
    // A lower-case QNODE line is a QNODE line.
    EXPECT_EQ(line("qnode add far:q5far q3nbr 1 250 2 $h2 $qsome_place"), 0);
    NetromNode* n = find("Q5FAR");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->slots[0].trip_time, 250);
    EXPECT_EQ(n->hops, 2);
    EXPECT_STREQ(n->qth, "SOME PLACE");
    // A reporter that is no callsign is left out, not kept as one that a
    // save writes and the next load reads back as another (":-5_RPT" as
    // ":" with SSID 5).
    for (const char* reporter : {":-5_RPT-9", "Q3-RPT", "Q3RPT-99", "Q3_RPT"}) {
        SCOPED_TRACE(reporter);
        std::string text = std::string("QNODE ADD FAR:Q5FAR Q3NBR 1 250 2 $N") + reporter;
        EXPECT_EQ(line(text.c_str()), 0);
        EXPECT_EQ(find("Q5FAR")->reporter[0], 0);
    }
    EXPECT_EQ(line("QNODE ADD FAR:Q5FAR Q3NBR 1 250 2 $NQ3RPT-9"), 0);
    EXPECT_STREQ(ax25_addr_text(find("Q5FAR")->reporter), "Q3RPT-9");
    // Refused: an unknown port, a bad callsign, too few fields.
    for (const char* bad : {"ROUTE ADD Q3NBR 9 200", "ROUTE ADD Q3NBR 1",
                            "QNODE ADD X:Q5FAR-99 Q3NBR 1 2 3", "NODE ADD FAR Q3NBR 1 100",
                            // a digipeater saved as a number would not read back as one
                            "ROUTE ADD Q3DIG 1 120  VIA Q4RPT-3 308520: 3 2500 200 5000 15 0",
                            // no callsign at all: saved as a blank, read back as the next field
                            "ROUTE ADD ,Q3DIG 1 120", "ROUTE ADD -5 1 120",
                            "NODE ADD FAR:Q5FAR -3 1 100", "QNODE ADD FAR:Q5FAR -3 1 100 2"})
        EXPECT_EQ(line(bad), -1) << bad;
    EXPECT_EQ(line("; ROUTE ADD Q3XXX 1 200"), 0);
    EXPECT_EQ(route_find_call(addr_of("Q3XXX").data(), 1), nullptr);
}

std::vector<std::string> s_log;
void capture_log(int, int, const char* text) {
    s_log.emplace_back(text);
}

// Lines that would plant a route of their own choosing: each is refused
// whole, with its line number in the log, and the line after it still loads.
TEST_F(NrFile, PoisonedLinesAreRefusedAndTheRestLoads) {
    neighbour("Q3NBR", p, 180);
    LogSink saved_sink = g_log_console_sink;
    uint32_t saved_flags = g_log_flags;
    int32_t saved_level = g_log_systems[LOG_NRL3].level;
    g_log_console_sink = capture_log;
    g_log_flags = 1;
    g_log_systems[LOG_NRL3].level = LVL_WARNING;
    struct Case {
        const char* line;
        const char* node; // a callsign the line must not have entered
    };
    const Case cases[] = {
        {"NODE ADD :Q5EVL Q3NBR 1 255", "Q5EVL"},                 // empty alias
        {"NODE ADD EVIL:Q1NODE Q3NBR 1 255", "Q1NODE"},           // the node itself
        {"NODE ADD EVIL:Q5EVL Q1NODE 1 255", "Q5EVL"},            // itself as neighbour
        {"NODE ADD EVIL:Q5EVL Q3NBR 1 200 Q3NBR 2 300", "Q5EVL"}, // a quality over 255
        {"NODE ADD EVIL:Q5EVL Q3NBR 1 -5", "Q5EVL"},
        {"QNODE ADD EVIL:Q1NODE Q3NBR 1 100 2", "Q1NODE"},
        {"QNODE ADD EVIL:Q5EVL Q1NODE 1 100 2", "Q5EVL"},
        {"ROUTE ADD Q1NODE 1 200 !", "Q1NODE"},
        {"ROUTE ADD Q5EVL 1 -5 ! 4 3000 236", "Q5EVL"},
        {"ROUTE ADD Q5EVL 1 512", "Q5EVL"},
        // Link parameters its fields cannot hold would be saved as others.
        {"ROUTE ADD Q5EVL 1 200 VIA Q4RPT 512", "Q5EVL"},           // maxframe
        {"ROUTE ADD Q5EVL 1 200 4 -1 236", "Q5EVL"},                // frack
        {"ROUTE ADD Q5EVL 1 200 4 3000 70000", "Q5EVL"},            // paclen
        {"ROUTE ADD Q5EVL 1 200 4 3000 236 70000 15 0", "Q5EVL"},   // maxtt
        {"ROUTE ADD Q5EVL 1 200 4 3000 236 5000 15 70000", "Q5EVL"} // link time
    };
    for (const Case& c : cases) {
        s_log.clear();
        WorkDir::write("QNNODES",
                       std::string("; saved\n") + c.line + "\nNODE ADD GOOD:Q5GOOD Q3NBR 1 120\n");
        EXPECT_EQ(node_file_load("QNNODES"), 0);
        EXPECT_EQ(find(c.node), nullptr) << c.line;
        EXPECT_EQ(route_find_call(addr_of(c.node).data(), 1), nullptr) << c.line;
        EXPECT_EQ(s_log.size(), 1u) << c.line;
        EXPECT_TRUE(!s_log.empty() && s_log[0].find("QNNODES line 2 refused") != std::string::npos)
            << c.line;
        NetromNode* good = find("Q5GOOD");
        EXPECT_TRUE(good && good->slots[0].quality == 120) << c.line;
        restart();
        neighbour("Q3NBR", p, 180);
    }
    g_log_console_sink = saved_sink;
    g_log_flags = saved_flags;
    g_log_systems[LOG_NRL3].level = saved_level;
}

TEST_F(NrFile, FailedRenameKeepsTheOldFile) {
    neighbour("Q3NBR", p, 180, 40);
    WorkDir::write("QNNODES", "ROUTE ADD Q3OLD 1 100\n");
    std::filesystem::create_directory("QNNODES.BAK");
    WorkDir::write("QNNODES.BAK/x", "x");
    EXPECT_EQ(node_file_save("QNNODES"), -1);
    EXPECT_EQ(WorkDir::read("QNNODES"), "ROUTE ADD Q3OLD 1 100\n");
    EXPECT_TRUE(WorkDir::exists("QNNODES.TMP"));
    EXPECT_EQ(node_file_load("NOSUCHFILE"), -1);
}

// A trip time raised to the horizon or past it, or a hop count past the
// route's limit: a load would not bring that slot's time back (a slot with
// only its time past the horizon would not be made at all), so the save
// leaves it out, and the save of what was loaded is the same file. The
// slot's quality stays.
TEST_F(NrFile, TimeSlotsALoadWouldRefuseAreNotSaved) {
    struct {
        const char* what;
        std::optional<int> past_horizon; // the trip time less the horizon; none: 330
        int hops_extra;                  // past the route's hops
    } cases[] = {
        {"a trip time past the horizon", 1, 0},
        {"a trip time at the horizon", 0, 0},
        {"more hops than the route allows", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        restart();
        Port* p2 = port_find(2);
        ASSERT_NE(p2, nullptr);
        NetromRoute* nbr = neighbour("Q3NBR", p, 180, 40);
        neighbour("Q3DIG", p2, 120, 40);
        int trip = c.past_horizon ? inp3_horizon() + *c.past_horizon : 330;
        int hops = c.hops_extra ? (nbr->maxhops & 0x1F) + c.hops_extra : 3;
        update("Q5FAR", "FAR", "Q3DIG", p2, 0, 1, 400, 2);
        update("Q5QUA", "QUA", "Q3NBR", p, 150);
        for (const char* dest : {"Q5FAR", "Q5QUA"}) {
            update(dest, dest + 2, "Q3NBR", p, 0, 1, 320, 3);
            update(dest, dest + 2, "Q3NBR", p, 0, 1, trip, hops);
        }
        ASSERT_EQ(node_file_save("QNNODES"), 0);
        std::string text = WorkDir::read("QNNODES");
        size_t far = text.find("QNODE ADD FAR:Q5FAR ");
        ASSERT_NE(far, std::string::npos) << c.what << ":\n" << text;
        std::string far_line = text.substr(far, text.find('\n', far) - far);
        EXPECT_NE(far_line.find(" Q3DIG 2 400 2"), std::string::npos) << c.what << ": " << far_line;
        EXPECT_EQ(far_line.find("Q3NBR"), std::string::npos) << c.what << ": " << far_line;
        EXPECT_NE(text.find("NODE ADD QUA:Q5QUA Q3NBR 1 150\n"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("QNODE ADD QUA:Q5QUA"), std::string::npos) << c.what << ":\n" << text;
        restart();
        ASSERT_EQ(node_file_load("QNNODES"), 0) << c.what;
        ASSERT_EQ(node_file_save("QNNODES"), 0) << c.what;
        EXPECT_EQ(WorkDir::read("QNNODES"), text) << c.what;
    }
}

// An update places a node's slots by what they are worth then; a link time
// that changes afterwards (a neighbour's measurement, a later ROUTE ADD
// line) leaves them in that older order, and of two slots worth the same
// the one placed last goes first. A load places the saved slots afresh, so
// the save writes them as a placement would order them now, best first, and
// the save of what was loaded is the same file.
TEST_F(NrFile, SlotsAreSavedInTheOrderALoadGivesBack) {
    struct Slot {
        const char* via;
        int quality, trip, hops; // a quality of 0: only the time; a trip of 0: only the quality
    };
    struct {
        const char* what;
        Slot first, second; // updated in this order
        int dig_link_tt;    // Q3DIG's link time once both are placed
        const char* node_line;
        const char* qnode_line;
    } cases[] = {
        {"a link time raised after fewer hops won",
         {"Q3DIG", 0, 400, 2},
         {"Q3NBR", 0, 320, 3},
         540,
         nullptr,
         "QNODE ADD FAR:Q5FAR Q3NBR 1 320 3 Q3DIG 2 400 2\n"},
        {"two slots worth the same",
         {"Q3DIG", 0, 400, 2},
         {"Q3NBR", 0, 400, 2},
         40,
         nullptr,
         "QNODE ADD FAR:Q5FAR Q3DIG 2 400 2 Q3NBR 1 400 2\n"},
        {"a timed slot fallen behind a quality one",
         {"Q3NBR", 100, 0, 0},
         {"Q3DIG", 50, 100, 2},
         540,
         "NODE ADD FAR:Q5FAR Q3NBR 1 100 Q3DIG 2 50\n",
         "QNODE ADD FAR:Q5FAR Q3DIG 2 100 2\n"},
    };
    for (const auto& c : cases) {
        restart();
        Port* p2 = port_find(2);
        ASSERT_NE(p2, nullptr);
        neighbour("Q3NBR", p, 180, 40);
        NetromRoute* dig = neighbour("Q3DIG", p2, 120, 40);
        for (const Slot& s : {c.first, c.second}) {
            Port* via = std::string(s.via) == "Q3DIG" ? p2 : p;
            if (s.quality) update("Q5FAR", "FAR", s.via, via, s.quality);
            if (s.trip) update("Q5FAR", "FAR", s.via, via, 0, 1, s.trip, s.hops);
        }
        dig->link_tt = static_cast<uint16_t>(c.dig_link_tt);
        ASSERT_EQ(node_file_save("QNNODES"), 0);
        std::string text = WorkDir::read("QNNODES");
        if (c.node_line) {
            EXPECT_NE(text.find(c.node_line), std::string::npos) << c.what << ":\n" << text;
        }
        EXPECT_NE(text.find(c.qnode_line), std::string::npos) << c.what << ":\n" << text;
        restart();
        ASSERT_EQ(node_file_load("QNNODES"), 0) << c.what;
        ASSERT_EQ(node_file_save("QNNODES"), 0) << c.what;
        EXPECT_EQ(WorkDir::read("QNNODES"), text) << c.what;
    }
}

TEST_F(NrFile, SaveAtObsolescenceFollowsTheCommandLine) {
    neighbour("Q3NBR", p, 180, 40);
    update("Q3NBR", "NBR", "Q3NBR", p, 180);
    uint8_t saved = g_save_nodes;
    g_save_nodes = 0;
    node_obsolescence_timer(nullptr);
    EXPECT_FALSE(WorkDir::exists("QNNODES"));
    g_save_nodes = 1;
    node_obsolescence_timer(nullptr);
    EXPECT_TRUE(WorkDir::exists("QNNODES"));
    g_save_nodes = saved;
}

} // namespace
} // namespace nrtest
