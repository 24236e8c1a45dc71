// Socket addresses, frame taps, named applications and the guest rule when
// an application (or an APPL with a TCP target) is opened by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "net/hsock.h"
#include "base/settings.h"
#include "base/ax25_addr.h"
#include "session/session.h"
#include "session/listeners.h"
#include "base/sockaddr.h"
#include "session/sock_tables.h"
#include "support/fake_stream.h"

namespace {

std::vector<uint8_t> call(const char* text) {
    std::vector<uint8_t> a(7);
    ax25_addr_from_text(a.data(), text);
    return a;
}

TEST(SockAddr, LengthsByFamily) {
    SockAddr a{};
    uint8_t digis[3][7];
    for (int i = 0; i < 3; i++)
        memcpy(digis[i], call("DIGI").data(), 7);
    EXPECT_EQ(sock_addr_set_ax25(&a, call("Q8RTN").data(), digis, 3), 30);
    EXPECT_EQ(sock_addr_len(&a), 30);
    EXPECT_EQ(sock_addr_set_ax25(&a, call("Q8RTN").data(), nullptr, 0), 9);
    EXPECT_EQ(sock_addr_set_netrom(&a, call("QB7XYZ").data(), call("Q8RTN").data(), 0), 18);
    EXPECT_EQ(sock_addr_len(&a), 18);
    EXPECT_EQ(sock_addr_set_ipv4(&a, 0x7F000001, 23), 12);
    EXPECT_EQ(sock_addr_len(&a), 12);
    EXPECT_EQ(sock_addr_set_name(&a, "CHAT"), 6);
    a.b[0] = 9;
    EXPECT_EQ(sock_addr_len(&a), 0);
    a.b[0] = SA_AX25;
    a.b[8] = 200; // a corrupt digipeater count never measures past the record
    EXPECT_LE(sock_addr_len(&a), SOCKADDR_MAX);
}

TEST(SockAddr, Texts) {
    SockAddr a{};
    char text[64];
    sock_addr_set_ipv4(&a, 0xC0A80102, 8000);
    EXPECT_STREQ(sock_addr_text(&a, text), "192.168.1.2:8000");
    EXPECT_STREQ(sock_addr_host_text(&a), "192.168.1.2");
    sock_addr_set_netrom(&a, call("QB7XYZ-2").data(), call("Q8RTN").data(), 7);
    EXPECT_STREQ(sock_addr_text(&a, text), "QB7XYZ-2::7");
    EXPECT_STREQ(sock_addr_host_text(&a), "QB7XYZ-2");
    sock_addr_set_netrom(&a, call("QB7XYZ").data(), call("Q8RTN").data(), 0);
    EXPECT_STREQ(sock_addr_text(&a, text), "QB7XYZ");
    sock_addr_set_ax25(&a, call("Q8RTN-3").data(), nullptr, 0);
    EXPECT_STREQ(sock_addr_text(&a, text), "Q8RTN-3");
    EXPECT_STREQ(sock_addr_host_text(&a), "");
    sock_addr_set_name(&a, "BBS");
    EXPECT_STREQ(sock_addr_text(&a, text), "BBS");
}

TEST(SockAddr, Equality) {
    SockAddr a{}, b{};
    sock_addr_set_ipv4(&a, 0x0A000001, 23);
    sock_addr_set_ipv4(&b, 0x0A000001, 8000);
    EXPECT_EQ(sock_addr_equal(&a, &b), 1); // ports are not compared
    sock_addr_set_ipv4(&b, 0x0A000002, 23);
    EXPECT_EQ(sock_addr_equal(&a, &b), 0);
    sock_addr_set_netrom(&a, call("QB7XYZ-1").data(), call("Q7AAA").data(), 1);
    sock_addr_set_netrom(&b, call("QB7XYZ-1").data(), call("Q2BBB").data(), 9);
    EXPECT_EQ(sock_addr_equal(&a, &b), 1);
    sock_addr_set_netrom(&b, call("QB7XYZ-2").data(), call("Q7AAA").data(), 1);
    EXPECT_EQ(sock_addr_equal(&a, &b), 0);
    sock_addr_set_name(&a, "X");
    sock_addr_set_name(&b, "X");
    EXPECT_EQ(sock_addr_equal(&a, &b), 0); // other families never compare equal
}

struct Tap {
    std::vector<int> ports;
    std::vector<int> directions;
};
void tap_cb(void* user, int port, int direction, const uint8_t*, int) {
    static_cast<Tap*>(user)->ports.push_back(port);
    static_cast<Tap*>(user)->directions.push_back(direction);
}
void other_cb(void*, int, int, const uint8_t*, int) {}

TEST(SockListener, TapsByPortAndDirection) {
    Tap every, only2;
    EXPECT_EQ(sock_listener_add(SA_AX25, 0, tap_cb, &every, TAP_RECEIVED | TAP_SENT), 0);
    EXPECT_EQ(sock_listener_add(SA_AX25, 2, tap_cb, &only2, TAP_RECEIVED), 0);
    EXPECT_EQ(sock_listener_add(SA_AX25, 0, tap_cb, &every, TAP_SENT), -9);
    EXPECT_EQ(sock_listener_add(SA_NAME, 0, tap_cb, &every, TAP_SENT), -8);
    uint8_t frame[3] = {1, 2, 3};
    sock_listener_deliver(SA_AX25, 1, TAP_DIR_RECEIVED, frame, 3);
    sock_listener_deliver(SA_AX25, 2, TAP_DIR_SENT, frame, 3);
    sock_listener_deliver(SA_AX25, 2, TAP_DIR_RECEIVED, frame, 3);
    sock_listener_deliver(SA_IPV4, 2, TAP_DIR_RECEIVED, frame, 3);
    EXPECT_EQ(every.ports, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(every.directions, (std::vector<int>{3, 131, 3}));
    EXPECT_EQ(only2.ports, (std::vector<int>{2}));
    EXPECT_EQ(sock_listener_remove(SA_AX25, 0, other_cb, nullptr), -7);
    EXPECT_EQ(sock_listener_remove(SA_AX25, 0, tap_cb, &every), 0);
    EXPECT_EQ(sock_listener_remove(SA_AX25, 2, tap_cb, &only2), 0);
    EXPECT_EQ(sock_listener_remove(SA_AX25, 2, tap_cb, &only2), -7);
    EXPECT_EQ(sock_listener_remove(SA_NETROM + 1, 0, tap_cb, nullptr), -8);
    sock_listener_free_all();
}

TEST(NamedApps, RegistryIgnoresCase) {
    EXPECT_EQ(sock_app_add("BBS", SK_HST, 1, 0), 0);
    EXPECT_EQ(sock_app_add("bbs", SK_HST, 2, 0), -9);
    EXPECT_EQ(sock_app_add("VERYLONGNAME", SK_HST, 3, NAPP_HIDDEN), 0);
    ASSERT_NE(sock_app_find("Bbs"), nullptr);
    EXPECT_EQ(sock_app_find("Bbs")->number, 1);
    EXPECT_STREQ(sock_app_find("verylongn")->name, "VERYLONGN");
    EXPECT_EQ(sock_app_remove("BBS"), 0);
    EXPECT_EQ(sock_app_remove("BBS"), -7);
    sock_app_free_all();
    EXPECT_EQ(g_named_apps, nullptr);
}

// A port nobody listens on at the moment.
uint16_t unused_port() {
    int fd = hsock_listen_socket(0);
    uint16_t port = fd >= 0 ? hsock_local_port(fd) : 0;
    hsock_close(fd);
    return port;
}

TEST(SockListen, RoutesByFamily) {
    SockAddr app{};
    sock_addr_set_name(&app, "MYAPP");
    EXPECT_EQ(sock_listen(&app, 5, SOCK_T_STREAM, SK_HST, nullptr, nullptr, NAPP_GUEST), 0);
    NamedApp* found = sock_app_find("myapp");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, SK_HST);
    EXPECT_EQ(found->number, 5);
    EXPECT_EQ(found->flags, NAPP_GUEST);
    EXPECT_EQ(sock_unlisten(&app, 5, SOCK_T_STREAM, SK_HST), 0);
    EXPECT_EQ(sock_app_find("myapp"), nullptr);

    uint16_t port = unused_port();
    SockAddr ip{};
    sock_addr_set_ipv4(&ip, 0, port);
    ASSERT_EQ(sock_listen(&ip, 0, SOCK_T_STREAM, SV_ECHO, nullptr, nullptr, 0), 0);
    HostListener* l = hsock_find_listener(port);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->service, SV_ECHO);
    EXPECT_LT(sock_listen(&ip, 0, SOCK_T_STREAM, SV_DSCD, nullptr, nullptr, 0), 0);
    EXPECT_EQ(sock_unlisten(&ip, 0, SOCK_T_STREAM, SV_ECHO), 0);
    EXPECT_EQ(hsock_find_listener(port), nullptr);

