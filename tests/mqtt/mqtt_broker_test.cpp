// The broker over a scripted transport: the feed switches its clients'
// filters set, which clients the raw frame feeds may reach, and the bounds
// of the retained table.
#include <gtest/gtest.h>

#include <string>

#include "base/event.h"
#include "base/json.h"
#include "base/publish.h"
#include "base/settings.h"
#include "mqtt/mqtt.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/node_identity.h"
#include "support/work_dir.h"

namespace {
std::string s16(const std::string& t) {
    return std::string{static_cast<char>(t.size() >> 8), static_cast<char>(t.size() & 0xFF)} + t;
}

std::string frame(int type, int flags, const std::string& body) {
    uint8_t len[4];
    int n = mqtt_length_encode(len, static_cast<int>(body.size()));
    return std::string(1, static_cast<char>(type << 4 | flags)) +
           std::string(reinterpret_cast<char*>(len), static_cast<size_t>(n)) + body;
}

const std::string k_connect =
    frame(1, 0, s16("MQTT") + std::string("\x04\x02\x00\x3c", 4) + s16("t"));

struct MqttBrokerTest : ::testing::Test {
    WorkDir dir;
    FakeTransport tcp{SK_TCP};
    testsupport::NodeIdentity node{"Q1ABC", "QNTEST"};

    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 40;
        g_cfg.sess_limit = 32767;
        g_cfg.sess_idle_time = 900;
        ASSERT_EQ(sess_pool_init(), 0);
        mqtt_install();
    }
    void TearDown() override {
        sess_shutdown();
        mqtt_retained_free_all();
        EXPECT_EQ(g_mqtt_feed_flags, 0u);
    }

    // A connected client at the address (an own-stack connection: its
    // handle is below the host sockets'); its handle.
    int client(const std::string& peer = "127.0.0.1:40000") {
        int h = FakeTransport::add(peer);
        if (h < 0) {
            ADD_FAILURE() << "no connection left";
            return 0;
        }
        FakeTransport::conns[h].input.push_back(k_connect);
        Session* s = sess_create(SV_MQTT, SK_TCP, h);
        EXPECT_NE(s, nullptr);
        run();
        EXPECT_EQ(take(h), std::string("\x20\x02\x00\x00", 4));
        return h;
    }
    void send(int h, const std::string& bytes) {
        FakeTransport::conns[h].input.push_back(bytes);
        run();
    }
    // Subscribes; what came after the SUBACK (retained messages).
    std::string subscribe(int h, const std::string& filter, int qos = 0) {
        send(h, frame(8, 2,
                      std::string("\x00\x01", 2) + s16(filter) +
                          std::string(1, static_cast<char>(qos))));
        std::string got = take(h);
        EXPECT_EQ(got.substr(0, 4), std::string("\x90\x03\x00\x01", 4)) << filter;
        return got.size() > 5 ? got.substr(5) : "";
    }
    static void run() {
        for (int i = 0; i < 5; i++)
            sess_poll_all();
    }
    static std::string take(int h) {
        std::string out = FakeTransport::conns[h].sent;
        FakeTransport::conns[h].sent.clear();
        return out;
    }
    static void close(int h) {
        FakeTransport::conns[h].link_state = LS_NONE;
        run();
        FakeTransport::conns[h].used = false;
    }
};

TEST_F(MqttBrokerTest, FiltersSwitchTheFeedsTheyName) {
    struct Case {
        const char* filter;
        uint32_t flags;
    };
    const Case cases[] = {
        {"quarnel/kiss/q1abc/#",
         mqtt_feed_bit(MQTT_FEED_KISS, 0) | mqtt_feed_bit(MQTT_FEED_KISS, 1)},
        {"quarnel/ax25/Q1ABC/rcvd/3", mqtt_feed_bit(MQTT_FEED_AX25, 0)},
        {"quarnel/udpmon/Q1ABC/sent", mqtt_feed_bit(MQTT_FEED_UDPMON, 1)},
        {"quarnel/ip4mon/Q1ABC/+",
         mqtt_feed_bit(MQTT_FEED_IP4MON, 0) | mqtt_feed_bit(MQTT_FEED_IP4MON, 1)},
        {"quarnel/#", 0},
        {"quarnel/+/Q1ABC/#", 0},
        {"quarnel/kiss/Q9XYZ/#", 0},
        {"Quarnel/kiss/Q1ABC/#", 0},
    };
    for (const Case& c : cases) {
        int h = client();
        subscribe(h, c.filter);
        EXPECT_EQ(g_mqtt_feed_flags, c.flags) << c.filter;
        // Unsubscribing switches the feed off again.
        send(h, frame(10, 2, std::string("\x00\x02", 2) + s16(c.filter)));
        EXPECT_EQ(take(h), std::string("\xb0\x02\x00\x02", 4));
        EXPECT_EQ(g_mqtt_feed_flags, 0u) << c.filter;
        // And so does the close of the last session that asked.
        subscribe(h, c.filter);
        int other = client();
        subscribe(other, c.filter);
        close(h);
        EXPECT_EQ(g_mqtt_feed_flags, c.flags) << c.filter;
        close(other);
        EXPECT_EQ(g_mqtt_feed_flags, 0u) << c.filter;
    }
    subscribe(client(), "quarnel/L2Trace/Q1ABC/+");
    EXPECT_EQ(g_mqtt_l2trace, 1u);
    sess_shutdown();
    ASSERT_EQ(sess_pool_init(), 0);
    EXPECT_EQ(g_mqtt_l2trace, 0u);
}

