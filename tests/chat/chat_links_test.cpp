// The CHATLINKS list as the sysop edits it: one entry per peer server, and
// the list written back into the main configuration so that it outlasts a
// restart; and which RoundTable nodes a link's Q line may take away.
#include <set>
#include <string>

#include "base/config.h"
#include "base/mbuf.h"
#include "chat_fixture.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {

struct ChatLinks : ChatFixture {
    void SetUp() override {
        ChatFixture::SetUp();
        mbuf_free_chain(&g_chat_links);
        ASSERT_EQ(nr_init(), 0);
        // A chat server on another node, known by callsign and by alias.
        uint8_t call[AX25_ADDR_LEN];
        ax25_addr_from_text(call, "Q1BBB");
        ASSERT_NE(node_add_local(call, "BBB", 150), nullptr);
    }
    void TearDown() override {
        nr_cleanup();
        ChatFixture::TearDown();
    }
    static void list(const char* value) { ASSERT_EQ(cfg_parse_list(&g_chat_links, value), 0); }
    static std::string entries() {
        std::string out;
        for (const Mbuf* b = g_chat_links; b; b = list_next(b))
            out += std::string(reinterpret_cast<const char*>(b->data)) + ",";
        return out;
    }
    // RoundTable links from the servers Q1BBB and Q1CCC, both established.
    Session* rt_link(const char* name) {
        Session* s = open(SK_L4, name);
        if (!s) return nullptr;
        poll();
        return say(s, "*RTL").find("OK\r") == std::string::npos ? nullptr : s;
    }
    void rt_links(Session** b, Session** c) {
        uint8_t call[AX25_ADDR_LEN];
        ax25_addr_from_text(call, "Q1CCC");
        ASSERT_NE(node_add_local(call, "CCC", 150), nullptr);
        list("+Q1BBB,+Q1CCC");
        *b = rt_link("Q1BBB");
        *c = rt_link("Q1CCC");
    }
    static Session* session_of(int handle) {
        for (Session* s = g_sessions; s; s = list_next(s))
            if (s->kind != KD_DEAD && s->uplink.handle == handle) return s;
        return nullptr;
    }
    static bool established(Session* s) {
        const ChatUser* u = record(s);
        return u && (u->flags & CU_ESTABLISHED);
    }
    // A fresh server called own whose only listed peer is peer (a
    // RoundTable entry or a plain one), and its link to the peer opened
    // over a connection that is up or still connecting: the connection.
    int open_own_link(const char* own, const char* peer, bool roundtable, bool up) {
        sess_shutdown();
        g_cfg.max_sessions = 40;
        EXPECT_EQ(sess_pool_init(), 0);
        set_call(g_chatcall, g_chatcall_addr, own);
        uint8_t call[AX25_ADDR_LEN];
        ax25_addr_from_text(call, peer);
        EXPECT_NE(node_add_local(call, "PEER", 150), nullptr);
        mbuf_free_chain(&g_chat_links);
        list(((roundtable ? "+" : "") + std::string(peer)).c_str());
        int h = FakeTransport::add(peer);
        if (!up) FakeTransport::conns[h].link_state = LS_CONNECTING;
        FakeTransport::open_result = h;
        chat_links_open(roundtable ? CHAT_SEL_RT : CHAT_SEL_B);
        FakeTransport::open_result = -1;
        EXPECT_NE(session_of(h), nullptr);
        return h;
    }
    // This server (own) and the peer open RoundTable links to each other
    // at once: the peer's link asks for the RoundTable while this server's
    // own is still connecting or waiting for its answer. Each link's far end
    // answers as the server at that end decides. The callsign of the server
    // that opened the one link that is left, or "none", or "both".
    std::string crossing(const char* own, const char* peer, bool own_connected) {
        int h = open_own_link(own, peer, true, own_connected);
        Session* out = session_of(h);
        int out_number = out ? out->number : -1;
        poll();
        Session* in = open(SK_L4, peer);
        EXPECT_NE(in, nullptr);
        // A session that ends is freed: its connection is kept by handle.
        FakeConn& in_conn = conn(in);
        int in_number = in->number;
        poll();
        in_conn.sent.clear();
        type(in, "*RTL");
        poll();
        // The peer's own link, answered here: the peer got "OK" or lost it.
        bool in_live = live(in, in_number);
        EXPECT_EQ(in_conn.sent.find("OK\r") != std::string::npos, in_live) << own << " " << peer;
        // This server's link, answered at the peer, which decides the same
        // way: it says "OK" only when its own link gave way.
        if (out && live(out, out_number)) {
            FakeTransport::conns[h].link_state = LS_CONNECTED;
            poll();
            EXPECT_NE(take(out).find("*RTL\r"), std::string::npos) << own << " " << peer;
            if (!in_live) say(out, "OK");
        }
        bool kept_own = out && live(out, out_number) && established(out);
        bool kept_peer = live(in, in_number) && established(in);
        const ChatRtNode* node = chat_rt_node_find(peer);
        EXPECT_EQ(node != nullptr, kept_own || kept_peer);
        if (kept_own && kept_peer) return "both";
        return kept_own ? own : kept_peer ? peer : "none";
    }
    // This server (own) has opened a plain link to the peer, still
    // connecting or up, and its user Q3USR has joined a shared channel,
    // when a link from the peer arrives so many seconds later; then a
    // connecting own link gets its answer, unless `answered` is false (the
    // peer never heard our request). Of the two, the ones left here:
    // "own", "peer", "both" or "none"; `told` is what the arriving link was
    // sent.
    std::string told;
    std::string arriving(const char* own, const char* peer, bool own_up, uint32_t seconds,
                         bool answered = true) {
        int h = open_own_link(own, peer, false, own_up);
        Session* out = session_of(h);
        int out_number = out ? out->number : -1;
        poll();
        EXPECT_EQ(out && established(out), own_up) << own << " " << peer;
        EXPECT_NE(named("Q3USR", "Una"), nullptr);
        g_node_time += seconds;
        Session* in = open(SK_L4, peer);
        int in_number = in ? in->number : -1;
        poll();
        told = in && live(in, in_number) ? take(in) : "";
        if (!own_up && answered && out && live(out, out_number)) {
            FakeTransport::conns[h].link_state = LS_CONNECTED;
            poll();
        }
        bool kept_own = out && live(out, out_number);
        bool kept_peer = in && live(in, in_number);
        if (kept_own && kept_peer) return "both";
        return kept_own ? "own" : kept_peer ? "peer" : "none";
    }
    Session* sysop = nullptr;
    // What /LINKS ADD or DELETE answers the sysop.
    std::string edit(const char* action, const char* word) {
        if (!sysop) sysop = user("Q7OPR");
        stream_flush(&sysop->uplink);
        take(sysop);
        chat_links_edit(sess_out(sysop), action, word);
        stream_flush(&sysop->uplink);
        return take(sysop);
    }
};

