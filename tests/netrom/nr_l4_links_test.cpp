// L4LINKS as a user sees it: the circuit table and one circuit in detail.
#include <cstdio>
#include <string>

#include "l4_fixture.h"
#include "session/command.h"
#include "support/rt_capture.h"

namespace nrtest {
namespace {

class L4Links : public L4Test {
  protected:
    std::string run(const char* line) {
        rt::CaptureSession cap(LEVEL_CONSOLE);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", line);
        ArgWords<CMD_MAX_WORDS> argv;
        int argc = util_parse_args(buf, argv);
        cmd_execute(cap.ctx(), g_node_commands, argc, argv);
        return cap.text();
    }
};

TEST_F(L4Links, TableAndDetailOfACircuit) {
    EXPECT_EQ(run("l4"),
              "L4 Links:\r\rLocal     Cct   Remote    @HostNode Cct  S  Txq  Rxq  Rtt Tr "
              "T/o Con Cho Ack\r(End of list)\r");
    remake_pool(4, 40);
    L4Circuit* out = connected_out(4);
    ASSERT_NE(out, nullptr);
    L4Circuit* in = connected_in(4);
    ASSERT_NE(in, nullptr);
    queue(out, "hello");
    std::string table = run("l4links");
    char want[160];
    std::snprintf(want, sizeof want, "Q1USR     %04X  Q5FAR     Q5FAR     0107 2 ", out->our_cct);
    EXPECT_NE(table.find(want), std::string::npos) << table;
    std::snprintf(want, sizeof want, "Q1NODE    %04X  Q5USR     Q5FAR     0203 2    0    0",
                  in->our_cct);
    EXPECT_NE(table.find(want), std::string::npos) << table;
    // The number is read in hexadecimal, as the table shows it.
    std::snprintf(want, sizeof want, "l4links %X", in->our_cct);
    std::string detail = run(want);
    EXPECT_EQ(detail.rfind("NetRom L4 Circuit Details:\r", 0), 0u) << detail;
    for (const char* line : {"  Their Circuit:        0203", "  Direction:            incoming",
                             "  Remote User:          Q5USR", "  Remote Node:          Q5FAR",
                             "  Smoothed RTT (ms):    -1"})
        EXPECT_NE(detail.find(line), std::string::npos) << line << "\n" << detail;
    EXPECT_EQ(detail.substr(detail.size() - 16), "\r\r(End of list)\r");
    EXPECT_EQ(run("l4links 7ab"), "Circuit 7ab not found\r");
}

} // namespace
} // namespace nrtest
