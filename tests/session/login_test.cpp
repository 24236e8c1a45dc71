// The login dialogue of telnet-like sessions (driven through the session
// machine over a scripted TCP connection with a chosen far address), the
// callsign checks, and the sysop "@" command with its challenge.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/transport.h"
#include "net/acl.h"
#include "net/net.h"
#include "ip/ip.h"
#include "session/login.h"
#include "session/login_throttle.h"
#include "session/login_wait.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/work_dir.h"
#include "web/web.h"

namespace {

constexpr uint32_t LAN = 0xC0A80105;    // 192.168.1.5
constexpr uint32_t PUBLIC = 0x2C010203; // 44.1.2.3

struct LoginTest : ::testing::Test {
    FakeTransport tcp{SK_TCP};
    WorkDir wd;
    int32_t saved_ct_flags = g_cfg.ct_flags;
    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 8;
        ASSERT_EQ(sess_pool_init(), 0);
        acl_clear();
        ip_ban_clear();
        login_throttle_clear();
        g_cfg.ct_flags = 0; // the plain "Ok" greeting
        for (FakeConn& c : FakeTransport::conns)
            c = FakeConn{};
        std::remove("ACCESS.SYS");
        WorkDir::write("PASSWORD.SYS", "Q8RTN Sysop123\nQ0SHT abcd\n");
        WorkDir::write("USERPASS.SYS", "Q8RTN userpw\nQ4XYZ q4pass\n");
    }
    void TearDown() override {
        sess_shutdown();
        g_cfg.ct_flags = saved_ct_flags;
        acl_clear();
        ip_ban_clear();
        login_throttle_clear();
    }
    Session* connect(int service, uint32_t ip, int* handle = nullptr) {
        int h = FakeTransport::add("peer:1024");
        FakeTransport::conns[h].remote_ip = ip;
        if (handle) *handle = h;
        Session* s = sess_create(service, SK_TCP, h);
        if (s) stream_flush(&s->uplink); // the greeting
        return s;
    }
    static FakeConn& conn(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    // A connection a listener took, as the node's accepted ones come: only
    // those may give way when the pool is full, not the node's own opens.
    Session* accept(int service, uint32_t ip, int* handle = nullptr) {
        int h = FakeTransport::add("peer:1024");
        FakeTransport::conns[h].remote_ip = ip;
        if (handle) *handle = h;
        if (transport_session_start(service, SK_TCP, h) != 0) return nullptr;
        for (Session* s = g_sessions; s; s = list_next(s))
            if (s->kind != KD_DEAD && s->uplink.handle == h) {
                stream_flush(&s->uplink);
                return s;
            }
        return nullptr;
    }
    // A pool of max sessions, empty, and the login share's marks cleared.
    static bool pool(int max) {
        sess_shutdown();
        g_cfg.max_sessions = max;
        login_throttle_clear();
        return sess_pool_init() == 0;
    }
    static bool still_open(int h) { return FakeTransport::conns[h].closes == 0; }
    // A telnet user at ip who logs in with a password; the handle.
    int logged_in_user(uint32_t ip, const char* call = "q8rtn", const char* password = "userpw") {
        int h = -1;
        Session* s = accept(SV_TELN, ip, &h);
        EXPECT_NE(s, nullptr) << std::hex << ip;
        if (!s) return -1;
        type(h, call);
        type(h, password);
        EXPECT_TRUE(s->proved) << std::hex << ip;
        return h;
    }
    // A telnet user at ip logs in with a password and leaves at once;
    // whether it got in.
    bool logs_in_and_leaves(uint32_t ip) {
        int h = -1;
        if (!connect(SV_TELN, ip, &h)) return false;
        type(h, "q8rtn");
        type(h, "userpw");
        bool in = FakeTransport::conns[h].sent.find("Ok") != std::string::npos;
        FakeTransport::conns[h].link_state = LS_NONE;
        sess_poll_all();
        return in;
    }
    // Types a line and runs the session machine; what the user saw.
    static std::string type(int h, const std::string& line) { return bytes(h, line + "\r\n"); }
    // Sends bytes as they are (no line end added) and runs the session
    // machine; what the user saw.
    static std::string bytes(int h, const std::string& text) {
        FakeConn& c = FakeTransport::conns[h];
        c.sent.clear();
        c.input.push_back(text);
        for (int i = 0; i < 3; i++)
            sess_poll_all();
        return c.sent;
    }
};

struct DialogueCase {
    const char* name;
    const char* access; // ACCESS.SYS, null for none
    int service;
    uint32_t ip;
    std::vector<std::string> lines;
    int level;                      // -1: the session was closed
    std::vector<std::string> texts; // seen in this order
};

TEST_F(LoginTest, Dialogue) {
    const DialogueCase cases[] = {
        {"user password",
         nullptr,
         SV_TELN,
         PUBLIC,
         {"q8rtn", "userpw"},
         LEVEL_USER,
         {"Callsign: ", "Password: ", "Ok\r\n"}},
        {"password without regard to case",
         nullptr,
         SV_TELN,
         PUBLIC,
         {"Q4XYZ", "Q4PASS"},
         LEVEL_USER,
         {"Password: ", "Ok"}},
        {"sysop password is not a user password",
         nullptr,
         SV_TELN,
         PUBLIC,
         {"q8rtn", "Sysop123"},
         -1,
         {"\r\nBad password!\r\n"}},
        {"wrong password", nullptr, SV_TELN, PUBLIC, {"q8rtn", "nope"}, -1, {"Bad password!"}},
        {"no entry", nullptr, SV_TELN, PUBLIC, {"q0abc", "x"}, -1, {"Bad password!"}},
        {"empty password", nullptr, SV_TELN, PUBLIC, {"q8rtn", ""}, -1, {"Bad password!"}},
        {"guest or password",
         "44.0.0.0/8 6\n",
         SV_TELN,
         PUBLIC,
         {"g4", "GUEST"},
         LEVEL_GUEST,
         {"Password (or \"guest\"): ", "Ok"}},
        {"guest may still give a password",
         "44.0.0.0/8 6\n",
         SV_TELN,
         PUBLIC,
         {"q8rtn", "userpw"},
         LEVEL_USER,
         {"Password (or \"guest\"): ", "Ok"}},
        {"guests without password",
         "44.1.2.3 4\n",
         SV_TELN,
         PUBLIC,
         {"anyone"},
         LEVEL_GUEST,
         {"Callsign: ", "Ok"}},
        {"no password, no guests", "44.1.2.3 0\n", SV_TELN, PUBLIC, {"g4"}, LEVEL_USER, {"Ok"}},
        {"one character is no callsign", "44.1.2.3 0\n", SV_TELN, PUBLIC, {"x"}, -1, {}},
        {"valid callsign required", nullptr, SV_TELN, PUBLIC, {"hello"}, -1, {}},
        {"blanks make no callsign", "44.1.2.3 0\n", SV_TELN, PUBLIC, {"g4 abc"}, -1, {}},
        {"RLOG from the LAN", nullptr, SV_RLOG, LAN, {"q8rtn", "sysop123"}, LEVEL_SYSOP, {"Ok"}},
        {"RLOG from a LAN the sysop trusts",
         "192.168.0.0/16 11\n",
         SV_RLOG,
         LAN,
         {"q8rtn", "sysop123"},
         LEVEL_TRUSTED,
         {"Password: ", "Ok"}},
        {"RLOG from outside", nullptr, SV_RLOG, PUBLIC, {"q8rtn", "Sysop123"}, LEVEL_SYSOP, {"Ok"}},
        {"RLOG from an address the rules trust",
         "44.1.2.3 11\n",
         SV_RLOG,
         PUBLIC,
         {"q8rtn", "Sysop123"},
         LEVEL_TRUSTED,
         {"Ok"}},
        {"RLOG asks a password whatever the rules say",
         "44.1.2.3 0\n",
         SV_RLOG,
         PUBLIC,
         {"g4", "x"},
         -1,
         {"Password: ", "Bad password!"}},
        {"RLOG needs the sysop password",
         nullptr,
         SV_RLOG,
         LAN,
         {"q8rtn", "userpw"},
         -1,
         {"Bad password!"}},
        {"RLOG has no guests",
         "192.168.0.0/16 6\n",
         SV_RLOG,
         LAN,
         {"q8rtn", "guest"},
         -1,
         {"Password: ", "Bad password!"}},
        {"telnet proxy",
         nullptr,
         SV_TPXY,
         PUBLIC,
         {"q8rtn", "userpw"},
         LEVEL_USER,
         {"Quarnel Telnet Proxy", "Callsign: ", "\r\nUse: Tel[net] <ipaddr> [port]\r\nReady\r\n>"}},
    };
    for (const DialogueCase& c : cases) {
        SetUp();
        if (c.access) WorkDir::write("ACCESS.SYS", c.access);
        int h;
        Session* s = connect(c.service, c.ip, &h);
        ASSERT_NE(s, nullptr) << c.name;
        int number = s->number;
        std::string seen = FakeTransport::conns[h].sent;
        for (const std::string& line : c.lines)
            seen += type(h, line);
        size_t at = 0;
        for (const std::string& t : c.texts) {
            size_t found = seen.find(t, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": no \"" << t << "\" in " << seen;
            if (found != std::string::npos) at = found + t.size();
        }
        Session* live = sess_find(number);
        if (c.level < 0) {
            EXPECT_EQ(live, nullptr) << c.name;
            EXPECT_GT(FakeTransport::conns[h].closes, 0) << c.name;
        } else {
            ASSERT_NE(live, nullptr) << c.name;
            EXPECT_EQ(live->kind, KD_CMD) << c.name;
            EXPECT_EQ(live->level, c.level) << c.name;
            EXPECT_STRCASEEQ(live->uplink.name, c.lines[0].c_str()) << c.name;
        }
        TearDown();
    }
}

TEST_F(LoginTest, MaliciousNamesCloseSilentlyAndBanTheAddress) {
    const char* names[] = {"Admin",   "root",           "xxsupportxx", "ZTE123",
                           "ftpuser", "ab\x01\x02\x03", "realtek,x"};
    uint32_t ip = PUBLIC;
    for (const char* name : names) {
        int h;
        Session* s = connect(SV_TELN, ++ip, &h);
        ASSERT_NE(s, nullptr);
        int number = s->number;
        uint32_t malicious = g_login_malicious[0];
        EXPECT_EQ(type(h, name), "") << name;
        EXPECT_EQ(sess_find(number), nullptr) << name;
        EXPECT_EQ(g_login_malicious[0], malicious + 1) << name;
        EXPECT_EQ(ip_ban_hit(ip), 1) << name;
        EXPECT_NE(std::string(g_ids_last_event).find("malicious callsign"), std::string::npos);
    }
    // Ordinary names that only look close are not banned.
    for (const char* name : {"q8rtn", "rootless"}) {
        EXPECT_EQ(login_name_is_banned(name), std::string(name) == "rootless") << name;
    }
    EXPECT_FALSE(login_name_is_banned("q0cht")); // "cht" only as a beginning
    EXPECT_TRUE(login_name_is_banned("ChTx"));
    EXPECT_FALSE(login_name_is_banned("ab\x01\x02"));
}

// Failed logins from one address: three are answered at once, then each
// answer waits longer (the session is held, nothing sleeps), and at
// LOGINFAILS the address is banned for an hour. Loopback and trusted
// addresses only wait.
TEST_F(LoginTest, FailedLoginsAreDelayedThenTheAddressIsBanned) {
    int32_t saved_fails = g_cfg.login_fails;
    g_cfg.login_fails = 6;
    g_node_time = 1750000000;
    WorkDir::write("ACCESS.SYS", "44.1.2.4 11\n"); // trusted, password asked
    struct {
        uint32_t ip;
        bool banned;
    } cases[] = {{PUBLIC, true}, {0x7F000001, false}, {PUBLIC + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        for (int n = 1; n <= 6; n++) {
            SCOPED_TRACE(n);
            int h;
            Session* s = connect(SV_TELN, c.ip, &h);
            ASSERT_NE(s, nullptr);
            type(h, "q8rtn");
            std::string seen = type(h, "wrong");
            int delay_s = n <= 3 ? 0 : 2 << (n - 4);
            if (delay_s) {
                EXPECT_EQ(seen.find("Bad password"), std::string::npos) << "answered at once";
                // The tick the hold began in does not count: the answer
                // comes one tick after the delay's whole ticks.
                g_ticks = static_cast<uint16_t>(g_ticks + ms_to_ticks(delay_s * 1000));
                sess_poll_all();
                EXPECT_EQ(FakeTransport::conns[h].sent.find("Bad password"), std::string::npos);
                g_ticks++;
                sess_poll_all();
                seen = FakeTransport::conns[h].sent;
            }
            EXPECT_NE(seen.find("Bad password"), std::string::npos);
            sess_poll_all();
            EXPECT_GT(FakeTransport::conns[h].closes, 0);
            FakeTransport::conns[h].used = false;
        }
        EXPECT_EQ(ip_ban_hit(c.ip) != 0, c.banned);
    }
    // A good login starts the count again.
    EXPECT_GT(login_throttle_delay(PUBLIC + 1), 0);
    int h;
    ASSERT_NE(connect(SV_TELN, PUBLIC + 1, &h), nullptr);
    type(h, "q8rtn");
    type(h, "userpw");
    g_ticks = static_cast<uint16_t>(g_ticks + ms_to_ticks(30000));
    EXPECT_NE(type(h, "v").find("Ok"), std::string::npos);
    EXPECT_EQ(login_throttle_delay(PUBLIC + 1), 0);
    // The ban lasts an hour; then the count starts again.
    g_node_time += 3599;
    EXPECT_EQ(ip_ban_hit(PUBLIC), 1);
    g_node_time += 1;
    EXPECT_EQ(ip_ban_hit(PUBLIC), 0);
    EXPECT_EQ(login_throttle_delay(PUBLIC), 0);
    g_node_time = 0;
    g_cfg.login_fails = saved_fails;
}

// Guesses at one account from many addresses: strangers wait, an address
// that has logged in to the account is answered at once, and its login
// leaves the guesses counted.
TEST_F(LoginTest, AccountGuessesHoldUpStrangersNotTheOwner) {
    const uint32_t owner = LAN, stranger = PUBLIC + 100;
    login_throttle_account_passed("Q1USR", owner);
    for (uint32_t guesser = PUBLIC; guesser < PUBLIC + 8; guesser++)
        for (int k = 0; k < 3; k++)
            login_throttle_account_failed("q1usr", true);
    EXPECT_EQ(login_throttle_account_delay("Q1USR", stranger), 30);
    EXPECT_EQ(login_throttle_account_delay("Q1USR", 0), 30) << "no address: no owner to know";
    EXPECT_EQ(login_throttle_account_delay("q1usr", owner), 0);
    EXPECT_EQ(login_throttle_account_delay("Q1OTH", stranger), 0) << "other accounts are free";
    login_throttle_account_passed("Q1USR", owner);
    EXPECT_EQ(login_throttle_account_delay("Q1USR", stranger), 30);
    // The owner's latest addresses are known; one used longest ago drops
    // out once four newer have logged in.
    for (uint32_t a = PUBLIC + 200; a < PUBLIC + 204; a++)
        login_throttle_account_passed("Q1USR", a);
    EXPECT_EQ(login_throttle_account_delay("Q1USR", PUBLIC + 200), 0);
    EXPECT_EQ(login_throttle_account_delay("Q1USR", owner), 30);
    // The count is of the hour.
    g_node_time += 3600;
    EXPECT_EQ(login_throttle_account_delay("Q1USR", stranger), 0);
    g_node_time = 0;
}

// The table of counts per name is bounded: a sweep over names nobody has
// takes the entries of other such names, never an account's; accounts
// give way only to accounts, the one guessed at longest ago first.
TEST_F(LoginTest, GuessesAtNamesWithoutAccountsKeepTheAccountsCounts) {
    const uint32_t stranger = PUBLIC + 100;
    auto guess = [](const char* name, bool exists) {
        g_node_time++;
        login_throttle_account_failed(name, exists);
    };
    auto guess_many = [&](const char* prefix, int count, bool exists) {
        for (int i = 0; i < count; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            guess(name, exists);
        }
    };
    for (int k = 0; k < 24; k++)
        guess("Q1USR", true);
    guess_many("Q5X", 200, false);
    EXPECT_EQ(login_throttle_account_delay("q1usr", stranger), 30);
    EXPECT_EQ(login_throttle_account_delay("q5x199", stranger), 0) << "one guess each";
    // 63 other accounts fill the table with the first; one more pushes out
    // the account guessed at longest ago.
    for (int k = 0; k < 3; k++)
        guess_many("Q6A", 63, true);
    EXPECT_EQ(login_throttle_account_delay("q1usr", stranger), 30);
    EXPECT_EQ(login_throttle_account_delay("q6a000", stranger), 2);
    guess("Q7BCD", true);
    EXPECT_EQ(login_throttle_account_delay("q1usr", stranger), 0);
    // With every entry an account's, a name without one goes uncounted.
    for (int k = 0; k < 4; k++)
        guess("Q5Y000", false);
    EXPECT_EQ(login_throttle_account_delay("q5y000", stranger), 0);
    EXPECT_EQ(login_throttle_account_delay("q6a062", stranger), 2);
    g_node_time = 0;
}

// Sessions that have not logged in: three per address, half the pool at
// most (the node's own ground is held to neither), and each ends when
// LOGINTIME is over; a squatter cannot hold every session.
TEST_F(LoginTest, SessionsLoggingInAreLimitedAndTimedOut) {
    ASSERT_EQ(g_cfg.max_sessions, 8); // four may be logging in at once
    std::vector<Session*> in;
    for (int i = 0; i < 4; i++) in.push_back(connect(SV_TELN, 0x7F000001));
    for (Session* s : in) EXPECT_NE(s, nullptr) << "loopback is not held to three";
    EXPECT_EQ(connect(SV_TELN, PUBLIC), nullptr) << "half the pool is logging in";
    EXPECT_NE(connect(SV_TELN, 0x7F000001), nullptr) << "the node's own ground still gets in";
    sess_shutdown();
    g_cfg.max_sessions = 8;
    ASSERT_EQ(sess_pool_init(), 0);

    // Three from one address at their password prompts: a fourth would
    // only push out one of them (WhoGivesWay has those that sent nothing).
    int three[3];
    for (int& h : three) {
        ASSERT_NE(connect(SV_TELN, PUBLIC, &h), nullptr);
        type(h, "q8rtn");
    }
    const int first = three[0];
    EXPECT_EQ(connect(SV_TELN, PUBLIC), nullptr) << "a fourth from one address";
    EXPECT_NE(std::string(g_ids_last_event).find("too many sessions logging in"), std::string::npos);
    ASSERT_NE(connect(SV_TELN, PUBLIC + 1), nullptr);
    EXPECT_NE(connect(SV_ECHO, PUBLIC + 2), nullptr) << "services without a login";
    // One that has logged in no longer counts.
    type(first, "userpw");
    int late;
    ASSERT_NE(connect(SV_TELN, PUBLIC + 2, &late), nullptr);
    // LOGINTIME: those still at a prompt end, the logged-in one stays.
    g_node_time += g_cfg.login_time - 1;
    sess_poll_all();
    EXPECT_EQ(FakeTransport::conns[late].closes, 0);
    g_node_time += 1;
    sess_poll_all();
    int logging_in = 0, live = 0;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        live++;
        if (s->kind == KD_LOG1 || s->kind == KD_LOG2) logging_in++;
    }
    EXPECT_EQ(logging_in, 0);
    EXPECT_EQ(live, 2); // the logged-in user and the echo session
    EXPECT_GT(FakeTransport::conns[late].closes, 0);
    g_node_time = 0;
}

// When the share of sessions not logged in is full (four of eight here),
// or a /24 holds its part of it (four here too), a newcomer gets in and a
// stranger's session not logged in gives way: among those that have sent
// nothing, one opened again a moment after its address gave way, else the
// one waiting longest. Squatters cannot keep anyone out.
TEST_F(LoginTest, ANewcomerGetsInAndASessionNotLoggedInGivesWay) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    auto arrive = [this](uint32_t ip) {
        g_node_time++; // each waits a second longer than the next
        Session* s = connect(SV_TELN, ip);
        EXPECT_NE(s, nullptr) << std::hex << ip;
        return s;
    };
    auto gone = [](std::initializer_list<Session*> list) {
        std::string text;
        for (Session* s : list)
            text += s->kind == KD_DEAD ? "x" : "-";
        return text;
    };
    // One /24: three from one address, one from another.
    Session* a1 = arrive(PUBLIC);
    Session* a2 = arrive(PUBLIC);
    Session* a3 = arrive(PUBLIC);
    Session* b1 = arrive(PUBLIC + 1);
    // The /24 is full: the busiest address's oldest makes room within it.
    Session* c1 = arrive(PUBLIC + 2);
    EXPECT_EQ(gone({a1, a2, a3, b1}), "x---");
    // The share is full: the one waiting longest gives way.
    Session* d1 = arrive(0x2C090001);
    EXPECT_EQ(gone({a1, a2, a3, b1, c1, d1}), "xx----");
    Session* e1 = arrive(0x2C0A0001);
    EXPECT_EQ(gone({a3, b1, c1, d1, e1}), "x----");
    sess_poll_all(); // the closed ones are freed
    int live = 0;
    for (Session* s = g_sessions; s; s = list_next(s))
        live++;
    EXPECT_EQ(live, 4);

    // One from each of four /24s: the one waiting longest goes. A session
    // opened again at once from an address that gave way goes first, so
    // re-opening what was closed does not push out the others in turn.
    sess_shutdown();
    g_cfg.max_sessions = 8;
    ASSERT_EQ(sess_pool_init(), 0);
    Session* w[4];
    for (uint32_t i = 0; i < 4; i++)
        w[i] = arrive(0x2C100001 + (i << 8));
    Session* n1 = arrive(0x2C200001);
    EXPECT_EQ(gone({w[0], w[1], w[2], w[3], n1}), "x----");
    Session* again = arrive(0x2C100001); // the address of w[0] once more
    EXPECT_EQ(gone({w[1], w[2], w[3], n1, again}), "x----");
    Session* n2 = arrive(0x2C300001);
    EXPECT_EQ(gone({w[2], w[3], n1, again, n2}), "---x-") << "the one opened again at once";
    // The node's own ground never gives way.
    sess_shutdown();
    g_cfg.max_sessions = 8;
    ASSERT_EQ(sess_pool_init(), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(connect(SV_TELN, 0x7F000001), nullptr);
    Session* stranger = arrive(PUBLIC);
    EXPECT_NE(arrive(PUBLIC + 0x100), nullptr);
    EXPECT_EQ(stranger->kind, KD_DEAD);
    int alive = 0; // the three of loopback and the newcomer
    for (Session* s = g_sessions; s; s = list_next(s))
        alive += s->kind != KD_DEAD;
    EXPECT_EQ(alive, 4);
    g_node_time = 0;
}

// What a stranger cannot fake cheaply decides who gives way: a session from
// an address that logged in with a password lately outlasts strangers'; one
// whose user is typing outlasts those that sent nothing (or nothing for the
// 20 s a person takes over a prompt), and among typing ones the one quiet
// longest goes; within an address at its three logins only its sessions
// still for 20 s make room; a login clears the mark of an address whose
// session gave way.
TEST_F(LoginTest, WhoGivesWay) {
    ASSERT_EQ(g_cfg.max_sessions, 8); // a share of four
    g_node_time = 1000;
    auto fresh = []() {
        sess_shutdown();
        g_cfg.max_sessions = 8;
        login_throttle_clear();
        return sess_pool_init() == 0;
    };
    auto open = [this](uint32_t ip) {
        g_node_time++; // each waits a second longer than the next
        int h = -1;
        EXPECT_NE(connect(SV_TELN, ip, &h), nullptr) << std::hex << ip;
        return h;
    };
    auto closed = [](int h) { return FakeTransport::conns[h].closes > 0; };
    auto log_in = [this](uint32_t ip) {
        int h;
        Session* s = connect(SV_TELN, ip, &h);
        ASSERT_NE(s, nullptr);
        type(h, "q8rtn");
        type(h, "userpw");
        ASSERT_FALSE(sess_awaits_login(s));
    };
    constexpr uint32_t KNOWN = 0x2C500001, A = 0x2C600001;

    // A regular's session outlasts every stranger's, however old.
    ASSERT_TRUE(fresh());
    log_in(KNOWN);
    int regular = open(KNOWN);
    int s1 = open(0x2C010001), s2 = open(0x2C020001), s3 = open(0x2C030001);
    open(0x2C040001);
    sess_poll_all();
    EXPECT_FALSE(closed(regular));
    EXPECT_TRUE(closed(s1));
    EXPECT_FALSE(closed(s2));
    open(0x2C050001);
    sess_poll_all();
    EXPECT_FALSE(closed(regular));
    EXPECT_TRUE(closed(s2));
    EXPECT_FALSE(closed(s3));

    // Typing outlasts silence; of two typing, the one quiet longest goes.
    ASSERT_TRUE(fresh());
    int t1 = open(0x2C010001), t2 = open(0x2C020001), q1 = open(0x2C030001), q2 = open(0x2C040001);
    type(t1, "q8rtn");
    g_node_time += 5;
    type(t2, "q8rtn");
    int n5 = open(0x2C050001), n6 = open(0x2C060001);
    sess_poll_all();
    EXPECT_TRUE(closed(q1));
    EXPECT_TRUE(closed(q2));
    EXPECT_FALSE(closed(t1));
    type(n5, "q8rtn"); // now all four are typing
    type(n6, "q8rtn");
    open(0x2C070001);
    sess_poll_all();
    EXPECT_TRUE(closed(t1)) << "quiet for longest";
    EXPECT_FALSE(closed(t2));

    // Within an address at three logins, one more pushes out one of its own
    // that has sat silent for 20 s, never one whose user is typing nor a
    // newer one; when there is none, it is refused.
    ASSERT_TRUE(fresh());
    int a1 = open(A), a2 = open(A);
    g_node_time += 20;
    type(a2, "q8rtn");
    int a3 = open(A), a4 = open(A);
    sess_poll_all();
    EXPECT_TRUE(closed(a1)) << "silent for 20 s";
    EXPECT_FALSE(closed(a2) || closed(a3) || closed(a4));
    int h;
    EXPECT_EQ(connect(SV_TELN, A, &h), nullptr) << "none silent for 20 s";
    g_node_time += 20;
    type(a3, "q8rtn");
    bytes(a2, "u"); // the password's first letter
    int a5 = open(A);
    sess_poll_all();
    EXPECT_TRUE(closed(a4));
    EXPECT_FALSE(closed(a2) || closed(a3) || closed(a5)) << closed(a2) << closed(a3) << closed(a5);

    // A byte sent once and never followed is no more than silence once a
    // person would have answered (20 s): the door that sent it is the older
    // of two silent ones and goes first. Within an address at its logins
    // it gives way as a silent one does.
    ASSERT_TRUE(fresh());
    int b1 = open(0x2C010001), b2 = open(0x2C020001), b3 = open(0x2C030001);
    for (int b : {b1, b2, b3})
        bytes(b, "x");
    g_node_time += 19;
    bytes(b3, "y");
    int person = open(0x2C040001);
    open(0x2C050001);
    sess_poll_all();
    EXPECT_TRUE(closed(b1)) << "no more than silent, and older";
    EXPECT_FALSE(closed(person) || closed(b2) || closed(b3));
    open(0x2C060001);
    sess_poll_all();
    EXPECT_TRUE(closed(b2));
    EXPECT_FALSE(closed(person) || closed(b3)) << "a byte 2 s ago: typing";
    ASSERT_TRUE(fresh());
    int c1 = open(A), c2 = open(A), c3 = open(A);
    for (int c : {c1, c2, c3})
        bytes(c, "x");
    g_node_time += 20;
    open(A);
    sess_poll_all();
    EXPECT_TRUE(closed(c1)) << "an address's byte at the prompt 20 s ago";
    EXPECT_FALSE(closed(c2) || closed(c3));

    // An address whose session gave way is marked; a password login from it
    // clears the mark (and makes it a regular's).
    ASSERT_TRUE(fresh());
    int m = open(A);
    for (uint32_t i = 1; i <= 4; i++)
        open(0x2C000001 + (i << 8));
    sess_poll_all();
    ASSERT_TRUE(closed(m));
    int again = open(A);
    open(0x2C100001);
    sess_poll_all();
    EXPECT_TRUE(closed(again)) << "opened again at once: it goes first";
    log_in(A);
    int back = open(A);
    for (uint32_t i = 0; i < 3; i++)
        open(0x2C200001 + (i << 8));
    sess_poll_all();
    EXPECT_FALSE(closed(back));
    g_node_time = 0;
}

// A door whose connection its far end has reset already serves nobody: it
// goes before every other, also before a person who has just been given
// the prompt and a regular's, and an address at its three logins takes the
// place of one of its own that is gone, however new. A flood of
// connections opened and reset at once brings a newcomer for each, before
// the node's pass has seen them reset: the oldest silent one, the person's,
// gave way to each batch of them.
TEST_F(LoginTest, ADoorWhoseConnectionIsGoneGivesWayFirst) {
    ASSERT_EQ(g_cfg.max_sessions, 8); // a share of four
    g_node_time = 1000;
    auto open = [this](uint32_t ip, bool reset = false) {
        g_node_time++; // each waits a second longer than the next
        int h = -1;
        EXPECT_NE(connect(SV_TELN, ip, &h), nullptr) << std::hex << ip;
        if (h >= 0) FakeTransport::conns[h].failed = reset;
        return h;
    };
    auto closed = [](int h) { return FakeTransport::conns[h].closes > 0; };
    constexpr uint32_t KNOWN = 0x2C500001, A = 0x2C600001;

    // A person at the prompt, then three connections reset at once.
    ASSERT_TRUE(pool(8));
    int person = open(0x2C010001);
    int f1 = open(0x2C020001, true), f2 = open(0x2C030001, true), f3 = open(0x2C040001, true);
    int newcomer = open(0x2C050001);
    sess_poll_all();
    EXPECT_FALSE(closed(person));
    EXPECT_TRUE(closed(f1) || closed(f2) || closed(f3));
    EXPECT_FALSE(closed(newcomer));

    // A regular's door that is gone goes before a stranger's at the prompt.
    ASSERT_TRUE(pool(8));
    logged_in_user(KNOWN);
    int regular = open(KNOWN, true);
    int s1 = open(0x2C010001);
    open(0x2C020001);
    open(0x2C030001);
    open(0x2C040001);
    sess_poll_all();
    EXPECT_TRUE(closed(regular));
    EXPECT_FALSE(closed(s1));

    // An address at its three logins, all of them gone a moment after they
    // came: one more of its logins takes the place of one of them.
    ASSERT_TRUE(pool(8));
    int a1 = open(A, true), a2 = open(A, true), a3 = open(A, true);
    int a4 = open(A);
    sess_poll_all();
    EXPECT_TRUE(closed(a1) || closed(a2) || closed(a3));
    EXPECT_FALSE(closed(a4));
    g_node_time = 0;
}

// An address at its three logins whose clients have closed their ends, as
// a NAT's users making a round of several services at once do as soon as
// each answered: a busy node takes the round's connections in one pass,
// before the sessions' own passes read those closes. One more of its
// logins takes the place of one that has nothing left to read; one that
// closed after sending a line (read by its next pass) is a login under way
// and keeps the address at its bound.
TEST_F(LoginTest, AnAddresssDoorsWhoseClientsClosedMakeRoomForItsNextLogin) {
    constexpr uint32_t NAT = 0x2C600001;
    const struct {
        const char* name;
        const char* unread; // what each client sent before it closed, null for nothing
        bool admitted;
    } cases[] = {
        {"closed with nothing sent", nullptr, true},
        {"closed after a line", "q8rtn\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool(8));
        g_node_time = 1000;
        int h[3];
        for (int& handle : h) {
            g_node_time++;
            ASSERT_NE(connect(SV_TELN, NAT, &handle), nullptr);
        }
        for (int handle : h) {
            FakeTransport::conns[handle].link_state = LS_FAR_CLOSED;
            if (c.unread) FakeTransport::conns[handle].input.push_back(c.unread);
        }
        g_node_time++;
        int next = -1;
        EXPECT_EQ(connect(SV_TELN, NAT, &next) != nullptr, c.admitted);
        int closed = 0;
        for (int handle : h)
            closed += FakeTransport::conns[handle].closes > 0;
        EXPECT_EQ(closed, c.admitted ? 1 : 0);
    }
    g_node_time = 0;
}

// A NAT's users open several logins at once (telnet, mail, files, MQTT);
// a busy node takes them in one pass and starts the first three before any
// client could read its greeting and leave. The others wait unread, with
// no session, for one of the address's three to end, rather than being
// refused at once; a few of an address at most, and those whose time is up
// or whose client went are closed.
TEST_F(LoginTest, AnAddresssLoginsBeyondItsThreeWaitAMomentForRoom) {
    constexpr uint32_t NAT = 0x2C600001;
    const struct {
        const char* name;
        bool first_leave;   // the first three read their greeting and close
        bool waiter_leaves; // the waiting ones close before there is room
        int greeted;        // of the two beyond the three
    } cases[] = {
        {"the first three leave", true, false, 2},
        {"the first three stay at the prompt", false, false, 0},
        {"the waiting ones leave", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool(16));
        g_node_time = 1000;
        uint32_t now_ms = 5000;
        timer_init_clock_at(now_ms);
        auto run = [&](uint32_t ms) {
            for (uint32_t step = 0; step < ms; step += 55) {
                now_ms += 55;
                timer_poll_at(now_ms);
                sess_poll_all();
            }
        };
        int first[3], beyond[2];
        for (int& h : first)
            ASSERT_NE(accept(SV_TELN, NAT, &h), nullptr);
        for (int& h : beyond) {
            h = FakeTransport::add("peer:1024");
            FakeTransport::conns[h].remote_ip = NAT;
            EXPECT_EQ(transport_session_start(SV_TELN, SK_TCP, h), 0) << "it waits: not refused";
            EXPECT_EQ(FakeTransport::conns[h].closes, 0);
            EXPECT_EQ(FakeTransport::conns[h].sent, "") << "nobody reads it yet";
        }
        EXPECT_EQ(login_wait_count(), 2);
        if (c.first_leave)
            for (int h : first)
                FakeTransport::conns[h].link_state = LS_FAR_CLOSED;
        if (c.waiter_leaves)
            for (int h : beyond)
                FakeTransport::conns[h].link_state = LS_FAR_CLOSED;
        run(4800);
        int greeted = 0;
        for (int h : beyond) {
            greeted += FakeTransport::conns[h].sent.find("Callsign") != std::string::npos;
            EXPECT_EQ(FakeTransport::conns[h].closes, c.waiter_leaves ? 1 : 0)
                << "closed only when its client went";
        }
        EXPECT_EQ(greeted, c.greeted);
        run(400);
        EXPECT_EQ(login_wait_count(), 0);
        for (int h : beyond)
            EXPECT_EQ(FakeTransport::conns[h].closes, c.greeted ? 0 : 1)
                << "refused once its time is up";
        if (!c.first_leave && !c.waiter_leaves) {
            EXPECT_NE(std::string(g_ids_last_event).find("too many sessions logging in"),
                      std::string::npos);
        }
    }
    g_node_time = 0;
}

// A held connection whose record its transport gave up (the own stack's
// table made room) leaves its handle free for another connection: that
// one is the newcomer, and nothing of the held one may start on it.
TEST_F(LoginTest, AHandleGivenToANewConnectionIsNoLongerHeld) {
    constexpr uint32_t NAT = 0x2C600001, OTHER = 0x2C610001;
    ASSERT_TRUE(pool(16));
    g_node_time = 1000;
    for (int k = 0; k < 3; k++)
        ASSERT_NE(accept(SV_TELN, NAT), nullptr);
    int h = FakeTransport::add("peer:1024");
    FakeTransport::conns[h].remote_ip = NAT;
    ASSERT_EQ(transport_session_start(SV_TELN, SK_TCP, h), 0);
    ASSERT_EQ(login_wait_count(), 1);
    // The same handle, now another address's connection.
    FakeTransport::conns[h] = FakeConn{};
    FakeTransport::conns[h].used = true;
    FakeTransport::conns[h].remote_ip = OTHER;
    ASSERT_EQ(transport_session_start(SV_TELN, SK_TCP, h), 0);
    EXPECT_EQ(login_wait_count(), 0);
    int sessions = 0;
    for (Session* s = g_sessions; s; s = list_next(s))
        sessions += s->kind != KD_DEAD && s->uplink.handle == h;
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(FakeTransport::conns[h].closes, 0);
    g_node_time = 0;
}

// However many an address opens, only a few wait; beyond them one is
// refused at once, as are those of any address when many wait in all.
TEST_F(LoginTest, OnlyAFewOfAnAddresssLoginsWait) {
    ASSERT_TRUE(pool(250));
    g_node_time = 1000;
    // Whether the session layer took the connection (began it or holds it).
    auto opens = [](uint32_t ip) {
        int h = FakeTransport::add("peer:1024");
        FakeTransport::conns[h].remote_ip = ip;
        return transport_session_start(SV_TELN, SK_TCP, h) == 0;
    };
    // Twelve addresses of as many /24s, each with three at the prompt.
    for (uint32_t i = 0; i < 12; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_TRUE(opens(0x2C600001 + (i << 8)));
    int waiting = 0;
    for (uint32_t i = 0; i < 12; i++)
        for (int k = 0; k < 4; k++) {
            bool taken = opens(0x2C600001 + (i << 8));
            EXPECT_EQ(taken, k < 3 && i * 3 + k < 32) << i << " " << k;
            waiting += taken;
        }
    EXPECT_EQ(waiting, 32);
    EXPECT_EQ(login_wait_count(), 32);
    sess_shutdown();
    EXPECT_EQ(login_wait_count(), 0);
    int closed = 0;
    for (const FakeConn& c : FakeTransport::conns)
        closed += c.closes > 0;
    EXPECT_EQ(closed, 36 + 32) << "those waiting are closed with the sessions";
    g_node_time = 0;
}

// An address at its three logins gets no fourth by closing (or resetting)
// a connection of its own to a service without a login: only one of its
// logins not done makes room for the next.
TEST_F(LoginTest, AClosedConnectionWithoutALoginMakesNoRoomForAnAddresssLogin) {
    constexpr uint32_t A = 0x2C600001;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "the echo connection reset" : "the echo connection closed");
        ASSERT_TRUE(pool(8));
        g_node_time = 1000;
        int h[3];
        for (int& handle : h)
            ASSERT_NE(connect(SV_TELN, A, &handle), nullptr);
        int echo = FakeTransport::add("peer:1024");
        FakeTransport::conns[echo].remote_ip = A;
        ASSERT_EQ(transport_session_start(SV_ECHO, SK_TCP, echo), 0);
        if (reset)
            FakeTransport::conns[echo].failed = true;
        else
            FakeTransport::conns[echo].link_state = LS_FAR_CLOSED;
        int next = -1;
        EXPECT_EQ(connect(SV_TELN, A, &next), nullptr);
        for (int handle : h)
            EXPECT_EQ(FakeTransport::conns[handle].closes, 0);
    }
    g_node_time = 0;
}

// The web port's CONNECT local:23 turns a connection into a telnet login:
// it is one more login of its address like any other, or an address at its
// three got as many more as it opened web connections.
TEST_F(LoginTest, ATelnetLoginThroughTheWebPortIsHeldToItsAddresssThree) {
    constexpr uint32_t A = 0x2C600001;
    web_init();
    const struct {
        int doors; // telnet logins not done of the address before
        bool prompted;
    } cases[] = {{2, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doors);
        ASSERT_TRUE(pool(16));
        g_node_time = 1000;
        std::vector<int> h(c.doors);
        for (int& handle : h)
            ASSERT_NE(connect(SV_TELN, A, &handle), nullptr);
        int web = -1;
        ASSERT_NE(accept(SV_HTTP, A, &web), nullptr);
        std::string got = bytes(web, "CONNECT local:23 HTTP/1.0\r\n\r\n");
        EXPECT_EQ(got.find("Callsign") != std::string::npos, c.prompted) << got;
        for (int handle : h)
            EXPECT_EQ(FakeTransport::conns[handle].closes, 0);
        // Let in or not, the address holds three: one more is refused.
        int next = -1;
        EXPECT_EQ(connect(SV_TELN, A, &next), nullptr);
    }
    g_node_time = 0;
}

namespace {
// A service whose sessions wait for their client to log in, as the mail,
// file and chat servers do: the first line "login" logs in.
int awaiting_poll(Session* s, void*) {
    if (sess_getline(s) >= 0 && std::string(s->line) == "login") sess_login_done(s);
    return SESS_POLL_KEEP;
}
int awaiting_start(Session*, int, const StreamStatus*) {
    return KD_SMTP;
}
} // namespace

// The sessions of every service that waits for a login count in the same
// share and give way the same, and those not logged in by LOGINTIME end.
TEST_F(LoginTest, EveryServicesSessionsNotLoggedInShareTheLimits) {
    // A number no row of the program holds.
    SessServiceEntry k_awaiting = {0, awaiting_start, awaiting_poll, nullptr};
    while (sess_service_find(k_awaiting.service) ||
           sess_service_begins_with_login(k_awaiting.service))
        k_awaiting.service++;
    const int service = k_awaiting.service;
    ASSERT_LT(service, SV_APPL_BASE);
    ASSERT_EQ(sess_service_register(&k_awaiting), 0);
    sess_service_awaits_login(service);
    int first, second, third;
    Session* s1 = connect(service, PUBLIC, &first);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(connect(service, PUBLIC, &second), nullptr);
    ASSERT_NE(connect(SV_TELN, PUBLIC, &third), nullptr);
    // All three are typing: none of them gives way to one more of theirs.
    type(first, "hello");
    type(second, "hello");
    type(third, "q8rtn");
    EXPECT_EQ(connect(service, PUBLIC), nullptr) << "three from one address, whatever the service";
    EXPECT_EQ(connect(SV_TELN, PUBLIC), nullptr);
    // One logs in: it no longer counts and no longer has a login time.
    type(first, "login");
    EXPECT_FALSE(sess_awaits_login(s1));
    int early, late;
    ASSERT_NE(connect(service, PUBLIC, &early), nullptr);
    ASSERT_NE(connect(service, PUBLIC + 0x100, &late), nullptr);
    // The share full, the one that has sent nothing and waited longest
    // gives way to a newcomer, whatever its service.
    ASSERT_NE(connect(SV_TELN, PUBLIC + 0x200), nullptr);
    sess_poll_all();
    EXPECT_GT(FakeTransport::conns[early].closes, 0);
    EXPECT_EQ(FakeTransport::conns[second].closes, 0);
    EXPECT_EQ(FakeTransport::conns[first].closes, 0);
    // LOGINTIME: those not logged in end, the one logged in stays.
    g_node_time += g_cfg.login_time - 1;
    sess_poll_all();
    EXPECT_EQ(FakeTransport::conns[late].closes, 0);
    g_node_time += 1;
    for (int i = 0; i < 3; i++)
        sess_poll_all();
    int live = 0;
    for (Session* s = g_sessions; s; s = list_next(s))
        live++;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(FakeTransport::conns[first].closes, 0);
    EXPECT_GT(FakeTransport::conns[late].closes, 0);
    sess_service_unregister(&k_awaiting);
    EXPECT_FALSE(sess_service_begins_with_login(service));
    g_node_time = 0;
}

// Connections accepted from a listener that have sent nothing hold the
// doors as logins do, whatever the service: they share half the pool (four
// records here) and give way to a newcomer, a byte sent takes one out of
// the share, ones made a moment ago go last, and a newcomer that needs no
// login is never refused (a browser's connections at once from one address).
TEST_F(LoginTest, SilentConnectionsOfAnyServiceShareTheDoors) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    g_node_time = 1000;
    auto arrive = [](uint32_t ip) {
        int h = FakeTransport::add("peer:1024");
        FakeTransport::conns[h].remote_ip = ip;
        return transport_session_start(SV_ECHO, SK_TCP, h) == 0 ? h : -1;
    };
    int talker = arrive(PUBLIC), oldest = arrive(PUBLIC + 0x100);
    ASSERT_GE(talker, 0);
    ASSERT_GE(oldest, 0);
    type(talker, "hello");
    g_node_time += 5;
    int second = arrive(PUBLIC + 0x200), third = arrive(PUBLIC + 0x300);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    g_node_time += 5;
    // Four silent ones once the first of these is in (the talker is out).
    int burst[3];
    for (int& h : burst) {
        h = arrive(PUBLIC + 0x400);
        ASSERT_GE(h, 0) << "a newcomer without a login is never refused";
    }
    sess_poll_all();
    EXPECT_EQ(FakeTransport::conns[talker].closes, 0) << "it sent a byte";
    EXPECT_GT(FakeTransport::conns[oldest].closes, 0)
        << "the silent one waiting longest goes first";
    EXPECT_GT(FakeTransport::conns[second].closes, 0);
    EXPECT_EQ(FakeTransport::conns[third].closes, 0);
    for (int h : burst)
        EXPECT_EQ(FakeTransport::conns[h].closes, 0) << "made a moment ago: they go last";
    // Sessions the node opened itself are nobody's silent connections.
    int mine = FakeTransport::add("peer:1024");
    FakeTransport::conns[mine].remote_ip = PUBLIC + 0x500;
    ASSERT_NE(sess_create(SV_ECHO, SK_TCP, mine), nullptr);
    g_node_time += 5;
    ASSERT_GE(arrive(PUBLIC + 0x600), 0);
    sess_poll_all();
    EXPECT_EQ(FakeTransport::conns[mine].closes, 0);
    // No longer new, the burst is not kept before the one waiting longest.
    EXPECT_GT(FakeTransport::conns[third].closes, 0);
    for (int h : burst)
        EXPECT_EQ(FakeTransport::conns[h].closes, 0);
    g_node_time = 0;
}

// A browser opens its connections to a host at once, and sends its request
// on each a moment later: the node takes them all in one pass first. None
// of them may push out another of the burst, even beyond the /24's part
// (five at MAXSESSIONS 20), but a /24 gets only a burst's worth beyond it:
// one more newcomer then makes the oldest go.
TEST_F(LoginTest, ABrowsersBurstOfConnectionsLosesNone) {
    struct Case {
        int burst;
        bool spread; // from as many addresses of the /24, else from one
        int closed;
    };
    for (const Case& c : {Case{6, false, 0}, Case{11, true, 0}, Case{12, true, 1}}) {
        ASSERT_TRUE(pool(20));
        g_node_time = 1000;
        std::vector<int> conns;
        for (int i = 0; i < c.burst; i++) {
            int h = FakeTransport::add("peer:1024");
            FakeTransport::conns[h].remote_ip = PUBLIC + (c.spread ? i : 0);
            ASSERT_EQ(transport_session_start(SV_ECHO, SK_TCP, h), 0);
            conns.push_back(h);
        }
        sess_poll_all();
        int closed = 0;
        for (int h : conns)
            closed += !still_open(h);
        EXPECT_EQ(closed, c.closed) << c.burst << " at once";
        if (c.closed) {
            EXPECT_FALSE(still_open(conns[0])) << "the oldest goes";
        }
    }
    g_node_time = 0;
}

// Silent connections opened faster than they age (a flood that keeps every
// one of its doors just come) may hold a burst's worth beyond their /24's
// part, but not the share of the others: with the share so full, every
// login from elsewhere would push out the quiet one waiting longest (a
// first-time user still reading the prompt) before any of the flood's. And
// spread over /24s, such a flood holds no more than a burst beyond the
// share: a burst beyond each /24's part filled the pool.
TEST_F(LoginTest, AFloodOfJustComeConnectionsKeepsNobodyAtThePromptOut) {
    auto flood = [&](const std::vector<uint32_t>& from, int n) {
        for (int i = 0; i < n; i++)
            accept(SV_ECHO, from[i % from.size()]);
        sess_poll_all();
    };
    auto doors = [] {
        int n = 0;
        for (Session* s = g_sessions; s; s = list_next(s))
            n += s->kind != KD_DEAD && s->uplink.bytes_received == 0;
        return n;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> flood;
    };
    const Case cases[] = {
        {"one address", {PUBLIC + 0x0a}},
        {"three addresses of a /24", {PUBLIC + 0x0a, PUBLIC + 0x0b, PUBLIC + 0x0c}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool(20));
        g_node_time = 1000;
        int user = -1;
        ASSERT_NE(accept(SV_TELN, PUBLIC + 0x20005, &user), nullptr);
        flood(c.flood, 12);
        ASSERT_NE(accept(SV_TELN, PUBLIC + 0x30007), nullptr) << "a fast login from elsewhere";
        sess_poll_all();
        EXPECT_TRUE(still_open(user)) << "the flood's doors beyond its part go first";
    }
    ASSERT_TRUE(pool(20));
    g_node_time = 1000;
    for (uint32_t net : {PUBLIC, PUBLIC + 0x100, PUBLIC + 0x200})
        flood({net, net + 1, net + 2}, 12);
    EXPECT_LE(doors(), 10 + 6) << "the share and a burst beyond it, of a pool of 20";
    g_node_time = 0;
}

// The whole pool taken, a stranger's one-shot session idle both ways for
// a minute gives way to a newcomer, the /24 holding most of them first, an
// anonymous one from a regular's address (it logged in with a password)
// last; one in use, the regular's login and the node's own ground's never
// do. With none idle left, a stranger's silent prompt makes room, as when
// the share is full.
TEST_F(LoginTest, IdleStrangersGiveWayWhenThePoolIsFull) {
    // Six anonymous sessions of strangers at most; the node's own ground
    // fills the rest.
    ASSERT_TRUE(pool(12));
    g_node_time = 1000;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(connect(SV_ECHO, 0x7F000001), nullptr);
    constexpr uint32_t KNOWN = 0x2C500001, NET = 0x2C700001;
    int h;
    Session* regular = accept(SV_TELN, KNOWN, &h);
    ASSERT_NE(regular, nullptr);
    type(h, "q8rtn");
    type(h, "userpw");
    ASSERT_FALSE(sess_awaits_login(regular));
    struct Holder {
        uint32_t ip;
        int h;
    };
    std::vector<Holder> holders = {{NET, 0},        {NET + 1, 0},    {NET + 2, 0},   {KNOWN, 0},
                                   {0x7F000001, 0}, {0x2C800001, 0}, {0x2C900001, 0}};
    for (Holder& x : holders) {
        ASSERT_NE(accept(SV_ECHO, x.ip, &x.h), nullptr) << std::hex << x.ip;
        type(x.h, "hello");
    }
    EXPECT_EQ(connect(SV_TELN, 0x2CA00001), nullptr) << "the pool is full and nobody idle";
    g_node_time += 61;
    type(holders[6].h, "still here");
    Session* late = connect(SV_TELN, 0x2CA00001);
    ASSERT_NE(late, nullptr) << "an idle stranger made room";
    int gone = 0;
    for (const Holder& x : holders)
        gone += FakeTransport::conns[x.h].closes > 0;
    EXPECT_EQ(gone, 1);
    EXPECT_GT(FakeTransport::conns[holders[0].h].closes +
                  FakeTransport::conns[holders[1].h].closes +
                  FakeTransport::conns[holders[2].h].closes,
              0)
        << "the /24 holding the most";
    // The rest are the regular's, loopback's, one in use, and one idle
    // stranger's, which goes next.
    ASSERT_NE(connect(SV_TELN, 0x2CB00001), nullptr);
    ASSERT_NE(connect(SV_TELN, 0x2CC00001), nullptr);
    ASSERT_NE(connect(SV_TELN, 0x2CD00001), nullptr);
    for (int i : {3, 4, 6})
        EXPECT_EQ(FakeTransport::conns[holders[i].h].closes, 0) << i;
    // The regular's address's anonymous session goes after every
    // stranger's; the regular's own login never does.
    ASSERT_NE(connect(SV_ECHO, 0x2CE00001), nullptr);
    EXPECT_GT(FakeTransport::conns[holders[3].h].closes, 0);
    // Nobody idle is left: the oldest of the strangers' silent prompts.
    Session* prompt = nullptr;
    for (Session* s = g_sessions; s && !prompt; s = list_next(s))
        if (s->kind == KD_LOG1) prompt = s;
    ASSERT_NE(prompt, nullptr);
    const int oldest = prompt->uplink.handle;
    ASSERT_NE(connect(SV_ECHO, 0x2CF00001), nullptr);
    EXPECT_GT(FakeTransport::conns[oldest].closes, 0);
    for (int i : {4, 6})
        EXPECT_EQ(FakeTransport::conns[holders[i].h].closes, 0) << i;
    EXPECT_NE(regular->kind, KD_DEAD);
    g_node_time = 0;
}

// A user who logged in with a password stays while reading for however
// long: the session remembers the login, where its address counts as
// known for an hour only. And the anonymous idle sessions of an address
// that logged in do give way: one account holder does not keep the pool.
TEST_F(LoginTest, ALoggedInUserNeverGivesWayAsIdle) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    constexpr uint32_t KNOWN = 0x2C500001;
    int h = -1;
    auto log_in = [this, &h](uint32_t ip) {
        Session* s = accept(SV_TELN, ip, &h);
        EXPECT_NE(s, nullptr);
        if (!s) return s;
        type(h, "q8rtn");
        type(h, "userpw");
        EXPECT_FALSE(sess_awaits_login(s));
        return s;
    };
    // Newcomers (each from an address of its own) while one gets a record.
    auto newcomers = [this](uint32_t first) {
        int in = 0;
        while (in < 16 && connect(SV_ECHO, first + (static_cast<uint32_t>(in) << 8)))
            in++;
        return in;
    };

