// Radios: the model and its tables, the drivers' bytes on a serial line
// (a pseudo-terminal the test reads), the RADIO block and command, and the
// two network servers on scripted connections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aprs/radio.h"
#include "base/errtext.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/util.h"
#include "base/settings.h"
#include "link/com.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Radios : public ::testing::Test {
  protected:
    FakeTransport ax{SK_L2};
    FakeTransport tcp{SK_TCP};
    int32_t live = g_mem.live;
    int master = -1;
    char path[128] = {};
    Session* user = nullptr;

    void SetUp() override {
        radio_cleanup();
        sess_shutdown();
        g_cfg.max_sessions = 6;
        g_node_time = 1000000;
        ASSERT_EQ(sess_pool_init(), 0);
        user = sess_create(SV_AX25, SK_L2, FakeTransport::add("Q1SYS"));
        ASSERT_NE(user, nullptr);
        user->level = LEVEL_CONSOLE;
        output(user);
    }
    void TearDown() override {
        radio_cleanup();
        sess_shutdown();
        com_close_all();
        if (master >= 0) close(master);
        EXPECT_EQ(g_mem.live, live);
    }
    // A client of the rig-control text server, radio 1 a type-2 radio on
    // 14.074 MHz whose serial line is not open.
    Session* text_client() {
        EXPECT_EQ(block(1, {{"type", "2"}, {"com", "/nonexistent/tty"}}), 0);
        radio_set_type(g_radios[0], 2);
        g_radios[0]->frequency = 14074000;
        Session* s = sess_create(SV_HLIB, SK_TCP, FakeTransport::add("127.0.0.1"));
        EXPECT_NE(s, nullptr);
        return s;
    }
    struct Exchange {
        const char* line;
        const char* reply;
    };
    void expect_replies(Session* s, const std::vector<Exchange>& exchanges) {
        for (const Exchange& e : exchanges) {
            conn(s).input.push_back(e.line);
            EXPECT_EQ(output(s), e.reply) << e.line;
        }
    }
    // A pseudo-terminal: the radio opens the slave by its path.
    void pty() {
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    // What the radio wrote: once the bytes `until` are among it (the line
    // hands them over a moment after the write), then whatever follows
    // before the line has been quiet for 20 ms (100 ms before a first byte).
    Bytes drain(const Bytes& until = {}) {
        Bytes out;
        uint8_t buf[512];
        testsupport::wait_until([&] {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
            return until.empty() ||
                   std::search(out.begin(), out.end(), until.begin(), until.end()) != out.end();
        });
        for (int i = out.empty() ? 0 : 40; i < 50; i++) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                i = 40;
                continue;
            }
            usleep(2000);
        }
        return out;
    }
    // The configuration block of a radio, line by line: the last result.
    static int block(int number, std::vector<std::pair<const char*, std::string>> lines) {
        if (radio_new(nullptr, number) < 0) return -1;
        int rc = 0;
        for (auto& [k, v] : lines)
            if ((rc = radio_config_line(number, k, v.c_str())) < 0) return rc;
        return rc;
    }
    static FakeConn& conn(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    static std::string output(Session* s) {
        sess_poll_all();
        std::string out = conn(s).sent;
        conn(s).sent.clear();
        return out;
    }
    // A RADIO command line typed by the sysop: what it printed.
    std::string radio(std::string line) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "radio %s", line.c_str());
        ArgWords<20> argv;
        int argc = util_parse_args(buf, argv);
        CmdCtx ctx = cmd_ctx_session(user);
        radio_cmd(ctx, argc, argv);
        return output(user);
    }
};

