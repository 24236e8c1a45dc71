// The node's APRS position and weather texts against decode_aprs (from
// direwolf), an independent decoder: what the node reads from a packet is
// what decode_aprs reads, and what the node writes decode_aprs reads back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "aprs/aprs.h"
#include "aprs/wx.h"
#include "base/geo.h"
#include "base/settings.h"
#include "base/timer.h"

namespace {

bool have_decode_aprs() {
    return std::system("command -v decode_aprs >/dev/null 2>&1") == 0;
}

// decode_aprs's text for each line (colour escapes removed), in order.
std::vector<std::string> decode_all(const std::vector<std::string>& lines) {
    char in[] = "/tmp/qn_decode_XXXXXX";
    int fd = mkstemp(in);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    for (const std::string& l : lines)
        std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
    std::string cmd = std::string("decode_aprs < ") + in + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p) pclose(p);
    std::remove(in);
    out = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    // Each packet's text begins with the packet line echoed and runs to
    // the next packet's.
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& l : lines) {
        size_t pos = out.find(l, from);
        at.push_back(pos);
        if (pos != std::string::npos) from = pos + l.size();
    }
    std::vector<std::string> texts;
    for (size_t i = 0; i < lines.size(); i++) {
        if (at[i] == std::string::npos) {
            texts.push_back("");
            continue;
        }
        size_t begin = at[i] + lines[i].size();
        size_t end = std::string::npos;
        for (size_t k = i + 1; k < lines.size() && end == std::string::npos; k++)
            end = at[k];
        texts.push_back(
            out.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    }
    return texts;
}

// decode_aprs's "N 33 25.6400, W 012 07.7400" as hundredths of a minute.
bool decoded_position(const std::string& text, GeoPos* pos) {
    std::smatch m;
    static const std::regex re("([NS]) (\\d+) (\\d+\\.\\d+), ([EW]) (\\d+) (\\d+\\.\\d+)");
    if (!std::regex_search(text, m, re)) return false;
    double lat = std::stoi(m[2]) * 6000 + std::stod(m[3]) * 100;
    double lon = std::stoi(m[5]) * 6000 + std::stod(m[6]) * 100;
    pos->lat = static_cast<int32_t>(std::lround(m[1] == "S" ? -lat : lat));
    pos->lon = static_cast<int32_t>(std::lround(m[4] == "W" ? -lon : lon));
    return true;
}

char base91(int v) {
    return static_cast<char>(v + 33);
}

std::string compressed(double lat, double lon) {
    long y = std::lround(380926 * (90 - lat));
    long x = std::lround(190463 * (180 + lon));
    std::string s;
    for (long v : {y, x})
        for (long d : {753571L, 8281L, 91L, 1L}) {
            s += base91(static_cast<int>(v / d % 91));
        }
    return s;
}

struct Packet {
    std::string dest, info;
};

// A Mic-E packet for a position: destination and information.
Packet mic_e(int latd, int latm, int lath, bool north, int lond, int lonm, int lonh, bool west,
             std::mt19937& rng) {
    char digits[7];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", latd, latm, lath);
    bool offset = lond < 10 || lond >= 100;
    std::string dest;
    for (int i = 0; i < 6; i++) {
        bool high = i < 3 ? (rng() & 1) : i == 3 ? north : i == 4 ? offset : west;
        dest += high ? static_cast<char>('P' + (digits[i] - '0')) : digits[i];
    }
    int d = lond < 10 ? lond + 90 : lond < 100 ? lond : lond < 110 ? lond - 20 : lond - 100;
    int speed = static_cast<int>(rng() % 200), course = static_cast<int>(rng() % 360);
    std::string info = "`";
    info += static_cast<char>(d + 28);
    info += static_cast<char>(lonm < 10 ? lonm + 88 : lonm + 28); // minutes below 10 offset by 60
    info += static_cast<char>(lonh + 28);
    info += static_cast<char>(speed / 10 + 28);
    info += static_cast<char>((speed % 10) * 10 + course / 100 + 28);
    info += static_cast<char>(course % 100 + 28);
    info += ">/]";
    return {dest, info};
}