    // Logged in more than the hour the address stays known, then idle for
    // a minute in a pool of idle strangers: they make room, the user stays.
    g_node_time = 1000;
    Session* reader = log_in(KNOWN);
    ASSERT_NE(reader, nullptr);
    const int reader_h = h;
    for (int minutes = 0; minutes < 60; minutes += 10) {
        g_node_time += 600;
        type(reader_h, "");
    }
    for (uint32_t i = 1; i <= 7; i++) {
        ASSERT_NE(accept(SV_ECHO, 0x2C000001 + (i << 16), &h), nullptr) << i;
        type(h, "hello");
    }
    g_node_time += 5;
    type(reader_h, "");
    g_node_time += 61;
    ASSERT_EQ(FakeTransport::conns[reader_h].closes, 0);
    EXPECT_EQ(newcomers(0x2CA00001), 7) << "each idle stranger made room";
    EXPECT_EQ(FakeTransport::conns[reader_h].closes, 0);

    // One address that logged in holds the rest of the pool with idle
    // anonymous sessions beside its user's (loopback holds the other half).
    sess_shutdown();
    g_cfg.max_sessions = 8;
    ASSERT_EQ(sess_pool_init(), 0);
    login_throttle_clear();
    reader = log_in(KNOWN);
    ASSERT_NE(reader, nullptr);
    std::vector<int> idle(3);
    for (int& one : idle) {
        ASSERT_NE(accept(SV_ECHO, KNOWN, &one), nullptr);
        type(one, "hello");
    }
    for (int i = 0; i < 4; i++)
        ASSERT_NE(connect(SV_ECHO, 0x7F000001), nullptr);
    g_node_time += 61;
    EXPECT_EQ(newcomers(0x2CB00001), 3);
    for (int one : idle)
        EXPECT_GT(FakeTransport::conns[one].closes, 0);
    EXPECT_EQ(FakeTransport::conns[h].closes, 0) << "the user";
    g_node_time = 0;
}

