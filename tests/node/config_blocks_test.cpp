// INTERFACE, PORT and APPL blocks as the configuration reader drives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/errtext.h"
#include "node/main.h"
#include "base/settings.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"
#include "support/free_port.h"

namespace {

int read_text(const std::string& text) {
    cfg_free();
    g_startup_flag = 0;
    g_cfg_line_number = 0;
    util_set_error("");
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int rc = cfg_read_main(f, "QUARNEL.CFG");
    std::fclose(f);
    return rc;
}

const char* kNode = "NODECALL Q8ABC\nNODEALIAS ABCNOD\n";

std::string iface_block(int n, const char* type, const char* protocol, const char* extra = "") {
    char buf[256];
    std::snprintf(buf, sizeof buf, "INTERFACE %d\nTYPE %s\nPROTOCOL %s\nMTU 256\n%sENDINTERFACE\n",
                  n, type, protocol, extra);
    return buf;
}

std::string port_block(int n, int iface, const char* extra = "") {
    char buf[256];
    std::snprintf(buf, sizeof buf, "PORT %d\nID port %d\nINTERFACENUM %d\n%sENDPORT\n", n, n, iface,
                  extra);
    return buf;
}

class BlockTest : public ::testing::Test {
  protected:
    void TearDown() override { cfg_free(); }
};

} // namespace

TEST_F(BlockTest, MinimalNodeReads) {
    std::string cfg = std::string(kNode) + "LOCATOR IO91WM\n" + iface_block(1, "loopback", "kiss") +
                      port_block(1, 1);
    ASSERT_EQ(read_text(cfg), 0) << g_error_text;
    ASSERT_EQ(iface_count(), 1);
    ASSERT_EQ(port_count(), 1);
    Interface* i = iface_find(1);
    Port* p = port_find(1);
    EXPECT_EQ(i->up, 1u);
    EXPECT_EQ(i->chan_port[0], 1);
    EXPECT_EQ(p->iface, i);
    EXPECT_EQ(ax25_addr_compare(p->portcall, g_nodecall_addr),
              AX25_ADDR_SAME); // answers to the node call
    EXPECT_EQ(ax25_addr_compare(p->portalias, g_nodealias_addr), AX25_ADDR_SAME);
    EXPECT_NE(ax25_listen_find(p->registry, g_nodecall_addr), nullptr);
    EXPECT_EQ(p->flags & PORT_OWN_CALL, 0u);
    EXPECT_EQ(p->has_radio, 0u); // loopback is virtual
    iface_rx_poll_all();         // no driver: the polls skip the missing operations
    iface_tx_poll_all();
}

TEST_F(BlockTest, InterfaceErrors) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"INTERFACE 1\nKISSOPTIONS POLLED\n", "Not a KISS interface!"},
        {"INTERFACE 1\nTYPE nosuch\nMTU 256\nENDINTERFACE\n", "Missing TYPE"},
        {"INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nENDINTERFACE\n", "Missing MTU"},
        {"INTERFACE 1\nPROTOCOL nosuch\n", "Invalid protocol"},
        {iface_block(1, "loopback", "ascii"), "Invalid protocol for interface"},
        {iface_block(1, "loopback", "none"), "Bad or missing protocol"},
        {iface_block(1, "async", "kiss"), "Missing COM"},
        {iface_block(1, "tcp", "kiss"), "Missing INTNUM"},
        {iface_block(1, "baycom", "ax25", "IOADDR 300\nINTNUM 5\n"), "Missing CHANNEL"},
        {"INTERFACE 1\nRADIONUM 1\n", "No such radio"},
        {"INTERFACE 1\nNOSUCH 1\n", "Bad parameter within 'INTERFACE' block"},
        {"INTERFACE 1\nMTU 79\n", "Number out of range"},
        {iface_block(1, "async", "kiss", "COM /dev/ptmx\nSPEED 9600\n") +
             iface_block(2, "async", "kiss", "COM /DEV/PTMX\n"),
         "COM device already in use by another INTERFACE"},
        {"INTERFACE 0\n", "Number out of range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.text), -1) << c.text;
        EXPECT_STREQ(g_error_text, c.error) << c.text;
    }
    // MODE 0 gives a missing MTU its default.
    ASSERT_EQ(read_text("MODE 0\nINTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nENDINTERFACE\n"), 0)
        << g_error_text;
    EXPECT_EQ(iface_find(1)->mtu, 256);
}

