// The digipeater, the bridges and the broadcast relay, driven through
// ax25_input and checked on the frames the fake interfaces were given.
#include <gtest/gtest.h>

#include "support/ax25_fixture.h"
#include "base/config.h"
#include "link/ax25_rx.h"
#include "link/digipeat.h"
#include "link/listener.h"

using namespace ax25test;

namespace {

// "SRC>DEST,DIGI*,DIGI:info" with "*" on repeated digipeaters; the
// information field after the PID (UI/I) or "<ctl xx>" for other frames.
std::string frame_text(const Bytes& f) {
    Ax25Header h{};
    int hl = ax25_hdr_parse(&h, f.data(), static_cast<int>(f.size()), 0);
    if (hl < 0) return "<bad frame>";
    // ax25_addr_text returns one static buffer: one call per statement.
    std::string s = ax25_addr_text(h.source);
    s += ">";
    s += ax25_addr_text(h.dest);
    for (int i = 0; i < h.count; i++) {
        s += ",";
        s += ax25_addr_text(h.digis[i]);
        if (h.digis[i][6] & AX25_SSID_CH) s += "*";
    }
    int type = ax25_ctrl_type(h.control);
    if (type == AX25_CTL_UI && static_cast<int>(f.size()) > hl)
        return s + ":" + std::string(f.begin() + hl + 1, f.end());
    char ctl[16];
    std::snprintf(ctl, sizeof ctl, ":<ctl %02x>", h.control);
    return s + ctl;
}

// A frame whose digipeater list may mark repeated hops with "*".
Bytes via(Bytes (*make)(const char*), const char* digis) {
    std::string plain;
    std::vector<int> used;
    int index = 0;
    for (const char* c = digis; *c; c++) {
        if (*c == '*')
            used.push_back(index);
        else
            plain += *c;
        if (*c == ',') index++;
    }
    Bytes f = make(plain.c_str());
    for (int i : used)
        f[14 + 7 * i + 6] |= AX25_SSID_CH;
    return f;
}
Bytes aprs_x(const char* digis) {
    return ui_frame("Q0CALL-7", "APRS", 0xF0, "x", digis);
}

class Digipeater : public Ax25Ports {
  protected:
    Port* port = nullptr;
    void SetUp() override {
        Ax25Ports::SetUp();
        for (Interface& i : iface)
            i.type = IF_UDP; // loopback ports are never bridge targets
        g_mode = 0;
        ax25_digi_reset();
        port = add_port(1);
    }
    void TearDown() override {
        std::memset(&g_bridge_table, 0, sizeof g_bridge_table);
        Ax25Ports::TearDown();
    }
    void input(Port* p, const Bytes& f) { ax25_input(p, f.data(), static_cast<int>(f.size())); }
    std::vector<std::string> sent_texts(int iface_number = 0) {
        std::vector<std::string> out;
        for (const Sent& s : g_sent)
            if (!iface_number || s.iface == iface_number) out.push_back(frame_text(s.frame));
        return out;
    }
};

TEST_F(Digipeater, ReferenceTableOfAliasesAndOwnCalls) {
    const Bytes rr =
        make_frame("Q0CALL-7", "Q2XYZ", "Q1NODE-1", AX25_CTL_RR | AX25_CTL_PF8, AX25_CR_COMMAND);
    struct Case {
        const char* name;
        uint16_t digiflag;
        const char* digis;
        const char* expect; // null: nothing sent
        Bytes frame = {};
    } cases[] = {
        {"WIDEn-N decremented, left for the next digi", 0x200, "WIDE2-2",
         "Q0CALL-7>APRS,WIDE2-1:x"},
        {"WIDEn-N last hop marked used", 0x200, "WIDE2-1", "Q0CALL-7>APRS,WIDE2*:x"},
        {"WIDEn-N after a used hop", 0x200, "OTHER*,WIDE2-1", "Q0CALL-7>APRS,OTHER*,WIDE2*:x"},
        {"WIDEn with SSID 0 is not repeated", 0x200, "WIDE2", nullptr},
        {"WIDEn-N needs bit 0x200", 0x01F, "WIDE2-2", nullptr},
        {"WIDE1-1 with the default flags", 7, "WIDE1-1", nullptr},
        {"WIDE without digit", 0x200, "WIDEX-2", nullptr},
        {"TRACEn-N inserts the port call", 0x108, "TRACE3-3", "Q0CALL-7>APRS,Q1NODE-1*,TRACE3-2:x"},
        {"TRACEn-N last hop marked used", 0x100, "TRACE3-1", "Q0CALL-7>APRS,Q1NODE-1*,TRACE3*:x"},
        {"TRACEn-N needs bit 0x100", 0x008, "TRACE3-3", nullptr},
        {"TRACEn-N needs the digit", 0x108, "TRACEX-3", nullptr},
        {"TRACE at the eighth place is replaced", 0x100, "A*,B*,C*,D*,E*,F*,G*,TRACE2-2",
         "Q0CALL-7>APRS,A*,B*,C*,D*,E*,F*,G*,Q1NODE-1*:x"},
        {"TRACE in a full field loses the eighth", 0x100, "A*,TRACE2-2,C,D,E,F,G,H",
         "Q0CALL-7>APRS,A*,Q1NODE-1*,TRACE2-1,C,D,E,F,G:x"},
        {"RELAY replaced by the port call", 7, "RELAY", "Q0CALL-7>APRS,Q1NODE-1*:x"},
        {"RELAY needs bit 0x004", 3, "RELAY", nullptr},
        {"exact WIDE", 0x010, "WIDE", "Q0CALL-7>APRS,Q1NODE-1*:x"},
        {"UI via the port call", 7, "Q1NODE-1,Q3ABC", "Q0CALL-7>APRS,Q1NODE-1*,Q3ABC:x"},
        {"UI via the port call needs bit 0x001", 0x002, "Q1NODE-1", nullptr},
        {"already passed through this node", 0x200, "Q1NODE-1*,WIDE2-2", nullptr},
        {"other station's call", 0x31F, "Q3ABC", nullptr},
        {"connected mode via the port call", 7, nullptr, "Q0CALL-7>Q2XYZ,Q1NODE-1*:<ctl 11>", rr},
        {"connected mode needs bit 0x002", 0x001, nullptr, nullptr, rr},
        {"connected mode via RELAY", 7, nullptr, nullptr,
         make_frame("Q0CALL-7", "Q2XYZ", "RELAY", AX25_CTL_RR, AX25_CR_COMMAND)},
    };
    for (Case& c : cases) {
        g_sent.clear();
        ax25_digi_dupes_clear();
        port->digiflag = c.digiflag;
        uint32_t discarded = port->cnt.discarded;
        input(port, c.frame.empty() ? via(aprs_x, c.digis) : c.frame);
        std::vector<std::string> sent = sent_texts();
        if (c.expect) {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0], c.expect) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name << ": " << (sent.empty() ? "" : sent[0]);
            if (c.digis && std::strcmp(c.digis, "Q3ABC") != 0) {
                EXPECT_EQ(port->cnt.discarded, discarded + 1) << c.name;
            }
        }
    }
}

