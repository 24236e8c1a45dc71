// The keyword checks, the QUARNEL.CFG reader and the keyword files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_settings.h"
#include "base/config.h"
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/mbuf.h"
#include "node/main.h"
#include "base/settings.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/port_setting.h"
#include "net/net.h"
#include "aprs/radio.h"
#include "support/work_dir.h"

namespace {

struct ReadResult {
    int rc;
    std::string error; // the reason handed to main_fatal
    int line;          // line number at the stop
};

// Reads a configuration text from the beginning of a clean configuration.
// With the start-up flag clear main_fatal only reports and returns, so the
// reader's own result and the shared error text show what stopped it.
ReadResult read_cfg(const std::string& text) {
    cfg_free();
    g_startup_flag = 0;
    g_cfg_line_number = 0;
    util_set_error("");
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int rc = cfg_read_main(f, "QUARNEL.CFG");
    std::fclose(f);
    return {rc, rc < 0 ? std::string(g_error_text) : std::string(), g_cfg_line_number};
}

std::string lines_of(const Mbuf* list) {
    std::string out;
    for (const Mbuf* b = list; b; b = list_next(const_cast<Mbuf*>(b)))
        out += std::string(reinterpret_cast<const char*>(b->data)) + "|";
    return out;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { cfg_free(); }
    void TearDown() override { cfg_free(); }
};

const CfgMainRow* row(const char* name) {
    return cfg_main_find(name);
}

// A configuration text and the reason that stops its reading ("" reads).
struct ReadCase {
    const char* text;
    const char* error;
};
template <size_t N> void expect_reads(const ReadCase (&cases)[N]) {
    for (const ReadCase& c : cases) {
        ReadResult r = read_cfg(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.rc, c.error[0] ? -1 : 0) << c.text;
    }
}

} // namespace

