// What the chat server shows outside programs: events on MQTT topics and to
// /ws/chat clients, lines posted from outside, the web page's user list and
// settings, and the status blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/publish.h"
#include "chat_fixture.h"
#include "web/http.h"
#include "web/web.h"
#include "web/ws.h"

namespace {

struct Published {
    std::string topic, text;
};
std::vector<Published> s_published;
void capture(const char* topic, const void* data, int length, int) {
    s_published.push_back({topic, std::string(static_cast<const char*>(data), length)});
}
bool nobody(MqttPublisher) {
    return false;
}

struct ChatFaces : ChatFixture {
    MqttPublisher saved_publisher = g_mqtt_publisher;
    MqttAudience saved_audience = g_mqtt_audience;
    int saved_enabled = g_mqtt_client_enabled;
    void SetUp() override {
        ChatFixture::SetUp();
        s_published.clear();
        g_mqtt_publisher = capture;
        g_mqtt_audience = nullptr;
        g_mqtt_client_enabled = 1;
    }
    void TearDown() override {
        g_mqtt_publisher = saved_publisher;
        g_mqtt_audience = saved_audience;
        g_mqtt_client_enabled = saved_enabled;
        ChatFixture::TearDown();
    }
    static const Published* find(const std::string& topic) {
        for (const Published& p : s_published)
            if (p.topic == topic) return &p;
        return nullptr;
    }
};

TEST_F(ChatFaces, MessagesAndNameChangesArePublishedOnTheirTopics) {
    Session* s = named("Q1ABC", "bob");
    say(s, "/J 300");
    s_published.clear();
    say(s, "hello \"world\"");
    const Published* msg = find("quarnel/event/Q7QRN/chat/msg/300");
    ASSERT_NE(msg, nullptr);
    char text[512];
    std::snprintf(text, sizeof text, "%s", msg->text.c_str());
    JsonNode* tree = json_parse(text);
    ASSERT_NE(tree, nullptr) << msg->text;
    EXPECT_STREQ(json_get_value(tree, "event"), "msg");
    EXPECT_STREQ(json_get_value(tree, "user"), "Q1ABC");
    EXPECT_STREQ(json_get_value(tree, "text"), "hello \"world\"");
    EXPECT_STREQ(json_get_value(tree, "channel"), "300");
    json_free(tree);
    say(s, "/N robert");
    EXPECT_NE(find("quarnel/event/Q7QRN/chat/name"), nullptr);
    // With nobody to hear it on MQTT (no upstream client, no subscriber of
    // the node's broker) and no WebSocket client, nothing is built.
    g_mqtt_audience = nobody;
    s_published.clear();
    say(s, "unheard");
    EXPECT_TRUE(s_published.empty());
}

TEST_F(ChatFaces, WebSocketClientsGetEveryEventAndEchoTheirOwnLines) {
    const ApiRoute* route = http_route_find("/ws/chat");
    ASSERT_TRUE(route && route->ws);
    Session* w1 = open(SK_L2, "Q1WSA");
    Session* w2 = open(SK_L2, "Q1WSB");
    WsConnection c1{}, c2{};
    c1.session = w1;
    c2.session = w2;
    EXPECT_EQ(route->ws->open(&c1), 0);
    EXPECT_EQ(route->ws->open(&c1), -1);
    EXPECT_EQ(route->ws->open(&c2), 0);
    Session* u = named("Q1ABC", "bob");
    say(u, "/J 300");
    conn(w1).sent.clear();
    conn(w2).sent.clear();
    say(u, "to the sockets");
    EXPECT_NE(conn(w1).sent.find("to the sockets"), std::string::npos);
    EXPECT_NE(conn(w2).sent.find("to the sockets"), std::string::npos);
    EXPECT_EQ(route->ws->close(&c2), 0);
    EXPECT_EQ(route->ws->close(&c2), -10);
    conn(w2).sent.clear();
    // A message from a client: posted (not into the RoundTable) and echoed.
    char body[] = R"({"sender":"Q1EXT","channel":"300","name":"Ext","text":"from outside"})";
    JsonNode* tree = json_parse(body);
    conn(w1).sent.clear();
    EXPECT_EQ(route->ws->message(&c1, tree), 0);
    json_free(tree);
    poll();
    EXPECT_NE(take(u).find("from outside"), std::string::npos);
    EXPECT_NE(conn(w1).sent.find("from outside"), std::string::npos);
    EXPECT_EQ(conn(w2).sent.find("from outside"), std::string::npos);
    char rt[] = R"({"sender":"Q1EXT","channel":"101","name":"Ext","text":"roundtable"})";
    tree = json_parse(rt);
    EXPECT_EQ(route->ws->message(&c1, tree), 0);
    json_free(tree);
    EXPECT_EQ(chat_channel_find(101), nullptr);
    route->ws->close(&c1);
}

TEST_F(ChatFaces, OutsidePostsNeitherTakeOverAUserNorCarryLineEnds) {
    g_chat_links = nullptr;
    mbuf_enqueue_copy(&g_chat_links, "Q2LNK", 6);
    Session* link = open(SK_L4, "Q2LNK@Q2LNK");
    Session* u = named("Q1ABC", "bob");
    say(u, "/J 300");
    poll();
    conn(link).sent.clear();
    // A connected user speaks for himself: his callsign from outside is refused.
    EXPECT_EQ(chat_post_external("Q1ABC", 300, "Impostor", "pretending"), 0);
    EXPECT_EQ(take(u).find("pretending"), std::string::npos);
    EXPECT_EQ(chat_post_external("Q1EXT", 300, "Ext", "one\r\nline\x01\xff"), 1);
    poll();
    std::string sent = conn(link).sent;
    size_t at = sent.find("/> QNDEMO");
    ASSERT_NE(at, std::string::npos) << sent;
    std::string line = sent.substr(at, sent.find('\r', at) - at);
    EXPECT_NE(line.find("Q1EXT Ext 12c oneline"), std::string::npos) << line;
    EXPECT_EQ(sent.find('\n'), std::string::npos);
    JsonPair pairs[3] = {{const_cast<char*>("sender"), const_cast<char*>("Q1EXT")},
                         {const_cast<char*>("channel"), const_cast<char*>("300")},
                         {const_cast<char*>("text"), const_cast<char*>("no name")}};
    EXPECT_LT(chat_mqtt_cmd(3, pairs), 0);
}

// Echo off spares a member only the lines they typed themselves: a line
// posted from outside after their own still reaches them, as it reaches
// everyone else in the channel.
TEST_F(ChatFaces, EchoOffSparesOnlyTheTypistsOwnLine) {
    // The quiet member is the last one the server runs in a pass.
    Session* other = named("Q1DEF", "bob");
    Session* quiet = named("Q1ABC", "ann");
    say(quiet, "/ECHO off");
    std::string own = say(quiet, "my own line");
    EXPECT_EQ(own.find("my own line"), std::string::npos) << own;
    poll();
    std::string heard = take(other);
    EXPECT_NE(heard.find("my own line"), std::string::npos) << heard;
    ASSERT_EQ(chat_post_external("Q1EXT", 1000, "Ext", "from outside"), 1);
    poll();
    for (Session* s : {quiet, other}) {
        std::string got = take(s);
        EXPECT_NE(got.find("from outside"), std::string::npos) << s->number << ": " << got;
    }
}

TEST_F(ChatFaces, TheWebUserListIsBoundedAndEscaped) {
    // Each user in two channels: more than the page's 1024 bytes of list.
    for (int i = 0; i < 12; i++) {
        Session* s = named("Q1U" + std::string(1, static_cast<char>('A' + i)) + "A", "someonelong");
        ASSERT_NE(s, nullptr) << i;
        say(s, "/J " + std::to_string(2000 + i));
    }
    Session* s = named("Q1XSS", "bob");
    chat_copy_field(record(s)->name, sizeof record(s)->name, "<b>x</b>");
    say(s, "/T 1000 <i>t</i>");
    char out[1024];
    int n = g_web_hooks.chat_html_users(out, sizeof out);
    EXPECT_LT(n, 1024);
    EXPECT_EQ(static_cast<int>(std::strlen(out)), n);
    EXPECT_EQ(std::string(out).find("<i>"), std::string::npos) << out;
    char big[8192];
    g_web_hooks.chat_html_users(big, sizeof big);
    EXPECT_GT(std::strlen(big), sizeof out);
    EXPECT_NE(std::string(big).find("&lt;b&gt;x"), std::string::npos);
    EXPECT_NE(std::string(big).find("&lt;i&gt;t"), std::string::npos);
    char settings[512];
    EXPECT_GT(g_web_hooks.chat_json_settings(s, settings, sizeof settings), 0);
    EXPECT_NE(std::string(settings).find("\"channel\": \"1000\""), std::string::npos) << settings;
}

} // namespace