TEST(DecodeAprsPeer, PositionsReadAsDecodeAprsReadsThem) {
    if (!have_decode_aprs()) GTEST_SKIP() << "decode_aprs (direwolf) is not installed";
    std::mt19937 rng(3401);
    std::vector<Packet> packets = {
        {"APRS", "!5130.00N/00006.00W>090/020"},
        {"APRS", "!49  .  N/072  .  W-"},
        {"APRS", "=4903.5 N/07201.7 W-"},
        {"APRS", "=/5L!!<*e7>S]S"},
        {"APRS", "!/!!!!!!!!>   "},
        {"S32U6T", "`(_fn\"Oj/]"},
    };
    for (int i = 0; i < 400; i++) {
        int latd = static_cast<int>(rng() % 90), latm = static_cast<int>(rng() % 60),
            lath = static_cast<int>(rng() % 100);
        int lond = static_cast<int>(rng() % 180), lonm = static_cast<int>(rng() % 60),
            lonh = static_cast<int>(rng() % 100);
        bool north = rng() & 1, west = rng() & 1;
        char text[64];
        switch (i % 4) {
        case 0:
            std::snprintf(text, sizeof text, "!%02d%02d.%02d%c/%03d%02d.%02d%c>", latd, latm, lath,
                          north ? 'N' : 'S', lond, lonm, lonh, west ? 'W' : 'E');
            packets.push_back({"APRS", text});
            break;
        case 1: {
            // Position ambiguity: the last 1 to 4 digits blanked.
            std::snprintf(text, sizeof text, "=%02d%02d.%02d%c/%03d%02d.%02d%c-", latd, latm, lath,
                          north ? 'N' : 'S', lond, lonm, lonh, west ? 'W' : 'E');
            int blanks = 1 + static_cast<int>(rng() % 4);
            const int lat_pos[] = {7, 6, 4, 3}, lon_pos[] = {17, 16, 14, 13};
            for (int b = 0; b < blanks; b++)
                text[lat_pos[b]] = text[lon_pos[b]] = ' ';
            packets.push_back({"APRS", text});
            break;
        }
        case 2: {
            double lat = (north ? 1 : -1) * (latd + latm / 60.0 + lath / 6000.0);
            double lon = (west ? -1 : 1) * (lond + lonm / 60.0 + lonh / 6000.0);
            packets.push_back({"APRS", "!/" + compressed(lat, lon) + ">  ("});
            break;
        }
        default:
            packets.push_back(mic_e(latd, latm, lath, north, lond, lonm, lonh, west, rng));
        }
    }
    std::vector<std::string> lines;
    for (const Packet& p : packets)
        lines.push_back("Q1ABC>" + p.dest + ":" + p.info);
    std::vector<std::string> texts = decode_all(lines);
    ASSERT_EQ(texts.size(), packets.size());
    int compared = 0;
    for (size_t i = 0; i < packets.size(); i++) {
        const Packet& p = packets[i];
        GeoPos ours{}, theirs{};
        ASSERT_TRUE(decoded_position(texts[i], &theirs)) << lines[i] << "\n" << texts[i];
        ASSERT_EQ(aprs_get_position(p.dest.c_str(), reinterpret_cast<const uint8_t*>(p.info.data()),
                                    static_cast<int>(p.info.size()), &ours),
                  0)
            << lines[i];
        // Compressed positions are rounded to whole hundredths of a minute.
        EXPECT_NEAR(ours.lat, theirs.lat, 1) << lines[i] << "\n" << texts[i];
        EXPECT_NEAR(ours.lon, theirs.lon, 1) << lines[i] << "\n" << texts[i];
        compared++;
    }
    EXPECT_EQ(compared, 406);
}

TEST(DecodeAprsPeer, WeatherTextsReadBack) {
    if (!have_decode_aprs()) GTEST_SKIP() << "decode_aprs (direwolf) is not installed";
    struct Case {
        WxStation s;
        const char* expect; // what decode_aprs must say
    };
    auto station = [](int temp, int humid, int press, int dir, int speed, int gust) {
        WxStation s;
        wx_report_init(&s);
        s.temperature = temp;
        s.humidity = humid;
        s.pressure = press;
        s.wind_dir = dir;
        s.wind_speed = speed;
        s.gust = gust;
        return s;
    };
    const Case cases[] = {
        {station(215, 65, 10132, 180, 125, 200), "gust 20, temperature 70,"},
        {station(215, 100, 10132, 180, 125, 200), "humidity 100, barometer 29.92"},
        {station(215, 65, 9999, 180, 125, 200), "barometer 29.53"},
        {station(-234, 65, 10132, 180, 125, 200), "temperature -10,"},
        {station(0, 0, 0, -1, -1, -1), "temperature 32,"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back(std::string("Q1ABC>APRS:!5130.00N/00006.00W_") + wx_aprs_format(&c.s));
    std::vector<std::string> texts = decode_all(lines);
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_NE(texts[i].find(cases[i].expect), std::string::npos) << lines[i] << "\n"
                                                                     << texts[i];
        EXPECT_EQ(texts[i].find("rror"), std::string::npos) << lines[i] << "\n" << texts[i];
    }
    // Unknown humidity and pressure are left out rather than sent as zeros.
    EXPECT_EQ(texts[4].find("humidity"), std::string::npos) << texts[4];
    EXPECT_EQ(texts[4].find("barometer"), std::string::npos) << texts[4];
}

} // namespace