TEST(ConfigCheck, ValueChecksGiveTheFiveReasons) {
    struct Case {
        const char* keyword;
        const char* value;
        int expect;
    } cases[] = {
        {"latitude", "51.9", 0},          // integer part 51 within -90..90
        {"latitude", "-90", 0},
        {"latitude", "91", CFG_RANGE},
        {"latitude", "5x1", CFG_INVALID}, // a letter other than E
        {"latitude", "1E1", 0},
        {"paclen", "", CFG_MISSING},
        {"ctext", "", 0},                 // type 0 does not look at the value
        {"nodecall", "Q8ABC-0", CFG_INVALID},
        {"nodecall", "Q8ABC-15", 0},
        {"nodecall", "Q8ABC-16", CFG_INVALID},
        {"nodecall", "Q8ABC", 0},
        {"nodecall", "=Q8ABC", CFG_INVALID},
        {"nodecall", "ABCDEF", CFG_INVALID}, // no amateur pattern
        {"nodealias", "X", CFG_LENGTH},
        {"nodealias", "ABCDEFG", CFG_LENGTH},
        {"ipaddress", "44.131.1.2", 0},
        {"ipaddress", "44.131.1", CFG_INVALID},
        {"ipaddress", "44.131.1.256", CFG_INVALID},
        {"ipaddress", "1.2.3.0004", CFG_INVALID},
        {"actioncolor", "Turquoise", 0},
        {"actioncolor", "purple", CFG_INVALID},
        {"cb", "yes", 0},
        {"cb", "on", CFG_INVALID},
        {"wxsep", ",", 0},
        {"cols", "79", CFG_RANGE},
        {"rows", "160", 0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(row(c.keyword), nullptr) << c.keyword;
        EXPECT_EQ(cfg_check_value(row(c.keyword), c.value), c.expect) << c.keyword << "=" << c.value;
    }
    ConfigKeyword hw{"ethaddr", CFG_T_HWADDR, 17, 17};
    EXPECT_EQ(cfg_check_value(&hw, "00:1a:2B:3c:4d:5e"), 0);
    EXPECT_EQ(cfg_check_value(&hw, "00:1a:2B:3c:4d:5"), CFG_INVALID);
    EXPECT_EQ(cfg_check_value(&hw, "00-1a-2B-3c-4d-5e"), CFG_INVALID);
}

TEST(ConfigCheck, ReasonsAndLookup) {
    const char* texts[] = {"unspecified", "Invalid keyword", "Missing argument", "Invalid argument",
                           "Number out of range", "Invalid argument length"};
    for (int code = 0; code >= -5; code--) {
        EXPECT_EQ(cfg_error_text(code), -1);
        EXPECT_STREQ(g_error_text, texts[-code]);
    }
    EXPECT_EQ(cfg_main_count(), 171);
    auto rows = [](const ConfigKeyword* t) {
        int n = 0;
        while (t[n].name) n++;
        return n;
    };
    EXPECT_EQ(rows(g_console_table), 21);
    EXPECT_EQ(rows(g_iface_table), 17);
    EXPECT_EQ(rows(g_appl_table), 7);
    EXPECT_EQ(PORT_SETTING_COUNT, 74);
    ASSERT_NE(cfg_main_find("nodecall"), nullptr);
    EXPECT_EQ(cfg_main_find("NODECALL"), cfg_main_find("nodecall"));
    EXPECT_EQ(cfg_main_find("nosuch"), nullptr);
    EXPECT_EQ(cfg_parse_keyword(g_console_table, "nosuch", "1"), -1);
    EXPECT_STREQ(g_error_text, "Invalid keyword");
    EXPECT_EQ(cfg_check_range(1, 0, 5), -1);
    EXPECT_STREQ(g_error_text, "Number out of range");
    cfg_bad_block_param("PORT");
    EXPECT_STREQ(g_error_text, "Bad parameter within 'PORT' block");
}

// The rows of the running node, as every layer registered them at start-up.
TEST(ConfigRows, RegisteredSetsAreCompleteAndUnambiguous) {
    int count = cfg_main_count();
    ASSERT_GT(count, 0);
    EXPECT_EQ(cfg_main_register(nullptr), -1);
    EXPECT_EQ(cfg_main_register(cfg_main_row(0)), 0); // a set handed in again is kept once
    EXPECT_EQ(cfg_main_count(), count);
    EXPECT_EQ(cfg_main_row(count), nullptr);
    EXPECT_EQ(cfg_main_row(-1), nullptr);

    std::set<std::string> names;
    for (int i = 0; i < count; i++) {
        const CfgMainRow* r = cfg_main_row(i);
        std::string lower(r->name);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A second row of the same name could never be reached.
        EXPECT_TRUE(names.insert(lower).second) << r->name;
        EXPECT_EQ(cfg_main_find(r->name), r) << r->name;
        switch (r->effect) {
        case CfgEffect::INT:
            EXPECT_NE(r->number, nullptr) << r->name;
            break;
        case CfgEffect::TEXT:
        case CfgEffect::WORD:
            EXPECT_NE(r->text, nullptr) << r->name;
            EXPECT_GT(r->text_size, 1) << r->name;
            break;
        case CfgEffect::HANDLER:
            EXPECT_NE(r->handler, nullptr) << r->name;
            break;
        case CfgEffect::BLOCK:
            EXPECT_NE(r->block, CFG_TOP) << r->name;
            break;
        default:
            break;
        }
    }
}

TEST_F(ConfigTest, KeywordSplittingFollowsTheSeparatorRules) {
    const ReadCase cases[] = {
        {"NODECALL=Q8ABC\n", ""},
        {"NODECALL Q8ABC\n", ""},
        {"  NODECALL\tQ8ABC\n", ""},
        {"NODECALL = Q8ABC\n", "Invalid argument"}, // the value begins with "="
        {"NODECALL  Q8ABC\n", "Invalid argument"},  // a second blank is part of the value
        {"NODECALL=Q8ABC ; the node\n", ""},
        {"   ; indented remark\n", ""},
        {"   # indented hash\n", "Invalid keyword"},
        {"NOSUCHWORD 1\n", "Invalid keyword"},
        {"ACTIONCOLOR red\n", "Unrecognised or bad parameter"},
        {"HOSTINTERRUPT 0\n", "Unrecognised or bad parameter"},
        {"PMSHADDR #44.GBR\n", "Haddr must start with a '.'"},
        {"LOCATOR ZZ99\n", "Invalid Locator"},
        {"DEFAULTLANG 7\n", "Number out of range"},
        {"DEFAULTLANG 5\n", "Number out of range"}, // only languages 0..4 exist
        {"DEFAULTLANG 4\n", ""},
        {"BELL 8-40\n", "Number out of range"},
        {"BELL 32\n", "Number out of range"},
        {"BELL 8-22\n", ""},
        {"COMMAND justaname\n", "Unrecognised or bad parameter"},
        {"NETMON abc\n", "Invalid argument length"},
        {"NETMON collector.example:99999\n", "Invalid argument"},
        {"INTERFACE 1\nPORT 2\n", "Previous 'INTERFACE' block unterminated!"},
        {"INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\nINTERFACE 1\n",
         "Duplicate interface number"},
        {"CTEXT\nWelcome = friends\nMODE=5\n***\n", "Error - unterminated 'CTEXT' block!"},
        {"CONSOLE 2\nconsolelang 7\nENDCONSOLE\n", "Number out of range"},
        {"CONSOLE 2\nnosuch 1\n", "Invalid keyword"},
        {"RADIO 1\nTYPE 9\n", "Number out of range"},
        {"RADIO 1\nENDRADIO\n", "Missing TYPE"},
        {"RADIO 6\n", "Number out of range"},
    };
    expect_reads(cases);
}

// Every keyword with a numeric range, at top level and in every block:
// a number just above the range and one just below stop the reading.
TEST_F(ConfigTest, EveryRangedKeywordRefusesANumberJustOutsideItsRange) {
    struct Ranged {
        std::string opening; // the block line the keyword is read in
        const char* name;
        long minimum, maximum;
    };
    std::vector<Ranged> rows;
    auto ranged = [](int type) { return type == CFG_T_INT || type == CFG_T_DECIMAL; };
    for (int i = 0; i < cfg_main_count(); i++) {
        const CfgMainRow* r = cfg_main_row(i);
        if (ranged(r->type)) rows.push_back({"", r->name, r->minimum, r->maximum});
    }
    const struct {
        const char* opening;
        const ConfigKeyword* table;
    } blocks[] = {{"INTERFACE 1\n", g_iface_table},
                  {"APPL 1\n", g_appl_table},
                  {"CONSOLE 1\n", g_console_table},
                  {"RADIO 1\n", g_radio_table}};
    for (const auto& b : blocks)
        for (const ConfigKeyword* k = b.table; k->name; k++)
            if (ranged(k->type)) rows.push_back({b.opening, k->name, k->minimum, k->maximum});
    for (const PortSetting& s : g_port_settings)
        if ((s.flags & PS_BLOCK) && ranged(s.key.type))
            rows.push_back({"PORT 1\n", s.key.name, s.key.minimum, s.key.maximum});
    ASSERT_GT(rows.size(), 100u); // the walk found the tables
    for (const Ranged& r : rows)
        for (long outside : {r.maximum + 1, r.minimum - 1}) {
            std::string text = r.opening + r.name + " " + std::to_string(outside) + "\n";
            ReadResult got = read_cfg(text);
            EXPECT_EQ(got.rc, -1) << text;
            EXPECT_EQ(got.error, "Number out of range") << text;
        }
}

// Keywords whose value holds its numbers among other words check them as
// the ranged keywords do.
TEST_F(ConfigTest, NumbersInsideAValueAreRangeCheckedToo) {
    const ReadCase cases[] = {
        {"QUALADJUST Q1XYZ* 300\n", "Number out of range"},
        {"QUALADJUST default 256\n", "Number out of range"},
        {"QUALADJUST Q1XYZ* high\n", "Invalid argument"},
        {"QUALADJUST Q1XYZ*\n", "Missing argument"},
        {"QUALADJUST Q1XYZ-15?? 100\n", "Invalid argument length"}, // patterns keep 9
        {"QUALADJUST Q1XYZ* 255\nQUALADJUST default 0\n", ""},
        {"BELL 7-25\n", "Number out of range"},
        {"BELL 24\n", "Number out of range"},
        {"BELL 0,23\n", ""},
        {"TELNETPORT 70000\n", "Number out of range"},
        {"TELNETPORT 23 70000\n", "Number out of range"},
        {"HTTPPORT 80x\n", "Invalid argument"},
        {"HTTPPORT 80 8080 9\n", "Invalid argument"},
        {"TELNETPORT 0 8023\nHTTPPORT 65535\n", ""},
        {"SNMPPORT 161 99999\n", "Number out of range"},
        {"SNMPPORT 8161\n", ""},
        {"PROXY Q1PRX PRXALI 300 127.0.0.1 9\n", "Number out of range"},
        {"PROXY Q1PRX PRXALI 200 127.0.0.1 9\n", ""},
        {"PROXY Q8ABC Q8ABD\n", ""}, // no proxy can be made of it: left out later
    };
    expect_reads(cases);
    tcp_services_reset();
    // The values that pass mean what they say.
    ASSERT_EQ(read_cfg("BELL *\nSORTBYCALL 256\n").rc, 0);
    EXPECT_EQ(g_bell_mask, 0x00FFFFFFu); // every hour of the day
    EXPECT_NE(g_cfg.sort_by_call, 0);
}

TEST_F(ConfigTest, ValuesReachTheirSettings) {
    ReadResult r = read_cfg(
        "NODECALL=q8abc-5\nNODEALIAS ABCNOD\nALTITUDE -50\nT3 200\nLOCATOR io91wm\n"
        "IDLETIME 60\nNFTPROOT files/\nWXSEP ,\nDOMAIN ampr.example.net\nSERVER first\nSERVER second\n"
        "ENABLE_LINKED all\nNETMON collector.example:4000\nCB yes\nBELL 1,3,5-7\nCOMMAND bb PMS\n"
        "EXCLUDE Q0CALL,Q7AAA:Q7AAA-3 Q2BBB\nCHATLINKS node1,Node2\nUIFLOOD WIDE2\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_STREQ(g_nodecall, "q8abc-5");
    EXPECT_EQ(g_nodecall_addr[0], 'Q' << 1);
    EXPECT_EQ(g_nodecall_addr[6], 5 << 1);
    EXPECT_STREQ(g_nodealias, "ABCNOD");
    EXPECT_EQ(g_cfg.altitude, -50);
    EXPECT_EQ(g_cfg.t3_ms, 200000);
    EXPECT_STREQ(g_locator, "IO91WM");
    EXPECT_EQ(g_cfg.link_idle_time, 60);
    EXPECT_EQ(g_cfg.sess_idle_time, 60);
    EXPECT_STREQ(g_nftproot, "files");
    EXPECT_EQ(g_cfg.wx_sep, ',');
    EXPECT_STREQ(g_cfg.domain, "ampr.example.net");
    EXPECT_STREQ(g_cfg.server, "first");
    EXPECT_EQ(g_cfg.enable_linked, 'A');
    EXPECT_STREQ(g_netmon_addr, "collector.example");
    EXPECT_EQ(g_netmon_port, 4000);
    EXPECT_TRUE(netmon_configured());
    EXPECT_EQ(g_cb, 1);
    EXPECT_EQ(g_bell_mask, 0xEAu);
    EXPECT_EQ(lines_of(g_command_aliases), "bb PMS|");
    EXPECT_EQ(list_count(g_ax25_exclude), 3); // Q7AAA-3 is the same call as Q7AAA
    EXPECT_EQ(lines_of(g_chat_links), "NODE1|NODE2|");
    EXPECT_STREQ(g_cfg.uiflood, "WIDE2");

    r = read_cfg("LOCATOR IO91\nNETMON 0\nMODE 0\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_STREQ(g_locator, "IO91IL");
    EXPECT_EQ(g_netmon_port, 0); // node events off
    EXPECT_STREQ(g_nodecall, "NOCALL");
    EXPECT_STREQ(g_nodealias, "NOCALL");

    r = read_cfg("MODE 15\nMYCALL Q8ABC\n");
    EXPECT_EQ(g_mode, 14u);
}

TEST_F(ConfigTest, TextBlocksCollectTheirLines) {
    // A text line that begins with a keyword and holds "=" means the block
    // was not closed.
    ReadResult r = read_cfg("CTEXT\nWelcome\nlocator = where\n***\n");
    EXPECT_EQ(r.error, "Error - unterminated 'CTEXT' block!");
    EXPECT_EQ(r.line, 3);
    r = read_cfg("CTEXT\nWelcome to the node\n# not shown\n\nmode of travel: foot\nsay x = y\n***\n"
                 "ROUTES\nQ8ABC 1 200\n***\nCTEXT\nSecond block\n***\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(lines_of(g_ctext), "Welcome to the node\r|mode of travel: foot\r|say x = y\r|Second block\r|");
    EXPECT_EQ(lines_of(g_routes), "Q8ABC 1 200|");
    EXPECT_EQ(cfg_block_state(), 0);

    // A text line may begin with a block keyword: only "***" ends the block.
    r = read_cfg(
        "CTEXT\nCTEXT is what a caller sees\nIDTEXT\nROUTES and nodes\n***\nIDTEXT\nid\n***\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(lines_of(g_ctext), "CTEXT is what a caller sees\r|IDTEXT\r|ROUTES and nodes\r|");
    EXPECT_EQ(cfg_block_state(), 0);

    r = read_cfg("INFOTEXT\nsome info\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(cfg_block_state(), CFG_INFOTEXT);
    EXPECT_STREQ(cfg_block_name(cfg_block_state()), "INFOTEXT");
    EXPECT_STREQ(cfg_block_name(99), "");
}

TEST_F(ConfigTest, LongLinesAreReadInPiecesEachCountedAsALine) {
    std::string text = "CTEXT\n" + std::string(600, 'x') + "\n***\n";
    ReadResult r = read_cfg(text);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.line, 5); // CTEXT, 254 + 254 + 92 characters, then "***"
    EXPECT_EQ(lines_of(g_ctext), std::string(254, 'x') + "\r|" + std::string(254, 'x') + "\r|" +
                                     std::string(92, 'x') + "\r|");
    // A long keyword line fails on its first piece and the line kept for the
    // report stays within its buffer.
    r = read_cfg("QTH " + std::string(400, 'q') + "\n");
    EXPECT_EQ(r.error, "Invalid argument length");
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(std::strlen(g_cfg_line), 254u);
}

TEST_F(ConfigTest, ConsoleKeywordsAtTopLevelResetEveryConsole) {
    ReadResult r = read_cfg("CONSOLE 2\ntxcolor red\nconsolecall Q8ABC-1\nENDCONSOLE\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(g_con_config[1].tx_colour, 4);
    EXPECT_STREQ(g_con_config[1].call, "Q8ABC-1");
    EXPECT_EQ(g_con_config[0].tx_colour, 12);

    r = read_cfg("ROWS 40\nCOLS 100\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    for (const ConsoleConfig* c : {&g_con_defaults, &g_con_config[4]}) {
        EXPECT_EQ(c->main.bottom, 38);
        EXPECT_EQ(c->command.top, 39);
        EXPECT_EQ(c->keyline.top, 40);
        EXPECT_EQ(c->caption.right, 100);
        EXPECT_EQ(c->keyline.right, 100);
    }

    r = read_cfg("CONSOLE 2\ntxcolor red\nENDCONSOLE\nechocolor blue\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(g_con_config[1].tx_colour, 12); // back to the defaults
    EXPECT_EQ(g_con_config[1].echo_colour, 9);
    EXPECT_EQ(g_con_config[4].echo_colour, 9);

    ConsoleConfig c = g_con_defaults;
    EXPECT_EQ(con_keyword(&c, "mports", "1,3"), 0);
    EXPECT_EQ(c.monitor_ports, 0xAu);
    EXPECT_EQ(con_parse_mports("#ff"), 0xFFu);
    EXPECT_EQ(con_parse_mports("none"), 0u);
    EXPECT_EQ(con_parse_mports("All"), 0xFFFFFFFFu);
    EXPECT_EQ(con_keyword(&c, "mmask", "1ffff"), 0);
    EXPECT_EQ(c.monitor_mask, 0xFFFFu);
    EXPECT_EQ(con_keyword(&c, "consolelang", "4"), 0);
    EXPECT_EQ(con_keyword(&c, "consolelang", "5"), -1);
    EXPECT_EQ(con_keyword(&c, "endconsole", ""), 1);
}

TEST_F(ConfigTest, CleanUpReturnsEverySettingToItsDefault) {
    ReadResult r = read_cfg(
        "NODECALL Q8ABC\nNODEALIAS ABCNOD\nLATITUDE 51.5\nLONGITUDE -0.1\nLOCATOR IO91WM\n"
        "ALTITUDE 30\nMAXNODES 12\nPACLEN 120\nT3 5\nCONTACT me at home\nQTH here\nDOMAIN d.example\n"
        "WXBUCKET 0.5\nWxwindgain 2\nWXTEMP temp\nHOSTNAME host\nIDINTERVAL 0\nNUMCONSOLES 1\n"
        "NETMON 0\nCB yes\nROWS 30\nBELL 1\nMODE 5\nLOG 255\nSORTBYCALL 1\nDEFAULTLANG 3\n"
        "SERVER dir.example\nENABLE_LINKED yes\nPMSHADDR .GBR\nCTEXT\nhello\n***\nPROXY Q8ABC Q8ABD\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    cfg_free();
    EXPECT_EQ(std::memcmp(&g_cfg, &g_cfg_defaults, sizeof g_cfg), 0);
    EXPECT_EQ(g_latitude, 999);
    EXPECT_EQ(g_longitude, 999);
    EXPECT_STREQ(g_nodecall, "");
    EXPECT_STREQ(g_locator, "");
    EXPECT_STREQ(g_hostname, "");
    EXPECT_STREQ(g_pmshaddr, "");
    EXPECT_EQ(g_idinterval, 15);
    EXPECT_EQ(g_numconsoles, 3);
    EXPECT_EQ(g_netmon_port, 13579);
    EXPECT_FALSE(netmon_configured()) << "no collector until NETMON names one";
    EXPECT_EQ(g_cb, 0);
    EXPECT_EQ(g_rows, 0);
    EXPECT_EQ(g_mode, 0xFFFFu);
    EXPECT_EQ(g_log_flags, 0u);
    EXPECT_EQ(g_bell_mask, 0x007FFF00u);
    EXPECT_EQ(g_con_defaults.main.bottom, 22);
    EXPECT_EQ(g_con_config[0].language, 0);
    EXPECT_EQ(g_ctext, nullptr);
    EXPECT_EQ(g_proxy_lines, nullptr);
}

// Lists that keywords build (text blocks, proxies, quality adjustments) are
// freed with the rest, so a RESTART reads a fresh file without a leak.
TEST_F(ConfigTest, CleanUpFreesEveryBlockTheReadingAllocated) {
    int32_t before = g_mem.live;
    ReadResult r = read_cfg("NODECALL Q8ABC\nQUALADJUST Q8XYZ* 100\nQUALADJUST Q9* 50\n"
                            "CTEXT\nhello\n***\nPROXY Q8ABC Q8ABD\n");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_GT(g_mem.live, before);
    cfg_free();
    EXPECT_EQ(g_mem.live, before);
}

TEST(ConfigPosition, LocatorsAndPositions) {
    char loc[7];
    cfg_locator_from_position(51.52, -0.12, loc);
    EXPECT_STREQ(loc, "IO91WM");
    // The grid edges stay on the grid instead of running past "R" and "X".
    cfg_locator_from_position(90, 180, loc);
    EXPECT_STREQ(loc, "RR99XX");
    cfg_locator_from_position(-90, -180, loc);
    EXPECT_STREQ(loc, "AA00AA");
    EXPECT_TRUE(cfg_locator_text_valid(loc));
    for (const char* bad : {"IO91", "IO91W", "SO91WM", "IO9AWM", "IO91YM", "IO91WM1", "IO91WM1X"})
        EXPECT_FALSE(cfg_locator_text_valid(bad)) << bad;
    EXPECT_TRUE(cfg_locator_text_valid("IO91WM12"));

    std::strcpy(g_locator, "IO91WM");
    cfg_position_from_locator();
    char back[7];
    cfg_locator_from_position(g_node_pos.lat / 6000.0, g_node_pos.lon / 6000.0, back);
    EXPECT_STREQ(back, "IO91WM"); // the centre lies in its own square
    EXPECT_EQ(g_node_pos.lat, static_cast<int32_t>((51 + 12 / 24.0 + 1 / 48.0) * 6000));
    settings_reset();
}

TEST(ConfigPosition, Plausibility) {
    struct Case {
        const char* call;
        double lat, lon;
        int cb;
        int expect;
    } cases[] = {
        // Only the first one or two characters count, so bare prefixes stand
        // for the countries' calls.
        {"G", 51.5, -0.1, 0, 1},  {"G", 40, -0.1, 0, 0},     {"G", 40, -0.1, 1, 1},
        {"M", 60.9, 1.9, 0, 1},   {"2E", 48.9, -8.9, 0, 0},  {"VK", -33.9, 151.2, 0, 1},
        {"VK", 51.5, 0, 0, 0},    {"ZL", -36.8, 174.7, 0, 1}, {"Q6ABC", 0, 0, 0, 0},
        {"Q6ABC", 40, -74, 0, 1},
    };
    for (const Case& c : cases) {
        g_cb = static_cast<uint8_t>(c.cb);
        GeoPos p{static_cast<int32_t>(c.lat * 6000), static_cast<int32_t>(c.lon * 6000)};
        EXPECT_EQ(cfg_position_plausible(c.call, &p), c.expect) << c.call << " " << c.lat << "," << c.lon;
    }
    settings_reset();
}

TEST_F(ConfigTest, NodePositionComesFromLatLonIdtextOrLocator) {
    g_cfg_position_pause_ms = 0;
    // An unparsable APRS report leaves the position to the locator.
    ASSERT_EQ(read_cfg("NODECALL Q8ABC\nLOCATOR IO91WM\nIDTEXT\nbeacon !garbage\n***\n").rc, 0);
    ASSERT_EQ(cfg_apply_position(), 0) << g_error_text;
    EXPECT_NEAR(g_latitude, 51.52, 0.01);
    EXPECT_NEAR(g_longitude, -0.125, 0.01);
    EXPECT_EQ(g_node_pos_known, 1);
    // Without a locator the same beacon gives no position.
    ASSERT_EQ(read_cfg("NODECALL Q8ABC\nIDTEXT\nbeacon !garbage\n***\n").rc, 0);
    EXPECT_EQ(cfg_apply_position(), -1);
    EXPECT_STREQ(g_error_text, "Missing LOCATOR");
    // LATITUDE/LONGITUDE come first; the call must fit the position (a
    // call of the 2 series belongs in the British Isles).
    ASSERT_EQ(read_cfg("NODECALL 2Q0ABC\nLATITUDE 40\nLONGITUDE 2\n").rc, 0);
    EXPECT_EQ(cfg_apply_position(), -1);
    EXPECT_STREQ(g_error_text, "Invalid LAT/LON, LOCATOR or APRS position string!");
}

TEST(ConfigFiles, SplitLine) {
    struct Case {
        const char* line;
        int ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"  Name  =  value here \r\n", 1, "Name", "value here"},
        {"name=a ; remark", 1, "name", "a"},
        {"name=a;b", 1, "name", "a;b"},
        {"name=a # remark", 1, "name", "a"},
        {"name=a#b", 1, "name", "a#b"},
        {"name=a # b ; c", 1, "name", "a"}, // the first remark mark counts
        {"name=a ; b # c", 1, "name", "a"},
        {"name=", 1, "name", ""},
        {"# name=a", 0, "", ""},
        {"; name=a", 0, "", ""},
        {"no setting", 0, "", ""},
        {" = a", 0, "", ""},
    };
    for (const Case& c : cases) {
        char name[64] = "", value[64] = "";
        EXPECT_EQ(cfg_split_line(c.line, name, sizeof name, value, sizeof value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
        }
    }
}

namespace {

struct FileVars {
    char text[9];
    uint8_t byte;
    int32_t num;
    uint32_t hex;
    float frac;
    long big;
    uint32_t addr;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(ConfigFiles, ReadAndSaveKeepUnknownLinesAndReplaceTheHeader) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("cfgfile_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir);

    FileVars v{};
    const ConfigVar table[] = {
        {"Text", CFG_V_TEXT, 8, v.text},  {"Byte", CFG_V_BYTE, 0, &v.byte},
        {"Num", CFG_V_INT, 0, &v.num},    {"Hex", CFG_V_HEX, 0, &v.hex},
        {"Frac", CFG_V_FLOAT, 0, &v.frac}, {"Big", CFG_V_LONG, 0, &v.big},
        {"Addr", CFG_V_IPADDR, 0, &v.addr}, {nullptr, 0, 0, nullptr},
    };
    EXPECT_EQ(cfg_read_file(LOG_PMS, "NONE.CFG", table), 0);

    {
        std::ofstream f("T.CFG");
        f << "# Saved by QnWin v504p on an older day\n; remark\ntext = much longer than eight ; cut\n"
             "Unknown=kept as it was\nnum=-12\nhex=ff\nfrac=2.5\nbyte=300\naddr=44.1.2.3\n";
    }
    ASSERT_EQ(cfg_read_file(LOG_PMS, "T.CFG", table), 1);
    EXPECT_STREQ(v.text, "much lon");
    EXPECT_EQ(v.num, -12);
    EXPECT_EQ(v.hex, 0xFFu);
    EXPECT_FLOAT_EQ(v.frac, 2.5f);
    EXPECT_EQ(v.byte, 300 & 0xFF);
    EXPECT_EQ(v.addr, 0x2C010203u);

    v.num = 7;
    v.big = 1234567;
    ASSERT_EQ(cfg_save_file(LOG_PMS, "T.CFG", table), 1);
    std::string saved = slurp("T.CFG");
    EXPECT_EQ(saved.rfind("# Saved by QnWin v504p on ", 0), 0u) << saved;
    EXPECT_EQ(saved.find("\n#\n"), std::string::npos) << saved; // the old header was replaced
    EXPECT_NE(saved.find("\n; remark\nText=much lon\nUnknown=kept as it was\nNum=7\nHex=ff\n"
                         "Frac=2.5000\nByte=44\nAddr=44.1.2.3\nBig=1234567\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(slurp("T.CFG.bak").find("Unknown=kept as it was"), std::string::npos);

    // A file without our header keeps its first line after a "#".
    {
        std::ofstream f("U.CFG");
        f << "num=1\n";
    }
    ASSERT_EQ(cfg_save_file(LOG_PMS, "U.CFG", table), 1);
    std::string u = slurp("U.CFG");
    EXPECT_NE(u.find("\n#\nNum=7\n"), std::string::npos) << u;

    // A new file gets the header, "#" and every row.
    ASSERT_EQ(cfg_save_file(LOG_PMS, "NEW.CFG", table), 1);
    std::string n = slurp("NEW.CFG");
    EXPECT_NE(n.find("\n#\nText=much lon\nByte=44\n"), std::string::npos) << n;

    fs::current_path(old_cwd);
    fs::remove_all(dir);
}

TEST(ConfigFiles, ALongListIsSavedOverLinesThatReadBackWhole) {
    WorkDir dir;
    Mbuf* list = nullptr;
    std::string want;
    for (int k = 0; k < 12; k++) {
        std::string item = "ITEM" + std::to_string(k) + std::string(26, 'X');
        ASSERT_EQ(cfg_parse_list(&list, item.c_str()), 0);
        want += item + "|";
    }
    const ConfigVar table[] = {{"List", CFG_V_LIST, 0, &list}, {nullptr, 0, 0, nullptr}};
    ASSERT_EQ(cfg_save_file(LOG_PMS, "LONG.CFG", table), 1);
    std::string text = WorkDir::read("LONG.CFG");
    size_t lines = 0;
    for (size_t at = text.find("List="); at != std::string::npos; at = text.find("List=", at + 1)) {
        lines++;
        EXPECT_LE(text.find('\n', at) - at - 5, 255u) << "a value the reader takes whole";
    }
    EXPECT_EQ(lines, 2u) << text;
    Mbuf* again = nullptr;
    const ConfigVar back[] = {{"List", CFG_V_LIST, 0, &again}, {nullptr, 0, 0, nullptr}};
    ASSERT_EQ(cfg_read_file(LOG_PMS, "LONG.CFG", back), 1);
    std::string got;
    for (const Mbuf* b = again; b; b = b->next)
        got += std::string(reinterpret_cast<const char*>(b->data)) + "|";
    EXPECT_EQ(got, want);
    mbuf_free_chain(&list);
    mbuf_free_chain(&again);
}

TEST(ConfigFiles, ASettingNamedTwiceIsSavedOnceSoAListKeepsItsItems) {
    WorkDir dir;
    // Blanks around an item are not part of it.
    WorkDir::write("L.CFG", "List=a, b\t,\nNum=1\nList= , c\nNum=2\n");
    // Every List line adds its items; a later Num replaces an earlier one.
    auto read = [](Mbuf** list, int32_t* num) {
        const ConfigVar table[] = {{"List", CFG_V_LIST, 0, list}, {"Num", CFG_V_INT, 0, num}, {nullptr, 0, 0, nullptr}};
        return cfg_read_file(LOG_PMS, "L.CFG", table);
    };
    auto items = [](const Mbuf* b) {
        std::string s;
        for (; b; b = b->next) s += std::string(reinterpret_cast<const char*>(b->data)) + "|";
        return s;
    };
    Mbuf* list = nullptr;
    int32_t num = 0;
    ASSERT_EQ(read(&list, &num), 1);
    EXPECT_EQ(items(list), "A|B|C|");
    EXPECT_EQ(num, 2);
    for (int round = 0; round < 2; round++) {
        const ConfigVar table[] = {{"List", CFG_V_LIST, 0, &list}, {"Num", CFG_V_INT, 0, &num}, {nullptr, 0, 0, nullptr}};
        ASSERT_EQ(cfg_save_file(LOG_PMS, "L.CFG", table), 1);
        EXPECT_NE(WorkDir::read("L.CFG").find("\nList=A,B,C\nNum=2\n"), std::string::npos)
            << WorkDir::read("L.CFG");
        Mbuf* again = nullptr;
        int32_t again_num = 0;
        ASSERT_EQ(read(&again, &again_num), 1);
        EXPECT_EQ(items(again), "A|B|C|") << "round " << round;
        EXPECT_EQ(again_num, 2);
        mbuf_free_chain(&again);
    }
    mbuf_free_chain(&list);
}
