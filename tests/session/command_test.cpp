// The command dispatcher, the node shell and the general node commands, run
// on session records over a scripted transport: what the user sees for each
// line, table-order abbreviations, access refusals, aliases, command files,
// scripts, terminal-program control lines and port watching.
#include <gtest/gtest.h>
#include "base/command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "node/cron.h"
#include "base/log.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/util.h"
#include "base/ax25_addr.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/node_identity.h"
#include "support/word_probe.h"
#include "support/words.h"

namespace {

using testsupport::Words;

struct CommandTest : ::testing::Test {
    FakeTransport ax{SK_L2};
    char saved_prompt[sizeof g_node_prompt];
    testsupport::NodeIdentity node{"Q0CALL", "NODE"};
    Session* s = nullptr;

    void SetUp() override {
        std::memcpy(saved_prompt, g_node_prompt, sizeof saved_prompt);
        std::snprintf(g_node_prompt, sizeof g_node_prompt, "\rQ0CALL:NODE} ");
        sess_shutdown();
        g_cfg.max_sessions = 40;
        g_cfg.sess_limit = 32767;
        g_node_time = 1000000;
        ASSERT_EQ(sess_pool_init(), 0);
        s = user("Q8ABC", LEVEL_USER);
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override {
        cmd_shell_stop_all();
        cmd_alias_free_all();
        g_notify_session = nullptr;
        sess_shutdown();
        port_free_all();
        std::memcpy(g_node_prompt, saved_prompt, sizeof saved_prompt);
    }

    // A session at the node prompt; its uplink reports the given port.
    static Session* user(const char* call, int level, int uplink_port = -1) {
        int h = FakeTransport::add(call);
        if (h < 0) return nullptr;
        FakeTransport::conns[h].port = uplink_port;
        Session* x = sess_create(SV_AX25, SK_L2, h);
        if (!x) return nullptr;
        x->kind = KD_CMD;
        x->level = static_cast<uint8_t>(level);
        util_strncpy(x->uplink.name, call, 9);
        return x;
    }
    static FakeConn& conn(Session* x) { return FakeTransport::conns[x->uplink.handle]; }

    // What the session's user sees for one shell line.
    std::string line(const std::string& text, Session* who = nullptr) {
        who = who ? who : s;
        conn(who).sent.clear();
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        cmd_process_line(who, buf.data());
        out_flush(sess_out(who));
        return conn(who).sent;
    }
    // What the session sees for one call of the dispatcher on a table.
    std::string exec(const CommandEntry* table, Words w, int* result = nullptr) {
        conn(s).sent.clear();
        CmdCtx ctx = cmd_ctx_session(s);
        int r = cmd_execute(ctx, table, w.argc(), w.v());
        if (result) *result = r;
        out_flush(ctx.out);
        return conn(s).sent;
    }
    std::string prompt() const { return g_node_prompt; }
};

// ---------------------------------------------------------------------------
// The dispatcher on a small table
// ---------------------------------------------------------------------------

std::vector<std::string> g_calls;
int record(CmdCtx&, int argc, char** argv) {
    std::string c = argv[0];
    for (int i = 1; i < argc; i++) c += std::string(" ") + argv[i];
    g_calls.push_back(c);
    return 0;
}

const CommandEntry k_small[] = {
    {"^hidden", 1, 31, record, "HID[den]", "A hidden row"},
    {"alpha", 1, 31, record, "AL[pha]", "First a-row"},
    {"alps", 1, 31, record, "ALPS", nullptr},
    {"!never", 1, 31, record, "NEV[er]", "Never listed"},
    {"empty", 1, 31, nullptr, "EMPTY", "No handler"},
    {"console", 1, 0x10, record, "CONS[ole]", "Console only"},
    {"sysop", 1, 0x1c, record, "SYS[op]", "Sysops"},
    {"three", 3, 31, record, "THR[ee] <a> <b>", "Needs two arguments"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

TEST_F(CommandTest, DispatcherMatchesPrefixesInTableOrderAndAnswersItsTexts) {
    struct Case {
        Words words;
        const char* shown;
        const char* called; // handler call, or null when none is expected
        int result;
    } cases[] = {
        {{"al"}, "", "al", 0},                 // first row in order wins
        {{"ALP", "x"}, "", "ALP x", 0},        // case ignored, word 0 as typed
        {{"alps"}, "", "alps", 0},
        {{"hid"}, "", "hid", 0},               // "^" is not part of the name
        {{"nev"}, "", "nev", 0},               // nor "!"
        {{"^hid"}, "", nullptr, -1},
        {{"alphabet"}, "", nullptr, -1},       // longer than the name
        {{"empty"}, "Error!\r", nullptr, 0},
        {{"cons"}, "Command is console-only\r", nullptr, 0},
        {{"sys"}, "Command needs SYSOP status\r", nullptr, 0},
        {{"three", "?"}, "Syntax: THR[ee] <a> <b>\r", nullptr, 0},
        {{"three", "-H"}, "three: Needs two arguments\r", nullptr, 0},
        {{"alps", "--help"}, "No hint available\r", nullptr, 0},
        {{"three", "a"}, "Syntax: THR[ee] <a> <b>\r", nullptr, 0},
        {{"three", "a", "?"}, "", "three a ?", 0}, // "?" only as the single argument
        {{"three", "a", "b"}, "", "three a b", 0},
        {{"*"}, "Subcommands:\r\r  alpha     alps      three     \r", nullptr, 0},
        {{"-LV"},
         "Subcommands:\r\r  alpha      First a-row\r  alps       \r  three      Needs two "
         "arguments\r",
         nullptr, 0},
        {{"zz"}, "", nullptr, -1},
    };
    for (Case& c : cases) {
        g_calls.clear();
        int r = 99;
        std::string out = exec(k_small, c.words, &r);
        SCOPED_TRACE(c.words.store[0]);
        EXPECT_EQ(out, c.shown);
        EXPECT_EQ(r, c.result);
        if (c.called) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0], c.called);
        } else {
            EXPECT_TRUE(g_calls.empty());
        }
    }
    CmdCtx none = cmd_ctx_session(nullptr);
    EXPECT_EQ(cmd_execute(none, k_small, 0, nullptr), -1);
}

TEST_F(CommandTest, AccessFollowsTheLevelAndCommandFilesUseTheirOwnBit) {
    s->level = LEVEL_SYSOP;
    g_calls.clear();
    EXPECT_EQ(exec(k_small, {"sys"}), "");
    EXPECT_EQ(exec(k_small, {"cons"}), "Command is console-only\r");
    s->level = LEVEL_CONSOLE;
    EXPECT_EQ(exec(k_small, {"cons"}), "");
    EXPECT_EQ(g_calls.size(), 2u);
    // No session: bit 0x20, which none of these rows has.
    CmdCtx file = cmd_ctx_session(nullptr);
    EXPECT_EQ(file.access_bit, CMD_ACCESS_FILE);
    Words w{"alpha"};
    g_calls.clear();
    EXPECT_EQ(cmd_execute(file, k_small, w.argc(), w.v()), 0);
    EXPECT_TRUE(g_calls.empty());
}

// ---------------------------------------------------------------------------
// The node table
// ---------------------------------------------------------------------------

TEST_F(CommandTest, NodeTableHasEveryRowAndAbbreviationsResolveInItsOrder) {
    int rows = 0;
    while (g_node_commands[rows].name) rows++;
    EXPECT_EQ(rows, CMD_NODE_ROWS);
    EXPECT_STREQ(g_node_commands[0].name, "^<");
    EXPECT_STREQ(g_node_commands[rows - 1].name, "!l3l");
    s->level = LEVEL_CONSOLE;
    struct {
        const char* typed;
        const char* syntax;
    } cases[] = {
        {"c", "C [port] <call> [V(ia) digi[,digi...]] [svc] [S[tay]]"},
        {"co", "C [port] <call> [V(ia) digi[,digi...]] [svc] [S[tay]]"},
        {"cx", "CX [port] <call> [V(ia) digi[,digi...]]"},
        {"t", "T[elnet] <host> [port]"},
        {"b", "B[ye]"},
        {"ti", "TI[me] [nodecall | hh:mm]"},
        {"tn", "TN[c] <port>"},
        {"d", "D[ate] [dd:mm:yy]"},
        {"pc", "PC[ap] [ON | OFF]"},
        {"ppp", "PPP <port> ..."},
        {"du", "DU[n] < A[dd] | D[rop] | L[ist] | LO[g] >"},
        {"sh", "SH[ell] <cmd> [args...]"},
        {"p", "P[orts]"},
        {"r",
         "R[outes] [ A[dd] | D[rop]  | L[oad] |  R[etr] |  S[tatus] | Q[ual] | T[ime] | X[tra] ] | "
         "[<callsign> <portnum>]"},
    };
    for (auto& c : cases)
        EXPECT_EQ(exec(g_node_commands, {c.typed, "?"}), std::string("Syntax: ") + c.syntax + "\r")
            << c.typed;
    EXPECT_EQ(exec(g_node_commands, {"version", "-h"}), "version: Show software version\r");
    EXPECT_EQ(exec(g_node_commands, {"reboot", "-h"}),
              "reboot: Replace the running program with ./qnwin\r");
    // Rows whose module is not in this build answer as rows without handler;
    // they still take their place in the order ("s" is STATS).
    for (const char* typed : {"axroutes"})
        EXPECT_EQ(exec(g_node_commands, {typed, "?"}), "Error!\r") << typed;
    EXPECT_EQ(exec(g_node_commands, {"s", "?"}).rfind("Syntax: S[tats] [", 0), 0u);
    // "*" and "**" at the node prompt are the "***" row, not listings.
    char saved_linked = g_cfg.enable_linked;
    g_cfg.enable_linked = 'N';
    EXPECT_EQ(exec(g_node_commands, {"*"}), "Permission denied\r");
    g_cfg.enable_linked = saved_linked;
}

TEST_F(CommandTest, ListingsShowWhatTheLevelMayUse) {
    s->level = LEVEL_GUEST;
    std::string guest = exec(g_node_commands, {"-l"});
    EXPECT_EQ(guest.rfind("Full command list:\r\r  ?         arp       amsg      ansi      aprs    "
                          "  bye       BLOG",
                          0),
              0u)
        << guest;
    EXPECT_EQ(guest.find("shell"), std::string::npos);
    EXPECT_EQ(guest.find("xlink"), std::string::npos); // "^" rows hidden below sysop
    s->level = LEVEL_SYSOP;
    std::string sysop = exec(g_node_commands, {"-lv"});
    EXPECT_NE(sysop.find("\r  <          Execute QN commands from script\r"), std::string::npos);
    EXPECT_NE(sysop.find("\r  xlink      "), std::string::npos);
    EXPECT_EQ(sysop.find("l3l"), std::string::npos); // "!" never listed
    EXPECT_EQ(sysop.find("axroutes"), std::string::npos); // no handler: not listed
    EXPECT_EQ(sysop.find("^"), std::string::npos);
}

TEST_F(CommandTest, QueryShowsBasicListHelpAndSyntax) {
    std::string basic = line("?");
    EXPECT_EQ(basic, prompt() +
                         "Basic commands:\r\r <C>onnect <B>ye <I>nfo <M>heard <N>odes <P>orts "
                         "<R>outes <U>sers <V>ersion\r\r\rUse \"? *\" for full list\rUse \"? **\" "
                         "for detailed list\r\rUse \"? <cmd>\" for specific help on <cmd>\r");
    EXPECT_EQ(line("? c"),
              prompt() + "Syntax: C [port] <call> [V(ia) digi[,digi...]] [svc] [S[tay]]\r");
    EXPECT_EQ(line("? v"), prompt() + "Syntax: V[ersion]\r");
    EXPECT_EQ(line("? zork"), prompt() + "Syntax for [zork] not found\r");
    EXPECT_EQ(line("? acl"), prompt() + "Syntax for [acl] not found\r"); // not runnable here
    EXPECT_EQ(line("? motd"), prompt() + "Syntax for [motd] not found\r"); // not for users
    std::string longer = line("? **");
    EXPECT_NE(longer.find("Full command list:\r\r  ?          "), std::string::npos);
    EXPECT_EQ(longer.find("detailed list"), std::string::npos);
    EXPECT_EQ(longer.find("\"? *\" for full list"), std::string::npos);
    // Aliases are listed with the basic commands, eight to a line.
    for (const char* a : {"a1 v", "a2 v", "a3 v", "a4 v", "a5 v", "a6 v", "a7 v", "a8 v", "a9 v"})
        ASSERT_EQ(cmd_alias_add(a), 0);
    std::string with_aliases = line("?");
    EXPECT_NE(with_aliases.find("<V>ersion\r\r  a1        a2        a3        a4        a5       "
                                " a6        a7        a8      \r  a9      \r\rUse"),
              std::string::npos)
        << with_aliases;
}

TEST_F(CommandTest, EveryListedCommandHasItsSyntaxAndADescription) {
    // The console sees every row a listing can show; each of them answers
    // "? <name as listed>" with its own syntax and "-h" with a description.
    s->level = LEVEL_CONSOLE;
    for (const CommandEntry* row = g_node_commands; row->name; row++) {
        if (!row->handler || row->name[0] == '!') continue;
        const char* name = row->name + (row->name[0] == '^');
        ASSERT_TRUE(row->syntax && row->syntax[0]) << name;
        EXPECT_TRUE(row->help && row->help[0]) << name;
        // "? *" and "? **" are listings, so "***" cannot be asked for.
        if (name[0] == '*') continue;
        conn(s).sent.clear();
        CmdCtx ctx = cmd_ctx_session(s);
        cmd_help(ctx, g_node_commands, name);
        out_flush(ctx.out);
        EXPECT_EQ(conn(s).sent, std::string("Syntax: ") + row->syntax + "\r") << name;
    }
}

TEST_F(CommandTest, QuerySaysWhatNumbersAndWordsDoWhereTheNameDoesNot) {
    // "? <cmd>" is all a sysop has at the prompt: the values a command takes
    // and what a command with a bare name does are in its answer.
    s->level = LEVEL_CONSOLE;
    struct {
        const char* cmd;
        std::vector<const char*> words;
    } cases[] = {
        {"exit", {"0 does nothing", "2 restarts", "stops the node"}},
        {"mport", {"ALL", "NONE", "port[+port]"}},
        {"mmask", {"<layer> [ON | OFF]", "RX 1,", "IP 40,", "HEX 4000"}},
        {"odn", {"AXIP/AXUDP peers"}},
        {"reboot", {"./qnwin", "in place of the running program"}},
        {"core", {"Does nothing"}},
    };
    for (auto& c : cases) {
        std::string answer = line(std::string("? ") + c.cmd);
        for (const char* w : c.words)
            EXPECT_NE(answer.find(w), std::string::npos) << c.cmd << ": " << w << "\n" << answer;
    }
}

// ---------------------------------------------------------------------------
// The shell
// ---------------------------------------------------------------------------

TEST_F(CommandTest, ShellPrintsPromptAndInvalidCommandText) {
    EXPECT_EQ(line(""), prompt() + "() Invalid command - enter ? for command list\r");
    EXPECT_EQ(line("xyzzy 1 2"), prompt() + "(xyzzy 1 2) Invalid command - enter ? for command list\r");
    EXPECT_EQ(line("kill 3"), prompt() + "Command needs SYSOP status\r");
    EXPECT_EQ(line("V"),
              prompt() + "QnWin multi-protocol router, 32-bit version 504p (13/12/25)\r"
                         "Quarnel packet-radio network node for Linux\r");
    EXPECT_EQ(s->lines_processed, 4);
    // A user's "!" line is an ordinary (unknown) command.
    EXPECT_EQ(line("!echo hi"), prompt() + "(!echo hi) Invalid command - enter ? for command list\r");
    EXPECT_EQ(cmd_shell_jobs(), 0);
}

// However few words a line has, the handler finds a null after the last
// one, never what a longer line before it left in the word array.
TEST_F(CommandTest, ShellWordsEndInANull) {
    testsupport::WordProbe probe;
    s->level = LEVEL_SYSOP;
    for (const char* text : {"probe a b c d e f g h", "probe a b", "probe", "probe   x  "})
        line(text);
    ASSERT_EQ(probe.seen.size(), 4u);
    const int words[] = {9, 3, 1, 2};
    for (size_t i = 0; i < probe.seen.size(); i++) {
        EXPECT_EQ(probe.seen[i].argc, words[i]) << "line " << i;
        EXPECT_TRUE(probe.seen[i].terminated) << "line " << i;
    }
}

TEST_F(CommandTest, AliasesExpandWithTheRestOfTheLine) {
    ASSERT_EQ(cmd_alias_add("MH ? "), 0);
    ASSERT_EQ(cmd_alias_add("Q2 nosuch"), 0);
    ASSERT_EQ(cmd_alias_add("mh version"), 0); // the first of a name wins
    EXPECT_EQ(line("mh c"), line("? c"));
    EXPECT_EQ(line("q2 a b"), prompt() + "(nosuch a b) Invalid command - enter ? for command list\r");
    EXPECT_EQ(cmd_alias_add("bad"), -1);
    EXPECT_EQ(cmd_alias_add(("x " + std::string(81, 'e')).c_str()), -1);
    EXPECT_EQ(cmd_alias_add(("x " + std::string(80, 'e')).c_str()), 0);
}

TEST_F(CommandTest, WorkingLineHoldsTheLongestExpansionOrRefuses) {
    // An 80-character expansion followed by a 250-character script line: the
    // whole working line survives (the invalid-command text shows all of it).
    std::string expansion = "zz" + std::string(78, 'e');
    ASSERT_EQ(cmd_alias_add(("big " + expansion).c_str()), 0);
    std::string rest(250, 'r');
    EXPECT_EQ(line("big " + rest),
              prompt() + "(" + expansion + " " + rest + ") Invalid command - enter ? for command list\r");
    // Anything longer than a reader can deliver is refused, not cut or overrun.
    std::string huge = "big " + std::string(400, 'h');
    std::string out = line(huge);
    EXPECT_EQ(out.rfind(prompt() + "(big hhh", 0), 0u);
    EXPECT_EQ(out.find(expansion), std::string::npos);
    EXPECT_NE(out.find(") Invalid command - enter ? for command list\r"), std::string::npos);
}

TEST_F(CommandTest, CmdAddsAndDropsAliases) {
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("cmd add vv version"), prompt() + "Ok\r");
    EXPECT_EQ(line("vv").substr(0, prompt().size() + 5), prompt() + "QnWin");
    EXPECT_EQ(line("cmd add vv"), prompt() + "Syntax error\r");
    EXPECT_EQ(line("cmd add long " + std::string(60, 'a') + " " + std::string(30, 'b')),
              prompt() + "Error!\r");
    EXPECT_EQ(line("cmd drop VV"), prompt() + "Ok\r");
    EXPECT_EQ(line("cmd drop vv"), prompt() + "Error!\r");
    EXPECT_EQ(line("cmd list x"), prompt() + "(list) Invalid command - enter ? for command list\r");
    EXPECT_EQ(line("vv"), prompt() + "(vv) Invalid command - enter ? for command list\r");
}