TEST_F(MqttBrokerTest, FrameFeedsNeverReachOwnStackClients) {
    // A client on the node's own stack would see its own traffic copied
    // back into the stack it arrives on: every feed family is kept from it.
    int h = client();
    subscribe(h, "#");
    for (const char* topic :
         {"quarnel/ipv4/Q1ABC/sent", "quarnel/ip4mon/Q1ABC/rcvd", "quarnel/udpmon/Q1ABC/sent",
          "quarnel/nr3b/Q1ABC/sent", "quarnel/nr4mon/Q1ABC/sent", "quarnel/KISS/Q1ABC/sent/1",
          "quarnel/L2Trace/Q1ABC/2", "quarnel/axmon/Q1ABC/sent/1/UI"}) {
        mqtt_publish(topic, "x", 1, 0);
        run();
        EXPECT_EQ(take(h), "") << topic;
    }
    mqtt_publish("quarnel/event/Q1ABC/link", "x", 1, 0);
    run();
    EXPECT_EQ(take(h), frame(3, 0, s16("quarnel/event/Q1ABC/link") + "x"));
}

// A node event is built only while someone can get it: a local client
// subscribed to the node's events gets it; before it subscribes and after
// it has gone nothing is built.
TEST_F(MqttBrokerTest, NodeEventsAreBuiltOnlyWhileAClientListens) {
    EventSender live = g_evt_live_sender;
    g_evt_live_sender = nullptr; // no dashboard client
    static int built;
    built = 0;
    evt_builder_set(EVT_SESSION, [](JsonNode* tree, void*, int) {
        built++;
        return json_add_string(tree, "@type", "SessionBegins") ? 0 : -1;
    });
    int h = client();
    int before = built;
    evt_publish(EVT_SESSION, nullptr, 1);
    EXPECT_EQ(built, before) << "nobody listens";
    subscribe(h, "quarnel/event/+/session");
    before = built;
    evt_publish(EVT_SESSION, nullptr, 1);
    run();
    EXPECT_EQ(built, before + 1);
    EXPECT_NE(take(h).find("\"@type\": \"SessionBegins\""), std::string::npos);
    close(h);
    before = built;
    evt_publish(EVT_SESSION, nullptr, 1);
    EXPECT_EQ(built, before) << "the only listener has gone";
    evt_builder_set(EVT_SESSION, nullptr);
    g_evt_live_sender = live;
}

TEST_F(MqttBrokerTest, OwnRetainedStatusIsNotKept) {
    int h = client();
    subscribe(h, "quarnel/event/+/status");
    mqtt_publish_status(1);
    run();
    // Delivered without RETAIN, and not stored for later subscribers.
    EXPECT_EQ(take(h), frame(3, 0, s16("quarnel/event/Q1ABC/status") + "online"));
    int later = client();
    EXPECT_EQ(subscribe(later, "quarnel/event/+/status"), "");
}

TEST_F(MqttBrokerTest, RetainedMessagesAreBoundedAndSentWithRetain) {
    int h = client();
    for (int i = 0; i <= MQTT_RETAINED_MAX; i++)
        send(h, frame(3, 1, s16("r/" + std::to_string(i)) + "v"));
    EXPECT_EQ(mqtt_retained_count(), MQTT_RETAINED_MAX);
    // The oldest made room for the newest.
    EXPECT_EQ(mqtt_retained_find("r/0"), nullptr);
    ASSERT_NE(mqtt_retained_find("r/1"), nullptr);
    int sub = client();
    EXPECT_EQ(subscribe(sub, "r/1", 1), frame(3, 1, s16("r/1") + "v"));
    // Every match of a wildcard filter comes, each with RETAIN set.
    mqtt_retained_free_all();
    send(h, frame(3, 3, s16("w/a") + std::string("\x00\x09", 2) + "A"));
    send(h, frame(3, 1, s16("w/b") + "B"));
    EXPECT_EQ(take(h), frame(4, 0, std::string("\x00\x09", 2)));
    int wild = client();
    std::string got = subscribe(wild, "w/+", 0);
    EXPECT_NE(got.find(frame(3, 1, s16("w/a") + "A")), std::string::npos) << got;
    EXPECT_NE(got.find(frame(3, 1, s16("w/b") + "B")), std::string::npos) << got;
    // An empty retained PUBLISH clears the topic.
    send(h, frame(3, 1, s16("w/a")));
    EXPECT_EQ(mqtt_retained_find("w/a"), nullptr);
    EXPECT_NE(mqtt_retained_find("w/b"), nullptr);
}