namespace {

// The node's own reports as decode_aprs reads them: the position report
// for APRS-IS and the server clients, and the UDP report's datagram, sent
// to a socket of the test.
class OwnReports : public ::testing::Test {
  protected:
    CfgSettings saved_cfg = g_cfg;
    GeoPos saved_pos = g_node_pos;
    uint8_t saved_known = g_node_pos_known;
    char saved_call[sizeof g_nodecall], saved_alias[sizeof g_nodealias],
        saved_aprs[sizeof g_aprscall];
    AprsUdpTarget saved_target = g_aprs_udp_target;
    uint32_t saved_uptime = g_uptime_seconds;
    void SetUp() override {
        std::memcpy(saved_call, g_nodecall, sizeof saved_call);
        std::memcpy(saved_alias, g_nodealias, sizeof saved_alias);
        std::memcpy(saved_aprs, g_aprscall, sizeof saved_aprs);
        aprs_init();
        std::snprintf(g_nodecall, sizeof g_nodecall, "Q1NODE-2");
        std::snprintf(g_nodealias, sizeof g_nodealias, "QNODE");
        std::snprintf(g_aprscall, sizeof g_aprscall, "Q1NODE");
        g_node_pos = {static_cast<int32_t>(41.5 * 6000), static_cast<int32_t>(-72.25 * 6000)};
        g_node_pos_known = 1;
        std::snprintf(g_cfg.qth, sizeof g_cfg.qth, "Hilltop");
        g_cfg.altitude = 100;
    }
    void TearDown() override {
        aprs_reset();
        g_cfg = saved_cfg;
        g_node_pos = saved_pos;
        g_node_pos_known = saved_known;
        std::memcpy(g_nodecall, saved_call, sizeof saved_call);
        std::memcpy(g_nodealias, saved_alias, sizeof saved_alias);
        std::memcpy(g_aprscall, saved_aprs, sizeof saved_aprs);
        g_aprs_udp_target = saved_target;
        g_uptime_seconds = saved_uptime;
    }
};

TEST_F(OwnReports, DecodeAprsReadsThePositionReports) {
    if (!have_decode_aprs()) GTEST_SKIP() << "decode_aprs (direwolf) is not installed";
    char report[600];
    ASSERT_GT(aprs_position_report_text(report, sizeof report), 0);
    EXPECT_NE(std::strstr(report, "n Hilltop {Quarnel "), nullptr) << report;
    // The UDP report, as it leaves the node.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    g_aprs_udp_target = {"127.0.0.1", ntohs(a.sin_port)};
    g_cfg.aprs_flags = 1;
    g_uptime_seconds = 100;
    aprs_udp_report_poll();
    char datagram[700] = {};
    timeval tv{2, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(sock, datagram, sizeof datagram - 1, 0);
    close(sock);
    ASSERT_GT(n, 0);
    std::string text(datagram, static_cast<size_t>(n));
    ASSERT_EQ(text.substr(0, 35), "user Q1NODE pass 10457 vers QnWin 5");
    std::string packet = text.substr(text.find('\n') + 1);
    ASSERT_EQ(packet.substr(packet.size() - 2), "\r\n");
    packet.resize(packet.size() - 2);
    EXPECT_NE(packet.find(" /A=000328"), std::string::npos) << packet;
    std::vector<std::string> texts = decode_all({report, packet});
    for (const std::string& t : texts) {
        EXPECT_NE(t.find("N 41 30.0000, W 072 15.0000"), std::string::npos) << t;
        EXPECT_EQ(t.find("rror"), std::string::npos) << t;
    }
    EXPECT_NE(texts[1].find("alt 328 ft"), std::string::npos) << texts[1];
}

} // namespace
