// The session machine over scripted transports: the pool and its limits,
// numbers and slots, idle time-out, the far end closing with input still
// waiting, built-in services, downlinks and relaying, killing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "node/cron.h"
#include "base/settings.h"
#include "base/timer.h"
#include "net/net.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "session/command.h"
#include "session/session.h"
#include "session/telnet.h"
#include "base/sockaddr.h"
#include "support/fake_stream.h"

namespace {

struct SessionTest : ::testing::Test {
    FakeTransport ax{SK_L2};
    FakeTransport node{SK_L4};
    SessHooks saved_hooks = g_sess_hooks;

    void SetUp() override { start(4); }
    void TearDown() override {
        sess_shutdown();
        g_sess_hooks = saved_hooks;
    }
    void start(int max_sessions) {
        sess_shutdown();
        g_cfg.max_sessions = max_sessions;
        g_node_time = 1000000;
        ASSERT_EQ(sess_pool_init(), 0);
    }
    Session* create(int service, const std::string& call = "Q8RTN-1") {
        int h = FakeTransport::add(call);
        return h < 0 ? nullptr : sess_create(service, SK_L2, h);
    }
    static FakeConn& up(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    // Runs the session service until the session is gone (or n passes).
    static void poll(int n = 1) {
        for (int i = 0; i < n; i++)
            sess_poll_all();
    }
    static bool live(Session* s, int number) { return sess_find(number) == s; }
};

TEST_F(SessionTest, LastRecordIsKeptForConsoleAndRemoteSysop) {
    start(2); // three records
    ASSERT_NE(create(SV_AX25, "Q7AAA"), nullptr);
    ASSERT_NE(create(SV_AX25, "Q7BBB"), nullptr);
    EXPECT_EQ(create(SV_AX25, "Q7CCC"), nullptr);
    EXPECT_EQ(create(SV_NTRM, "Q7CCC"), nullptr);
    EXPECT_NE(create(SV_CONS, "CONSOLE"), nullptr);
    EXPECT_EQ(create(SV_CONS, "CONSOLE"), nullptr); // now truly empty
    EXPECT_EQ(g_sess_live_count, 3);
}

TEST_F(SessionTest, SessLimitCountsEqualBaseCallsigns) {
    g_cfg.sess_limit = 1;
    ASSERT_NE(create(SV_AX25, "Q8RTN-1"), nullptr);
    EXPECT_EQ(create(SV_AX25, "Q8RTN-7"), nullptr);
    EXPECT_EQ(create(SV_AX25, "q8rtn"), nullptr);
    EXPECT_NE(create(SV_AX25, "Q8"), nullptr); // a prefix is not the same call
    EXPECT_NE(create(SV_AX25, "Q8RTNX"), nullptr);
    EXPECT_EQ(sess_count_call("Q8RTN-3"), 1);
}

TEST_F(SessionTest, NumbersWrapAndSkipThoseInUse) {
    g_sess_next_number = 32766;
    Session* a = create(SV_AX25, "Q7AAA");
    Session* b = create(SV_AX25, "Q7BBB");
    Session* c = create(SV_AX25, "Q7CCC");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->number, 32766);
    EXPECT_EQ(b->number, 32767);
    EXPECT_EQ(c->number, 1);
    g_sess_next_number = 32766; // wrapped all the way round
    Session* d = create(SV_AX25, "Q7DDD");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->number, 2);
    EXPECT_EQ(sess_find(32767), b);
}

TEST_F(SessionTest, SlotsAreLowestFreeAndMasksHoldHighSlots) {
    Session* a = create(SV_AX25, "Q7AAA");
    Session* b = create(SV_AX25, "Q7BBB");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->slot, 0u);
    EXPECT_EQ(b->slot, 1u);
    start(60);
    EXPECT_EQ(sess_port_mask_set(SESS_MASK_WATCH, 3, 40, true), 0);
    EXPECT_EQ(sess_port_mask_set(SESS_MASK_MONITOR, 3, 8, true), 0);
    EXPECT_TRUE(sess_port_mask_test(SESS_MASK_WATCH, 3, 40));
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_WATCH, 3, 8)); // 40 % 32 must not alias
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_MONITOR, 3, 40));
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_WATCH, 4, 40));
    sess_port_mask_clear_slot(SESS_MASK_WATCH, 40);
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_WATCH, 3, 40));
    EXPECT_TRUE(sess_port_mask_test(SESS_MASK_MONITOR, 3, 8));
    EXPECT_EQ(sess_port_mask_set(SESS_MASK_WATCH, 3, 61, true), -1); // outside the pool
    EXPECT_EQ(sess_port_mask_set(SESS_MASK_WATCH, 0, 1, true), -1);
    EXPECT_EQ(sess_port_mask_set(SESS_MASK_WATCH, 256, 1, true), -1);
}

