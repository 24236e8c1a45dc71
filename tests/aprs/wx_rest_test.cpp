// Who may change the weather the node reports over REST: a station's report
// (PUT) and its removal (DELETE) are settings of the node, the sysop's, on
// every way in.
#include <gtest/gtest.h>

#include <string>

#include "aprs/wx.h"
#include "base/settings.h"
#include "platform/platform.h"
#include "session/passwd.h"
#include "web/web_fixture.h"

namespace {

struct WxRest : WebTest {
    GeoPos saved_pos = g_node_pos;
    uint8_t saved_known = g_node_pos_known;
    void SetUp() override {
        WebTest::SetUp();
        wx_cleanup();
        wx_register_views();
        g_node_pos = {41 * 6000, -72 * 6000};
        g_node_pos_known = 1;
        ASSERT_EQ(passwd_list_add("Q1ABC", "secret", 255), 0);
    }
    void TearDown() override {
        passwd_free();
        wx_cleanup();
        g_node_pos = saved_pos;
        g_node_pos_known = saved_known;
        WebTest::TearDown();
    }
    static std::string put(const std::string& headers) {
        std::string body = "{\"observed\": " + std::to_string(plat_time_now()) +
                           ", \"latitude\": 41.6, \"longitude\": -72.5, \"temperature\": \"20.5\"}";
        return "PUT /api/v1/weather/stations/Q1WX HTTP/1.0\r\nContent-Type: application/json\r\n" +
               headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string del(const std::string& headers) {
        return "DELETE /api/v1/weather/stations/Q1WX HTTP/1.0\r\n" + headers + "\r\n";
    }
};

const char* PUBLIC = "192.0.2.7:5000";
const char* LOOPBACK = "127.0.0.1:5000";
const std::string SYSOP = "Authorization: Basic UTFBQkM6c2VjcmV0\r\n"; // Q1ABC:secret
const std::string WRONG = "Authorization: Basic UTFBQkM6d3Jvbmc=\r\n"; // Q1ABC:wrong
const std::string OWN_PAGE = "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n";

struct Who {
    const char* what;
    std::string headers;
    const char* peer;
    int kind;
};

// None of these has proved it is the sysop.
const Who STRANGERS[] = {
    {"a public address without credentials", "", PUBLIC, SK_TCP},
    {"a public address with a wrong password", WRONG, PUBLIC, SK_TCP},
    {"a LAN address the sysop has not trusted", "", "192.168.1.5:5000", SK_TCP},
    {"a user calling over a NET/ROM circuit", "", "Q3XYZ-2", SK_L4},
    {"loopback, sent by another site's page",
     "Host: 127.0.0.1:8080\r\nOrigin: http://q1evil.example\r\n", LOOPBACK, SK_TCP},
    {"loopback under a stranger's name", "Host: rebind.example:8080\r\n", LOOPBACK, SK_TCP},
};

TEST_F(WxRest, OnlyTheSysopReportsAStation) {
    for (const Who& w : STRANGERS) {
        EXPECT_EQ(status_line(request(put(w.headers), w.peer, w.kind)), "HTTP/1.0 403 Forbidden")
            << w.what;
        EXPECT_EQ(wx_find("Q1WX"), nullptr) << w.what;
    }
    const Who sysops[] = {
        {"the sysop's password from a public address", SYSOP, PUBLIC, SK_TCP},
        {"loopback from the node's own page", OWN_PAGE, LOOPBACK, SK_TCP},
    };
    for (const Who& w : sysops) {
        wx_cleanup();
        EXPECT_EQ(status_line(request(put(w.headers), w.peer, w.kind)), "HTTP/1.0 200 Ok")
            << w.what;
        const WxStation* s = wx_find("Q1WX");
        ASSERT_NE(s, nullptr) << w.what;
        EXPECT_EQ(s->temperature, 205) << w.what;
    }
}

TEST_F(WxRest, OnlyTheSysopRemovesAStation) {
    ASSERT_EQ(status_line(request(put(SYSOP), PUBLIC)), "HTTP/1.0 200 Ok");
    for (const Who& w : STRANGERS) {
        EXPECT_EQ(status_line(request(del(w.headers), w.peer, w.kind)), "HTTP/1.0 403 Forbidden")
            << w.what;
        EXPECT_NE(wx_find("Q1WX"), nullptr) << w.what;
    }
    EXPECT_EQ(status_line(request(del(SYSOP), PUBLIC)), "HTTP/1.0 200 Ok");
    EXPECT_EQ(wx_find("Q1WX"), nullptr);
}

} // namespace