TEST_F(ChatLinks, ASecondEntryForTheSameServerIsRefused) {
    struct {
        const char* listed;
        const char* word;
        bool refused;
    } cases[] = {
        {"Q1BBB", "q1bbb", true},
        // The prefix says how to talk to the server, not which one it is.
        {"+Q1BBB", "+Q1BBB", true},
        {"Q1BBB", "&Q1BBB", true},
        {"127.0.0.1:3600 +Q1BBB", "Q1BBB", true},
        // The node's alias reaches the node of its callsign.
        {"Q1BBB", "BBB", true},
        {"+BBB", "+Q1BBB", true},
        {"Q1BBB", "Q1CCC", false},
        {"Q1CCC", "+BBB", false},
    };
    for (const auto& c : cases) {
        mbuf_free_chain(&g_chat_links);
        list(c.listed);
        std::string before = entries();
        std::string got = edit("ADD", c.word);
        if (c.refused) {
            EXPECT_EQ(got, "Link already exists\r") << c.listed << " + " << c.word;
            EXPECT_EQ(entries(), before) << c.word;
        } else {
            EXPECT_EQ(got, "Ok\r") << c.listed << " + " << c.word;
            EXPECT_NE(entries(), before) << c.word;
        }
    }
}

TEST_F(ChatLinks, AServerListedByCallsignAndByAliasGetsOneLink) {
    list("+Q1BBB,+BBB");
    FakeTransport::open_result = FakeTransport::add("Q1BBB");
    chat_links_open(CHAT_SEL_RT);
    chat_links_open(CHAT_SEL_RT);
    int links = 0;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u))
        links += (u->flags & CU_LINK) != 0;
    EXPECT_EQ(links, 1);
}

