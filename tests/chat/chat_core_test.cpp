// The chat server's sessions: greetings, the per-callsign session limit,
// time-outs by kind, command abbreviations and lengths, lines that fill the
// reader's buffer, and what survives in the user files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util.h"
#include "chat_fixture.h"
#include "support/work_dir.h"

namespace {

using ChatCore = ChatFixture;

TEST_F(ChatCore, GreetingsSayWhatTheUserStillHasToDo) {
    WorkDir::write("CHAT/Q1ABC.dat", "name=Bob\nqth=Hilltop\n");
    Session* known = user("Q1ABC-3");
    ASSERT_NE(known, nullptr);
    poll();
    std::string got = take(known);
    EXPECT_NE(got.find("Hello Bob\r"), std::string::npos) << got;
    EXPECT_NE(got.find("Welcome to the chat server at QNDEMO.  There are 1 users\r"),
              std::string::npos);
    EXPECT_NE(got.find("Type /HELP if you need help\r\r"), std::string::npos);
    EXPECT_NE(got.find("You are now logged to channel 1000\r"), std::string::npos);

    Session* stranger = user("Q1NEW");
    poll();
    got = take(stranger);
    EXPECT_EQ(got.find("Hello"), std::string::npos);
    EXPECT_NE(got.find("Please register using \"/N yourname\""), std::string::npos);

    Session* web = open(SK_TCP, "127.0.0.1:40000");
    poll();
    EXPECT_NE(take(web).find("Please login using \"/U callsign name\""), std::string::npos);
    EXPECT_NE(say(web, "hello").find("Please login"), std::string::npos);
    EXPECT_NE(say(web, "/J 5").find("Please login"), std::string::npos);
}

TEST_F(ChatCore, TheQthCommandShowsTheQthOrThatThereIsNone) {
    Session* s = named("Q1ABC", "bob");
    struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"/Q", "QTH is not set\r"},
        {"/QTH", "QTH is not set\r"},
        {"/Q Hilltop farm", "QTH is Hilltop farm\r"},
        {"/QTH", "QTH is Hilltop farm\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(say(s, c.line), c.shown) << c.line;
}

TEST_F(ChatCore, ASixthSessionOfOneCallsignIsRefusedButAddressesAreNotCounted) {
    for (int i = 1; i <= 5; i++)
        ASSERT_NE(user("Q1ABC-" + std::to_string(i)), nullptr) << i;
    int h = FakeTransport::add("Q1ABC-6");
    EXPECT_EQ(sess_create(SV_CHAT, SK_L2, h), nullptr);
    EXPECT_NE(FakeTransport::conns[h].sent.find("You are logged in too many times!\r"),
              std::string::npos);
    EXPECT_EQ(chat_count_users(), 5);
    // Callers known only by address share no callsign.
    for (int i = 0; i < 7; i++)
        EXPECT_NE(open(SK_TCP, "127.0.0.1:" + std::to_string(40000 + i)), nullptr) << i;
}

TEST_F(ChatCore, TimeOutsDependOnTheKindOfRecord) {
    g_chat_links = nullptr;
    mbuf_enqueue_copy(&g_chat_links, "Q2LNK", 6);
    struct Case {
        const char* what;
        int kind;
        std::string name;
        bool registered;
        bool roundtable;
        uint32_t limit; // 0: never
    } cases[] = {
        // One that never names itself ends at the login time (LOGINTIME
        // 60), as a telnet login does.
        {"unregistered TCP caller", SK_TCP, "127.0.0.1:40001", false, false, 59},
        {"web user", SK_TRM, "Q1WEB", true, false, 300},
        {"link", SK_L4, "Q2LNK@Q2NOD", false, false, 900},
        {"TCP user", SK_TCP, "127.0.0.1:40002", true, false, 1200},
        {"AX.25 user", SK_L2, "Q1AXL", true, false, 0},
        {"user in the RoundTable", SK_TCP, "127.0.0.1:40003", true, true, 0},
    };
    for (const Case& c : cases) {
        g_node_time = START;
        Session* s = open(c.kind, c.name);
        ASSERT_NE(s, nullptr) << c.what;
        int number = s->number;
        poll();
        if (c.registered) {
            if (c.kind == SK_TCP)
                say(s, std::string("/U Q1T") + static_cast<char>('A' + number % 26));
            say(s, "/N Tess");
        }
        if (c.roundtable) say(s, "/J 101");
        uint32_t limit = c.limit ? c.limit : 1000000;
        g_node_time += limit;
        poll();
        EXPECT_TRUE(live(s, number)) << c.what << " at its limit";
        g_node_time += 1;
        poll();
        EXPECT_EQ(live(s, number), c.limit == 0) << c.what << " past its limit";
    }
}

TEST_F(ChatCore, KeepalivesAreTrafficSoTheUserStays) {
    Session* s = named("Q1ABC", "bob", SK_TCP);
    ASSERT_NE(s, nullptr);
    int number = s->number;
    say(s, "/KE 600");
    for (int i = 0; i < 4; i++) {
        g_node_time += 600;
        poll();
    }
    EXPECT_TRUE(live(s, number));
    EXPECT_NE(take(s).find("Chat Keepalive\r"), std::string::npos);
}

TEST_F(ChatCore, AbbreviationsFollowTheTableOrder) {
    struct Case {
        const char* typed;
        const char* shows; // null: the session ends
    } cases[] = {
        {"/K", "Roundtable Nodes:"},
        {"/Q", "QTH is"},
        {"/V", "QnWin v"},
        {"/VERB", "Verbose is OFF"},
        {"/R", "Recent Messages:"},
        {"/E", nullptr},
        {"/QU", nullptr},
    };
    for (const Case& c : cases) {
        Session* s = named("Q1ABC", "bob");
        ASSERT_NE(s, nullptr);
        int number = s->number;
        std::string got = say(s, c.typed);
        if (c.shows) {
            EXPECT_NE(got.find(c.shows), std::string::npos) << c.typed << ": " << got;
            EXPECT_TRUE(live(s, number)) << c.typed;
            sess_close(s);
            poll();
        } else {
            EXPECT_FALSE(live(s, number)) << c.typed;
        }
    }
}

TEST_F(ChatCore, CommandLinesOfEightyCharactersAreRefused) {
    Session* s = named("Q1ABC", "bob");
    std::string seventy_nine = "/qth " + std::string(74, 'x');
    ASSERT_EQ(seventy_nine.size(), 79u);
    EXPECT_NE(say(s, seventy_nine).find("QTH is xxx"), std::string::npos);
    std::string eighty = "/qth " + std::string(75, 'y');
    std::string got = say(s, eighty);
    EXPECT_NE(got.find("Argument length error"), std::string::npos) << got;
    EXPECT_EQ(record(s)->qth[0], 'x');
    EXPECT_NE(say(s, "/zz").find("(/zz) Invalid command - enter /? for command list"),
              std::string::npos);
}

TEST_F(ChatCore, TheRestOfALineThatFilledTheBufferIsText) {
    Session* s = named("Q1ABC", "bob");
    Session* other = named("Q1XYZ", "ann");
    int number = s->number;
    take(other);
    type(s, std::string(STREAM_LINE_MAX, 'a') + "/bye");
    poll(4);
    EXPECT_TRUE(live(s, number));
    std::string seen = take(other);
    EXPECT_NE(seen.find(": /bye\r"), std::string::npos) << seen;
    // The flag lasts one line: the next "/" line is a command again.
    EXPECT_NE(say(s, "/Q").find("QTH is"), std::string::npos);
}

TEST_F(ChatCore, EachMemberGetsALineInTheFormItsSettingsAsk) {
    // The form of a line depends on the member's settings: a time stamp
    // (which named users start with), the line break after the head, the
    // channel number when the member talks in another channel, the bell
    // and colours. Members of one form share it; each gets its own.
    Session* from = named("Q1ABC", "bob");
    struct Member {
        const char* call;
        uint32_t set, clear, bells;
        bool elsewhere; // talking in another channel
        std::string want;
    };
    ChatChannel* c = chat_channel_find(1000);
    ASSERT_NE(c, nullptr);
    std::string hhmm = util_fmt_hhmm(chat_now());
    char colour[32];
    util_ansi_attr_buf(chat_member_colour(record(from), c), colour, sizeof colour);
    std::vector<Member> members = {
        {"Q1AAA", 0, 0, 0, false, "[1000] " + hhmm + " <Q1ABC@QNDEMO> (Bob): hello\r"},
        {"Q1AAB", 0, CU_STAMP, 0, false, "<Q1ABC:Bob>: hello\r"},
        {"Q1AAC", CU_HEADER, CU_STAMP, 0, false, "<Q1ABC:Bob>:\rhello\r"},
        {"Q1AAD", 0, CU_STAMP, 0, true, "<1000:Q1ABC:Bob>: hello\r"},
        {"Q1AAE", CU_ANSI, CU_STAMP, CU2_BELL_MSG, false,
         std::string("\a") + colour + "<Q1ABC:Bob>: hello\033[37;40m\r"},
        {"Q1AAF", CU_HEADER | CU_ANSI, 0, 0, true,
         std::string(colour) + "[1000] " + hhmm + " <Q1ABC@QNDEMO> (Bob):\rhello\033[37;40m\r"},
        {"Q1AAG", 0, CU_STAMP, 0, false, "<Q1ABC:Bob>: hello\r"},
    };
    std::vector<Session*> sessions;
    for (const Member& m : members) {
        Session* s = named(m.call, "amy");
        ASSERT_NE(s, nullptr);
        ChatUser* u = record(s);
        u->flags = (u->flags | m.set) & ~m.clear;
        u->flg2 |= m.bells;
        if (m.elsewhere) u->talking = nullptr;
        sessions.push_back(s);
    }
    for (Session* s : sessions)
        take(s);
    say(from, "hello");
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_EQ(take(sessions[i]), members[i].want) << members[i].call;
}

TEST_F(ChatCore, MsgToAChannelPostsWithoutJoiningButNeedsARegisteredUser) {
    Session* a = named("Q1ABC", "bob");
    Session* b = named("Q1XYZ", "ann");
    say(b, "/J 5");
    take(a);
    say(a, "/MSG 5 hello");
    EXPECT_NE(take(b).find("<Q1ABC@QNDEMO> (Bob): hello\r"), std::string::npos);
    EXPECT_EQ(chat_member_find(record(a), chat_channel_find(5)), nullptr);
    EXPECT_NE(say(a, "/MSG 5").find("Syntax: /M[sg] <user | channel> <text>"), std::string::npos);
    Session* anon = open(SK_TCP, "127.0.0.1:40009");
    poll();
    EXPECT_NE(say(anon, "/MSG 5 sneaky").find("Please login"), std::string::npos);
    EXPECT_EQ(take(b).find("sneaky"), std::string::npos);
}

TEST_F(ChatCore, SsidsShareOneUserFileAndStoredFieldsCarryNoLineEnds) {
    Session* first = named("Q1ABC-1", "bob");
    say(first, "/Q Hilltop");
    sess_close(first);
    poll();
    EXPECT_TRUE(WorkDir::exists("CHAT/Q1ABC.dat"));
    EXPECT_FALSE(WorkDir::exists("CHAT/Q1ABC-1.dat"));
    Session* second = user("Q1ABC-2");
    poll();
    EXPECT_NE(take(second).find("Hello Bob"), std::string::npos);
    EXPECT_STREQ(record(second)->qth, "Hilltop");

    // A name set from the web may carry a line feed: it must not become a
    // line of the file that sets link or state bits.
    chat_user_set_name(record(second), "a\nflgs=1002");
    sess_close(second);
    poll();
    std::string file = WorkDir::read("CHAT/Q1ABC.dat");
    EXPECT_EQ(file.find("\nflgs=1002"), std::string::npos) << file;
    WorkDir::write("CHAT/Q1ABC.dat", file + "flgs=1002\n");
    ChatUser probe{};
    ASSERT_EQ(chat_user_file_read("Q1ABC", &probe), 1);
    EXPECT_EQ(probe.flags & ~CU_SAVED_OPTIONS, 0u);
    EXPECT_EQ(probe.flags & CU_LINK, 0u);
}

TEST_F(ChatCore, ReadNewShowsAtMostAHundredEntries) {
    std::string msgs;
    for (int i = 0; i < 150; i++) {
        char line[80];
        std::snprintf(line, sizeof line, "1000 %x %x Q1OLD QNDEMO Old line%d\n", START - 500 + i,
                      START - 500 + i, i);
        msgs += line;
    }
    WorkDir::write("CHAT/CHATMSGS.TXT", msgs);
    Session* s = named("Q1ABC", "bob");
    auto lines = [](const std::string& text) {
        int n = 0;
        for (size_t at = 0; (at = text.find(" [1000] Q1OLD", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(lines(say(s, "/RN 500")), 100);
    record(s)->last_read = 0;
    EXPECT_EQ(lines(say(s, "/RN 0")), 20);
}

TEST_F(ChatCore, TheMessageFileKeepsOnlyTheLastDayOnceADay) {
    // Two days old, an hour old; the second line's name was empty.
    char msgs[200];
    std::snprintf(msgs, sizeof msgs,
                  "1000 %x %x Q1OLD QNDEMO Old stale line\n"
                  "300 %x %x Q1NEW QNDEMO - fresh line\n",
                  START - 172800, START - 172800, START - 3600, START - 3600);
    WorkDir::write("CHAT/CHATMSGS.TXT", msgs);
    // Once a day, in the chat's third minute: not before.
    chat_tick_minute();
    EXPECT_EQ(WorkDir::read("CHAT/CHATMSGS.TXT"), msgs);
    chat_tick_minute();
    char fresh[80];
    std::snprintf(fresh, sizeof fresh, "300 %x %x Q1NEW QNDEMO - fresh line\n", START - 3600,
                  START - 3600);
    EXPECT_EQ(WorkDir::read("CHAT/CHATMSGS.TXT"), fresh);
}

TEST_F(ChatCore, PrivateMessagesWaitAndAreKilledOnlyOnceRead) {
    Session* a = named("Q1ABC", "bob");
    say(a, "/MSG Q1XYZ@QNDEMO see you later");
    say(a, "/MSG Q1XYZ not stored without the server");
    EXPECT_EQ(chat_privmsg_count("Q1XYZ"), 1);
    Session* b = user("Q1XYZ");
    poll();
    take(b);
    say(b, "/N ann");
    std::string got = say(b, "/KM");
    EXPECT_NE(got.find("0 message(s) killed"), std::string::npos) << got;
    got = say(b, "/RM");
    EXPECT_NE(got.find("<*Q1ABC@QNDEMO*> (Bob): see you later"), std::string::npos) << got;
    EXPECT_NE(say(b, "/KM").find("1 message(s) killed"), std::string::npos);
    EXPECT_NE(say(b, "/RM").find("No messages"), std::string::npos);
}

TEST_F(ChatCore, AFullMailboxGivesUpItsOldestMessageAlsoAfterARestart) {
    std::string file;
    for (int i = 0; i < CHAT_PRIV_PER_CALL; i++) {
        char line[80];
        std::snprintf(line, sizeof line, "0 %x %x Q1ABC QNDEMO Bob Q1XYZ note %d\n",
                      START - 1000 + i, START - 1000 + i, i);
        file += line;
    }
    WorkDir::write("CHAT/PRIVMSGS.TXT", file);
    chat_privmsgs_free_all();
    chat_privmsgs_load();
    ASSERT_EQ(chat_privmsg_count("Q1XYZ"), CHAT_PRIV_PER_CALL);
    Session* a = named("Q1ABC", "bob");
    say(a, "/MSG Q1XYZ@QNDEMO the newest");
    EXPECT_EQ(chat_privmsg_count("Q1XYZ"), CHAT_PRIV_PER_CALL);
    std::string kept = WorkDir::read("CHAT/PRIVMSGS.TXT");
    EXPECT_EQ(kept.find(" note 0\n"), std::string::npos) << kept;
    for (const char* still : {" note 1\n", " note 49\n", " the newest\n"})
        EXPECT_NE(kept.find(still), std::string::npos) << still;
}

TEST_F(ChatCore, ALinkNamesNoMoreUsersOfOneServerThanTheBound) {
    mbuf_free_chain(&g_chat_links);
    mbuf_enqueue_copy(&g_chat_links, "Q2LNK", 6);
    Session* link = user("Q2LNK");
    ASSERT_NE(link, nullptr);
    poll();
    // Users joining channel 300, from one server and then from another.
    auto joins = [&](const char* origin, int first, int count) {
        std::string lines;
        for (int i = first; i < first + count; i++) {
            char line[80];
            std::snprintf(line, sizeof line, "/+ %s %x %x Q2U%05d Name 12c \r", origin, i + 1,
                          START, i);
            lines += line;
        }
        conn(link).input.push_back(lines);
        poll(count + 4); // a line a pass
    };
    auto known = [](const char* origin) {
        int n = 0;
        for (const ChatUser* u = g_chat.users; u; u = list_next(u))
            n += (u->flags & CU_REMOTE) && std::strcmp(u->node, origin) == 0;
        return n;
    };
    joins("OTHER", 0, CHAT_REMOTE_PER_NODE + 5);
    EXPECT_EQ(known("OTHER"), CHAT_REMOTE_PER_NODE);
    joins("THIRD", CHAT_REMOTE_PER_NODE + 5, 3);
    EXPECT_EQ(known("THIRD"), 3);
    mbuf_free_chain(&g_chat_links);
}

TEST_F(ChatCore, WaitingMessagesAreAnnouncedAtTheWelcome) {
    Session* a = named("Q1ABC", "bob");
    say(a, "/MSG Q1XYZ@QNDEMO hello");
    WorkDir::write("CHAT/Q1XYZ.dat", "name=Ann\n");
    Session* b = user("Q1XYZ");
    poll();
    EXPECT_NE(take(b).find("You have 1 private message(s), use /RM to read mail"),
              std::string::npos);
}

TEST_F(ChatCore, WaitingMessagesAreAnnouncedOnEveryWayIn) {
    Session* a = named("Q1ABC", "bob");
    say(a, "/M Q2USB@QNDEMO are you there");
    struct {
        const char* file; // the user file before the login, or none
        int kind;
        std::vector<const char*> lines;
    } cases[] = {
        {nullptr, SK_TCP, {"/U Q2USB Usb"}},
        {nullptr, SK_TCP, {"/U Q2USB", "/N usb"}},
        {nullptr, SK_L2, {"/N usb"}},
        {"name=Usb\n", SK_TCP, {"/U Q2USB"}},
        {"name=Usb\n", SK_TCP, {"/U Q2USB Other 300"}},
    };
    for (const auto& c : cases) {
        std::remove("CHAT/Q2USB.dat");
        if (c.file) WorkDir::write("CHAT/Q2USB.dat", c.file);
        Session* s = open(c.kind, c.kind == SK_TCP ? "127.0.0.1:40001" : "Q2USB");
        ASSERT_NE(s, nullptr);
        poll();
        std::string got = take(s);
        for (const char* line : c.lines)
            got += say(s, line);
        EXPECT_NE(got.find("You have 1 private message(s), use /RM to read mail\r"),
                  std::string::npos)
            << c.lines[0] << " " << got;
        say(s, "/B");
        poll();
    }
}

} // namespace

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

TEST_F(ChatCore, AUsersLinesBeyondItsRateAreDroppedWithANoticeToItAlone) {
    Session* a = named("Q1ABC", "bob");
    Session* b = named("Q1XYZ", "ann");
    take(b);
    // The lines that logged the users in are long forgiven.
    g_node_time += 10;
    for (int i = 0; i < 40; i++)
        type(a, "burst " + std::to_string(i));
    poll(50);
    std::string to_a = take(a), to_b = take(b);
    EXPECT_EQ(count_of(to_b, "(Bob): burst "), CHAT_RATE_BURST) << to_b;
    EXPECT_EQ(count_of(to_a, "Too many lines: more than 5 a second are dropped\r"), 1) << to_a;
    EXPECT_EQ(count_of(to_b, "Too many lines"), 0);
    // Commands count as lines too, and the other user is not held back.
    EXPECT_EQ(say(a, "/W").find("(End of list)"), std::string::npos);
    EXPECT_NE(say(b, "still here").find("(Ann): still here"), std::string::npos);
    // Two seconds on, ten more lines pass.
    g_node_time += 2;
    for (int i = 0; i < 15; i++)
        type(a, "later " + std::to_string(i));
    poll(20);
    EXPECT_EQ(count_of(take(b), "(Bob): later "), 2 * CHAT_RATE_PER_SECOND);
}

TEST_F(ChatCore, TheRecentListAndTheMessageFileStayWithinTheirBounds) {
    // A flood's file from before: far over the bound, all of the last hour.
    std::string file;
    const std::string pad(200, 'x');
    for (int i = 0; i < 15000; i++) {
        char line[300];
        std::snprintf(line, sizeof line, "1000 %x %x Q5EVL QNDEMO Evil line %05d %s\n", START - 60,
                      START - 60, i, pad.c_str());
        file += line;
    }
    WorkDir::write("CHAT/CHATMSGS.TXT", file);
    chat_recent_free_all();
    chat_recent_load();
    std::string kept = WorkDir::read("CHAT/CHATMSGS.TXT");
    EXPECT_LE(kept.size(), static_cast<size_t>(CHAT_MSGS_KEEP));
    EXPECT_GT(kept.size(), static_cast<size_t>(CHAT_MSGS_KEEP) - 300);
    EXPECT_EQ(kept.compare(0, 5, "1000 "), 0) << kept.substr(0, 80);
    EXPECT_NE(kept.find("Evil line 14999 "), std::string::npos);
    EXPECT_LE(g_chat.recent_count, CHAT_RECENT_MAX + CHAT_RECENT_MAX / 10);
    EXPECT_EQ(list_count(g_chat.recent), g_chat.recent_count);
    // Lines delivered now: the newest stay, in the list and in the file.
    ChatChannel* c = chat_channel_new(1000);
    for (int i = 0; i < 6000; i++) {
        char text[300];
        std::snprintf(text, sizeof text, "now %05d %s", i, pad.c_str());
        chat_deliver(c, 15, "Q1ABC", "QNDEMO", "Bob", START, nullptr, text, nullptr);
        ASSERT_LE(g_chat.recent_count, CHAT_RECENT_MAX + CHAT_RECENT_MAX / 10) << i;
    }
    EXPECT_EQ(list_count(g_chat.recent), g_chat.recent_count);
    ASSERT_NE(g_chat.recent, nullptr);
    EXPECT_EQ(std::string(g_chat.recent->text).substr(0, 9), "now 05999");
    kept = WorkDir::read("CHAT/CHATMSGS.TXT");
    EXPECT_LE(kept.size(), static_cast<size_t>(CHAT_MSGS_MAX));
    EXPECT_NE(kept.find("now 05999 "), std::string::npos);
    EXPECT_EQ(kept.find("Evil line"), std::string::npos);
}

} // namespace