// Anonymous sessions (of a service without a login) that send a byte now
// and then hold at most half the pool (four records here): those beyond it
// are refused at their first byte. However quiet they are, they keep their
// places while logins come, which find the other half and make room among
// themselves at the prompt. A session the node opened never gives way.
TEST_F(LoginTest, AnonymousSessionsKeepTheirHalfAndLoginsTheOther) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    g_node_time = 1000;
    // The node's own link to a stranger's address, silent for an hour.
    int mine = FakeTransport::add("peer:1024");
    FakeTransport::conns[mine].remote_ip = 0x2C100001;
    ASSERT_NE(sess_create(SV_ECHO, SK_TCP, mine), nullptr);
    type(mine, "hello");
    g_node_time += 120;
    std::vector<int> holders(7);
    for (size_t i = 0; i < holders.size(); i++) {
        ASSERT_NE(accept(SV_ECHO, 0x2C200001 + (static_cast<uint32_t>(i) << 8), &holders[i]),
                  nullptr);
        type(holders[i], "hello");
        EXPECT_EQ(FakeTransport::conns[holders[i]].closes, i < 4 ? 0 : 1) << i;
    }
    g_node_time += 30;
    for (size_t i = 0; i < 4; i++)
        if (i != 2) type(holders[i], "x"); // a byte within the minute
    // Logins, two seconds apart: three find room, the others take the
    // places of the oldest at the prompt.
    std::vector<int> logins;
    for (uint32_t ip = 0x2CC00001; ip < 0x2CC00801; ip += 0x100) {
        g_node_time += 2;
        int h = -1;
        EXPECT_NE(connect(SV_TELN, ip, &h), nullptr) << std::hex << ip;
        logins.push_back(h);
    }
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(FakeTransport::conns[holders[i]].closes, 0) << i;
    for (size_t i = 0; i < logins.size(); i++)
        EXPECT_EQ(FakeTransport::conns[logins[i]].closes, i < 5 ? 1 : 0) << i;
    EXPECT_EQ(FakeTransport::conns[mine].closes, 0) << "the node's own";
    g_node_time = 0;
}

