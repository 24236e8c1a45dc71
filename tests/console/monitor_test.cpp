#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ax25_fixture.h"
#include "support/work_dir.h"
#include "console/monitor.h"
#include "node/cron.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/util.h"
#include "session/command.h"
#include "session/session.h"
#include "link/iface.h"
#include "tnc/dedhost.h"

namespace {

using ax25test::Bytes;
using ax25test::ui_frame;

// A transport per viewer: the port its connection runs over (-1 none), the
// text sent, and optionally a frame it "sends" on a port while its output
// is being flushed (as an AX.25 uplink does).
struct Conn {
    int port = -1;
    std::string sent;
    Port* echo_port = nullptr;
    Bytes echo_frame;
};
Conn g_conns[4];

int op_send(Mbuf* b, int h) {
    Conn& c = g_conns[h];
    c.sent.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
    mbuf_free(b);
    if (c.echo_port) {
        Port* p = c.echo_port;
        c.echo_port = nullptr;
        mon_frame(p, MON_AX25_SENT, c.echo_frame.data(), static_cast<int>(c.echo_frame.size()));
    }
    return 0;
}
int op_poll(int) {
    return make_poll_word(LS_CONNECTED, SP_ROOM);
}
int op_status(int h, int code, void* data) {
    if (code == STATUS_GET && data) {
        auto* st = static_cast<StreamStatus*>(data);
        *st = StreamStatus{};
        st->port = g_conns[h].port;
        st->packet_length = 256;
    }
    return LS_CONNECTED;
}
constexpr StreamOps k_ops = {nullptr, nullptr, nullptr, op_send, op_poll, op_status};

class Monitor : public ::testing::Test {
  protected:
    Port ports[5]{};
    Session sess[4]{};
    int saved_max = g_cfg.max_sessions;

    void SetUp() override {
        sess_port_masks_free();
        g_cfg.max_sessions = 64; // masks sized for slots 0..64
        const int numbers[5] = {1, 2, 3, 4, 7};
        for (int i = 0; i < 5; i++) {
            ports[i].number = numbers[i];
            list_append(&g_ports, &ports[i]);
        }
        for (int i = 0; i < 4; i++) {
            g_conns[i] = Conn{};
            Session& s = sess[i];
            s.slot = static_cast<uint32_t>(i);
            s.kind = KD_CMD;
            s.level = LEVEL_SYSOP;
            s.mon_layers = 0x03FF;
            s.mon_options = 12;
            s.uplink.kind = SK_TCP;
            s.uplink.ops = &k_ops;
            s.uplink.handle = i;
            list_append(&g_sessions, &s);
        }
    }
    void TearDown() override {
        for (Session& s : sess) {
            list_remove(&g_sessions, &s);
            if (s.uplink.output) mbuf_free(s.uplink.output);
        }
        for (Port& p : ports)
            list_remove(&g_ports, &p);
        sess_port_masks_free();
        g_cfg.max_sessions = saved_max;
    }

