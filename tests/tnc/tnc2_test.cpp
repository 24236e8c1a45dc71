// The TNC2 emulator on a scripted line: command abbreviations and replies,
// settings and their file (kept only when sound), converse mode, connect
// while a link exists, and the monitor lines of its port.
#include <gtest/gtest.h>

#include <string>

#include "support/ax25_fixture.h"
#include "tnc/tnc2.h"
#include "support/work_dir.h"

namespace {
using namespace ax25test;

std::string g_term; // what the node wrote to the terminal

int capture(Interface*, const uint8_t* data, int length) {
    g_term.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 0;
}

struct TncTest : Ax25Ports {
    WorkDir dir;
    Interface line{};
    IfaceServices saved_services = g_iface_services;

    void SetUp() override {
        Ax25Ports::SetUp();
        g_iface_services = IfaceServices{};
        line.number = 7;
        line.type = IF_TCP;
        line.protocol = PR_TNC2;
        list_append(&g_ifaces, &line); // the monitor tap walks the interface list
        start();
    }
    void TearDown() override {
        iface_stop(&line);
        list_remove(&g_ifaces, &line);
        g_iface_services = saved_services;
        Ax25Ports::TearDown();
    }
    void start() {
        ASSERT_EQ(iface_protocol_init(&line), 0);
        iface_install_ops(&line, {.send = capture});
        g_term.clear();
    }
    void restart() {
        iface_stop(&line);
        start();
    }
    Tnc2State* st() { return tnc_state(&line); }
    std::string type(const std::string& text) {
        g_term.clear();
        for (char c : text)
            tnc_rx_byte(&line, static_cast<uint8_t>(c));
        std::string s = g_term;
        g_term.clear();
        return s;
    }
    std::string pump() {
        g_term.clear();
        while (line.rxq)
            tnc_tx_poll(&line);
        return g_term;
    }
    Port* ax25_port(int number = 1) {
        Port* p = add_port(number);
        p->id = nullptr;
        return p;
    }
};

TEST_F(TncTest, TypedWordsSelectTheFirstCommandTheyBegin) {
    struct Case {
        const char* typed;
        const char* starts;
    } cases[] = {
        {"d\r", "\r\nLink state is: DISCONNECTED\r\n"},
        {"dis\r", "\r\nLink state is: DISCONNECTED\r\n"},
        {"disp\r", "AUTOLF is ON\r\n"},
        {"mco\r", "MCON is OFF\r\n"},
        {"mcom\r", "MCOM is OFF\r\n"},
        {"MS\r", "MSTAMP is OFF\r\n"},
        {"my\r", "MYCALL is NOCALL\r\n"},
        {"c\r", "\r\nLink state is: DISCONNECTED\r\n"},
        {"x\r", "EH?\r\n"},
        {"\r", ""},
        {"?\r", "\r\nCommands:\r\n?\r\nAutolf\r\nConnect\r\n"},
    };
    for (const Case& c : cases) {
        std::string got = type(c.typed);
        EXPECT_EQ(got.compare(0, std::strlen(c.starts), c.starts), 0) << c.typed << ": " << got;
    }
    std::string help = type("help\r");
    EXPECT_EQ(help.substr(help.size() - 18), "\r\nPORTS\r\nUnproto\r\n");
}

TEST_F(TncTest, FlagCommandsSetClearAndReport) {
    EXPECT_EQ(type("ECHO xyz\r"), "ECHO is OFF\r\n"); // any word but ON clears
    EXPECT_EQ(type("echo on\r"), "ECHO is ON\r\n");
    EXPECT_TRUE(st()->flags & TNC_ECHO);
    EXPECT_EQ(type("m ON\r"), "MONITOR is ON\r\n");
    EXPECT_EQ(type("a off\r"), "AUTOLF is OFF\r");
    EXPECT_EQ(type("a\r"), "AUTOLF is OFF\r");
    EXPECT_EQ(type("my q1abc-2\r"), "MYCALL is Q1ABC-2\r");
    EXPECT_EQ(type("my Q1ABC-99\r"), "?call\r");
    EXPECT_EQ(type("port 3\r"), "?range\r");
    ax25_port(3);
    EXPECT_EQ(type("port 3\r"), "PORT is 3\r");
    EXPECT_EQ(type("ports\r"), "Ports:\r  3 \r\r");
    EXPECT_EQ(type("u q7bcn v q1dig,q2dig\r"), "\rUNPROTO Q7BCN VIA Q1DIG Q2DIG \r");
    // The settings file keeps seven digipeaters: an eighth is refused.
    EXPECT_EQ(type("u q7bcn v A1,A2,A3,A4,A5,A6,A7,A8\r"), "?call\r");
    EXPECT_EQ(type("u q7bcn v A1,A2,A3,A4,A5,A6,A7\r").find("\rUNPROTO Q7BCN VIA A1 "), 0u);
    std::string display = type("disp\r");
    EXPECT_NE(display.find("MONITOR is ON\rMALL is OFF\r"), std::string::npos) << display;
    EXPECT_NE(display.find("MYCALL is Q1ABC-2\rPORT is 3\rUNPROTO is Q7BCN VIA A1"),
              std::string::npos)
        << display;
}

TEST_F(TncTest, SettingsComeBackFromTheirFile) {
    ax25_port(2);
    st()->flags &= ~TNC_ECHO;
    type("my Q1ABC\r");
    type("port 2\r");
    type("u Q7BCN v Q1DIG\r");
    type("mall on\r");
    EXPECT_EQ(WorkDir::read("TNC7.SYS").size(), static_cast<size_t>(TNC_FILE_SIZE));
    restart();
    char call[16];
    EXPECT_STREQ(ax25_addr_to_text(st()->mycall.call, call), "Q1ABC");
    EXPECT_EQ(st()->port, 2);
    EXPECT_EQ(st()->flags, TNC_AUTOLF | TNC_MALL);
    EXPECT_EQ(st()->unproto.count, 1);
    EXPECT_STREQ(ax25_addr_to_text(st()->unproto.digis[0], call), "Q1DIG");
}

TEST_F(TncTest, ADamagedSettingsFileIsNotUsed) {
    Tnc2State good{};
    ax25_sockaddr_from_text(&good.mycall, "Q1ABC", nullptr);
    ax25_sockaddr_from_text(&good.unproto, "Q7BCN", "Q1DIG");
    good.flags = TNC_ECHO | TNC_MONITOR;
    good.port = 1;
    uint8_t record[TNC_FILE_SIZE];
    tnc_record_encode(&good, record);
    std::string sound(reinterpret_cast<char*>(record), sizeof record);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short", sound.substr(0, 75)},
        {"long", sound + "x"},
        {"mycall family", std::string(1, '\x02') + sound.substr(1)},
        {"unproto family", sound.substr(0, 18) + "\x07" + sound.substr(19)},
        {"eight digipeaters", sound.substr(0, 26) + "\x08" + sound.substr(27)},
        {"bad call character", sound.substr(0, 1) + "\x01" + sound.substr(2)},
        {"unknown flag", sound.substr(0, 17) + "\x80" + sound.substr(18)},
        {"negative port", sound.substr(0, 15) + "\xff" + sound.substr(16)},
    };
    for (const Case& c : cases) {
        WorkDir::write("TNC7.SYS", c.bytes);
        restart();
        char text[16];
        EXPECT_STREQ(ax25_addr_to_text(st()->mycall.call, text), "NOCALL") << c.what;
        EXPECT_EQ(st()->flags, TNC_ECHO | TNC_AUTOLF) << c.what;
    }
    WorkDir::write("TNC7.SYS", sound);
    restart();
    EXPECT_EQ(st()->flags, TNC_ECHO | TNC_MONITOR);
}

