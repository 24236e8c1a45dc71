// The NET/ROM console pages: the nodes map (a health character per node in
// the row of its distance and of its neighbour), the node view that follows
// a node by its callsign, and the routes table.
#include <string>
#include <vector>

#include "console/con_page.h"
#include "console/console.h"
#include "console/nr_pages.h"
#include "netrom/l4_fixture.h"
#include "netrom/nr_fixture.h"
#include "netrom/nr_stats.h"

namespace nrtest {
namespace {

std::string row_text(const VirtualScreen* vs, int row) {
    std::string s;
    for (int x = 0; x < vs->columns; x++)
        s += static_cast<char>(cell_char(vs->cells[(row - 1) * vs->columns + x]));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The first row that starts with the text (after blanks), or "".
std::string row_of(const VirtualScreen* vs, const std::string& start, int* row = nullptr) {
    for (int r = 1; r <= vs->rows; r++) {
        std::string t = row_text(vs, r);
        size_t at = t.find_first_not_of(' ');
        if (at != std::string::npos && t.compare(at, start.size(), start) == 0) {
            if (row) *row = r;
            return t;
        }
    }
    return "";
}

std::string screen_text(const VirtualScreen* vs) {
    std::string s;
    for (int r = 1; r <= vs->rows; r++)
        s += row_text(vs, r) + "\n";
    return s;
}

class NrPages : public NetromTest {
  protected:
    Port* p = nullptr;
    ConsoleScreen* nodes = nullptr;
    ConsoleScreen* routes = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        con_pages_reset();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        update("Q5OLD", "OLD", "Q3NBR", p, 150);
        find("Q3NBR")->slots[0].hop_byte = 1;
        find("Q5FAR")->slots[0].hop_byte = 2;
        find("Q5OLD")->slots[0].obs = static_cast<uint8_t>(g_cfg.obs_min);
        ASSERT_EQ(node_monitor_open(), 0);
        ASSERT_EQ(route_monitor_open(), 0);
        ASSERT_EQ(con_page_count(), 2);
        nodes = con_page(0);
        routes = con_page(1);
    }
    void TearDown() override {
        route_monitor_close();
        node_monitor_close();
        EXPECT_EQ(con_page_count(), 0);
        con_pages_reset();
        NetromTest::TearDown();
    }
    const VirtualScreen* show(ConsoleScreen* page) {
        con_screen_show(page);
        page->refresh(page);
        return win_screen_get(page->screen);
    }
    static int colour_at(const VirtualScreen* vs, int row, int col) {
        return cell_attr(vs->cells[(row - 1) * vs->columns + col - 1]) & 0x0F;
    }
};

TEST_F(NrPages, HealthCharacters) {
    struct Case {
        int count;
        char ch;
        int colour;
    } cases[] = {{g_cfg.obs_init, '#', 10},
                 {g_cfg.obs_min, '@', 13},
                 {g_cfg.obs_min - 1, 'x', 12},
                 {g_cfg.obs_min + 1, '#', 14}};
    for (const Case& c : cases) {
        NodeHealth h = node_health_char(c.count);
        EXPECT_EQ(h.ch, c.ch) << c.count;
        EXPECT_EQ(h.colour, c.colour) << c.count;
    }
}

TEST_F(NrPages, MapRowsByDistanceAndNeighbour) {
    const VirtualScreen* vs = show(nodes);
    EXPECT_NE(screen_text(vs).find("Nodes Monitor (F1=Help)"), std::string::npos)
        << screen_text(vs);
    // Q3NBR one hop, Q5FAR two, Q5OLD without a hop count and about to expire.
    EXPECT_EQ(row_of(vs, "Neighbours: "), "Neighbours: #") << screen_text(vs);
    EXPECT_EQ(row_of(vs, "Via 2 Hops: "), "Via 2 Hops: #") << screen_text(vs);
    EXPECT_EQ(row_of(vs, "Via 3 Hops:"), "Via 3 Hops:") << screen_text(vs);
    int row = 0;
    EXPECT_EQ(row_of(vs, "No hopcnt: ", &row), "No hopcnt: @") << screen_text(vs);
    EXPECT_EQ(colour_at(vs, row, 12), 13);
    EXPECT_EQ(row_of(vs, "Via     Q3NBR: "), "Via     Q3NBR: ##@") << screen_text(vs);
    // Help and statistics pop up and go with ESC.
    EXPECT_EQ(nodes->key(nodes, 'h'), 1);
    EXPECT_NE(screen_text(vs).find("Nodes Monitor Help - ESC to close"), std::string::npos)
        << screen_text(vs);
    EXPECT_EQ(nodes->key(nodes, KEY_ESC), 1);
    EXPECT_EQ(nodes->key(nodes, KEY_ESC), 0);
    EXPECT_EQ(nodes->key(nodes, KEY_F2), 1);
    EXPECT_NE(screen_text(vs).find("Known nodes: " + std::to_string(node_count())),
              std::string::npos)
        << screen_text(vs);
    EXPECT_EQ(nodes->key(nodes, KEY_ESC), 1);
}

TEST_F(NrPages, LongRowsContinueIndented) {
    for (int i = 0; i < 80; i++) {
        char call[10], alias[7];
        std::snprintf(call, sizeof call, "Q6A%03d", i);
        std::snprintf(alias, sizeof alias, "A%03d", i);
        ASSERT_NE(update(call, alias, "Q3NBR", p, 150), nullptr);
        find(call)->slots[0].hop_byte = 2;
    }
    const VirtualScreen* vs = show(nodes);
    int row = 0;
    const std::string first = row_of(vs, "Via 2 Hops: ", &row);
    // 81 nodes: the row ends where the cursor reaches the last column (67
    // behind the label), the other 14 follow 12 blanks.
    ASSERT_EQ(first.size(), 79u) << screen_text(vs);
    EXPECT_EQ(row_text(vs, row + 1), std::string(12, ' ') + std::string(14, '#'))
        << screen_text(vs);
}

TEST_F(NrPages, NodeViewFollowsTheCallsign) {
    const VirtualScreen* vs = show(nodes);
    // V asks for a name; an unknown one is said so and asked again.
    EXPECT_EQ(nodes->key(nodes, 'v'), 1);
    for (char c : std::string("NOPE\r"))
        nodes->key(nodes, c);
    EXPECT_NE(screen_text(vs).find("NOPE not found!"), std::string::npos) << screen_text(vs);
    for (char c : std::string("FAR\r"))
        nodes->key(nodes, c);
    EXPECT_NE(screen_text(vs).find("Routes to: FAR:Q5FAR"), std::string::npos) << screen_text(vs);
    // The viewed node leaves the table and its record is reused: Right
    // shows a node of the table, not what the record now holds.
    node_free(find("Q5FAR"));
    update("Q5NEW", "NEW", "Q3NBR", p, 150);
    EXPECT_EQ(nodes->key(nodes, KEY_RIGHT), 1);
    const std::string t = screen_text(vs);
    EXPECT_EQ(t.find("Q5FAR"), std::string::npos) << t;
    EXPECT_NE(t.find("Routes to: "), std::string::npos) << t;
    // Left on the first node stays there.
    EXPECT_EQ(nodes->key(nodes, KEY_LEFT), 1);
    EXPECT_EQ(nodes->key(nodes, KEY_LEFT), 1);
    char first[40];
    std::snprintf(first, sizeof first, "Routes to: %s:%s", g_nr_nodes->alias,
                  ax25_addr_text(g_nr_nodes->call));
    EXPECT_NE(screen_text(vs).find(first), std::string::npos) << screen_text(vs);
    EXPECT_EQ(nodes->key(nodes, KEY_ESC), 1);
}

TEST_F(NrPages, RoutesTableBarsAndEvents) {
    NetromRoute* r = route_find_call(addr_of("Q3NBR").data(), 1);
    ASSERT_NE(r, nullptr);
    r->link_state = 2;
    r->rx_bytes = 500;
    route_monitor_update(); // (4 * 0 + 500) / 5 = 100 bytes a second
    EXPECT_EQ(r->rx_rate, 100u);
    EXPECT_EQ(r->rx_bytes, 0u);
    route_monitor_log(3, "Route %s failure", "Q3NBR");
    const VirtualScreen* vs = show(routes);
    int row = 0;
    const std::string line = row_of(vs, ">  1 Q3NBR", &row);
    EXPECT_NE(line.size(), 0u) << screen_text(vs);
    EXPECT_EQ(colour_at(vs, row, 1), 10);
    // Ten characters of bar for 100 bytes a second.
    EXPECT_NE(row_of(vs, "Q3NBR: |##########").size(), 0u) << screen_text(vs);
    EXPECT_NE(screen_text(vs).find("Route Q3NBR failure"), std::string::npos) << screen_text(vs);
    EXPECT_EQ(routes->key(routes, KEY_F1), 1);
    EXPECT_NE(screen_text(vs).find("Routes Monitor Help - ESC to close"), std::string::npos);
    EXPECT_EQ(routes->key(routes, KEY_ESC), 1);
}

// The status page's NET/ROM strips: a glyph and a colour per neighbour by
// its link state, per circuit by its state and retries, and the node counts
// by the kinds of routes the nodes have.
class NrStrips : public L4Test {
  protected:
    char glyphs[16] = {};
    uint8_t attrs[16] = {};
    std::string strip(int (*fill)(char*, uint8_t*, int), int width, std::vector<int>* colours) {
        int n = fill(glyphs, attrs, width);
        colours->assign(attrs, attrs + n);
        return std::string(glyphs, static_cast<size_t>(n));
    }
};

TEST_F(NrStrips, RoutesByLinkState) {
    neighbour("Q3TWO", p, 100);
    neighbour("Q3THR", p, 100);
    neighbour("Q3FOU", p, 100);
    // In table order: closed, opening, open, failed.
    int state = 0;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        r->link_state = static_cast<uint8_t>(state++);
    ASSERT_EQ(state, 4);
    std::vector<int> colours;
    EXPECT_EQ(strip(route_status_bar, 16, &colours), "!!#!");
    EXPECT_EQ(colours, (std::vector<int>{9, 14, 10, 12}));
    EXPECT_EQ(strip(route_status_bar, 2, &colours), "!!");
}

TEST_F(NrStrips, CircuitsByStateAndRetries) {
    struct Case {
        int state, conn_retries, slot_retries;
        char glyph;
        int colour;
    } cases[] = {
        {L4S_CONNECTING, 0, 0, '=', 14},    {L4S_CONNECTING, 1, 0, '=', 13},
        {L4S_CONNECTED, 0, 0, '#', 10},     {L4S_CONNECTED, 0, 2, '#', 12},
        {L4S_DISCONNECTING, 0, 0, '@', 11}, {L4S_DRAINING, 0, 0, '@', 11},
        {L4S_FAILED, 0, 0, '-', 9},
    };
    std::vector<L4Circuit*> made;
    for (const Case& k : cases) {
        L4Circuit* c = l4_circuit_alloc(4);
        ASSERT_NE(c, nullptr);
        c->state = static_cast<uint8_t>(k.state);
        c->conn_retries = static_cast<uint8_t>(k.conn_retries);
        if (k.slot_retries) {
            c->send_slots[1].sent = 1;
            c->send_slots[1].retries = k.slot_retries;
        }
        made.push_back(c);
    }
    std::vector<int> colours;
    const std::string glyphs_seen = strip(l4_status_bar, 16, &colours);
    ASSERT_EQ(glyphs_seen.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(glyphs_seen[i], cases[i].glyph) << i;
        EXPECT_EQ(colours[i], cases[i].colour) << i;
    }
    EXPECT_EQ(strip(l4_status_bar, 3, &colours).size(), 3u);
    for (L4Circuit* c : made) {
        c->send_slots[1].sent = 0;
        l4_circuit_delete(c);
    }
}

TEST_F(NrStrips, NodesByKindsOfRoutes) {
    NodeRouteKinds before;
    node_route_kinds_count(&before);
    // One node of each kind by the obsolescence counts of its route.
    const int init = g_cfg.obs_init, stale = g_cfg.obs_min - 1;
    struct Case {
        const char* call;
        int obs, time_obs;
    } cases[] = {
        {"Q5QUA", init, 0}, {"Q5TIM", 0, init}, {"Q5BTH", init, init}, {"Q5OLD", stale, 0}};
    for (const Case& c : cases) {
        NetromNode* n = update(c.call, "X", "Q3NBR", p, 120);
        ASSERT_NE(n, nullptr) << c.call;
        n->slots[0].obs = static_cast<uint8_t>(c.obs);
        n->slots[0].time_obs = static_cast<uint8_t>(c.time_obs);
    }
    NodeRouteKinds k;
    node_route_kinds_count(&k);
    EXPECT_EQ(k.total - before.total, 4);
    EXPECT_EQ(k.quality_only - before.quality_only, 1);
    EXPECT_EQ(k.time_only - before.time_only, 1);
    EXPECT_EQ(k.both - before.both, 1);
    EXPECT_EQ(k.none - before.none, 1);
    int total = 0, quality = 0, both = 0, time = 0;
    ASSERT_TRUE(nr_node_kinds(&total, &quality, &both, &time));
    EXPECT_EQ(std::vector<int>({total, quality, both, time}),
              std::vector<int>({k.total, k.quality_only, k.both, k.time_only}));
}

} // namespace
} // namespace nrtest
