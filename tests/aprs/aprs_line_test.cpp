// APRS reception and sending: received UI frames as lines, the broadcast
// queries, the heard-station table, the duplicate check and what the node
// sends.
#include <gtest/gtest.h>

#include "aprs_fixture.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "session/session.h"
#include "support/fake_stream.h"

namespace {

using aprstest::header;
using aprstest::receive;
using aprstest::sent_texts;

// An APRS server client on a scripted TCP connection: every line the node
// broadcasts reaches it.
class AprsLines : public aprstest::AprsSessions {
  protected:
    Session* client = nullptr;
    void SetUp() override {
        AprsSessions::SetUp();
        client = sess_create(SV_APRS, SK_TCP, FakeTransport::add("127.0.0.1"));
        ASSERT_NE(client, nullptr);
        output(client); // the greeting
    }
    // The lines the client received since the last call.
    std::vector<std::string> broadcast() {
        std::vector<std::string> lines;
        std::string out = output(client);
        for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(out.substr(at, end - at));
        return lines;
    }
};

TEST_F(AprsLines, FramesBecomeMonitorLines) {
    Port* p = add_port(1);
    struct Case {
        Ax25Header h;
        std::string info;
        const char* line; // null: not APRS
    };
    const std::string longest = "Q1ABC>APRS:>" + std::string(487, 'x');
    const Case cases[] = {
        {header("Q1ABC", "APRS", {"DIGI1*", "DIGI2"}), ">hello", "Q1ABC>APRS,DIGI1*,DIGI2:>hello"},
        {header("Q1ABC-7", "APRS"), "!5130.00N/00006.00W>\r", "Q1ABC-7>APRS:!5130.00N/00006.00W>"},
        {header("Q1ABC", "APRS", {"A*", "B*", "C"}), ">x", "Q1ABC>APRS,A,B*,C:>x"},
        // A line end inside the information would split the line for every
        // client and for APRS-IS: the line ends there.
        {header("Q1ABC", "APRS"), ">one\ngateway line", "Q1ABC>APRS:>one"},
        {header("Q1ABC", "APRS"), ">two\rthree\nfour", "Q1ABC>APRS:>two"},
        {header("Q1ABC", "APRS"), ">five\nsix\rseven", "Q1ABC>APRS:>five"},
        {header("Q1ABC", "APRS"), std::string(">a\0b", 4), "Q1ABC>APRS:>a"},
        {header("Q1ABC", "APRS"), "(not aprs", nullptr},
        {header("Q1ABC", "APRS"), "[not aprs", nullptr},
        {header("Q1ABC", "APRS"), "!", nullptr},
        {header("Q1ABC", "APRS"), ">" + std::string(500, 'x'), nullptr}, // longer than a line
        // The longest line that fits, its terminator included, and one more.
        {header("Q1ABC", "APRS"), ">" + std::string(487, 'x'), longest.c_str()},
        {header("Q1ABC", "APRS"), ">" + std::string(488, 'x'), nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(receive(p, c.h, c.info), 0) << c.info;
        std::vector<std::string> lines = broadcast();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u) << c.info;
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty()) << c.info;
        }
    }
}

TEST_F(AprsLines, QueriesAreAnsweredOnlyWhenHeardDirect) {
    Port* p = add_port(1);
    const char id[] = "Q1NODE node\r";
    p->idtext = mbuf_from_data(id, sizeof id);
    struct Case {
        Ax25Header h;
        const char* info;
        int consumed;
        bool beacon;
    };
    const Case cases[] = {
        {header("Q1ABC", "APRS"), "?aprs?", 1, true},
        {header("Q1ABC", "APRS", {"WIDE1-1"}), "?APRS?", 1, true}, // not repeated yet: direct
        {header("Q1ABC", "APRS", {"DIGI1*"}), "?APRS?", 0, false},
        {header("Q1ABC", "APRS"), "~\xFD~", 1, true},
        {header("Q1ABC", "APRS"), "?IGATE?", 0, false}, // no gateway running
    };
    for (const Case& c : cases) {
        ax25test::g_sent.clear();
        EXPECT_EQ(receive(p, c.h, c.info), c.consumed) << c.info;
        std::vector<std::string> sent = sent_texts();
        if (c.beacon) {
            ASSERT_EQ(sent.size(), 1u) << c.info;
            EXPECT_EQ(sent[0], "Q1NODE-1>ID:Q1NODE node\r");
        } else {
            EXPECT_TRUE(sent.empty()) << c.info;
        }
    }
    // Queries reach the APRS server clients too.
    EXPECT_EQ(broadcast().size(), 5u);
}

