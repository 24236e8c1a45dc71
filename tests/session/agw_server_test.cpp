// Pieces of the AGWPE server that the black-box tests cannot reach or show
// only in part: the port list cut at 16 ports, the capability reply's baud
// code, the bounds of a digipeater list, the monitor text of each kind of
// frame, and the ports a user's monitoring shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "link/ax25_header.h"
#include "link/port.h"
#include "support/ax25_fixture.h"
#include "session/agw_server.h"
#include "support/rt_capture.h"

namespace {

using namespace std::string_literals;
using ax25test::Bytes;
using ax25test::make_frame;

struct AgwPorts : ::testing::Test {
    std::vector<Port*> ports;
    rt::CaptureSession cap;
    AgwClient client{};
    void SetUp() override { client.session = &cap.s; }
    void TearDown() override {
        for (Port* p : ports)
            port_free(p);
    }
    Port* add(int number, const char* id) {
        Port* p = port_alloc(number);
        p->id = mem_strdup(id);
        ports.push_back(p);
        return p;
    }
    // The frames written to the client: (header, data) pairs.
    std::vector<std::pair<AgwHeader, std::string>> frames() {
        std::string out = cap.text();
        std::vector<std::pair<AgwHeader, std::string>> got;
        size_t pos = 0;
        while (out.size() - pos >= AGW_HEADER_LEN) {
            AgwHeader h;
            agw_header_decode(reinterpret_cast<const uint8_t*>(out.data() + pos), &h);
            got.push_back({h, out.substr(pos + AGW_HEADER_LEN, h.data_len)});
            pos += AGW_HEADER_LEN + h.data_len;
        }
        return got;
    }
};

TEST_F(AgwPorts, PortListStopsAtSixteenAndHidesSemicolons) {
    for (int n = 1; n <= 20; n++)
        add(n, n == 2 ? "two;parts" : "radio");
    client.hdr.kind = 'G';
    agws_port_info(&client);
    auto got = frames();
    ASSERT_EQ(got.size(), 1u);
    const std::string& text = got[0].second;
    EXPECT_EQ(text.rfind("16;Port1 with radio;Port2 with two parts;Port3 with radio;", 0), 0u)
        << text;
    EXPECT_NE(text.find("Port16 with radio;"), std::string::npos);
    EXPECT_EQ(text.find("Port17"), std::string::npos);
    EXPECT_EQ(text.back(), '\0');
}

TEST_F(AgwPorts, BaudCodeCountsDivisionsByFour) {
    Port* p = add(1, "radio");
    // RFBAUDS / 100 and the code: divide by 4 until 12 or less.
    const int table[][2] = {{3, 0}, {12, 0}, {24, 1}, {48, 1}, {96, 2}, {192, 2}, {384, 3}, {0, 0}};
    for (auto [speed, code] : table) {
        p->speed = static_cast<uint16_t>(speed);
        rt::g_sent.clear();
        client.hdr.kind = 'g';
        agws_port_caps(&client, p);
        auto got = frames();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].second.size(), 12u);
        EXPECT_EQ(got[0].second[0], code) << speed;
    }
}

TEST(AgwDigis, ListMustFitTheData) {
    struct Case {
        const char* name;
        std::string data;
        int result; // list length, or -1
        int used;   // digipeaters taken
    };
    auto calls = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) {
            std::string c = "Q1DG" + std::to_string(i);
            c.resize(AGW_CALL_LEN, '\0');
            s += c;
        }
        return s;
    };
    const Case cases[] = {
        {"none", std::string(1, '\0') + "info", 1, 0},
        {"two", std::string(1, '\2') + calls(2) + "info", 21, 2},
        {"two, data one byte short", std::string(1, '\2') + calls(2).substr(0, 19), -1, 0},
        {"nine: eight used, all skipped", std::string(1, '\11') + calls(9), 91, 8},
        {"count past the end", std::string(1, '\377') + calls(2), -1, 0},
        {"bad call", std::string(1, '\1') + std::string("Q1DG-99\0\0\0", 10), -1, 0},
        {"no data", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgwClient client{};
        std::vector<uint8_t> data(c.data.begin(), c.data.end());
        client.data = data.data();
        client.hdr.data_len = static_cast<uint32_t>(data.size());
        Ax25Path path{};
        EXPECT_EQ(agws_digi_list(&client, &path), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(path.count, c.used);
        }
    }
}