TEST_F(TncTest, ConverseLinesGoOutAsUiFramesUntilCtrlC) {
    ax25_port(1);
    st()->flags &= ~TNC_ECHO;
    type("my Q1ABC\r");
    type("port 1\r");
    EXPECT_EQ(type("\x03"), ""); // Ctrl-C in command mode is ignored
    EXPECT_EQ(type("k\r"), "");
    g_sent.clear();
    type("hello\r");
    ASSERT_EQ(g_sent.size(), 1u);
    Ax25Header hdr;
    const Bytes& f = g_sent[0].frame;
    int hl = ax25_hdr_parse(&hdr, f.data(), static_cast<int>(f.size()));
    ASSERT_GT(hl, 0);
    char a[16], b[16];
    EXPECT_STREQ(ax25_addr_to_text(hdr.source, a), "Q1ABC");
    EXPECT_STREQ(ax25_addr_to_text(hdr.dest, b), "CQ");
    EXPECT_EQ(f[hl], 0xF0);
    EXPECT_EQ(std::string(f.begin() + hl + 1, f.end()), "hello\r"); // with its CR
    EXPECT_EQ(type("half a li\x03"), "cmd:");
    EXPECT_FALSE(st()->flags & TNC_CONVERSE);
    g_sent.clear();
    type("echo\r");
    EXPECT_TRUE(g_sent.empty()); // a command again
}

