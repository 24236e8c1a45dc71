// The NET/ROM commands as a user sees them: exact texts of the listings,
// the views of one node and one route, and the editing subcommands.
#include "nr_fixture.h"
#include "session/command.h"
#include "support/rt_capture.h"
#include "support/words.h"

namespace nrtest {
namespace {

class NrCommands : public NetromTest {
  protected:
    Port* p = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(2);
        node_add_local(addr_of("Q1NODE-7").data(), "LOCAL", 100);
        nr_register_call(addr_of("Q1NODE-7").data(), 50, 0);
        neighbour("Q3NBR", p, 200, 0);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5DST", "DST", "Q3NBR", p, 100);
    }
};

TEST_F(NrCommands, NodeListings) {
    struct {
        const char* line;
        const char* out;
    } cases[] = {
        // Plain N: only what has an open route (until supervision opens links, the local ones).
        {"n", "Nodes:\r\r  LOCAL:Q1NODE-7  \r\r1 nodes found\r"},
        {"n *", "Nodes (including hidden)\r\r    DST:Q5DST       LOCAL:Q1NODE-7      NBR:Q3NBR     "
                "\r\r3 nodes found\r"},
        {"n * +",
         "Nodes (including hidden)\r\r  Alias:Callsign  Qual Obs Port  RoutedVia   Sntt Hps Ob2\r"
         "    DST:Q5DST      100   5    2  Q3NBR       0.00   0  0\r"
         "  LOCAL:Q1NODE-7   100   5    0  Q1NODE-7  600.00   0  5\r"
         "    NBR:Q3NBR      200   5    2  Q3NBR     600.00   1  5\r\r3 nodes found\r"},
        {"n > 100",
         "Nodes (quality greater than 100)\r    NBR:Q3NBR     200    \r\r1 nodes found\r"},
        {"n < 150", "Nodes (quality less than 150)\r    DST:Q5DST     100      LOCAL:Q1NODE-7  100 "
                    "   \r\r2 nodes found\r"},
        // The whole word is a node name, not the F filter.
        {"nodes frames", "Nodes:\r\"frames\" not found\r"},
        {"n v Q9NONE", "\"Q9NONE\" not found\r"},
        {"n v Q3NBR",
         "Nodes routed via NBR:Q3NBR:\r\r    DST:Q5DST         NBR:Q3NBR     \r\r2 nodes found\r"},
        {"n d*", "Nodes matching 'd*'\r    DST:Q5DST     \r\r1 nodes found\r"},
        {"n o", "Nodes which have no valid routing\r\r\r0 nodes found\r"},
        {"n c", "Nodes sorted by Callsign\r\r  LOCAL:Q1NODE-7      NBR:Q3NBR         DST:Q5DST     "
                "\r\r3 nodes found\r"},
        {"n x", "Nodes known to be Quarnel\r\r\r0 nodes found\r"},
        {"n q", "Nodes with known QTH\r\r\r0 nodes found\r"},
    };
    for (auto& c : cases)
        EXPECT_EQ(run(c.line), c.out) << c.line;
}

TEST_F(NrCommands, AWebPageLinksNodesOfThisSoftwareByAliasAndCall) {
    // An alias from the air may hold markup: the link shows it escaped.
    update("Q7ODD", "<A&\"", "Q3NBR", p, 100);
    find("Q7ODD")->sw_type = 4;
    find("Q3NBR")->sw_type = 4;
    static std::string links;
    links.clear();
    char collected[1024];
    OutBuffer page;
    out_buffer_init(&page, collected, sizeof collected);
    page.markup = [](OutBuffer*, const char* html) {
        links += html;
        links += '|';
        return true;
    };
    std::string text = run("n *", LEVEL_CONSOLE, &page);
    EXPECT_EQ(links, "<A HREF=\"/node/Q7ODD/\">  &lt;A&amp;&quot;:Q7ODD    </A>  |"
                     "<A HREF=\"/node/Q3NBR/\">   NBR:Q3NBR    </A>  |");
    // The other cells are plain text, as on any other session.
    EXPECT_EQ(
        text,
        "Nodes (including hidden)\r\r    DST:Q5DST       LOCAL:Q1NODE-7  \r\r4 nodes found\r");
}

TEST_F(NrCommands, BpqFilterAndOneNodeView) {
    NetromNode* d = find("Q5DST");
    d->flags |= NF_BPQ;
    d->sw_type = 9;
    NetromNode* n = find("Q3NBR");
    n->flags |= NF_BPQ;
    n->sw_type = 4;
    EXPECT_EQ(run("n j"),
              "Nodes suspected to be BPQ\r\r"
              "  Alias:Callsign    Type    S/ware   \r    DST:Q5DST       ?       BPQ32    \r"
              "\r1 nodes found\r");
    EXPECT_EQ(run("n dst"), "Nodes:\rInfo for: DST:Q5DST [BPQ32] BPQ\r\r"
                            "Routes to: DST:Q5DST\r  Qty Obs Pt Via          Stt  Hop Obs2 RF\r"
                            "  100  5   2 Q3NBR        0.00  0   0   Y <\r");
    EXPECT_EQ(run("n local"),
              "Nodes:\rRoutes to: LOCAL:Q1NODE-7\r  Qty Obs Pt Via\r  100  5   0 Q1NODE-7 !\r");
}

TEST_F(NrCommands, AddDropAndStatistics) {
    EXPECT_EQ(run("n add Q6NEW:new Q3NBR 2 150 !"), "Ok\r");
    NetromNode* n = find("Q6NEW");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->alias, "NEW");
    EXPECT_EQ(n->slots[0].flags & SLOT_LOCKED, SLOT_LOCKED);
    EXPECT_EQ(run("n add Q6BAD Q3NBR 0 150"), "Error (1)\r"); // port 0 needs a local call
    EXPECT_EQ(run("n add Q6BAD Q3NBR 2 150", LEVEL_USER), "Command needs SYSOP status\r");
    EXPECT_EQ(run("n drop Q6NEW"), "Ok\r");
    EXPECT_EQ(find("Q6NEW"), nullptr);
    EXPECT_EQ(run("n drop Q6NEW"), "\"Q6NEW\" not found\r");
    EXPECT_EQ(run("n s"),
              "Node Table Stats:\r\r"
              "      Nodes in table:   3      Peak occupancy:   4    Table slots free: 197\r"
              "      Quality-Routed:   1         Time-Routed:   0     Quality or Time:   3\r"
              "          Nodes Here:   2     Neighbour nodes:   1    Nodes via 2 hops:   0\r"
              "    Nodes via 3 hops:   0  via 4 or more hops:   1   Unknown hop count:   1\r"
              " Nodes with position:   0      Nodes with QTH:   0  Nodes with locator:   0\r"
              " Nodes with Timezone:   0  Nodes with AMPR IP:   0      Obsolete Nodes:   1\r"
              "          QnPi nodes:   0         QnLin nodes:   0         QnWin nodes:   0\r"
              "     Verified as PMS:   0    Verified as CHAT:   0        NCMP-capable:   0\r\r(End "
              "of list)\r");
}

