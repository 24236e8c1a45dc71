#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "net/accept_rate.h"

namespace {
constexpr uint32_t k_t0 = 5000000; // any tick: nothing may depend on it

uint32_t addr(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}

class AcceptRate : public ::testing::Test {
  protected:
    void SetUp() override { accept_rate_clear(); }
    void TearDown() override { accept_rate_clear(); }
};

// A flood: its addresses take turns, so many attempts a second in all.
struct Flood {
    const char* what;
    std::vector<uint32_t> sources;
    int per_s;
};

std::vector<uint32_t> one_net(int count) {
    std::vector<uint32_t> v;
    for (int i = 0; i < count; i++)
        v.push_back(addr(198, 51, 100, 10 + i));
    return v;
}

// Public addresses, each in a /24 of its own.
std::vector<uint32_t> many_nets(int count) {
    std::vector<uint32_t> v;
    for (int i = 0; i < count; i++)
        v.push_back(addr(100 + i / 65536, i / 256 % 256, i % 256, 2));
    return v;
}

const std::vector<Flood>& floods() {
    static const std::vector<Flood> f = {
        {"one neighbour at 400 a second", {addr(198, 51, 100, 2)}, 400},
        {"one neighbour at 2000 a second", {addr(198, 51, 100, 2)}, 2000},
        {"130 addresses of the honest user's /24", one_net(130), 5000},
        {"130 addresses in 130 /24s", many_nets(130), 5000},
        {"20,000 addresses, each a few times a second", many_nets(20000), 60000},
        {"200,000 addresses, each now and then", many_nets(200000), 20000},
    };
    return f;
}

// Runs the flood for `seconds` with two honest users beside it, one in
// the flood's /24 and one outside, each opening a connection every
// 700 ms; busy: the node counts as busy all the time. The refusals of the
// honest users, and the attempts and refusals of the flood.
struct Outcome {
    int honest_refused = 0, honest_tries = 0;
    long flood_tries = 0, flood_refused = 0;
};

// Attempts at millisecond ms of a flood of per_s a second, spread evenly.
int spread(int per_s, uint32_t ms) {
    return static_cast<int>((ms + 1) * static_cast<uint64_t>(per_s) / 1000 -
                            ms * static_cast<uint64_t>(per_s) / 1000);
}

Outcome run(const Flood& f, int seconds, bool busy) {
    const uint32_t honest[] = {addr(198, 51, 100, 3), addr(203, 0, 113, 2)};
    Outcome o;
    size_t turn = 0;
    for (uint32_t ms = 0; ms < static_cast<uint32_t>(seconds) * 1000; ms++) {
        uint32_t now = k_t0 + ms;
        if (busy) accept_rate_busy(now);
        int attempts = spread(f.per_s, ms);
        for (int i = 0; i < attempts; i++) {
            o.flood_tries++;
            if (!accept_rate_allows(f.sources[turn++ % f.sources.size()], now)) o.flood_refused++;
        }
        if (ms % 700 == 350) {
            for (uint32_t h : honest) {
                o.honest_tries++;
                if (!accept_rate_allows(h, now)) o.honest_refused++;
            }
        }
    }
    return o;
}
} // namespace

TEST_F(AcceptRate, AnAddressThatKeepsToItsRateIsNeverRefusedWhateverOthersDo) {
    for (bool busy : {false, true}) {
        for (const Flood& f : floods()) {
            accept_rate_clear();
            Outcome o = run(f, 30, busy);
            SCOPED_TRACE(std::string(f.what) + (busy ? ", the node busy" : ""));
            EXPECT_GT(o.honest_tries, 80);
            EXPECT_EQ(o.honest_refused, 0);
            // A single address far beyond its rate is cut short.
            if (f.sources.size() == 1) {
                EXPECT_GT(o.flood_refused, o.flood_tries / 2);
            }
        }
    }
}

