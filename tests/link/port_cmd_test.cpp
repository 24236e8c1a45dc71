// PORTS and the per-port parameter commands: command lines and the exact
// replies a sysop sees, and what they change.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/timer.h"
#include "link/heard.h"
#include "link/ip_peers.h"
#include "link/port_cmd.h"
#include "node_cmd_fixture.h"

using namespace ax25test;

namespace {

struct Case {
    const char* line;
    const char* reply;
};

class PortCommands : public NodeCommands {
  protected:
    Port* one = nullptr;
    Port* two = nullptr;
    Mbuf* saved_idtext = g_idtext;
    CfgSettings saved_cfg = g_cfg;
    void SetUp() override {
        NodeCommands::SetUp();
        g_idtext = nullptr;
        one = add_port(1, 0);
        two = add_port(2, 1, "Q1NODE-2");
        ASSERT_EQ(port_config_keyword(one, "id", "Radio one"), 0);
        ASSERT_EQ(port_config_keyword(two, "id", "Radio two"), 0);
        iface[0].chan_port[0] = 1;
        iface[1].chan_port[0] = 2;
        one->flags |= PORT_STARTED;
        // PORTS ADD looks interfaces up in the node's list.
        for (Interface& i : iface)
            list_append(&g_ifaces, &i);
    }
    void TearDown() override {
        for (Interface& i : iface)
            list_remove(&g_ifaces, &i);
        mbuf_free_chain(&g_idtext);
        g_idtext = saved_idtext;
        list_free_all(&g_ax25_exclude);
        for (Port* p = g_ports; p;) {
            Port* next = list_next(p);
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) port_free(p);
            p = next;
        }
        g_cfg.paclen = saved_cfg.paclen;
        g_cfg.ip_address = saved_cfg.ip_address;
        NodeCommands::TearDown();
    }
};

TEST_F(PortCommands, PortsListsAddsDropsAndRefuses) {
    for (Case c : std::initializer_list<Case>{
             {"PORTS", "Ports:\r\r  1 Radio one\r  2 Radio two\r\r"},
             {"P L", "Ports:\r\r  1 Radio one\r  2 Radio two\r\r"},
             {"PORTS X", "Syntax: P[orts] [A[dd] | D[rop] | L[ist] | S[tart]]\r"},
             {"PORTS ADD 5", "Syntax: P[ort] A[dd] <portnum> <ifacenum> <id>\r"},
             {"PORTS ADD 0 1 x", "Invalid port\r"},
             {"PORTS ADD 1 1 x", "Duplicate port\r"},
             {"PORTS ADD 5 2:Q desc", "Invalid channel\r"},
             {"PORTS ADD 5 9 desc", "No such interface!\r"},
             {"PORTS ADD 5 1 desc", "Channel already in use\r"},
             {"PORTS ADD 5 1:B Second channel", "Port 5 created\r"},
             {"P L", "Ports:\r\r  1 Radio one\r  2 Radio two\r  5 Second channel\r\r"},
             {"PORTS START 9", "Invalid port\r"},
             {"PORTS START 1", "Port 1 already started\r"},
             {"PORTS DROP 5", "Port 5 deleted\r"},
             {"PORTS DROP 5", "Invalid port\r"},
         })
        EXPECT_EQ(run(c.line), c.reply) << c.line;
    s->level = LEVEL_USER;
    EXPECT_EQ(run("PORTS ADD 6 1:C x"), "Command needs SYSOP status\r");
    EXPECT_EQ(run("PORTS"), "Ports:\r\r  1 Radio one\r  2 Radio two\r\r");
}