TEST_F(CommandTest, TerminalProgramModeOnTheFirstLineOnly) {
    Session* late = user("Q1LATE", LEVEL_USER);
    EXPECT_EQ(line("version", late).empty(), false);
    EXPECT_EQ(line("BPQTERMTCP", late), prompt() + "(BPQTERMTCP) Invalid command - enter ? for command list\r");
    EXPECT_FALSE(late->flags & SF_TERMPROG);

    s->uplink.mode = SM_CRLF | SM_TELNET;
    EXPECT_EQ(line("bpqtermtcp"), "");
    EXPECT_TRUE(s->flags & SF_TERMPROG);
    EXPECT_TRUE(s->flags & SF_RETURN_TO_NODE);
    EXPECT_EQ(s->uplink.mode & (SM_CRLF | SM_TELNET), 0);
}

// Ports for the watch tests: 1 KISS, 2 AXIP, 3 AX.25 (the uplink port), 5 KISS.
struct WatchTest : CommandTest {
    Interface kiss{}, axip{}, ax25{};
    void SetUp() override {
        CommandTest::SetUp();
        kiss.protocol = PR_KISS;
        axip.protocol = PR_AXIP;
        ax25.protocol = PR_AX25;
        Interface* by_port[] = {&kiss, &axip, &ax25, nullptr, &kiss};
        for (int n = 1; n <= 5; n++) {
            if (!by_port[n - 1]) continue;
            Port* p = port_alloc(n);
            ASSERT_NE(p, nullptr);
            p->iface = by_port[n - 1];
        }
        conn(s).port = 3;
    }
    bool watching(Session* x, int port) {
        return sess_port_mask_test(SESS_MASK_WATCH, port, x->slot);
    }
};