// The walk skips clear bytes and words, and a mask whose bits were all
// taken back is empty however often a bit was set.
TEST_F(SessionTest, MaskWalkFindsEverySelectedSessionInOrder) {
    start(200);
    std::vector<Session*> all;
    for (int i = 0; i < 140; i++) {
        all.push_back(create(SV_AX25, "Q7A" + std::to_string(i)));
        ASSERT_NE(all.back(), nullptr) << i;
    }
    ASSERT_EQ(all.back()->slot, 139u);
    auto walk = [](int port) {
        std::vector<uint32_t> found;
        uint32_t slot = 0;
        while (Session* s = sess_port_mask_next(SESS_MASK_MONITOR, port, &slot))
            found.push_back(s->slot);
        return found;
    };
    const std::vector<uint32_t> slots = {0, 7, 8, 63, 64, 65, 128, 139};
    for (uint32_t s : slots) {
        sess_port_mask_set(SESS_MASK_MONITOR, 5, s, true);
        sess_port_mask_set(SESS_MASK_MONITOR, 5, s, true); // twice counts once
    }
    EXPECT_EQ(walk(5), slots);
    EXPECT_TRUE(walk(6).empty());
    for (uint32_t s : slots)
        if (s != 128) sess_port_mask_set(SESS_MASK_MONITOR, 5, s, false);
    EXPECT_EQ(walk(5), std::vector<uint32_t>{128});
    sess_port_mask_set(SESS_MASK_MONITOR, 5, 128, false);
    sess_port_mask_set(SESS_MASK_MONITOR, 5, 128, false); // clearing a clear bit
    EXPECT_TRUE(walk(5).empty());
    sess_port_mask_set(SESS_MASK_MONITOR, 5, 70, true);
    EXPECT_EQ(walk(5), std::vector<uint32_t>{70});
}

TEST_F(SessionTest, FreeingClearsTheSlotInEveryMask) {
    Session* a = create(SV_AX25, "Q7AAA");
    ASSERT_NE(a, nullptr);
    sess_port_mask_set(SESS_MASK_MONITOR, 2, a->slot, true);
    sess_port_mask_set(SESS_MASK_WATCH, 7, a->slot, true);
    uint32_t slot = a->slot;
    sess_close(a);
    poll();
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_MONITOR, 2, slot));
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_WATCH, 7, slot));
}

TEST_F(SessionTest, IdleLimitEndsTheSessionOneSecondLate) {
    g_cfg.sess_idle_time = 60;
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    FakeConn& c = up(s);
    g_node_time += 60;
    poll();
    EXPECT_TRUE(live(s, number));
    g_node_time += 1;
    poll();
    EXPECT_FALSE(live(s, number));
    EXPECT_EQ(c.closes, 1); // the uplink was disconnected
}

TEST_F(SessionTest, WaitingKindsAndIdleTimeZeroNeverTimeOut) {
    g_cfg.sess_idle_time = 10;
    Session* chat = create(SV_AX25, "Q7AAA");
    ASSERT_NE(chat, nullptr);
    chat->kind = KD_CHAT;
    g_cfg.sess_idle_time = 0;
    Session* unlimited = create(SV_AX25, "Q7BBB");
    ASSERT_NE(unlimited, nullptr);
    g_node_time += 100000;
    poll();
    EXPECT_TRUE(live(chat, chat->number));
    EXPECT_TRUE(live(unlimited, unlimited->number));
}

TEST_F(SessionTest, QueuedRepliesReachTheShellUser) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    up(s).sent.clear();
    mbuf_enqueue_copy(&s->replies, "first\r", 7); // with its NUL
    mbuf_enqueue_copy(&s->replies, "second\r", 7);
    poll();
    EXPECT_EQ(up(s).sent, "first\rsecond\r");
    EXPECT_EQ(s->replies, nullptr);
}

std::vector<std::string> g_lines;
int record_line(Session*, int kind, char* line) {
    g_lines.emplace_back(line);
    return kind;
}

TEST_F(SessionTest, LinesSentBeforeTheFarEndClosedAreStillHandled) {
    g_lines.clear();
    g_sess_hooks.line_handler = record_line;
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    s->kind = KD_EDIT; // a kind that takes one line per pass
    FakeConn& c = up(s);
    c.input = {"one\rtwo\r", "three\r"};
    c.link_state = LS_FAR_CLOSED;
    poll(6);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(live(s, number));
}

TEST_F(SessionTest, FarEndClosedEndsAtOnceWhenInputCannotBeTaken) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    s->kind = KD_DUMY; // reads nothing
    up(s).input = {"never read\r"};
    up(s).link_state = LS_FAR_CLOSED;
    poll();
    EXPECT_FALSE(live(s, number));
}

// A far end that has closed only its sending side still reads: the session
// goes on while it writes or its output waits to leave, and ends once a
// pass has nothing to read or write and all has left; a far end that is
// gone ends it at once.
TEST_F(SessionTest, AFarEndThatClosedItsSendingSideGetsTheWholeAnswer) {
    Session* s = create(SV_CHGN);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    FakeConn& c = up(s);
    c.link_state = LS_FAR_CLOSED;
    for (int part = 1; part <= 3; part++) {
        c.room = false;
        c.idle = false;
        poll(5);
        ASSERT_TRUE(live(s, number)) << part;
        size_t before = c.sent.size();
        c.room = true;
        poll();
        EXPECT_GT(c.sent.size(), before) << part;
    }
    c.link_state = LS_NONE;
    poll();
    EXPECT_FALSE(live(s, number));
    // The shell's answer to the last line leaves before the session ends.
    s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    number = s->number;
    s->kind = KD_CMD;
    FakeConn& u = up(s);
    u.input = {"zzz\r"};
    u.link_state = LS_FAR_CLOSED;
    u.idle = false;
    poll(5);
    ASSERT_TRUE(live(s, number));
    EXPECT_NE(u.sent.find("Invalid command"), std::string::npos) << u.sent;
    u.idle = true;
    poll();
    EXPECT_FALSE(live(s, number));
}