    // Runs a command line as session i; returns what it printed.
    std::string run(int i, std::vector<std::string> words) {
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        g_conns[i].sent.clear();
        CmdCtx ctx = cmd_ctx_session(&sess[i]);
        cmd_execute(ctx, g_node_commands, static_cast<int>(argv.size()), argv.data());
        stream_flush(&sess[i].uplink);
        std::string out = g_conns[i].sent;
        g_conns[i].sent.clear();
        return out;
    }
    std::string take(int i) {
        stream_flush(&sess[i].uplink);
        std::string out = g_conns[i].sent;
        g_conns[i].sent.clear();
        return out;
    }
    std::vector<int> selected(int slot) {
        std::vector<int> out;
        for (Port& p : ports)
            if (mon_port_selects(&p, static_cast<uint32_t>(slot), 0)) out.push_back(p.number);
        return out;
    }
};

TEST_F(Monitor, MportFormsSelectPorts) {
    EXPECT_EQ(run(0, {"mport", "1+4+9"}), "MPORT = #00000212\r");
    EXPECT_EQ(selected(0), (std::vector<int>{1, 4}));
    EXPECT_EQ(run(0, {"mport", "#009E"}), "MPORT = #0000009E\r");
    EXPECT_EQ(selected(0), (std::vector<int>{1, 2, 3, 4, 7}));
    EXPECT_EQ(run(0, {"mp", "none"}), "MPORT = #00000000\r");
    EXPECT_TRUE(selected(0).empty());
    EXPECT_EQ(run(0, {"mport", "ALL"}), "MPORT = #FFFFFFFF\r");
    EXPECT_EQ(selected(0).size(), 5u);
    EXPECT_EQ(run(0, {"mport"}), "MPORT = #FFFFFFFF\r");
}

TEST_F(Monitor, SlotsThirtyTwoApartKeepTheirOwnSelection) {
    sess[1].slot = 40; // 40 modulo 32 is slot 8's bit
    sess[2].slot = 8;
    run(1, {"mport", "ALL"});
    run(2, {"mport", "2"});
    EXPECT_EQ(selected(40).size(), 5u);
    EXPECT_EQ(selected(8), (std::vector<int>{2}));
    sess_port_mask_clear_slot(SESS_MASK_MONITOR, 40); // session 40 freed
    EXPECT_TRUE(selected(40).empty());
    EXPECT_EQ(selected(8), (std::vector<int>{2}));
}

TEST_F(Monitor, CommandRepliesTable) {
    struct Case {
        std::vector<std::string> words;
        const char* want;
    } cases[] = {
        {{"mmask", "40"}, "MMASK = 0040\r"},
        {{"mmask", "ip", "on"}, "IP tracing is ON\rMMASK = 0040\r"},
        {{"mmask", "3FF"}, "MMASK = 03FF\r"},
        {{"mmask", "ip", "off"}, "IP tracing is OFF\rMMASK = 03BF\r"},
        {{"mmask", "Hex"}, "HEX tracing is OFF\rMMASK = 03BF\r"},
        {{"mmask", "ip", "maybe"}, "Syntax: [on | off]\r"},
        {{"mmask"}, "MMASK = 03BF (type 'MMASK ?' for options)\r"},
        {{"mto", "all"}, "MTO: ALL\r"},
        {{"mto", "10.1.2.3:23"}, "MTO: 10.1.2.3:23\r"},
        {{"mto", "Q8R.ZT"}, "MTO: 10.1.2.3:23\r"},
        {{"mfrom", "q8rtn-1"}, "MFROM: Q8RTN-1\r"},
        {{"mfrom", "ALL"}, "MFROM: ALL\r"},
        {{"mdir", "2"}, "MDIR: 2 (bi-directional tracing)\r"},
        {{"mdir", "0"}, "MDIR: 0 (bi-directional tracing)\r"},
        {{"mdir", "1"}, "MDIR: 1 (uni-directional tracing)\r"},
        {{"mon"}, "Monitor is OFF\r"},
        {{"mon", "on"}, "Monitor is ON\r"},
        {{"mon", "ids", "on"}, "IDS monitor is ON\r"},
        {{"mon", "sideways"}, "Syntax: MO[n] [ON | OFF | IDS [on | off]]\r"},
        {{"mon", "live", "b"}, "Live log is ON\r"},
        {{"mon", "live", "off"}, "Live log is OFF\r"},
    };
    for (const Case& c : cases) {
        std::string out = run(0, c.words);
        EXPECT_EQ(out, c.want) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
    }
    EXPECT_EQ(sess[0].mon_dir, 1);
    EXPECT_EQ(sess[0].mon_options & MON_OPT_IDS, MON_OPT_IDS);
    std::string list = run(0, {"mmask", "list"});
    EXPECT_EQ(list.rfind("MMASK:\rRX\t\tON\rTX\t\tON\r", 0), 0u) << list;
    EXPECT_NE(list.find("IP\t\tOFF\r"), std::string::npos);
    EXPECT_NE(list.find("(End of list)\r"), std::string::npos);
    // "MMASK ?" gives each layer's bit as the layer's own switch sets it, so
    // the number form can be made up.
    std::string options = run(0, {"mmask", "?"});
    for (const char* layer : {"RX", "TX", "DATA", "AX25", "NETROM", "ARP", "IP", "ICMP", "TCP",
                              "UDP", "KISS", "SLIP", "ETHER", "PASSALL", "HEX"}) {
        run(0, {"mmask", "0"});
        std::string set = run(0, {"mmask", layer, "on"});
        unsigned bit = 0;
        ASSERT_EQ(std::sscanf(set.c_str() + set.find("MMASK = "), "MMASK = %X", &bit), 1) << set;
        char listed[24];
        std::snprintf(listed, sizeof listed, " %s %X", layer, bit);
        EXPECT_NE(options.find(listed), std::string::npos) << listed << "\n" << options;
    }
}

TEST_F(Monitor, FramesReachSelectingSessionsWithHeader) {
    g_node_time = 3600 * 13 + 60 * 14 + 15; // 13:14:15 UTC
    run(0, {"mport", "ALL"});
    run(0, {"mon", "on"});
    g_conns[0].port = 3; // session 0's uplink runs over port 3
    run(1, {"mport", "1"});
    run(1, {"mon", "on"});
    run(1, {"mmask", "3FE"}); // no RX
    run(2, {"mport", "ALL"}); // monitoring off
    Bytes f = ui_frame("Q8RTN", "ID", 0xF0, "hi");
    mon_frame(&ports[0], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    std::string out = take(0);
    EXPECT_NE(out.find(" *** "), std::string::npos);
    EXPECT_NE(out.find(" port 1 rcvd:\rAX25: Q8RTN>ID <UI C> ilen=2 pid=240 DATA:\rhi\n\r"),
              std::string::npos)
        << out;
    EXPECT_EQ(take(1), "");
    EXPECT_EQ(take(2), "");
    mon_frame(&ports[0], MON_AX25_SENT, f.data(), static_cast<int>(f.size()));
    EXPECT_NE(take(1).find(" port 1 sent:\r"), std::string::npos);
    EXPECT_NE(take(0).find(" port 1 sent:\r"), std::string::npos);
    // Never the frames of the session's own uplink port.
    mon_frame(&ports[2], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(take(0), "");
    // A session over no port never sees frames without a port.
    run(3, {"mport", "0"});
    run(3, {"mon", "on"});
    mon_frame(nullptr, MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(take(3), "");
    EXPECT_NE(take(0).find(" port 0 rcvd:"), std::string::npos)
        << "port-bound session with MPORT ALL";
}

TEST_F(Monitor, FilteredFrameLeavesNoHeader) {
    run(0, {"mport", "ALL"});
    run(0, {"mon", "on"});
    run(0, {"mto", "QB7XX"});
    run(0, {"mdir", "1"});
    Bytes f = ui_frame("Q8RTN", "ID", 0xF0, "hi");
    mon_frame(&ports[1], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(take(0), "");
}

TEST_F(Monitor, OutputThatSendsFramesDoesNotReenter) {
    for (int i = 0; i < 2; i++) {
        run(i, {"mport", "ALL"});
        run(i, {"mon", "on"});
    }
    // Session 0's flush sends a frame on port 2, which the monitor is told about.
    g_conns[0].echo_port = &ports[1];
    g_conns[0].echo_frame = ui_frame("QB7XX", "Q8RTN", 0xF0, "echo");
    Bytes f = ui_frame("Q8RTN", "ID", 0xF0, "first");
    mon_frame(&ports[0], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    std::string out1 = take(1);
    size_t first = out1.find("first");
    size_t echo = out1.find("echo");
    ASSERT_NE(first, std::string::npos) << out1;
    ASSERT_NE(echo, std::string::npos) << out1;
    EXPECT_LT(first, echo); // shown after the frame that caused it, not inside it
    EXPECT_NE(take(0).find("echo"), std::string::npos);
}

TEST_F(Monitor, WatchersGetShortHeaderAndFixedView) {
    sess[0].flags |= SF_WATCH;
    sess_port_mask_set(SESS_MASK_WATCH, 2, 0, true);
    Bytes rr = ax25test::make_frame("QB7XX", "Q8RTN", nullptr, ax25_ctrl_s(AX25_CTL_RR, 1, 0, 8),
                                    AX25_CR_RESPONSE);
    mon_frame(&ports[1], MON_AX25_RCVD, rr.data(), static_cast<int>(rr.size()));
    std::string out = take(0);
    EXPECT_NE(out.find(" P2:R AX25: QB7XX>Q8RTN <RR R R1>\r"), std::string::npos) << out;
}

// The bytes of a WA8DED host-mode line bound to a port come to the monitor
// as frames of their own kind: the host-mode layer's decoder shows the
// program's line and the node's reply, each under its header.
TEST_F(Monitor, HostModeLineTrafficIsDecoded) {
    Interface line{};
    line.number = 9;
    line.type = IF_TCP;
    line.protocol = PR_DEDHOST;
    line.ioaddr = 1; // APPLNUM
    line.intnum = 4; // channels
    ASSERT_EQ(iface_protocol_init(&line), 0);
    iface_install_ops(&line, {.send = [](Interface*, const uint8_t*, int) { return 0; }});
    ports[0].iface = &line;
    line.chan_port[0] = static_cast<uint8_t>(ports[0].number);
    run(0, {"mport", "1"});
    run(0, {"mon", "on"});
    for (char c : std::string("Y\r"))
        ded_rx_byte(&line, static_cast<uint8_t>(c));
    std::string out = take(0);
    size_t program = out.find(" port 1 rcvd:\rDEDHOST: Len=2 Y\r");
    size_t node = out.find(" port 1 sent:\rDEDHOST: Len=");
    EXPECT_NE(program, std::string::npos) << out;
    EXPECT_NE(node, std::string::npos) << out;
    ports[0].iface = nullptr;
    iface_stop(&line);
}

TEST_F(Monitor, NoticesGoToSessionsWithTheClassBit) {
    sess[0].mon_on = 1;
    sess[0].mon_options |= MON_OPT_IDS;
    sess[1].mon_on = 1;
    sess[2].mon_options |= MON_OPT_IDS; // monitoring off
    sess[3].mon_on = 1;
    sess[3].mon_options |= MON_OPT_IDS;
    sess[3].flags |= SF_ANSI;
    mon_notify(MON_OPT_IDS, 12, "port scan from 10.0.0.9");
    std::string plain = take(0);
    EXPECT_EQ(plain.substr(0, 6), "\r *** ");
    EXPECT_EQ(plain.substr(plain.size() - 26), ":\rport scan from 10.0.0.9\r");
    EXPECT_EQ(take(1), "");
    EXPECT_EQ(take(2), "");
    std::string coloured = take(3);
    EXPECT_EQ(coloured.find(util_ansi_attr(11)), 1u) << coloured;
    EXPECT_NE(coloured.find(std::string(util_ansi_attr(12)) + "port scan"), std::string::npos);
}

namespace {
// Console pages count the frames and notices that selected them.
std::vector<int> g_page_hits;
int count_select(MonConsoleView* v, int) {
    g_page_hits.push_back(v->live_log); // the page's index, kept there by the test
    return 0;
}
} // namespace

// Frames and notices reach every console page that is registered, on, and
// selects the port, at either end of the 32 places; a page taken out of the
// register gets nothing more.
TEST_F(Monitor, ConsolePagesGetFramesByRegister) {
    MonConsoleView pages[3]{};
    const int places[3] = {0, 17, 31};
    for (int k = 0; k < 3; k++) {
        pages[k].on = k != 1; // the page at 17 has its monitor off
        pages[k].layers = 0x03FF;
        pages[k].options = MON_OPT_IDS;
        pages[k].live_log = places[k];
        pages[k].select = count_select;
        ASSERT_EQ(mon_console_register(places[k], &pages[k]), 0);
        mon_port_mask_set(static_cast<uint32_t>(places[k]), 1, 0xFFFFFFFFu);
    }
    Bytes f = ui_frame("Q8RTN", "ID", 0xF0, "hi");
    g_page_hits.clear();
    mon_frame(&ports[0], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(g_page_hits, (std::vector<int>{0, 31}));
    g_page_hits.clear();
    mon_notify(MON_OPT_IDS, 12, "notice"); // a notice selects twice: time, then text
    EXPECT_EQ(g_page_hits, (std::vector<int>{0, 0, 31, 31}));
    // Switched on (and off) once registered, as the console's key and
    // command do it.
    mon_console_set_on(&pages[1], true);
    mon_console_set_on(&pages[0], false);
    g_page_hits.clear();
    mon_frame(&ports[0], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(g_page_hits, (std::vector<int>{17, 31}));
    mon_console_set_on(&pages[1], false);
    mon_console_set_on(&pages[0], true);
    mon_console_register(31, nullptr);
    g_page_hits.clear();
    mon_frame(&ports[0], MON_AX25_RCVD, f.data(), static_cast<int>(f.size()));
    mon_notify(MON_OPT_IDS, 12, "notice");
    EXPECT_EQ(g_page_hits, (std::vector<int>{0, 0, 0}));
    for (int place : places) {
        mon_port_mask_set(static_cast<uint32_t>(place), 1, 0);
        mon_console_register(place, nullptr);
    }
}

TEST_F(Monitor, CaptureOnTwiceKeepsOneFile) {
    WorkDir dir;
    EXPECT_EQ(run(0, {"capture", "off"}), "Capture is OFF\r");
    EXPECT_EQ(run(0, {"capture", "on"}), "Capture is ON\r");
    EXPECT_EQ(run(0, {"ca", "on"}), "Capture is ON\r");
    EXPECT_EQ(run(0, {"capture", "off"}), "Capture is OFF\r");
    int files = 0;
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        files++;
        EXPECT_EQ(e.path().filename().string().rfind("CAPTURE_00_", 0), 0u);
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    EXPECT_EQ(files, 1);
    EXPECT_NE(text.find("Capture started at "), std::string::npos);
    EXPECT_NE(text.find("Capture stopped at "), std::string::npos);
    EXPECT_EQ(run(0, {"capture", "sideways"}), "Syntax: CA[pture] [ON | OFF]\r");
}

} // namespace