// The node's own calls, as the node or as a neighbour on a port, are
// refused with the reason and leave the table as it was (the saved file
// refuses the same lines); through the node itself on port 0 is a node of
// its own, as before.
TEST_F(NrCommands, AddRefusesTheNodesOwnCallsWithTheReason) {
    struct {
        const char* line;
        const char* out;
        const char* absent; // a node the line must not have entered
    } cases[] = {
        {"n add Q1NODE:SELF Q3NBR 2 100", "Q1NODE is one of this node's own callsigns\r", "Q1NODE"},
        {"n add q1node-0:self q3nbr 2 100", "Q1NODE is one of this node's own callsigns\r",
         "Q1NODE"},
        {"n add Q1NODE-7:SLF7 Q3NBR 2 100", "Q1NODE-7 is one of this node's own callsigns\r",
         nullptr},
        {"n add Q1NODE-7:SLF7 Q1NODE 0 100", "Q1NODE-7 is one of this node's own callsigns\r",
         nullptr},
        {"n add Q6NEW:NEW Q1NODE 2 100",
         "Q1NODE is one of this node's own callsigns: as the neighbour it takes port 0\r", "Q6NEW"},
        {"n add Q6NEW:NEW Q1NODE-7 2 100",
         "Q1NODE-7 is one of this node's own callsigns: as the neighbour it takes port 0\r",
         "Q6NEW"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.line), c.out) << c.line;
        if (c.absent) {
            EXPECT_EQ(find(c.absent), nullptr) << c.line;
        }
        NetromNode* local = find("Q1NODE-7");
        ASSERT_NE(local, nullptr);
        EXPECT_STREQ(local->alias, "LOCAL") << c.line;
        EXPECT_EQ(local->slots[0].quality, 100) << c.line;
    }
    EXPECT_EQ(run("n add Q6LOC:LOC Q1NODE-7 0 120"), "Ok\r");
    NetromNode* n = find("Q6LOC");
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->flags & NF_LOCAL);
}