TEST_F(ChatLinks, EditsReplaceTheChatlinksLinesOfTheConfiguration) {
    const std::string head = "NODECALL Q7QRN\n; the chat\n";
    const std::string text = "CTEXT\nCHATLINKS in a text block is text\n***\n";
    WorkDir::write("QUARNEL.CFG",
                   head + "CHATLINKS Q1AAA,+Q1BBB\n" + text + "CHATLINKS=Q1CCC\nCHATPORT 3600\n");
    list("Q1AAA,+Q1BBB");
    list("Q1CCC");
    EXPECT_EQ(edit("ADD", "+Q1DDD"), "Ok\r");
    EXPECT_EQ(edit("DELETE", "Q1AAA"), "Ok\r");
    // A prefixed entry is deleted by its callsign as well.
    EXPECT_EQ(edit("DELETE", "+Q1BBB"), "Ok\r");
    EXPECT_EQ(WorkDir::read("QUARNEL.CFG"),
              head + "CHATLINKS Q1CCC\nCHATLINKS +Q1DDD\n" + text + "CHATPORT 3600\n");
    EXPECT_EQ(edit("DELETE", "Q1AAA"), "No such link\r");
    // Without any CHATLINKS line the list is added at the end.
    WorkDir::write("QUARNEL.CFG", head);
    EXPECT_EQ(edit("ADD", "Q1EEE"), "Ok\r");
    EXPECT_EQ(WorkDir::read("QUARNEL.CFG"),
              head + "CHATLINKS Q1CCC\nCHATLINKS +Q1DDD\nCHATLINKS Q1EEE\n");
}

// Q lines about a node: only the link it was learnt through takes it away.
// Through another link, the sender lost its own path while this server
// still has one, so it is told the node and its users again.
TEST_F(ChatLinks, AQuitLineTakesOnlyANodeLearntThroughItsOwnLink) {
    Session *b = nullptr, *c = nullptr;
    rt_links(&b, &c);
    ASSERT_TRUE(b && c);
    // Behind C: node Q1DDD with its user.
    say(c, "\x01NQ1CCC Q1DDD DDD");
    say(c, "\x01JQ1DDD Q2DAN Dan Hilltop");
    ASSERT_NE(chat_rt_node_find("Q1DDD"), nullptr);
    take(b);
    // B has lost its path to Q1DDD: this server still has one.
    EXPECT_EQ(say(b, "\x01QQ1BBB Q1DDD DDD"),
              "\x01NQ7QRN Q1DDD DDD\r\x01JQ1DDD Q2DAN Dan Hilltop\r\x01TQ1DDD Q2DAN General\r");
    ASSERT_NE(chat_rt_node_find("Q1DDD"), nullptr);
    EXPECT_NE(chat_user_find("Q2DAN", "Q1DDD"), nullptr);
    EXPECT_EQ(take(c), "");
    // C, through which it was learnt, takes it away; B hears of it.
    say(c, "\x01QQ1CCC Q1DDD DDD");
    EXPECT_EQ(chat_rt_node_find("Q1DDD"), nullptr);
    EXPECT_EQ(chat_user_find("Q2DAN", "Q1DDD"), nullptr);
    EXPECT_EQ(take(b), "\x01QQ1CCC Q1DDD DDD\r");
    // When the link to C goes, B is told that C itself went.
    sess_close(c);
    poll();
    EXPECT_EQ(chat_rt_node_find("Q1CCC"), nullptr);
    EXPECT_EQ(take(b), "\x01QQ7QRN Q1CCC CCC\r");
}

