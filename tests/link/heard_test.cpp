// Heard lists: the update rules, the MHEARD and MHCLEAR listings, the
// MHEARD.SYS round trip, the node-wide list's bound, the JSON and HTML forms,
// and the SEND and AXTEST user senders.
#include <gtest/gtest.h>

#include "support/work_dir.h"
#include "base/json.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/ax25_rx.h"
#include "link/heard.h"
#include "node_cmd_fixture.h"
#include "platform/platform.h"

using namespace ax25test;

namespace {

// A frame whose digipeater list may mark repeated hops with "*".
Bytes via_frame(const char* from, const char* digis, uint8_t pid = 0xF0, const char* text = "x") {
    std::string plain;
    std::vector<int> used;
    int index = 0;
    for (const char* c = digis ? digis : ""; *c; c++) {
        if (*c == '*')
            used.push_back(index);
        else
            plain += *c;
        if (*c == ',') index++;
    }
    Bytes f = ui_frame(from, "Q9DST", pid, text, digis ? plain.c_str() : nullptr);
    for (int i : used)
        f[14 + 7 * i + 6] |= AX25_SSID_CH;
    return f;
}

class Heard : public NodeCommands {
  protected:
    Port* one = nullptr;
    Port* two = nullptr;
    void SetUp() override {
        NodeCommands::SetUp();
        g_mode = 0;
        one = add_port(1, 0);
        two = add_port(2, 1, "Q1NODE-2");
        for (Port* p : {one, two}) {
            p->flags |= PORT_MHEARD;
            p->mhsize = 15;
        }
    }
    void TearDown() override {
        mh_all_free();
        NodeCommands::TearDown();
    }
    void hear(Port* p, const Bytes& f) { ax25_input(p, f.data(), static_cast<int>(f.size())); }
    // "CALL/VIA/flags/frames" of each used slot, newest first.
    std::vector<std::string> slots(Port* p) {
        std::vector<std::string> out;
        int n;
        const MhPortEntry* e = mh_port_slots(p, &n);
        for (int i = 0; e && i < n && e[i].frames > 0; i++) {
            std::string s = ax25_addr_text(e[i].call);
            s += "/";
            s += e[i].via[0] ? ax25_addr_text(e[i].via) : "-";
            s += "/" + std::to_string(e[i].flags) + "/" + std::to_string(e[i].frames);
            out.push_back(s);
        }
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_F(Heard, UpdateRulesFollowMhflags) {
    struct Case {
        const char* name;
        uint8_t mhflags;
        std::vector<Bytes> frames;
        V expect;
    } cases[] = {
        {"direct", 0xFF, {via_frame("Q3ABC", nullptr)}, {"Q3ABC/-/0/1"}},
        {"direct not recorded without 0x01", 0xFE, {via_frame("Q3ABC", nullptr)}, {}},
        {"repeated: digi and sender",
         0xFF,
         {via_frame("Q3ABC", "Q5DIG*")},
         {"Q3ABC/Q5DIG/1/1", "Q5DIG/-/2/1"}},
        {"the last repeater is the via",
         0xFF,
         {via_frame("Q3ABC", "Q5DIG*,Q6DIG*,Q7DIG")},
         {"Q3ABC/Q6DIG/1/1", "Q6DIG/-/2/1"}},
        {"generic aliases are no digipeaters",
         0xFF,
         {via_frame("Q3ABC", "WIDE2*"), via_frame("Q3ABC", "RELAY*")},
         {"Q3ABC/RELAY/1/1", "Q3ABC/WIDE2/1/1"}},
        {"digipeated senders need 0x04", 0xFB, {via_frame("Q3ABC", "Q5DIG*")}, {"Q5DIG/-/2/1"}},
        {"one slot for all vias",
         0xF5,
         {via_frame("Q3ABC", "Q5DIG*"), via_frame("Q3ABC", "Q6DIG*")},
         {"Q3ABC/Q6DIG/1/2"}},
        {"one slot per via",
         0xFD,
         {via_frame("Q3ABC", "Q5DIG*"), via_frame("Q3ABC", "Q6DIG*")},
         {"Q3ABC/Q6DIG/1/1", "Q3ABC/Q5DIG/1/1"}},
        {"direct and via are separate",
         0xFD,
         {via_frame("Q3ABC", nullptr), via_frame("Q3ABC", "Q5DIG*")},
         {"Q3ABC/Q5DIG/1/1", "Q3ABC/-/0/1"}},
        {"protocol flags",
         0xFF,
         {via_frame("Q3ABC", nullptr, 0xCF), via_frame("Q3ABC", nullptr, 0xCC),
          via_frame("Q3ABC", nullptr, 0xCD)},
         {"Q3ABC/-/112/3"}},
        {"not repeated yet: heard direct", 0xFF, {via_frame("Q3ABC", "Q5DIG")}, {"Q3ABC/-/0/1"}},
    };
    for (Case& c : cases) {
        mh_port_clear(one);
        one->mhflags = c.mhflags;
        for (const Bytes& f : c.frames)
            hear(one, f);
        EXPECT_EQ(slots(one), c.expect) << c.name;
    }
}

TEST_F(Heard, FullListReusesTheOldestSlotAndKeepsNewestFirst) {
    ASSERT_EQ(mh_port_resize(one, 2), 0);
    hear(one, via_frame("Q3AAA", nullptr));
    hear(one, via_frame("Q3BBB", nullptr));
    hear(one, via_frame("Q3AAA", nullptr));
    EXPECT_EQ(slots(one), (V{"Q3AAA/-/0/2", "Q3BBB/-/0/1"}));
    hear(one, via_frame("Q3CCC", nullptr));
    EXPECT_EQ(slots(one), (V{"Q3CCC/-/0/1", "Q3AAA/-/0/2"}));
    // The node-wide list keeps every (port, call, via) ever heard.
    EXPECT_EQ(mh_all_count(), 3);
    uint8_t b[7];
    ax25_addr_from_text(b, "Q3BBB");
    ASSERT_NE(mh_find(1, b, nullptr), nullptr);
    EXPECT_EQ(mh_find(1, b, nullptr)->frames, 1u);
    EXPECT_EQ(mh_find(2, b, nullptr), nullptr);
}

TEST_F(Heard, NodeWideListIsBounded) {
    uint8_t call[7];
    for (int i = 0; i < MH_ALL_MAX + 50; i++) {
        char text[10];
        std::snprintf(text, sizeof text, "Q%c%04d", 'A' + i % 20, i % 10000);
        ASSERT_EQ(ax25_addr_from_text(call, text), 1);
        mh_update(one, call, 0, nullptr, nullptr);
    }
    EXPECT_EQ(mh_all_count(), MH_ALL_MAX);
    // The most recent station is found through the index.
    EXPECT_NE(mh_find(1, call, nullptr), nullptr);
}

// When the node-wide list is full a new station takes the record heard
// longest ago: loaded records by their saved times first, then stations in
// the order last heard (a station heard again is kept).
TEST_F(Heard, FullNodeWideListReusesTheRecordHeardLongestAgo) {
    auto call_of = [](int i) {
        static uint8_t call[7];
        char text[10];
        std::snprintf(text, sizeof text, "Q%c%04d", 'A' + i % 20, i);
        ax25_addr_from_text(call, text);
        return call;
    };
    auto present = [&](int i) { return mh_find(1, call_of(i), nullptr) != nullptr; };
    MhPortEntry loaded{};
    loaded.frames = 1;
    const int k_loaded[][2] = {{9001, 1000}, {9002, 500}}; // station, last heard
    for (const auto& l : k_loaded) {
        std::memcpy(loaded.call, call_of(l[0]), 7);
        loaded.first_heard = loaded.last_heard = static_cast<uint32_t>(l[1]);
        mh_all_add(1, loaded);
    }
    for (int i = 0; i < MH_ALL_MAX - 2; i++)
        mh_update(one, call_of(i), 0, nullptr, nullptr);
    mh_update(one, call_of(0), 0, nullptr, nullptr); // heard again: now the newest
    ASSERT_EQ(mh_all_count(), MH_ALL_MAX);
    const struct {
        int newcomer;
        int gone;
    } k_steps[] = {{8001, 9002}, {8002, 9001}, {8003, 1}, {8004, 2}};
    for (const auto& step : k_steps) {
        mh_update(one, call_of(step.newcomer), 0, nullptr, nullptr);
        EXPECT_TRUE(present(step.newcomer)) << step.newcomer;
        EXPECT_FALSE(present(step.gone)) << step.newcomer << " should replace " << step.gone;
    }
    EXPECT_TRUE(present(0));
    EXPECT_TRUE(present(3));
    EXPECT_EQ(mh_all_count(), MH_ALL_MAX);
}

TEST_F(Heard, MheardListingsAndMhclear) {
    two->flags &= ~PORT_MHEARD;
    hear(one, via_frame("Q3ABC", nullptr, 0xCF));
    hear(one, via_frame("Q3DEF-2", "Q5DIG*"));
    int n;
    const MhPortEntry* e = mh_port_slots(one, &n);
    ASSERT_NE(e, nullptr);
    std::string when = util_fmt_ddmm_hhmm(static_cast<time_t>(e[0].last_heard));
    std::string one_frame = "     1 "; // six columns and a blank
    std::string list = "Heard list for port 1:\r\r"
                       "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r"
                       "Q3DEF-2   " +
                       when + " " + one_frame +
                       " Q5DIG          \r"
                       "Q5DIG     " +
                       when + " " + one_frame +
                       "           D    \r"
                       "Q3ABC     " +
                       when + " " + one_frame +
                       "            N   \r"
                       "(End of list)\r";
    EXPECT_EQ(run("MHEARD 1"), list);
    EXPECT_EQ(run("MH 0"), "MHeard available on the following ports: 1\r");
    EXPECT_EQ(run("MH 9"), "Invalid port\r");
    EXPECT_EQ(run("MH 2"), "MH not enabled on port 2\r");
    std::string all = run("MH ALL");
    EXPECT_EQ(all.rfind("Heard list for all ports:\r\rPort Callsign  Date  Time  Frames  Via       "
                        "Type     Position\r"
                        "  1  Q3DEF-2   ",
                        0),
              0u)
        << all;
    EXPECT_EQ(run("MHCLEAR 9"), "Invalid port\r");
    EXPECT_EQ(run("MHCLEAR 1"), "Ok\r");
    EXPECT_EQ(run("MHEARD 1"), "Heard list for port 1:\r\r(End of list)\r");
    EXPECT_EQ(run("MH ALL"), "Heard list for all ports:\r\r(End of list)\r");
    EXPECT_EQ(mh_all_count(), 3) << "MHCLEAR leaves the node-wide list";
    two->flags &= ~PORT_MHEARD;
    one->flags &= ~PORT_MHEARD;
    EXPECT_EQ(run("MH 0"), "(none)\r");
}

TEST_F(Heard, MergedListIsNewestFirstAcrossPorts) {
    MhItem items[3];
    uint8_t c[7];
    for (const char* call : {"Q3AAA", "Q3BBB"}) {
        ax25_addr_from_text(c, call);
        mh_update(one, c, 0, nullptr, nullptr);
    }
    ax25_addr_from_text(c, "Q3CCC");
    mh_update(two, c, 0, nullptr, nullptr);
    one->mh_slots[1].last_heard -= 20; // Q3AAA oldest
    two->mh_slots[0].last_heard -= 10;
    ASSERT_EQ(mh_collect(items, 3), 3);
    EXPECT_STREQ(ax25_addr_text(items[0].entry->call), "Q3BBB");
    EXPECT_STREQ(ax25_addr_text(items[1].entry->call), "Q3CCC");
    EXPECT_EQ(items[1].port, 2);
    EXPECT_STREQ(ax25_addr_text(items[2].entry->call), "Q3AAA");
    ASSERT_EQ(mh_collect(items, 2), 2);
    EXPECT_STREQ(ax25_addr_text(items[1].entry->call), "Q3CCC");
}

TEST_F(Heard, MheardSysRoundTripAndBadLines) {
    WorkDir dir;
    hear(one, via_frame("Q3ABC", nullptr, 0xCC));
    hear(one, via_frame("Q3DEF-2", "Q5DIG*"));
    hear(two, via_frame("Q3GHI", nullptr));
    two->mhflags &= static_cast<uint8_t>(~MHF_SAVE);
    V before = slots(one);
    mh_save();
    std::string text = WorkDir::read("MHEARD.SYS");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "port 2 is not saved";
    EXPECT_EQ(text.find("2 Q3GHI"), std::string::npos);
    mh_port_clear(one);
    mh_all_free();
    // Lines the loader must skip, then a long line.
    WorkDir::write("MHEARD.SYS", text +
                                     "1 Q3XYZ 0 0 5f5e1000 5f5e1000 - 0 0\n" // no frames
                                     "0 Q3XYZ 0 1 5f5e1000 5f5e1000 - 0 0\n" // port 0
                                     "9 Q3XYZ 0 1 5f5e1000 5f5e1000 - 0 0\n" // no such port
                                     "1 Q3XYZ 0 1 zz 5f5e1000 - 0 0\n"       // bad time
                                     "1 bad!call 0 1 5f5e1000 5f5e1000 - 0 0\n" +
                                     std::string(400, 'x') + "\n");
    mh_load();
    EXPECT_EQ(slots(one), before);
    EXPECT_EQ(mh_all_count(), 3);
    int n;
    const MhPortEntry* e = mh_port_slots(one, &n);
    EXPECT_NE(e[0].first_heard, 0u);
    // A missing file is no error.
    std::filesystem::remove("MHEARD.SYS");
    mh_load();
    EXPECT_EQ(mh_all_count(), 3);
}

TEST_F(Heard, BlankCallsignsNeverTurnIntoShiftedLines) {
    WorkDir dir;
    // From a blank source, and from Q3DEF via a blank digipeater: both are
    // heard. A blank call prints as nothing, so written as it is the line
    // would lose a field and load as station "0" with the wrong counts.
    Bytes blank_source = via_frame("Q3ABC", nullptr);
    for (int k = 7; k < 13; k++) blank_source[k] = ' ' << 1;
    Bytes blank_digi = via_frame("Q3DEF", "Q5DIG*");
    for (int k = 14; k < 20; k++) blank_digi[k] = ' ' << 1;
    blank_digi[20] &= static_cast<uint8_t>(~AX25_SSID_MASK);
    hear(one, blank_source);
    hear(one, blank_digi);
    ASSERT_EQ(slots(one).size(), 2u);
    mh_save();
    std::string text = WorkDir::read("MHEARD.SYS");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("1 Q3DEF 1 1 ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" - 0 0\n")) << "the blank via is written as none: " << text;

    // Lines naming a blank call or via ("," reads as six blanks) are skipped.
    mh_port_clear(one);
    mh_all_free();
    WorkDir::write("MHEARD.SYS", "1 , 0 1 5f5e1000 5f5e1000 - 0 0\n"
                                 "1 Q3XYZ 0 1 5f5e1000 5f5e1000 , 0 0\n"
                                 "1 Q3ABC 0 1 5f5e1000 5f5e1000 - 0 0\n");
    mh_load();
    EXPECT_EQ(slots(one), (V{"Q3ABC/-/0/1"}));
}

TEST_F(Heard, JsonAndHtml) {
    hear(one, via_frame("Q3ABC", nullptr, 0xCF));
    hear(one, via_frame("Q3DEF", "Q5DIG*"));
    JsonNode* tree = nullptr;
    ASSERT_EQ(mh_json(&tree, "1"), 0);
    std::string json = json_text(tree);
    int n;
    const MhPortEntry* e = mh_port_slots(one, &n);
    std::string iso = util_fmt_iso8601(static_cast<time_t>(e[0].last_heard));
    EXPECT_NE(json.find("\"callsign\": \"Q3DEF\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"heardVia\": \"Q5DIG\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"isDigipeater\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"hasNetrom\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lastHeard\": \"" + iso + "\""), std::string::npos) << json;
    EXPECT_EQ(iso.back(), 'Z');

    ASSERT_EQ(ax25_api_get(&tree, 2, nullptr), 0);
    EXPECT_NE(json_text(tree).find("/api/v1/ax25/mheard"), std::string::npos);
    char seg0[] = "api", seg1[] = "ax25", seg2[] = "nothing";
    char* segs[] = {seg0, seg1, seg2};
    EXPECT_EQ(ax25_api_get(&tree, 3, segs), -10);
    char mheard[] = "MHEARD", onelist[] = "onelist";
    char* mh_segs[] = {seg0, seg1, mheard, onelist};
    ASSERT_EQ(ax25_api_get(&tree, 4, mh_segs), 0);
    EXPECT_NE(json_text(tree).find("\"callsign\": \"Q3ABC\""), std::string::npos);

    // The links of a port, with their status.
    ASSERT_EQ(l2_init(), 0);
    Ax25Header block{};
    ax25_addr_from_text(block.dest, "Q3ABC");
    ax25_addr_from_text(block.source, "Q1NODE-1");
    Ax25Link* link = l2_link_new(two, &block, 1);
    ASSERT_NE(link, nullptr);
    char links[] = "links";
    char* link_segs[] = {seg0, seg1, links};
    ASSERT_EQ(ax25_api_get(&tree, 3, link_segs, 2), 0);
    std::string on_two = json_text(tree);
    EXPECT_NE(on_two.find("\"remote\": \"Q3ABC\""), std::string::npos) << on_two;
    EXPECT_NE(on_two.find("\"@type\": \"LinkStatus\""), std::string::npos) << on_two;
    ASSERT_EQ(ax25_api_get(&tree, 3, link_segs, 1), 0);
    EXPECT_EQ(json_text(tree).find("Q3ABC"), std::string::npos);
    l2_link_free(link);
    l2_deinit();

    // POST mon/packets: guests refused first, then the path is checked.
    char mon[] = "mon", packets[] = "packets";
    char* post_segs[] = {seg0, seg1, mon, packets};
    Out caller = out_session(s);
    s->level = LEVEL_GUEST;
    EXPECT_EQ(ax25_api_post(&caller, 4, post_segs, "{}"), -6);
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(ax25_api_post(&caller, 3, post_segs, "{}"), -12);
    post_segs[3] = seg2;
    EXPECT_EQ(ax25_api_post(&caller, 4, post_segs, "{}"), -10);

    // Port descriptions are text from the configuration: escaped in JSON.
    ASSERT_EQ(port_config_keyword(one, "id", "a \"quoted\" <b>"), 0);
    ASSERT_EQ(mh_ports_json(&tree), 0);
    std::string ports = json_text(tree);
    EXPECT_NE(ports.find("a \\\"quoted\\\" <b>"), std::string::npos) << ports;

    char html[4096];
    int len = mh_html_port(1, html, sizeof html);
    ASSERT_GT(len, 0);
    std::string h(html, static_cast<size_t>(len));
    EXPECT_NE(h.find("<caption>MHeard List For Port 1</caption>"), std::string::npos);
    EXPECT_NE(h.find("<td>Q3ABC</td>"), std::string::npos);
    EXPECT_NE(h.find("<td>direct</td><td>&nbsp;</td><td>Y</td>"), std::string::npos) << h;
    EXPECT_EQ(mh_html_port(9, html, sizeof html), -1);
    EXPECT_EQ(mh_html_port(1, html, 100), -1) << "a table that does not fit is refused";
}

TEST_F(Heard, SendAndAxtestUseTheComplementedCallsign) {
    s->level = LEVEL_USER;
    EXPECT_EQ(run("SEND 1 CQ hello   world"), "Message sent\r");
    ASSERT_EQ(g_sent.size(), 1u);
    Ax25Header h{};
    int hl =
        ax25_hdr_parse(&h, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size()), 0);
    ASSERT_GT(hl, 0);
    EXPECT_STREQ(ax25_addr_text(h.source), "Q8ABC-12");
    EXPECT_STREQ(ax25_addr_text(h.dest), "CQ");
    EXPECT_EQ(Bytes(g_sent[0].frame.begin() + hl, g_sent[0].frame.end()),
              text_bytes("\xF0hello world\r"));

    g_sent.clear();
    EXPECT_EQ(run("SEND 1 CQ VIA RELAY,Q5DIG hi"), "Message sent\r");
    ASSERT_EQ(g_sent.size(), 1u);
    ax25_hdr_parse(&h, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size()), 0);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(run("SEND 1 CQ V RELAY"), "Error!\r");
    EXPECT_EQ(run("SEND 9 CQ x"), "Invalid port\r");
    EXPECT_EQ(run("SEND 1 CQ-99 x"), "Bad callsign\r");
    one->cflags = 0x01;
    EXPECT_EQ(run("SEND 1 CQ x"), "Downlinking not allowed on port 1\r");
    // Guests never reach the handler through the table; called directly it refuses too.
    s->level = LEVEL_GUEST;
    char w0[] = "SEND", w1[] = "1", w2[] = "CQ", w3[] = "x";
    char* argv[] = {w0, w1, w2, w3};
    FakeTransport::conns[s->uplink.handle].sent.clear();
    CmdCtx ctx = cmd_ctx_session(s);
    ax25_cmd_send(ctx, 4, argv);
    out_flush(ctx.out);
    EXPECT_EQ(FakeTransport::conns[s->uplink.handle].sent, "Permission denied\r");

    s->level = LEVEL_SYSOP;
    g_sent.clear();
    EXPECT_EQ(run("AXTEST 1 Q3ABC"), "Message sent\r");
    ASSERT_EQ(g_sent.size(), 1u);
    hl = ax25_hdr_parse(&h, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size()), 0);
    EXPECT_EQ(ax25_ctrl_type(h.control), AX25_CTL_TEST);
    EXPECT_EQ(Bytes(g_sent[0].frame.begin() + hl, g_sent[0].frame.end()), text_bytes("Test"));
    std::string long_text(100, 'y');
    g_sent.clear();
    run("AXTEST 1 Q3ABC " + long_text);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].frame.size() - static_cast<size_t>(hl), 79u);
}

} // namespace
