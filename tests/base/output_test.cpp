#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "node/cron.h"
#include "base/json.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/util.h"
#include "support/rt_capture.h"
#include "web/web.h"

namespace {

using rt::CaptureSession;

TEST(OutputNoSession, EveryCallIsWithoutEffect) {
    Out none{}; // a target that takes nothing
    rt::g_sent.clear();
    static std::string monitored;
    monitored.clear();
    g_con_write_hook = [](int ch) { monitored += static_cast<char>(ch); };
    out_putc(&none, 'a');
    out_puts(&none, "b");
    out_printf(&none, "%d", 1);
    out_write(&none, "c", 1);
    out_puts_lf_as_cr(&none, "d\n");
    out_set_colour(&none, COL_ERROR);
    out_puts_colour(&none, COL_INFO, "e");
    out_printf_colour(&none, COL_INFO, "%s", "f");
    out_print_result(&none, 0);
    out_print_count(&none, 5);
    out_hex_dump_offsets(&none, reinterpret_cast<const uint8_t*>("g"), 1);
    sess_api_reply(&none, "r", "i", "a");
    sess_api_error(&none, "x");
    out_flush(&none);
    sess_putc_to('h', nullptr);
    sess_puts_to("i", nullptr);
    sess_printf_to(nullptr, "j");
    EXPECT_EQ(out_getc(&none), -1);
    out_putc_raw(&none, 'k'); // the capture layer still sees filtered output
    g_con_write_hook = nullptr;
    EXPECT_EQ(rt::g_sent, "");
    EXPECT_EQ(monitored, "k");
}

TEST(Output, TextCallsReachTheUplink) {
    CaptureSession cs;
    out_putc(cs.out(), 'A');
    out_puts(cs.out(), "BC");
    out_printf(cs.out(), "%d-%s", 7, "x");
    out_puts_lf_as_cr(cs.out(), "l1\nl2\n");
    out_write(cs.out(), "\0z", 2);
    EXPECT_EQ(cs.text(), std::string("ABC7-xl1\rl2\r\0z", 14));
}

TEST(Output, FormattedTextIsBounded) {
    CaptureSession cs;
    std::string big(2000, 'q');
    out_printf(cs.out(), "%s", big.c_str());
    EXPECT_EQ(cs.text(), std::string(SESS_FORMAT_MAX - 1, 'q'));
}

TEST(Output, ToAGivenSessionLeavesTheCurrentAlone) {
    CaptureSession cs;
    Session other{};
    sess_printf_to(&other, "x"); // no operations: dropped, no crash
    sess_puts_to("y", &cs.s);
    sess_putc_to('z', &cs.s);
    EXPECT_EQ(cs.text(), "yz");
}

TEST(Output, ColourOnlyWithAnsiFlag) {
    CaptureSession cs;
    out_set_colour(cs.out(), COL_ERROR);
    out_puts_colour(cs.out(), COL_INFO, "plain");
    EXPECT_EQ(cs.text(), "plain");
    rt::g_sent.clear();
    cs.s.flags |= SF_ANSI;
    out_set_colour(cs.out(), COL_ERROR);
    EXPECT_EQ(cs.text(), "\x1b[1;31;40m"); // attribute 0x0C: bright red on black
    rt::g_sent.clear();
    out_printf_colour(cs.out(), COL_HEADING, "%s", "H");
    EXPECT_EQ(cs.text(), "\x1b[1;37;40mH\x1b[0;37;40m");
}

TEST(Output, CountsInSixColumns) {
    struct Case {
        uint32_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "     0 "},           {999999, "999999 "},    {1000000, " 1000K "},
        {99999999, "99999K "},    {100000000, "  100M "}, {123456789, "  123M "},
        {4294967295u, " 4294M "},
    };
    for (const Case& c : cases) {
        CaptureSession cs;
        out_print_count(cs.out(), c.n);
        EXPECT_EQ(cs.text(), c.text) << c.n;
    }
    struct MegaCase {
        uint32_t m;
        const char* text;
    };
    for (MegaCase c : {MegaCase{99998, "99998M "}, {99999, "   99G "}, {250000, "  250G "}}) {
        CaptureSession cs;
        out_print_mega(cs.out(), c.m);
        EXPECT_EQ(cs.text(), c.text) << c.m;
    }
    CaptureSession cs;
    ByteCounter big{1, 500000000}, small{0, 123};
    out_print_counter(cs.out(), &big);
    out_print_counter(cs.out(), &small);
    EXPECT_EQ(cs.text(), " 1500M    123 ");
}

TEST(Output, ResultCodes) {
    CaptureSession cs;
    out_print_result(cs.out(), 0);
    out_print_result(cs.out(), -2502);
    out_print_result(cs.out(), INT32_MIN);
    EXPECT_EQ(cs.text(), "Ok\rError (2502)\rError (-2147483648)\r");
}

