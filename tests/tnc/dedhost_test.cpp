// WA8DED host mode on a scripted line: terminal-mode commands and their
// replies, the typing editor, host-mode frames byte by byte, channels as a
// session transport (reports, polls, queues cleared at disconnect), the
// node shell on a channel, unproto text and the monitor entries.
#include <gtest/gtest.h>

#include <string>

#include "support/ax25_fixture.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/service.h"
#include "base/transport.h"
#include "tnc/dedhost.h"

namespace {
using namespace ax25test;

std::string g_line; // what the node wrote to the program

int capture(Interface*, const uint8_t* data, int length) {
    g_line.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 0;
}

int appl_call(int number, char* buffer) {
    buffer[0] = 0;
    if (number != 0) return 0;
    std::strcpy(buffer, "Q1APP");
    return 1;
}

struct SessionStart {
    int service = -1, kind = -1, handle = -1;
    int result = 0;
};
SessionStart g_start;
int session_start(int service, int kind, int handle) {
    g_start.service = service;
    g_start.kind = kind;
    g_start.handle = handle;
    return g_start.result;
}

std::string frame(int channel, int command, const std::string& body) {
    std::string f;
    f += static_cast<char>(channel);
    f += static_cast<char>(command);
    f += static_cast<char>(body.size() - 1);
    return f + body;
}

std::string reply(int channel, int code, const std::string& text) {
    std::string r;
    r += static_cast<char>(channel);
    r += static_cast<char>(code);
    return r + text + std::string(1, '\0');
}

struct DedTest : Ax25Ports {
    Interface line{};
    IfaceServices saved_services = g_iface_services;
    TransportSessionStart saved_start = nullptr;
    std::string saved_nodecall = g_nodecall;

