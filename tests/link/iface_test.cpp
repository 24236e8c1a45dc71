#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/rt_capture.h"
#include "support/wait.h"
#include "console/monitor.h"
#include "base/errtext.h"
#include "base/json.h"
#include "node/main.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/util.h"
#include "link/com.h"
#include "link/iface.h"
#include "link/kiss.h"
#include "link/port.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Line {
    const char* keyword;
    const char* value;
};

// Feeds the lines of one INTERFACE block; returns the last result and
// stops at the first that is not 0.
int run_block(Interface* i, const std::vector<Line>& lines) {
    int rc = 0;
    for (const Line& l : lines) {
        rc = iface_config_line(i, l.keyword, l.value);
        if (rc != 0) break;
    }
    return rc;
}

// Frees every interface (and the ports the test made) at the end of a test.
struct Ifaces : ::testing::Test {
    uint32_t saved_mode = g_mode;
    std::vector<Port*> ports;
    void SetUp() override { g_mode = 0xFF; }
    void TearDown() override {
        for (Port* p : ports) {
            list_remove(&g_ports, p);
            mem_free(p);
        }
        ports.clear();
        iface_free_all();
        com_close_all();
        g_mode = saved_mode;
    }
    // A port record on a channel of an interface, as port start leaves it.
    Port* add_port(Interface* i, int number, int channel) {
        Port* p = mem_new<Port>();
        p->number = number;
        p->channel = channel;
        p->iface = i;
        p->iface_number = i->number;
        p->speed = 12; // 1200 bit/s
        i->chan_port[channel] = static_cast<uint8_t>(number);
        list_append(&g_ports, p);
        ports.push_back(p);
        return p;
    }
};

struct BlockCase {
    const char* name;
    std::vector<Line> lines;
    int rc;              // of the last line fed
    const char* error;   // error text when rc < 0
    uint8_t protocol;    // when rc == 1
    uint16_t rxbuf_size; // when rc == 1
};