TEST_F(Radios, TablesAndTheDispatchRule) {
    EXPECT_LT(radio_new(nullptr, 6), 0);
    EXPECT_STREQ(g_error_text, "Invalid radio number");
    ASSERT_EQ(radio_new(nullptr, 2), 1);
    EXPECT_LT(radio_new(nullptr, 2), 0);
    EXPECT_STREQ(g_error_text, "Radio number already in use");
    Radio* r = g_radios[1];
    EXPECT_STREQ(radio_mode_name(r), "XXX");
    ASSERT_EQ(radio_set_type(r, 2), 0);
    // Without slot 7 the PTT is only recorded.
    radio_set_ptt(1, 1);
    EXPECT_EQ(radio_get_ptt(1), 1);
    EXPECT_EQ(radio_op(RS_VOLUME, r, 10), RADIO_UNSUPPORTED);
    EXPECT_EQ(radio_mode_code("fmn"), 2);
    EXPECT_EQ(radio_mode_code("NFM"), 2);
    EXPECT_EQ(radio_mode_code("FAX"), 8);
    EXPECT_EQ(radio_mode_code("XYZ"), -1);
    EXPECT_EQ(ctcss_tone(0), 0);
    EXPECT_EQ(ctcss_tone(51), 2541);
    EXPECT_EQ(ctcss_tone(52), -1);
    ASSERT_EQ(radio_set_type(r, 5), 0);
    r->mode = 0;
    EXPECT_STREQ(radio_mode_name(r), "XXX"); // an empty position
    r->mode = 4;
    EXPECT_STREQ(radio_mode_name(r), "FM");
    EXPECT_EQ(radio_mode_canon(r), 2);
    EXPECT_EQ(radio_drop(1), 0);
    EXPECT_EQ(radio_drop(1), -1);
}

TEST_F(Radios, FilterHalvesABlockWithItsGain) {
    ASSERT_EQ(radio_new(nullptr, 1), 0);
    Radio* r = g_radios[0];
    for (int k = 0; k < 2; k++) {
        for (int16_t& s : r->samples)
            s = 1000;
        radio_filter_block(r);
    }
    // The history is full by now: every output is the sum of the taps.
    for (int j = 0; j < RADIO_BLOCK / 2; j++)
        ASSERT_EQ(r->samples[j], 1220) << j;
}

TEST_F(Radios, SerialDriversWriteTheirProtocols) {
    pty();
    struct Case {
        int type;
        int slot, value;
        Bytes bytes;
    };
    const Case cases[] = {
        {2, RS_FREQ, 145500000, {0xFE, 0xFE, 0x08, 0xE0, 0x00, 0x00, 0x00, 0x50, 0x45, 0x01, 0xFD}},
        {2, RS_MODE, 2, {0xFE, 0xFE, 0x08, 0xE0, 0x01, 0x05, 0x02, 0xFD}},
        {4, RS_FREQ, 14074000, {0x00, 0x74, 0x40, 0x01, 0x0A}},
        {4, RS_CTCSS, 10, {0x00, 0x00, 0x00, 0x08, 0x90}},
        {5, RS_MODE, 2, {'M', 'D', '2', ';'}},
        {5,
         RS_FREQ,
         14074000,
         {'F', 'A', '0', '0', '0', '1', '4', '0', '7', '4', '0', '0', '0', ';'}},
        {5, RS_SQUELCH, 255, {'S', 'Q', '0', '2', '9', ';'}},
    };
    for (const Case& c : cases) {
        int index = radio_new(nullptr, 1);
        ASSERT_EQ(index, 0);
        ASSERT_EQ(radio_config_line(1, "type", std::to_string(c.type).c_str()), 0);
        ASSERT_EQ(radio_config_line(1, "com", path), 0);
        ASSERT_EQ(radio_config_line(1, "endradio", ""), 1) << g_error_text;
        ASSERT_EQ(radio_op(c.slot, g_radios[0], c.value), 0);
        EXPECT_EQ(drain(c.bytes), c.bytes) << "type " << c.type << " slot " << c.slot;
        radio_drop(0);
    }
    // Type 4 without a PTT method on a serial line: method 4, 4800 bauds.
    ASSERT_EQ(block(1, {{"type", "4"}, {"com", path}, {"endradio", ""}}), 1);
    EXPECT_EQ(g_radios[0]->ptt_method, 4);
    EXPECT_EQ(g_radios[0]->bauds, 4800);
    EXPECT_EQ(radio_op(RS_CTCSS, g_radios[0], 3), -1); // no such tone on this radio
}