    void SetUp() override {
        Ax25Ports::SetUp();
        g_iface_services = IfaceServices{};
        g_iface_services.appl_call_text = appl_call;
        saved_start = transport_session_start_set(session_start);
        g_start = SessionStart{};
        std::snprintf(g_nodecall, sizeof g_nodecall, "Q1NOD");
        line.number = 9;
        line.type = IF_TCP;
        line.protocol = PR_DEDHOST;
        line.ioaddr = 1;
        line.intnum = 4;
        ASSERT_EQ(iface_protocol_init(&line), 0);
        iface_install_ops(&line, {.send = capture});
        ded_link_event(&line); // the first pass takes the APPL's callsign
        g_line.clear();
    }
    void TearDown() override {
        iface_stop(&line);
        g_iface_services = saved_services;
        transport_session_start_set(saved_start);
        std::snprintf(g_nodecall, sizeof g_nodecall, "%s", saved_nodecall.c_str());
        Ax25Ports::TearDown();
    }
    DedHost* host() { return ded_host(&line); }
    void type(const std::string& bytes) {
        for (char c : bytes)
            ded_rx_byte(&line, static_cast<uint8_t>(c));
    }
    std::string take() {
        std::string s = g_line;
        g_line.clear();
        return s;
    }
    std::string command(const std::string& text) {
        g_line.clear();
        type(text);
        return take();
    }
    void host_mode() {
        type("\x1bJHOST1\r");
        ASSERT_EQ(host()->host_mode, 1);
        g_line.clear();
    }
    // A user connected to the APPL: the slot of the channel it got.
    int user_connects(const char* call) { return ded_stream_open(nullptr, 0, call, nullptr, 0); }
    void session_sends(int slot, const std::string& data) {
        Mbuf* b = mbuf_from_data(data.data(), static_cast<int>(data.size()));
        ASSERT_EQ(ded_stream_send(b, slot), 0);
    }
};

TEST_F(DedTest, StartRefusesABadApplnumAndTooFewSlots) {
    Interface other{};
    other.type = IF_TCP;
    other.protocol = PR_DEDHOST;
    other.ioaddr = 9;
    EXPECT_EQ(iface_protocol_init(&other), -5);
    EXPECT_STREQ(g_error_text, "Bad or missing APPLNUM");
    iface_stop(&other);
    // 4 slots are held by the fixture's line: 60 are left for 32-channel lines.
    Interface big[2]{};
    for (Interface& i : big) {
        i.type = IF_TCP;
        i.protocol = PR_DEDHOST;
        i.ioaddr = 2;
        i.intnum = 32;
    }
    EXPECT_EQ(iface_protocol_init(&big[0]), 0);
    EXPECT_EQ(iface_protocol_init(&big[1]), -1);
    EXPECT_STREQ(g_error_text, "Insufficient (28) dedhost channels available");
    iface_stop(&big[1]);
    iface_stop(&big[0]);
}

TEST_F(DedTest, TerminalModeCommandsReplyAsText) {
    EXPECT_EQ(command("\x1bV\r"), "* V\r\nQnWin v504p (13/12/25) WA8DED Hostmode Emulation\r\n");
    command("\x1b"
            "E 0\r");
    struct Case {
        const char* typed;
        const char* answer;
    } cases[] = {
        {"\x1bJHOST2\r", "INVALID PARAMETER\r\n"},
        {"\x1bJHOST\r", "0\r\n"},
        {"\x1bQ\r", "INVALID COMMAND: Q\r\n"},
        {"\x1bG\r", "INVALID COMMAND: G\r\n"},
        {"\x1b"
         "D\r",
         "INVALID COMMAND: D\r\n"},
        {"\x1bH\r", "INVALID COMMAND: H\r\n"},
        {"\x1bH 12\r", ""},
        {"\x1b"
         "F 300\r",
         "INVALID VALUE: 300\r\n"},
        {"\x1b"
         "F x\r",
         "INVALID PARAMETER\r\n"},
        {"\x1bo 0\r", "INVALID VALUE: 0\r\n"},
        {"\x1bO\r", "2\r\n"},
        {"\x1bY\r", "0 (0)\r\n"},
        {"\x1bY 5\r", "INVALID VALUE: 5\r\n"},
        {"\x1bU /x\r", "INVALID PARAMETER\r\n"},
        {"\x1bU 5\r", "INVALID VALUE: 5\r\n"},
        {"\x1bU 1   Gone fishing\r", ""},
        {"\x1bU\r", "1 Gone fishing\r\n"},
        {"\x1bK 12:00:00\r", ""},
        {"\x1bK\r", "0\r\n"},
        {"\x1bK 3\r", "INVALID VALUE: 3\r\n"},
        {"\x1bM\r", "IU\r\n"},
        {"\x1bM isc-Q1ABC q2xyz\r", ""},
        {"\x1bM\r", "ISC-Q1ABC Q2XYZ \r\n"},
        {"\x1bM xyz\r", ""},
        {"\x1bM\r", "N\r\n"},
        {"\x1b@B\r", "500\r\n"},
        {"\x1b@X\r", "INVALID COMMAND: @\r\n"},
        {"\x1bI\r", "Q1APP\r\n"},
        {"\x1bI Q1ABC-77\r", "INVALID CALLSIGN\r\n"},
        {"\x1bS 9\r", "INVALID VALUE: 9\r\n"},
        {"\x1bS 2\r", "CHANNEL NOT CONNECTED\r\n"},
        {"\x1bS\r", "2\r\n"},
        {"\x1bI Q1ABC-3\r", ""},
        {"\x1bI\r", "Q1ABC-3\r\n"},
        {"\x1bS 0\r", "CQ\r\n"},
        {"\x1b"
         "C Q7BCN v Q1DIG,Q2DIG\r",
         ""},
        {"\x1bS 0\r", "Q7BCN via Q1DIG Q2DIG\r\n"},
        {"\x1b"
         "C Q7BCN-99\r",
         "INVALID CALLSIGN\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command(c.typed), c.answer) << c.typed;
}

TEST_F(DedTest, TypingEditsTheLineWithEchoes) {
    EXPECT_EQ(command("AB\b"), "AB\b \b");
    EXPECT_EQ(command("\x07\b"), "\x07\x07");
    EXPECT_EQ(command("\x18"), "\b \b");       // the A is left: Ctrl-X removes it
    EXPECT_EQ(command("\x1b\b"), "* \b\b \b"); // an ESC alone goes with its marker
    EXPECT_EQ(command("\x01"), ".");           // a control byte echoes as a dot
    command("\b");
    EXPECT_EQ(host()->iface->rxlen, 0);
    EXPECT_EQ(command(std::string(255, 'x')), std::string(255, 'x'));
    EXPECT_EQ(command("y"), "\x07"); // the line is full: a bell instead
    // With echo off only the erase of an ESC that starts the line is shown.
    command("\b\r\x1b"
            "E 0\r");
    EXPECT_EQ(command("AB\b\x1b\b"), "");
    EXPECT_EQ(command("\x18\x1b\b"), "\b\b \b");
}

TEST_F(DedTest, LListsEveryChannelInTerminalMode) {
    int slot = user_connects("Q1ABC");
    ASSERT_GE(slot, 0);
    std::string text = command("\x1bL\r");
    EXPECT_NE(text.find("+(0) CQ\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" (1) Q1ABC\r\n      receive 0   send 0   unacked 0\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" (4) \r\n"), std::string::npos) << text;
    EXPECT_NE(command("\x1bL 7\r").find("INVALID VALUE: 7\r\n"), std::string::npos);
}

TEST_F(DedTest, HostModeFramesByteForByte) {
    EXPECT_EQ(command("\x1bJHOST1\r"), "* JHOST1\r\n"); // the echo, then no reply
    EXPECT_EQ(host()->host_mode, 1);
    struct Case {
        std::string sent, answer;
    } cases[] = {
        {frame(0, 1, "V"), reply(0, 1, "QnWin v504p (13/12/25) WA8DED Hostmode Emulation")},
        {frame(9, 1, "L"), reply(0, 2, "INVALID CHANNEL")},
        {frame(1, 1, "G"), std::string("\x01\x00", 2)},
        {frame(1, 1, "JHOST"), reply(1, 1, "1")},
        {frame(1, 1, "JHOST2"), reply(1, 2, "INVALID PARAMETER")},
        {frame(1, 1, "S"), reply(1, 2, "INVALID COMMAND: S")},
        {frame(1, 1, "L"), reply(1, 1, "0 0 0 0 0 0")},
        {frame(0, 1, "L"), reply(0, 1, "0 0")},
        {frame(1, 1, "D"), reply(1, 2, "CHANNEL NOT CONNECTED")},
        {frame(1, 1, "F 12"), std::string("\x01\x00", 2)},
        {frame(1, 0, "data to nobody"), std::string("\x01\x00", 2)}, // host mode drops it
        {frame(2, 1, "JHOST0"), std::string("\x02\x00", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command(c.sent), c.answer);
    EXPECT_EQ(host()->host_mode, 0);
    EXPECT_EQ(host()->current, 2);
}

TEST_F(DedTest, AProgramAskingBeforeTheFirstPassSeesTheApplCallsign) {
    iface_stop(&line);
    ASSERT_EQ(iface_protocol_init(&line), 0);
    iface_install_ops(&line, {.send = capture});
    host_mode();
    EXPECT_EQ(command(frame(1, 1, "I")), reply(1, 1, "Q1APP"));
    EXPECT_EQ(command(frame(0, 1, "I")), reply(0, 1, "Q1APP"));
}

TEST_F(DedTest, PollsTakeStatusAndDataInOrder) {
    host_mode();
    int slot = user_connects("Q1ABC-7");
    ASSERT_GE(slot, 0);
    ded_link_event(&line);
    session_sends(slot, "one\r");
    session_sends(slot, "two\r");
    EXPECT_EQ(command(frame(1, 1, "L")), reply(1, 1, "1 2 0 0 0 4"));
    // Status only: data stays queued in order.
    EXPECT_EQ(command(frame(1, 1, "G1")), reply(1, 3, "(1) CONNECTED to Q1ABC-7"));
    EXPECT_EQ(command(frame(1, 1, "G1")), std::string("\x01\x00", 2));
    EXPECT_EQ(command(frame(1, 1, "L")), reply(1, 1, "0 2 0 0 0 4"));
    EXPECT_EQ(command(frame(1, 1, "G")), std::string("\x01\x07\x03one\r", 7));
    EXPECT_EQ(command(frame(1, 1, "G0")), std::string("\x01\x07\x03two\r", 7));
    EXPECT_EQ(host()->free_buffers, DED_FREE_BUFFERS);
    // With K the status carries its time.
    command(frame(1, 1, "K1"));
    ded_stream_close(slot);
    ded_link_event(&line);
    std::string got = command(frame(1, 1, "G"));
    std::string head = std::string("\x01\x03", 2) + "(1) DISCONNECTED fm Q1ABC-7 - ";
    EXPECT_EQ(got.compare(0, head.size(), head), 0) << got;
    EXPECT_EQ(got.size(), head.size() + 8 + 1); // hh:mm:ss and the NUL
}

TEST_F(DedTest, EmptyDataNeverBreaksTheFraming) {
    host_mode();
    int slot = user_connects("Q1ABC");
    ded_link_event(&line);
    Mbuf* empty = mbuf_alloc(8);
    ASSERT_EQ(ded_stream_send(empty, slot), 0);
    EXPECT_EQ(command(frame(1, 1, "L")), reply(1, 1, "1 0 0 0 0 4"));
    // A UI frame with nothing behind its PID is a header without information.
    host()->mon_flags |= DEDMON_WHILE_CONNECTED;
    Bytes f = ui_frame("Q1ABC", "CQ", 0xF0, "");
    ded_monitor_frame(host(), nullptr, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(command(frame(0, 1, "G")), reply(0, 4, "fm Q1ABC to CQ ctl UI^ pid f0"));
    EXPECT_EQ(command(frame(0, 1, "G")), std::string("\x00\x00", 2));
    // A 300-byte buffer goes as two data messages of 256 and 44 bytes.
    session_sends(slot, std::string(300, 'z'));
    command(frame(1, 1, "G1"));
    std::string first = command(frame(1, 1, "G"));
    ASSERT_EQ(first.size(), 3u + 256);
    EXPECT_EQ(static_cast<uint8_t>(first[2]), 255);
    std::string second = command(frame(1, 1, "G"));
    ASSERT_EQ(second.size(), 3u + 44);
    EXPECT_EQ(static_cast<uint8_t>(second[2]), 43);
}

TEST_F(DedTest, TheNextUserNeverGetsThePreviousUsersData) {
    host_mode();
    int slot = user_connects("Q1ABC");
    ded_link_event(&line);
    command(frame(1, 0, "for Q1ABC only\r"));
    ded_stream_close(slot); // the user left before the session read it
    ded_link_event(&line);
    int again = user_connects("Q2XYZ");
    ASSERT_EQ(again, slot);
    EXPECT_EQ(ded_stream_recv(again), nullptr);
    // The program's D: what it sent first still reaches the session.
    command(frame(1, 0, "bye\r"));
    command(frame(1, 1, "D"));
    EXPECT_EQ(poll_link_state(ded_stream_poll(again)), LS_FAR_CLOSED);
    Mbuf* b = ded_stream_recv(again);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->count), "bye\r");
    mbuf_free(b);
    ded_link_event(&line);
    EXPECT_EQ(poll_link_state(ded_stream_poll(again)), LS_NONE);
}

TEST_F(DedTest, IncomingUsersTakeFreeChannelsWithinTheLimit) {
    host_mode();
    int first = user_connects("Q1AAA");
    ded_stream_close(first); // disconnect not reported yet: channel 1 is not free
    int second = user_connects("Q1BBB");
    EXPECT_EQ(ded_slot(second)->number, 2);
    ded_link_event(&line);
    EXPECT_EQ(ded_slot(user_connects("Q1CCC"))->number, 1);
    command(frame(0, 1, "Y 3"));
    EXPECT_EQ(ded_slot(user_connects("Q1DDD"))->number, 3);
    EXPECT_EQ(user_connects("Q1EEE"), -1);                           // channel 4 is above the limit
    EXPECT_EQ(ded_stream_open(nullptr, 3, "Q1FFF", nullptr, 0), -1); // another APPL's
}

TEST_F(DedTest, UnattendedHostModeQueuesNoReportsButSendsTheText) {
    host_mode();
    command(frame(0, 1, "U 1 Leave a message"));
    int slot = user_connects("Q1ABC");
    ded_link_event(&line);
    EXPECT_EQ(command(frame(1, 1, "L")), reply(1, 1, "0 0 0 0 0 4"));
    Mbuf* b = ded_stream_recv(slot);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->count), "Leave a message\r");
    mbuf_free(b);
}

TEST_F(DedTest, CGivesTheProgramANodeShell) {
    host_mode();
    EXPECT_EQ(command(frame(2, 1, "C")), std::string("\x02\x00", 2));
    EXPECT_EQ(g_start.service, SV_DEDH);
    EXPECT_EQ(g_start.kind, SK_DED);
    EXPECT_EQ(ded_slot(g_start.handle)->number, 2);
    EXPECT_EQ(command(frame(2, 1, "C")), reply(2, 2, "CHANNEL ALREADY CONNECTED"));
    ded_link_event(&line);
    EXPECT_EQ(command(frame(2, 1, "G")), reply(2, 3, "(2) CONNECTED to Q1NOD"));
    EXPECT_EQ(command(frame(2, 1, "I Q1NEW")), reply(2, 2, "NOT WHILE CONNECTED"));
    g_start.result = -1;
    EXPECT_EQ(command(frame(3, 1, "C")), reply(3, 2, "TNC BUSY - LINE IGNORED"));
    EXPECT_EQ(ded_slot(g_start.handle)->state, DED_DISCONNECTED);
}

TEST_F(DedTest, UnprotoTextGoesOutOnPortsWithAnUnprotoPath) {
    Port* p = add_port(1);
    ax25_path_from_text(&p->unproto, "ID");
    add_port(2, 1); // no unproto path: nothing goes out there
    command("\x1b"
            "C Q7BCN\r");
    command("hello\r");
    ASSERT_EQ(g_sent.size(), 1u);
    Ax25Header hdr;
    int hl = ax25_hdr_parse(&hdr, g_sent[0].frame.data(), static_cast<int>(g_sent[0].frame.size()));
    ASSERT_GT(hl, 0);
    char a[16], b[16];
    EXPECT_STREQ(ax25_addr_to_text(hdr.source, a), "Q1APP");
    EXPECT_STREQ(ax25_addr_to_text(hdr.dest, b), "Q7BCN");
    EXPECT_EQ(std::string(g_sent[0].frame.begin() + hl + 1, g_sent[0].frame.end()), "hello\r");
}

TEST_F(DedTest, MonitorHeadersNameFramesAsTheProgramExpects) {
    host_mode();
    host()->mon_flags = DEDMON_I | DEDMON_UI | DEDMON_OTHER;
    struct Case {
        Bytes frame;
        std::string header, info;
    } cases[] = {
        {make_frame("Q1ABC", "Q2XYZ", "Q3AAA,Q4BBB", ax25_ctrl_i(1, 2, 0, 8), AX25_CR_COMMAND,
                    {0xF0, 'h', 'i'}),
         "fm Q1ABC to Q2XYZ via Q3AAA Q4BBB ctl I21^ pid f0", "hi"},
        {make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_s(AX25_CTL_RR, 3, 1, 8),
                    AX25_CR_RESPONSE | AX25_CRPF_PF),
         "fm Q1ABC to Q2XYZ ctl RR3-", ""},
        {make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_u(AX25_CTL_SABM, 1),
                    AX25_CR_COMMAND | AX25_CRPF_PF),
         "fm Q1ABC to Q2XYZ ctl C+", ""},
        {make_frame("Q1ABC", "Q2XYZ", nullptr, ax25_ctrl_u(AX25_CTL_TEST, 0), AX25_CR_RESPONSE),
         "fm Q1ABC to Q2XYZ ctl ?e3Hv", ""},
    };
    for (Case& c : cases) {
        ded_monitor_frame(host(), nullptr, c.frame.data(), static_cast<int>(c.frame.size()));
        int code = c.info.empty() ? DED_MON_HEADER : DED_MON_HEADER_INFO;
        EXPECT_EQ(command(frame(0, 1, "G")), reply(0, code, c.header));
        if (c.info.empty()) continue;
        std::string info = std::string("\x00\x06", 2) + static_cast<char>(c.info.size() - 1);
        EXPECT_EQ(command(frame(0, 1, "G")), info + c.info);
    }
    EXPECT_EQ(command(frame(0, 1, "G")), std::string("\x00\x00", 2));
}