TEST_F(AcceptRate, AFlooderGetsNothingWhileItGoesOnAndIsForgivenWhenItStops) {
    const uint32_t flooder = addr(198, 51, 100, 2);
    uint32_t now = k_t0;
    int allowed = 0;
    // Its burst, then nothing: 200 a second is twice its rate, so every
    // attempt goes on spending what time gives back.
    for (int ms = 0; ms < 20000; ms += 5)
        allowed += accept_rate_allows(flooder, now + ms) ? 1 : 0;
    EXPECT_GE(allowed, ACCEPT_BURST);
    int later = 0;
    for (int ms = 20000; ms < 40000; ms += 5)
        later += accept_rate_allows(flooder, now + ms) ? 1 : 0;
    EXPECT_EQ(later, 0) << "an address that keeps on flooding is refused all along";
    // Silent for the time its debt takes to be paid, it is served again,
    // a burst of it at once.
    now += 40000 + 2 * ACCEPT_BURST * 1000 / ACCEPT_PER_S;
    for (int i = 0; i < ACCEPT_BURST / 2; i++)
        EXPECT_TRUE(accept_rate_allows(flooder, now)) << i;
    // Loopback is the node's own ground: never held.
    for (int i = 0; i < 10000; i++)
        ASSERT_TRUE(accept_rate_allows(addr(127, 0, 0, 1), now));
}

TEST_F(AcceptRate, WhileTheNodeIsBusyAddressesKeepToAnHonestPace) {
    const uint32_t browser = addr(198, 51, 100, 7), other = addr(203, 0, 113, 9);
    uint32_t now = k_t0;
    // Not busy: a client asking page after page, 300 in a row, is served.
    for (int i = 0; i < 300; i++)
        ASSERT_TRUE(accept_rate_allows(browser, now + i)) << i;
    // Busy: the same client is held to the busy pace; so is another one
    // that comes with a burst of its own.
    now += 300;
    accept_rate_busy(now);
    EXPECT_FALSE(accept_rate_allows(browser, now));
    int other_allowed = 0;
    for (int i = 0; i < 50; i++)
        other_allowed += accept_rate_allows(other, now) ? 1 : 0;
    EXPECT_EQ(other_allowed, ACCEPT_BUSY_BURST);
    // Once the node has not been busy for a while, the usual rate is back.
    now += ACCEPT_BUSY_MS;
    EXPECT_TRUE(accept_rate_allows(browser, now));
}

TEST_F(AcceptRate, AFloodOfNewcomersLeavesTheFloodersTheirDebt) {
    const uint32_t flooder = addr(198, 51, 100, 2), honest = addr(198, 51, 100, 3);
    uint32_t now = k_t0;
    while (accept_rate_allows(flooder, now)) {
    }
    for (int i = 0; i < 2 * ACCEPT_BURST; i++)
        accept_rate_allows(flooder, now);
    EXPECT_TRUE(accept_rate_allows(honest, now));
    // Many more newcomers than the table has slots, each of them once: a
    // newcomer takes the place of an address in good standing, which
    // loses nothing by it, never the flooder's.
    std::vector<uint32_t> newcomers = many_nets(20 * ACCEPT_RATE_SLOTS);
    for (uint32_t a : newcomers)
        ASSERT_TRUE(accept_rate_allows(a, now));
    EXPECT_FALSE(accept_rate_allows(flooder, now + 1));
    EXPECT_TRUE(accept_rate_allows(honest, now + 1));
}

namespace {
std::vector<std::string> g_lines;

// The report's lines once `refused` addresses have each been refused
// `times` times: each line's count by what it names.
std::vector<std::pair<std::string, long>> report_of(const std::vector<uint32_t>& refused,
                                                    int times) {
    accept_rate_clear();
    uint32_t now = k_t0;
    accept_rate_report(now);
    for (uint32_t a : refused) {
        while (accept_rate_allows(a, now)) {
        }
        for (int i = 1; i < times; i++)
            EXPECT_FALSE(accept_rate_allows(a, now));
    }
    g_lines.clear();
    accept_rate_report(now + 1000);
    EXPECT_TRUE(g_lines.empty()) << "a report every ten seconds";
    accept_rate_report(now + 10000);
    std::vector<std::pair<std::string, long>> got;
    std::regex line(R"(TCPH: (\d+) connections from (\S+|other addresses) refused$)");
    for (const std::string& l : g_lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(l, m, line)) << l;
        if (!m.empty()) got.emplace_back(m[2].str(), std::atol(m[1].str().c_str()));
    }
    g_lines.clear();
    accept_rate_report(now + 20000);
    EXPECT_TRUE(g_lines.empty()) << "nothing new, nothing said";
    return got;
}
} // namespace

