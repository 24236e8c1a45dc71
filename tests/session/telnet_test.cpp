// The telnet decoder and IAC doubling of interactive streams, and the
// TELNET / TTYLINK commands with their access rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mbuf.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "net/net.h"
#include "ip/ip.h"
#include "session/session.h"
#include "session/telnet.h"
#include "support/fake_stream.h"
#include "support/work_dir.h"

namespace {

// A telnet-mode stream over a scripted TCP connection.
struct TelnetStream : ::testing::Test {
    FakeTransport tcp{SK_TCP};
    Stream st{};
    int h = -1;
    void SetUp() override {
        h = FakeTransport::add("1.2.3.4:1000");
        ASSERT_EQ(stream_open(&st, SK_TCP, h, "t", 2), 0);
    }
    void TearDown() override {
        mbuf_free_chain(&st.input);
        if (st.output) mbuf_free(st.output);
    }
    FakeConn& conn() { return FakeTransport::conns[h]; }
    // Everything stream_getc returns until the input is empty.
    std::string read_all() {
        std::string out;
        for (int c; (c = stream_getc(&st)) >= 0;)
            out += static_cast<char>(c);
        stream_flush(&st);
        return out;
    }
};

TEST_F(TelnetStream, DecodesDataAndAnswersOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> buffers; // as the transport hands them out
        std::string data;                 // what the reader gets
        std::string answer;               // what goes back to the peer
    } cases[] = {
        {"plain", {"hello"}, "hello", ""},
        {"IAC IAC is a data 255",
         {"a\xff\xff"
          "b"},
         "a\xff"
         "b",
         ""},
        {"DO is refused with WONT", {"\xff\xfd\x01x"}, "x", "\xff\xfc\x01"},
        {"WILL is refused with DONT", {"\xff\xfb\x03"}, "", "\xff\xfe\x03"},
        {"WONT and DONT get no answer", {"\xff\xfc\x01\xff\xfe\x01z"}, "z", ""},
        {"subnegotiation swallowed",
         {std::string("\xff\xfa\x18\x01\xff\xf0"
                      "ok",
                      8)},
         "ok",
         ""},
        {"255 inside a subnegotiation",
         {std::string("\xff\xfa\x18\xff\xff\x00\xff\xf0"
                      "ok",
                      10)},
         "ok",
         ""},
        {"other commands ignored",
         {"\xff\xf1\xff\xf9"
          "go"},
         "go",
         ""},
        {"split over buffers", {"\xff", "\xfd", "\x18", "q"}, "q", "\xff\xfc\x18"},
        {"CR LF is one line end", {"A\r\nB"}, "A\rB", ""},
        {"CR NUL is CR", {std::string("A\r\0B", 4)}, "A\rB", ""},
        {"lone LF stays", {"A\nB"}, "A\nB", ""},
        {"LF behind CR in the next buffer", {"A\r", "\nB"}, "A\rB", ""},
        // The tracked last character counts the IAC too.
        {"IAC between CR and LF", {"\r\xff\xf1\n"}, "\r\n", ""},
        {"Are You There", {"\xff\xf6"}, "", "\r\n[Quarnel here]\r\n"},
        {"several requests",
         {"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18"},
         "",
         "\xff\xfc\x01\xff\xfc\x03\xff\xfe\x18"},
    };
    for (const Case& c : cases) {
        TearDown();
        conn() = FakeConn{};
        conn().used = true;
        ASSERT_EQ(stream_open(&st, SK_TCP, h, "t", 2), 0);
        conn().input = c.buffers;
        EXPECT_EQ(read_all(), c.data) << c.name;
        EXPECT_EQ(conn().sent, c.answer) << c.name;
    }
}

// A request is answered only when it changes something: the same request
// again gets no second refusal until the peer has withdrawn it, so a flood
// of requests costs one answer per option.
TEST_F(TelnetStream, RepeatedRequestsAreAnsweredOnce) {
    const std::string do24 = "\xff\xfd\x18", dont24 = "\xff\xfe\x18", will3 = "\xff\xfb\x03",
                      wont3 = "\xff\xfc\x03";
    std::string flood;
    for (int i = 0; i < 100000; i++) flood += do24;
    struct Case {
        const char* name;
        std::string input;
        std::string answer;
    } cases[] = {
        {"DO twice", do24 + do24 + "x", "\xff\xfc\x18"},
        {"DO, DONT, DO", do24 + dont24 + do24, "\xff\xfc\x18\xff\xfc\x18"},
        {"WILL twice", will3 + will3, "\xff\xfe\x03"},
        {"WILL, WONT, WILL", will3 + wont3 + will3, "\xff\xfe\x03\xff\xfe\x03"},
        {"a flood of one request", flood + "y", "\xff\xfc\x18"},
        {"Are-You-There flood in one tick", "\xff\xf6\xff\xf6\xff\xf6", "\r\n[Quarnel here]\r\n"},
    };
    for (const Case& c : cases) {
        TearDown();
        conn() = FakeConn{};
        conn().used = true;
        ASSERT_EQ(stream_open(&st, SK_TCP, h, "t", 2), 0);
        conn().input = {c.input};
        read_all();
        EXPECT_EQ(conn().sent, c.answer) << c.name;
    }
}

