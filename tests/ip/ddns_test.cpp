// The dynamic-DNS client's configuration and its update request; the
// exchanges with real web servers are in the black-box tests.
#include <gtest/gtest.h>

#include <string>

#include "base/netutil.h"
#include "ip/ddns.h"
#include "support/work_dir.h"

namespace {
struct Ddns : ::testing::Test {
    WorkDir dir;
    void TearDown() override { ddns_stop(); }
};
} // namespace

TEST_F(Ddns, ConfigurationIsReadLineByLineFirstWordsOnly) {
    ddns_read_config();
    EXPECT_FALSE(ddns_enabled()) << "no DYNDNS.CFG, no client";
    WorkDir::write("DYNDNS.CFG",
                   "; update server\nmembers.example.net  the rest is ignored\n"
                   "# check server\ncheckip.example.net\nq1abc\nsecret:word\n\nYES\nmaybe\n"
                   "q1abc.example.net,q1abc-2.example.net\nextra lines are ignored\n");
    ddns_read_config();
    ASSERT_TRUE(ddns_enabled());
    const DdnsConfig* c = ddns_config();
    EXPECT_STREQ(c->update_host, "members.example.net");
    EXPECT_STREQ(c->check_host, "checkip.example.net");
    EXPECT_STREQ(c->user, "q1abc");
    EXPECT_STREQ(c->password, "secret:word");
    EXPECT_STREQ(c->system, "") << "an empty line sets no system value";
    EXPECT_TRUE(c->check_mode);
    EXPECT_EQ(c->wildcard, -1);
    EXPECT_STREQ(c->hosts, "q1abc.example.net,q1abc-2.example.net");
}

TEST_F(Ddns, UpdateRequestCarriesHostAuthorisationAndOptions) {
    struct Case {
        const char* what;
        bool check_mode;
        int wildcard;
        const char* system;
        const char* query;
    } cases[] = {
        {"plain", false, 0, "", "hostname=q1abc.example.net&myip=44.1.2.3"},
        {"check mode sends no address", true, 0, "", "hostname=q1abc.example.net"},
        {"system and wildcard", false, 1, "dyndns",
         "hostname=q1abc.example.net&myip=44.1.2.3&system=dyndns&wildcard=ON"},
        {"an odd wildcard word counts as on", false, -1, "",
         "hostname=q1abc.example.net&myip=44.1.2.3&wildcard=ON"},
    };
    for (const Case& k : cases) {
        DdnsConfig c{};
        std::snprintf(c.update_host, sizeof c.update_host, "members.example.net");
        std::snprintf(c.user, sizeof c.user, "q1abc");
        std::snprintf(c.password, sizeof c.password, "pass word");
        std::snprintf(c.hosts, sizeof c.hosts, "q1abc.example.net");
        std::snprintf(c.system, sizeof c.system, "%s", k.system);
        c.check_mode = k.check_mode;
        c.wildcard = k.wildcard;
        char out[1024];
        ASSERT_GT(ddns_build_update(&c, 0x2C010203u, out, sizeof out), 0) << k.what;
        EXPECT_EQ(std::string(out),
                  std::string("GET /nic/update?") + k.query +
                      " HTTP/1.0\r\nHost: members.example.net\r\n"
                      "Authorization: Basic cTFhYmM6cGFzcyB3b3Jk\r\n"
                      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)\r\n\r\n")
            << k.what;
    }
}