TEST_F(WatchTest, WatchRefusesUplinkAndNonRadioPortsForUsers) {
    EXPECT_EQ(line("watch 3+5+9+2"), prompt() +
                                         "Unable to watch uplink port 3\r"
                                         "Only sysops can watch port 2\r"
                                         "Watching port(s): 5\r");
    EXPECT_TRUE(watching(s, 5));
    EXPECT_FALSE(watching(s, 3));
    EXPECT_TRUE(s->flags & SF_WATCH);
    EXPECT_EQ(line("wat 1"), prompt() + "Watching port(s): 1 5\r");
    EXPECT_EQ(line("watch off"), prompt() + "Watch disabled\r");
    EXPECT_FALSE(watching(s, 1) || watching(s, 5));
    EXPECT_EQ(line("watch 3"), prompt() + "Unable to watch uplink port 3\rWatch disabled\r");
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("watch 2"), prompt() + "Watching port(s): 2\r");
}

TEST_F(WatchTest, ControlLinesObeyWatchRulesAndSetMonitorBits) {
    s->flags |= SF_TERMPROG;
    s->lines_processed = 5;
    s->mon_options = 12;
    // Mask bits by list position: 0 port 1, 1 port 2, 2 port 3, 3 port 5.
    EXPECT_EQ(line("\\\\\\\\F 1 0 1 1 0"), "");
    EXPECT_EQ(s->mon_ports, 1u << 1 | 1u << 5); // not the AXIP port, not the uplink
    EXPECT_TRUE(s->mon_on);
    EXPECT_TRUE(watching(s, 1) && watching(s, 5));
    EXPECT_FALSE(watching(s, 2) || watching(s, 3));
    EXPECT_EQ(s->mon_layers & 0x02, 0x02);
    EXPECT_EQ(s->mon_options, 0x08u | 0x10u);
    // A sysop may watch the AXIP port; word 7 "1" asks for the port list.
    s->level = LEVEL_SYSOP;
    std::string out = line("\\\\\\\\2 0 0 0 0 0 0 1");
    EXPECT_EQ(s->mon_ports, 1u << 2);
    EXPECT_FALSE(watching(s, 1));
    EXPECT_EQ(out, std::string("\xff\xff") + "4|1 (1) ?|2 (2) ?|3 (3) ?|4 (5) ?|");
    // Outside terminal-program mode the same line is an unknown command.
    s->flags &= ~SF_TERMPROG;
    EXPECT_NE(line("\\\\\\\\0").find("Invalid command"), std::string::npos);
}