TEST_F(AcceptRate, TheReportNamesAFewAddressesOfEachNetAndSumsUpTheRest) {
    uint8_t disk = g_log_disk_ok;
    int level = g_log_systems[LOG_TCPH].level;
    auto flags = g_log_flags;
    g_log_disk_ok = 0; // lines reach the sink only, no file
    g_log_flags = 1;
    g_log_systems[LOG_TCPH].level = LVL_WARNING;
    g_log_console_sink = [](int, int, const char* text) { g_lines.emplace_back(text); };

    // Ten addresses of one /24, refused three times each: four named, the
    // rest summed up for the /24.
    auto got = report_of(one_net(10), 3);
    ASSERT_EQ(got.size(), 5u);
    long named = 0;
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].first.rfind("198.51.100.", 0), 0u) << got[i].first;
        EXPECT_EQ(got[i].second, 3);
        named += got[i].second;
    }
    EXPECT_EQ(got[4], std::make_pair(std::string("198.51.100.0/24"), 30 - named));

    // Forty addresses in forty /24s, twice each: sixteen lines name one
    // each, one line sums up the others.
    got = report_of(many_nets(40), 2);
    ASSERT_EQ(got.size(), 17u);
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(got[i].second, 2) << got[i].first;
    EXPECT_EQ(got[16], std::make_pair(std::string("other addresses"), 48L));

    g_log_console_sink = nullptr;
    g_log_systems[LOG_TCPH].level = level;
    g_log_flags = flags;
    g_log_disk_ok = disk;
}

namespace {
// An address several users share (a small NAT, or one user with mail,
// chat and a terminal): a round of six connections every second, one
// right after the other, beside a flood from the addresses in turn, with
// the node busy all along.
struct SharedCase {
    const char* what;
    std::vector<uint32_t> sources;
    int per_s;          // spread evenly; or, with burst_every_ms,
    int burst;          // so many at once
    int burst_every_ms; // every so often
    bool inside;        // the shared address in the flood's /24
    bool all;           // it gets every connection; else at least its pace
};

struct SharedOutcome {
    int tries = 0, refused = 0;
    long flood_allowed = 0;
};

// What the shared address's rounds got over the seconds: every connection
// (all), or at least the honest pace's.
void expect_shared_round(const SharedOutcome& o, bool all, int seconds) {
    ASSERT_EQ(o.tries, 6 * seconds);
    if (all)
        EXPECT_EQ(o.refused, 0);
    else
        EXPECT_LE(o.refused, o.tries - (ACCEPT_BUSY_BURST + ACCEPT_BUSY_PER_S * (seconds - 1)));
}

// The shared address's round of six a second, 300 ms into each second.
void shared_round(SharedOutcome& o, uint32_t shared, uint32_t ms, uint32_t now) {
    if (ms % 1000 >= 300 && ms % 1000 < 306) {
        o.tries++;
        if (!accept_rate_allows(shared, now)) o.refused++;
    }
}

SharedOutcome run_shared(const SharedCase& c, int seconds) {
    const uint32_t shared = c.inside ? addr(198, 51, 100, 200) : addr(203, 0, 113, 2);
    SharedOutcome o;
    size_t turn = 0;
    for (uint32_t ms = 0; ms < static_cast<uint32_t>(seconds) * 1000; ms++) {
        uint32_t now = k_t0 + ms;
        accept_rate_busy(now);
        int attempts = spread(c.per_s, ms);
        if (c.burst_every_ms) attempts = ms % static_cast<uint32_t>(c.burst_every_ms) ? 0 : c.burst;
        for (int i = 0; i < attempts; i++)
            o.flood_allowed += accept_rate_allows(c.sources[turn++ % c.sources.size()], now);
        shared_round(o, shared, ms, now);
    }
    return o;
}
} // namespace