TEST_F(DedTest, MonitorFiltersByFlagsCallsAndPort) {
    Bytes from_abc = ui_frame("Q1ABC", "CQ", 0xF0, "x");
    Bytes from_xyz = ui_frame("Q2XYZ", "CQ", 0xF0, "x");
    auto entries = [&](Port* p, const Bytes& f) {
        int before = list_count(host()->mon_queue);
        ded_monitor_frame(host(), p, f.data(), static_cast<int>(f.size()));
        return list_count(host()->mon_queue) - before;
    };
    EXPECT_EQ(entries(nullptr, from_abc), 2); // header and information
    command("\x1bM U+Q1ABC\r");
    EXPECT_EQ(entries(nullptr, from_abc), 2);
    EXPECT_EQ(entries(nullptr, from_xyz), 0);
    command("\x1bM U-Q1ABC\r");
    EXPECT_EQ(entries(nullptr, from_abc), 0);
    EXPECT_EQ(entries(nullptr, from_xyz), 2);
    command("\x1bM I\r");
    EXPECT_EQ(entries(nullptr, from_xyz), 0); // UI frames are off
    command("\x1bM U\r");
    Port* p = add_port(1);
    p->applmask = 0x02; // not APPL 1's port
    EXPECT_EQ(entries(p, from_xyz), 0);
    p->applmask = 0x01;
    EXPECT_EQ(entries(p, from_xyz), 2);
    user_connects("Q1ABC"); // nothing while connected, unless C is set
    EXPECT_EQ(entries(p, from_xyz), 0);
    command("\x1bM UC\r");
    EXPECT_EQ(entries(p, from_xyz), 2);
}