TEST_F(PortCommands, ParameterCommandsShowSetAndCheckLimits) {
    for (Case c : std::initializer_list<Case>{
             {"TXDELAY 3 500", "Invalid port\r"},
             {"TXDELAY 1 6000", "Number (6000) out of range\r"},
             {"TXDELAY 1 500", "Port 1 txdelay = 500\r"},
             {"TXD 1", "Port 1 txdelay = 500\r"},
             {"FEC 1 2", "Number (2) out of range\r"},
             {"FEC 1 1", "FEC needs a KISS interface\r"},
             {"FEC 1 0", "Port 1 fec = 0\r"},
             {"DIGIFLAG 1 abc", "Unrecognised or bad argument 'abc'\r"},
             {"DI 1 519", "Port 1 digiflag = 519\r"},
             {"DIGIPORT 1 7", "Invalid port\r"},
             {"DIGIPORT 1 2", "Port 1 digiport = 2\r"},
             {"QUALITY 1 300", "Port 1 quality = 300\r"},
             {"IPADDRESS 1 1.2.3", "Unrecognised or bad argument '1.2.3'\r"},
             {"IPA 1 44.1.2.3", "Port 1 ipaddress = 44.1.2.3\r"},
             {"MAXFRAME 1 127", "Port 1 maxframe = 127\r"},
             {"MHSIZE 1 51", "Number (51) out of range\r"},
             {"MHSIZE 1 Y", "Port 1 mhsize = 15\r"},
             {"MHSIZE 1 20", "Port 1 mhsize = 20\r"},
             {"UNPROTO 1 CQ,RELAY", "Port 1 unproto = CQ,RELAY\r"},
             {"PIPE 1 2 Q1ABC", "Port 1 pipe = 2,Q1ABC\r"},
             {"EXCLUDE 1 Q1ABC Q2DEF", "Port 1 exclude = Q1ABC,Q2DEF\r"},
             {"EXCLUDE 1 none", "Port 1 exclude = (none)\r"},
             {"CTEXT 2 NEW", "Syntax: add <text> | clear | load | new <text> | save\r"},
             {"CTEXT 2 NEW Hello there", "Port 2 ctext = Hello there\r"},
             {"CTEXT 2 ADD Second", "Port 2 ctext = Hello there\rSecond\r"},
             {"CTEXT 2 CLEAR", "Port 2 ctext = (none)\r"},
             {"IPLINK 1 peer.example", "Port 1 iplink = peer.example (0.0.0.0)\r"},
             {"IPLINK 2 PEER.example", "Duplicate IPLINK\r"},
             {"PACLEN 0 300", "Number (300) out of range\r"},
             {"PACLEN 0 120", "Global paclen = 120\r"},
             {"PACLEN 0", "Global paclen = 120\r"},
             {"DIGIFLAG 0 5", "No such global parameter\r"},
             {"FRACK", "Syntax: FR[ack] <port> [msec]\r"},
         })
        EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_EQ(one->txdelay, 500);
    EXPECT_EQ(one->digiflag, 519);
    EXPECT_EQ(one->quality, 44);
    EXPECT_TRUE(one->flags & PORT_QUALITY_HIGH);
    EXPECT_EQ(one->ipaddress, 0x2C010203u);
    EXPECT_EQ(one->mh_count, 20);
    EXPECT_EQ(one->pipe_port, 2);
    EXPECT_EQ(g_cfg.paclen, 120);
    EXPECT_EQ(two->iplink, nullptr);
}

TEST_F(PortCommands, TheRowThatRanNamesTheParameter) {
    // Abbreviations resolve in the command table; the handler must not
    // match the typed word again against the port keywords (where "MIN"
    // is minqual, "PE" peer and "ID" the port description).
    EXPECT_EQ(run("MIN 1 5"), "Port 1 minqual = 5\r");
    EXPECT_EQ(run("MINT 1 6"), "Port 1 mintxqual = 6\r");
    EXPECT_EQ(run("PE 1 100"), "Port 1 persist = 100\r");
    EXPECT_EQ(run("MAXT 1 4"), "Port 1 maxtxhops = 4\r");
    EXPECT_EQ(run("ID 1 Own id"), "Port 1 idtext = Own id\r");
    EXPECT_STREQ(one->id, "Radio one");
    EXPECT_EQ(one->minqual, 5);
    EXPECT_EQ(one->mintxqual, 6);
    EXPECT_EQ(one->persist, 100);
    EXPECT_EQ(one->maxtxhops, 4);
}

TEST_F(PortCommands, CalledWithoutItsRowTheWordPicksTheFirstParameterByPrefix) {
    // No command row ran: the typed word is matched against the parameter
    // commands in table order, so ID is idtext (not idpath) and M mhflags.
    one->mhflags = 7;
    one->nodesinterval = 30;
    EXPECT_EQ(call(port_param_cmd, "ID 1"), "Port 1 idtext = \r");
    EXPECT_EQ(call(port_param_cmd, "M 1"), "Port 1 mhflags = 7\r");
    EXPECT_EQ(call(port_param_cmd, "nodesi 1"), "Port 1 nodesinterval = 30\r");
    EXPECT_EQ(call(port_param_cmd, "nodesinterval 1"), "Error!\r");
    EXPECT_EQ(call(port_param_cmd, "beacon 1"), "Error!\r"); // a PORT keyword without a command
}