namespace {
// A service registered for one test, under a number no row of the program
// holds; with awaits_login, its sessions begin before a login.
struct TestService {
    SessServiceEntry row;
    TestService(SessServiceEntry r, bool awaits_login) : row(r) {
        while (sess_service_find(row.service) || sess_service_begins_with_login(row.service))
            row.service++;
        EXPECT_LT(row.service, SV_APPL_BASE);
        EXPECT_EQ(sess_service_register(&row), 0);
        if (awaits_login) sess_service_awaits_login(row.service);
    }
    ~TestService() { sess_service_unregister(&row); }
};
} // namespace

// Nobody at work gives way, however quiet and however full the pool: users
// of a service people stay in (as chat and MQTT are) quiet for two minutes
// and for 35 s, users of a one-shot service (echo) who sent a byte within
// the minute, a user who logged in with a password. Newcomers take the
// places of strangers' silent prompts meanwhile, and that of a one-shot
// session once nothing has gone over it for a minute.
TEST_F(LoginTest, NoSessionAtWorkGivesWay) {
    ASSERT_EQ(g_cfg.max_sessions, 8); // four anonymous sessions at most
    TestService stay({0, awaiting_start, awaiting_poll, nullptr}, true);
    g_node_time = 1000;
    const int reader = logged_in_user(0x2C500001);
    struct User {
        const char* name;
        uint32_t ip;
        int service;
        const char* first;
        int32_t quiet; // seconds before the newcomers come
        int h;
    } users[] = {
        {"stays in, quiet two minutes", 0x2C100001, stay.row.service, "login", 120, -1},
        {"stays in, quiet 35 s", 0x2C110001, stay.row.service, "login", 35, -1},
        {"one-shot, quiet 45 s", 0x2C120001, SV_ECHO, "x", 45, -1},
        {"one-shot, a byte now", 0x2C130001, SV_ECHO, "x", 0, -1},
    };
    for (User& u : users) {
        ASSERT_NE(accept(u.service, u.ip, &u.h), nullptr) << u.name;
        type(u.h, u.first);
    }
    for (int32_t t = 1; t <= 120; t++) {
        g_node_time++;
        for (const User& u : users)
            if (t == 120 - u.quiet && u.quiet < 120) type(u.h, "x");
    }
    // Eight newcomers at the prompt, a second apart: three find room, the
    // others take the places of the oldest of them.
    std::vector<int> prompts;
    for (uint32_t i = 0; i < 8; i++) {
        g_node_time++;
        int h;
        ASSERT_NE(connect(SV_TELN, 0x2C800001 + (i << 8), &h), nullptr) << i;
        prompts.push_back(h);
        for (const User& u : users)
            EXPECT_TRUE(still_open(u.h)) << u.name << ", newcomer " << i;
        EXPECT_TRUE(still_open(reader)) << i;
    }
    for (size_t i = 0; i < prompts.size(); i++)
        EXPECT_EQ(still_open(prompts[i]), i >= 5) << i;
    // Nothing has gone over the one-shot session for a minute: it goes
    // before a prompt, and the others stay.
    g_node_time = 1000 + 120 - 45 + 60;
    ASSERT_NE(connect(SV_TELN, 0x2C900001), nullptr);
    EXPECT_FALSE(still_open(users[2].h));
    for (const User& u : {users[0], users[1], users[3]})
        EXPECT_TRUE(still_open(u.h)) << u.name;
    for (size_t i = 5; i < prompts.size(); i++)
        EXPECT_TRUE(still_open(prompts[i])) << i;
    EXPECT_TRUE(still_open(reader));
    g_node_time = 0;
}