// A ring of four, Q1BBB - this server - Q1CCC - Q1DDD - Q1BBB, loses
// Q1DDD. Its two neighbours each tell the other side what they lost, and
// the lines cross: this server has forgotten Q1DDD by the time Q1BBB
// passes on Q1DDD's own word that Q1CCC is gone. This server still
// reaches Q1CCC, so Q1BBB must hear of it and its users again, whoever
// the line names as its origin.
TEST_F(ChatLinks, ALossFromAServerAlreadyForgottenIsAnsweredWithTheNode) {
    Session *b = nullptr, *c = nullptr;
    rt_links(&b, &c);
    ASSERT_TRUE(b && c);
    say(c, "\x01JQ1CCC Q2CAT Cat Valley");
    say(c, "\x01NQ1CCC Q1DDD DDD");
    take(b);
    // Q1CCC lost its link to Q1DDD: so does this server, and Q1BBB hears.
    say(c, "\x01QQ1CCC Q1DDD DDD");
    ASSERT_EQ(chat_rt_node_find("Q1DDD"), nullptr);
    EXPECT_EQ(take(b), "\x01QQ1CCC Q1DDD DDD\r");
    // Q1DDD's last word, passed on by Q1BBB, which had Q1CCC through it.
    EXPECT_EQ(say(b, "\x01QQ1DDD Q1CCC CCC"),
              "\x01NQ7QRN Q1CCC CCC\r\x01JQ1CCC Q2CAT Cat Valley\r\x01TQ1CCC Q2CAT General\r");
    EXPECT_NE(chat_rt_node_find("Q1CCC"), nullptr);
    EXPECT_NE(chat_user_find("Q2CAT", "Q1CCC"), nullptr);
    EXPECT_EQ(take(c), "");
}

// Lines about nodes go to every other link, whatever their origin. A
// server this one reaches its origin through may hold the node through
// this one, and would keep a node nobody has; a server that has lost the
// origin may be the one still missing the node.
TEST_F(ChatLinks, NodeLinesReachEveryOtherLinkWhateverTheirOrigin) {
    Session *b = nullptr, *c = nullptr;
    rt_links(&b, &c);
    ASSERT_TRUE(b && c);
    // Q1DDD is reached through Q1CCC.
    say(c, "\x01NQ1CCC Q1DDD DDD");
    take(b);
    struct {
        const char* line; // from Q1BBB
        bool known;       // Q1EEE afterwards
    } cases[] = {
        // Q1DDD tells of Q1EEE the long way round; Q1CCC hears too.
        {"\x01NQ1DDD Q1EEE EEE", true},
        {"\x01QQ1DDD Q1EEE EEE", false},
        // An origin this server does not know.
        {"\x01NQ1FFF Q1EEE EEE", true},
        {"\x01QQ1FFF Q1EEE EEE", false},
    };
    for (const auto& k : cases) {
        say(b, k.line);
        EXPECT_EQ(chat_rt_node_find("Q1EEE") != nullptr, k.known) << k.line + 1;
        EXPECT_EQ(take(c), std::string(k.line) + "\r") << k.line + 1;
    }
}

} // namespace

