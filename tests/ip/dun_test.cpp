// Dial-up networking: the script runner against a modem played on the other
// end of a pty (its carrier and DTR through the serial seam), the timing of
// sleeps and waits on the scaled clock, the line switched to PPP and back,
// and the DUN and DIAL commands.
#include "support/ip_fixture.h"
#include "support/work_dir.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>

#include "base/log.h"
#include "base/process.h"
#include "ip/dun.h"
#include "ip/ppp.h"
#include "link/com.h"
#include "platform/serial.h"

using namespace iptest;

namespace {
class Dun : public IpStack {
  protected:
    WorkDir wd; // scripts, DUNLOG.TXT and the seam folder
    int master = -1;
    char path[128] = {};
    std::string seam;
    uint32_t now_ms = 0;
    uint8_t saved_disk_ok = g_log_disk_ok;

    void SetUp() override {
        IpStack::SetUp();
        g_log_disk_ok = 1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        seam = std::string(wd.dir) + "/seam";
        std::filesystem::create_directory(seam);
        serial_modem_seam(seam.c_str());
        iface[0].type = IF_ASYNC;
        iface[0].protocol = PR_MODEM;
        iface[0].device = path;
        iface[0].speed = 9600;
        iface[0].ops = IfaceOps{};
        ASSERT_EQ(asy_init(&iface[0]), 0);
        g_iface_services.dial_carrier = ppp_phys_state;
        g_dun_log_level = 0xFF;
        carrier(false);
    }
    void TearDown() override {
        dun_clear();
        ppp_detach(&iface[0]);
        g_iface_services.dial_carrier = nullptr;
        asy_close(&iface[0]);
        iface[0].device = nullptr;
        serial_modem_seam(nullptr);
        close(master);
        g_log_disk_ok = saved_disk_ok;
        IpStack::TearDown();
    }
    void carrier(bool up) {
        std::string f = seam + "/dcd";
        if (up)
            WorkDir::write(f, "");
        else
            std::filesystem::remove(f);
    }
    std::string dtr() { return WorkDir::read(seam + "/dtr"); }
    std::string log() { return WorkDir::read(DUN_LOG_FILE); }
    // One tick of the main loop: timers, processes, the line's polls.
    void tick(int n = 1) {
        for (int k = 0; k < n; k++) {
            now_ms += TICK_MS;
            timer_poll_at(now_ms);
            proc_poll();
            asy_rx_poll(&iface[0]);
            asy_tx_poll(&iface[0]);
        }
    }
    // What the node wrote to the modem since the last call.
    std::string from_node() {
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    void modem_says(const std::string& text) {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Ticks until the node writes something; how many it took (-1: none in max).
    int ticks_until_sent(int max, std::string* got = nullptr) {
        for (int k = 1; k <= max; k++) {
            tick();
            std::string s = from_node();
            if (!s.empty()) {
                if (got) *got = s;
                return k;
            }
        }
        return -1;
    }
    void dial(const std::string& script) {
        WorkDir::write("call.scr", script);
        ASSERT_EQ(dun_dial(port[0], "call.scr"), 0);
        ASSERT_EQ(iface[0].protocol, PR_DIALLING);
    }
    // Ends every call (and forgets the peers), logging on again.
    void stop_calls() {
        dun_clear();
        g_dun_log_level = 0xFF;
        from_node();
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};
} // namespace

TEST_F(Dun, AScriptedCallBringsPppUpAndLosingTheCarrierHangsUpOnce) {
    dial("; dial the peer\n"
         "send ATZ\n"
         "wait 2000 OK exiterr\n"
         "send \"ATDT 5551234\"\n"
         "wait 30000 CONNECT exiterr\n"
         "mode ppp\n"
         "ppp lcp local auth pap\n"
         "ppp log 3\n");
    std::string got;
    ASSERT_EQ(ticks_until_sent(3, &got), 1);
    EXPECT_EQ(got, "ATZ\r\n");
    modem_says("ATZ\r\nOK\r\n"); // the echo first: it is not the answer
    ASSERT_EQ(ticks_until_sent(3, &got), 1);
    EXPECT_EQ(got, "ATDT 5551234\r\n");
    tick(5);
    EXPECT_EQ(iface[0].protocol, PR_DIALLING) << "still waiting for CONNECT";
    modem_says("CONNECT 9600\r\n");
    carrier(true);
    tick();
    ASSERT_EQ(iface[0].protocol, PR_DIAL_PPP);
    PppLink* l = ppp_link(&iface[0]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->log_level, 3) << "the script's ppp lines set the link";
    EXPECT_EQ(l->idle_ticks, (300u * 1000 + 28) / 55);
    // The carrier is up: LCP asks the peer, framed for the line.
    ASSERT_GE(ticks_until_sent(5, &got), 1);
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x7E);
    EXPECT_EQ(l->phase, PPP_ESTABLISH);
    std::string lg = log();
    for (const char* line : {"Dialer started on port 1: using script: call.scr", "Recv: ATZ",
                             "Recognised: OK", "Recognised: CONNECT 9600"})
        EXPECT_NE(lg.find(line), std::string::npos) << line << "\n" << lg;
    EXPECT_EQ(count(lg, "Recognised:"), 2u) << lg;
    EXPECT_EQ(dtr(), "") << "no hang-up yet";

    carrier(false);
    tick(3);
    EXPECT_EQ(iface[0].protocol, PR_MODEM);
    EXPECT_EQ(ppp_link(&iface[0]), nullptr);
    EXPECT_EQ(dun_dialler(port[0]), nullptr);
    EXPECT_EQ(proc_find("DUN1"), nullptr);
    EXPECT_EQ(dtr(), "0\n1\n") << "one hang-up";
    lg = log();
    EXPECT_EQ(count(lg, "No DCD"), 1u) << lg;
    EXPECT_EQ(count(lg, "Dialer stopped"), 1u) << lg;
}

TEST_F(Dun, SleepsAndWaitsCountTicks) {
    struct Case {
        const char* what;
        const char* script; // ends with "send X" after the line timed
        int ticks;          // until X is sent, counted from the tick that read the line
    } cases[] = {
        {"50 ms is 0 ticks: the next tick", "sleep 50\nsend X\n", 1},
        {"110 ms is 2 ticks: more than 2 have to pass", "sleep 110\nsend X\n", 3},
        {"an unanswered wait without exiterr goes on", "wait 30000 CONNECT\nsend X\n", 546},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dial(c.script);
        tick(); // reads up to the timed line
        EXPECT_EQ(from_node(), "");
        EXPECT_EQ(ticks_until_sent(c.ticks + 5), c.ticks);
        stop_calls();
    }
}

TEST_F(Dun, WaitsMatchLinesAsTheModemSendsThem) {
    struct Case {
        const char* what;
        const char* script;
        const char* answer; // sent by the modem after the first tick
        bool goes_on;       // "send X" follows within a tick
    } cases[] = {
        {"no text and none before: any whole line", "wait 5000\nsend X\n", "RING\r\n", true},
        {"no text and none before: half a line is not enough", "wait 5000\nsend X\n", "RI", false},
        {"a later wait keeps the earlier text", "wait 50 BUSY\nwait 5000\nsend X\n", "RING\r\n",
         false},
        {"line feeds are no part of the line", "wait 5000 \"OK\"\nsend X\n", "\n\nOK\r", true},
        {"a line is cut to 80 characters before it is compared", "wait 5000 CONNECT\nsend X\n",
         "01234567890123456789012345678901234567890123456789012345678901234567890123456789CONNECT\r"
         "\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dial(c.script);
        tick(3); // the first wait (50 ms) is over after two ticks
        modem_says(c.answer);
        tick();
        EXPECT_EQ(from_node() == "X\r\n", c.goes_on);
        stop_calls();
    }
}

TEST_F(Dun, ScriptEndsAndFailures) {
    // Without a mode line the line ends as SLIP.
    dial("send ATDT1\n");
    tick();
    EXPECT_EQ(iface[0].protocol, PR_SLIP);
    stop_calls();
    EXPECT_EQ(iface[0].protocol, PR_MODEM);

    // A wait with exiterr that nobody answers hangs up.
    std::filesystem::remove(seam + "/dtr");
    dial("wait 30000 CONNECT exiterr\nsend X\n");
    tick(546);
    EXPECT_NE(dun_dialler(port[0]), nullptr);
    tick();
    EXPECT_EQ(dun_dialler(port[0]), nullptr);
    EXPECT_EQ(from_node(), "");
    EXPECT_NE(log().find("Timeout: CONNECT"), std::string::npos) << log();
    EXPECT_EQ(dtr(), "0\n1\n");
    EXPECT_EQ(iface[0].protocol, PR_MODEM);

    // A wait the 16-bit tick counter cannot measure is refused, not wrapped.
    dial("sleep 3604480\nsend X\n");
    tick();
    EXPECT_EQ(dun_dialler(port[0]), nullptr);
    EXPECT_EQ(from_node(), "");
    EXPECT_NE(log().find("Time too long: 3604480"), std::string::npos) << log();

    // An unknown mode is logged and the script goes on.
    dial("mode warp\nmode kiss\n");
    tick();
    EXPECT_NE(log().find("Bad mode: warp"), std::string::npos);
    EXPECT_EQ(iface[0].protocol, PR_DIAL_KISS);
    stop_calls();

    // No script, a second dial, a port that is no modem.
    EXPECT_EQ(dun_dial(port[0], "missing.scr"), -1);
    dial("sleep 5000\n");
    EXPECT_EQ(dun_dial(port[0], "call.scr"), -1);
    stop_calls();
    iface[0].protocol = PR_KISS;
    EXPECT_EQ(dun_dial(port[0], "call.scr"), -1);
    iface[0].protocol = PR_MODEM;
}

TEST_F(Dun, AFinishedLinkEndsTheCallOnTheNextTick) {
    dial("mode ppp\n");
    tick();
    ASSERT_EQ(iface[0].protocol, PR_DIAL_PPP);
    carrier(true);
    tick();
    PppLink* l = ppp_link(&iface[0]);
    ASSERT_NE(l, nullptr);
    // We close; the peer's Terminate-Ack finishes LCP from inside its own
    // machine, which must not free the link under itself.
    ppp_fsm_close(&l->fsm[PPP_M_LCP]);
    ASSERT_EQ(l->fsm[PPP_M_LCP].state, PPPS_CLOSING);
    const uint8_t ack[] = {0xFF, 0x03, 0xC0, 0x21, PPPC_TERM_ACK, l->fsm[PPP_M_LCP].last_id, 0, 4};
    uint8_t frame[sizeof ack + 2];
    std::memcpy(frame, ack, sizeof ack);
    uint16_t fcs = net_crc16_fcs(ack, sizeof ack);
    frame[sizeof ack] = static_cast<uint8_t>(fcs);
    frame[sizeof ack + 1] = static_cast<uint8_t>(fcs >> 8);
    ppp_input(l, frame, sizeof frame);
    EXPECT_EQ(l->fsm[PPP_M_LCP].state, PPPS_CLOSED);
    EXPECT_EQ(iface[0].protocol, PR_DIAL_PPP) << "the call ends on the next tick";
    tick();
    EXPECT_EQ(dun_dialler(port[0]), nullptr);
    EXPECT_EQ(ppp_link(&iface[0]), nullptr);
    EXPECT_EQ(iface[0].protocol, PR_MODEM);
    EXPECT_EQ(dtr(), "0\n1\n");
}

TEST_F(Dun, PeersAreDialledForTheirNextHop) {
    EXPECT_EQ(run(dun_cmd, "dun add 10.46.0.1 call.scr"), "Ok\n");
    EXPECT_EQ(run(dun_cmd, "dun add Q1ABC-2 averylongscriptname.scr"), "Ok\n");
    EXPECT_EQ(run(dun_cmd, "dun add 0.0.0.0 call.scr"), "Error (1)\n");
    EXPECT_EQ(run(dun_cmd, "dun add 10.46.0.2"), "Error (1)\n");
    EXPECT_EQ(run(dun_cmd, "dun list"),
              "DUN list:\n\nAddress         Dialscript\n10.46.0.1       call.scr\n"
              "Q1ABC-2         averylongscr\n(End of list)\n");
    EXPECT_EQ(run(dun_cmd, "dun log 5"), "DUN Logging Level = 5\n");
    EXPECT_EQ(run(dun_cmd, "dun drop Q1ABC-2"), "Ok\n");
    EXPECT_EQ(run(dun_cmd, "dun drop Q1ABC-2"), "Error (1)\n");
    EXPECT_EQ(run(dun_cmd, "dun drop"), "Syntax: DU[n] D[rop] <callsign | ipaddr>\n");

    // An IPv4 datagram for the peer on the modem port dials it.
    WorkDir::write("call.scr", "sleep 1000\n");
    ASSERT_EQ(ip_route_add(addr(10, 46, 0, 0), 24, "10.46.0.1", 1, 'd', 1, 0, false), 0);
    const uint8_t payload[8] = {};
    ip_send(addr(10, 44, 0, 2), addr(10, 46, 0, 9), IP_PROTO_UDP, 0, 0, payload, 8, 0, false);
    ASSERT_NE(dun_dialler(port[0]), nullptr);
    EXPECT_EQ(iface[0].protocol, PR_DIALLING);
    EXPECT_EQ(dun_dial_for(port[0], DUN_KIND_IP, addr(10, 46, 0, 7), nullptr), -1);

    EXPECT_EQ(run(dial_cmd, "dial 1 call.scr"), "Error (1)\n") << "one call at a time";
    EXPECT_EQ(run(dial_cmd, "dial 9 call.scr"), "") << "no such port";
}
