// Frame assembly, topic matching and the remaining-length field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mbuf.h"
#include "base/reader.h"
#include "mqtt/mqtt.h"

namespace {
TEST(MqttTopicMatch, LevelByLevel) {
    struct Case {
        const char* topic;
        const char* filter;
        int match;
    };
    const Case cases[] = {
        {"quarnel/y/x", "quarnel/+/x", 1}, // a '+' ahead of a literal level
        {"a/b", "a/+", 1},
        {"a", "a/#", 0},
        {"a/", "a/#", 0},
        {"a/b/c", "a/#", 1},
        {"abc", "+", 1},
        {"a/b", "+", 0},
        {"a/b", "a/b", 1},
        {"a/B", "a/b", 0}, // case-sensitive
        {"a/bc", "a/b", 0},
        {"a/b", "a/bc", 0},
        {"a//c", "a/+/c", 1}, // an empty level is still a level
        {"a/b/c", "a/+", 0},
        {"$SYS/broker/uptime", "#", 1},
        {"", "#", 0},
        {"x/y/z", "+/+/+", 1},
        {"x/y", "+/+/+", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mqtt_topic_match(c.topic, c.filter), c.match) << c.topic << " ~ " << c.filter;
}

// Feeds bytes one at a time; the complete frames' bodies.
std::vector<std::string> feed(MqttReader* r, const std::string& bytes, int* error) {
    std::vector<std::string> frames;
    *error = 0;
    for (unsigned char b : bytes) {
        int rc = mqtt_reader_feed(r, b);
        if (rc < 0) {
            *error = rc;
            break;
        }
        if (rc == 1) {
            frames.emplace_back(reinterpret_cast<const char*>(r->frame + r->header),
                                static_cast<size_t>(r->remaining));
            mqtt_reader_reset(r);
        }
    }
    return frames;
}

std::string frame_bytes(int type, int flags, const std::string& body) {
    Mbuf* m = mqtt_frame_build(type, flags, body.data(), static_cast<int>(body.size()), nullptr, 0);
    std::string out(reinterpret_cast<const char*>(m->data), static_cast<size_t>(m->count));
    mbuf_free(m);
    return out;
}

TEST(MqttReader, LengthsOfOneToFourBytesRoundTrip) {
    // 127, 128, 16383, 16384 and 20000 cross the one-, two- and three-byte
    // boundaries of the length field.
    for (int size : {0, 1, 127, 128, 1017, 1030, 16383, 16384, 20000, MQTT_FRAME_MAX}) {
        std::string body(static_cast<size_t>(size), 'x');
        for (int i = 0; i < size; i++)
            body[static_cast<size_t>(i)] = static_cast<char>(i * 7);
        std::string bytes = frame_bytes(MQ_PUBLISH, 0, body);
        int expected_len_bytes = size < 128 ? 1 : size < 16384 ? 2 : 3;
        EXPECT_EQ(bytes.size(), body.size() + 1 + static_cast<size_t>(expected_len_bytes));
        MqttReader r;
        mqtt_reader_init(&r);
        int error;
        auto frames = feed(&r, bytes + bytes, &error);
        EXPECT_EQ(error, 0);
        ASSERT_EQ(frames.size(), 2u) << size;
        EXPECT_EQ(frames[0], body);
        EXPECT_EQ(frames[1], body);
        mqtt_reader_reset(&r);
    }
}

TEST(MqttReader, RefusesFiveLengthBytesAndOversizedFrames) {
    MqttReader r;
    mqtt_reader_init(&r);
    int error;
    // Four length bytes with the continuation bit still set on the fourth.
    feed(&r, std::string("\x30\xff\xff\xff\xff\x01", 6), &error);
    EXPECT_EQ(error, -1);
    mqtt_reader_reset(&r);
    uint8_t len[4];
    int n = mqtt_length_encode(len, MQTT_FRAME_MAX + 1);
    std::string over =
        std::string("\x30") + std::string(reinterpret_cast<char*>(len), static_cast<size_t>(n));
    feed(&r, over, &error);
    EXPECT_EQ(error, -1);
    mqtt_reader_reset(&r);
}

TEST(MqttFrames, PublishBodyAndPacketIdentifiers) {
    Mbuf* b = mqtt_publish_frame("t/r", "v1", 2, 1, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, 2 + 3 + 2 + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 5), std::string("\0\3t/r", 5));
    int id = (b->data[5] << 8) | b->data[6];
    EXPECT_NE(id, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data + 7), 2), "v1");
    mbuf_free(b);
    // A topic the wire cannot carry is refused rather than cut.
    EXPECT_EQ(mqtt_publish_frame(std::string(MQTT_TOPIC_MAX + 1, 'a').c_str(), "x", 1, 0, 0),
              nullptr);
    // The identifier counter wraps past 65535 to 1, never 0.
    for (int i = 0; i < 70000; i++)
        ASSERT_NE(mqtt_next_publish_id(), 0);
}

TEST(MqttFrames, SubscribeCarriesLongFilters) {
    // A filter of 200 bytes needs a two-byte remaining length.
    std::string filter = "quarnel/" + std::string(192, 'f');
    Mbuf* q = nullptr;
    ASSERT_EQ(mqtt_subscribe_frame(filter.c_str(), 1, &q), 0);
    ASSERT_NE(q, nullptr);
    MqttReader r;
    mqtt_reader_init(&r);
    int error;
    auto frames = feed(
        &r, std::string(reinterpret_cast<char*>(q->data), static_cast<size_t>(q->count)), &error);
    ASSERT_EQ(frames.size(), 1u);
    const std::string& body = frames[0];
    EXPECT_EQ(q->data[0], 0x82);
    ASSERT_EQ(body.size(), 2 + 2 + filter.size() + 1);
    EXPECT_EQ(body.substr(4, filter.size()), filter);
    EXPECT_EQ(body.back(), 1);
    mbuf_free_chain(&q);
    mqtt_reader_reset(&r);
}
TEST(MqttPublishReceived, MalformedBodiesAreNamed) {
    // flags: QoS in bits 1-2. Bodies are exact-size heap copies, so a read
    // past the end fails under ASan.
    struct Case {
        const char* what;
        std::string body;
        int flags;
        int result;
    } cases[] = {
        {"QoS 0", std::string("\0\3t/xhello", 10), 0, 0},
        {"QoS 1 with its identifier", std::string("\0\3t/x\0\7hi", 9), 2, 0},
        {"two bytes", std::string("\0\3", 2), 0, READ_SHORT},
        {"topic length past the end", std::string("\0\5t/x", 5), 0, READ_BAD_LENGTH},
        {"empty topic", std::string("\0\0xyz", 5), 0, READ_BAD_LENGTH},
        {"QoS 1 without its identifier", std::string("\0\3t/x\0", 6), 2, READ_SHORT},
        {"identifier 0", std::string("\0\3t/x\0\0", 7), 2, READ_BAD_VALUE},
        {"QoS 3", std::string("\0\3t/x", 5), 6, READ_BAD_VALUE},
        {"wildcard in the topic", std::string("\0\3t/#", 5), 0, READ_BAD_VALUE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body(c.body.begin(), c.body.end());
        EXPECT_EQ(mqtt_publish_rcvd(nullptr, body.data(), static_cast<int>(body.size()), c.flags),
                  c.result)
            << c.what;
    }
}
} // namespace
