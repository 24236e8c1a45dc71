// The links page's table of TCP connections and the circuit page of one,
// written for viewers of different levels.
#include "web/web_fixture.h"

#include "base/netutil.h"
#include "ip/tcp.h"
#include "web/http.h"

namespace {
uint32_t addr(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}

struct TcpPages : WebTest {
    int saved_max = g_cfg.max_tcp;
    void SetUp() override {
        WebTest::SetUp();
        g_cfg.max_tcp = 8;
        ASSERT_EQ(tcp_init(), 0);
    }
    void TearDown() override {
        tcp_deinit();
        g_cfg.max_tcp = saved_max;
        WebTest::TearDown();
    }
    Tcb* link(uint32_t local, uint16_t lport, uint32_t remote, uint16_t rport, int state) {
        Tcb* t = tcp_tcb_new(tcp_key(local, lport, remote, rport));
        EXPECT_NE(t, nullptr);
        if (t) tcp_set_state(t, state);
        return t;
    }
    std::string page(const char* query, int level) {
        form_vars_clear();
        if (query) form_vars_parse_query(query, std::strlen(query));
        return html_of(
            [](Session* s) {
                HttpRequest rq{};
                rq.session = s;
                page_links(sess_out(s), &rq);
            },
            level);
    }
};
} // namespace

TEST_F(TcpPages, PrivateConnectionsAreListedForSysopsOnly) {
    Tcb* open = link(addr(44, 1, 2, 4), 23, addr(44, 1, 2, 3), 40001, TCP_ESTABLISHED);
    Tcb* hidden = link(addr(10, 0, 0, 1), 23, addr(44, 1, 2, 3), 40002, TCP_SYN_RCVD);
    link(addr(44, 1, 2, 4), 8080, 0, 0, TCP_LISTEN); // a listener is no link
    ASSERT_TRUE(open && hidden);
    open->incoming = 1;

    std::string user = page(nullptr, 2);
    EXPECT_NE(user.find("<caption>TCP Links</caption>"), std::string::npos) << user;
    char href[64];
    std::snprintf(href, sizeof href, "href=\"links?type=tcp&amp;id=%d\"", open->handle);
    EXPECT_NE(user.find(href), std::string::npos) << user;
    EXPECT_NE(user.find("44.1.2.3 40001"), std::string::npos);
    EXPECT_NE(user.find("<td>in</td>"), std::string::npos);
    EXPECT_NE(user.find("<td>Established</td>"), std::string::npos);
    EXPECT_EQ(user.find("10.0.0.1 23"), std::string::npos);
    EXPECT_EQ(user.find("44.1.2.4 8080"), std::string::npos);

    std::string sysop = page(nullptr, 3);
    EXPECT_NE(sysop.find("10.0.0.1 23"), std::string::npos) << sysop;
    EXPECT_NE(sysop.find("<td>SYN-Rcvd</td>"), std::string::npos) << sysop;
}

TEST_F(TcpPages, NoTableWithoutConnections) {
    EXPECT_EQ(page(nullptr, 9).find("TCP Links"), std::string::npos);
}

TEST_F(TcpPages, CircuitDetailsInTheOrderOfTheCommand) {
    Tcb* t = link(addr(44, 1, 2, 4), 23, addr(44, 1, 2, 3), 40001, TCP_ESTABLISHED);
    ASSERT_NE(t, nullptr);
    char query[40];
    std::snprintf(query, sizeof query, "type=tcp&id=%d", t->handle);
    std::string out = page(query, 9);
    EXPECT_NE(out.find("TCP Circuit Details"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connection Number:"), std::string::npos);
    size_t prev = 0;
    for (const char* caption : {"Remote Address:", "Local Address:", "Direction:", "Created:",
                                "State:", "Max Segment Size:", "Window:", "Idle For (secs):",
                                "Data Bytes Rcvd:", "Smoothed RTT (ms):", "RTT Mean Dev (ms):"}) {
        size_t at = out.find(caption);
        ASSERT_NE(at, std::string::npos) << caption;
        EXPECT_GT(at, prev) << caption;
        prev = at;
    }
    EXPECT_NE(out.find("44.1.2.3 40001"), std::string::npos);
    EXPECT_NE(out.find("outgoing"), std::string::npos);

    // Unknown on either stack.
    EXPECT_NE(page("type=tcp&id=777", 9).find("Connection 777 not found"), std::string::npos);
    EXPECT_NE(page("type=tcp&id=1999", 9).find("Connection 1999 not found"), std::string::npos);
}