TEST_F(WatchTest, SessionSlotsAbove31HaveTheirOwnWatchBits) {
    // Fillers share one scripted connection; the session under test has its own.
    int shared = FakeTransport::add("Q4FILL");
    ASSERT_GE(shared, 0);
    while (sess_lowest_slot() < 32) ASSERT_NE(sess_create(SV_AX25, SK_L2, shared), nullptr);
    Session* high = user("Q4HIGH", LEVEL_USER, 3);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(line("watch 5", high), prompt() + "Watching port(s): 5\r");
    EXPECT_TRUE(watching(high, 5));
    EXPECT_FALSE(watching(s, 5));
    EXPECT_FALSE(sess_port_mask_test(SESS_MASK_WATCH, 5, high->slot - 32));
}

TEST_F(WatchTest, ListenChecksThePortBeforeRegistering) {
    EXPECT_EQ(line("listen 0"), prompt() + "Not listening!\r");
    EXPECT_EQ(line("listen 3"), prompt() + "Invalid port\r"); // the uplink's port
    EXPECT_EQ(line("listen 9"), prompt() + "Invalid port\r");
    EXPECT_EQ(line("listen 2"), prompt() + "Not a radio port!\r");
    EXPECT_EQ(line("cq hello"), prompt() + "Requires LISTEN first!\r");
}

