// The session service visits only sessions with something to do: with a
// thousand idle telnet users and one typing, one session runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/mbuf.h"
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

// An empty session pool of the size.
bool fresh_pool(int sessions) {
    sess_shutdown();
    g_cfg.max_sessions = sessions;
    return sess_pool_init() == 0;
}

uint32_t pass() {
    uint32_t before = g_sess_visits;
    sess_poll_all();
    return g_sess_visits - before;
}
} // namespace

TEST(SessionWake, OnlyTheSessionWhoseUserTypesIsVisited) {
    ASSERT_TRUE(fresh_pool(USERS));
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
    ASSERT_TRUE(fresh_pool(20));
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

namespace {
// A text of numbered lines, made as it is asked for.
struct Numbered {
    int lines;
    int next = 0;
    bool done = false;
};
std::string numbered_line(int n) {
    char line[32];
    std::snprintf(line, sizeof line, "%08d text of a line\r", n);
    return line;
}
bool numbered_step(Out* o, void* state, int bytes) {
    Numbered* t = static_cast<Numbered*>(state);
    for (int written = 0; written < bytes && t->next < t->lines; t->next++) {
        std::string line = numbered_line(t->next);
        out_put_run(o, line.data(), static_cast<int>(line.size()));
        written += static_cast<int>(line.size());
    }
    return t->next < t->lines;
}
void numbered_done(void* state) {
    static_cast<Numbered*>(state)->done = true;
}
} // namespace

TEST(SessionWake, ALongTextSleepsUntilTheConnectionHasRoom) {
    // A user who reads slowly: while the socket takes nothing more the
    // session is not run, and room on the socket ends the main loop's wait
    // and runs it, until the whole text has gone.
    ASSERT_TRUE(fresh_pool(20));
    Users u;
    ASSERT_TRUE(u.open(1));
    Session* s = u.sessions[0];
    s->kind = KD_CMD;
    pass();
    drain(u.clients[0]);
    int small = 16384;
    setsockopt(u.clients[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(tsock_host_socket(s->uplink.handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Numbered text{60000};
    out_feed(sess_out(s), OutFeed{numbered_step, numbered_done, &text});
    int passes = 0;
    while (pass() != 0 && passes++ < 100)
        plat_wait(0);
    EXPECT_LT(passes, 100) << "a session waiting for room sleeps";
    EXPECT_FALSE(text.done);

    std::string got;
    int wakes = 0;
    // Passes go on until the whole text came, as the main loop's do: the
    // feed may end with its last lines still in the session's buffer.
    size_t whole = 0;
    for (int n = 0; n < 60000; n++)
        whole += numbered_line(n).size() + 1;
    for (int quiet = 0; got.size() < whole && quiet < 3;) {
        got += drain(u.clients[0]);
        if (plat_wait(5000) < 1)
            quiet++;
        else if (pass() > 0)
            wakes++;
    }
    EXPECT_TRUE(text.done);
    EXPECT_GT(wakes, 1) << "room woke it";
    // The rest is on its way in the sockets.
    timeval limit{10, 0};
    setsockopt(u.clients[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[65536];
    for (ssize_t n; got.size() < 60000u * 25 && (n = recv(u.clients[0], buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    // The connection's line ends are CR LF.
    std::string want;
    for (int n = 0; n < 60000; n++)
        want += numbered_line(n) + "\n";
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

namespace {
// Circuits of a transport that wakes its readers, as NET/ROM and AX.25 do:
// each connected, with room and nothing to read until a test gives it some.
struct WakingCircuits {
    static constexpr int MAX = 600;
    static inline std::vector<std::string> input[MAX];
    static inline std::string sent[MAX];
    static inline bool gone[MAX];
    const StreamOps* saved = g_stream_ops[SK_L4];

    static Mbuf* recv(int h) {
        if (h < 0 || h >= MAX || input[h].empty()) return nullptr;
        std::string data = input[h].front();
        input[h].erase(input[h].begin());
        return mbuf_from_data(data.data(), static_cast<int>(data.size()));
    }
    static int send(Mbuf* b, int h) {
        if (h < 0 || h >= MAX) return -1;
        sent[h].append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
        mbuf_free(b);
        return 0;
    }
    static int poll(int h) {
        bool in = h >= 0 && h < MAX && !input[h].empty();
        int state = h >= 0 && h < MAX && gone[h] ? LS_NONE : LS_CONNECTED;
        return make_poll_word(state, SP_ROOM | SP_IDLE | (in ? SP_INPUT : 0));
    }
    static int status(int h, int, void*) { return poll(h) >> 8; }
    static constexpr StreamOps OPS = {nullptr, nullptr, recv, send, poll, status, true};

    WakingCircuits() {
        for (int h = 0; h < MAX; h++) {
            input[h].clear();
            sent[h].clear();
            gone[h] = false;
        }
        stream_register_ops(SK_L4, &OPS);
    }
    ~WakingCircuits() {
        sess_shutdown();
        stream_register_ops(SK_L4, saved);
    }
    // Input for circuit h, and the transport's wake.
    static void arrive(int h, const char* text) {
        input[h].push_back(text);
        transport_wake(SK_L4, h);
    }
};
} // namespace

TEST(SessionWake, EverySessionOnACircuitSleepsHoweverManyThereAre) {
    // Each idle session on a circuit sleeps, the 65th and the 500th as the
    // first: one left awake is run on every pass and keeps the main loop
    // from waiting for more than 10 ms. A circuit's wake runs its session
    // alone.
    constexpr int CIRCUITS = 500;
    ASSERT_TRUE(fresh_pool(CIRCUITS + 4));
    WakingCircuits w;
    std::vector<Session*> sessions;
    for (int h = 1; h <= CIRCUITS; h++) {
        Session* s = sess_create(SV_ECHO, SK_L4, h);
        ASSERT_NE(s, nullptr);
        sessions.push_back(s);
    }
    pass(); // each greets its user
    EXPECT_EQ(pass(), 0u);
    EXPECT_FALSE(sess_work_pending());
    for (Session* s : sessions)
        ASSERT_TRUE(s->asleep) << s->uplink.handle;
    for (std::string& sent : WakingCircuits::sent)
        sent.clear();

    for (int h : {1, 65, 300, CIRCUITS}) {
        WakingCircuits::arrive(h, "hello");
        EXPECT_TRUE(sess_work_pending()) << h;
        EXPECT_EQ(pass(), 1u) << h;
        EXPECT_EQ(WakingCircuits::sent[h], "hello") << h;
        EXPECT_EQ(pass(), 0u) << h;
    }
    // Circuits woken together each run once, and nobody else.
    for (int h = 100; h < 110; h++)
        WakingCircuits::arrive(h, "line");
    EXPECT_EQ(pass(), 10u);
    for (int h = 100; h < 110; h++)
        EXPECT_EQ(WakingCircuits::sent[h], "line") << h;
    // A wake for a circuit nobody sleeps on wakes nobody.
    transport_wake(SK_L4, CIRCUITS + 50);
    transport_wake(SK_L2, 7);
    EXPECT_EQ(pass(), 0u);

    // Circuits end and new ones take their numbers, again and again: the
    // ended sessions leave the table, the new ones sleep in it, and a wake
    // reaches the session that has the circuit now.
    int live = g_sess_live_count;
    for (int round = 0; round < 3; round++) {
        for (int h = 1 + round; h <= CIRCUITS; h += 3) {
            WakingCircuits::gone[h] = true;
            transport_wake(SK_L4, h);
        }
        pass();
        ASSERT_LT(g_sess_live_count, live) << round;
        for (int h = 1; h <= CIRCUITS; h++) {
            if (!WakingCircuits::gone[h]) continue;
            WakingCircuits::gone[h] = false;
            ASSERT_NE(sess_create(SV_ECHO, SK_L4, h), nullptr) << h;
        }
        ASSERT_EQ(g_sess_live_count, live) << round;
        pass();
        EXPECT_EQ(pass(), 0u) << round;
        for (std::string& sent : WakingCircuits::sent)
            sent.clear();
        for (int h : {1 + round, 2 + round, CIRCUITS - round})
            WakingCircuits::arrive(h, "again");
        EXPECT_EQ(pass(), 3u) << round;
        for (int h : {1 + round, 2 + round, CIRCUITS - round})
            EXPECT_EQ(WakingCircuits::sent[h], "again") << round << " " << h;
    }
    g_cfg.max_sessions = 20;
}
