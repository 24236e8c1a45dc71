// The names and callsigns the node answers to itself, which no host
// program takes: read as the command parser reads a line, callsigns with
// the SSIDs the node answers on.
#include <gtest/gtest.h>

#include <cstring>

#include "base/config.h"
#include "base/service.h"
#include "base/settings.h"
#include "netrom/nr.h"
#include "session/appl.h"
#include "session/command.h"
#include "session/own_names.h"
#include "support/ax25_fixture.h"

namespace {

struct OwnNames : ax25test::Ax25Ports {
    // The node's calls and aliases as the configuration sets them, kept to
    // put back.
    uint8_t* const calls[6] = {g_nodecall_addr,  g_nodealias_addr, g_chatcall_addr,
                               g_chatalias_addr, g_pmscall_addr,   g_pmsalias_addr};
    uint8_t saved[6][AX25_ADDR_LEN];

    static void set_call(uint8_t* addr, const char* text) {
        ASSERT_EQ(ax25_addr_from_text(addr, text), 1) << text;
    }
    static void listen(ListenerCall** registry, const char* text, int kind, int number,
                       int flags = 0) {
        uint8_t call[AX25_ADDR_LEN];
        set_call(call, text);
        ASSERT_EQ(ax25_listen_add(registry, call, kind, number, nullptr, 0, flags), 0) << text;
    }
    static void unlisten(ListenerCall** registry, const char* text, int kind, int number) {
        uint8_t call[AX25_ADDR_LEN];
        set_call(call, text);
        ax25_listen_remove(registry, call, kind, number);
    }

