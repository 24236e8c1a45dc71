// The DX list: order, caps, counts, the log and DXLIST.SYS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aprs_fixture.h"
#include "base/log.h"
#include "support/work_dir.h"

namespace {

class AprsDx : public aprstest::AprsPorts {
  protected:
    WorkDir dir;
    void heard(const char* call, int port, double north_degrees, const char* via = nullptr,
               const char* info = "") {
        uint8_t addr[7], digi[7];
        ax25_addr_from_text(addr, call);
        if (via) ax25_addr_from_text(digi, via);
        GeoPos pos{static_cast<int32_t>((51 + north_degrees) * 6000), 0};
        aprs_dx_heard(addr, via ? digi : nullptr, port, &pos,
                      reinterpret_cast<const uint8_t*>(info), static_cast<int>(std::strlen(info)));
    }
    static std::string call_at(int i) {
        char text[AX25_CALL_TEXT_MAX];
        return ax25_addr_to_text(g_aprs_dx[i].call, text);
    }
};

TEST_F(AprsDx, FarthestFirstOnePerStationAndPort) {
    g_cfg.dx_flags = 0;
    heard("Q1NEAR", 1, 1);
    heard("Q1FAR", 1, 3);
    heard("Q1MID", 1, 2);
    heard("Q1VIA", 1, 5, "Q1DIG"); // via a digipeater: not wanted with dxflags 0
    ASSERT_EQ(g_aprs_dx_count, 3);
    EXPECT_EQ(call_at(0), "Q1FAR");
    EXPECT_EQ(call_at(2), "Q1NEAR");
    EXPECT_EQ(g_aprs_dx[0].distance, 333);
    // Heard again nearer: its count carries over and it moves.
    heard("Q1FAR", 1, 0.5);
    EXPECT_EQ(call_at(2), "Q1FAR");
    EXPECT_EQ(g_aprs_dx[2].count, 2u);
    // The same station on another port is a second entry.
    heard("Q1FAR", 2, 0.5);
    EXPECT_EQ(g_aprs_dx_count, 4);
    // Full: a nearer station is not stored, a farther one displaces the last.
    for (int i = 0; i < 16; i++) {
        char call[10];
        std::snprintf(call, sizeof call, "Q1X%03d", i);
        heard(call, 1, 4 + i * 0.01);
    }
    ASSERT_EQ(g_aprs_dx_count, 20);
    heard("Q1CLOSE", 1, 0.1);
    EXPECT_EQ(g_aprs_dx_count, 20);
    for (int i = 0; i < 20; i++)
        EXPECT_NE(call_at(i), "Q1CLOSE");
    std::string last = call_at(19);
    int last_port = g_aprs_dx[19].port;
    heard("Q1BYND", 1, 9);
    EXPECT_EQ(call_at(0), "Q1BYND");
    for (int i = 0; i < 20; i++)
        EXPECT_FALSE(call_at(i) == last && g_aprs_dx[i].port == last_port);
}

TEST_F(AprsDx, LogAndSavedListHonourTheirFlags) {
    std::filesystem::create_directory("LOG");
    uint8_t disk_ok = g_log_disk_ok;
    g_log_disk_ok = 1;
    Port* p1 = add_port(1);
    (void)p1;
    g_cfg.dx_flags = 0x66; // 96 km and farther logged with the information; via ignored
    heard("Q1NEAR", 1, 0.5, nullptr, "!near");
    heard("Q1FAR", 1, 1, nullptr, "!far away ");
    heard("Q1VIA", 1, 2, "Q1DIG");
    std::string log = WorkDir::read("LOG/DXLOG.TXT");
    EXPECT_EQ(log.find("Q1NEAR"), std::string::npos) << log;
    EXPECT_NE(log.find("Q1FAR 5200.00N 00000.00E 111Km 0\xF8\n  !far away\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Q1VIA"), std::string::npos);
    g_log_disk_ok = disk_ok;
    g_cfg.dx_flags = 1;
    heard("Q1VIA", 2, 2, "Q1DIG");
    aprs_dx_save();
    std::string saved = WorkDir::read("DXLIST.SYS");
    EXPECT_NE(saved.find("2 Q1VIA 222 1 "), std::string::npos) << saved;
    EXPECT_NE(saved.find(" Q1DIG\n"), std::string::npos) << saved;
    // At load, entries of ports that no longer exist, and bad lines, go.
    WorkDir::write("DXLIST.SYS",
                   saved + "1 Q1ZERO 5 0 1 2 3 -\n1 Q1NOTIME 5 1 0 2 3 -\nbroken line\n");
    aprs_dx_clear();
    aprs_dx_load();
    ASSERT_EQ(g_aprs_dx_count, 2); // port 2's entry is gone
    EXPECT_EQ(call_at(0), "Q1FAR");
    EXPECT_EQ(call_at(1), "Q1NEAR");
    char line[120];
    aprs_dx_line(nullptr, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(0, 40), "DX: Q1FAR     5200.00N 00000.00E  111Km ");
}

} // namespace