// A peer that sends only negotiation, more than a client needs and for
// more than a few seconds, is marked for its session to drop; data between
// the requests, or a burst that is over at once, is not.
TEST_F(TelnetStream, NegotiationAloneForSecondsMarksAFlood) {
    const std::string do1 = "\xff\xfd\x01";
    std::string burst;
    for (int i = 0; i < 2000; i++)
        burst += do1;
    struct Case {
        const char* name;
        std::vector<std::string> buffers; // one read each, a second apart
        bool flooded;
    } cases[] = {
        {"one burst", {burst}, false},
        {"negotiation only for four seconds", {burst, burst, burst, burst, burst}, true},
        {"data between", {burst, burst + "a", burst, burst, burst}, false},
        {"little negotiation for long", {do1, do1, do1, do1, do1, do1}, false},
    };
    time_t saved = g_node_time;
    for (const Case& c : cases) {
        TearDown();
        conn() = FakeConn{};
        conn().used = true;
        ASSERT_EQ(stream_open(&st, SK_TCP, h, "t", 2), 0);
        for (const std::string& b : c.buffers) {
            conn().input = {b};
            read_all();
            g_node_time++;
        }
        EXPECT_EQ(st.tn_flooded != 0, c.flooded) << c.name;
    }
    g_node_time = saved;
}

// During the password prompt the node offers to echo; a client that agrees
// stops showing what is typed, and the offer is withdrawn after the line. A
// client that refuses sees what it saw before.
TEST_F(TelnetStream, EchoIsOfferedForThePasswordAndWithdrawn) {
    const std::string will = "\xff\xfb\x01", wont = "\xff\xfc\x01", do_ = "\xff\xfd\x01",
                      dont = "\xff\xfe\x01";
    struct Case {
        const char* name;
        std::string reply;     // the client's answer to WILL ECHO
        bool hidden;           // telnet_echo_withdraw's answer
        std::string withdraw;  // what the withdrawal sends
    } cases[] = {
        {"client agrees", do_, true, wont},
        {"client refuses", dont, false, ""},
        {"client silent", "", false, wont},
    };
    for (const Case& c : cases) {
        TearDown();
        conn() = FakeConn{};
        conn().used = true;
        ASSERT_EQ(stream_open(&st, SK_TCP, h, "t", 2), 0);
        EXPECT_EQ(telnet_echo_offer(&st), 0) << c.name;
        EXPECT_EQ(telnet_echo_offer(&st), -1) << c.name << ": offered once";
        stream_puts("Password: ", &st); // one buffer with the offer
        stream_flush(&st);
        EXPECT_EQ(conn().sent, will + "Password: ") << c.name;
        EXPECT_EQ(conn().sent_sizes, (std::vector<int>{13})) << c.name;
        conn().sent.clear();
        conn().input = {c.reply + "secret\r\n"};
        EXPECT_EQ(read_all(), "secret\r") << c.name;
        EXPECT_EQ(conn().sent, "") << c.name << ": an answer is not answered";
        EXPECT_EQ(telnet_echo_withdraw(&st), c.hidden) << c.name;
        stream_flush(&st);
        EXPECT_EQ(conn().sent, c.withdraw) << c.name;
        conn().sent.clear();
        conn().input = {dont + do_}; // the client's DONT; a DO now is refused
        read_all();
        EXPECT_EQ(conn().sent, wont) << c.name;
    }
    // Not a telnet stream: nothing is offered.
    Stream plain{};
    ASSERT_EQ(stream_open(&plain, SK_TCP, h, "t", 1), 0);
    EXPECT_EQ(telnet_echo_offer(&plain), -1);
}

TEST_F(TelnetStream, OptionAnswersFollowPendingOutputInTheirOwnBuffer) {
    stream_puts("ab", &st);
    conn().input = {"\xff\xfd\x01"};
    EXPECT_EQ(read_all(), "");
    EXPECT_EQ(conn().sent, "ab\xff\xfc\x01");
    EXPECT_EQ(conn().sent_sizes, (std::vector<int>{2, 3}));
}