TEST(Output, HexDumpWithOffsets) {
    CaptureSession cs;
    std::vector<uint8_t> data;
    for (int i = 0; i < 18; i++)
        data.push_back(static_cast<uint8_t>(i + 0xF0));
    out_hex_dump_offsets(cs.out(), data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(cs.text(), "\r\r0000  F0  F1  F2  F3  F4  F5  F6  F7  F8  F9  FA  FB  FC  FD  FE  FF"
                         "\r0010  00  01\r");
}

TEST(Output, TextLineListsStopAtTheirNul) {
    CaptureSession cs;
    Mbuf* list = nullptr;
    mbuf_enqueue_copy(&list, "one\r", 5);
    mbuf_enqueue_copy(&list, "two\0junk", 8);
    sess_puts_lines(&cs.s, list);
    mbuf_free_chain(&list);
    EXPECT_EQ(cs.text(), "one\rtwo");
}

// Another user's text: line ends as CR, controls in caret form (8-bit
// ones too), letters in Latin-1 and UTF-8 as they are.
TEST(Output, AnotherUsersTextShowsItsControls) {
    CaptureSession cs;
    const char text[] = "a\n\x1b[1m\x9b"
                        "2J\xe9\xc3\xa9\xc2\x9b\0z";
    out_write_visible(cs.out(), text, sizeof text - 1);
    const std::string whole = "a\r^[[1m^[[2J\xe9\xc3\xa9^[[^@z";
    EXPECT_EQ(cs.text(), whole);
    // A long text goes a part at a time: whatever the part's size, no
    // character is cut in two (a UTF-8 letter split would show as carets).
    const int length = sizeof text - 1;
    for (int most = 1; most <= length; most++) {
        CaptureSession parts;
        int parts_taken = 0;
        for (int at = 0; at < length; parts_taken++) {
            int taken = out_write_visible_part(parts.out(), text + at, length - at, most);
            ASSERT_GE(taken, most < length - at ? most : length - at) << most;
            at += taken;
        }
        EXPECT_EQ(parts.text(), whole) << most;
        EXPECT_GE(parts_taken, (length + most + 2) / (most + 3)) << most;
    }
}

TEST(Output, WatchedSessionIsEchoed) {
    CaptureSession cs;
    static std::string echoed;
    echoed.clear();
    g_sess_echo_hook = [](int ch) { echoed += static_cast<char>(ch); };
    out_puts(cs.out(), "not watched");
    g_watched_session = &cs.s;
    out_printf(cs.out(), "%s", "seen");
    g_watched_session = nullptr;
    g_sess_echo_hook = nullptr;
    EXPECT_EQ(echoed, "seen");
}

TEST(OutputFiltered, AMonitorViewKeepsTextFromTheSession) {
    CaptureSession cs;
    static std::string monitored;
    monitored.clear();
    g_con_write_hook = [](int ch) { monitored += static_cast<char>(ch); };
    g_node_time = 123456;
    // A console page's view takes filtered output itself, session or not.
    static constexpr OutOps k_view = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](Out*, int ch) {
            monitored += static_cast<char>(ch);
        }};
    Out view{&k_view, &monitored, &cs.s};
    out_puts_raw(&view, "mon");
    EXPECT_EQ(cs.s.last_activity, 0);
    out_puts_raw(cs.out(), "out");
    g_con_write_hook = nullptr;
    EXPECT_EQ(monitored, "monout");
    EXPECT_EQ(cs.text(), "out");
    EXPECT_EQ(cs.s.last_activity, 123456);
}

TEST(OutputFiltered, TextCallsDropControlCharacters) {
    CaptureSession cs;
    out_puts_text(cs.out(), "a\x01\tb\x7f\xff\r");
    out_printf_text(cs.out(), "%c%s", 7, "c\n");
    out_write_text(cs.out(), "x\ny\x1b", 4);
    EXPECT_EQ(cs.text(), "a\tb\rc\nxy\n");
}

TEST(OutputStream, PacketLengthSetsBufferSize) {
    CaptureSession cs;
    std::vector<std::string> packets;
    static std::vector<std::string>* out;
    out = &packets;
    static const StreamOps ops = {nullptr,
                                  nullptr,
                                  nullptr,
                                  [](Mbuf* b, int) {
                                      out->emplace_back(reinterpret_cast<char*>(b->data), b->count);
                                      mbuf_free(b);
                                      return 0;
                                  },
                                  nullptr,
                                  [](int, int, void* d) {
                                      static_cast<StreamStatus*>(d)->packet_length = 4;
                                      return 0;
                                  }};
    cs.s.uplink.ops = &ops;
    cs.s.uplink.mode = SM_CRLF;
    out_puts(cs.out(), "abcd\r");
    EXPECT_EQ(packets, (std::vector<std::string>{"abcd"})); // sent when the CR arrived
    out_puts(cs.out(), "fgh");
    EXPECT_EQ(packets.size(), 2u); // "\r\nfg" went when 'h' arrived
    EXPECT_EQ(packets[1], "\r\nfg");
    out_flush(cs.out());
    EXPECT_EQ(packets.back(), "h");
    out_flush(cs.out()); // nothing buffered: nothing sent
    EXPECT_EQ(packets.size(), 3u);
}