// Strangers' anonymous sessions hold at most half the pool, one address
// eight of it (a browser's six connections and a couple more) and one /24
// half of it: addresses that keep theirs busy with a byte a second keep no
// login out. One beyond its part is refused at its first byte, unless a
// one-shot session over which nothing has gone for a minute gives way.
TEST_F(LoginTest, AnonymousSessionsHoldHalfThePool) {
    ASSERT_TRUE(pool(40)); // twenty anonymous at most
    g_node_time = 1000;
    struct Wave {
        uint32_t ip;
        int tries, kept;
    } waves[] = {
        {0x2C100001, 10, 8}, // the address's part
        {0x2C100002, 4, 2},  // the /24's part
        {0x2C200001, 10, 8},
        {0x2C300001, 10, 2}, // the half
    };
    std::vector<int> busy;
    for (const Wave& w : waves) {
        int kept = 0;
        for (int i = 0; i < w.tries; i++) {
            int h;
            ASSERT_NE(accept(SV_ECHO, w.ip, &h), nullptr) << std::hex << w.ip << " " << i;
            type(h, "x");
            if (still_open(h)) {
                kept++;
                busy.push_back(h);
            }
        }
        EXPECT_EQ(kept, w.kept) << std::hex << w.ip;
    }
    // Twenty logins from addresses of their own, a second apart, while the
    // anonymous sessions send a byte each second.
    int in = 0;
    for (uint32_t i = 0; i < 20; i++) {
        g_node_time++;
        for (int h : busy)
            type(h, "x");
        int h;
        if (accept(SV_TELN, 0x2C400001 + (i << 8), &h)) {
            type(h, "q8rtn");
            bool ok = type(h, "userpw").find("Ok") != std::string::npos;
            type(h, "?"); // a command once in
            in += ok && still_open(h);
            FakeTransport::conns[h].link_state = LS_NONE; // and leaves
        }
    }
    EXPECT_EQ(in, 20);
    // A host program's login too (RHP "auth", its first bytes).
    int program;
    ASSERT_NE(accept(SV_RHPC, 0x2C600001, &program), nullptr);
    const std::string auth = R"({"type": "auth", "user": "Q8RTN", "pass": "userpw"})";
    const char length[2] = {static_cast<char>(auth.size() >> 8), static_cast<char>(auth.size())};
    EXPECT_NE(type(program, std::string(length, 2) + auth).find("\"errCode\": 0"),
              std::string::npos);
    EXPECT_TRUE(still_open(program));
    for (int h : busy)
        EXPECT_TRUE(still_open(h));
    // Idle a minute: one of them gives way to a newcomer's first byte.
    g_node_time += 61;
    int late;
    ASSERT_NE(accept(SV_ECHO, 0x2C500001, &late), nullptr);
    type(late, "x");
    EXPECT_TRUE(still_open(late));
    int gone = 0;
    for (int h : busy)
        gone += !still_open(h);
    EXPECT_EQ(gone, 1);
    g_node_time = 0;
}

