// Chat fan-out cost: a channel of many users, each talking within the
// chat's rate limit, against a bare C fan-out carrying the same lines to
// the same clients, rounds alternated in one run; and how long an honest
// telnet login takes while the channel is busy.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_chat_fanout qnwin
//   build-rel/bench/bench_chat_fanout [users] [seconds] [rounds] [lines a second]
// defaults: 200 users, 10 s, 3 rounds, 5 lines a second each (the most the
// chat takes from one user for long).
//
// The node has its default configuration with a telnet port, the chat's
// TCP port and room for the sessions. Every user logs in on the chat port
// ("/U call name") and lands in channel 1000; then each sends lines at the
// given rate, the users' turns spread evenly over each interval, for the
// given seconds, and everybody reads all the time. Each line goes to every
// user of the channel, its sender included. A quarter, half and three
// quarters into the window a telnet user logs in (callsign, password, the
// welcome) and the time from the connect to the welcome is taken; once
// also before the load starts.
// The reference is a bare fan-out, a child process of plain C with one
// epoll loop: it reads the lines of the clients that have sent something
// and writes them, each with its sender's name in front, to every client,
// one write per client and wake. The same clients drive it the same way.
// For each the CPU time (user and system, from /proc) over the window and
// the drain after it is divided by the lines delivered; the lines
// delivered are counted at the clients. The table gives the medians and
// the median of the node's share in each round. QNWIN in the environment
// measures another build of the node. Nothing is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <thread>

#include "digi_peer.h"
#include "loopback_tcp.h"
#include "node_proc.h"

using namespace digipeer;
using namespace loopback;

namespace {

constexpr char MARK = '~'; // one in each line a user sends, none elsewhere

// Reads until what came holds the text (true) or the time is up.
bool read_until(int fd, const char* text, int ms, std::string* got = nullptr) {
    std::string local;
    std::string& seen = got ? *got : local;
    int64_t until = now_ns() + static_cast<int64_t>(ms) * 1000000;
    char buf[4096];
    while (seen.find(text) == std::string::npos) {
        int left = static_cast<int>((until - now_ns()) / 1000000);
        if (left <= 0 || !wait_readable(fd, left)) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

std::string call_of(int i) {
    char c[8];
    std::snprintf(c, sizeof c, "Q1%c%c%c", 'A' + i / 676 % 26, 'A' + i / 26 % 26, 'A' + i % 26);
    return c;
}

// A telnet login from the connect to the node's welcome, in ms (-1 failed).
double telnet_login_ms(unsigned port) {
    int64_t start = now_ns();
    int s = connect_to(port);
    if (s < 0) return -1;
    bool ok = read_until(s, "Callsign: ", 30000);
    if (ok) write_all(s, "Q1LOG\r\n", 7);
    ok = ok && read_until(s, "assword", 30000);
    if (ok) write_all(s, "secret\r\n", 8);
    ok = ok && read_until(s, "Type ? for", 30000);
    double ms = static_cast<double>(now_ns() - start) / 1e6;
    close(s);
    return ok ? ms : -1;
}

struct Load {
    long sent = 0, delivered = 0;
    double cpu = 0, seconds = 0;
    std::vector<double> logins;
};

// Every client sends `rate` lines a second for `seconds`, all reading all
// the time; then reading goes on until a second passes without a line (at
// most 20 s). The server's CPU (pid) counts over both; telnet_port, when
// not 0, takes three logins during the window.
Load run_load(std::vector<int>& clients, double seconds, double rate, pid_t pid,
              unsigned telnet_port) {
    Load r;
    int ep = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); i++) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i], &ev);
    }
    const int64_t period = static_cast<int64_t>(1e9 / rate);
    const int64_t window = static_cast<int64_t>(seconds * 1e9);
    std::thread logins;
    if (telnet_port)
        logins = std::thread([&r, telnet_port, window] {
            int64_t begin = now_ns();
            for (int k = 1; k <= 3; k++) {
                int64_t at = begin + window * k / 4;
                while (now_ns() < at)
                    usleep(10000);
                r.logins.push_back(telnet_login_ms(telnet_port));
            }
        });
    double cpu0 = nodeproc::cpu_seconds(pid);
    int64_t start = now_ns();
    std::vector<int64_t> next(clients.size());
    for (size_t i = 0; i < clients.size(); i++)
        next[i] = start + period * static_cast<int64_t>(i) / static_cast<int64_t>(clients.size());
    std::vector<long> seq(clients.size());
    int64_t last_line = start;
    std::vector<epoll_event> events(clients.size());
    static char buf[1 << 16];
    for (;;) {
        int64_t now = now_ns();
        bool sending = now - start < window;
        if (!sending && now - last_line > 1000000000LL) break;
        if (now - start > window + 20000000000LL) break;
        int64_t wake = now + 10000000;
        if (sending)
            for (size_t i = 0; i < clients.size(); i++) {
                if (next[i] <= now) {
                    char line[128];
                    int n = std::snprintf(line, sizeof line,
                                          "%c line %ld from %s, a few words as chat lines have\r\n",
                                          MARK, seq[i]++, call_of(static_cast<int>(i)).c_str());
                    write_all(clients[i], line, static_cast<size_t>(n));
                    r.sent++;
                    next[i] += period;
                }
                wake = std::min(wake, next[i]);
            }
        int ms = static_cast<int>((wake - now_ns()) / 1000000);
        int got = epoll_wait(ep, events.data(), static_cast<int>(events.size()), ms > 0 ? ms : 0);
        for (int k = 0; k < got; k++) {
            ssize_t n = read(clients[events[k].data.u32], buf, sizeof buf);
            for (ssize_t j = 0; j < n; j++)
                if (buf[j] == MARK) r.delivered++;
            if (n > 0) last_line = now_ns();
        }
    }
    r.seconds = static_cast<double>(now_ns() - start) / 1e9;
    r.cpu = nodeproc::cpu_seconds(pid) - cpu0;
    if (logins.joinable()) logins.join();
    close(ep);
    return r;
}