TEST_F(NrCommands, RouteListingsAndViews) {
    struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"r 2",
         "Routes:\r\rPort Callsign  Qty Nod RF\r   2 Q3NBR     200   2  Y \r(End of list)\r"},
        {"r 3", "Invalid port\r"},
        {"r y", "Routes:\r\rPort Callsign  Qty Nod RF Tdr     Stt  Flg  Maxtt/hops\r"
                "   2 Q3NBR     200   2  Y   0    0.00    0   5000   15  10000\r(End of list)\r"},
        {"r q 2", "Routes:\r\rPort Callsign  Qty Nod RF  Qual  Min  Max  Mdev\r"
                  "   2 Q3NBR     200   2  Y     0    0    0     0\r(End of list)\r"},
        {"r Q3NBR 2", "Syntax: R[outes] [ A[dd] | D[rop]  | L[oad] |  R[etr] |  S[tatus] | Q[ual] "
                      "| T[ime] | X[tra] ] | "
                      "[<callsign> <portnum>]\r"},
        {"r 2 Q9NON", "\"Q9NON\" not found\r"},
        {"r s Q3NBR 2 r", "Permission denied\r"},
    };
    for (auto& c : cases)
        EXPECT_EQ(run(c.line, c.line[2] == 's' ? LEVEL_USER : LEVEL_CONSOLE), c.out) << c.line;
    // A fresh route: nothing monitored, nothing connected, no division by zero.
    std::string info = run("r 2 Q3NBR");
    EXPECT_NE(info.find("Info for Route Q3NBR:\r"), std::string::npos) << info;
    EXPECT_NE(info.find("\r  Link Uptime %:        0.0"), std::string::npos) << info;
    EXPECT_NE(info.find("\r  Channel Load byt/s:   0"), std::string::npos) << info;
    std::string stats = run("r s Q3NBR 2");
    EXPECT_NE(stats.find("Status of route Q3NBR, port 2:\r"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Link uptime (%):    0.0"), std::string::npos) << stats;
    EXPECT_NE(stats.find("(End of list)\r"), std::string::npos) << stats;
    EXPECT_EQ(run("r s Q3NBR 2 reset"), "Ok\r");
}

TEST_F(NrCommands, RouteAddWithDigipeatersAndNumbers) {
    EXPECT_EQ(run("r add Q4ADD 2 200 ! V Q1DIG-12,Q2DIG 4 3000 236 5000 15 100"), "Ok\r");
    NetromRoute* r = route_find_call(addr_of("Q4ADD").data(), 2);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->addr.count, 2);
    EXPECT_EQ(std::string(ax25_addr_text(r->addr.digis[0])), "Q1DIG-12");
    EXPECT_EQ(std::string(ax25_addr_text(r->addr.digis[1])), "Q2DIG");
    EXPECT_TRUE(r->flags & RTF_LOCKED);
    ASSERT_NE(r->axr, nullptr);
    EXPECT_EQ(r->axr->maxframe, 4);
    EXPECT_EQ(r->axr->frack, 3000u);
    EXPECT_EQ(r->axr->paclen, 236);
    EXPECT_EQ(r->maxtt, 5000);
    EXPECT_EQ(r->maxhops, 15);
    EXPECT_EQ(r->link_tt, 100);
    EXPECT_EQ(run("r add Q4ADD 9 200"), "Error (1)\r");
    EXPECT_EQ(run("r drop Q4ADD 2"), "Ok\r");
    EXPECT_EQ(route_find_call(addr_of("Q4ADD").data(), 2), nullptr);
    EXPECT_EQ(run("r drop Q4ADD 2"), "Error (1)\r");
}

TEST_F(NrCommands, BlevelBroadcastAndPoll) {
    // "bl" is BLOG, the row before BLEVEL in the node table.
    EXPECT_EQ(run("blevel"), "BLevel = 0\r");
    EXPECT_EQ(run("blev 256"), "Syntax: BL[evel] [0-255]\r");
    EXPECT_EQ(run("blevel 12x"), "Syntax: BL[evel] [0-255]\r");
    EXPECT_EQ(run("blevel 200"), "BLevel = 200\r");
    EXPECT_EQ(g_cfg.blevel, 200);
    EXPECT_EQ(run("bcast 2", LEVEL_SYSOP), "Command needs SYSOP status\r");
    EXPECT_EQ(run("bcast 9"), "Invalid port\r");
    ax25test::g_sent.clear();
    EXPECT_EQ(run("bcast 2"), "Ok\r");
    EXPECT_EQ(ax25test::g_sent.size(), 1u);
    std::string times = run("bcast t", LEVEL_SYSOP);
    EXPECT_EQ(times.rfind("Nodes Broadcast Times:\r", 0), 0u) << times;
    EXPECT_NE(times.find("\r  Interval (mins):      60"), std::string::npos) << times;
    EXPECT_EQ(run("bcpoll 2", LEVEL_SYSOP), "Request sent\r");
    EXPECT_EQ(run("bcpoll 7", LEVEL_SYSOP), "Invalid port\r");
    EXPECT_EQ(run("nrr Q9NONE"), "Host \"Q9NONE\" unknown\r");
    EXPECT_EQ(run("nrr dst"), "Request sent\r");
}

} // namespace
} // namespace nrtest