    SockAddr other{};
    other.b[0] = 9;
    EXPECT_EQ(sock_listen(&other, 0, SOCK_T_STREAM, 0, nullptr, nullptr, 0), -8);
    EXPECT_EQ(sock_unlisten(&other, 0, SOCK_T_STREAM, 0), -8);
    EXPECT_EQ(sock_listen(nullptr, 0, SOCK_T_STREAM, 0, nullptr, nullptr, 0), -8);
}

// A guest and a user type the names of applications with and without the
// guests' flag 0x20; the TCP-target APPL is checked before it is opened.
TEST(NamedApps, GuestsOnlyOpenWhatIsOpenToThem) {
    FakeTransport up{SK_L2};
    FakeTransport hst{SK_HST};
    FakeTransport tcp{SK_TCP};
    sess_shutdown();
    ASSERT_EQ(sess_pool_init(), 0);
    Appl* appl = appl_new(4);
    ASSERT_NE(appl, nullptr);
    snprintf(appl->name, sizeof appl->name, "WXAPP");
    appl->flags = 0x04;
    appl->tcp_target = 1;
    appl->tcp_addr = 0x7F000001;
    appl->tcp_port = 6000;
    sock_app_add("PRIV", SK_HST, 7, 0);
    sock_app_add("OPEN", SK_HST, 8, NAPP_GUEST);
    struct Case {
        int level;
        const char* word;
        bool opens;
    } cases[] = {
        {LEVEL_GUEST, "WXAPP", false}, {LEVEL_GUEST, "PRIV", false}, {LEVEL_GUEST, "open", true},
        {LEVEL_USER, "wxapp", true},   {LEVEL_USER, "PRIV", true},
    };
    for (const Case& k : cases) {
        Session* s = sess_create(SV_AX25, SK_L2, FakeTransport::add("Q7ABC"));
        ASSERT_NE(s, nullptr);
        s->level = static_cast<uint8_t>(k.level);
        FakeTransport::open_result = FakeTransport::add("target");
        int target = FakeTransport::open_result;
        EXPECT_EQ(sock_app_connect(s, k.word), 0) << k.word;
        sess_uplink_flush(s);
        bool denied = FakeTransport::conns[s->uplink.handle].sent.find("Permission denied\r") !=
                      std::string::npos;
        EXPECT_EQ(denied, !k.opens) << k.word << " level " << k.level;
        EXPECT_EQ(s->kind == KD_DLO, k.opens) << k.word << " level " << k.level;
        EXPECT_EQ(FakeTransport::conns[target].sent.empty(), !k.opens || k.word[0] != 'w');
        sess_close(s);
        sess_poll_all();
    }
    EXPECT_EQ(sock_app_connect(nullptr, "NOSUCH"), -10);
    sock_app_free_all();
    appl_free_all();
    sess_shutdown();
}

} // namespace
