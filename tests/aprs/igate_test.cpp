// The gateway's filter rules and what it puts on the air.
#include <gtest/gtest.h>

#include <string>

#include "aprs/igate.h"
#include "aprs_fixture.h"
#include "base/list.h"
#include "base/mem.h"

namespace {

using aprstest::sent_texts;

IgateFilter* rule(IgateFilter** list, const char* source, const char* dest, const char* text) {
    IgateFilter* f = mem_new<IgateFilter>();
    std::snprintf(f->source, sizeof f->source, "%s", source);
    std::snprintf(f->dest, sizeof f->dest, "%s", dest);
    std::snprintf(f->text, sizeof f->text, "%s", text);
    list_append(list, f);
    return f;
}

TEST(IgateFilters, FirstDecidingRuleWins) {
    IgateFilter* rules = nullptr;
    rule(&rules, "^Q1BAD*", "", ""); // a matching negated source rejects at once
    rule(&rules, "Q1*", "AP*", "");
    rule(&rules, "", "", "!*"); // position reports from anyone
    struct Case {
        const char *source, *dest, *text;
        int accepted;
    };
    const Case cases[] = {
        {"Q1ABC", "APRS", ">status", 1},
        {"q1abc", "aprs", ">status", 1}, // without case
        {"Q1BAD-7", "APRS", "!5100.00N/00000.00E>", 0},
        {"Q2XYZ", "APRS", ">status", 0},
        {"Q2XYZ", "CQ", "!5100.00N/00000.00E>", 1},
        {"Q1ABC", "CQ", ">status", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(igate_filter_match(rules, c.source, c.dest, c.text), c.accepted) << c.source;
    EXPECT_EQ(igate_filter_match(nullptr, "Q1ABC", "APRS", ">x"), 0); // no rule: nothing passes
    IgateFilter* any = nullptr;
    rule(&any, "", "", "");
    EXPECT_EQ(igate_filter_match(any, "Q1ABC", "APRS", ">x"), 1);
    list_free_all(&rules);
    list_free_all(&any);
}

TEST(IgateFilters, PasscodesOfTheBaseCall) {
    EXPECT_EQ(igate_passcode("Q1GW"), 25988);
    EXPECT_EQ(igate_passcode("q1gw-10"), 25988);
    EXPECT_EQ(aprs_passcode("Q1GW-10"), 25988);
    EXPECT_EQ(igate_passcode(""), 0x73E2);
}

class IgateRf : public aprstest::AprsPorts {
  protected:
    Port* gating = nullptr;
    Port* quiet = nullptr;
    void SetUp() override {
        AprsPorts::SetUp();
        gating = add_port(1, 0, "Q1NODE-1");
        gating->digiflag = 0x80 | 0x07;
        gating->aprspath = mem_strdup("WIDE2-1");
        quiet = add_port(2, 1, "Q1NODE-2");
        quiet->digiflag = 0x07 | 0x10;
        std::snprintf(g_aprscall, sizeof g_aprscall, "Q1GW");
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out = sent_texts();
        ax25test::g_sent.clear();
        return out;
    }
};

TEST_F(IgateRf, VerifiedClientLinesGoOutAsThirdParty) {
    struct Case {
        const char* line;
        int source;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"Q1ABC>APRS,TCPIP*:>hello",
         IGATE_FROM_CLIENT,
         {"Q1NODE-1>APQN04,WIDE2-1:}Q1ABC>APRS,TCPIP,Q1GW*:>hello"}},
        {"Q1ABC>APRS,WIDE1*,WIDE2-1:>via",
         IGATE_FROM_CLIENT,
         {"Q1NODE-1>APQN04,WIDE2-1:}Q1ABC>APRS,WIDE1,TCPIP,Q1GW*:>via"}},
        // From NET/ROM: the ports that digipeat, marked as such.
        {"Q1ABC>APRS,Q1OTH*:>from afar",
         IGATE_FROM_NETROM,
         {"Q1NODE-1>APQN04,WIDE2-1:}Q1ABC>APRS,Q1OTH,NETROM,Q1GW*:>from afar",
          "Q1NODE-2>APQN04:}Q1ABC>APRS,Q1OTH,NETROM,Q1GW*:>from afar"}},
        {"Q1ABC>APRS,TCPXX*:>unverified", IGATE_FROM_CLIENT, {}},
        {"Q1ABC>APRS,TCPIP*,qAX,T2:>qax", IGATE_FROM_CLIENT, {}},
        {"Q1ABC>APRS:}Q1XYZ>APRS:>wrapped", IGATE_FROM_CLIENT, {}},
        {"Q1ABC>APRS::Q1GW     :mentions our call", IGATE_FROM_CLIENT, {}},
        {"Q1ABC>APRS:!5500.00N/00000.00E>far away", IGATE_FROM_CLIENT, {}}, // 444 km off
        {"Q1ABC>APRS:!5100.05N/00000.05E>near",
         IGATE_FROM_CLIENT,
         {"Q1NODE-1>APQN04,WIDE2-1:}Q1ABC>APRS,TCPIP,Q1GW*:!5100.05N/00000.05E>near"}},
        // Lines from APRS-IS need the gateway's rules, which are absent here.
        {"Q1ABC>APRS,TCPIP*:>from the net", IGATE_FROM_INET, {}},
    };
    for (const Case& c : cases) {
        igate_to_rf(c.line, c.source);
        EXPECT_EQ(sent(), c.frames) << c.line;
    }
    // A port does not repeat what its own callsign sent.
    quiet->digiflag |= 0x80;
    igate_to_rf("Q1NODE-1>APRS:>our own port", IGATE_FROM_CLIENT);
    EXPECT_EQ(sent(),
              std::vector<std::string>{"Q1NODE-2>APQN04:}Q1NODE-1>APRS,TCPIP,Q1GW*:>our own port"});
}

TEST_F(IgateRf, LongLinesAreNotSentCut) {
    std::string line = "Q1ABC>APRS,TCPIP*:>" + std::string(240, 'x');
    igate_to_rf(line.c_str(), IGATE_FROM_CLIENT);
    EXPECT_TRUE(sent().empty());
}

} // namespace
