// The REST resource of the node and neighbour tables: which members each
// request gets, the detail groups of routes, and the errors.
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "link/axroute.h"
#include "netrom/nr_api.h"
#include "nr_fixture.h"

namespace nrtest {
namespace {

std::set<std::string> members(const JsonNode* o) {
    std::set<std::string> names;
    for (const JsonNode* m = o->children; m; m = list_next(m))
        names.insert(m->name);
    return names;
}

class NrApi : public NetromTest {
  protected:
    Port* p = nullptr;
    NetromRoute* nbr = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        nbr = neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        nbr->nodes_heard = 1748779000;
        axr_get(addr_of("Q3NBR").data(), 1);
    }
    int get(std::vector<std::string> path, JsonNode** out, const char* port = nullptr,
            const char* detail = nullptr) {
        std::vector<char*> argv;
        for (std::string& s : path)
            argv.push_back(s.data());
        return netrom_api_get(out, static_cast<int>(argv.size()), argv.data(), port, detail);
    }
};

TEST_F(NrApi, NodesListedBrieflyOneInFull) {
    JsonNode* out = nullptr;
    ASSERT_EQ(get({"v1", "netrom", "nodes"}, &out), 0);
    ASSERT_EQ(out->type, JSON_ARRAY);
    int count = 0;
    for (const JsonNode* item = out->children; item; item = list_next(item), count++)
        EXPECT_EQ(members(item), (std::set<std::string>{"id", "alias"}));
    EXPECT_EQ(count, node_count());
    json_free(out);

    ASSERT_EQ(get({"v1", "netrom", "nodes", "FAR"}, &out), 0);
    EXPECT_EQ(members(out), (std::set<std::string>{"id", "alias", "qual", "rtt", "hops", "sent",
                                                   "rcvd", "queue", "position", "locator", "qth",
                                                   "ipaddr", "tcp", "software", "version"}));
    EXPECT_STREQ(json_get_value(out, "id"), "Q5FAR");
    EXPECT_STREQ(json_get_value(out, "qual"), "150");
    EXPECT_STREQ(json_get_value(out, "position"), "");
    json_free(out);
    // By callsign too, and a position once the node has one.
    node_set_position(find("Q5FAR"), {3000000 / 10, -60000});
    ASSERT_EQ(get({"v1", "netrom", "nodes", "Q5FAR"}, &out), 0);
    EXPECT_STRNE(json_get_value(out, "position"), "");
    json_free(out);
}

TEST_F(NrApi, RouteDetailGroups) {
    struct Case {
        const char* detail;
        std::vector<const char*> present, absent;
    } cases[] = {
        {nullptr,
         {"id", "port", "call", "qual", "sntt", "lock", "state", "nodes"},
         {"maxframe", "maxtt", "sent", "uptime", "qualave", "bcast-rcvd"}},
        {"l2,tim",
         {"maxframe", "frack", "paclen", "bcast-rcvd"},
         {"maxtt", "sent", "uptime", "qualave"}},
        {"all",
         {"maxframe", "maxtt", "inpnodes", "sent", "rtyave", "uptime", "txpeak", "qualave",
          "bcast-rcvd"},
         {"rtymaxtm", "loadave"}},
        {"3", {"maxframe", "maxtt", "thrsntt"}, {"sent", "uptime", "qualave"}},
    };
    for (const Case& c : cases) {
        JsonNode* out = nullptr;
        ASSERT_EQ(get({"v1", "netrom", "routes"}, &out, nullptr, c.detail), 0);
        ASSERT_TRUE(out->children);
        const std::set<std::string> m = members(out->children);
        for (const char* name : c.present)
            EXPECT_TRUE(m.count(name)) << (c.detail ? c.detail : "none") << ": " << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(m.count(name)) << (c.detail ? c.detail : "none") << ": " << name;
        json_free(out);
    }
    EXPECT_EQ(route_detail_flags("rtyrat"), RJ_RETRY | RJ_RATES);
}

TEST_F(NrApi, RoutesByPortAndById) {
    Port* p2 = nr_port(2);
    neighbour("Q3TWO", p2, 100);
    JsonNode* out = nullptr;
    ASSERT_EQ(get({"v1", "netrom", "routes"}, &out, "2"), 0);
    ASSERT_TRUE(out->children);
    EXPECT_STREQ(json_get_value(out->children, "call"), "Q3TWO");
    EXPECT_EQ(list_next(out->children), nullptr);
    json_free(out);
    char id[16];
    std::snprintf(id, sizeof id, "%u", nbr->id);
    ASSERT_EQ(get({"v1", "netrom", "routes", id}, &out), 0);
    EXPECT_STREQ(json_get_value(out, "call"), "Q3NBR");
    EXPECT_STREQ(json_get_value(out, "state"), "closed");
    json_free(out);
}

TEST_F(NrApi, Errors) {
    struct Case {
        std::vector<std::string> path;
        int rc;
    } cases[] = {
        {{"v1", "netrom"}, -11},
        {{"v1", "netrom", "foo"}, -12},
        {{"v1", "netrom", "nodes", "NOSUCH"}, -10},
        {{"v1", "netrom", "routes", "9999"}, -10},
        {{"v1", "netrom", "routes", "Q3NBR"}, -10},
    };
    for (Case& c : cases) {
        JsonNode* out = nullptr;
        EXPECT_EQ(get(c.path, &out), c.rc) << c.path.back();
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(netrom_api_post(), -10);
    JsonNode* out = nullptr;
    ASSERT_EQ(get({"v1", "netrom", "circuits"}, &out), 0);
    EXPECT_EQ(out->type, JSON_ARRAY);
    EXPECT_EQ(out->children, nullptr);
    json_free(out);
}

} // namespace
} // namespace nrtest