// A text of the test's, handed over a piece at a time.
struct TestText {
    std::string text;
    size_t at = 0;
    bool* done = nullptr;
};
bool test_text_step(Out* o, void* state, int bytes) {
    TestText* t = static_cast<TestText*>(state);
    size_t n = std::min(t->text.size() - t->at, static_cast<size_t>(bytes));
    out_put_run(o, t->text.data() + t->at, static_cast<int>(n));
    t->at += n;
    return t->at < t->text.size();
}
void test_text_done(void* state) {
    TestText* t = static_cast<TestText*>(state);
    if (t->done) *t->done = true;
}

// A long text goes out as the connection takes it, far beyond what the
// stream keeps; what is written to the session meanwhile, a second text
// among it, follows in order, and the next line is read only after all.
TEST_F(SessionTest, ALongTextGoesOutAsTheConnectionTakesItAndTheRestWaitsBehind) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    s->kind = KD_CMD;
    FakeConn& c = up(s);
    c.sent.clear();
    std::string first(3 * STREAM_HOLD_MAX, 'a'), second(5000, 'b');
    for (size_t i = 0; i < first.size(); i += 97)
        first[i] = static_cast<char>('c' + i % 20);
    bool first_done = false, second_done = false;
    TestText one{first, 0, &first_done}, two{second, 0, &second_done};
    c.room = false;
    out_feed(sess_out(s), OutFeed{test_text_step, test_text_done, &one});
    out_puts(sess_out(s), "between\r");
    out_feed(sess_out(s), OutFeed{test_text_step, test_text_done, &two});
    out_puts(sess_out(s), "after\r");
    c.input = {"zzz\r"};
    poll(3);
    EXPECT_EQ(c.sent, "");
    int passes = 0;
    while (!second_done && passes++ < 100000) {
        c.room = true;
        c.room_sends = static_cast<int>(c.sent_sizes.size()) + 40;
        poll();
        if (!second_done) {
            EXPECT_EQ(c.sent.find("Invalid command"), std::string::npos);
        }
    }
    ASSERT_TRUE(first_done && second_done);
    c.room_sends = -1;
    poll(2);
    std::string want = first + "between\r" + second + "after\r";
    ASSERT_GE(c.sent.size(), want.size());
    EXPECT_EQ(c.sent.substr(0, want.size()), want);
    EXPECT_NE(c.sent.find("Invalid command", want.size()), std::string::npos);
    // A session that ends first lets go of a text still to go.
    bool gone = false;
    TestText three{first, 0, &gone};
    c.room = false;
    out_feed(sess_out(s), OutFeed{test_text_step, test_text_done, &three});
    c.link_state = LS_NONE;
    poll(2);
    EXPECT_TRUE(gone);
}

TEST_F(SessionTest, UplinkGoneEndsTheSession) {
    for (int state : {LS_NONE, LS_DISCONNECTING, LS_FAR_CLOSED}) {
        Session* s = create(SV_AX25);
        ASSERT_NE(s, nullptr);
        int number = s->number;
        up(s).link_state = state;
        poll();
        EXPECT_FALSE(live(s, number)) << state;
    }
}

TEST_F(SessionTest, EchoServiceAndItsEscape) {
    Session* s = create(SV_ECHO);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    EXPECT_EQ(s->kind, KD_ECHO);
    FakeConn& c = up(s);
    sess_uplink_flush(s);
    EXPECT_EQ(c.sent, "Echo service - /x or disconnect to finish\r\r");
    c.sent.clear();
    c.input = {std::string("ab\xff/x\r")};
    poll();
    EXPECT_EQ(c.sent, std::string("ab\xff/x\r"));
    EXPECT_EQ(s->kind, KD_CLOS); // reached through the service: it closes
    poll();
    EXPECT_FALSE(live(s, number));
    EXPECT_EQ(c.closes, 1);
}

TEST_F(SessionTest, EscapeReturnsToTheShellWhenStartedFromIt) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    s->kind = KD_DSCD;
    s->flags |= SF_RETURN_TO_NODE;
    FakeConn& c = up(s);
    c.input = {"junk/X\n/x\r"};
    poll();
    EXPECT_EQ(s->kind, KD_CMD);
    EXPECT_NE(c.sent.find("Welcome back\r"), std::string::npos);
    EXPECT_FALSE(s->flags & SF_RETURN_TO_NODE);
    ASSERT_FALSE(c.notes.empty());
    EXPECT_EQ(c.notes.back(), "SWITCH");
}

