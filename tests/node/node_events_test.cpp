// Node events and the event text: the members of each kind, the reason
// only when given, the position only when known; an event text longer than
// its bound is dropped instead of written past a buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/settings.h"
#include "node/node_events.h"

namespace {

std::vector<std::string> member_names(int kind, const char* reason) {
    JsonNode* tree = json_new_object();
    EXPECT_EQ(node_event_json(tree, kind, reason), 0);
    std::vector<std::string> names;
    for (const JsonNode* m = tree->children; m; m = list_next(m))
        names.push_back(m->name);
    json_free(tree);
    return names;
}

TEST(NodeEvents, MembersByKind) {
    uint8_t known = g_node_pos_known;
    g_node_pos_known = 0;
    using V = std::vector<std::string>;
    EXPECT_EQ(member_names(NODE_EVENT_UP, "ignored"),
              (V{"@type", "time", "nodeCall", "nodeAlias", "locator", "software", "version"}));
    V counts{"UptimeSecs", "linksIn",    "linksOut",    "cctsIn",    "cctsOut",
             "l3Relayed",  "linksInNow", "linksOutNow", "cctsInNow", "cctsOutNow"};
    V down{"@type", "time", "nodeCall", "nodeAlias"};
    down.insert(down.end(), counts.begin(), counts.end());
    EXPECT_EQ(member_names(NODE_EVENT_DOWN, nullptr), down);
    g_node_pos_known = 1;
    V status{"@type",    "time",    "nodeCall", "nodeAlias", "locator",
             "software", "version", "latitude", "longitude"};
    status.insert(status.end(), counts.begin(), counts.end());
    EXPECT_EQ(member_names(NODE_EVENT_STATUS, nullptr), status);
    V with_reason = member_names(NODE_EVENT_DOWN, "Restart");
    EXPECT_EQ(with_reason[4], "reason");
    g_node_pos_known = known;
    JsonNode* tree = json_new_object();
    EXPECT_EQ(node_event_json(tree, 3, nullptr), -1);
    json_free(tree);
}

TEST(NodeEvents, EventTextIsBounded) {
    JsonNode* small = json_new_object();
    json_add_string(small, "@type", "LinkUpEvent");
    int n = 0;
    char* text = evt_serialise(small, &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "{\r\n\"@type\": \"LinkUpEvent\"\r\n}");
    mem_free(text);
    // Far beyond any event: dropped, and the tree freed either way.
    JsonNode* big = json_new_object();
    std::string name(64, 'x');
    for (int i = 0; i < 400; i++)
        json_add_string(big, (name + std::to_string(i)).c_str(), name.c_str());
    EXPECT_EQ(evt_serialise(big, &n), nullptr);
}

} // namespace