// A full pool is a full share: more than half of it logged in and
// strangers' silent prompts holding the rest, a newcomer takes the place
// of one of those as when the share is full, a stranger's before a
// regular's, the oldest first; so does a session the node makes for a
// user without an address (a web terminal's).
TEST_F(LoginTest, AFullPoolIsAFullShare) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    g_node_time = 1000;
    // Five users (an account holds at most four sessions here).
    WorkDir::write("USERPASS.SYS", "Q1AAA pw1\nQ1AAB pw2\n");
    for (uint32_t i = 1; i <= 5; i++)
        logged_in_user(0x2C000001 + (i << 16), i % 2 ? "q1aaa" : "q1aab", i % 2 ? "pw1" : "pw2");
    auto prompt = [this](uint32_t ip) {
        g_node_time++;
        int h = -1;
        EXPECT_NE(connect(SV_TELN, ip, &h), nullptr) << std::hex << ip;
        return h;
    };
    const int regulars = prompt(0x2C010001);
    const int first = prompt(0x2C600001), second = prompt(0x2C700001);
    const struct {
        const char* who;
        uint32_t ip; // 0: a web terminal's
        int gone;
    } steps[] = {
        {"from a regular's address", 0x2C020001, first},
        {"first-time", 0x2C800001, second},
        {"first-time", 0x2C900001, -1}, // the one before, a stranger's
        {"a web terminal", 0, -1},
    };
    std::vector<int> newcomers;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.who);
        g_node_time++;
        int h = FakeTransport::add("peer:1024");
        FakeTransport::conns[h].remote_ip = step.ip;
        // A connection a listener took, or a session the node makes.
        if (step.ip) {
            ASSERT_EQ(transport_session_start(SV_TELN, SK_TCP, h), 0);
        } else {
            ASSERT_NE(sess_create(SV_HTRM, SK_TCP, h), nullptr);
        }
        if (step.gone >= 0) {
            EXPECT_FALSE(still_open(step.gone));
        }
        newcomers.push_back(h);
    }
    EXPECT_FALSE(still_open(newcomers[1])) << "the first-time newcomer";
    EXPECT_FALSE(still_open(newcomers[2]));
    EXPECT_TRUE(still_open(newcomers[0])) << "from a regular's address";
    EXPECT_TRUE(still_open(regulars));
    g_node_time = 0;
}