TEST_F(DedTest, TerminalOutputShowsOneEntryPerPass) {
    command("\x1b"
            "E 0\r");
    Bytes f = ui_frame("Q1ABC", "CQ", 0xF0, "beacon");
    ded_monitor_frame(host(), nullptr, f.data(), static_cast<int>(f.size()));
    ded_link_event(&line);
    EXPECT_EQ(take(), "\r\nfm Q1ABC to CQ ctl UI^ pid f0\r\n");
    ded_link_event(&line);
    EXPECT_EQ(take(), "beacon\r\n");
    int slot = user_connects("Q1ABC");
    command("\x1bS 1\r");
    ded_link_event(&line); // the report is queued
    ded_link_event(&line);
    EXPECT_EQ(take(), "\r\n* (1) CONNECTED to Q1ABC\a\r\n");
    session_sends(slot, "hi\r");
    type("typing");
    g_line.clear();
    ded_link_event(&line); // Z holds output while a line is typed
    EXPECT_EQ(take(), "");
}

TEST_F(DedTest, StreamStatusDescribesTheChannel) {
    int slot = user_connects("Q1ABC");
    StreamStatus st{};
    EXPECT_EQ(ded_stream_status(slot, STATUS_GET, &st), DED_CONNECTED);
    EXPECT_EQ(st.kind, SK_DED);
    EXPECT_EQ(st.packet_length, 255);
    EXPECT_STREQ(st.remote_name, "Q1APP");
    EXPECT_EQ(ded_stream_status(slot, STATUS_NOTE_STATE, nullptr), -1);
    EXPECT_EQ(ded_stream_poll(slot), make_poll_word(LS_CONNECTED, SP_ROOM | SP_IDLE));
    session_sends(slot, "x");
    EXPECT_EQ(ded_stream_poll(slot), make_poll_word(LS_CONNECTED, SP_ROOM));
    EXPECT_EQ(ded_stream_poll(DED_SLOTS + 1), 0);
    EXPECT_EQ(ded_stream_close(DED_SLOTS + 1), -1);
}
} // namespace