TEST_F(Digipeater, FramesToTheNodeViaItsOwnCallAreNotRepeated) {
    port->digiflag = 7;
    input(port, ui_frame("Q0CALL-7", "Q1NODE-1", 0xF0, "x", "Q1NODE-1"));
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Digipeater, DuplicatesAreUiFramesWithSameSourceDestinationAndText) {
    port->digiflag = 0x207;
    Bytes ui = ui_frame("Q0CALL-7", "APRS", 0xF0, "x", "WIDE2-2");
    input(port, ui);
    input(port, ui);
    EXPECT_EQ(g_sent.size(), 1u) << "the same UI frame twice within 9 s goes out once";
    input(port, ui_frame("Q0CALL-7", "APRS", 0xF0, "y", "WIDE2-2"));
    input(port, ui_frame("Q0CALL-7", "BEACON", 0xF0, "x", "WIDE2-2"));
    input(port, ui_frame("Q0CALL-8", "APRS", 0xF0, "x", "WIDE2-2"));
    EXPECT_EQ(g_sent.size(), 4u) << "other text, destination or source is no duplicate";

    // Connected-mode retries are identical frames and must all pass.
    g_sent.clear();
    Bytes rr =
        make_frame("Q0CALL-7", "Q2XYZ", "Q1NODE-1", AX25_CTL_RR | AX25_CTL_PF8, AX25_CR_COMMAND);
    input(port, rr);
    input(port, rr);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(Digipeater, DuplicateWindowIsNineSeconds) {
    DupeTable t{};
    uint8_t src[7], dst[7];
    ax25_addr_from_text(src, "Q0CALL");
    ax25_addr_from_text(dst, "APRS");
    const uint8_t info[] = {0xF0, 'x'};
    EXPECT_EQ(ax25_dupe_check(&t, src, dst, info, 2, 1000), 0);
    EXPECT_EQ(ax25_dupe_check(&t, src, dst, info, 2, 1000 + 8999), 1);
    EXPECT_EQ(ax25_dupe_check(&t, src, dst, info, 2, 1000 + 9000 + 8999), 0);
    // The table is bounded: old entries make room for new ones.
    for (int i = 0; i < 3 * DUPE_ENTRIES; i++) {
        uint8_t text[2] = {0xF0, static_cast<uint8_t>(i)};
        ax25_dupe_check(&t, src, dst, text, 2, 30000);
    }
    EXPECT_EQ(ax25_dupe_check(&t, src, dst, info, 2, 30001), 0);
}

TEST_F(Digipeater, DigipeatedCounterCountsFramesActuallySent) {
    port->digiflag = 7;
    g_send_result = -1;
    input(port, ui_frame("Q0CALL-7", "APRS", 0xF0, "x", "RELAY"));
    EXPECT_EQ(port->cnt.digipeated, 0u);
    EXPECT_EQ(g_ax25_stats.digipeated, 0u);
    g_send_result = 0;
    input(port, ui_frame("Q0CALL-7", "APRS", 0xF0, "y", "RELAY"));
    EXPECT_EQ(port->cnt.digipeated, 1u);
    EXPECT_EQ(g_ax25_stats.digipeated, 1u);
}

TEST_F(Digipeater, DigiportChoosesTheOutputPort) {
    Port* two = add_port(2, 1, "Q1NODE-2");
    port->digiflag = 7;
    port->digiport = 2;
    input(port, ui_frame("Q0CALL-7", "APRS", 0xF0, "x", "RELAY"));
    EXPECT_EQ(sent_texts(2), std::vector<std::string>{"Q0CALL-7>APRS,Q1NODE-1*:x"});
    EXPECT_TRUE(sent_texts(1).empty());
    EXPECT_EQ(two->cnt.digipeated, 1u);
    port->digiport = 9; // no such port: logged and discarded
    g_sent.clear();
    input(port, ui_frame("Q0CALL-7", "APRS", 0xF0, "y", "RELAY"));
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Digipeater, PipeCopiesAndTheLearnedBridgeNeverSendsBack) {
    Port* two = add_port(2, 1, "Q1NODE-2");
    port->pipe_port = 2;
    port->pipeflag = 0x203;
    two->pipeflag = 0;
    // From Q3ABC heard on port 1 without digipeaters: copied to port 2, learned.
    input(port, ui_frame("Q3ABC", "CQ", 0xF0, "hello"));
    EXPECT_EQ(sent_texts(2), std::vector<std::string>{"Q3ABC>CQ:hello"});
    EXPECT_EQ(
        ax25_bridge_lookup(&g_bridge_table, make_frame("Q3ABC", "X", nullptr, 3, 2).data() + 7), 1);
    // A frame for Q3ABC heard on port 2 goes to port 1.
    g_sent.clear();
    input(two,
          make_frame("Q4DEF", "Q3ABC", nullptr, AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND));
    EXPECT_EQ(sent_texts(1).size(), 1u);
    // Heard on port 1 itself: the station is already on that channel.
    g_sent.clear();
    port->pipe_port = 0;
    input(port,
          make_frame("Q4DEF", "Q3ABC", nullptr, AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND));
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Digipeater, PipeFlagsSelectFrameClasses) {
    add_port(2, 1, "Q1NODE-2");
    port->pipe_port = 2;
    struct Case {
        uint16_t pipeflag;
        Bytes frame;
        bool copied;
    } cases[] = {
        {0x001, ui_frame("Q3ABC", "CQ", 0xF0, "a"), true},
        {0x002, ui_frame("Q3ABC", "CQ", 0xF0, "b"), false},
        {0x004, ui_frame("Q3ABC", "Q1NODE-1", 0xF0, "c"), true},
        {0x001, ui_frame("Q3ABC", "Q1NODE-1", 0xF0, "d"), false},
        {0x002, make_frame("Q3ABC", "Q5XYZ", nullptr, AX25_CTL_RR, AX25_CR_COMMAND), true},
        {0x001, ui_frame("Q3ABC", "NODES", 0xCF, "e"), false},
        {0x081, ui_frame("Q3ABC", "NODES", 0xCF, "f"), true},
    };
    for (Case& c : cases) {
        g_sent.clear();
        port->pipeflag = c.pipeflag;
        input(port, c.frame);
        EXPECT_EQ(sent_texts(2).size(), c.copied ? 1u : 0u)
            << frame_text(c.frame) << " pipeflag " << c.pipeflag;
    }
}

TEST_F(Digipeater, LearnedTableKeepsTwentyMostRecent) {
    BridgeTable t{};
    uint8_t a[7];
    for (int i = 0; i < 25; i++) {
        char call[10];
        std::snprintf(call, sizeof call, "Q%dAB", i % 10);
        ax25_addr_from_text(a, call);
        a[6] = static_cast<uint8_t>((a[6] & ~AX25_SSID_MASK) | ((i / 10) << 1));
        ax25_bridge_learn(&t, a, i + 1);
    }
    ax25_addr_from_text(a, "Q4AB-2"); // learned last as port 25
    EXPECT_EQ(ax25_bridge_lookup(&t, a), 25);
    ax25_addr_from_text(a, "Q4AB"); // the fifth, pushed out
    EXPECT_EQ(ax25_bridge_lookup(&t, a), 0);
    ax25_addr_from_text(a, "Q5AB"); // the sixth is still there
    EXPECT_EQ(ax25_bridge_lookup(&t, a), 6);
    ax25_bridge_learn(&t, a, 3); // relearned: moves, not duplicated
    EXPECT_EQ(ax25_bridge_lookup(&t, a), 3);
    EXPECT_EQ(t.entries[0].port, 3u);
}

TEST_F(Digipeater, BroadcastRelayGoesToOtherListingPortsOnce) {
    Port* two = add_port(2, 1, "Q1NODE-2");
    Port* three = add_port(3, 1, "Q1NODE-3");
    three->channel = 1;
    for (Port* p : {port, two, three})
        ASSERT_EQ(cfg_parse_calls(&p->bcast, "ALL"), 0);
    Bytes f = ui_frame("Q3ABC", "ALL", 0xF0, "news");
    input(port, f);
    EXPECT_EQ(sent_texts(2).size(), 2u) << "ports 2 and 3";
    EXPECT_TRUE(sent_texts(1).empty()) << "never back on the receiving port";
    input(port, f);
    EXPECT_EQ(g_sent.size(), 2u) << "a repeat within 9 s is not relayed again";
    // bcfrom limits the sources.
    g_sent.clear();
    ASSERT_EQ(cfg_parse_calls(&port->bcfrom, "Q9ZZZ"), 0);
    input(port, ui_frame("Q3ABC", "ALL", 0xF0, "more"));
    EXPECT_TRUE(g_sent.empty());
}

} // namespace