// A plain TCP client (no telnet decoder) ends every line with CR LF: each
// line gets one answer, and the LF behind the CR that ended the discard
// service is no empty command when it arrives later.
TEST_F(SessionTest, TcpCrLfEndsOneLineWhoeverReadsTheCr) {
    FakeTransport tcp{SK_TCP};
    Session* s = sess_create(SV_AX25, SK_TCP, FakeTransport::add());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->uplink.mode, 0);
    FakeConn& c = up(s);
    c.input = {"zzbad\r\n"};
    poll(2);
    EXPECT_EQ(s->lines_processed, 1u);
    s->kind = KD_DSCD;
    s->flags |= SF_RETURN_TO_NODE;
    c.input = {"/x\r"};
    poll();
    ASSERT_EQ(s->kind, KD_CMD);
    c.sent.clear();
    c.input = {"\n"};
    poll();
    EXPECT_EQ(s->lines_processed, 1u);
    EXPECT_EQ(c.sent, "");
    sess_shutdown(); // while the scripted TCP row is still registered
}

TEST_F(SessionTest, ChargenLinesShiftByOneCharacter) {
    Session* s = create(SV_CHGN);
    ASSERT_NE(s, nullptr);
    FakeConn& c = up(s);
    sess_uplink_flush(s);
    EXPECT_EQ(c.sent, "Chargen service - /x or disconnect to finish\r\r");
    c.sent.clear();
    poll();
    std::string want;
    for (int line = 0; line < 3; line++) {
        for (int i = 0; i < 72; i++)
            want += static_cast<char>(33 + (line + i) % 94);
        want += '\r';
    }
    EXPECT_EQ(c.sent.substr(0, want.size()), want);
    EXPECT_EQ(c.sent.size(), 236u);
}

TEST_F(SessionTest, DaytimeSendsTheDateAndCloses) {
    setenv("TZ", "UTC", 1);
    tzset();
    g_node_time = 1748779200; // Sunday 1 June 2025 12:00:00 UTC
    Session* s = create(SV_DAYT);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    EXPECT_EQ(s->kind, KD_FLSH);
    FakeConn& c = up(s);
    poll(3);
    EXPECT_EQ(c.sent, "\rSun Jun  1 12:00:00 2025\n\r");
    EXPECT_FALSE(live(s, number));
    EXPECT_EQ(c.closes, 1);
}

TEST_F(SessionTest, StartFailuresReturnTheRecord) {
    int free_before = sess_free_count();
    EXPECT_EQ(create(SV_CHAT), nullptr); // a row without a start function
    int h = FakeTransport::add();
    FakeTransport::conns[h].status_fails = 1;
    EXPECT_EQ(sess_create(SV_AX25, SK_L2, h), nullptr);
    EXPECT_EQ(sess_create(SV_AX25, SK_COUNT, h), nullptr);
    EXPECT_EQ(sess_free_count(), free_before);
    EXPECT_EQ(g_sess_live_count, 0);
}

TEST_F(SessionTest, StatusFlagsSetQuietLevelAndColour) {
    int h = FakeTransport::add();
    FakeTransport::conns[h].status_flags = SS_QUIET | SS_TRUSTED | SS_ANSI;
    Session* s = sess_create(SV_AX25, SK_L2, h);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->flags & SF_QUIET);
    EXPECT_TRUE(s->flags & SF_ANSI);
    EXPECT_EQ(s->level, LEVEL_TRUSTED);
    EXPECT_EQ(sess_colour(s, -2), 13);
    EXPECT_EQ(sess_colour(s, -5), 10);
    EXPECT_EQ(sess_colour(s, 7), 7);
    Session* plain = create(SV_AX25, "Q7XYZ");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->level, LEVEL_USER);
    EXPECT_FALSE(plain->flags & SF_ANSI);
}

TEST_F(SessionTest, CommandLineDiscardRules) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    uint32_t overflows = g_cmd_overflow_count;
    up(s).input = {std::string(300, 'x') + "\rok\r" + std::string(100, 'y') + "\rnext\r" +
                   std::string(79, 'z') + "\r"};
    EXPECT_EQ(sess_read_command(s), 0); // cut at 256
    EXPECT_EQ(g_cmd_overflow_count, overflows + 1);
    EXPECT_EQ(sess_read_command(s), 0); // its remainder
    EXPECT_EQ(sess_read_command(s), 1);
    EXPECT_STREQ(s->line, "ok");
    EXPECT_EQ(sess_read_command(s), 0); // 100 characters, ended by the user
    EXPECT_EQ(sess_read_command(s), 1); // costs no further line
    EXPECT_STREQ(s->line, "next");
    EXPECT_EQ(sess_read_command(s), 1);
    EXPECT_EQ(strlen(s->line), 79u);
    EXPECT_EQ(sess_read_command(s), 0); // nothing more
}

// The console that watches a session sees each line the user types, but
// no password: not one given with a command, nor the login's answer.
TEST_F(SessionTest, TheWatchingConsoleSeesNoTypedPassword) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    static std::string echoed;
    echoed.clear();
    g_sess_echo_hook = [](int ch) { echoed += static_cast<char>(ch); };
    g_watched_session = s;
    up(s).input = {"PASSWORD Zq7pw\r@Zq7pw\rhello\rZq7pw\r"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sess_read_command(s), 1);
    sess_set_kind(s, KD_LOG2);
    EXPECT_GE(sess_getline(s), 0);
    EXPECT_STREQ(s->line, "Zq7pw"); // the login still reads the password itself
    g_watched_session = nullptr;
    g_sess_echo_hook = nullptr;
    EXPECT_EQ(echoed, "PASSWORD ****\r@ ****\rhello\r****\r");
}