// A co-user at a user's own address who opens again at once whatever of
// its is closed keeps the address's other users out no longer than the
// share's time, however quickly they log in with passwords: the mark of
// the address as having given way stays, so the co-user's connections
// opened then count as opened again, whether they stay silent or send a
// byte each as they come (typing, for all the node can tell).
TEST_F(LoginTest, ACoUsersReopensStayMarkedWhenAnotherUserThereLogsIn) {
    for (bool byte : {false, true}) {
        SCOPED_TRACE(byte ? "the co-user sends a byte on each" : "the co-user stays silent");
        sess_shutdown();
        g_cfg.max_sessions = 8;
        ASSERT_EQ(sess_pool_init(), 0);
        login_throttle_clear();
        g_node_time = 1000;
        constexpr uint32_t A = 0x2C600001;
        auto co_user_opens = [&] {
            int h = -1;
            ASSERT_NE(connect(SV_TELN, A, &h), nullptr);
            if (byte) bytes(h, "q");
        };
        for (int i = 0; i < 3; i++)
            co_user_opens();
        g_node_time += 20;
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE(round);
            // A user of the address logs in and leaves: one of the
            // co-user's still for 20 s gives way; the co-user opens it
            // again once the login is done.
            EXPECT_TRUE(logs_in_and_leaves(A));
            co_user_opens();
            g_node_time++;
        }
    }
    g_node_time = 0;
}

// A co-user in a reopen loop at a regular's address gets more logins not
// done in beside its loop than the address may hold, up to its /24's part;
// those are held at its own cost: a first-time user at another address of
// the /24, silent over the prompt, is not the one to go when the /24 is at
// its part, and the address's users still log in.
TEST_F(LoginTest, AnAddressBeyondItsBoundMakesRoomBeforeItsNeighbours) {
    for (bool byte : {false, true}) {
        SCOPED_TRACE(byte ? "the co-user sends a byte on each" : "the co-user stays silent");
        ASSERT_TRUE(pool(20)); // a share of ten, five a /24
        g_node_time = 1000;
        constexpr uint32_t A = 0x2C600001, B = 0x2C600002;
        logged_in_user(A);
        auto co_user_opens = [&] {
            int h = -1;
            if (connect(SV_TELN, A, &h) && byte) bytes(h, "q");
        };
        for (int i = 0; i < 3; i++)
            co_user_opens();
        g_node_time += 20;
        int neighbour = -1;
        ASSERT_NE(connect(SV_TELN, B, &neighbour), nullptr);
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(logs_in_and_leaves(A));
            co_user_opens(); // again, and one more than its bound
            co_user_opens();
            g_node_time++;
            EXPECT_TRUE(still_open(neighbour));
        }
    }
    g_node_time = 0;
}

// A door beyond its address's bound that gives way marks the address also
// when its user was typing: only the address's own reopen loop let it in,
// and a loop whose connections each send a byte as they come would
// otherwise lose the mark as it turns over, and the address's other users
// be refused beside its typing doors.
TEST_F(LoginTest, ATypingDoorBeyondItsAddresssBoundMarksTheAddressWhenItGoes) {
    ASSERT_TRUE(pool(20)); // a share of ten, five a /24
    g_node_time = 1000;
    constexpr uint32_t A = 0x2C600001;
    logged_in_user(A);
    std::vector<int> co_user;
    auto co_user_opens = [&] {
        int h = -1;
        if (!connect(SV_TELN, A, &h)) return false;
        bytes(h, "q");
        co_user.push_back(h);
        return true;
    };
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(co_user_opens());
    g_node_time += 20;
    ASSERT_TRUE(logs_in_and_leaves(A)); // one of the three, still for 20 s, goes
    ASSERT_TRUE(co_user_opens());       // again, marked: the loop's
    for (int h : co_user)
        if (still_open(h)) bytes(h, "q");
    ASSERT_TRUE(co_user_opens()); // beside it, and once more: five in all
    ASSERT_TRUE(co_user_opens());
    // The mark and the reopen are past; all of the co-user's type on.
    g_node_time += 21;
    for (int h : co_user)
        if (still_open(h)) bytes(h, "q");
    ASSERT_FALSE(logs_in_and_leaves(A)) << "typing, none reopened: the address is at its bound";
    // A first-time neighbour in the /24 comes: one beyond the bound goes;
    // the co-user opens it again.
    int neighbour = -1;
    ASSERT_NE(connect(SV_TELN, A + 1, &neighbour), nullptr);
    co_user_opens();
    EXPECT_TRUE(logs_in_and_leaves(A)) << "beside the loop";
    EXPECT_TRUE(still_open(neighbour));
    g_node_time = 0;
}

namespace {
// A service that opens a session of another's on behalf of its client, as
// the web server opens a terminal and a host program's connection opens
// one: the line "open" makes a telnet session on s_open_handle from within
// the pass of the session machine.
int s_open_handle = -1, s_open_service = SV_TELN;
Session* s_opened = nullptr;
bool s_opening = false, s_opener_closed_while_opening = false;
int opener_poll(Session* s, void*) {
    if (sess_getline(s) >= 0 && std::string(s->line) == "open") {
        s_opening = true;
        s_opened = sess_create(s_open_service, SK_TCP, s_open_handle);
        s_opening = false;
    }
    return SESS_POLL_KEEP;
}
void opener_close(void*) {
    if (s_opening) s_opener_closed_while_opening = true;
}
int opener_start(Session*, int, const StreamStatus*) {
    return KD_SMTP;
}
} // namespace

// A session made from within a pass of the session machine beside
// anonymous sessions quiet a few seconds: none of them is closed for it,
// least of all the session that asked for it, whose run is still under
// way.
TEST_F(LoginTest, ASessionMadeDuringAPassClosesNobodyForNothing) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    SessServiceEntry k_opener = {0, opener_start, opener_poll, opener_close};
    while (sess_service_find(k_opener.service) || sess_service_begins_with_login(k_opener.service))
        k_opener.service++;
    ASSERT_LT(k_opener.service, SV_APPL_BASE);
    ASSERT_EQ(sess_service_register(&k_opener), 0);
    struct Case {
        const char* name;
        bool opener_quietest;
    };
    for (const Case& c :
         {Case{"the opener was quiet longest", true}, Case{"another was quiet longest", false}}) {
        SCOPED_TRACE(c.name);
        sess_shutdown();
        g_cfg.max_sessions = 8;
        ASSERT_EQ(sess_pool_init(), 0);
        login_throttle_clear();
        s_opened = nullptr;
        s_opener_closed_while_opening = false;
        g_node_time = 1000;
        // Each speaks at once: a silent connection holds a door.
        int parent_h = -1;
        ASSERT_NE(accept(k_opener.service, 0x2C300001, &parent_h), nullptr);
        type(parent_h, "hello");
        std::vector<int> holders(7);
        for (size_t i = 0; i < holders.size(); i++) {
            ASSERT_NE(accept(SV_ECHO, 0x2C200001 + (static_cast<uint32_t>(i) << 8), &holders[i]),
                      nullptr);
            type(holders[i], "hello");
        }
        g_node_time += 10;
        for (size_t i = 0; i < holders.size(); i++)
            if (c.opener_quietest || i != 0) type(holders[i], "hello");
        if (!c.opener_quietest) type(parent_h, "hello");
        g_node_time += 3;
        s_open_handle = FakeTransport::add("peer:1024");
        FakeTransport::conns[s_open_handle].remote_ip = 0x2CA00001;
        type(parent_h, "open");
        int gone = FakeTransport::conns[parent_h].closes;
        for (int h : holders)
            gone += FakeTransport::conns[h].closes;
        EXPECT_FALSE(s_opener_closed_while_opening) << "closed while its own run asked";
        EXPECT_TRUE(s_opened || gone == 0) << gone << " closed, and the newcomer refused";
    }
    sess_service_unregister(&k_opener);
    g_node_time = 0;
}