TEST_F(PortCommands, PortIdtextStopsFollowingTheNodeText) {
    EXPECT_EQ(run("IDTEXT 0 Node text"), "Global idtext = Node text\r");
    EXPECT_EQ(run("IDTEXT 2"), "Port 2 idtext = Node text\r");
    EXPECT_EQ(run("IDT 1 Port text"), "Port 1 idtext = Port text\r");
    EXPECT_EQ(run("IDTEXT 0 Changed"), "Global idtext = Changed\r");
    EXPECT_EQ(run("IDTEXT 1"), "Port 1 idtext = Port text\r");
    EXPECT_EQ(run("IDTEXT 2"), "Port 2 idtext = Changed\r");
    ASSERT_NE(g_idtext, nullptr);
}

TEST_F(PortCommands, NodeAddressMovesPortsThatHadIt) {
    g_cfg.ip_address = 0x0A000001;
    one->ipaddress = 0x0A000001;
    two->ipaddress = 0x0A000063;
    EXPECT_EQ(run("IPADDRESS 0 10.0.0.2"), "Global ipaddress = 10.0.0.2\r");
    EXPECT_EQ(one->ipaddress, 0x0A000002u);
    EXPECT_EQ(two->ipaddress, 0x0A000063u);
}

} // namespace

namespace {

// An IP link given as an address is taken as it stands, and a new IPLINK
// from the sysop (another address or a name) is where frames go from then on.
TEST_F(PortCommands, IplinkChangedByCommandReplacesTheAddress) {
    ASSERT_EQ(port_config_keyword(one, "iplink", "127.0.0.2"), 0);
    ASSERT_EQ(iplink_attach_common(one, false), 0);
    EXPECT_EQ(iplink_port_addr(one), 0x7F000002u);
    EXPECT_EQ(run("IPLINK 1 127.0.0.3"), "Port 1 iplink = 127.0.0.3 (0.0.0.0)\r");
    EXPECT_EQ(iplink_port_addr(one), 0x7F000003u);
}

TEST_F(PortCommands, StatisticsAsJsonAndHtml) {
    one->cnt.digipeated = 7;
    one->cnt.l2_sent = 12;
    one->rx_busy_total = 1800;
    uint32_t saved_uptime = g_uptime_seconds;
    g_uptime_seconds = 0; // no division by a zero uptime
    JsonNode* root = json_new_object();
    ASSERT_EQ(port_stats_json(root), 0);
    std::string text = json_text(root);
    EXPECT_NE(text.find("\"digipeated\": 7"), std::string::npos) << text;
    EXPECT_NE(text.find("\"average\": 0"), std::string::npos) << text;
    g_uptime_seconds = 100; // 1800 busy ticks of 1800 = 100 %
    root = json_new_object();
    ASSERT_EQ(port_stats_json(root), 0);
    text = json_text(root);
    g_uptime_seconds = saved_uptime;
    // Members in the documented order, one object per port.
    size_t at = 0;
    for (const char* key :
         {"\"number\": 1", "\"l3Frames\"", "\"l2Frames\"", "\"digipeated\": 7", "\"sent\": 12",
          "\"t1Timeouts\"", "\"bytesRcvd\"", "\"bytesSent\"", "\"rxActivePercent\"",
          "\"average\": 100", "\"txActivePercent\"", "\"pollTimeouts\"", "\"number\": 2"}) {
        size_t next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key << " in " << text;
        at = next;
    }

    char html[4096];
    int len = port_stats_html(1, html, sizeof html);
    ASSERT_GT(len, 0);
    std::string h(html, static_cast<size_t>(len));
    EXPECT_NE(h.find("<table class=\"stats\">"), std::string::npos);
    EXPECT_NE(h.find("L2 Bytes Rcvd/Sent/FramesDigid/PollTimeout"), std::string::npos);
    EXPECT_NE(h.find("<a href=\"portstats?port=2\">Next Port &gt;</a>"), std::string::npos);
    EXPECT_EQ(h.find("Previous Port"), std::string::npos);
    len = port_stats_html(2, html, sizeof html);
    h.assign(html, static_cast<size_t>(len));
    EXPECT_NE(h.find("<a href=\"portstats?port=1\">&lt; Previous Port</a>"), std::string::npos)
        << h;
    EXPECT_EQ(port_stats_html(9, html, sizeof html), -1);
    EXPECT_EQ(port_stats_html(1, html, 64), -1);
}

} // namespace