    void SetUp() override {
        Ax25Ports::SetUp();
        for (int k = 0; k < 6; k++)
            std::memcpy(saved[k], calls[k], AX25_ADDR_LEN);
        const char* texts[6] = {"Q7NOD", "SECNOD", "Q7NOD-2", "SECCHT", "Q7NOD-1", "SECBBS"};
        for (int k = 0; k < 6; k++)
            set_call(calls[k], texts[k]);
        // An APPL on no port: its name, call and alias are the node's all the same.
        Appl* a = appl_new(1);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(cfg_appl_keyword(a, "APPLNAME", "WEBAPP"), 0);
        ASSERT_EQ(cfg_appl_keyword(a, "APPLCALL", "Q7NOD-8"), 0);
        ASSERT_EQ(cfg_appl_keyword(a, "APPLALIAS", "SECAPP"), 0);
        ASSERT_EQ(cmd_alias_add("ZZTOP info"), 0);
        // A port with its own call and alias, a proxy's call on it, and
        // what host programs hold there.
        Port* p = add_port(1, 0, "Q7NOD-9");
        listen(&p->registry, "SECPRT", LISTEN_CONNECT, 0,
               LISTEN_OWN_CALL | LISTEN_PORT_CALL | LISTEN_ANY_SSID);
        listen(&p->registry, "Q5PXY", LISTEN_CONNECT, SV_NTPX);
        listen(&p->registry, "Q1RHP", LISTEN_CONNECT, SV_RHPS);
        listen(&p->registry, "Q1AGW", LISTEN_AGW, SV_AGWH2);
        // NET/ROM: a call of the node's, and one a host program listens on.
        listen(&g_nr_local_calls, "Q7NOD-5", LISTEN_CONNECT, SV_CHAT);
        listen(&g_nr_local_calls, "Q1NRH", LISTEN_CONNECT, SV_RHPS);
    }
    void TearDown() override {
        unlisten(&g_nr_local_calls, "Q7NOD-5", LISTEN_CONNECT, SV_CHAT);
        unlisten(&g_nr_local_calls, "Q1NRH", LISTEN_CONNECT, SV_RHPS);
        cmd_alias_free_all();
        appl_free_all();
        for (int k = 0; k < 6; k++)
            std::memcpy(calls[k], saved[k], AX25_ADDR_LEN);
        Ax25Ports::TearDown();
    }
};

TEST_F(OwnNames, NamesAreReadAsTheCommandParserReadsThem) {
    const char* owned[] = {
        // Commands, services and their abbreviations, in any case and with
        // blanks and tabs around them; a name with an SSID is its base's.
        "PMS", "PMS ", " PMS", "PMS\t", "PMS-1", "bbs ", "chat", "Telnet", "info", "P",
        // An alias.
        "ZZTOP", "zztop-3",
        // The node's names and callsigns, the SSIDs of its alias included.
        "SECNOD", "secnod-7", "Q7NOD", "Q7NOD-3", "Q7NOD-1", "SECBBS", "Q7NOD-2", "SECCHT-4",
        // An APPL's name, call and alias; a port's call and alias; a proxy;
        // a NET/ROM call.
        "WEBAPP", "Q7NOD-8", "SECAPP", "SECAPP-4", "Q7NOD-9", "SECPRT-2", "Q5PXY", "Q7NOD-5",
        // Nothing to type.
        "", " \t"};
    for (const char* name : owned)
        EXPECT_TRUE(node_owns_name(name)) << "[" << name << "]";
    EXPECT_TRUE(node_owns_name(nullptr));
    // Other names, and calls that only host programs hold.
    const char* others[] = {"MYAPP", "MYAPP-1", "Q7NO",  "ZZ-TOP",
                            "Q1RHP", "Q1AGW",   "Q1NRH", "Q7NOD-x"};
    for (const char* name : others)
        EXPECT_FALSE(node_owns_name(name)) << "[" << name << "]";
}

// A listener's callsign is taken as it is: the node answers its aliases
// with any SSID, its calls with their own.
TEST_F(OwnNames, CallsignsWithTheSsidsTheNodeAnswersOn) {
    struct Case {
        const char* call;
        bool owned;
    } cases[] = {
        {"Q7NOD", true},    {"Q7NOD-3", false}, {"SECNOD-7", true}, {"Q7NOD-1", true},
        {"SECBBS-2", true}, {"Q7NOD-8", true},  {"SECAPP-4", true}, {"Q7NOD-9", true},
        {"SECPRT-2", true}, {"Q5PXY", true},    {"Q5PXY-1", false}, {"Q7NOD-5", true},
        {"Q1RHP", false},   {"Q1AGW", false},   {"Q1NRH", false},   {"Q1USR", false},
    };
    for (const Case& c : cases) {
        uint8_t call[AX25_ADDR_LEN];
        ASSERT_EQ(ax25_addr_from_text(call, c.call), 1) << c.call;
        EXPECT_EQ(node_owns_call(call), c.owned) << c.call;
    }
}

// A callsign a host program asks for, read as the parser reads the text
// it came from; the node's call with an SSID it does not answer on stays
// free, and so does a name that is no callsign a station can call, which
// the caller refuses for that.
TEST_F(OwnNames, CallsignsOfHostProgramsAreReadAsTheParserReadsThem) {
    struct Case {
        const char* text;
        bool owned, one_word;
    } cases[] = {
        {" Q7NOD", true, false},
        {"Q7NOD\t", true, false},
        {"\tQ7NOD-8", true, false},
        {"\tQ7NOD-5", true, false},
        {" Q5PXY", true, false},
        {"PMS", true, true},
        {"PMS-1", true, true},
        {"bbs", true, true},
        {"Bbs-0", true, true},
        {"Q7NOD", true, true},
        {"Q7NOD-3", false, true},
        {"Q1USR", false, true},
        {" Q1USR", false, false},
        {"Q1 USR", false, false},
        {"Q1USR\x01", false, false},
        // Six letters and a blank do not fit a callsign: what is left reads
        // as another call, nobody's, and is no callsign as it stands.
        {" SECNOD", false, false},
    };
    for (const Case& c : cases) {
        uint8_t call[AX25_ADDR_LEN];
        ASSERT_EQ(ax25_addr_from_text(call, c.text), 1) << "[" << c.text << "]";
        EXPECT_EQ(node_owns_call_as_read(call), c.owned) << "[" << c.text << "]";
        EXPECT_EQ(node_call_is_one_word(call), c.one_word) << "[" << c.text << "]";
    }
}

TEST_F(OwnNames, ANameIsOneWordAsItStands) {
    for (const char* name : {"MYAPP", "MY-APP"})
        EXPECT_TRUE(node_name_is_one_word(name)) << name;
    for (const char* name : {"MYAPP ", " MYAPP", "MY APP", "MYAPP\t", "MY\x01", "MY\x7f", ""})
        EXPECT_FALSE(node_name_is_one_word(name)) << "[" << name << "]";
    EXPECT_FALSE(node_name_is_one_word(nullptr));
}

} // namespace