// Reads what is waiting on every client until all have been quiet for the
// given time.
void drain(const std::vector<int>& clients, int quiet_ms) {
    char buf[1 << 16];
    int64_t last = now_ns();
    while (now_ns() - last < static_cast<int64_t>(quiet_ms) * 1000000) {
        bool any = false;
        for (int c : clients)
            while (wait_readable(c, 0) && read(c, buf, sizeof buf) > 0)
                any = true;
        if (any)
            last = now_ns();
        else
            usleep(20000);
    }
}

// The bare fan-out (a child process): n clients, then every line one of
// them sends, with its name in front, to all of them, until killed. The
// lines of one wake go to each client in one write.
[[noreturn]] void bare_fanout(int listener, int n) {
    std::vector<int> clients;
    std::vector<std::string> partial(static_cast<size_t>(n));
    int ep = epoll_create1(0);
    for (int i = 0; i < n; i++) {
        int c = accept(listener, nullptr, nullptr);
        clients.push_back(c);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
    }
    std::vector<epoll_event> events(static_cast<size_t>(n));
    char buf[4096];
    std::string out;
    for (;;) {
        int got = epoll_wait(ep, events.data(), n, -1);
        out.clear();
        for (int k = 0; k < got; k++) {
            uint32_t i = events[k].data.u32;
            ssize_t len = read(clients[i], buf, sizeof buf);
            if (len <= 0) _exit(0);
            std::string& p = partial[i];
            p.append(buf, static_cast<size_t>(len));
            size_t at;
            while ((at = p.find('\n')) != std::string::npos) {
                char head[32];
                int h = std::snprintf(head, sizeof head,
                                      "<%s>: ", call_of(static_cast<int>(i)).c_str());
                out.append(head, static_cast<size_t>(h));
                out.append(p, 0, at + 1);
                p.erase(0, at + 1);
            }
        }
        if (out.empty()) continue;
        for (int c : clients)
            write_all(c, out.data(), out.size());
    }
}

struct Round {
    Load node, bare;
    double idle_login = -1;
    bool ok = false;
};