TEST_F(BlockTest, InterfaceReceiveBufferFollowsTheMtu) {
    for (auto [mtu, size] : {std::pair{260, 340}, {261, 341}, {1500, 1580}}) {
        std::string extra = "";
        char text[200];
        std::snprintf(text, sizeof text,
                      "INTERFACE 1\nTYPE tcp\nPROTOCOL kiss\nINTNUM %u\nMTU %d\nENDINTERFACE\n",
                      unsigned(testsupport::free_port()), mtu);
        ASSERT_EQ(read_text(text), 0) << g_error_text;
        EXPECT_EQ(iface_find(1)->rxbuf_size, size) << mtu;
        ASSERT_NE(iface_find(1)->rxbuf, nullptr);
    }
    ASSERT_EQ(read_text("INTERFACE 3\nTYPE axip\nMTU 256\nID  link to the hub\n"
                        "CONFIG first\nCONFIG second\nETHADDR 00:11:22:33:44:aa\nENDINTERFACE\n"),
              0)
        << g_error_text;
    Interface* i = iface_find(3);
    EXPECT_EQ(i->protocol, PR_AXIP); // the type sets its own protocol
    EXPECT_EQ(i->rxbuf, nullptr);
    EXPECT_STREQ(i->descr, " link to the hub");
    EXPECT_EQ(i->ethaddr[5], 0xAA);
    EXPECT_EQ(iface_kissopt_parse("polled,ackmode"), 5);
    EXPECT_STREQ(iface_kissopt_text(5), " POLLED ACKMODE");
    EXPECT_STREQ(iface_kissopt_text(0), " NONE");
    EXPECT_STREQ(iface_type_name(99), "99");
}

TEST_F(BlockTest, PortKeywordsAndStart) {
    std::string tcp = "INTNUM " + std::to_string(testsupport::free_port()) + "\nSPEED 9600\n";
    std::string base = std::string(kNode) + iface_block(1, "tcp", "kiss", tcp.c_str()) +
                       "INTERFACE 2\nTYPE axip\nMTU 256\nENDINTERFACE\n";
    ASSERT_EQ(
        read_text(base + port_block(1, 1, "FREQUENCY 1000\nRFBAUDS 9600\nQUALITY 300\nMHEARD Y\n") +
                  port_block(2, 1, "CHANNEL B\nRFBAUDS 50\nPORTCALL Q8ABC-2\nPORTCALL Q8ABC-3\n") +
                  port_block(3, 2, "IPLINK 127.0.0.3\n") + port_block(4, 2, "IPLINK 127.0.0.4\n")),
        0)
        << g_error_text;
    Port* p1 = port_find(1);
    EXPECT_EQ(p1->frequency, 1000u);
    EXPECT_EQ(p1->speed, 96);
    EXPECT_EQ(p1->quality, 44);
    EXPECT_NE(p1->flags & PORT_QUALITY_HIGH, 0u);
    EXPECT_EQ(p1->mhsize, 15);
    EXPECT_NE(p1->flags & PORT_MHEARD, 0u);
    Port* p2 = port_find(2);
    EXPECT_EQ(p2->channel, 1);
    EXPECT_EQ(p2->speed, 96); // RFBAUDS 50: the interface speed / 100
    EXPECT_NE(p2->flags & PORT_OWN_CALL, 0u);
    uint8_t extra[7];
    ax25_addr_from_text(extra, "Q8ABC-3");
    EXPECT_NE(ax25_listen_find(p2->registry, extra), nullptr);
    EXPECT_EQ(port_find(3)->speed, 12); // no interface speed either
    EXPECT_EQ(port_count(), 4);         // two AXIP ports share one interface

    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {port_block(5, 1, "FREQUENCY 999\n"), "Frequency must be in Hz!"},
        {port_block(5, 1), "Channel already in use"},
        {"PORT 5\nID x\nENDPORT\n", "Define INTERFACE before PORT"},
        {"PORT 5\nINTERFACENUM 1\nCHANNEL C\nENDPORT\n", "Missing PORT ID"},
        {"PORT 5\nINTERFACENUM 9\n", "No such interface"},
        {"PORT 5\nINITSTR ATZ\n", "Define INTERFACENUM first"},
        {"PORT 5\nMHSIZE 10\n", "Bad parameter within 'PORT' block"},
        {"PORT 5\nMHEARD 51\n", "Number out of range"},
        {"PORT 5\nCWID AB-1\n", "Invalid character in CWID"},
        {"PORT 5\nCWID ABCDEFGHI\n", "Bad CWID length"},
        {"PORT 5\nUNPROTO ID,Q8ABC-16\n", "Bad or missing callsign"},
        {"PORT 1\n", "Duplicate port\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(base + port_block(1, 1) + c.text), -1) << c.text;
        EXPECT_STREQ(g_error_text, c.error) << c.text;
    }
}