namespace {

// Two servers whose links to each other cross keep exactly one, the link
// of the lower callsign, and both ends come to that without a word about
// it: each sees only its own link under way and the other's arriving. An
// own link still connecting when the peer's has come up and asks for the
// RoundTable yields to it, whichever callsign is lower: the peer's got
// its answer while ours did not, so ours went unanswered (the peer was
// away) rather than crossed it, and would leave the two apart until it
// gave up.
TEST_F(ChatLinks, LinksOpenedAtOnceKeepTheOneTheLowerCallsignOpened) {
    struct {
        const char* low;
        const char* high;
    } pairs[] = {
        {"Q3AAA", "Q3BBB"},
        {"Q1ZZZ", "Q3AAA"},
        // A shorter callsign is the lower one; SSIDs count as numbers.
        {"Q3AB", "Q3ABC"},
        {"Q3BBB-2", "Q3BBB-11"},
        {"Q3BBB", "Q3BBB-1"},
    };
    for (const auto& p : pairs)
        for (bool connected : {true, false}) {
            EXPECT_EQ(crossing(p.low, p.high, connected), connected ? p.low : p.high)
                << p.low << " opening " << p.high << (connected ? "" : " (connecting)");
            EXPECT_EQ(crossing(p.high, p.low, connected), p.low)
                << p.high << " opening " << p.low << (connected ? "" : " (connecting)");
        }
}

// Plain links that cross: each end sees its own link connecting, or up
// (over TCP it is up before the peer has read its greeting), when the
// peer's arrives. The lower callsign's end keeps its own and the other end
// takes it, so one link is left; each end letting the arriving link
// replace its own left none. The end whose link gave way tells the peer
// of its users again on the one left: the peer refused the first telling
// unread. A link up for longer than a crossing takes (the peer started
// again) still gives way to the peer's new one. An own link that never
// gets its answer (the peer did not hear it) does not keep the lower
// callsign's end from taking the peer's working one: while its own still
// waits, that end keeps the peer's beside it and tells it of its users,
// which the peer may never hear on its own link.
TEST_F(ChatLinks, PlainLinksOpenedAtOnceKeepTheOneTheLowerCallsignOpened) {
    struct {
        const char* own;
        const char* peer;
        bool own_up;
        uint32_t seconds;
        const char* left;
        bool users_told;
        bool answered = true;
    } cases[] = {
        {"Q3AAA", "Q3BBB", false, 1, "both", true, false},
        {"Q3BBB", "Q3AAA", false, 1, "peer", true, false},
        {"Q3AAA", "Q3BBB", false, 1, "own", true},
        {"Q3BBB", "Q3AAA", false, 1, "peer", true},
        {"Q3BBB-2", "Q3BBB-11", false, 1, "own", true},
        {"Q3BBB-11", "Q3BBB-2", false, 1, "peer", true},
        {"Q3AAA", "Q3BBB", true, 1, "own", false},
        {"Q3BBB", "Q3AAA", true, 1, "peer", true},
        {"Q3AAA", "Q3BBB", true, 600, "peer", false},
        {"Q3BBB", "Q3AAA", true, 600, "peer", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arriving(c.own, c.peer, c.own_up, c.seconds, c.answered), c.left)
            << c.own << " linking " << c.peer << (c.own_up ? " (up " : " (connecting ") << c.seconds
            << " s" << (c.answered ? ")" : ", unanswered)");
        // The user's summary line: channel 1000 (3e8) and no personal text.
        bool users_told = told.find(" Q3USR Una 1  3e8 $$\r") != std::string::npos;
        EXPECT_EQ(users_told, c.users_told) << c.own << " linking " << c.peer << ": " << told;
    }
}

// A peer that started again opens a new link while the old one still
// stands here, its connection already ended under it (the peer reset the
// circuit it no longer has) but its session yet to notice. The new link is
// taken and the old one goes, whoever opened it and however long ago; and
// the peer, which knows none of our users, is told them.
TEST_F(ChatLinks, APeerWhoseOldLinkEndedUnderItIsToldOurUsersOnItsNewOne) {
    struct {
        const char* what;
        bool ours;        // this server opened the old link
        uint32_t seconds; // before the new one came
    } cases[] = {
        {"our own link of a moment ago", true, 1},
        {"our own link of long ago", true, 600},
        {"the peer's own old link", false, 600},
    };
    for (const auto& c : cases) {
        Session* old = nullptr;
        int h = -1;
        if (c.ours) {
            h = open_own_link("Q3AAA", "Q3BBB", false, true);
            old = session_of(h);
        } else {
            open_own_link("Q3AAA", "Q3CCC", false, true); // a fresh server
            uint8_t call[AX25_ADDR_LEN];
            ax25_addr_from_text(call, "Q3BBB");
            ASSERT_NE(node_add_local(call, "PEER", 150), nullptr);
            list("Q3BBB");
            old = open(SK_L4, "Q3BBB");
            ASSERT_NE(old, nullptr) << c.what;
            h = old->uplink.handle;
        }
        ASSERT_NE(old, nullptr) << c.what;
        int old_number = old->number;
        poll();
        ASSERT_TRUE(established(old)) << c.what;
        ASSERT_NE(named("Q3USR", "Una"), nullptr) << c.what;
        g_node_time += c.seconds;
        FakeTransport::conns[h].link_state = LS_NONE;
        Session* in = open(SK_L4, "Q3BBB");
        ASSERT_NE(in, nullptr) << c.what;
        int in_number = in->number;
        std::string told = take(in);
        // The user's summary line: channel 1000 (3e8), no personal text.
        EXPECT_NE(told.find(" Q3USR Una "), std::string::npos) << c.what << ": " << told;
        EXPECT_NE(told.find(" 3e8 $$\r"), std::string::npos) << c.what << ": " << told;
        poll();
        EXPECT_TRUE(live(in, in_number)) << c.what;
        EXPECT_TRUE(established(in)) << c.what;
        EXPECT_FALSE(live(old, old_number)) << c.what;
    }
}

// Lines a plain link took that its peer never acknowledged go on the next
// link to the peer: the link ended under them (the peer was stopped, or
// started again), or it gave way to the peer's crossing one while it was
// still connecting. Lines the peer acknowledged, lines beyond the bound
// and lines kept too long do not.
TEST_F(ChatLinks, LinesThePeerNeverAcknowledgedGoOnItsNextLink) {
    struct {
        const char* what;
        const char* own;   // this server (the peer is the other of Q3AAA, Q3BBB)
        bool own_up;       // our link is up when the user speaks
        bool acknowledged; // the peer has acknowledged all it was sent
        int lines;         // the user says so many
        uint32_t seconds;  // before the peer's new link comes
        int first, last;   // the lines the new link carries (0, 0: none)
    } cases[] = {
        {"a link the peer acknowledged", "Q3AAA", true, true, 3, 5, 0, 0},
        {"a link that ended under its lines", "Q3AAA", true, false, 3, 5, 1, 3},
        {"more lines than are held", "Q3AAA", true, false, CHAT_HELD_LINES_MAX + 5, 5, 6,
         CHAT_HELD_LINES_MAX + 5},
        {"lines kept too long", "Q3AAA", true, false, 3, CHAT_UNSENT_SECONDS, 0, 0},
        {"our link giving way to the peer's", "Q3BBB", false, true, 2, 1, 1, 2},
    };
    for (const auto& c : cases) {
        const char* peer = std::string(c.own) == "Q3AAA" ? "Q3BBB" : "Q3AAA";
        chat_links_unsent_free(); // nothing held from the case before
        int h = open_own_link(c.own, peer, false, c.own_up);
        Session* old = session_of(h);
        ASSERT_NE(old, nullptr) << c.what;
        int old_number = old->number;
        Session* una = named("Q3USR", "Una");
        ASSERT_NE(una, nullptr) << c.what;
        say(una, "/J 300");
        FakeTransport::conns[h].idle = c.acknowledged;
        for (int i = 1; i <= c.lines; i++) {
            g_node_time++; // within the rate a user may type at
            say(una, "line " + std::to_string(i) + ".");
        }
        EXPECT_NE(FakeTransport::conns[h].sent.find("line 1."), std::string::npos) << c.what;
        // The old link ends under its lines (or is still connecting), and
        // the server's second goes by until the peer's new link comes.
        if (c.own_up) FakeTransport::conns[h].link_state = LS_NONE;
        poll();
        for (uint32_t t = 0; t < c.seconds; t += 5) {
            g_node_time += 5;
            chat_second();
        }
        Session* in = open(SK_L4, peer);
        ASSERT_NE(in, nullptr) << c.what;
        int in_number = in->number;
        poll();
        std::string told = take(in);
        EXPECT_FALSE(live(old, old_number)) << c.what;
        EXPECT_TRUE(live(in, in_number)) << c.what;
        for (int i = 1; i <= c.lines; i++) {
            bool carried = i >= c.first && i <= c.last && c.first > 0;
            std::string line = " line " + std::to_string(i) + ".\r";
            EXPECT_EQ(told.find(line) != std::string::npos, carried) << c.what << ": " << i;
        }
    }
}

// Every ten minutes, from the server's first minute on, RoundTable links
// that carry nobody are ended. A link made since the last sweep (the first
// one comes as the server starts) is left to bring its users, until the
// next.
TEST_F(ChatLinks, TheSweepOfEmptyRoundTableLinksLeavesOneMadeSinceTheLast) {
    list("+Q1BBB");
    Session* b = rt_link("Q1BBB");
    ASSERT_NE(b, nullptr);
    int number = b->number;
    chat_tick_minute(); // the first minute: a sweep
    poll();
    EXPECT_TRUE(live(b, number));
    for (int minute = 1; minute <= 10; minute++) {
        g_node_time += 60;
        chat_tick_minute();
        poll();
        EXPECT_EQ(live(b, number), minute < 10) << minute;
    }
}

// A link of kind "&" turns to the RoundTable at both ends at once: both
// send "*RTL" on it. The handshake the lower callsign began goes on.
TEST_F(ChatLinks, BothEndsOfAnAmpersandLinkAskingForTheRoundTableFinishOneHandshake) {
    uint8_t call[AX25_ADDR_LEN];
    ax25_addr_from_text(call, "Q9ZZZ");
    ASSERT_NE(node_add_local(call, "ZZZ", 150), nullptr);
    struct {
        const char* peer;
        bool answered_here; // this server (Q7QRN) answers the peer's "*RTL"
    } cases[] = {{"Q1BBB", true}, {"Q9ZZZ", false}};
    for (const auto& c : cases) {
        mbuf_free_chain(&g_chat_links);
        list((std::string("&") + c.peer).c_str());
        Session* s = open(SK_L4, c.peer);
        ASSERT_NE(s, nullptr);
        poll();
        take(s);
        chat_links_open(CHAT_SEL_RT);
        poll();
        ASSERT_EQ(take(s), "*RTL\r") << c.peer;
        std::string got = say(s, "*RTL");
        EXPECT_EQ(got.find("OK\r") != std::string::npos, c.answered_here) << c.peer << got;
        // The peer does the same with ours.
        if (!c.answered_here) say(s, "OK");
        EXPECT_TRUE(established(s)) << c.peer;
        const ChatRtNode* n = chat_rt_node_find(c.peer);
        ASSERT_NE(n, nullptr) << c.peer;
        EXPECT_STREQ(n->via, c.peer);
        sess_close(s);
        poll();
    }
}

// Servers whose clocks agree open their missing links again each minute at
// seconds of their own, which change from minute to minute: two of them
// seldom meet, so a crossing is not met again at every retry.
TEST(ChatRetry, TwoServersRetryAtTheSameSecondSeldom) {
    const char* calls[] = {"Q1AAA", "Q1BBB", "Q1CCC", "Q5NC-7", "Q5NC-8"};
    constexpr uint32_t MINUTES = 600, FIRST = 28333333;
    for (const char* a : calls) {
        uint8_t x[AX25_ADDR_LEN];
        ax25_addr_from_text(x, a);
        bool used[60] = {};
        for (uint32_t m = FIRST; m < FIRST + MINUTES; m++) {
            int second = chat_rt_retry_second(x, m);
            ASSERT_TRUE(second >= 0 && second < 60) << a;
            used[second] = true;
        }
        int seconds = 0;
        for (bool u : used)
            seconds += u;
        EXPECT_GE(seconds, 50) << a;
        for (const char* b : calls) {
            uint8_t y[AX25_ADDR_LEN];
            ax25_addr_from_text(y, b);
            if (a == b) continue;
            uint32_t met = 0;
            for (uint32_t m = FIRST; m < FIRST + MINUTES; m++)
                met += chat_rt_retry_second(x, m) == chat_rt_retry_second(y, m);
            EXPECT_LT(met, MINUTES / 20) << a << " " << b;
        }
    }
}

// The rule alone: one callsign of every pair is below the other.
TEST_F(ChatLinks, OfTwoCallsignsExactlyOneKeepsItsOwnLink) {
    const char* calls[] = {"Q3AAA", "Q3AAB", "Q3AA", "Q3AAA-1", "Q3AAA-15", "Q9Z", "q3aab-3"};
    for (const char* a : calls)
        for (const char* b : calls) {
            uint8_t x[AX25_ADDR_LEN], y[AX25_ADDR_LEN];
            ASSERT_EQ(ax25_addr_from_text(x, a), 1);
            ASSERT_EQ(ax25_addr_from_text(y, b), 1);
            if (ax25_addr_compare(x, y) == AX25_ADDR_SAME) {
                EXPECT_FALSE(chat_crossing_keeps_own(x, y)) << a;
                continue;
            }
            EXPECT_NE(chat_crossing_keeps_own(x, y), chat_crossing_keeps_own(y, x))
                << a << " " << b;
        }
}

} // namespace

// Neighbours take a line whose server, number and time they have seen as a
// repeat: a server started again within the second its last run spoke
// numbers its lines afresh, or its new users' joins and lines are dropped
// as the old run's.
TEST_F(ChatLinks, ARunStartedAgainWithinTheSecondNumbersItsLinesAfresh) {
    std::set<uint16_t> starts;
    for (int run = 0; run < 8; run++)
        starts.insert(chat_first_seq());
    EXPECT_GT(starts.size(), 4u) << "runs in one second start at one number";
}