TEST_F(TelnetStream, DoubledIacIsNeverSplitAcrossBuffers) {
    conn().packet_length = 4;
    for (char c : std::string("abc"))
        ASSERT_EQ(telnet_putc(c, &st), c);
    ASSERT_EQ(telnet_putc(0xFF, &st), 0xFF);
    ASSERT_EQ(stream_putc(0xFF, &st), 0xFF); // the stream's own writer doubles too
    stream_flush(&st);
    EXPECT_EQ(conn().sent, "abc\xff\xff\xff\xff");
    EXPECT_EQ(conn().sent_sizes, (std::vector<int>{3, 4}));

    // No room and a send refused by a gone connection: neither byte is
    // written.
    conn().sent.clear();
    conn().sent_sizes.clear();
    for (char c : std::string("xyz"))
        ASSERT_EQ(telnet_putc(c, &st), c);
    conn().refuse_send = true;
    conn().link_state = LS_NONE;
    EXPECT_EQ(telnet_putc(0xFF, &st), -1);
    ASSERT_NE(st.output, nullptr);
    EXPECT_EQ(st.output->count, 3);
    conn().refuse_send = false;
    conn().link_state = LS_CONNECTED;
    EXPECT_EQ(telnet_putc(0xFF, &st), 0xFF);
    stream_flush(&st);
    EXPECT_EQ(conn().sent, "xyz\xff\xff");
}

TEST_F(TelnetStream, AnOptionAnswerIsNeverCutFromItsOptionByte) {
    // Packets of two and a transport that refuses: the three bytes stay
    // together, and the next data byte is not taken for the option.
    conn().packet_length = 2;
    conn().refuse_send = true;
    conn().input = {"\xff\xfd\x01"};
    EXPECT_EQ(read_all(), "");
    conn().refuse_send = false;
    ASSERT_EQ(telnet_putc('A', &st), 'A');
    stream_flush(&st);
    EXPECT_EQ(conn().sent, "\xff\xfc\x01"
                           "A");
}

// TELNET and TTYLINK from a session of a given service and level.
struct TelnetCommand : ::testing::Test {
    FakeTransport tcp{SK_TCP};
    WorkDir wd;
    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 4;
        ASSERT_EQ(sess_pool_init(), 0);
    }
    void TearDown() override { sess_shutdown(); }

    struct Result {
        std::string text;
        bool opened;
        std::string downlink;
        int mode;
        int kind;
        uint32_t flags;
    };
    Result run(int service, int level, std::vector<const char*> words,
               uint32_t user_ip = 0x2C010203, int open_result = 9) {
        int h = FakeTransport::add("44.1.2.3:4000");
        FakeTransport::conns[h].remote_ip = user_ip;
        Session* s = sess_create(SV_ECHO, SK_TCP, h); // a service with no dialogue
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        s->service = static_cast<uint8_t>(service);
        s->level = static_cast<uint8_t>(level);
        s->kind = KD_CMD;
        s->uplink.mode = SM_CRLF | SM_TELNET;
        stream_flush(&s->uplink);
        FakeTransport::conns[h].sent.clear();
        FakeTransport::open_result = open_result;
        CmdCtx ctx = cmd_ctx_session(s);
        cmd_telnet(ctx, static_cast<int>(words.size()), const_cast<char**>(words.data()));
        out_flush(ctx.out);
        Result r{FakeTransport::conns[h].sent,
                 s->downlink.ops != nullptr,
                 s->downlink.name,
                 s->downlink.mode,
                 s->kind,
                 s->flags};
        sess_free(s);
        FakeTransport::conns[h].used = false;
        if (open_result >= 0) FakeTransport::conns[open_result].used = false;
        return r;
    }
};

TEST_F(TelnetCommand, AddressRulesByLevel) {
    const char* denied = "Permission denied\r\n";
    struct Case {
        int level;
        const char* host;
        bool opens;
    } cases[] = {
        {LEVEL_USER, "44.131.1.2", true},     {LEVEL_USER, "127.0.0.1", false},
        {LEVEL_USER, "10.1.2.3", false},      {LEVEL_USER, "172.20.0.1", false},
        {LEVEL_USER, "192.168.1.1", false},   {LEVEL_USER, "0.1.2.3", false},
        {LEVEL_USER, "169.254.7.7", false},   {LEVEL_USER, "100.64.0.1", false},
        {LEVEL_USER, "100.128.0.1", true},    {LEVEL_USER, "224.0.0.251", false},
        {LEVEL_USER, "239.1.1.1", false},     {LEVEL_USER, "255.255.255.254", false},
        {LEVEL_SYSOP, "127.0.0.1", true},     {LEVEL_SYSOP, "10.1.2.3", true},
        {LEVEL_TRUSTED, "192.168.1.1", true},
    };
    for (const Case& c : cases) {
        Result r = run(SV_TELN, c.level, {"telnet", c.host});
        EXPECT_EQ(r.opened, c.opens) << c.host << " level " << c.level;
        if (!c.opens) {
            EXPECT_EQ(r.text, std::string("TELNET: ") + denied) << c.host;
        }
    }
}