TEST_F(TncTest, ConnectWhileALinkExistsOnlyReportsIt) {
    ASSERT_EQ(l2_init(), 0);
    EXPECT_EQ(type("c Q2XYZ\r"), "?port\r\n");
    ax25_port(1);
    type("port 1\r");
    type("my Q1ABC\r");
    EXPECT_EQ(type("c Q2XYZ-77\r"), "?call\r\n");
    EXPECT_EQ(type("c Q2XYZ v Q1DIG\r"), "");
    EXPECT_EQ(st()->link_state, TNC_LINK_CONNECTING);
    EXPECT_EQ(st()->connect_addr.count, 1);
    EXPECT_EQ(type("c Q3AAA\r"), "\r\nLink state is: CONNECT in progress\r\n");
    EXPECT_EQ(type("d\r"), "\r\nLink state is: CONNECT in progress\r\n");
    iface_stop(&line); // the emulator lets its link go
    l2_deinit();
}

TEST_F(TncTest, MonitorShowsWhatTheSettingsAsk) {
    ax25_port(1);
    st()->flags &= ~TNC_ECHO;
    type("port 1\r");
    Bytes ui = ui_frame("Q1ABC", "CQ", 0xF0, "hi\x01there", "Q3AAA,Q4BBB");
    ui[2 * 7 + 6] |= AX25_SSID_CH; // the first digipeater has repeated it
    Bytes i_frame = make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_i(3, 0, 0, 8), AX25_CR_COMMAND,
                               {0xF0, 'o', 'k'});
    Bytes rr =
        make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_s(AX25_CTL_RR, 1, 0, 8), AX25_CR_RESPONSE);
    Bytes sabm = make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_u(AX25_CTL_SABM, 1),
                            AX25_CR_COMMAND | AX25_CRPF_PF);
    Bytes ip = ui_frame("Q1ABC", "CQ", 0xCC, "xxxx");
    auto shown = [&](const Bytes& f, int port = 1) {
        tnc_monitor_tap(nullptr, port, 3, f.data(), static_cast<int>(f.size()));
        return pump();
    };
    EXPECT_EQ(shown(ui), ""); // Monitor is off
    type("m on\r");
    EXPECT_EQ(shown(ui), "Q1ABC>CQ:hithere\r\n");
    EXPECT_EQ(shown(ui, 2), ""); // another port
    EXPECT_EQ(shown(i_frame), "");
    EXPECT_EQ(shown(rr), "");
    EXPECT_EQ(shown(sabm), "");
    EXPECT_EQ(shown(ip), "");
    type("mall on\r");
    type("mcom on\r");
    type("mrpt on\r");
    type("hea on\r");
    EXPECT_EQ(shown(ui), "Q1ABC>CQ,Q3AAA*,Q4BBB:<UI>\r\nhithere\r\n");
    EXPECT_EQ(shown(i_frame), "Q1ABC>Q2XYZ:<I3>\r\nok\r\n");
    EXPECT_EQ(shown(sabm), "Q1ABC>Q2XYZ:<C>\r\n");
    EXPECT_EQ(shown(rr), "");
}
} // namespace