bool node_round(int users, double seconds, double rate, Round* out) {
    unsigned chat = testsupport::free_port(INADDR_LOOPBACK);
    unsigned telnet = testsupport::free_port(INADDR_LOOPBACK);
    unsigned http = testsupport::free_port(INADDR_LOOPBACK);
    char cfg[512];
    std::snprintf(cfg, sizeof cfg,
                  "NODECALL Q8ABC-1\nNODEALIAS QNODE\nLOCATOR IO91WM\nHTTPPORT %u\nTELNETPORT %u\n"
                  "CHATPORT %u\nMAXSESSIONS %d\n"
                  "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
                  "PORT 1\n\tID Loopback\n\tINTERFACENUM 1\nENDPORT\n",
                  http, telnet, chat, users + 20);
    Node node(cfg, {{"USERPASS.SYS", "Q1LOG secret\n"}});
    int first = node.pid > 0 ? connect_retry(chat, 20) : -1;
    if (first < 0) {
        std::printf("could not reach the node's chat port\n");
        return false;
    }
    std::vector<int> clients{first};
    for (int i = 1; i < users; i++) {
        int c = connect_retry(chat, 5);
        if (c < 0) {
            std::printf("chat user %d could not connect\n", i);
            return false;
        }
        clients.push_back(c);
    }
    for (int i = 0; i < users; i++) {
        int c = clients[static_cast<size_t>(i)];
        if (!read_until(c, "Please login", 20000)) {
            std::printf("chat user %d got no login prompt\n", i);
            return false;
        }
        char login[64];
        int n = std::snprintf(login, sizeof login, "/U %s User%d\r\n", call_of(i).c_str(), i);
        write_all(c, login, static_cast<size_t>(n));
        if (!read_until(c, "You are now logged to channel 1000", 20000)) {
            std::printf("chat user %d was not let in\n", i);
            return false;
        }
        // Earlier users read the joins as they come.
        if (i % 20 == 19) drain(std::vector<int>(clients.begin(), clients.begin() + i + 1), 0);
    }
    drain(clients, 1000);
    out->idle_login = telnet_login_ms(telnet);
    out->node = run_load(clients, seconds, rate, node.pid, telnet);
    for (int c : clients)
        close(c);
    return true;
}

bool bare_round(int users, double seconds, double rate, Round* out) {
    unsigned port = testsupport::free_port(INADDR_LOOPBACK);
    int l = listen_on(port);
    if (l < 0) return false;
    pid_t pid = fork();
    if (pid == 0) bare_fanout(l, users);
    close(l);
    std::vector<int> clients;
    for (int i = 0; i < users; i++)
        clients.push_back(connect_retry(port, 5));
    out->bare = run_load(clients, seconds, rate, pid, 0);
    for (int c : clients)
        close(c);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double us_per_line(const Load& l) {
    return l.delivered ? l.cpu * 1e6 / static_cast<double>(l.delivered) : 0;
}

} // namespace

int main(int argc, char** argv) {
    int users = argc > 1 ? std::atoi(argv[1]) : 200;
    double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    double rate = argc > 4 ? std::atof(argv[4]) : 5;
    signal(SIGPIPE, SIG_IGN);
    std::vector<Round> all(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; i++) {
        Round& r = all[static_cast<size_t>(i)];
        bool node_first = i % 2 == 0;
        bool ok = node_first ? node_round(users, seconds, rate, &r)
                             : bare_round(users, seconds, rate, &r);
        ok = ok && (node_first ? bare_round(users, seconds, rate, &r)
                               : node_round(users, seconds, rate, &r));
        if (!ok) return 1;
        r.ok = true;
        auto row = [&](const char* name, const Load& l) {
            std::printf("round %d %-5s sent %6ld delivered %8ld of %8ld (%5.1f %%) CPU %6.2f s "
                        "over %5.1f s (%3.0f %%) %6.3f us/line",
                        i + 1, name, l.sent, l.delivered, l.sent * users,
                        100.0 * static_cast<double>(l.delivered) /
                            static_cast<double>(l.sent * users),
                        l.cpu, l.seconds, 100.0 * l.cpu / l.seconds, us_per_line(l));
        };
        row("node", r.node);
        std::printf("  logins");
        for (double ms : r.node.logins)
            std::printf(" %.0f", ms);
        std::printf(" ms (idle %.0f ms)\n", r.idle_login);
        row("bare", r.bare);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::vector<double> node_us, bare_us, share, logins, idle, node_cpu, bare_cpu, node_pct,
        bare_pct;
    for (const Round& r : all) {
        node_us.push_back(us_per_line(r.node));
        bare_us.push_back(us_per_line(r.bare));
        share.push_back(us_per_line(r.node) / us_per_line(r.bare));
        node_pct.push_back(100.0 * r.node.cpu / r.node.seconds);
        bare_pct.push_back(100.0 * r.bare.cpu / r.bare.seconds);
        idle.push_back(r.idle_login);
        for (double ms : r.node.logins)
            logins.push_back(ms);
    }
    std::printf("%d users, %.0f lines a second each, %.0f s, %d rounds (medians)\n", users, rate,
                seconds, rounds);
    std::printf("CPU per delivered line: node %.3f us, bare fan-out %.3f us, node/bare %.2f\n",
                median(node_us), median(bare_us), median(share));
    std::printf("CPU while loaded: node %.0f %%, bare fan-out %.0f %%\n", median(node_pct),
                median(bare_pct));
    std::printf("telnet login while loaded: median %.0f ms, worst %.0f ms (idle %.0f ms)\n",
                median(logins),
                logins.empty() ? 0 : *std::max_element(logins.begin(), logins.end()), median(idle));
    return 0;
}