// A command alias for the login ("COMMAND SYSOP @") gives the password
// as "@" does: the console sees the alias and no password.
TEST_F(SessionTest, TheWatchingConsoleSeesNoPasswordGivenThroughAnAlias) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(cmd_alias_add("SYSOP @"), 0);
    ASSERT_EQ(cmd_alias_add("PW password"), 0);
    ASSERT_EQ(cmd_alias_add("V version"), 0);
    static std::string echoed;
    echoed.clear();
    g_sess_echo_hook = [](int ch) { echoed += static_cast<char>(ch); };
    g_watched_session = s;
    up(s).input = {"sysop Zq7pw\r\tPW\vZq7pw\rSYSOP\rV Zq7pw\r"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sess_read_command(s), 1);
    g_watched_session = nullptr;
    g_sess_echo_hook = nullptr;
    cmd_alias_free_all();
    EXPECT_EQ(echoed, "sysop ****\rPW ****\rSYSOP\rV Zq7pw\r");
}

// An alias judged as the shell runs it: one that adds an alias whose text
// gives a password, an alias of CMD ADD with that text typed after it, an
// alias whose own text holds a password (what is typed after it is the
// password's rest).
TEST_F(SessionTest, TheWatchingConsoleSeesNoPasswordAnAliasGivesOrAdds) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(cmd_alias_add("CA CMD ADD"), 0);
    ASSERT_EQ(cmd_alias_add("QSY @ Zq7"), 0);
    static std::string echoed;
    echoed.clear();
    g_sess_echo_hook = [](int ch) { echoed += static_cast<char>(ch); };
    g_watched_session = s;
    up(s).input = {"CMD ADD Q1 @ Zq7pw\rCA Q2\t@Zq7pw\rca Q3 CMD ADD Q4 PASSWORD Zq7pw\rQSY\r"
                   "QSY pw\rCA Q5 version\r"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(sess_read_command(s), 1);
    g_watched_session = nullptr;
    g_sess_echo_hook = nullptr;
    cmd_alias_free_all();
    EXPECT_EQ(echoed, "CMD ADD Q1 @ ****\rCA Q2\t@ ****\rca Q3 CMD ADD Q4 PASSWORD ****\rQSY\r"
                      "QSY ****\rCA Q5 version\r");
}

// A line longer than the reader takes comes in pieces: when the first gave
// a password, or ended before its words decided (inside PASSWORD), what
// follows of the line is hidden too, however long. An application shows
// its lines its own way until it ends.
TEST_F(SessionTest, TheWatchingConsoleSeesNoPasswordInTheRestOfALongLine) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    static std::string echoed;
    echoed.clear();
    g_sess_echo_hook = [](int ch) { echoed += static_cast<char>(ch); };
    g_watched_session = s;
    std::string blanks(300, ' '), pw(300, 'k');
    up(s).input = {"@" + blanks + "Zq7pw\r@ " + pw + pw + "Zq7pw\rhello\r" + std::string(300, 'x') +
                   "\r" + std::string(250, ' ') + "PASSWORD Zq7pw\rhello\rsecret word\rhello\r"};
    for (int i = 0; i < 11; i++)
        sess_read_command(s);
    s->input_shown = [](const Session*, const char* line, char* out, size_t size) {
        std::snprintf(out, size, "<%s>", line);
        return static_cast<const char*>(out);
    };
    EXPECT_GE(sess_getline(s), 0);
    sess_app_free(s);
    EXPECT_GE(sess_getline(s), 0);
    g_watched_session = nullptr;
    g_sess_echo_hook = nullptr;
    EXPECT_EQ(echoed, "@\r****\r@ ****\r****\r****\rhello\r" + std::string(256, 'x') + "\r" +
                          std::string(44, 'x') + "\r" + std::string(250, ' ') +
                          "PASSWO\r****\rhello\r<secret word>\rhello\r");
}

struct LinkedSession : SessionTest {
    Session* s = nullptr;
    int down = -1;
    virtual Session* make_uplink() { return create(SV_AX25); }
    void SetUp() override {
        SessionTest::SetUp();
        s = make_uplink();
        ASSERT_NE(s, nullptr);
        down = FakeTransport::add("QB7XYZ");
        FakeTransport::open_result = down;
        FakeTransport::conns[down].link_state = LS_CONNECTING;
        SockAddr a{};
        sock_addr_set_name(&a, "x");
        ASSERT_EQ(sess_downlink_open(s, SK_L4, 0, 5, &a, nullptr, "QB7XYZ"), 0);
        up(s).sent.clear();
    }
    FakeConn& dn() { return FakeTransport::conns[down]; }
};