TEST_F(AcceptRate, WhileTheNodeIsBusyOnlyTheAddressesThatCauseTheLoadAreHeldBack) {
    const uint32_t flooder = addr(198, 51, 100, 2);
    const SharedCase cases[] = {
        {"one address at 400 a second, inside", {flooder}, 400, 0, 0, true, true},
        {"one address at 400 a second, outside", {flooder}, 400, 0, 0, false, true},
        {"one address at 2000 a second, inside", {flooder}, 2000, 0, 0, true, true},
        {"one address, 20 at once every 1.5 s, inside", {flooder}, 0, 20, 1500, true, true},
        {"one address, 20 at once every 1.5 s, outside", {flooder}, 0, 20, 1500, false, true},
        {"130 addresses of one /24, outside", one_net(130), 5000, 0, 0, false, true},
        // Addresses used once each: every one comes with its own burst,
        // which no pace the others keep to would take back.
        {"14,000 new addresses a second", many_nets(14000 * 30), 14000, 0, 0, false, true},
        // A crowd leaves its own /24, and everybody when it spreads over
        // many /24s, no more than the honest pace; refusals beyond it
        // must not keep the address refused.
        {"130 addresses of one /24, inside", one_net(130), 5000, 0, 0, true, false},
        {"130 addresses in 130 /24s", many_nets(130), 5000, 0, 0, false, false},
        {"20,000 addresses in 20,000 /24s", many_nets(20000), 60000, 0, 0, false, false},
    };
    constexpr int seconds = 30;
    for (const SharedCase& c : cases) {
        accept_rate_clear();
        SharedOutcome o = run_shared(c, seconds);
        SCOPED_TRACE(c.what);
        expect_shared_round(o, c.all, seconds);
        // A crowd is still held to the honest pace, each of its addresses.
        if (c.sources.size() > 1) {
            EXPECT_LE(o.flood_allowed, static_cast<long>(c.sources.size()) *
                                           (ACCEPT_BUSY_BURST + ACCEPT_BUSY_PER_S * seconds));
        }
    }
}

namespace {
// Groups of flooders, each group's addresses in turn at its own pace.
struct Group {
    std::vector<uint32_t> sources;
    int per_s;             // in turn, spread evenly; or, with every_ms,
    int burst = 0;         // each address so many at once
    uint32_t every_ms = 0; // every so often, the addresses staggered over it
    bool crowd = true;     // else an honest address asking beyond a light pace
};

struct CrowdCase {
    const char* what;
    std::vector<Group> groups;
    bool all; // the shared address gets every connection; else at least its pace
};

// Addresses in /24s of their own, the first-th of 100.64.0.0/10 and up.
std::vector<uint32_t> nets_from(int first, int count) {
    std::vector<uint32_t> v;
    for (int i = first; i < first + count; i++)
        v.push_back(addr(100, 64 + i / 256, i % 256, 2));
    return v;
}

struct CrowdOutcome : SharedOutcome {
    std::vector<long> allowed; // of each group
};

// The shared address's round of six a second beside the groups, the node
// busy all along: its refusals, the connections each group was let in and
// those of the crowd's groups.
CrowdOutcome run_crowd(const CrowdCase& c, int seconds) {
    const uint32_t shared = addr(203, 0, 113, 2);
    CrowdOutcome o;
    o.allowed.resize(c.groups.size());
    std::vector<size_t> turn(c.groups.size());
    for (uint32_t ms = 0; ms < static_cast<uint32_t>(seconds) * 1000; ms++) {
        uint32_t now = k_t0 + ms;
        accept_rate_busy(now);
        for (size_t g = 0; g < c.groups.size(); g++) {
            const Group& group = c.groups[g];
            const size_t n = group.sources.size();
            std::vector<uint32_t> asking;
            if (group.every_ms) {
                for (size_t i = 0; i < n; i++) {
                    uint32_t start = static_cast<uint32_t>(i * group.every_ms / n);
                    if ((ms + group.every_ms - start) % group.every_ms == 0)
                        asking.insert(asking.end(), group.burst, group.sources[i]);
                }
            } else {
                for (int i = spread(group.per_s, ms); i > 0; i--)
                    asking.push_back(group.sources[turn[g]++ % n]);
            }
            for (uint32_t a : asking) {
                bool allowed = accept_rate_allows(a, now);
                o.allowed[g] += allowed;
                if (group.crowd) o.flood_allowed += allowed;
            }
        }
        shared_round(o, shared, ms, now);
    }
    return o;
}
} // namespace