TEST_F(BlockTest, PortLoadMeasurement) {
    ASSERT_EQ(read_text(std::string(kNode) + iface_block(1, "loopback", "kiss") + port_block(1, 1)),
              0);
    Port* p = port_find(1);
    p->tx_busy_ticks = 30;
    p->rx_busy_ticks = 500; // more than the interval: a full channel
    port_measure_load(0);   // no tick elapsed: nothing computed
    EXPECT_EQ(p->tx_busy_ticks, 30u);
    port_measure_load(100);
    EXPECT_EQ(p->tx_load, 30);
    EXPECT_EQ(p->rx_load, 100);
    EXPECT_EQ(p->tx_busy_total, 30u);
    EXPECT_EQ(p->tx_busy_ticks, 0u);
    p->tx_busy_ticks = 10;
    port_measure_load(100);
    EXPECT_EQ(p->tx_load, 10);
    EXPECT_EQ(p->tx_load_peak, 30);
    EXPECT_EQ(p->tx_busy_total, 40u);
}

TEST_F(BlockTest, ApplBlocks) {
    ASSERT_EQ(read_text("APPL 2\nAPPLNAME  bbs extra\nAPPLCALL Q8ABC-4\nAPPLFLAGS 2\nAPPLQUAL 200\n"
                        "APPLTYPE tcp,9000\nENDAPPL\nAPPL 3\nAPPLTYPE TCP,127.0.0.2:23\nENDAPPL\n"),
              0)
        << g_error_text;
    Appl* a = appl_find(1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "bbs");
    EXPECT_EQ(a->flags, 0x01 | 0x04 | 0x20);
    EXPECT_EQ(a->quality, 200);
    EXPECT_EQ(a->tcp_addr, 0x7F000001u);
    EXPECT_EQ(a->tcp_port, 9000);
    EXPECT_EQ(appl_find(2)->tcp_addr, 0x7F000002u);
    EXPECT_EQ(read_text("APPL 1\nAPPLQUAL 256\n"), -1);
    EXPECT_STREQ(g_error_text, "Number out of range");
    EXPECT_EQ(read_text("APPL 9\n"), -1);
    EXPECT_STREQ(g_error_text, "Number out of range");
}

// A TCP target that names no port could only fail at every connect: the
// configuration refuses it.
TEST_F(BlockTest, ApplTcpTargetNeedsAPort) {
    for (const char* type : {"TCP,1.2.3.4", "TCP,1.2.3.4:", "TCP,1.2.3.4:0", "TCP,70000",
                             "TCP,12ab", "TCP,1.2.3:23", "TCP,"}) {
        std::string text = std::string("APPL 1\nAPPLTYPE ") + type + "\nENDAPPL\n";
        EXPECT_EQ(read_text(text.c_str()), -1) << type;
        EXPECT_NE(std::strstr(g_error_text, "TCP target"), nullptr) << type << ": " << g_error_text;
    }
    ASSERT_EQ(read_text("APPL 1\nAPPLTYPE TCP,10.0.0.1:6300\nENDAPPL\n"), 0) << g_error_text;
    EXPECT_EQ(appl_find(0)->tcp_port, 6300);
}