TEST_F(LinkedSession, ConnectsThenRelaysBothWays) {
    EXPECT_EQ(s->kind, KD_DLO);
    poll();
    EXPECT_EQ(s->kind, KD_DLO);
    dn().link_state = LS_CONNECTED;
    poll();
    EXPECT_EQ(s->kind, KD_CCT);
    EXPECT_NE(up(s).sent.find("Connected to QB7XYZ\r"), std::string::npos);
    up(s).sent.clear();
    up(s).input = {"hello"};
    dn().input = {"reply\r"};
    poll();
    EXPECT_EQ(up(s).sent, "reply\r");
    // What the user types is collected for the downlink until the line
    // ends, or until more than 18 ticks are quiet.
    EXPECT_EQ(dn().sent, "");
    g_ticks = static_cast<uint16_t>(g_ticks + 18);
    poll();
    EXPECT_EQ(dn().sent, "");
    g_ticks = static_cast<uint16_t>(g_ticks + 1);
    poll();
    EXPECT_EQ(dn().sent, "hello");
    // A line end sends what was collected at once, in one piece.
    up(s).input = {" again"};
    poll();
    EXPECT_EQ(dn().sent, "hello");
    up(s).input = {"\r"};
    poll();
    EXPECT_EQ(dn().sent, "hello again\r");
    EXPECT_EQ(dn().sent_sizes, (std::vector<int>{5, 7}));
    // While what was sent is still outstanding, lines are collected (a
    // burst goes in full frames) and leave together when it has all gone.
    dn().idle = false;
    up(s).input = {"one\r", "two\r"};
    poll(2);
    EXPECT_EQ(dn().sent, "hello again\r");
    dn().idle = true;
    poll();
    EXPECT_EQ(dn().sent, "hello again\rone\rtwo\r");
    EXPECT_EQ(dn().sent_sizes, (std::vector<int>{5, 7, 8}));
}

// Text from the far end reaches the user in buffers of the user's packet
// length; when the user's side has no room after a buffer left, the byte
// that started the next one goes with the pass's flush and the rest waits,
// in order, nothing lost or sent twice.
TEST_F(LinkedSession, RelayStopsWhereRoomEndsAndGoesOnInOrder) {
    dn().link_state = LS_CONNECTED;
    poll();
    up(s).sent.clear();
    up(s).sent_sizes.clear();
    up(s).packet_length = 100;
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += static_cast<char>('a' + i % 26);
    dn().input = {text.substr(0, 450), text.substr(450)};
    up(s).room_sends = 3;
    poll();
    EXPECT_EQ(up(s).sent, text.substr(0, 301));
    EXPECT_EQ(up(s).sent_sizes, (std::vector<int>{100, 100, 100, 1}));
    up(s).room_sends = -1;
    poll();
    EXPECT_EQ(up(s).sent, text);
    EXPECT_EQ(up(s).sent_sizes,
              (std::vector<int>{100, 100, 100, 1, 100, 100, 100, 100, 100, 100, 99}));
}

// A telnet user's text reaches the downlink in runs between the bytes that
// need a look: what arrives is what reading byte by byte makes of it.
struct TelnetLinkedSession : LinkedSession {
    FakeTransport tcp{SK_TCP};
    Session* make_uplink() override {
        int h = FakeTransport::add("Q7TEL");
        Session* telnet = h < 0 ? nullptr : sess_create(SV_AX25, SK_TCP, h);
        if (telnet) telnet->uplink.mode = SM_CRLF | SM_TELNET;
        return telnet;
    }
};

TEST_F(TelnetLinkedSession, TextMovesAsReadingByteByByteWouldMoveIt) {
    dn().link_state = LS_CONNECTED;
    poll();
    up(s).sent.clear();
    const std::string iac = "\xFF";
    up(s).input = {"hello world\r\nline two" + iac,
                   iac + "ab" + iac +
                       "\xFB\x01"
                       "cd\r",
                   std::string("\0ef\ngh", 6)};
    poll();
    g_ticks = static_cast<uint16_t>(g_ticks + 19);
    poll();
    // CR LF and CR NUL are one line end, an escaped IAC is the byte, the
    // option is answered at the user's end, a bare LF becomes a CR.
    EXPECT_EQ(dn().sent, "hello world\rline two" + iac + "abcd\ref\rgh");
    EXPECT_EQ(up(s).sent, "\xFF\xFE\x01"); // DONT for the option offered
    EXPECT_EQ(s->uplink.telnet_state, TNS_DATA);
}

TEST_F(LinkedSession, TerminalProgramControlLinesStayAtTheNode) {
    dn().link_state = LS_CONNECTED;
    poll();
    s->flags |= SF_TERMPROG;
    up(s).input = {"\\ab\\\\\\\\1\rcd"};
    poll();
    g_ticks = static_cast<uint16_t>(g_ticks + 19);
    poll();
    // A lone backslash goes; the four-backslash line is the node's.
    EXPECT_EQ(dn().sent, "abcd");
    EXPECT_EQ(s->line_pos, 0);
}

TEST_F(LinkedSession, RefusedCharacterIsHeldNotLost) {
    dn().link_state = LS_CONNECTED;
    dn().packet_length = 1;
    up(s).packet_length = 1;
    poll();
    up(s).sent.clear();
    // Both ends refuse at once: each direction's characters wait with the
    // stream they were written to.
    uint32_t to_down = stream_bytes_written(&s->downlink);
    uint32_t to_up = stream_bytes_written(&s->uplink);
    dn().refuse_send = true;
    up(s).refuse_send = true;
    up(s).input = {"xy"};
    dn().input = {"pq"};
    poll();
    EXPECT_EQ(stream_bytes_written(&s->downlink) - to_down, 2u);
    EXPECT_EQ(stream_bytes_written(&s->uplink) - to_up, 2u);
    EXPECT_EQ(dn().sent, "");
    EXPECT_EQ(up(s).sent, "");
    dn().refuse_send = false;
    up(s).refuse_send = false;
    g_ticks = static_cast<uint16_t>(g_ticks + 19);
    poll();
    g_ticks = static_cast<uint16_t>(g_ticks + 19);
    poll();
    EXPECT_EQ(dn().sent, "xy");
    EXPECT_EQ(up(s).sent, "pq");
    EXPECT_EQ(s->held[1], -1);
    EXPECT_EQ(s->held[0], -1);
}