// One stranger publishing retained messages under ever new topics, or big
// ones, keeps to its share of the table; the others' messages stay. The
// table in all keeps its byte bound whoever fills it.
TEST_F(MqttBrokerTest, RetainedMessagesAreBoundedPerSenderAndInBytes) {
    auto held = [](const char* prefix, int32_t* bytes = nullptr) {
        int n = 0;
        for (const MqttRetained* r = g_mqtt_retained; r; r = r->next)
            if (std::string(r->topic).rfind(prefix, 0) == 0) {
                n++;
                if (bytes) *bytes += r->length;
            }
        return n;
    };
    int local = client();
    int other = client("198.51.100.8:40000");
    send(local, frame(3, 1, s16("local/a") + "v"));
    send(other, frame(3, 1, s16("other/a") + "v"));
    int stranger = client("198.51.100.7:40000");
    for (int i = 0; i <= MQTT_RETAINED_PER_SOURCE; i++)
        send(stranger, frame(3, 1, s16("s/" + std::to_string(i)) + "v"));
    EXPECT_EQ(held("s/"), MQTT_RETAINED_PER_SOURCE);
    EXPECT_EQ(mqtt_retained_find("s/0"), nullptr); // its own oldest made room
    EXPECT_NE(mqtt_retained_find("s/1"), nullptr);
    EXPECT_NE(mqtt_retained_find("local/a"), nullptr);
    EXPECT_NE(mqtt_retained_find("other/a"), nullptr);
    // Taking over another's topic counts against the taker's share.
    send(stranger, frame(3, 1, s16("other/a") + "w"));
    EXPECT_EQ(held("s/"), MQTT_RETAINED_PER_SOURCE - 1);
    EXPECT_NE(mqtt_retained_find("local/a"), nullptr);

    // Big messages: the share is in bytes as well.
    const std::string big(60000, 'b');
    for (int i = 0; i < 6; i++)
        send(stranger, frame(3, 1, s16("big/" + std::to_string(i)) + big));
    ASSERT_NE(mqtt_retained_find("big/5"), nullptr);
    const uint32_t source = mqtt_retained_find("big/5")->source;
    int32_t bytes = 0;
    for (const MqttRetained* r = g_mqtt_retained; r; r = r->next)
        if (r->source == source) bytes += r->length;
    EXPECT_LE(bytes, MQTT_RETAINED_SOURCE_BYTES);
    EXPECT_GT(bytes, MQTT_RETAINED_SOURCE_BYTES - 2 * 60000);
    EXPECT_EQ(mqtt_retained_find("big/0"), nullptr);
    EXPECT_NE(mqtt_retained_find("local/a"), nullptr);
    EXPECT_NE(mqtt_retained_find("local/a"), nullptr);

    // A trusted program has no share but the table's own bound in bytes.
    for (int i = 0; i < MQTT_RETAINED_BYTES_MAX / 60000 + 2; i++)
        send(local, frame(3, 1, s16("many/" + std::to_string(i)) + big));
    EXPECT_LE(mqtt_retained_bytes(), MQTT_RETAINED_BYTES_MAX);
    EXPECT_GT(mqtt_retained_bytes(), MQTT_RETAINED_BYTES_MAX - 70000);
    EXPECT_EQ(mqtt_retained_find("many/0"), nullptr);
    int32_t counted = 0;
    held("", &counted);
    EXPECT_EQ(counted, mqtt_retained_bytes());
}

TEST_F(MqttBrokerTest, PutTopicsWithoutCredentialsAreConsumed) {
    int watcher = client();
    subscribe(watcher, "quarnel/put/#");
    subscribe(watcher, "quarnel/put/+/+");
    // Neither distributed nor retained, whatever the sender asked; QoS 1
    // still gets its PUBACK.
    int h = client();
    send(h, frame(3, 3, s16("quarnel/put/Q1ABC/chat") + std::string("\x00\x05", 2) + "{}"));
    EXPECT_EQ(take(h), frame(4, 0, std::string("\x00\x05", 2)));
    EXPECT_EQ(take(watcher), "");
    EXPECT_EQ(mqtt_retained_count(), 0);
    // The node's call in another case is no request: an ordinary message.
    send(h, frame(3, 0, s16("quarnel/put/q1abc/chat") + "{}"));
    EXPECT_EQ(take(watcher), frame(3, 0, s16("quarnel/put/q1abc/chat") + "{}"));
}
} // namespace