TEST_F(AprsLines, HeardTableKeepsThirtyMostRecent) {
    Port* p = add_port(1);
    for (int i = 0; i < 31; i++) {
        char call[10];
        std::snprintf(call, sizeof call, "Q1A%03d", i);
        receive(p, header(call, "APRS"), ">x");
    }
    EXPECT_EQ(aprs_heard_find("Q1A000"), nullptr); // the 31st pushed the first out
    ASSERT_NE(aprs_heard_find("q1a001"), nullptr);
    EXPECT_STREQ(g_aprs_heard[0].call, "Q1A030");
    EXPECT_EQ(g_aprs_heard[0].port, 1);
    // Heard again: moves to the front without a copy behind.
    receive(p, header("Q1A015", "APRS", {"DIGI1*", "DIGI2*"}), ">x");
    EXPECT_STREQ(g_aprs_heard[0].call, "Q1A015");
    int copies = 0;
    for (const AprsHeardStation& s : g_aprs_heard)
        copies += std::strcmp(s.call, "Q1A015") == 0;
    EXPECT_EQ(copies, 1);
    EXPECT_NE(aprs_heard_find("Q1A001"), nullptr);
    // Three digipeaters: too far to count as heard.
    receive(p, header("Q1FAR", "APRS", {"A*", "B*", "C*"}), ">x");
    EXPECT_EQ(aprs_heard_find("Q1FAR"), nullptr);
    EXPECT_EQ(aprs_heard_count_since(3599), 30);
}

// A heard station is found by its call in any case, whole: another SSID,
// a longer call whose first nine characters match, or an empty call find
// nothing.
TEST_F(AprsLines, HeardLookupIgnoresCaseButNotLength) {
    Port* p = add_port(1);
    for (const char* call : {"Q1ABCD-15", "Q1XYZ", "Q1ABC-7"})
        receive(p, header(call, "APRS"), ">x");
    struct Case {
        const char* call;
        const char* found; // null: none
    } cases[] = {
        {"Q1ABC-7", "Q1ABC-7"},     {"q1abc-7", "Q1ABC-7"},
        {"Q1aBc-7", "Q1ABC-7"},     {"q1xyz", "Q1XYZ"},
        {"Q1ABCD-15", "Q1ABCD-15"}, {"q1abcd-15", "Q1ABCD-15"},
        {"Q1ABC", nullptr},         {"Q1ABC-70", nullptr},
        {"Q1ABC-", nullptr},        {"Q1XYZ ", nullptr},
        {"Q1ABCD-15X", nullptr},    {"Q1ABCD-150", nullptr},
        {"Q1ABCD-1", nullptr},      {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const AprsHeardStation* s = aprs_heard_find(c.call);
        if (c.found) {
            ASSERT_NE(s, nullptr) << c.call;
            EXPECT_STREQ(s->call, c.found) << c.call;
        } else {
            EXPECT_EQ(s, nullptr) << (c.call ? c.call : "(null)");
        }
    }
    EXPECT_TRUE(aprs_heard_within("q1xyz", 60));
    // Heard again in the other case: the same slot, moved to the front.
    receive(p, header("Q1XYZ", "APRS"), ">x");
    EXPECT_STREQ(g_aprs_heard[0].call, "Q1XYZ");
    EXPECT_STREQ(g_aprs_heard[1].call, "Q1ABC-7");
    EXPECT_STREQ(g_aprs_heard[2].call, "Q1ABCD-15");
    EXPECT_EQ(g_aprs_heard[3].call[0], 0);
    // An emptied table finds nothing, not even by an empty slot's key.
    aprs_heard_clear();
    EXPECT_EQ(aprs_heard_find("Q1XYZ"), nullptr);
    EXPECT_EQ(aprs_heard_count_since(3599), 0);
}

TEST_F(AprsLines, DuplicatesLiveTheirLifetime) {
    const uint8_t text[] = "hello{1";
    EXPECT_EQ(aprs_dupe_check("Q1ABC", text, 7, 9000), 0);
    EXPECT_EQ(aprs_dupe_check("q1abc", text, 7, 9000), 1);
    EXPECT_EQ(aprs_dupe_check("Q1XYZ", text, 7, 9000), 0); // another source
    EXPECT_EQ(aprs_dupe_check("Q1ABC", text, 6, 9000), 0); // other bytes
    advance_ms(8900);
    EXPECT_EQ(aprs_dupe_check("Q1ABC", text, 7, 9000), 1);
    advance_ms(200);
    EXPECT_EQ(aprs_dupe_check("Q1ABC", text, 7, 9000), 0); // expired, remembered anew
}

TEST_F(AprsLines, SendingOnAPortAndToTheClients) {
    Port* p = add_port(1);
    aprs_send_line(p, "Q1NODE", "APQN04", "WIDE1-1", ">status");
    aprs_send_line(p, "Q1NODE", "Q1ABC", "INET", ":msg");
    aprs_send_line(nullptr, "Q1NODE", "APQN04", nullptr, ">nowhere");
    EXPECT_EQ(sent_texts(),
              (std::vector<std::string>{"Q1NODE>APQN04,WIDE1-1:>status", "Q1NODE>Q1ABC::msg"}));
    // "INET" is no digipeater: it only says where the line goes.
    EXPECT_EQ(broadcast(),
              (std::vector<std::string>{"Q1NODE>APQN04,WIDE1-1:>status", "Q1NODE>Q1ABC::msg",
                                        "Q1NODE>APQN04:>nowhere"}));
    ax25test::g_sent.clear();
    aprs_send_ui(p, "WIDE2-2", "<IGATE");
    aprs_send_ui(p, nullptr, "x");
    aprs_send_ui(p, "", "");
    EXPECT_EQ(sent_texts(),
              (std::vector<std::string>{"Q1NODE-1>APQN04,WIDE2-2:<IGATE", "Q1NODE-1>APQN04:x"}));
}

} // namespace