TEST(OutputStream, FailedSendKeepsTheBuffer) {
    CaptureSession cs;
    static int fails;
    fails = 1;
    static const StreamOps ops = {nullptr,
                                  nullptr,
                                  nullptr,
                                  [](Mbuf* b, int) {
                                      if (fails-- > 0) return -1;
                                      rt::g_sent.append(reinterpret_cast<char*>(b->data), b->count);
                                      mbuf_free(b);
                                      return 0;
                                  },
                                  nullptr,
                                  nullptr};
    cs.s.uplink.ops = &ops;
    out_puts(cs.out(), "keep");
    out_flush(cs.out()); // fails: the data stays
    EXPECT_EQ(rt::g_sent, "");
    out_flush(cs.out());
    EXPECT_EQ(rt::g_sent, "keep");
}

TEST(OutputApi, RepliesAreJsonTextOrWebSocketFrames) {
    CaptureSession cs;
    sess_api_reply(cs.out(), "r", nullptr, "a");
    EXPECT_EQ(cs.text(), "{\"resource\": \"r\", \"action\": \"a\"}\r");
    rt::g_sent.clear();
    sess_api_reply(cs.out(), "ports", "3\"x", "get");
    EXPECT_EQ(cs.text(), "{\"resource\": \"ports\", \"id\": \"3\\\"x\", \"action\": \"get\"}\r");
    rt::g_sent.clear();
    sess_api_error(cs.out(), "bad \"value\"");
    EXPECT_EQ(cs.text(), "{\"error\": \"bad \\\"value\\\"\"}\r");
    rt::g_sent.clear();
    cs.s.flags |= SF_WEBSOCKET;
    cs.s.uplink.mode = SM_CRLF; // a frame is never translated
    sess_api_error(cs.out(), "e");
    std::string body = "{\"error\": \"e\"}\r";
    EXPECT_EQ(cs.text(), std::string("\x81") + static_cast<char>(body.size()) + body);
}

TEST(OutputApi, SendJsonSerialisesAndFreesTheTree) {
    CaptureSession cs;
    int32_t live = g_mem.live;
    JsonNode* tree = json_new_object();
    json_add_string(tree, "call", "Q1ABC");
    int length = json_length(tree, 1);
    EXPECT_EQ(sess_send_json(&cs.s, tree), 0);
    std::string text = cs.text(); // the flush hands the uplink buffer over
    EXPECT_EQ(g_mem.live, live);
    EXPECT_EQ(static_cast<int>(text.size()), length);
    EXPECT_NE(text.find("\"call\": \"Q1ABC\""), std::string::npos);

    tree = json_new_object();
    mem_fail_next(1);
    EXPECT_EQ(sess_send_json(&cs.s, tree), -2);
    EXPECT_EQ(g_mem.live, live); // freed all the same
}

// Files, in a fresh working directory.
struct OutputFileTest : ::testing::Test {
    char dir[64] = "/tmp/qn_out_XXXXXX";
    std::string cwd;
    void SetUp() override {
        cwd = std::filesystem::current_path();
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
    static void write(const char* path, const std::string& text) {
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(OutputFileTest, TypeFileSkipsCommentLines) {
    write("t.txt", "first\r\n; hidden line\r\nsecond ; shown\n;last hidden");
    CaptureSession cs;
    EXPECT_EQ(out_type_file(cs.out(), "t.txt"), 0);
    EXPECT_EQ(out_type_file(cs.out(), "missing.txt"), -1);
    EXPECT_EQ(cs.text(), "first\rsecond ; shown\r");
}

TEST_F(OutputFileTest, RamDiskCopyComesFirst) {
    write("A.SYS", "disk");
    FILE* f = util_fopen_ramdisk_read("A.SYS");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'd');
    fclose(f);
    write("R:A.SYS", "ram");
    f = util_fopen_ramdisk_read("A.SYS");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'r');
    fclose(f);
    EXPECT_EQ(util_unlink_ramdisk("A.SYS"), 0); // the RAM copy goes first
    EXPECT_TRUE(std::filesystem::exists("A.SYS"));
    EXPECT_EQ(util_unlink_ramdisk("A.SYS"), 0);
    EXPECT_EQ(util_unlink_ramdisk("A.SYS"), -1);
    EXPECT_EQ(util_file_mtime("A.SYS"), 0);
}

TEST_F(OutputFileTest, CopyStream) {
    write("in.txt", "copy me");
    FILE* in = util_fopen_read("in.txt");
    FILE* out = util_fopen_write("out.txt");
    ASSERT_TRUE(in && out);
    EXPECT_TRUE(util_copy_stream(in, out));
    fclose(in);
    fclose(out);
    EXPECT_GT(util_file_mtime("out.txt"), 0);
    EXPECT_EQ(std::filesystem::file_size("out.txt"), 7u);
    EXPECT_FALSE(util_copy_stream(nullptr, nullptr));
}

} // namespace
