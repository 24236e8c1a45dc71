// The session service visits only sessions with something to do: with a
// thousand idle telnet users and one typing, one session runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/timer.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "support/free_port.h"

namespace {
constexpr int USERS = 1000;

struct Users {
    int listener = -1;
    std::vector<int> clients;
    std::vector<Session*> sessions;

    // Loopback connections, each the uplink of a session.
    bool open(int users = USERS) {
        rlimit r{};
        getrlimit(RLIMIT_NOFILE, &r);
        if (r.rlim_cur < 2 * USERS + 64 && r.rlim_max >= 2 * USERS + 64) {
            r.rlim_cur = 2 * USERS + 64;
            setrlimit(RLIMIT_NOFILE, &r);
        }
        uint16_t port = testsupport::free_port(0x7F000001);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(0x7F000001);
        sa.sin_port = htons(port);
        if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
            listen(listener, 64) < 0)
            return false;
        for (int i = 0; i < users; i++) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return false;
            clients.push_back(c);
            int a = accept(listener, nullptr, nullptr);
            if (a < 0 || fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK) < 0) return false;
            int h = tsock_host_adopt(a, 2);
            if (h < 0) return false;
            Session* s = sess_create(SV_ECHO, SK_TCP, h);
            if (!s) return false;
            sessions.push_back(s);
        }
        return true;
    }
    ~Users() {
        sess_shutdown();
        tsock_host_close_all();
        for (int c : clients)
            close(c);
        if (listener >= 0) close(listener);
    }
};

// What has arrived on a client connection so far.
std::string drain(int fd) {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

int s_app_runs;
int count_app_run(Session*, void*) {
    s_app_runs++;
    return SESS_POLL_KEEP;
}

uint32_t pass() {
    uint32_t before = g_sess_visits;
    sess_poll_all();
    return g_sess_visits - before;
}
} // namespace

TEST(SessionWake, OnlyTheSessionWhoseUserTypesIsVisited) {
    sess_shutdown();
    g_cfg.max_sessions = USERS;
    ASSERT_EQ(sess_pool_init(), 0);
    Users u;
    ASSERT_TRUE(u.open());
    plat_wait(0);
    EXPECT_EQ(pass(), static_cast<uint32_t>(USERS)) << "each new session runs once";
    for (int i = 0; i < USERS; i++)
        drain(u.clients[i]);
    plat_wait(0);
    EXPECT_EQ(pass(), 0u) << "idle sessions sleep";

    // A user far down the list (well above 256 descriptors) types: the
    // wait ends at once, and only that session runs and echoes.
    const int typist = 737;
    ASSERT_EQ(write(u.clients[typist], "hello", 5), 5);
    uint32_t t0 = plat_tick_ms();
    EXPECT_GE(plat_wait(5000), 1);
    EXPECT_LT((plat_tick_ms() - t0) / plat_clock_rate(), 1000.0) << "its input ends the wait";
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(drain(u.clients[typist]), "hello");
    plat_wait(0);
    EXPECT_EQ(pass(), 0u);

    // Output written to a sleeping session wakes it; a user who leaves
    // wakes theirs, which ends.
    out_puts(sess_out(u.sessions[12]), "notice\r");
    plat_wait(0);
    EXPECT_EQ(pass(), 1u);
    int live = g_sess_live_count;
    close(u.clients[500]);
    u.clients[500] = -1;
    EXPECT_GE(plat_wait(5000), 1);
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(g_sess_live_count, live - 1);
    g_cfg.max_sessions = 20;
}

TEST(SessionWake, AnApplicationThatSaysItSleepsIsRunOnceASecond) {
    // An application between its user's lines (a chat user) sleeps like
    // a shell, but its poll keeps its own clocks (a keepalive, a time-out):
    // it is run at each new second. One that does not say so runs on
    // every pass.
    sess_shutdown();
    g_cfg.max_sessions = 20;
    ASSERT_EQ(sess_pool_init(), 0);
    Users u;
    ASSERT_TRUE(u.open(2));
    Session* sleeper = u.sessions[0];
    Session* busy = u.sessions[1];
    for (Session* s : {sleeper, busy}) {
        s->kind = KD_CHAT;
        s->poll_hook = count_app_run;
    }
    sleeper->flags |= SF_APP_SLEEPS;
    pass();
    for (int c : u.clients)
        drain(c);
    plat_wait(0);
    pass();
    s_app_runs = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(pass(), 1u) << "only the application that does not sleep";
    EXPECT_EQ(s_app_runs, 3);

    g_uptime_seconds++;
    s_app_runs = 0;
    EXPECT_EQ(pass(), 2u) << "a new second runs the sleeper too";
    EXPECT_EQ(s_app_runs, 2);
    EXPECT_EQ(pass(), 1u) << "and it sleeps again";

    // Output written to it wakes it at once.
    out_puts(sess_out(sleeper), "line\r");
    EXPECT_EQ(pass(), 2u);
    EXPECT_NE(drain(u.clients[0]).find("line"), std::string::npos);
}