TEST_F(WatchTest, ListenRegistersTheComplementedCallsign) {
    ASSERT_EQ(l2_init(), 0);
    util_strncpy(s->uplink.name, "Q8ABC-3", 9);
    EXPECT_EQ(line("listen 1 0"), prompt() + "Listening port 1\r");
    EXPECT_EQ(s->kind, KD_DLO);
    EXPECT_EQ(s->listen_port, 1);
    EXPECT_FALSE(watching(s, 1)); // "0": listen without seeing the traffic
    Ax25Link* link = l2_link_by_id(s->downlink.handle);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(ax25_addr_text(link->addr.source), "Q8ABC-12");
    EXPECT_EQ(line("listen 5"), prompt() + "Already listening!\r");
    EXPECT_EQ(line("listen 0"), prompt() + "Listen mode cancelled\r");
    EXPECT_EQ(s->kind, KD_CMD);
    EXPECT_EQ(s->listen_port, 0);

    Session* plain = user("Q4XYZ", LEVEL_USER);
    EXPECT_EQ(line("lis 5", plain), prompt() + "Listening port 5\r");
    EXPECT_TRUE(watching(plain, 5));
    EXPECT_TRUE(plain->flags & SF_WATCH);
    link = l2_link_by_id(plain->downlink.handle);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(ax25_addr_text(link->addr.source), "Q4XYZ-15");
    // The same callsign cannot listen twice on a port.
    Session* twin = user("Q4XYZ", LEVEL_USER);
    EXPECT_EQ(line("listen 5", twin), prompt() + "System busy - please try later\r");
    l2_deinit();
}