TEST_F(TelnetCommand, PortsModesAndCommandWord) {
    Result t = run(SV_TELN, LEVEL_USER, {"t", "44.1.1.1"});
    EXPECT_TRUE(t.opened);
    EXPECT_EQ(t.text.substr(0, 8), "TELNET: ");
    EXPECT_EQ(t.downlink, "44.1.1.1:23");
    EXPECT_EQ(t.mode, SM_CRLF | SM_TELNET);
    EXPECT_EQ(t.kind, KD_DLO);
    EXPECT_FALSE(t.flags & SF_RETURN_TO_NODE);

    Result y = run(SV_TELN, LEVEL_USER, {"tT", "44.1.1.1"});
    EXPECT_EQ(y.text.substr(0, 9), "TTYLINK: ");
    EXPECT_EQ(y.downlink, "44.1.1.1:87");

    Result p = run(SV_TELN, LEVEL_USER, {"telnet", "44.1.1.1", "8080"});
    EXPECT_EQ(p.downlink, "44.1.1.1:8080");

    Result rlog = run(SV_RLOG, LEVEL_TRUSTED, {"telnet", "127.0.0.1", "2323"});
    EXPECT_TRUE(rlog.opened);
    EXPECT_TRUE(rlog.flags & SF_RETURN_TO_NODE);

    for (const char* bad : {"0", "65536", "23x", "-1"}) {
        Result b = run(SV_TELN, LEVEL_USER, {"telnet", "44.1.1.1", bad});
        EXPECT_FALSE(b.opened) << bad;
        EXPECT_EQ(b.text, "TELNET: Error!\r\n") << bad;
    }
    Result busy = run(SV_TELN, LEVEL_USER, {"telnet", "44.1.1.1"}, 0x2C010203, -1);
    EXPECT_FALSE(busy.opened);
    EXPECT_EQ(busy.text, "TELNET: System busy - please try later\r\n");
    EXPECT_EQ(busy.kind, KD_CMD);
}

TEST_F(TelnetCommand, GuestsNeedTelguestAndStillNoPrivateAddresses) {
    Result none = run(SV_TELN, LEVEL_GUEST, {"telnet", "44.1.1.1"});
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(none.text, "TELNET: Permission denied\r\n");
    WorkDir::write("telguest.acl", "deny * 44.9.0.0/16 *\n"
                                   "permit 44.1.2.3 * 23,87\n"
                                   "permit * 10.0.0.0/8 *\n");
    EXPECT_TRUE(run(SV_TELN, LEVEL_GUEST, {"telnet", "44.1.1.1"}).opened);
    EXPECT_TRUE(run(SV_TELN, LEVEL_GUEST, {"tt", "44.1.1.1"}).opened);
    EXPECT_FALSE(run(SV_TELN, LEVEL_GUEST, {"telnet", "44.1.1.1", "24"}).opened);
    EXPECT_FALSE(run(SV_TELN, LEVEL_GUEST, {"telnet", "44.9.1.1"}).opened);
    EXPECT_FALSE(run(SV_TELN, LEVEL_GUEST, {"telnet", "44.1.1.1"}, 0x2C010204).opened);
    // Permitted by the file, but private.
    Result lan = run(SV_TELN, LEVEL_GUEST, {"telnet", "10.1.1.1"});
    EXPECT_FALSE(lan.opened);
    EXPECT_EQ(lan.text, "TELNET: Permission denied\r\n");
}

TEST_F(TelnetCommand, TelnetProxyObeysTelproxyAndEndsWhenRefused) {
    Result refused = run(SV_TPXY, LEVEL_USER, {"telnet", "44.1.1.1"});
    EXPECT_FALSE(refused.opened);
    EXPECT_EQ(refused.text, "TELNET: Permission denied\r\n");
    EXPECT_EQ(refused.kind, KD_CLOS);

    WorkDir::write("TELPROXY.ACL", "permit 44.1.2.0/255.255.255.0 * 23\n"
                                   "permit * 127.0.0.1 2323\n");
    Result ok = run(SV_TPXY, LEVEL_USER, {"telnet", "44.1.1.1"});
    EXPECT_TRUE(ok.opened);
    EXPECT_EQ(ok.mode, 0); // plain bytes through the proxy
    // The proxy's own rules decide, not the private-address rule.
    EXPECT_TRUE(run(SV_TPXY, LEVEL_USER, {"telnet", "127.0.0.1", "2323"}).opened);
    EXPECT_FALSE(run(SV_TPXY, LEVEL_USER, {"telnet", "44.1.1.1", "24"}).opened);

    Result busy = run(SV_TPXY, LEVEL_USER, {"telnet", "44.1.1.1"}, 0x2C010203, -1);
    EXPECT_EQ(busy.text, "TELNET: System busy - please try later\r\n");
    EXPECT_EQ(busy.kind, KD_CLOS);
}

} // namespace