const BlockCase k_blocks[] = {
    {"kiss on loopback",
     {{"type", "loopback"}, {"protocol", "kiss"}, {"mtu", "256"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_KISS,
     340},
    {"MTU 260 keeps the smallest buffer",
     {{"type", "loopback"}, {"protocol", "kiss"}, {"mtu", "260"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_KISS,
     340},
    {"MTU 261 gets MTU + 80",
     {{"type", "loopback"}, {"protocol", "kiss"}, {"mtu", "261"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_KISS,
     341},
    {"MTU 1500",
     {{"type", "loopback"}, {"protocol", "kiss"}, {"mtu", "1500"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_KISS,
     1580},
    {"frame protocols get no receive buffer",
     {{"type", "loopback"}, {"protocol", "ax25"}, {"mtu", "256"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_AX25,
     0},
    {"KISSOPTIONS before PROTOCOL",
     {{"type", "loopback"}, {"kissoptions", "POLLED"}},
     -1,
     "Not a KISS interface!",
     0,
     0},
    {"unknown TYPE leaves none",
     {{"type", "nosuch"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Missing TYPE",
     0,
     0},
    {"missing MTU",
     {{"type", "loopback"}, {"protocol", "kiss"}, {"endinterface", ""}},
     -1,
     "Missing MTU",
     0,
     0},
    {"unknown protocol", {{"protocol", "smoke"}}, -1, "Invalid protocol", 0, 0},
    {"protocol the type refuses",
     {{"type", "axip"}, {"protocol", "kiss"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Invalid protocol for interface",
     0,
     0},
    {"async without COM",
     {{"type", "async"}, {"protocol", "kiss"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Missing COM",
     0,
     0},
    {"async on a device that is not there",
     {{"type", "async"},
      {"protocol", "kiss"},
      {"com", "/dev/qn-no-such-tty"},
      {"speed", "9600"},
      {"mtu", "256"},
      {"endinterface", ""}},
     -1,
     "Couldn't open COM resource",
     0,
     0},
    {"COM number beyond the table",
     {{"type", "async"},
      {"protocol", "kiss"},
      {"com", "COM33"},
      {"speed", "9600"},
      {"mtu", "256"},
      {"endinterface", ""}},
     -1,
     "Illegal com number (33)\n",
     0,
     0},
    {"udp without IOADDR",
     {{"type", "udp"}, {"com", "1"}, {"protocol", "kiss"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Missing IOADDR",
     0,
     0},
    {"udp without INTNUM",
     {{"type", "udp"},
      {"com", "1"},
      {"ioaddr", "127.0.0.1"},
      {"protocol", "kiss"},
      {"mtu", "256"},
      {"endinterface", ""}},
     -1,
     "Missing INTNUM",
     0,
     0},
    {"card without CHANNEL",
     {{"type", "drsi"}, {"ioaddr", "300"}, {"intnum", "5"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Missing CHANNEL",
     0,
     0},
    {"card with CHANNEL runs ax25",
     {{"type", "drsi"},
      {"ioaddr", "300"},
      {"intnum", "5"},
      {"channel", "b"},
      {"mtu", "256"},
      {"endinterface", ""}},
     1,
     nullptr,
     PR_AX25,
     0},
    {"yam needs IOADDR and INTNUM",
     {{"type", "yam"}, {"ioaddr", "300"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Missing COM",
     0,
     0},
    {"internal is given hdlc",
     {{"type", "internal"}, {"mtu", "256"}, {"endinterface", ""}},
     1,
     nullptr,
     PR_HDLC,
     0},
    {"no protocol",
     {{"type", "loopback"}, {"mtu", "256"}, {"endinterface", ""}},
     -1,
     "Bad or missing protocol",
     0,
     0},
    {"tun needs its device name",
     {{"type", "tun"}, {"protocol", "ip"}, {"mtu", "1500"}, {"endinterface", ""}},
     -1,
     "Missing COM",
     0,
     0},
    {"RADIONUM of a radio that does not exist",
     {{"type", "loopback"}, {"radionum", "1"}},
     -1,
     "No such radio",
     0,
     0},
    {"keyword of another block",
     {{"type", "loopback"}, {"txdelay", "300"}},
     -1,
     "Bad parameter within 'INTERFACE' block",
     0,
     0},
};

TEST_F(Ifaces, ConfigurationBlocks) {
    for (const BlockCase& tc : k_blocks) {
        SCOPED_TRACE(tc.name);
        Interface* i = iface_new(7);
        ASSERT_NE(i, nullptr);
        util_set_error("");
        int rc = run_block(i, tc.lines);
        EXPECT_EQ(rc, tc.rc);
        if (tc.rc < 0) {
            EXPECT_STREQ(g_error_text, tc.error);
            EXPECT_EQ(i->up, 0u);
            EXPECT_EQ(i->drv, nullptr);
            EXPECT_EQ(i->rxbuf, nullptr) << "a failed start keeps nothing";
        } else {
            EXPECT_EQ(i->up, 1u);
            EXPECT_EQ(i->protocol, tc.protocol);
            EXPECT_EQ(i->rxbuf_size, tc.rxbuf_size);
        }
        iface_free(i);
    }
}

TEST_F(Ifaces, NumbersAndNames) {
    ASSERT_NE(iface_new(5), nullptr);
    ASSERT_NE(iface_new(2), nullptr);
    EXPECT_EQ(iface_new(5), nullptr);
    EXPECT_STREQ(g_error_text, "Duplicate interface number");
    EXPECT_EQ(g_ifaces->number, 2) << "the list is sorted by number";
    EXPECT_EQ(iface_find(5)->com, -1);
    EXPECT_EQ(iface_find(5)->radio, -1);

    EXPECT_STREQ(iface_type_name(IF_ASYNC), "async");
    EXPECT_STREQ(iface_type_name(IF_VARA), "vara");
    EXPECT_STREQ(iface_type_name(0), "0");
    EXPECT_STREQ(iface_type_name(24), "24");
    // Run-time values of a modem line have no name: the number, no overrun.
    EXPECT_STREQ(iface_protocol_name(PR_NRL3), "nrl3");
    EXPECT_STREQ(iface_protocol_name(PR_DIAL_SLIP), "20");
    EXPECT_STREQ(iface_protocol_name(PR_DIALLING), "23");
    EXPECT_EQ(iface_type_lookup("AXUDP"), IF_AXUDP);
    EXPECT_EQ(iface_type_lookup("axud"), 0);
    EXPECT_EQ(iface_protocol_parse("KISS"), PR_KISS);
    EXPECT_EQ(iface_protocol_parse("kis"), -1);

    EXPECT_EQ(iface_kissopt_parse("polled,checksum"), KISS_OPT_POLLED | KISS_OPT_CHECKSUM);
    EXPECT_EQ(iface_kissopt_parse("ACKMODE SLAVE/noparms"), KISS_OPT_ACKMODE | KISS_OPT_SLAVE | KISS_OPT_NOPARMS);
    EXPECT_EQ(iface_kissopt_parse("poll"), 0) << "only full names count";
    EXPECT_STREQ(iface_kissopt_text(KISS_OPT_POLLED | KISS_OPT_CHECKSUM), " POLLED CHECKSUM");
    EXPECT_STREQ(iface_kissopt_text(0), " NONE");
    EXPECT_EQ(iface_parse_ioaddr("44.1.2.3"), 0x2C010203u);
    EXPECT_EQ(iface_parse_ioaddr("3f8"), 0x3F8u);
}

TEST_F(Ifaces, AllowedProtocols) {
    EXPECT_TRUE(iface_protocol_allowed(IF_ASYNC, PR_KISS));
    EXPECT_TRUE(iface_protocol_allowed(IF_ASYNC, PR_TNC));
    EXPECT_FALSE(iface_protocol_allowed(IF_ASYNC, PR_HDLC));
    EXPECT_TRUE(iface_protocol_allowed(IF_UDP, PR_NRL3));
    EXPECT_FALSE(iface_protocol_allowed(IF_LOOPBACK, PR_ASCII));
    EXPECT_FALSE(iface_protocol_allowed(IF_INTERNAL, PR_HDLC));
    EXPECT_FALSE(iface_protocol_allowed(IF_ASYNC, PR_DIAL_PPP));
    EXPECT_FALSE(iface_protocol_allowed(99, PR_KISS));
}

// ---- the IFACE command ----

std::string run(const char* line) {
    rt::CaptureSession cs;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", line);
    ArgWords<32> argv;
    int argc = util_parse_args(buf, argv);
    cmd_iface(cs.ctx(), argc, argv);
    return cs.text();
}

struct CmdCase {
    const char* line;
    const char* reply;
};

constexpr const char* SYNTAX = "Syntax: IF[ace] < 1-255 | A[dd] | D[isplay] | DR[op] | L[ist] | STA[rt] | STO[p]>\r";
constexpr const char* PARAMS = "Params: COM FLOW ID IOADDR INTNUM MTU NUMBER PROTOCOL SPEED TYPE\r";

// Run in order: each line sees what the lines before it did. Interface 1
// is a started loopback KISS interface with port 1 on channel 0.
const CmdCase k_commands[] = {
    {"IFACE", SYNTAX},
    {"IFACE BOGUS", SYNTAX},
    {"IFACE 9 MTU", "No such interface\r"},
    {"IFACE 1", PARAMS},
    {"IFACE 1 WHATEVER", PARAMS},
    {"IFACE 1 MTU", "Interface 1 MTU = 256\r"},
    {"IFACE 1 M 300", "You must first STOP the interface!\r"},
    {"IFACE 1 SPEED", "Not an ASYNC interface!\r"},
    {"IFACE 1 FLOW", "Interface type \"loopback\" does not use \"FLOW\"\r"},
    {"IFACE 1 IOADDR", "Interface type \"loopback\" does not use \"IOADDR\"\r"},
    {"IFACE 1 KISSOPTIONS", "Interface 1 KISSOPTIONS = NONE\r"},
    {"IFACE 1 KISSOPTIONS ?", "Options: POLLED,CHECKSUM,ACKMODE,SLAVE,NOPARMS,NONE\rSeparate each option by a comma\r"},
    {"IFACE 1 ID", "Interface 1 ID = \r"},
    {"IFACE 1 ID Loop test", ""},
    {"IFACE 1 ID", "Interface 1 ID = Loop test\r"},
    {"IFACE ADD 2", "Syntax: IF[ace] A[dd] <ifacenum> <type> <mtu> [id]\r"},
    {"IFACE ADD 0 async 256", "Number (0) out of range\r"},
    {"IFACE ADD 2 async 79", "Number (79) out of range\r"},
    {"IFACE ADD 2 async 256 A serial line", "Interface 2 added\r"},
    {"IFACE ADD 2 async 256", "Duplicate interface number\r"},
    {"IFACE 2 ID", "Interface 2 ID = A serial line\r"},
    {"IFACE 2 PROTOCOL", "Interface 2 PROTOCOL = none\r"},
    {"IFACE 2 PROTOCOL hdlc",
     "async interface doesn't support hdlc protocol!\rAllowed protocols:\r\r    ascii     netrom    kiss      slip      "
     "ppp       modem     tnc2    \r    dedhost   tnc     \r"},
    {"IFACE 2 PROTOCOL smoke",
     "Unknown protocol 'smoke'\rAllowed protocols:\r\r    ascii     netrom    kiss      slip      "
     "ppp       modem     tnc2    \r    dedhost   tnc     \r"},
    {"IFACE 2 KISSOPTIONS polled", "Not a KISS interface!\r"},
    {"IFACE 2 PROTOCOL KISS", ""},
    {"IFACE 2 KISSOPTIONS polled,checksum", ""},
    {"IFACE 2 KISSOPTIONS", "Interface 2 KISSOPTIONS = POLLED CHECKSUM\r"},
    {"IFACE 2 COM 5", "Needs device name e.g. /dev/tty1\r"},
    {"IFACE 2 COM", "Interface 2 COM = \r"},
    {"IFACE 2 SPEED 12345", "Invalid speed\r"},
    {"IFACE 2 SPEED 19200", ""},
    {"IFACE 2 SPEED", "Interface 2 SPEED = 19200\r"},
    {"IFACE 2 FLOW 4", "0=none, 1=RTS/CTS, 2=XON/XOFF, 3=both\r"},
    {"IFACE 2 FLOW 1", ""},
    {"IFACE 2 FLOW", "Interface 2 FLOW = 1\r"},
    {"IFACE 2 INTNUM", "Interface type \"async\" does not use \"INTNUM\"\r"},
    {"IFACE 2 CONFIG", "Syntax: IF[ace] # CON[fig] [A[dd] | D[rop] | L[ist]]\r"},
    {"IFACE 2 CONFIG ADD", "Syntax: IF[ace] # C[onfig] A[dd] <text>\r"},
    {"IFACE 2 CONFIG ADD \\e@K", "Ok\r"},
    {"IFACE 2 CONFIG ADD KISS ON", "Ok\r"},
    {"IFACE 2 CONFIG LIST", "Interface 2 CONFIG entries:\r 1: \\e@K\r 2: KISS ON\r(End of list)\r"},
    {"IFACE 2 CONFIG DROP 5", "\"5\" not found\r"},
    {"IFACE 2 CONFIG DROP 1", "Ok\r"},
    {"IFACE 2 CONFIG L", "Interface 2 CONFIG entries:\r 1: KISS ON\r(End of list)\r"},
    {"IFACE 2 NUMBER", "Syntax: IF[ace] # N[umber] <1-255>\r"},
    {"IFACE 2 NUMBER 1", "Duplicate interface number\r"},
    {"IFACE 2 NUMBER 300", "N[umber <1-255>\r"},
    {"IFACE 2 START", "Missing COM\r"},
    {"IFACE 2 NUMBER 4", ""},
    {"IFACE LIST",
     "Interfaces:\r\rNum Type     Prtcl    MTU  Description\r  1 loopback kiss      256 Loop test\r"
     "  4 async    kiss      256 A serial line\r(End of list)\r"},
    {"IFACE 4 TYPE axip", ""},
    {"IFACE 4 PROTOCOL", "Interface 4 PROTOCOL = none\r"},
    {"IFACE 4 TYPE", "Interface 4 TYPE = axip\r"},
    {"IFACE DISPLAY 4",
     "Interface 4: \r\tType=axip, Ptcl=none, MTU=256, Descr=A serial line\n\tUsed by port(s): \r\r"},
    {"IFACE DISPLAY 1",
     "Interface 1: \r\tType=loopback, Ptcl=kiss, MTU=256, Descr=Loop test\n\tUsed by port(s):  1\r"
     "\tKissoptions= NONE\r\r"},
    {"IFACE DROP 9", "ERROR - no such interface\r"},
    {"IFACE DROP 1", "ERROR - delete dependent ports first\r"},
    {"IFACE DROP 4", "Interface 4 deleted\r"},
    {"IFACE STA 4", "No such interface\r"},
    {"IFACE STA 1", "Interface already started!\r"},
    {"IFACE STO 1", "Interface 1 stopped\r"},
    {"IFACE STO 1", "Interface already down!\r"},
    {"IFACE 1 MTU 300", ""},
    {"IFACE 1 STO", "Interface already down!\r"},
    {"IFACE 1 S", "Interface 1 started\r"},
};

TEST_F(Ifaces, CommandReplies) {
    Interface* i = iface_new(1);
    ASSERT_EQ(run_block(i, {{"type", "loopback"}, {"protocol", "kiss"}, {"mtu", "256"}, {"endinterface", ""}}), 1);
    add_port(i, 1, 0);
    for (const CmdCase& tc : k_commands) {
        SCOPED_TRACE(tc.line);
        EXPECT_EQ(run(tc.line), tc.reply);
    }
    EXPECT_EQ(iface_find(1)->mtu, 300);
    EXPECT_EQ(iface_find(1)->up, 1u);
    EXPECT_EQ(iface_find(4), nullptr);
}

TEST_F(Ifaces, UnknownTypeListsTheTypes) {
    std::string out = run("IFACE ADD 3 nosuch 256");
    EXPECT_NE(out.find("Unrecognised interface type: 'nosuch'\r\rTypes:"), std::string::npos) << out;
    EXPECT_NE(out.find("  async     loopback  external  drsi      baycom    rlc100  \r        axip"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vara"), std::string::npos);
    EXPECT_EQ(iface_find(3), nullptr);
}

TEST_F(Ifaces, CommandNeedsSysop) {
    rt::CaptureSession cs(LEVEL_USER);
    char line[] = "IFACE LIST";
    ArgWords<4> argv;
    int argc = util_parse_args(line, argv);
    cmd_iface(cs.ctx(), argc, argv);
    EXPECT_EQ(cs.text().find("Interfaces:"), std::string::npos);
}

// ---- serial KISS interfaces on a pseudo-terminal ----

struct PtyIface : Ifaces {
    int master = -1;
    char path[128] = {};
    void SetUp() override {
        Ifaces::SetUp();
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        Ifaces::TearDown();
        if (master >= 0) close(master);
    }
    Interface* async_kiss(int number, const char* opts = nullptr, const char* speed = "9600") {
        Interface* i = iface_new(number);
        std::vector<Line> lines = {{"type", "async"}, {"protocol", "kiss"}, {"com", path}, {"speed", speed},
                                   {"mtu", "256"},    {"config", "\\x41B\\r\\\\"}};
        if (opts) lines.push_back({"kissoptions", opts});
        lines.push_back({"endinterface", ""});
        int rc = run_block(i, lines);
        EXPECT_EQ(rc, 1) << g_error_text;
        return i;
    }
    // Whether another opener could take the line now.
    bool device_free() {
        int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return ok;
    }
    // What the line carries once `want` bytes came (or `ms` passed: a test
    // that expects nothing gives a short time).
    Bytes read_wait(size_t want, int ms = testsupport::k_wait_ms) {
        Bytes out;
        uint8_t buf[512];
        testsupport::wait_until(
            [&] {
                iface_tx_poll_all();
                ssize_t k = read(master, buf, sizeof buf);
                if (k > 0) out.insert(out.end(), buf, buf + k);
                return out.size() >= want;
            },
            ms);
        usleep(5000);
        ssize_t k;
        while ((k = read(master, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + k);
        return out;
    }
    void put(const Bytes& b) { ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Receive polls until the interface has taken `n` bytes.
    void poll_in(Interface* i, uint32_t n) {
        testsupport::wait_until([&] {
            iface_rx_poll_all();
            return i->rxbytes.units >= n;
        });
        ASSERT_EQ(i->rxbytes.units, n);
    }
};

TEST_F(PtyIface, StartHoldsTheLineStopReleasesIt) {
    Interface* i = async_kiss(1);
    ASSERT_EQ(i->up, 1u);
    EXPECT_EQ(i->com, 1) << "slot + 1 while open";
    EXPECT_FALSE(device_free()) << "the line is locked while up";
    EXPECT_EQ(run("IFACE DISPLAY 1"), std::string("Interface 1: \r\tType=async, Ptcl=kiss, MTU=256, Descr=\n"
                                                  "\tUsed by port(s): \r\tDevice=") +
                                          path + ", Speed=9600, Flow=none (up)\r\tKissoptions= NONE\r\r");
    // A second interface on the same device is refused.
    Interface* j = iface_new(2);
    EXPECT_EQ(run_block(j, {{"type", "async"}, {"protocol", "kiss"}, {"com", path}, {"speed", "9600"}, {"mtu", "256"},
                            {"endinterface", ""}}),
              -1);
    EXPECT_STREQ(g_error_text, "COM device already in use by another INTERFACE");

    iface_free(j); // a stopped interface still names the device
    iface_stop(i);
    EXPECT_TRUE(device_free());
    EXPECT_EQ(i->up, 0u);
    EXPECT_STREQ(i->device, path) << "the configuration outlives a stop";
    ASSERT_NE(i->config, nullptr);
    EXPECT_EQ(i->com, 254);
    iface_stop(i); // a second stop releases nothing twice
    ASSERT_EQ(iface_start(i), 0) << g_error_text;
    EXPECT_FALSE(device_free());
}

TEST_F(PtyIface, RefusedSpeedLeavesTheLineFree) {
    Interface* i = iface_new(1);
    EXPECT_EQ(run_block(i, {{"type", "async"}, {"protocol", "kiss"}, {"com", path}, {"speed", "12345"}, {"mtu", "256"},
                            {"endinterface", ""}}),
              -1);
    EXPECT_STREQ(g_error_text, "Invalid comms parameter(s)");
    EXPECT_TRUE(device_free());
    EXPECT_EQ(i->up, 0u);
    // The line opens, then the protocol step fails: the line is closed again.
    iface_free(i);
    Interface* j = iface_new(2);
    EXPECT_EQ(run_block(j, {{"type", "async"}, {"com", path}, {"speed", "9600"}, {"mtu", "256"}, {"endinterface", ""}}),
              -1);
    EXPECT_STREQ(g_error_text, "Bad or missing protocol");
    EXPECT_TRUE(device_free());
    EXPECT_EQ(j->drv, nullptr);
    EXPECT_EQ(j->ops.send, nullptr);
}

TEST_F(PtyIface, StartSendsConfigStringsAndParameters) {
    Interface* i = async_kiss(1);
    Port* p = add_port(i, 1, 0);
    p->txdelay = 300;
    p->persist = 63;
    p->slottime = 100;
    p->txtail = 3000; // 300 units: sent as the largest value
    p->fulldup = 0;
    kiss_iface_start(i);
    EXPECT_EQ(read_wait(4), (Bytes{'A', 'B', '\r', 27}));
    kiss_send_params_all();
    EXPECT_EQ(read_wait(20), (Bytes{0xC0, 0x01, 30, 0xC0, 0xC0, 0x02, 63, 0xC0, 0xC0, 0x03, 10, 0xC0, 0xC0, 0x04, 255,
                                    0xC0, 0xC0, 0x05, 0, 0xC0}));
}

TEST_F(PtyIface, IfaceStartCommandSendsConfigStrings) {
    Interface* i = async_kiss(1);
    add_port(i, 1, 0);
    EXPECT_EQ(run("IFACE STOP 1"), "Interface 1 stopped\r");
    EXPECT_EQ(run("IFACE START 1"), "Interface 1 started\r");
    EXPECT_EQ(read_wait(4), (Bytes{'A', 'B', '\r', 27}));
}

TEST_F(PtyIface, FramesOutOnTheirChannelWithOptions) {
    struct Case {
        const char* opts;
        int channel;
        Bytes ax25;
        Bytes wire;
    };
    const Case cases[] = {
        {nullptr, 0, {0x41, 0xC0, 0xDB, 0x42}, {0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xDB, 0xDD, 0x42, 0xC0}},
        {nullptr, 3, {0x41}, {0xC0, 0x30, 0x41, 0xC0}},
        // The check byte covers the command byte and the frame; 0x30^0x41^0xB1 = 0xC0 is escaped.
        {"CHECKSUM", 3, {0x41, 0xB1}, {0xC0, 0x30, 0x41, 0xB1, 0xDB, 0xDC, 0xC0}},
        {"ACKMODE", 1, {0x41}, {0xC0, 0x1C, 0x01, 0x00, 0x41, 0xC0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.opts ? tc.opts : "plain");
        Interface* i = async_kiss(1, tc.opts);
        Port* p = add_port(i, 1, tc.channel);
        ASSERT_EQ(kiss_port_send(p, tc.ax25.data(), static_cast<int>(tc.ax25.size())), 0);
        EXPECT_EQ(read_wait(tc.wire.size()), tc.wire);
        EXPECT_EQ(i->txbytes.units, tc.wire.size());
        TearDown();
        SetUp();
    }
}

TEST_F(PtyIface, BrokenStreamsAreCountedAndDropped) {
    Interface* i = async_kiss(1, "ACKMODE,CHECKSUM");
    add_port(i, 1, 0);
    Bytes in = {0xC0, 0x00, 'A', 0xDB, 'x', 'B', 0xC0,        // bad escape
                0xC0, 0x00, 'A', 'B', 0x00, 0xC0,             // bad check byte
                0xC0, 0x0C, 0x01, 0xC0,                       // ACK without its id
                0xC0, 0x01, 0xC0,                             // parameter frame without a value
                0xC0, 0x00, 0x00, 0xC0};                      // empty (only its check byte)
    put(in);
    poll_in(i, static_cast<uint32_t>(in.size()));
    EXPECT_EQ(i->counters[IFC_BAD_FRAMES], 3u);
    EXPECT_EQ(i->counters[IFC_CHECKSUM], 1u);
    EXPECT_EQ(i->activity & 1, 1u);

    Bytes big(400, 'z'); // more than the 340-byte receive buffer
    big.insert(big.begin(), {0xC0, 0x00});
    big.push_back(0xC0);
    put(big);
    poll_in(i, static_cast<uint32_t>(in.size() + big.size()));
    EXPECT_EQ(i->counters[IFC_OVERRUNS], 1u);
}

TEST_F(PtyIface, PolledInterfacePollsAndWaits) {
    Interface* i = async_kiss(1, "POLLED");
    add_port(i, 1, 0);
    add_port(i, 2, 2);
    ASSERT_NE(i->ops.tx_poll, nullptr);
    iface_tx_poll_all();
    EXPECT_TRUE(read_wait(1, 500).empty()) << "no poll before the first is allowed";
    kiss_iface_start(i);
    // The CONFIG string, then the first poll: channel 2 follows channel 0.
    EXPECT_EQ(read_wait(7), (Bytes{'A', 'B', '\r', 27, 0xC0, 0x2E, 0xC0}));
    iface_tx_poll_all();
    EXPECT_TRUE(read_wait(1, 500).empty()) << "one poll outstanding at a time";
    put({0x2E}); // the TNC has nothing: a lone POLL byte
    poll_in(i, 1);
    iface_tx_poll_all();
    EXPECT_EQ(read_wait(3), (Bytes{0xC0, 0x0E, 0xC0}));

    // KISSOPTIONS off: no more polls.
    EXPECT_EQ(run("IFACE 1 KISSOPTIONS NONE"), "");
    EXPECT_EQ(i->ops.tx_poll, nullptr);
}

TEST_F(PtyIface, ShortWritesHoldFramesWhole) {
    Interface* i = async_kiss(1);
    Port* p = add_port(i, 1, 0);
    Bytes frame(600, 0x41);
    // Nobody reads the master: the line fills, then the transmit buffer.
    int sent = 0, refused = 0;
    for (int n = 0; n < 200 && refused == 0; ++n) {
        if (kiss_port_send(p, frame.data(), static_cast<int>(frame.size())) == 0) ++sent;
        else ++refused;
        iface_tx_poll_all();
    }
    ASSERT_EQ(refused, 1) << "the buffer never filled";
    EXPECT_EQ(i->counters[IFC_REFUSED], 603u) << "a refused frame is counted whole";
    // What reaches the TNC is whole frames only.
    Bytes got;
    uint8_t buf[4096];
    testsupport::wait_until([&] {
        iface_tx_poll_all();
        ssize_t k = read(master, buf, sizeof buf);
        if (k > 0) got.insert(got.end(), buf, buf + k);
        return got.size() >= static_cast<size_t>(sent) * 603;
    });
    ASSERT_EQ(got.size(), static_cast<size_t>(sent) * 603);
    for (int f = 0; f < sent; ++f) {
        EXPECT_EQ(got[f * 603], 0xC0);
        EXPECT_EQ(got[f * 603 + 602], 0xC0);
    }
}

struct Traced {
    int port, kind;
    Bytes frame;
    bool operator==(const Traced& o) const { return port == o.port && kind == o.kind && frame == o.frame; }
};
std::vector<Traced> g_traced;
void trace_hook(Port* p, int kind, const uint8_t* data, int length) {
    g_traced.push_back({p ? p->number : 0, kind, Bytes(data, data + length)});
}

TEST_F(PtyIface, FramesAreTracedOnTheirPort) {
    Interface* i = async_kiss(1);
    Port* p = add_port(i, 4, 1);
    p->txdelay = 100;
    g_traced.clear();
    g_mon_frame_hook = trace_hook;
    const uint8_t ax25[] = {0x41, 0x42};
    kiss_port_send(p, ax25, 2);
    kiss_send_params_all();
    put({0xC0, 0x11, 0x43, 0xC0, 0xC0, 0x71, 0x44, 0xC0}); // the second on a channel without a port
    poll_in(i, 8);
    g_mon_frame_hook = nullptr;
    ASSERT_EQ(g_traced.size(), 7u);
    EXPECT_EQ(g_traced[0], (Traced{4, KISS_MON_SENT, {0x10, 0x41, 0x42}}));
    EXPECT_EQ(g_traced[1], (Traced{4, KISS_MON_SENT, {0x11, 10}}));
    EXPECT_EQ(g_traced[6], (Traced{4, KISS_MON_RCVD, {0x11, 0x43}}));
}

// ---- KISS frames as JSON ----

struct JsonCase {
    Bytes frame;
    uint8_t opts;
    const char* type;
    int frame_type, channel, value, frame_id; // -1: member absent
    Bytes data;
};

const JsonCase k_json[] = {
    {{0x21, 0x1E}, 0, "TXDELAY", 1, 2, 30, -1, {}},
    {{0x01}, 0, "TXDELAY", 1, 0, -1, -1, {}}, // no value byte to read
    {{0x0C, 0x05, 0x01}, 0, "ACK", 12, 0, -1, 0x0105, {}},
    {{0x0C, 0x05}, 0, "ACK", 12, 0, -1, -1, {}}, // no id to read
    {{0x1C, 0x05, 0x01, 'h', 'i'}, 0, "DATA+ACKRQST", 16, 1, -1, 0x0105, {'h', 'i'}},
    {{0x00, 'a', 'b', 0x03}, KISS_OPT_CHECKSUM, "DATA", 0, 0, -1, -1, {'a', 'b'}},
    {{0x00, 'a', 'b', 0x03}, 0, "DATA", 0, 0, -1, -1, {'a', 'b', 0x03}},
    {{0xFE}, 0, "POLL", 14, 15, -1, -1, {}},
    {{0x09, 1}, 0, "unknown", 9, 0, -1, -1, {1}},
};

int json_int(const JsonNode* o, const char* name) {
    const char* v = json_get_value(o, name);
    return v ? std::atoi(v) : -1;
}

TEST_F(Ifaces, KissFramesAsJson) {
    Interface* i = iface_new(3);
    for (const JsonCase& tc : k_json) {
        SCOPED_TRACE(tc.type);
        i->kissopts = tc.opts;
        JsonNode* o = json_new_object();
        ASSERT_EQ(kiss_frame_json(o, i, tc.frame.data(), static_cast<int>(tc.frame.size())), o);
        EXPECT_STREQ(json_get_value(o, "type"), tc.type);
        EXPECT_EQ(json_int(o, "iface"), 3);
        EXPECT_EQ(json_int(o, "ctrl"), tc.frame[0]);
        EXPECT_EQ(json_int(o, "frameType"), tc.frame_type);
        EXPECT_EQ(json_int(o, "channel"), tc.channel);
        EXPECT_EQ(json_int(o, "value"), tc.value);
        EXPECT_EQ(json_int(o, "frameId"), tc.frame_id);
        const JsonNode* d = json_find(o, "data");
        if (tc.data.empty()) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(json_get_value(o, "dlen"), nullptr);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(Bytes(d->value, d->value + d->value_len), tc.data);
            EXPECT_EQ(json_int(o, "dlen"), static_cast<int>(tc.data.size()));
        }
        EXPECT_NE(json_get_value(o, "time"), nullptr);
        json_free(o);
    }
    JsonNode* o = json_new_object();
    EXPECT_EQ(kiss_frame_json(o, i, nullptr, 0), nullptr);
    json_free(o);
}

TEST_F(PtyIface, FramesFromJsonDescriptions) {
    struct Case {
        const char* json;
        int rc;
        Bytes wire;
    };
    const Case cases[] = {
        {R"({"channel":2,"data":"ab"})", 0, {0xC0, 0x20, 'a', 'b', 0xC0}},
        {R"({"frameType":14,"channel":3})", 0, {0xC0, 0x3E, 0xC0}},
        {R"({"frameType":1,"value":30})", 0, {0xC0, 0x01, 0x1E, 0xC0}},
        {R"({"frameType":12,"frameId":513,"data":"hi"})", 0, {0xC0, 0x0C, 0x01, 0x02, 'h', 'i', 0xC0}},
        {R"({"frameType":12,"frameId":513})", 0, {0xC0, 0x0C, 0x01, 0x02, 0xC0}},
        {R"({"frameType":1})", -12, {}},
        {R"({"frameType":1,"value":300})", -12, {}},
        {R"({"frameType":12,"data":"x"})", -12, {}},
        {R"({"frameType":0})", -12, {}},
        {R"({"frameType":7,"data":"x"})", -12, {}},
        {R"({"channel":16,"data":"x"})", -12, {}},
        {R"({"channel":"two","data":"x"})", -12, {}},
    };
    Interface* i = async_kiss(1);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.json);
        EXPECT_EQ(kiss_json_send(i, tc.json), tc.rc);
        EXPECT_EQ(read_wait(tc.wire.size()), tc.wire);
    }
    Interface* loop = iface_new(2);
    ASSERT_EQ(run_block(loop, {{"type", "loopback"}, {"protocol", "ax25"}, {"mtu", "256"}, {"endinterface", ""}}), 1);
    EXPECT_EQ(kiss_json_send(loop, R"({"data":"x"})"), -1) << "not a KISS interface";
}

// ---- terminal lines ----

TEST_F(PtyIface, TerminalLines) {
    Interface* i = iface_new(1);
    ASSERT_EQ(run_block(i, {{"type", "async"}, {"protocol", "ascii"}, {"com", path}, {"speed", "9600"}, {"mtu", "256"},
                            {"endinterface", ""}}),
              1)
        << g_error_text;
    const StreamOps* ops = g_stream_ops[SK_TTY];
    ASSERT_NE(ops, nullptr) << "the TTY row is registered";
    EXPECT_EQ(ops->open(nullptr, 1, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ops->open(nullptr, 1, nullptr, nullptr, 0), -1) << "claimed";
    EXPECT_EQ(ops->open(nullptr, 2, nullptr, nullptr, 0), -1) << "no such interface";
    StreamStatus st{};
    EXPECT_EQ(ops->status(1, STATUS_GET, &st), 2);
    EXPECT_STREQ(st.remote_name, "NOCALL");
    EXPECT_EQ(st.packet_length, 256);

    i->flags |= 1; // echo
    put({'a', 'b', '\r', 'c'});
    poll_in(i, 4);
    EXPECT_EQ(read_wait(5), (Bytes{'a', 'b', '\r', '\n', 'c'}));
    Mbuf* b = ops->recv(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->count), "ab\r");
    mbuf_free(b);
    EXPECT_EQ(ops->recv(1), nullptr) << "'c' is not a line yet";

    // A line as long as the buffer ends without a CR.
    i->flags = 0;
    Bytes full(i->rxbuf_size - 1, 'x');
    put(full);
    poll_in(i, 4 + static_cast<uint32_t>(full.size()));
    b = ops->recv(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->count, i->rxbuf_size);
    mbuf_free(b);

    Mbuf* out = mbuf_from_data("hello\r", 6);
    EXPECT_EQ(ops->send(out, 1), 0);
    EXPECT_EQ(read_wait(6), (Bytes{'h', 'e', 'l', 'l', 'o', '\r'}));
    int poll = ops->poll(1);
    EXPECT_EQ(poll & (SP_ROOM | SP_IDLE), SP_ROOM | SP_IDLE);
    EXPECT_EQ(poll >> 8, 2);

    EXPECT_EQ(ops->close(1), 0);
    EXPECT_EQ(ops->status(1, STATUS_GET, nullptr), 0) << "free again";
    EXPECT_EQ(i->flags & 1, 0u);
}

} // namespace
