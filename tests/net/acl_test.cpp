// Access rules of remote addresses (ACCESS.SYS) and the permit/deny rule
// files of the telnet proxy and guests.
#include <gtest/gtest.h>

#include <string>

#include "net/acl.h"
#include "net/net.h"
#include "ip/ip.h"
#include "support/work_dir.h"

namespace {

struct AclTest : ::testing::Test {
    WorkDir wd;
    void SetUp() override { acl_clear(); }
    void TearDown() override { acl_clear(); }
};

TEST_F(AclTest, AccessLevelTakesTheLongestPrefixThenTheHigherLowBits) {
    EXPECT_EQ(acl_ip_level(ip_aton("44.1.2.3")), 3); // no ACCESS.SYS
    acl_clear();
    WorkDir::write("access.sys", "; rules\n"
                                 "# 1.2.3.4 0\n"
                                 "44.0.0.0/8 2\n"
                                 "44.0.0.0/8 1\n"
                                 "44.1.0.0/16 6 trailing words ignored\n"
                                 "44.1.0.0/16 9\n" // low bits 1 < 2: the earlier rule stays
                                 "44.1.2.3 12\n"
                                 "10.0.0.0/33 5\n"
                                 "10.0.0.0/8 256\n"
                                 "10.0.0.0/8 x\n"
                                 "bad 7\n"
                                 "192.168.0.0/16\n"
                                 "0.0.0.0/0 0\n" +
                                     std::string(90, ' ') + "172.16.0.0/12 4\n" +
                                     "172.16.0.0/12 7\n");
    struct Case {
        const char* addr;
        int level;
    } cases[] = {
        {"44.200.1.1", 2}, {"44.1.9.9", 6},    {"44.1.2.3", 12}, {"44.1.2.4", 6},
        {"10.1.1.1", 0},   {"192.168.1.1", 0}, {"8.8.8.8", 0},   {"172.16.5.5", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acl_ip_level(ip_aton(c.addr)), c.level) << c.addr;
    EXPECT_EQ(acl_read_access(), 7);
}

TEST_F(AclTest, RulesAddedByHandAndTheOrderOfEqualPrefixes) {
    ASSERT_EQ(acl_access_add(ip_aton("44.0.0.0"), 8, 1), 0);
    ASSERT_EQ(acl_access_add(ip_aton("44.0.0.0"), 8, 2), 0);
    EXPECT_EQ(acl_ip_level(ip_aton("44.9.9.9")), 2);
    acl_clear();
    ASSERT_EQ(acl_access_add(ip_aton("44.0.0.0"), 8, 2), 0);
    ASSERT_EQ(acl_access_add(ip_aton("44.0.0.0"), 8, 1), 0);
    EXPECT_EQ(acl_ip_level(ip_aton("44.9.9.9")), 2);
    EXPECT_EQ(acl_access_add(0, 33, 1), -1);
    EXPECT_EQ(acl_ip_level(ip_aton("45.0.0.1")), 3);
}

TEST_F(AclTest, RuleFileFirstMatchingLineDecides) {
    EXPECT_EQ(acl_file_check("TELGUEST.ACL", 1, 2, 23), 0); // no file
    WorkDir::write("telguest.acl", "# comment line\n"
                                   "permit 44.1.2.3\n"
                                   "permit * * 23 extra\n"
                                   "maybe * * *\n"
                                   "deny 44.1.2.0/24 44.9.9.9 *\n"
                                   "PERMIT 44.1.2.0/255.255.255.0 * 23,87,1000-1010\n"
                                   "deny * 0.0.0.0 *\n"
                                   "permit * 127.0.0.2:99 *\n" // the port is not used here
                                   "permit 0.0.0.0 * 7\n"
                                   "permit * 10.0.0.0/8 *\n");
    struct Case {
        const char* src;
        const char* dst;
        int port;
        int permit;
    } cases[] = {
        {"44.1.2.3", "44.9.9.9", 23, 0},   {"44.1.2.3", "44.8.8.8", 23, 1},
        {"44.1.2.3", "44.8.8.8", 87, 1},   {"44.1.2.3", "44.8.8.8", 1005, 1},
        {"44.1.2.3", "44.8.8.8", 1011, 0}, {"44.1.3.3", "44.8.8.8", 23, 0},
        {"44.1.3.3", "127.0.0.1", 5, 0}, // the node itself: denied first
        {"127.0.0.1", "44.8.8.8", 7, 1}, // the node itself as a source
        {"44.1.3.3", "127.0.0.2", 5, 1},   {"44.1.3.3", "10.1.1.1", 5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acl_file_check("TELGUEST.ACL", ip_aton(c.src), ip_aton(c.dst), c.port) != 0,
                  c.permit == 1)
            << c.src << " -> " << c.dst << ":" << c.port;
}

} // namespace