TEST_F(AcceptRate, ACrowdFloodingFlatOutLeavesASharedAddressItsRoundsYetLetsInNoMore) {
    const CrowdCase cases[] = {
        // Every flooder asks far beyond a light pace: they give up a
        // little of theirs, and the shared address gets all it asks.
        {"130 addresses in 130 /24s", {{many_nets(130), 5000}}, true},
        {"130 addresses of the shared address's /24",
         {{[] {
               std::vector<uint32_t> v;
               for (int i = 0; i < 130; i++)
                   v.push_back(addr(203, 0, 113, 10 + i));
               return v;
           }(),
           5000}},
         true},
        {"1,000 addresses in 1,000 /24s, 40 a second each", {{many_nets(1000), 40000}}, true},
        // A crowd at the shared address's own pace asks for more than the
        // honest pace as it does: nobody gives anything up, everybody is
        // held to the honest pace. (A crowd of half the table's size fills
        // one of its sets now and then, as the key falls, and an address
        // forgotten there comes back with a burst of its own: this one
        // stays well within the sets.)
        {"2,048 addresses at six a second each", {{nets_from(0, 2048), 6 * 2048}}, false},
        // Flooders that split into heavy and light ones: the light ones
        // get more only while the heavy ones give up as much.
        {"130 heavy, 10 light at 16 a second",
         {{many_nets(130), 5000}, {nets_from(1000, 10), 160}},
         true},
        {"130 heavy, 1,000 light at 16 a second",
         {{many_nets(130), 5000}, {nets_from(1000, 1000), 16000}},
         false},
        {"2,000 light at 16 a second", {{nets_from(0, 2000), 32000}}, false},
        // Addresses that ask a burst's worth and one more at once, every
        // other second: heavy in one second, light two seconds later. What
        // they took while light stays taken when they turn heavy.
        {"130 addresses, 17 at once every 2 s each, staggered",
         {{many_nets(130), 0, 17, 2000}},
         false},
        // Honest addresses that ask beyond a light pace keep the honest
        // pace: the flooders, asking far more often, give what the shared
        // address takes.
        {"130 heavy beside a gateway at 20 a second",
         {{many_nets(130), 5000}, {{addr(203, 0, 113, 9)}, 20, 0, 0, false}},
         true},
        {"130 heavy beside a NAT of three making their rounds, 18 a second",
         {{many_nets(130), 5000}, {{addr(192, 0, 2, 7)}, 18, 0, 0, false}},
         true},
        // A crowd of light askers leaves the pool empty: an honest address
        // beyond a light pace must not give to them.
        {"130 light at 16 a second beside a gateway at 20 a second",
         {{many_nets(130), 130 * 16}, {{addr(203, 0, 113, 9)}, 20, 0, 0, false}},
         false},
        {"130 heavy and 40 light at 16 a second beside a gateway at 20 a second",
         {{many_nets(130), 5000},
          {nets_from(1000, 40), 40 * 16},
          {{addr(203, 0, 113, 9)}, 20, 0, 0, false}},
         false},
    };
    constexpr int seconds = 30;
    for (const CrowdCase& c : cases) {
        accept_rate_clear();
        CrowdOutcome o = run_crowd(c, seconds);
        SCOPED_TRACE(c.what);
        expect_shared_round(o, c.all, seconds);
        // The crowd lets in no more than its addresses at the honest pace.
        size_t addresses = 0;
        for (size_t g = 0; g < c.groups.size(); g++) {
            if (c.groups[g].crowd)
                addresses += c.groups[g].sources.size();
            else
                EXPECT_GE(o.allowed[g], ACCEPT_BUSY_BURST + ACCEPT_BUSY_PER_S * (seconds - 1));
        }
        EXPECT_LE(o.flood_allowed,
                  static_cast<long>(addresses) * (ACCEPT_BUSY_BURST + ACCEPT_BUSY_PER_S * seconds));
    }
}

// Flooders beyond their usual rate are refused whatever their busy credit,
// so they never spend it: what they gave into the pool would cost them
// nothing, and light addresses beside them would be let in far beyond the
// honest pace on connections nobody paid for.
TEST_F(AcceptRate, FloodersTheUsualRateRefusesGiveNothing) {
    const CrowdCase c{"100 addresses at 200 a second beside 10 light at 16 a second",
                      {{many_nets(100), 20000}, {nets_from(1000, 10), 160}},
                      false};
    constexpr int seconds = 30;
    accept_rate_clear();
    CrowdOutcome o = run_crowd(c, seconds);
    // Their own pace, and at most as much again from what the flooders gave
    // while their usual rate still let them in.
    EXPECT_LE(o.allowed[1], 10L * (ACCEPT_BUSY_BURST + 2 * ACCEPT_BUSY_PER_S * seconds));
    EXPECT_GE(o.allowed[1], 10L * (ACCEPT_BUSY_BURST + ACCEPT_BUSY_PER_S * (seconds - 1)));
}
