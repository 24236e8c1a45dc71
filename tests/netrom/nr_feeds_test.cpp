// Layer 3 and 4 frames for programs: the JSON members of frames the trace
// describes, the MQTT monitor feeds (each only with its bit set) and frames
// put into the router from MQTT.
#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/publish.h"
#include "l4_fixture.h"
#include "netrom/nr_l4.h"

namespace nrtest {
namespace {

// The JSON text without its layout (blanks inside strings kept).
std::string flat(const JsonNode* tree) {
    std::vector<char> buf(static_cast<size_t>(json_length(tree, 1)) + 1);
    json_print(tree, buf.data());
    std::string out;
    bool in_string = false, escaped = false;
    for (const char* c = buf.data(); *c; c++) {
        if (in_string) {
            out += *c;
            if (escaped)
                escaped = false;
            else if (*c == '\\')
                escaped = true;
            else if (*c == '"')
                in_string = false;
        } else if (*c == '"') {
            in_string = true;
            out += *c;
        } else if (*c != ' ' && *c != '\r' && *c != '\n') {
            out += *c;
        }
    }
    return out;
}

std::string frame_json(const Bytes& d, int nodes_form = 1) {
    JsonNode* o = json_new_object();
    EXPECT_EQ(l3_frame_json(o, d.data(), static_cast<int>(d.size()), nodes_form), 0);
    std::string s = flat(o);
    json_free(o);
    return s;
}

Bytes nrr_payload() {
    return cat({Bytes{0x00, 0x01, 0x00, 0x07, 0x00}, addr_of("Q5FAR"), Bytes{25}, addr_of("Q3NBR"),
                Bytes{24 | 0x80}});
}

TEST(NrFeeds, FrameMembersByKind) {
    Bytes rif = cat({Bytes{0xFF}, addr_of("Q5FAR"),
                     Bytes{2,  0x01, 0x2C, 5,    0, 'F', 'A',  'R',  4, 19, 0x17, 0x70, 5,
                           17, 7,    0,    0x11, 4, 20,  0xFF, 0xC4, 3, 99, 1,    0}});
    struct Case {
        const char* name;
        Bytes frame;
        int nodes_form;
        const char* json;
    } cases[] = {
        {"nodes", cat({Bytes{0xFF}, text_of("NBR   "), nodes_entry("Q5FAR", "FAR", "Q3NBR", 150)}),
         1,
         R"({"l3Type":"Routing info","type":"NODES","fromAlias":"NBR","nodes":[{"call":"Q5FAR",)"
         R"("alias":"FAR","via":"Q3NBR","qual":150}]})"},
        {"nodes, heading only", cat({Bytes{0xFF}, text_of("NBR   ")}), 0,
         R"({"l3Type":"Routing info"})"},
        {"inp3 with options", rif, 1,
         R"({"l3Type":"Routing info","type":"INP3","nodes":[{"call":"Q5FAR","hops":2,"tt":300,)"
         R"("alias":"FAR","tcpPort":6000,"software":"QNLin","isNode":true,"isBBS":true,)"
         R"("tzMins":-60,"option":99,"optlen":3}]})"},
        {"poll", cat({Bytes{0xFE}, text_of("NBR   ")}), 1,
         R"({"l3Type":"Routing poll","l3alias":"NBR"})"},
        {"poll without alias", Bytes{0xFE}, 1, R"({"l3Type":"Routing poll"})"},
        {"text where a header belongs", l3_frame("Q5FAR", "Q1NODE", 7, text_of("HELLO there")), 1,
         R"({"l3Type":"unknown"})"},
        {"info", l3_frame("Q5FAR", "Q1NODE", 7, l4(0x0201, 3, 4, 5 | L4F_MORE, text_of("hi"))), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4type":"INFO",)"
         R"("toCct":513,"txSeq":3,"rxSeq":4,"moreFlag":true,"paylen":2})"},
        {"connect request with a timeout",
         l3_frame("Q5FAR", "Q1NODE", 7, conn_req(0x0102, 4, "Q5USR", "Q5FAR", -1, {0x78, 0})), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4type":"CONN REQ",)"
         R"("fromCct":258,"srcUser":"Q5USR","srcNode":"Q5FAR","window":4,"l4t1":120})"},
        {"refused connect", l3_frame("Q5FAR", "Q1NODE", 7, l4(9, 0, 0, 2 | L4F_CHOKE, {0})), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4type":"CONN NAK",)"
         R"("toCct":9,"chokeFlag":true})"},
        {"extension of another family", l3_frame("Q5FAR", "Q1NODE", 7, l4(0x2211, 0, 0, 0, {1})), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4type":"PROT EXT",)"
         R"("l4Fam":17,"l4Proto":34,"paylen":1})"},
        {"short layer 4 header", cat({addr_of("Q5FAR"), addr_of("Q1NODE"), Bytes{7, 1, 2}}), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4err":"bad header"})"},
        {"record route request", l3_frame("Q5FAR", "Q1NODE", 7, nrr_payload()), 1,
         R"({"l3Type":"NetRom","l3src":"Q5FAR","l3dst":"Q1NODE","ttl":7,"l4Type":"NRR Request",)"
         R"("nrrId":7,"nrrRoute":"Q5FAR Q3NBR*"})"},
        {"record route reply", l3_frame("Q1NODE", "Q5FAR", 7, nrr_payload()), 1,
         R"({"l3Type":"NetRom","l3src":"Q1NODE","l3dst":"Q5FAR","ttl":7,"l4Type":"NRR Reply",)"
         R"("nrrId":7,"nrrRoute":"Q5FAR Q3NBR*"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_json(c.frame, c.nodes_form), c.json) << c.name;
}

// The same description as text members for the remote-host trace: "l3Type"
// only for routing information, "infoLen" for INFO, and how many leading
// bytes the members describe.
TEST(NrFeeds, FrameMembersAsText) {
    const Bytes info =
        l3_frame("Q5FAR", "Q1NODE", 7, l4(0x0201, 3, 4, 5 | L4F_MORE, text_of("hi")));
    struct Case {
        const char* name;
        Bytes frame;
        const char* text;
        int described;
    } cases[] = {
        {"nodes", cat({Bytes{0xFF}, text_of("NBR   "), nodes_entry("Q5FAR", "FAR", "Q3NBR", 150)}),
         R"(, "l3Type": "Routing info")", 28},
        {"poll", cat({Bytes{0xFE}, text_of("NBR   "), text_of("xx")}),
         R"(, "l3type": "Routing poll", "l3alias": "NBR")", 7},
        {"info", info,
         R"(, "l3type": "NetRom", "l3src": "Q5FAR", "l3dst": "Q1NODE", "ttl": 7, "l4type": "INFO", )"
         R"("toCct": 513, "txSeq": 3, "rxSeq": 4, "moreFlag": true, "infoLen": 2)",
         20},
        {"connect request with a timeout",
         l3_frame("Q5FAR", "Q1NODE", 7, conn_req(0x0102, 4, "Q5USR", "Q5FAR", -1, {0x78, 0})),
         R"(, "l3type": "NetRom", "l3src": "Q5FAR", "l3dst": "Q1NODE", "ttl": 7, )"
         R"("l4type": "CONN REQ", "fromCct": 258, "srcUser": "Q5USR", "srcNode": "Q5FAR", )"
         R"("window": 4, "l4t1": 120)",
         15 + 20 + 2},
        {"extension", l3_frame("Q5FAR", "Q1NODE", 7, l4(0x2211, 0, 0, 0, {1})),
         R"(, "l3type": "NetRom", "l3src": "Q5FAR", "l3dst": "Q1NODE", "ttl": 7, )"
         R"("l4type": "PROT EXT", "l4Fam": 17, "l4Proto": 34, "paylen": 1)",
         20},
        {"short layer 4 header", cat({addr_of("Q5FAR"), addr_of("Q1NODE"), Bytes{7, 1, 2}}),
         R"(, "l3type": "NetRom", "l3src": "Q5FAR", "l3dst": "Q1NODE", "ttl": 7, )"
         R"("l4err": "bad header")",
         15},
        {"text", text_of("HELLO there"), R"(, "l3type": "unknown")", 0},
    };
    for (const Case& c : cases) {
        char text[512] = "";
        EXPECT_EQ(
            l3_frame_json_text(text, sizeof text, c.frame.data(), static_cast<int>(c.frame.size())),
            c.described)
            << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
    }
    // A buffer too small for a member takes none of it, and stays a text.
    char small[40] = "";
    EXPECT_EQ(l3_frame_json_text(small, sizeof small, info.data(), static_cast<int>(info.size())),
              20);
    EXPECT_STREQ(small, R"(, "l3type": "NetRom", "l3src": "Q5FAR")");
}

struct Published {
    std::string topic;
    Bytes data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};
std::vector<Published> g_published;
void capture(const char* topic, const void* data, int length, int) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    g_published.push_back({topic, Bytes(b, b + length)});
}

// The feeds with a recording publisher; each test sets the bits it wants.
class NrFeedsTest : public L4Test {
  protected:
    MqttPublisher saved_publisher = g_mqtt_publisher;
    uint32_t saved_flags = g_mqtt_feed_flags;
    void SetUp() override {
        L4Test::SetUp();
        g_published.clear();
        g_mqtt_publisher = capture;
        g_mqtt_feed_flags = 0;
    }
    void TearDown() override {
        g_mqtt_publisher = saved_publisher;
        g_mqtt_feed_flags = saved_flags;
        L4Test::TearDown();
    }
    static std::vector<std::string> topics() {
        std::vector<std::string> t;
        for (const Published& p : g_published)
            t.push_back(p.topic);
        return t;
    }
    static void publish(const char* direction, const Bytes& frame) {
        l3_mqtt_json_publish(direction, reinterpret_cast<const L3Header*>(frame.data()),
                             frame.data() + L3_HEADER_LEN,
                             static_cast<int>(frame.size()) - L3_HEADER_LEN);
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(NrFeedsTest, EachCopyOnlyWithItsBit) {
    Bytes info = l3_frame("Q1NODE", "Q5FAR", 7, l4(0x0201, 3, 4, 5, text_of("hi")));
    publish("sent", info);
    EXPECT_TRUE(g_published.empty());
    g_mqtt_feed_flags = mqtt_feed_bit(MQTT_FEED_NR3B, 1) | mqtt_feed_bit(MQTT_FEED_NR3BMON, 0) |
                        mqtt_feed_bit(MQTT_FEED_NR4MON, 1);
    publish("sent", info);
    EXPECT_EQ(topics(),
              (std::vector<std::string>{"quarnel/nr3b/Q1NODE/sent", "quarnel/nr4mon/Q1NODE/sent"}));
    EXPECT_EQ(g_published[0].data, info);
    const std::string l4json = g_published[1].text();
    EXPECT_NE(l4json.find("\"fromNode\": \"Q1NODE\""), std::string::npos) << l4json;
    EXPECT_NE(l4json.find("\"l4type\": \"INFO\""), std::string::npos) << l4json;
    EXPECT_NE(l4json.find("\"payload\": \"hi\""), std::string::npos) << l4json;
    // Received: the JSON copy (its bit is set), no raw one, no layer 4 copy
    // here (that comes from the layer 4 input).
    g_published.clear();
    publish("rcvd", info);
    EXPECT_EQ(topics(), (std::vector<std::string>{"quarnel/nr3bmon/Q1NODE/rcvd"}));
    EXPECT_NE(g_published[0].text().find("\"protocol\": \"NRL4\""), std::string::npos);
}

TEST_F(NrFeedsTest, RecordRouteCarriesOneProtocol) {
    g_mqtt_feed_flags = mqtt_feed_bit(MQTT_FEED_NR3BMON, 1);
    publish("sent", l3_frame("Q1NODE", "Q5FAR", 7, nrr_payload()));
    ASSERT_EQ(g_published.size(), 1u);
    const std::string t = g_published[0].text();
    EXPECT_EQ(count(t, "\"protocol\""), 1u) << t;
    EXPECT_NE(t.find("\"protocol\": \"NRR\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"protoFam\": 0"), std::string::npos) << t;
    EXPECT_NE(t.find("\"protoId\": 1"), std::string::npos) << t;
    EXPECT_NE(t.find("\"paylen\": 21"), std::string::npos) << t;
}

TEST_F(NrFeedsTest, FramesDeliveredHereAndRoutingFrames) {
    g_mqtt_feed_flags = mqtt_feed_bit(MQTT_FEED_NR3B, 0) | mqtt_feed_bit(MQTT_FEED_NR4MON, 0) |
                        mqtt_feed_bit(MQTT_FEED_NR3AMON, 1);
    // A connect request from a node the table knows: the raw copy and the
    // layer 4 copy of the received frame; the answer is not a sent feed
    // here (it is recorded by the fixture, not sent on a link).
    Bytes req = l3_frame("Q5FAR", "Q1NODE", 7, conn_req(0x0102, 4, "Q5USR", "Q5FAR"));
    receive(p, "Q3NBR", req);
    EXPECT_EQ(topics(),
              (std::vector<std::string>{"quarnel/nr3b/Q1NODE/rcvd", "quarnel/nr4mon/Q1NODE/rcvd",
                                        "quarnel/event/Q1NODE/circuit"}));
    ASSERT_EQ(g_published.size(), 3u);
    EXPECT_EQ(g_published[0].data, req);
    EXPECT_NE(g_published[1].text().find("\"srcUser\": \"Q5USR\""), std::string::npos);
    // The circuit the request made: its up event.
    EXPECT_NE(g_published[2].text().find("CircuitUpEvent"), std::string::npos)
        << g_published[2].text();
    // A NODES broadcast this node sends on port 1.
    g_published.clear();
    Bytes nodes = cat({Bytes{0xFF}, text_of("NODE  "), nodes_entry("Q5FAR", "FAR", "Q3NBR", 150)});
    nr_nodes_mqtt_sent(p, nodes.data(), static_cast<int>(nodes.size()));
    ASSERT_EQ(topics(), (std::vector<std::string>{"quarnel/nr3amon/Q1NODE/sent/1"}));
    const std::string t = g_published[0].text();
    EXPECT_NE(t.find("\"from\": \"Q1NODE\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"to\": \"NODES\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"type\": \"NODES\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"qual\": 150"), std::string::npos) << t;
}

TEST_F(NrFeedsTest, JsonInjection) {
    struct Case {
        const char* name;
        const char* json;
        int rc;
    } cases[] = {
        {"no payload", R"({"fromNode": "Q1NODE", "toNode": "Q5FAR"})", -12},
        {"four bytes",
         R"({"fromNode": "Q1NODE", "toNode": "Q5FAR", "payload": "\u0001\u0002\u0003\u0005"})",
         -12},
        {"bad callsign", R"({"fromNode": "Q1NODE-99", "toNode": "Q5FAR", "payload": "abcdefgh"})",
         -1},
        {"no destination", R"({"fromNode": "Q1NODE", "payload": "abcdefgh"})", -1},
        {"unknown node", R"({"fromNode": "Q1NODE", "toNode": "Q9UNK", "payload": "abcdefgh"})",
         NRL3_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(l3_mqtt_put_json(c.json), c.rc) << c.name;
    EXPECT_EQ(l3_link_find(addr_of("Q5FAR").data()), nullptr);
    // A good one is queued towards the destination with the default TTL.
    ASSERT_EQ(l3_mqtt_put_json(R"({"fromNode": "Q1NODE", "toNode": "Q5FAR", )"
                               R"("payload": "\u0001\u0002\u0000\u0000\u0005hi"})"),
              0);
    L3Link* l = l3_link_find(addr_of("Q5FAR").data());
    ASSERT_TRUE(l && l->queue);
    Bytes want = l3_frame("Q1NODE", "Q5FAR", g_cfg.l3_ttl, Bytes{1, 2, 0, 0, 5, 'h', 'i'});
    EXPECT_EQ(Bytes(l->queue->data, l->queue->data + l->queue->count), want);
    // The raw put takes the frame as it stands and checks its header.
    EXPECT_EQ(l3_mqtt_put_raw(want.data(), 10), -1);
    EXPECT_EQ(l3_mqtt_put_raw(want.data(), static_cast<int>(want.size())), 0);
}

TEST_F(NrFeedsTest, LayerFourInjection) {
    const char* head = R"({"fromNode": "Q1NODE", "toNode": "Q5FAR", )";
    struct Case {
        const char* name;
        std::string json;
        int rc;
        Bytes l4; // the frame queued, when accepted
    } cases[] = {
        {"no type", std::string(head) + R"("toCct": "5"})", -12, {}},
        {"type out of range", std::string(head) + R"("frameType": "16"})", -12, {}},
        {"refusal needs no window",
         std::string(head) +
             R"("frameType": "2", "toCct": "5", "fromCct": "9", "chokeFlag": "true"})",
         0, l4(5, 0, 0, 2 | L4F_CHOKE, {0})},
        {"accept without window",
         std::string(head) + R"("frameType": "2", "toCct": "5", "fromCct": "9"})",
         -12,
         {}},
        {"accept",
         std::string(head) + R"("frameType": "2", "toCct": "5", "fromCct": "9", "accWin": "4"})", 0,
         l4(5, 9, 0, 2, {4})},
        {"info without its sequence",
         std::string(head) + R"("frameType": "5", "toCct": "5", "rxSeq": "1", "data": "x"})",
         -12,
         {}},
        {"info",
         std::string(head) +
             R"("frameType": "5", "toCct": "5", "txSeq": "2", "rxSeq": "1", "data": "ok"})",
         0, l4(5, 2, 1, 5, text_of("ok"))},
        {"info too long",
         std::string(head) +
             R"("frameType": "5", "toCct": "5", "txSeq": "2", "rxSeq": "1", "data": ")" +
             std::string(237, 'x') + "\"}",
         L4_ERR_SIZE,
         {}},
        {"request with a bad user",
         std::string(head) +
             R"("frameType": "1", "fromCct": "3", "srcUser": "Q5USR-77", "srcNode": "Q1NODE", "window": "4"})",
         -1,
         {}},
        {"request",
         std::string(head) +
             R"("frameType": "1", "fromCct": "3", "srcUser": "Q5USR", "srcNode": "Q1NODE", "window": "4"})",
         0, conn_req(3, 4, "Q5USR", "Q1NODE")},
        {"no such opcode", std::string(head) + R"("frameType": "9"})", L4_ERR_PARAM, {}},
    };
    for (const Case& c : cases) {
        l3_links_free();
        EXPECT_EQ(l4_mqtt_put_json(c.json.c_str()), c.rc) << c.name;
        L3Link* l = l3_link_find(addr_of("Q5FAR").data());
        if (c.l4.empty()) {
            EXPECT_TRUE(!l || !l->queue) << c.name;
            continue;
        }
        ASSERT_TRUE(l && l->queue) << c.name;
        EXPECT_EQ(Bytes(l->queue->data + L3_HEADER_LEN, l->queue->data + l->queue->count), c.l4)
            << c.name;
    }
}

TEST_F(NrFeedsTest, CircuitJsonByKind) {
    L4Circuit* c = l4_circuit_alloc(4);
    ASSERT_NE(c, nullptr);
    nr_addr_make(&c->local, "Q1USR", "Q1NODE", 0);
    nr_addr_make(&c->remote, "Q5USR", "Q5FAR", 0);
    c->their_cct = 0xab;
    c->created = nr_now() - 30;
    c->state = L4S_CONNECTED;
    struct Case {
        int kind, reason;
        std::vector<const char*> present, absent;
    } cases[] = {
        {1,
         0,
         {"\"@type\":\"CircuitUpEvent\"", "\"direction\":\"outgoing\""},
         {"reason", "upForSecs", "txq"}},
        {0,
         L4R_RSET,
         {"\"@type\":\"CircuitDownEvent\"", "\"reason\":\"RSET Received\"", "\"upForSecs\":30"},
         {"txq"}},
        // A circuit an NCMP report ended: its reason as a number.
        {0, L4R_NCMP_BASE + 2, {"\"reason\":\"7\""}, {"txq"}},
        {2,
         0,
         {"\"@type\":\"CircuitStatus\"", "\"state\":2", "\"remBusy\":false"},
         {"reason", "upForSecs"}},
        {3, 0, {"\"@type\":\"CircuitStatus\"", "\"segsQueued\":0"}, {"reason", "txq"}},
    };
    char local[32];
    std::snprintf(local, sizeof local, "\"local\":\"Q1USR:%04X\"", c->our_cct);
    for (const Case& k : cases) {
        c->reason = static_cast<uint8_t>(k.reason);
        JsonNode* o = json_new_object();
        ASSERT_EQ(l4_circuit_json(o, c, k.kind), 0);
        const std::string t = flat(o);
        json_free(o);
        EXPECT_NE(t.find("\"remote\":\"Q5USR@Q5FAR:00ab\""), std::string::npos) << t;
        EXPECT_NE(t.find(local), std::string::npos) << t;
        for (const char* s : k.present)
            EXPECT_NE(t.find(s), std::string::npos) << k.kind << " " << s << " in " << t;
        for (const char* s : k.absent)
            EXPECT_EQ(t.find(s), std::string::npos) << k.kind << " " << s << " in " << t;
    }
    l4_circuit_delete(c);
}

// A neighbour's link coming up and failing is published as a route event,
// with the link parameters on the way up and the state it fell to.
TEST_F(NrFeedsTest, RouteEventsWhenTheLinkComesUpAndFails) {
    NetromRoute* r = neighbour("Q3NBR", nr_port(1), 180);
    ASSERT_NE(r, nullptr);
    route_link_up(r);
    route_link_down(r);
    std::vector<std::string> events;
    for (const Published& m : g_published)
        if (m.topic == "quarnel/event/Q1NODE/route")
            events.emplace_back(m.data.begin(), m.data.end());
    ASSERT_EQ(events.size(), 2u) << testing::PrintToString(topics());
    for (std::string& e : events)
        e.erase(std::remove_if(e.begin(), e.end(),
                               [](char c) { return c == ' ' || c == '\r' || c == '\n'; }),
                e.end());
    EXPECT_NE(events[0].find("\"call\":\"Q3NBR\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"state\":\"open\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"qual\":180"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"paclen\":236"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"state\":\"failed\""), std::string::npos) << events[1];
    EXPECT_NE(events[1].find("\"qual\":0"), std::string::npos) << events[1];
    EXPECT_EQ(events[1].find("paclen"), std::string::npos) << events[1];
}

} // namespace
} // namespace nrtest