TEST_F(Radios, ReceiverTunesWithItsCorrection) {
    pty();
    ASSERT_EQ(block(1, {{"type", "3"}, {"com", path}, {"offset", "2"}, {"endradio", ""}}), 1);
    Radio* r = g_radios[0];
    ASSERT_EQ(radio_op(RS_MODE, r, 5), 0); // FM
    drain();
    ASSERT_EQ(radio_op(RS_FREQ, r, 145000000), 0);
    // Commands go a tick apart: the timer service sends them.
    for (uint32_t ms = 0; ms < 300; ms += TICK_MS)
        timer_poll_at(ms);
    // FM's filter code is 02 unless another was set.
    const std::string tune = "K00145000290050200\r\n";
    Bytes bytes = drain(Bytes(tune.begin(), tune.end()));
    std::string sent(bytes.begin(), bytes.end());
    EXPECT_NE(sent.find(tune), std::string::npos) << sent;
}

TEST_F(Radios, SemicolonRepliesAreParsedOneByOne) {
    pty();
    ASSERT_EQ(block(1, {{"type", "5"}, {"com", path}, {"endradio", ""}}), 1);
    Radio* r = g_radios[0];
    int32_t before = r->frequency;
    ASSERT_EQ(write(master, "SM0007;FA00014074000;", 21), 21);
    testsupport::wait_until([&] {
        radio_poll_all();
        return r->rssi == 7;
    });
    EXPECT_EQ(r->rssi, 7);
    EXPECT_EQ(r->frequency, before);
    EXPECT_EQ(r->power, RP_STANDBY);
}