// A session made from within a pass of the session machine for a user who
// logged in elsewhere (a web terminal: no address of its own) gets a place
// while strangers hold the pool, as any newcomer does: a one-shot session
// idle a minute, else a stranger's silent prompt gives way, its record
// freed at once; the session asking is never closed. While nobody may give
// way, it is refused and nobody is closed.
TEST_F(LoginTest, ASessionMadeDuringAPassGetsAPlace) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    TestService opener({0, opener_start, opener_poll, opener_close}, false);
    struct Case {
        const char* name;
        bool idle;             // the one-shot sessions idle a minute
        uint32_t prompts_from; // four prompts from addresses here on
        int gone;              // which gives way: 0 none, 1 a one-shot, 2 a prompt
    } cases[] = {
        {"strangers' prompts", false, 0x2C600001, 2},
        {"idle one-shot sessions", true, 0x2C600001, 1},
        {"nobody may give way", false, 0x7F000001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool(8));
        s_opened = nullptr;
        s_opener_closed_while_opening = false;
        g_node_time = 1000;
        int parent = -1;
        ASSERT_NE(accept(opener.row.service, 0x2C300001, &parent), nullptr);
        type(parent, "hello");
        std::vector<int> one_shot(3);
        for (size_t i = 0; i < one_shot.size(); i++) {
            ASSERT_NE(accept(SV_ECHO, 0x2C200001 + (static_cast<uint32_t>(i) << 8), &one_shot[i]),
                      nullptr);
            type(one_shot[i], "x");
        }
        g_node_time += c.idle ? 61 : 10;
        if (!c.idle)
            for (int h : one_shot)
                type(h, "x");
        std::vector<int> prompts(4);
        for (size_t i = 0; i < prompts.size(); i++) {
            uint32_t ip = c.prompts_from + (c.prompts_from == 0x7F000001 ? 0 : i << 8);
            ASSERT_NE(connect(SV_TELN, ip, &prompts[i]), nullptr) << i;
        }
        g_node_time++;
        s_open_service = SV_HTRM;
        s_open_handle = FakeTransport::add("peer:1024");
        type(parent, "open");
        s_open_service = SV_TELN;
        EXPECT_FALSE(s_opener_closed_while_opening) << "closed while its own run asked";
        EXPECT_TRUE(still_open(parent));
        int one_shot_gone = 0, prompts_gone = 0;
        for (int h : one_shot)
            one_shot_gone += !still_open(h);
        for (int h : prompts)
            prompts_gone += !still_open(h);
        EXPECT_EQ(one_shot_gone, c.gone == 1 ? 1 : 0);
        EXPECT_EQ(prompts_gone, c.gone == 2 ? 1 : 0);
        EXPECT_EQ(s_opened != nullptr, c.gone != 0);
        if (c.gone == 2) {
            EXPECT_FALSE(still_open(prompts[0])) << "the oldest";
        }
    }
    g_node_time = 0;
}

// One address holds at most half the pool (eight records here), whatever
// the service; another address and the node's own ground still get in.
TEST_F(LoginTest, OneAddressHoldsAtMostHalfThePool) {
    ASSERT_EQ(g_cfg.max_sessions, 8);
    for (int i = 0; i < 4; i++)
        ASSERT_NE(connect(SV_ECHO, PUBLIC), nullptr) << i;
    EXPECT_EQ(connect(SV_ECHO, PUBLIC), nullptr);
    EXPECT_NE(std::string(g_ids_last_event).find("too many sessions from one source"),
              std::string::npos);
    EXPECT_NE(connect(SV_ECHO, PUBLIC + 1), nullptr);
    EXPECT_NE(connect(SV_ECHO, 0x7F000001), nullptr);
}

TEST_F(LoginTest, LanguageFromLangsSys) {
    WorkDir::write("langs.sys", "; patterns\nqz* 9\nq4* x\nq8r?n 3\n* 1\n");
    struct Case {
        const char* call;
        int language;
    } cases[] = {{"q8rtn", 3}, {"q4xyz", 1}, {"qz1abc", 1}};
    for (const Case& c : cases) {
        Session s{};
        snprintf(s.uplink.name, sizeof s.uplink.name, "%s", c.call);
        s.language = 0;
        sess_language_from_file(&s);
        EXPECT_EQ(s.language, c.language) << c.call;
    }
}

// "@" typed by a logged-in session; what it printed.
std::string sysop(Session* s, const char* arg) {
    FakeConn& c = LoginTest::conn(s); // the session may let go of it
    c.sent.clear();
    std::vector<const char*> argv = {"@"};
    if (arg) argv.push_back(arg);
    CmdCtx ctx = cmd_ctx_session(s);
    cmd_sysop(ctx, static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    out_flush(ctx.out);
    return c.sent;
}

struct SysopTest : LoginTest {
    Session* user(const char* call, uint32_t ip = PUBLIC) {
        Session* s = connect(SV_ECHO, ip); // no dialogue; logged in by hand
        if (!s) return nullptr;
        s->kind = KD_CMD;
        s->level = LEVEL_USER;
        s->uplink.mode = SM_CRLF | SM_TELNET;
        snprintf(s->uplink.name, sizeof s->uplink.name, "%s", call);
        stream_flush(&s->uplink);
        return s;
    }
    // The answers of the challenge text for the password.
    static std::vector<std::string> answers(const std::string& text, const std::string& pw) {
        std::vector<std::string> rows;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string answer;
            for (int p; words >> p;)
                answer += pw.at(static_cast<size_t>(p));
            if (answer.size() == 5) rows.push_back(answer);
        }
        return rows;
    }
};

TEST_F(SysopTest, ChallengeAnsweredWithOneRowGivesSysop) {
    Session* s = user("q8rtn-2");
    ASSERT_NE(s, nullptr);
    std::string text = sysop(s, nullptr);
    ASSERT_EQ(text.substr(0, 2), "\r\n");
    auto rows = answers(text, "Sysop123");
    ASSERT_EQ(rows.size(), 5u) << text;
    EXPECT_EQ(s->level, LEVEL_USER);
    std::string row = rows[3];
    for (char& ch : row)
        ch = static_cast<char>(tolower(ch));
    EXPECT_EQ(sysop(s, row.c_str()), "Ok\r\n");
    EXPECT_EQ(s->level, LEVEL_SYSOP);
    EXPECT_EQ(sysop(s, nullptr), "Ok\r\n"); // already sysop: nothing more
}

TEST_F(SysopTest, DownlinkNameIsNoAnswer) {
    // After a CONNECT to "ABCDE" the downlink carries that name; it must
    // never count as the answer to a challenge.
    WorkDir::write("PASSWORD.SYS", "Q8RTN zyxwvutsrq\n");
    Session* s = user("Q8RTN");
    ASSERT_NE(s, nullptr);
    snprintf(s->downlink.name, sizeof s->downlink.name, "ABCDE");
    EXPECT_EQ(sysop(s, "ABCDE"), "Invalid password\r\n");
    EXPECT_EQ(s->level, LEVEL_USER);
    ASSERT_EQ(answers(sysop(s, nullptr), "zyxwvutsrq").size(), 5u);
    snprintf(s->downlink.name, sizeof s->downlink.name, "ABCDE");
    EXPECT_EQ(sysop(s, "abcde"), "Invalid password\r\n");
    EXPECT_EQ(s->level, LEVEL_USER);

    // A station without a PASSWORD.SYS entry gets no challenge at all.
    Session* other = user("Q7ABC");
    ASSERT_NE(other, nullptr);
    snprintf(other->downlink.name, sizeof other->downlink.name, "ABCDE");
    EXPECT_EQ(sysop(other, nullptr), "Error!\r\n");
    EXPECT_EQ(sysop(other, "ABCDE"), "Invalid password\r\n");
    EXPECT_EQ(sysop(other, "zyxwvutsrq"), "Invalid password\r\n");
    EXPECT_EQ(other->level, LEVEL_USER);
}

TEST_F(SysopTest, EachChallengeAnswersOnceAndANewOneReplacesIt) {
    const std::string pw = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    WorkDir::write("PASSWORD.SYS", "Q8RTN " + pw + "\n");
    Session* s = user("Q8RTN");
    ASSERT_NE(s, nullptr);
    auto first = answers(sysop(s, nullptr), pw);
    ASSERT_EQ(first.size(), 5u);
    auto second = answers(sysop(s, nullptr), pw);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(sysop(s, first[0].c_str()), "Invalid password\r\n");  // replaced
    EXPECT_EQ(sysop(s, second[0].c_str()), "Invalid password\r\n"); // spent by the wrong one
    EXPECT_EQ(s->level, LEVEL_USER);
}

TEST_F(SysopTest, WholePasswordGivesFullTrustOnlyFromTrustedAddresses) {
    // A private address is trusted only when ACCESS.SYS says so.
    struct Case {
        uint32_t ip;
        const char* access;
        int level;
    } cases[] = {{LAN, nullptr, LEVEL_SYSOP},
                 {LAN, "192.168.1.0/24 11\n", LEVEL_TRUSTED},
                 {0x7F000001, nullptr, LEVEL_TRUSTED},
                 {PUBLIC, nullptr, LEVEL_SYSOP},
                 {PUBLIC, "44.1.2.0/24 8\n", LEVEL_TRUSTED},
                 {0, nullptr, LEVEL_SYSOP}}; // no address known
    for (const Case& c : cases) {
        acl_clear();
        std::remove("ACCESS.SYS");
        if (c.access) WorkDir::write("ACCESS.SYS", c.access);
        Session* s = user("Q8RTN", c.ip);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sysop(s, "SYSOP123"), "Ok\r\n");
        EXPECT_EQ(s->level, c.level) << std::hex << c.ip;
        sess_free(s);
    }
}

TEST_F(SysopTest, ShortPasswordAndThirdFailure) {
    Session* shortpw = user("Q0SHT");
    ASSERT_NE(shortpw, nullptr);
    EXPECT_EQ(sysop(shortpw, nullptr), "\r\nError!\r\n");
    EXPECT_EQ(sysop(shortpw, "abcd"), "Ok\r\n"); // the whole password still works
    EXPECT_EQ(shortpw->level, LEVEL_SYSOP);

    Session* s = user("Q8RTN");
    ASSERT_NE(s, nullptr);
    FakeConn& c = conn(s);
    EXPECT_EQ(sysop(s, "wrong"), "Invalid password\r\n");
    EXPECT_EQ(sysop(s, "wrong"), "Invalid password\r\n");
    EXPECT_EQ(c.closes, 0);
    EXPECT_EQ(sysop(s, "wrong"), "Invalid password\r\n");
    EXPECT_EQ(c.closes, 1);
    EXPECT_EQ(s->kind, KD_DEAD);
    EXPECT_STREQ(g_ids_last_event, "Q8RTN failed '@' password challenge 3 times");
}

} // namespace
