// Streams over a scripted transport: output buffering by packet length, the
// atomic two-byte writes, failed sends, the line reader and raw relay.
#include <gtest/gtest.h>

#include <string>

#include "session/session.h"
#include "support/fake_stream.h"

namespace {

struct StreamTest : ::testing::Test {
    FakeTransport l2{SK_L2};
    FakeTransport tcp{SK_TCP};
    Stream s{};

    void TearDown() override { stream_close(&s); }
    FakeConn& open(int kind, int mode, int paclen = 256) {
        int h = FakeTransport::add();
        FakeTransport::conns[h].packet_length = paclen;
        EXPECT_EQ(stream_open(&s, kind, h, "far end", mode), 0);
        return FakeTransport::conns[h];
    }
    // Every line the reader gives for the input, in order.
    std::vector<std::string> lines(int kind, const std::string& input) {
        FakeConn& c = open(kind, 0);
        c.input.push_back(input);
        std::vector<std::string> out;
        char buf[STREAM_LINE_MAX + 4];
        int32_t pos = 0;
        for (int n; (n = stream_gets(&s, buf, &pos)) >= 0;)
            out.emplace_back(buf, static_cast<size_t>(n));
        return out;
    }
};

TEST_F(StreamTest, OutputGoesInBuffersOfThePacketLength) {
    FakeConn& c = open(SK_L2, 0, 4);
    for (char ch : std::string("ABCDEFGHI"))
        EXPECT_EQ(stream_putc(ch, &s), ch);
    // Full buffers leave when the next byte arrives; the ninth waits.
    EXPECT_EQ(c.sent, "ABCDEFGH");
    EXPECT_EQ(c.sent_sizes, (std::vector<int>{4, 4}));
    EXPECT_EQ(stream_flush(&s), 0);
    EXPECT_EQ(c.sent, "ABCDEFGHI");
    EXPECT_EQ(s.bytes_sent, 9u);
    EXPECT_EQ(stream_flush(&s), 0); // nothing left: no empty send
    EXPECT_EQ(c.sent_sizes.size(), 3u);
}

TEST_F(StreamTest, EveryNewBufferAsksForThePacketLengthAgain) {
    FakeConn& c = open(SK_TCP, 1, 4);
    stream_puts("ABCD", &s);
    c.packet_length = 2; // the transport's value changed meanwhile
    stream_puts("EF", &s);
    EXPECT_EQ(c.sent_sizes, (std::vector<int>{4}));
    // The full "EF" goes, but no new buffer can be had: neither byte of the
    // CR LF is taken, and the CR goes whole on the next try.
    c.status_fails = 1;
    EXPECT_EQ(stream_putc('\r', &s), -1);
    EXPECT_EQ(c.sent, "ABCDEF");
    EXPECT_EQ(s.output, nullptr);
    EXPECT_EQ(stream_putc('\r', &s), '\r');
    stream_flush(&s);
    EXPECT_EQ(c.sent, "ABCDEF\r\n");
    EXPECT_EQ(c.sent_sizes, (std::vector<int>{4, 2, 2}));
}

// A run written at once leaves in the same buffers, cut at the same places,
// as the same bytes put one by one, whatever the mode translates.
TEST_F(StreamTest, RunsGoOutAsTheirBytesOneByOne) {
    const std::string text = std::string("abc\rdefg\xffhi\r\r") + std::string(9, 'x') + "\xff";
    for (int mode : {0, 1, 2}) {
        for (int paclen : {1, 3, 4, 256}) {
            FakeConn& bytewise = open(SK_TCP, mode, paclen);
            for (char ch : text)
                stream_putc(static_cast<unsigned char>(ch), &s);
            stream_flush(&s);
            const std::string want = bytewise.sent;
            const std::vector<int> want_sizes = bytewise.sent_sizes;
            bytewise.used = false;
            stream_close(&s);
            FakeConn& run = open(SK_TCP, mode, paclen);
            EXPECT_EQ(stream_write(&s, text.data(), static_cast<int>(text.size())), 0xff);
            stream_flush(&s);
            EXPECT_EQ(run.sent, want) << "mode " << mode << " paclen " << paclen;
            EXPECT_EQ(run.sent_sizes, want_sizes) << "mode " << mode << " paclen " << paclen;
            run.used = false;
            stream_close(&s);
        }
    }
    open(SK_TCP, 4);
    EXPECT_EQ(stream_write(&s, "x", 1), -1) << "a raw stream takes no text";
}

TEST_F(StreamTest, LineEndAndIacTranslationByMode) {
    struct Case {
        int kind, mode;
        const char* text;
        std::string wire;
    } cases[] = {
        {SK_TTY, 1, "a\rb", std::string("a\r\nb")},
        {SK_L2, 0, "a\rb", std::string("a\rb")},
        {SK_TCP, 2, "\xff", std::string("\xff\xff")},
        {SK_TCP, 1, "\xff\r", std::string("\xff\r\n")},
        {SK_TCP, 0, "\xff\r", std::string("\xff\r")},
    };
    FakeTransport tty{SK_TTY};
    for (const Case& k : cases) {
        FakeConn& c = open(k.kind, k.mode);
        stream_puts(k.text, &s);
        stream_flush(&s);
        EXPECT_EQ(c.sent, k.wire) << "kind " << k.kind << " mode " << k.mode;
        stream_close(&s);
    }
}

TEST_F(StreamTest, PairsAreWrittenWholeOrNotAtAll) {
    FakeConn& c = open(SK_TCP, 2, 4);
    stream_puts("abc", &s);
    c.refuse_send = true;
    c.link_state = LS_NONE;
    // Only one byte of room: the pair must not be split, and with a gone
    // connection refusing the full buffer neither byte is taken.
    EXPECT_EQ(stream_putc(255, &s), -1);
    EXPECT_EQ(stream_putc('\r', &s), -1);
    c.refuse_send = false;
    c.link_state = LS_CONNECTED;
    EXPECT_EQ(stream_putc(255, &s), 255);
    stream_flush(&s);
    EXPECT_EQ(c.sent, std::string("abc\xff\xff"));
    EXPECT_EQ(c.sent_sizes, (std::vector<int>{3, 2}));
}

TEST_F(StreamTest, FailedSendKeepsTheBufferForTheNextTry) {
    FakeConn& c = open(SK_L2, 0, 2);
    stream_puts("ab", &s);
    // Refused by a connection that is gone: nothing is kept for it.
    c.refuse_send = true;
    c.link_state = LS_NONE;
    EXPECT_EQ(stream_putc('c', &s), -1);
    EXPECT_EQ(stream_flush(&s), -1);
    EXPECT_EQ(s.held, nullptr);
    c.refuse_send = false;
    c.link_state = LS_CONNECTED;
    EXPECT_EQ(stream_putc('c', &s), 'c');
    stream_flush(&s);
    EXPECT_EQ(c.sent, "abc");
    EXPECT_EQ(s.bytes_sent, 3u);
}

// A live connection whose transport takes no more for now: the stream keeps
// what it refused, says it has neither room nor is idle, and hands it over
// in order, before anything newer, once the transport takes it. On TCP,
// short buffers kept join up (a line each costs no buffer of its own); a
// frame-keeping transport gets the buffers as they were.
TEST_F(StreamTest, RefusedOutputIsKeptAndGoesOutInOrder) {
    struct Case {
        int kind;
        std::vector<int> sizes; // of the sends once the transport takes again
    } cases[] = {
        {SK_TCP, {6, 3, 4}},
        {SK_L2, {3, 3, 3, 4}},
    };
    for (const Case& k : cases) {
        FakeConn& c = open(k.kind, 0, 6);
        c.refuse_send = true;
        c.status_flags = SS_ROOM | SS_IDLE;
        for (const char* line : {"one", "two", "six"}) {
            EXPECT_EQ(stream_puts(line, &s), line[2]);
            EXPECT_EQ(stream_flush(&s), 0);
        }
        EXPECT_EQ(stream_write(&s, "four", 4), 'r');
        EXPECT_EQ(c.sent, "");
        EXPECT_EQ(stream_poll(&s) & (SP_ROOM | SP_IDLE), 0);
        StreamStatus st{};
        stream_status(&s, STATUS_GET, &st);
        EXPECT_EQ(st.flags & (SS_ROOM | SS_IDLE), 0u);
        EXPECT_EQ(stream_bytes_written(&s), 13u);
        c.refuse_send = false;
        EXPECT_EQ(stream_poll(&s) & (SP_ROOM | SP_IDLE), SP_ROOM | SP_IDLE);
        EXPECT_EQ(c.sent, "onetwosix");
        stream_flush(&s);
        EXPECT_EQ(c.sent, "onetwosixfour") << k.kind;
        EXPECT_EQ(c.sent_sizes, k.sizes) << k.kind;
        EXPECT_EQ(s.bytes_sent, 13u);
        EXPECT_EQ(s.held, nullptr);
        stream_close(&s);
    }
}

// What a stream keeps is bounded: beyond STREAM_HOLD_MAX bytes it refuses,
// and a buffer refused so stays with its writer whole.
TEST_F(StreamTest, TheHoldIsBounded) {
    FakeConn& c = open(SK_TCP, 0, 4096);
    c.refuse_send = true;
    std::string block(4096, 'x');
    int taken = 0;
    for (int i = 0; i < STREAM_HOLD_MAX / 4096 + 8; i++) {
        if (stream_write(&s, block.data(), 4096) < 0) break;
        taken += 4096;
    }
    // The hold full, and the buffer that did not fit still with the stream.
    EXPECT_EQ(taken, STREAM_HOLD_MAX + 4096);
    EXPECT_EQ(s.held_bytes, STREAM_HOLD_MAX);
    ASSERT_NE(s.output, nullptr);
    EXPECT_EQ(s.output->count, 4096);
    c.refuse_send = false;
    stream_poll(&s);
    EXPECT_EQ(c.sent.size(), static_cast<size_t>(STREAM_HOLD_MAX));
    EXPECT_EQ(stream_flush(&s), 0);
    EXPECT_EQ(c.sent.size(), static_cast<size_t>(STREAM_HOLD_MAX + 4096));
}

TEST_F(StreamTest, RawStreamsRefuseCharacterAccess) {
    FakeConn& c = open(SK_L2, 4);
    c.input.push_back("xyz");
    EXPECT_EQ(stream_putc('a', &s), -1);
    EXPECT_EQ(stream_getc(&s), -1);
}

TEST_F(StreamTest, LineReader) {
    struct Case {
        int kind;
        std::string input;
        std::vector<std::string> want;
    } cases[] = {
        {SK_L2, std::string("AB\bC\r"), {"AC"}},
        {SK_L2, std::string("\b\bx\r"), {"x"}},
        {SK_L2, std::string("one\ntwo\r"), {"onetwo"}},                  // LF ignored off TCP
        {SK_TCP, std::string("one\ntwo\n"), {"one", "two"}},             // LF ends on TCP
        {SK_TCP, std::string("one\r\ntwo\r\n\r\n"), {"one", "two", ""}}, // CR LF is one end
        {SK_TCP, std::string("a\n\nb\r"), {"a", "", "b"}},
        {SK_L2, std::string("a\r\rb\r"), {"a", "", "b"}},
        {SK_L2, std::string("n\0ul\r", 5), {"nul"}},
        {SK_L2, std::string(300, 'x') + "\r", {std::string(256, 'x'), std::string(44, 'x')}},
        {SK_L2, std::string("partial"), {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(lines(k.kind, k.input), k.want) << "input " << k.input.substr(0, 20);
        stream_close(&s);
    }
}

// A standard client ends its lines with CR LF on every TCP service, with or
// without the telnet decoder, and also when something other than the line
// reader took the CR (the "/X" detector, the relay).
TEST_F(StreamTest, TcpCrLfIsOneLineEndInEveryMode) {
    for (int mode : {0, 1, 2}) {
        FakeConn& c = open(SK_TCP, mode);
        c.input = {"a\r\n\r\nb\r", std::string("\0\nc\r", 4), "x\r", "\nd\r\n"};
        char buf[STREAM_LINE_MAX + 4];
        int32_t pos = 0;
        std::vector<std::string> got;
        for (int i = 0; i < 4; i++) {
            ASSERT_GE(stream_gets(&s, buf, &pos), 0) << "mode " << mode;
            got.emplace_back(buf);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b", "c"})) << "mode " << mode;
        EXPECT_EQ(stream_getc(&s), 'x');
        EXPECT_EQ(stream_getc(&s), '\r');
        EXPECT_EQ(stream_gets(&s, buf, &pos), 1) << "mode " << mode;
        EXPECT_STREQ(buf, "d");
        EXPECT_EQ(stream_gets(&s, buf, &pos), -1) << "mode " << mode;
        stream_close(&s);
    }
}

TEST_F(StreamTest, LineReaderResumesAcrossBuffers) {
    FakeConn& c = open(SK_TCP, 0);
    char buf[STREAM_LINE_MAX + 4];
    int32_t pos = 0;
    c.input.push_back("hel");
    EXPECT_EQ(stream_gets(&s, buf, &pos), -1);
    EXPECT_EQ(pos, 3);
    c.input.push_back("lo\r");
    c.input.push_back("\nnext\r");
    EXPECT_EQ(stream_gets(&s, buf, &pos), 5);
    EXPECT_STREQ(buf, "hello");
    // The LF of the CR LF pair arrived in the next buffer: still one end.
    EXPECT_EQ(stream_gets(&s, buf, &pos), 4);
    EXPECT_STREQ(buf, "next");
    EXPECT_EQ(s.bytes_received, 12u);
}

TEST_F(StreamTest, PumpMovesWholeBuffersAndKeepsARefusedOne) {
    Stream dst{};
    FakeConn& src = open(SK_L2, 4);
    int h = FakeTransport::add();
    stream_open(&dst, SK_TCP, h, "dst", 4);
    FakeConn& d = FakeTransport::conns[h];
    src.input = {"one", "two"};
    d.refuse_send = true;
    d.link_state = LS_NONE;
    EXPECT_FALSE(stream_pump(&s, &dst));
    d.refuse_send = false;
    d.link_state = LS_CONNECTED;
    EXPECT_TRUE(stream_pump(&s, &dst));
    EXPECT_EQ(d.sent, "onetwo");
    EXPECT_EQ(d.sent_sizes, (std::vector<int>{3, 3}));
    d.room = false;
    src.input = {"three"};
    EXPECT_FALSE(stream_pump(&s, &dst));
    stream_close(&dst);
}

TEST_F(StreamTest, CallsWithoutOperationsFailQuietly) {
    Stream none{};
    EXPECT_EQ(stream_putc('a', &none), -1);
    EXPECT_EQ(stream_getc(&none), -1);
    EXPECT_EQ(stream_disconnect(&none), -1);
    EXPECT_EQ(stream_poll(&none), 0);
    EXPECT_EQ(stream_port(&none), -1);
    EXPECT_EQ(stream_open(&none, SK_COUNT, 0, "x", 0), -1);
    // A kind without a row: the web server's start-up in another test of
    // this process may have registered the web terminal's.
    const StreamOps* saved = g_stream_ops[SK_TRM];
    stream_register_ops(SK_TRM, nullptr);
    EXPECT_EQ(stream_open(&none, SK_TRM, 0, "x", 0), -1);
    stream_register_ops(SK_TRM, saved);
    EXPECT_STREQ(stream_kind_name(SK_ARD), "ARD");
    EXPECT_STREQ(stream_kind_name(SK_ITCP), "TCP"); // users see TCP on either stack
    EXPECT_STREQ(stream_kind_name(SK_COUNT), "?");
}

TEST_F(StreamTest, NameIsCutAndTtyDisconnectSaysSo) {
    FakeTransport tty{SK_TTY};
    int h = FakeTransport::add();
    ASSERT_EQ(stream_open(&s, SK_TTY, h, "0123456789012345678901234567890123", 1), 0);
    EXPECT_EQ(std::string(s.name), "01234567890123456789012345678");
    stream_disconnect(&s);
    EXPECT_EQ(FakeTransport::conns[h].sent, "\r\n*** Disconnected\r\n");
    EXPECT_EQ(FakeTransport::conns[h].closes, 1);
}

} // namespace