TEST_F(Radios, RadioCommand) {
    ASSERT_EQ(block(3, {{"type", "6"}, {"com", "127.0.0.1:1"}, {"endradio", ""}}), 1);
    ASSERT_EQ(block(2, {{"type", "3"}, {"com", "127.0.0.1:1"}}), 0);
    radio_set_type(g_radios[1], 3);
    struct Case {
        const char* line;
        const char* shown;
    };
    const Case cases[] = {
        {"9 STATUS", "Number (9) out of range\r"},
        {"4 STATUS", "Radio 4 doesn't exist!\r"},
        {"x F", "x is not a radio number!\r"},
        {"2 M LIST", "Recognised modes:  LSB  USB  AM  CW  FM  WFM\r"},
        {"2 CT 88.5", "Operation not supported on this radio\r"}, // its tones are TSQ's
        {"3 CT 88.5", "Ctcss code number is 10\r"},
        {"3 CT 60", "Number (60) out of range\r"},
        {"3 CT 88.4", "Unrecognised or bad argument '88.4'\r"},
        {"3 TX ON", "TX is ON\r"}, // no PTT method configured: not VOX
        {"3 STEP 25000", "STEP (Hz) is 25000\r"},
        {"3 UP", "Frequency is 0.025000 MHz\r"},
        {"3 F 5000", "Unrecognised or bad argument '5000'\r"},
        {"3 Q", "Syntax: RA[dio] <cmd | number> [subcommand [args..]]\r"},
        {"3 V 300", "Number (300) out of range\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(radio(c.line), c.shown) << c.line;
    g_radios[2]->ptt_method = 0;
    EXPECT_EQ(radio("3 TX ON"), "Bad cmd - PTTMETHOD is VOX!");
    g_radios[1]->handle = -1;
    g_radios[1]->frequency = 0;
    EXPECT_EQ(radio("2 MODE FM"), "I/O error\r"); // no line to tell it
    EXPECT_EQ(radio("LIST"), "  2   \r  3   \r");
    EXPECT_EQ(radio("ADD 2"), "Radio number already in use\r");
    // A radio someone controls cannot be dropped.
    EXPECT_EQ(radio("CONTROL 3"), "Controlling radio 3 (use exit) to return to node\r");
    EXPECT_EQ(user->kind, KD_RIGC);
    Session* other = sess_create(SV_AX25, SK_L2, FakeTransport::add("Q1TWO"));
    other->level = LEVEL_CONSOLE;
    char w0[] = "radio", w1[] = "DROP", w2[] = "3";
    char* argv[] = {w0, w1, w2};
    CmdCtx ctx = cmd_ctx_session(other);
    radio_cmd(ctx, 3, argv);
    EXPECT_EQ(output(other), "Error (1)\r");
    // In the control session, subcommands are typed directly.
    conn(user).input.push_back("F 145.5\r");
    EXPECT_EQ(output(user), "Frequency is 145.500000 MHz\r");
    conn(user).input.push_back("exit\r");
    EXPECT_NE(output(user).find("Goodbye\r"), std::string::npos);
    EXPECT_EQ(user->kind, KD_CMD);
    EXPECT_EQ(g_radios[2]->controller, nullptr);
    EXPECT_EQ(radio("DROP 3"), "Ok\r");
    EXPECT_EQ(radio("DROP 2"), "Ok\r");
    EXPECT_EQ(radio("LIST"), "(none)\r");
}

TEST_F(Radios, ConfigurationErrors) {
    struct Case {
        std::vector<std::pair<const char*, std::string>> lines;
        const char* error;
    };
    const Case cases[] = {
        {{{"endradio", ""}}, "Missing TYPE"},
        {{{"type", "6"}, {"endradio", ""}}, "Missing COM"},
        {{{"type", "7"}}, "Number out of range"},
        {{{"type", "1"}}, "Invalid radio type"},
        {{{"type", "6"}, {"com", "127.0.0.1"}, {"endradio", ""}}, "COM: Invalid format"},
        {{{"type", "6"}, {"com", "127.0.0.1:0"}, {"endradio", ""}}, "COM: Bad parameter"},
        {{{"type", "3"}, {"mode", "USBX"}}, "Unrecognised or bad parameter"},
        {{{"rxaudiodev", "default"}}, "Can't open rx audio device"},
    };
    for (const Case& c : cases) {
        EXPECT_LT(block(1, c.lines), 0) << c.error;
        EXPECT_STREQ(g_error_text, c.error);
        radio_drop(0);
    }
}

TEST_F(Radios, TextServerSpeaksRigctld) {
    // No radio 1: the connection is refused.
    Session* refused = sess_create(SV_HLIB, SK_TCP, FakeTransport::add("127.0.0.1"));
    EXPECT_TRUE(refused == nullptr || refused->kind == KD_CLOS || refused->kind == KD_DEAD);
    Session* s = text_client();
    ASSERT_NE(s, nullptr);
    expect_replies(s, {
                          {"f\n", "Frequency: 14074000\nRPRT 0\n"},
                          {"+f\n", "get_freq:\nFrequency: 14074000\nRPRT 0\n"},
                          {";\\get_ptt\n", "get_ptt:;RPRT -11\n"}, // type 2 has no PTT
                          {"X\n", "RPRT -4\n"},
                          {"F\n", "RPRT -1\n"},
                          {"F 5000000000\n", "RPRT -1\n"},
                          {"m\n", "Mode: xxx\nPassband: -1\nRPRT 0\n"},
                          {"# a remark\n", ""},
                      });
    radio_set_type(g_radios[0], 6);
    g_radios[0]->ptt = 0;
    conn(s).input.push_back(";\\get_ptt\n");
    EXPECT_EQ(output(s), "get_ptt:;PTT: 0;RPRT 0\n");
    conn(s).input.push_back("M USB 2400\n");
    EXPECT_EQ(output(s), "RPRT -6\n"); // not connected to its daemon
    EXPECT_STREQ(radio_mode_name(g_radios[0]), "USB");
    EXPECT_EQ(g_radios[0]->filter[0], 2400);
    conn(s).input.push_back("q\n");
    sess_poll_all();
    EXPECT_NE(s->kind, KD_HLIB);
}

TEST_F(Radios, TextServerAnswersTheRigLibraryClient) {
    Session* s = text_client();
    ASSERT_NE(s, nullptr);
    // The client's opening questions switch the plain form to the values
    // alone; extended replies keep their names, failures their result line.
    expect_replies(s, {
                          {"f\n", "Frequency: 14074000\nRPRT 0\n"},
                          {"\\chk_vfo\n", "0\n"},
                          {"f\n", "14074000\n"},
                          {"+f\n", "get_freq:\nFrequency: 14074000\nRPRT 0\n"},
                          {"m\n", "xxx\n-1\n"},
                          {"t\n", "RPRT -11\n"}, // type 2 has no PTT
                          {"\\get_lock_mode\n", "0\nRPRT 0\n"},
                          {"+\\get_lock_mode\n", "get_lock_mode:\nLocked: 0\nRPRT 0\n"},
                          {"+\\chk_vfo\n", "ChkVFO: 0\n"},
                          {"F 7000000\n", "RPRT -6\n"}, // its serial line is not open
                      });
    // The state block of a radio with AM, WFM, FM and USB and no
    // transmitter: one receive range, no transmit range, no PTT.
    conn(s).input.push_back("\\dump_state\n");
    std::string state = output(s);
    EXPECT_EQ(state.rfind("1\n2\n0\n0.000000 999000000.000000 0x65 -1 -1 0x1 0x1\n"
                          "0 0 0 0 0 0 0\n0 0 0 0 0 0 0\n0x65 1\n0 0\n",
                          0),
              0u)
        << state;
    EXPECT_NE(state.find("\nptt_type=0x0\n"), std::string::npos) << state;
    EXPECT_EQ(state.substr(state.size() - 6), "\ndone\n") << state;
}

TEST_F(Radios, RemoteServerFrames) {
    ASSERT_EQ(block(1, {{"type", "6"}, {"com", "127.0.0.1:1"}, {"name", "Rx1"}, {"endradio", ""}}),
              1);
    g_radios[0]->frequency = 145217632;
    Session* s = sess_create(SV_RIGS, SK_TCP, FakeTransport::add("127.0.0.1"));
    ASSERT_NE(s, nullptr);
    std::string first = output(s);
    Bytes got(first.begin(), first.end());
    // The client count, then the sixteen reports; the name is the eighth.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{0, 3, 30, 0, 1}));
    EXPECT_EQ(Bytes(got.begin() + 5, got.begin() + 10), (Bytes{0, 3, 18, 1, 0}));
    std::string name = std::string("\x00\x06\x14\x01Rx1\x00", 8);
    EXPECT_NE(first.find(name), std::string::npos);
    EXPECT_NE(first.find(std::string("\x00\x06\x05\x01\x08\xA7\xD8\x60", 8)), std::string::npos);
    // Setting the frequency; asking for everything; a report index too high.
    conn(s).input.push_back(std::string("\x00\x06\x05\x01\x08\xA7\xD8\x61", 8));
    output(s);
    EXPECT_EQ(g_radios[0]->frequency, 145217633);
    conn(s).input.push_back(std::string("\x00\x03\x0D\x01\xFF", 5));
    EXPECT_GT(output(s).size(), 16u * 5);
    conn(s).input.push_back(std::string("\x00\x03\x0D\x01\x10", 5));
    EXPECT_EQ(output(s), "");
    conn(s).input.push_back(std::string("\x00\x03\x0E\x04\x10", 5)); // radio 4: none
    EXPECT_EQ(output(s), "");
    conn(s).input.push_back(std::string("\x00\x00", 2));
    sess_poll_all();
    EXPECT_NE(s->kind, KD_RIGS);
}

} // namespace