TEST_F(LinkedSession, FarEndCloseDeliversItsLastOutputThenReturns) {
    dn().link_state = LS_CONNECTED;
    poll();
    s->flags |= SF_RETURN_TO_NODE;
    up(s).sent.clear();
    dn().input = {"last words\r"};
    dn().link_state = LS_FAR_CLOSED;
    poll();
    EXPECT_EQ(s->kind, KD_CMD);
    const std::string& sent = up(s).sent;
    size_t words = sent.find("last words\r");
    size_t welcome = sent.find("Welcome back\r");
    ASSERT_NE(words, std::string::npos);
    ASSERT_NE(welcome, std::string::npos);
    EXPECT_LT(words, welcome);
    EXPECT_EQ(dn().closes, 1);
}

TEST_F(LinkedSession, DownlinkEndWithoutReturnClosesTheSession) {
    int number = s->number;
    dn().link_state = LS_CONNECTED;
    poll();
    dn().link_state = LS_NONE;
    poll();
    EXPECT_EQ(s->kind, KD_CLOS);
    poll();
    EXPECT_FALSE(live(s, number));
}

TEST_F(LinkedSession, FailedConnectReportsAndReturnsToTheShell) {
    dn().link_state = LS_NONE;
    poll();
    EXPECT_EQ(s->kind, KD_CMD);
    EXPECT_NE(up(s).sent.find("Failure with QB7XYZ\r"), std::string::npos);
}

TEST_F(SessionTest, DownlinkOpenFailures) {
    Session* s = create(SV_AX25);
    ASSERT_NE(s, nullptr);
    FakeTransport::open_result = -1;
    EXPECT_LT(sess_downlink_open(s, SK_L4, 0, 1, nullptr, nullptr, "X"), 0);
    EXPECT_LT(sess_downlink_open(s, SK_HST, 0, 1, nullptr, nullptr, "X"), 0); // no row
    EXPECT_LT(sess_downlink_open(s, 99, 0, 1, nullptr, nullptr, "X"), 0);
    EXPECT_EQ(s->kind, KD_CMD);
}

TEST_F(SessionTest, ApplWithTcpTargetGetsTheCallsignFirst) {
    FakeTransport tcp{SK_TCP};
    Session* s = create(SV_AX25, "Q8RTN-1");
    ASSERT_NE(s, nullptr);
    Appl appl{};
    appl.number = 3;
    appl.tcp_target = 1;
    appl.tcp_addr = 0x7F000001;
    appl.tcp_port = 6300;
    EXPECT_LT(sess_appl_tcp_open(s, &appl, nullptr), 0);
    sess_uplink_flush(s);
    EXPECT_NE(up(s).sent.find("All HOST ports in use, please try later\r"), std::string::npos);
    int h = FakeTransport::add("127.0.0.1:6300");
    FakeTransport::open_result = h;
    ASSERT_EQ(sess_appl_tcp_open(s, &appl, nullptr), 0);
    EXPECT_STREQ(s->downlink.name, "HOST03");
    EXPECT_EQ(FakeTransport::conns[h].sent, "Q8RTN-1\r");
    EXPECT_EQ(s->kind, KD_DLO);
    EXPECT_TRUE(s->flags & SF_RETURN_TO_NODE);
    sess_uplink_flush(s);
    EXPECT_NE(up(s).sent.find("Trying HOST03...\r"), std::string::npos);
}

TEST_F(SessionTest, ApplServiceSessionEndsWithTheApplication) {
    FakeTransport tcp{SK_TCP};
    Appl* appl = appl_new(3);
    ASSERT_NE(appl, nullptr);
    appl->tcp_target = 1;
    appl->tcp_addr = 0x7F000001;
    appl->tcp_port = 6300;
    int target = FakeTransport::add("127.0.0.1:6300");
    FakeTransport::open_result = target;
    Session* s = create(SV_APPL_BASE + 3, "Q8RTN-2");
    ASSERT_NE(s, nullptr);
    int number = s->number;
    EXPECT_EQ(s->service, SV_APPL);
    EXPECT_EQ(s->appl_number, 3);
    EXPECT_EQ(s->kind, KD_DLO);
    EXPECT_EQ(FakeTransport::conns[target].sent, "Q8RTN-2\r");
    poll();
    EXPECT_EQ(s->kind, KD_CCT);
    FakeConn& user = up(s);
    FakeTransport::conns[target].link_state = LS_NONE;
    poll(3);
    EXPECT_FALSE(live(s, number));
    EXPECT_EQ(user.closes, 1);
    EXPECT_EQ(user.sent.find("Welcome back"), std::string::npos);
    appl_free_all();
}