TEST_F(WatchTest, TncChecksPortProtocolAndDownlinkingRights) {
    EXPECT_EQ(line("tnc 9"), prompt() + "Invalid port\r");
    EXPECT_EQ(line("tnc 1"), prompt() + "Not a TNC port!\r");
    Interface tnc{};
    tnc.protocol = PR_TNC;
    Port* p = port_alloc(7);
    ASSERT_NE(p, nullptr);
    p->iface = &tnc;
    p->cflags = 0; // neither everyone nor users may downlink
    EXPECT_EQ(line("tnc 7"), prompt() + "Downlinking not allowed on port 7\r");
    p->cflags = 0x04;
    EXPECT_EQ(line("tnc 7"), prompt() + "System busy - please try later\r"); // no TTY transport
    p->cflags = 0;
    s->level = LEVEL_SYSOP; // sysops are not restricted
    EXPECT_EQ(line("tnc 7"), prompt() + "System busy - please try later\r");
    p->iface = nullptr; // the interface ends with this test; the port lives to TearDown
}

// ---------------------------------------------------------------------------
// General commands
// ---------------------------------------------------------------------------

TEST_F(CommandTest, GeneralCommandsAnswerTheirTexts) {
    struct Case {
        int level;
        const char* typed;
        const char* shown;
    } cases[] = {
        {LEVEL_USER, "ansi", "ANSI colour is OFF\r"},
        {LEVEL_USER, "an maybe", "Syntax: AN[si] [ON | OFF]\rANSI colour is OFF\r"},
        {LEVEL_USER, "date 1/2/25", "Command needs SYSOP status\r"},
        {LEVEL_SYSOP, "date 1/2/25", "Command needs SYSOP status\r"},
        {LEVEL_TRUSTED, "date 1/2/25", "Facility disabled\r"},
        {LEVEL_USER, "time 12:30", "Command needs SYSOP status\r"},
        {LEVEL_CONSOLE, "time 12:30", "Facility disabled\r"},
        {LEVEL_GUEST, "motd 3 hi", "Command needs SYSOP status\r"},
        {LEVEL_SYSOP, "motd x", "MOTD: Syntax: MOT[d] < @ | days> [text]\r"},
        {LEVEL_SYSOP, "motd 3 hello   big world", "MOTD: (3 days left)\r[hello big world]\r"},
        {LEVEL_SYSOP, "motd", "MOTD: (3 days left)\r[hello big world]\r"},
        {LEVEL_SYSOP, "motd @", "MOTD: deleted\r"},
        {LEVEL_SYSOP, "kill", "Syntax: K[ill] [all | <session> [session] ...]\r"},
        {LEVEL_USER, "ctrl 5", "Facility disabled\r"},
        {LEVEL_SYSOP, "ctrl 5", "Facility disabled\r"},
        {LEVEL_SYSOP, "core", ""},
        {LEVEL_SYSOP, "wait 5", ""},
        {LEVEL_USER, "yell", "Facility disabled\r"}, // no console session
        {LEVEL_SYSOP, "pcap on", "Packet capture is ON\r"},
        {LEVEL_SYSOP, "pcap x", "Packet capture is OFF\r"},
        {LEVEL_USER, "xlink ppp", "Error!\r"},
        {LEVEL_USER, "*** linked", "Syntax error\r"},
        {LEVEL_USER, "*** Linked as q8xyz-12345", "Ok\r"},
    };
    uint32_t saved_log = g_log_flags;
    char saved_linked = g_cfg.enable_linked;
    g_cfg.enable_linked = 'Y';
    for (Case& c : cases) {
        s->level = static_cast<uint8_t>(c.level);
        EXPECT_EQ(line(c.typed), prompt() + c.shown) << c.typed;
    }
    g_log_flags = saved_log;
    EXPECT_STREQ(s->uplink.name, "Q8XYZ-123");
    // The message of the day keeps 127 characters of a longer text.
    s->level = LEVEL_SYSOP;
    std::string words = std::string(100, 'a') + " " + std::string(40, 'b');
    EXPECT_EQ(line("motd 1 " + words),
              prompt() + "MOTD: (1 days left)\r[" + words.substr(0, 127) + "]\r");
    g_motd_text[0] = 0;
    // SHELL refuses a command line it cannot hold whole.
    std::string big(130, 'x');
    EXPECT_EQ(line("shell " + big + " " + big), prompt() + "Argument length error\r");
    EXPECT_EQ(cmd_shell_jobs(), 0);
    // "N" refuses everyone, "A" users below sysop unless on a host stream.
    struct Policy {
        char setting;
        int level;
        const char* shown;
    } policies[] = {{'N', LEVEL_CONSOLE, "Permission denied\r"},
                    {'A', LEVEL_USER, "Permission denied\r"},
                    {'A', LEVEL_SYSOP, "Ok\r"}};
    for (Policy& p : policies) {
        g_cfg.enable_linked = p.setting;
        s->level = static_cast<uint8_t>(p.level);
        EXPECT_EQ(line("*** linked as Q7ZZZ"), prompt() + p.shown) << p.setting << p.level;
    }
    g_cfg.enable_linked = saved_linked;
}

