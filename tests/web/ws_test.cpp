// WebSocket endpoints over a scripted connection: the handshake, frames in
// and out, and the reader's handling of frames that arrive together, split
// or malformed.
#include <gtest/gtest.h>

#include <string>

#include "base/event.h"
#include "base/json.h"
#include "web/http.h"
#include "web/web_fixture.h"
#include "web/ws.h"

namespace {
struct WsTest : WebTest {
    int h = -1;
    Session* s = nullptr;

    void open_dashboard() {
        h = FakeTransport::add("127.0.0.1:4000");
        FakeTransport::conns[h].input.push_back(
            "GET /ws/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        s = sess_create(SV_HTTP, SK_TCP, h);
        ASSERT_NE(s, nullptr);
        run();
        ASSERT_NE(sent().find("HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos);
        FakeTransport::conns[h].sent.clear();
    }
    void run() {
        for (int i = 0; i < 10; i++)
            sess_poll_all();
    }
    std::string& sent() { return FakeTransport::conns[h].sent; }
    bool alive() { return sess_find(s->number) == s && s->kind != KD_DEAD && s->kind != KD_CLOS; }
    void feed(const std::string& bytes) {
        FakeTransport::conns[h].input.push_back(bytes);
        run();
    }
    // A client frame: masked with the key 1 2 3 4.
    static std::string frame(int first, const std::string& payload, bool long_form = false) {
        std::string f(1, static_cast<char>(first));
        size_t n = payload.size();
        if (n < 126 && !long_form) {
            f += static_cast<char>(0x80 | n);
        } else {
            f += static_cast<char>(0x80 | 126);
            f += static_cast<char>(n >> 8);
            f += static_cast<char>(n & 0xFF);
        }
        const char key[4] = {1, 2, 3, 4};
        f.append(key, 4);
        for (size_t i = 0; i < n; i++)
            f += static_cast<char>(payload[i] ^ key[i % 4]);
        return f;
    }
};

TEST_F(WsTest, HandshakeAnswersTheSampleKey) {
    char accept[32];
    ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", accept);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    open_dashboard();
    EXPECT_TRUE(alive());
    std::string r = request("GET /ws/dashboard HTTP/1.0\r\nUpgrade: websocket\r\nConnection: "
                            "Upgrade\r\nSec-WebSocket-Key: abc\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 400 Bad Request\r\n\r\n") << "HTTP/1.0 cannot upgrade";
}

TEST_F(WsTest, ControlFramesAndClosing) {
    open_dashboard();
    feed(frame(0x89, "hi"));
    EXPECT_EQ(sent(), std::string("\x8a\x02hi", 4)) << "a ping gets a pong with its payload";
    sent().clear();
    feed(frame(0x89, std::string(130, 'p'), true));
    EXPECT_EQ(sent(), std::string("\x88\x02\x03\xea", 4)) << "a long ping is a protocol error";
    EXPECT_FALSE(alive());
}

TEST_F(WsTest, CloseIsEchoedOnce) {
    open_dashboard();
    std::string close = frame(0x88, std::string("\x03\xe8", 2));
    feed(close + close);
    EXPECT_EQ(sent(), std::string("\x88\x02\x03\xe8", 4)) << "the second CLOSE is not answered";
    EXPECT_FALSE(alive());
}

TEST_F(WsTest, FramesTogetherSplitAndLong) {
    open_dashboard();
    static std::string events;
    events.clear();
    // Two pings in one piece, then one split over three pieces.
    feed(frame(0x89, "a") + frame(0x89, "b"));
    EXPECT_EQ(sent(), std::string("\x8a\x01" "a\x8a\x01" "b", 6));
    sent().clear();
    std::string f = frame(0x89, "cd");
    feed(f.substr(0, 1));
    feed(f.substr(1, 4));
    EXPECT_EQ(sent(), "");
    feed(f.substr(5));
    EXPECT_EQ(sent(), std::string("\x8a\x02" "cd", 4));
    // Data frames: 126 bytes in the 16-bit form, a long one on the heap, bad JSON ignored.
    feed(frame(0x81, "{\"a\": \"" + std::string(117, 'x') + "\"}"));
    feed(frame(0x81, "{\"b\": \"" + std::string(8177, 'y') + "\"}", true));
    feed(frame(0x81, "not json"));
    EXPECT_TRUE(alive()) << "data frames keep the connection";
    // Sending: 126 bytes go in the 16-bit length form.
    std::string text(126, 'z');
    ASSERT_EQ(ws_send_text(s, text.data(), 126), 0);
    EXPECT_EQ(sent().substr(sent().size() - 130, 4), std::string("\x81\x7e\x00\x7e", 4));
}

TEST_F(WsTest, UnmaskedAndHugeFramesEndTheConnection) {
    open_dashboard();
    feed(std::string("\x81\x02hi", 4));
    EXPECT_FALSE(alive()) << "client frames must be masked";
    open_dashboard();
    feed(std::string("\x81\xff", 2) + std::string(8, '\0'));
    EXPECT_FALSE(alive()) << "the 64-bit length form is refused";
}

TEST_F(WsTest, DashboardClientsGetEvents) {
    open_dashboard();
    evt_builder_set(EVT_SESSION, [](JsonNode* tree, void*, int up) {
        return json_add_string(tree, "@type", up ? "SessionBegins" : "SessionEnds") ? 0 : -1;
    });
    evt_publish(EVT_SESSION, nullptr, 1);
    evt_publish(EVT_SESSION, nullptr, 2); // no such direction
    evt_builder_set(EVT_SESSION, nullptr);
    ASSERT_GE(sent().size(), 2u);
    EXPECT_EQ(sent()[0], '\x81');
    EXPECT_NE(sent().find("\"@type\": \"SessionBegins\""), std::string::npos);
    EXPECT_EQ(sent().find("SessionEnds"), std::string::npos);
}
// A session event names its user only to a reader who may see who came
// and went: below the sysop's level the open text.
TEST_F(WsTest, DashboardClientsGetTheEventTextTheirLevelMaySee) {
    open_dashboard();
    evt_builder_set(EVT_SESSION, [](JsonNode* tree, void*, int) {
        return json_add_string(tree, "user", "private") ? 0 : -1;
    });
    evt_sysop_builder_set(EVT_SESSION, [](JsonNode* tree, void*, int) {
        return json_add_string(tree, "user", "q1abc") ? 0 : -1;
    });
    const struct {
        int level;
        const char* user;
    } cases[] = {{LEVEL_GUEST, "private"},
                 {LEVEL_USER, "private"},
                 {LEVEL_SYSOP, "q1abc"},
                 {LEVEL_TRUSTED, "q1abc"}};
    for (const auto& c : cases) {
        s->level = c.level;
        sent().clear();
        evt_publish(EVT_SESSION, nullptr, 1);
        EXPECT_NE(sent().find(std::string("\"user\": \"") + c.user + "\""), std::string::npos)
            << c.level << ": " << sent();
    }
    evt_builder_set(EVT_SESSION, nullptr);
    evt_sysop_builder_set(EVT_SESSION, nullptr);
}
} // namespace