TEST_F(SessionTest, KillRules) {
    FakeTransport con{SK_CON};
    Session* me = create(SV_AX25, "Q7AAA");
    Session* other = create(SV_AX25, "Q7BBB");
    int h = FakeTransport::add("CONSOLE");
    Session* console = sess_create(SV_CONS, SK_CON, h);
    ASSERT_TRUE(me && other && console);
    EXPECT_EQ(sess_kill(me, 30000, 0), -10);
    EXPECT_EQ(sess_kill(me, me->number, 0), -6);
    EXPECT_EQ(sess_kill(me, console->number, 0), -6);
    EXPECT_EQ(sess_kill(me, other->number, KD_ECHO), -6);
    int other_number = other->number;
    FakeConn& oc = up(other);
    sess_kill_report(sess_out(me), other_number);
    sess_kill_report(sess_out(me), console->number);
    sess_kill_report(sess_out(me), 30000);
    EXPECT_EQ(other->kind, KD_DEAD);
    EXPECT_EQ(oc.closes, 1);
    sess_uplink_flush(me);
    const std::string& text = up(me).sent;
    EXPECT_NE(text.find("Session " + std::to_string(other_number) + " killed\r"),
              std::string::npos);
    EXPECT_NE(text.find("can't be killed!\r"), std::string::npos);
    EXPECT_NE(text.find("Session 30000 not found\r"), std::string::npos);
    poll();
    EXPECT_EQ(sess_find(other_number), nullptr);
}

struct DeferTest : SessionTest {
    Session* s = nullptr;
    void SetUp() override {
        SessionTest::SetUp();
        // Every name starts as a fresh lookup: neither the host's lookups
        // nor the IP layer's resolver in front of them (whose cache keeps
        // what they found) know it yet.
        dns_host_forget_all();
        dns_cache_clear();
        s = create(SV_AX25);
        ASSERT_NE(s, nullptr);
    }
    std::string text() {
        sess_uplink_flush(s);
        return up(s).sent;
    }
    // Runs the session service until the wait is over (real time: the
    // resolver answers in the background).
    void wait_resolved() {
        for (int i = 0; i < 500 && (s->flags & SF_RESOLVING); i++) {
            poll();
            usleep(10000);
        }
        ASSERT_FALSE(s->flags & SF_RESOLVING);
        EXPECT_EQ(s->deferred, nullptr);
    }
};

TEST_F(DeferTest, DottedAddressesNeedNoWait) {
    EXPECT_EQ(sess_defer_until_resolved(s, "10.1.2.3"), 0x0A010203u);
    // No host to reach, and never something to wait for.
    for (const char* name : {"bad name!", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_EQ(sess_defer_until_resolved(s, name), 0u) << name;
        EXPECT_NE(text().find("Host \"" + std::string(name) + "\" unknown\r"), std::string::npos)
            << name;
        EXPECT_FALSE(s->flags & SF_RESOLVING) << name;
        EXPECT_EQ(s->deferred, nullptr) << name;
    }
}

TEST_F(DeferTest, CommandRunsAgainOnceTheNameResolves) {
    snprintf(s->line, sizeof s->line, "VERSION");
    EXPECT_EQ(sess_defer_until_resolved(s, "localhost"), 0u);
    EXPECT_TRUE(s->flags & SF_RESOLVING);
    EXPECT_NE(text().find("Resolving localhost ...\r"), std::string::npos);
    // Only one command waits at a time.
    EXPECT_EQ(sess_defer_until_resolved(s, "other.invalid"), 0u);
    EXPECT_NE(text().find("System busy - please try later\r"), std::string::npos);
    wait_resolved();
    EXPECT_NE(text().find("multi-protocol router"), std::string::npos);
    EXPECT_EQ(sess_defer_until_resolved(s, "localhost"), 0x7F000001u);
}

TEST_F(DeferTest, ANewLineAbandonsTheWait) {
    snprintf(s->line, sizeof s->line, "VERSION");
    EXPECT_EQ(sess_defer_until_resolved(s, "abandoned.example.invalid"), 0u);
    up(s).input = {"typed\r"};
    poll();
    EXPECT_FALSE(s->flags & SF_RESOLVING);
    EXPECT_NE(text().find("Operation aborted\r"), std::string::npos);
    EXPECT_EQ(text().find("multi-protocol router"), std::string::npos);
}

TEST_F(DeferTest, NoAnswerWithinTheLimitIsUnknown) {
    snprintf(s->line, sizeof s->line, "VERSION");
    EXPECT_EQ(sess_defer_until_resolved(s, "slow.example.invalid"), 0u);
    g_ticks = static_cast<uint16_t>(g_ticks + 541);
    poll();
    EXPECT_FALSE(s->flags & SF_RESOLVING);
    EXPECT_NE(text().find("Host \"slow.example.invalid\" unknown\r"), std::string::npos);
    EXPECT_EQ(text().find("multi-protocol router"), std::string::npos);
}

TEST(SessionNames, ServiceAndKindTables) {
    EXPECT_STREQ(sess_service_name(SV_TELN), "Teln");
    EXPECT_STREQ(sess_service_name(31), "agwh");
    EXPECT_STREQ(sess_service_name(103), "103");
    EXPECT_STREQ(sess_kind_name(KD_CLOS), "Clos");
    EXPECT_STREQ(sess_kind_name(KD_BBS), "BBS");
    EXPECT_STREQ(sess_kind_name(51), "51");
}

} // namespace