TEST_F(CommandTest, DateAndTimeShowTheLocalClock) {
    struct tm t {};
    plat_localtime(plat_time_now(), &t);
    char date[32], hhmm[16];
    std::snprintf(date, sizeof date, "%d/%d/%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", t.tm_hour, t.tm_min);
    EXPECT_EQ(line("date"), prompt() + "Local date is " + date + "\r");
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("da"), prompt() + "Local date is " + date + "\rUse \"DATE dd/mm/yy\" to change it\r");
    std::string sysop_time = line("ti");
    s->level = LEVEL_USER;
    std::string user_time = line("ti");
    if (user_time.find(hhmm) == std::string::npos) return; // the minute turned over
    EXPECT_EQ(sysop_time, prompt() + "Local time is " + hhmm + "\rUse \"TIME hh:mm\" to change it\r");
    EXPECT_EQ(user_time,
              prompt() + "Local time is " + hhmm +
                  "\rUse \"TIME <nodecall>\" to query the time at another node\r");
}

TEST_F(CommandTest, ByeEchoAndDiscardChangeTheSessionKind) {
    EXPECT_EQ(line("echo q0call"), prompt() + "Echo service - /x or disconnect to finish\r\r");
    EXPECT_EQ(s->kind, KD_ECHO);
    EXPECT_TRUE(s->flags & SF_RETURN_TO_NODE);
    Session* op = user("Q4OPR", LEVEL_SYSOP);
    EXPECT_EQ(line("dis", op), prompt() + "Discard service - /x or disconnect to finish\r\r");
    EXPECT_EQ(op->kind, KD_DSCD);
    Session* other = user("Q4BYE", LEVEL_GUEST);
    EXPECT_EQ(line("b", other), prompt() + "Goodbye\r");
    EXPECT_EQ(other->kind, KD_CLOS);
}

TEST_F(CommandTest, OneSessionHoldsNotifications) {
    Session* other = user("Q4NOT", LEVEL_SYSOP);
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("notify"), prompt() + "Notifications are OFF\r");
    EXPECT_EQ(line("notify please"), prompt() + "Notifications are ON\r");
    EXPECT_EQ(g_notify_session, s);
    EXPECT_EQ(line("notify on", other),
              prompt() + "Error! - Only one session may receive notifications\rNotifications are ON\r");
    EXPECT_EQ(g_notify_session, s);
    EXPECT_EQ(line("not off", other), prompt() + "Notifications are OFF\r");
    EXPECT_EQ(g_notify_session, nullptr);
}

TEST_F(CommandTest, KillEndsTheNamedSessions) {
    Session* victim = user("Q4VIC", LEVEL_USER);
    int number = victim->number;
    EXPECT_EQ(line("kill " + std::to_string(number)), prompt() + "Command needs SYSOP status\r");
    EXPECT_EQ(sess_find(number), victim);
    s->level = LEVEL_SYSOP;
    line("k " + std::to_string(number));
    sess_poll_all();
    EXPECT_NE(sess_find(number), victim);
}

TEST_F(CommandTest, ParamHelpersStoreOnlyValuesInRange) {
    int32_t v = 7;
    uint8_t b = 9;
    Words neg{"x", "-4"}, ok{"x", "300"};
    conn(s).sent.clear();
    CmdCtx ctx = cmd_ctx_session(s);
    cmd_param_int(ctx, &v, neg.argc(), neg.v(), "FRACK");
    cmd_param_int(ctx, &v, ok.argc(), ok.v(), "FRACK");
    cmd_param_byte(ctx, &b, ok.argc(), ok.v(), "MAXFRAME");
    out_flush(ctx.out);
    EXPECT_EQ(conn(s).sent,
              "Number (-4) out of range\rFRACK = 7\rFRACK = 300\rNumber (300) out of range\r"
              "MAXFRAME = 9\r");
    EXPECT_EQ(v, 300);
    EXPECT_EQ(b, 9);
}

// ---------------------------------------------------------------------------
// Command files and scripts
// ---------------------------------------------------------------------------