TEST_F(AgwPorts, MonitorTextByFrameKind) {
    Port* p = add(1, "radio");
    const uint8_t P = AX25_CRPF_PF;
    Bytes ip = {0xCC, 0x45, 0x00};
    Bytes text_info = {0xF0, 'h', 'i'};
    Bytes text_cr = {0xF0, 'h', 'i', '\r'};
    struct Case {
        Bytes frame;
        bool sent;
        char kind;
        int pid;
        const char* head; // the text up to the time
        std::string tail; // what follows the time stamp
    } cases[] = {
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_UI, AX25_CR_COMMAND, ip), false, 'U', 0xCC,
         "0:Fm Q1ABC To Q1DST <UI pid=CC Len=6>[", "]\r[IP]\r\0"s},
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_UI, AX25_CR_COMMAND, {0xCF, 1, 2}), true,
         'T', 0xCF, "0:Fm Q1ABC To Q1DST <UI pid=CF Len=10>[", "]\r[NETROM]\r\0"s},
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_UI, AX25_CR_COMMAND, text_info), false, 'U',
         0xF0, "0:Fm Q1ABC To Q1DST <UI pid=F0 Len=2>[", "]\rhi\r"},
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_UI, AX25_CR_COMMAND, text_cr), false, 'U',
         0xF0, "0:Fm Q1ABC To Q1DST <UI pid=F0 Len=3>[", "]\rhi\r"},
        {make_frame("Q1ABC", "Q1DST", nullptr, ax25_ctrl_i(3, 5, 1, 8), AX25_CR_COMMAND | P,
                    text_info),
         false, 'I', 0xF0, "0:Fm Q1ABC To Q1DST <I P/F R5 S3 pid=F0 Len=2>[", "]\rhi\r"},
        {make_frame("Q1ABC", "Q1DST", nullptr, ax25_ctrl_s(AX25_CTL_RR, 2, 1, 8),
                    AX25_CR_RESPONSE | P),
         false, 'S', 0, "0:Fm Q1ABC To Q1DST <RR P/F R2>[", "]\r\0"s},
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_SABM | AX25_CTL_PF8, AX25_CR_COMMAND | P),
         true, 'S', 0, "0:Fm Q1ABC To Q1DST <SABM P/F>[", "]\r\0"s},
        {make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_XID, AX25_CR_COMMAND), false, 'S', 0,
         "0:Fm Q1ABC To Q1DST <ctrl=175>[", "]\r\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        uint8_t out[AGW_DATA_MAX];
        AgwsMonitorText info{};
        int n = agws_monitor_text(p, c.sent, c.frame.data(), static_cast<int>(c.frame.size()), out,
                                  sizeof out, &info);
        ASSERT_GT(n, 0);
        std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.pid, c.pid);
        EXPECT_STREQ(info.from, "Q1ABC");
        EXPECT_STREQ(info.to, "Q1DST");
        EXPECT_EQ(text.rfind(c.head, 0), 0u) << text;
        // hh:mm:ss between the head and the tail.
        ASSERT_EQ(text.size(), std::strlen(c.head) + 8 + c.tail.size()) << text;
        EXPECT_EQ(text.substr(std::strlen(c.head) + 8), c.tail) << text;
    }
    uint8_t out[64];
    AgwsMonitorText info{};
    Bytes junk = {1, 2, 3};
    EXPECT_EQ(agws_monitor_text(p, false, junk.data(), 3, out, sizeof out, &info), -1);
}

// Monitoring shows a user the frames of radio ports only (everyone on the
// channel hears those); the sysop's client sees every port's.
TEST_F(AgwPorts, AUserWatchesRadioPortsOnly) {
    Port* radio = add(1, "radio");
    radio->has_radio = 1;
    Port* lan = add(2, "lan");
    Bytes f = make_frame("Q1ABC", "Q1DST", nullptr, AX25_CTL_UI, AX25_CR_COMMAND, {0xF0, 'x'});
    client.monitor = AGWS_MON_RAW | AGWS_MON_TEXT;
    for (uint8_t trusted : {0, 1}) {
        SCOPED_TRACE(trusted ? "sysop" : "user");
        client.trusted = trusted;
        rt::g_sent.clear();
        for (Port* p : {radio, lan})
            agws_monitor(&client, p->number, 3, f.data(), static_cast<int>(f.size()));
        std::vector<int> seen;
        for (auto& [h, data] : frames())
            seen.push_back(static_cast<int>(h.port));
        EXPECT_EQ(seen, trusted ? std::vector<int>({0, 0, 1, 1}) : std::vector<int>({0, 0}));
    }
}

} // namespace