struct FileTest : CommandTest {
    char dir[64] = "/tmp/qncmdXXXXXX";
    char saved_cwd[512] = "";
    void SetUp() override {
        CommandTest::SetUp();
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(saved_cwd), 0);
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        CommandTest::TearDown();
    }
    static void write(const char* name, const std::string& text) {
        FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

TEST_F(FileTest, CommandFileRunsLinesOfTwoWordsWithFileAccess) {
    uint32_t saved_log = g_log_flags;
    uint8_t saved_quit = g_quit_code;
    g_log_flags &= ~0x200u;
    write("bootcmds.sys", "; pcap off\n# restart now\nrestart\nPCAP on\nmotd 3 hello\n");
    conn(s).sent.clear();
    EXPECT_EQ(cmd_run_file("BOOTCMDS.SYS"), 0);
    EXPECT_EQ(g_quit_code, saved_quit);           // one word: skipped, comments too
    EXPECT_TRUE(g_log_flags & 0x200u);            // two words ran
    EXPECT_EQ(g_motd_text[0], 0);                 // sysop-only row: no file access
    EXPECT_EQ(conn(s).sent, "");                  // replies are not shown
    EXPECT_EQ(cmd_run_file("MISSING.SYS"), 0);
    g_log_flags = saved_log;
}

TEST_F(FileTest, ScriptRunsEachLineThroughTheShell) {
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("< nothere"), prompt() + "\"nothere\" not found\r");
    write("sc1", "version\x01  \nmotd 2 from script\n");
    std::string out = line("< sc1");
    EXPECT_EQ(out.rfind(prompt() + "Executing script: sc1\r" + prompt() + "QnWin multi", 0), 0u)
        << out;
    EXPECT_NE(out.find(prompt() + "MOTD: (2 days left)\r[from script]\r"), std::string::npos);
    // A script naming itself stops at a fixed depth instead of recursing.
    write("loop", "< loop\n");
    out = line("< loop");
    EXPECT_NE(out.find("Operation aborted\r"), std::string::npos);
    // A 255-character script line behind an alias is kept whole.
    ASSERT_EQ(cmd_alias_add("zz nosuch"), 0);
    write("long", "zz " + std::string(250, 'q') + "\n");
    out = line("< long");
    EXPECT_NE(out.find("(nosuch " + std::string(250, 'q') + ") Invalid command"), std::string::npos);
    g_motd_text[0] = 0;
}

// ---------------------------------------------------------------------------
// Operating-system commands
// ---------------------------------------------------------------------------

// Polls the shell jobs until none is left (or about five seconds passed).
void wait_jobs() {
    for (int i = 0; i < 500 && cmd_shell_jobs() > 0; i++) {
        cmd_shell_poll();
        if (cmd_shell_jobs() > 0) plat_sleep_ms(10);
    }
}

TEST_F(CommandTest, ShellRunsThroughShInAChildAndShowsItsOutput) {
    s->level = LEVEL_SYSOP;
    EXPECT_EQ(line("shell echo one; echo ';hidden'; printf 'a\\r\\nb'; echo err >&2"), prompt());
    EXPECT_EQ(cmd_shell_jobs(), 1);
    conn(s).sent.clear();
    wait_jobs();
    EXPECT_EQ(conn(s).sent, "one\ra\rberr\r");
    EXPECT_EQ(line("!echo bang"), "");
    conn(s).sent.clear();
    wait_jobs();
    EXPECT_EQ(conn(s).sent, "bang\r");
    // The output of a session that has gone is dropped.
    line("!sleep 0.2; echo late");
    sess_close(s);
    wait_jobs();
    EXPECT_EQ(cmd_shell_jobs(), 0);
}

// The jobs' poller runs as a process, which keeps the main loop passing
// every few milliseconds: it lasts as long as a job does, not for good
// after the first SHELL command.
TEST_F(CommandTest, TheShellsPollerEndsWithItsLastJob) {
    s->level = LEVEL_SYSOP;
    for (int round = 0; round < 2; round++) {
        line("!sleep 0.1; echo done");
        line("!echo quick");
        EXPECT_NE(proc_find("shell"), nullptr) << round;
        for (int i = 0; i < 500 && proc_find("shell"); i++) {
            proc_poll();
            if (proc_find("shell")) plat_sleep_ms(10);
            if (cmd_shell_jobs() == 1) {
                EXPECT_NE(proc_find("shell"), nullptr) << "a job still runs";
            }
        }
        EXPECT_EQ(proc_find("shell"), nullptr) << round;
        EXPECT_EQ(cmd_shell_jobs(), 0);
    }
    EXPECT_NE(conn(s).sent.find("done\r"), std::string::npos) << conn(s).sent;
}

TEST_F(CommandTest, ShellJobsAreBoundedAndKilledAtStop) {
    s->level = LEVEL_SYSOP;
    for (int i = 0; i < SHELL_JOBS_MAX; i++) line("!sleep 30");
    EXPECT_EQ(cmd_shell_jobs(), SHELL_JOBS_MAX);
    EXPECT_EQ(line("!sleep 30"), "System busy - please try later\r");
    uint32_t t0 = plat_tick_ms();
    cmd_shell_stop_all();
    EXPECT_EQ(cmd_shell_jobs(), 0);
    EXPECT_LT(plat_tick_ms() - t0, 5000u);
}

} // namespace
