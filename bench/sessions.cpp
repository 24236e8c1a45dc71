// Sessions benchmark: how many telnet sessions per second the node sustains
// over loopback (connect, log in, one command, BYE), against a bare loopback
// TCP server that runs the same dialogue in the same run; then the node's
// resident memory per open session with a number of idle logged-in sessions.
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_sessions qnwin
//   build-rel/bench/bench_sessions [qnwin] [seconds] [clients] [idle]
// qnwin defaults to the qnwin of the same build tree, seconds per throughput
// run to 5, concurrent clients to 16, idle sessions to 500. The node runs in
// a temporary working directory with a configuration written here; its
// output is kept in that directory's "out.txt" and shown when it fails.
//
// Both servers are driven by the same client: one thread, non-blocking
// sockets and poll(), each client waiting for the server's text before it
// sends its next line, and never more than 4 connections waiting for their
// greeting (the node's listen queue is 5 deep). The bare server answers
// with texts of the same sizes from one thread with poll(), as the node
// does; the ratio shows what the node's session machinery costs on top of
// loopback TCP.
//
// Memory is measured first, on the fresh node: VmRSS from /proc before and
// with the idle sessions open, and the node's CPU share (from /proc stat)
// over 2 s with none and with all of them open.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "node_proc.h"
#include "session/session.h"

namespace {

using namespace nodeproc;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ------------------------------------------------------------------ dialogue

// What the client waits for, then what it sends. The last step waits for the
// server to close.
struct Step {
    const char* expect;
    const char* send;
};
constexpr Step SCRIPT[] = {
    {"Callsign: ", "Q8ABC\r\n"},
    {"Password: ", "userpass\r\n"},
    {"commands.\r\n", "VERSION\r\n"},
    {"Linux\r\n", "BYE\r\n"},
    {nullptr, nullptr},
};
constexpr int STEPS = sizeof SCRIPT / sizeof SCRIPT[0];
constexpr int LOGGED_IN = 3; // steps done once the user is at the shell
constexpr double TIMEOUT_S = 15.0;

// The bare server's answers, as the node words them: the greeting, then
// one answer per line received; after the last it closes.
constexpr const char* REPLIES[] = {
    "\r\nQuarnel v504p\r\n\r\nCallsign: ",
    "\r\nPassword: ",
    "Welcome to the Quarnel demonstration node.\r\nType ? for the list of commands.\r\n",
    "\r\nQ7QRN:QNDEMO} QnWin multi-protocol router, 32-bit version 504p (13/12/25)\r\n"
    "Quarnel packet-radio network node for Linux\r\n",
    "\r\nQ7QRN:QNDEMO} Goodbye\r\n",
};
constexpr int REPLY_COUNT = sizeof REPLIES / sizeof REPLIES[0];

int nonblocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// ------------------------------------------------------------------ client

struct Conn {
    int fd = -1;
    int step = 0;
    std::string in;
    Clock::time_point started;
};

enum { C_RUNNING, C_DONE, C_FAILED };

bool conn_open(Conn& c, uint16_t port) {
    c = Conn{};
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c.fd < 0) return false;
    nonblocking(c.fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.started = Clock::now();
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 && errno != EINPROGRESS) {
        close(c.fd);
        c.fd = -1;
        return false;
    }
    return true;
}

// Says where a dialogue failed (the first few of a run).
void report_failure(const Conn& c, int* reported) {
    if (++*reported > 3) return;
    std::string got;
    for (char ch : c.in.substr(0, 120)) {
        if (ch == '\r')
            got += "\\r";
        else if (ch == '\n')
            got += "\\n";
        else
            got += (ch >= ' ' && ch < 127) ? ch : '?';
    }
    fprintf(stderr, "  failed at step %d (waiting for \"%s\") after %.1f s; unread: \"%s\"\n",
            c.step, SCRIPT[c.step].expect ? SCRIPT[c.step].expect : "close", since(c.started),
            got.c_str());
}

void conn_close(Conn& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Reads what arrived and answers each step whose text is complete. stop_at
// ends the dialogue early (idle sessions): C_DONE once that step is reached.
int conn_feed(Conn& c, int stop_at) {
    char buf[4096];
    bool closed = false;
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            closed = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
            return C_FAILED;
        break;
    }
    while (c.step < stop_at && SCRIPT[c.step].expect) {
        size_t at = c.in.find(SCRIPT[c.step].expect);
        if (at == std::string::npos) break;
        c.in.erase(0, at + strlen(SCRIPT[c.step].expect));
        const char* line = SCRIPT[c.step].send;
        if (send(c.fd, line, strlen(line), MSG_NOSIGNAL) != static_cast<ssize_t>(strlen(line)))
            return C_FAILED;
        c.step++;
    }
    if (c.step == stop_at) return C_DONE;
    if (closed) return SCRIPT[c.step].expect ? C_FAILED : C_DONE;
    return since(c.started) > TIMEOUT_S ? C_FAILED : C_RUNNING;
}

struct RunResult {
    int done = 0, failed = 0;
    double seconds = 0, latency_sum = 0;
};

// The node listens with a queue of 5: a client never has more connections
// than this waiting for their greeting, so that a burst does not stall in
// the kernel's handshake retries instead of measuring the server.
constexpr int AWAITING_MAX = 4;

int awaiting_greeting(const std::vector<Conn>& conns) {
    int n = 0;
    for (const Conn& c : conns)
        n += c.fd >= 0 && c.step == 0;
    return n;
}

// Keeps `clients` whole dialogues going for `seconds`, then lets the last
// ones finish.
RunResult run_clients(uint16_t port, int clients, double seconds) {
    std::vector<Conn> conns(static_cast<size_t>(clients));
    std::vector<pollfd> pfd;
    RunResult r;
    int reported = 0;
    auto start = Clock::now();
    for (;;) {
        int waiting = awaiting_greeting(conns);
        for (Conn& c : conns) {
            if (c.fd >= 0 || waiting >= AWAITING_MAX || since(start) >= seconds) continue;
            if (conn_open(c, port))
                waiting++;
            else
                r.failed++;
        }
        pfd.clear();
        for (Conn& c : conns)
            if (c.fd >= 0) pfd.push_back({c.fd, POLLIN, 0});
        if (pfd.empty()) break;
        poll(pfd.data(), pfd.size(), 50);
        for (Conn& c : conns) {
            if (c.fd < 0) continue;
            int rc = conn_feed(c, STEPS);
            if (rc == C_RUNNING) continue;
            if (rc == C_DONE) {
                r.done++;
                r.latency_sum += since(c.started);
            } else {
                r.failed++;
                report_failure(c, &reported);
            }
            conn_close(c);
        }
    }
    r.seconds = since(start);
    return r;
}

// Opens `count` sessions and logs each in. The open sockets are returned;
// failures are counted.
std::vector<Conn> open_idle(uint16_t port, int count, int* failed) {
    std::vector<Conn> conns;
    conns.reserve(static_cast<size_t>(count));
    std::vector<pollfd> pfd;
    int started = 0;
    auto give_up = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < give_up) {
        for (int waiting = awaiting_greeting(conns); started < count && waiting < AWAITING_MAX;
             started++) {
            Conn c;
            if (!conn_open(c, port)) {
                (*failed)++;
                continue;
            }
            conns.push_back(c);
            waiting++;
        }
        pfd.clear();
        for (Conn& c : conns)
            if (c.fd >= 0 && c.step < LOGGED_IN) pfd.push_back({c.fd, POLLIN, 0});
        if (pfd.empty() && started == count) break;
        poll(pfd.data(), pfd.size(), 50);
        for (Conn& c : conns) {
            if (c.fd < 0 || c.step >= LOGGED_IN) continue;
            if (conn_feed(c, LOGGED_IN) == C_FAILED) {
                report_failure(c, failed);
                conn_close(c);
            }
        }
    }
    return conns;
}

// ------------------------------------------------------------------ bare server

struct Peer {
    int fd;
    int replies; // answers sent so far
    std::string in;
};

// Sends the next answer; false once the last one has gone (then closed).
bool peer_answer(Peer& p) {
    const char* text = REPLIES[p.replies++];
    send(p.fd, text, strlen(text), MSG_NOSIGNAL);
    return p.replies < REPLY_COUNT;
}

void bare_server(int listener, const std::atomic<bool>* stop) {
    std::vector<Peer> peers;
    std::vector<pollfd> pfd;
    while (!stop->load()) {
        pfd.assign(1, {listener, POLLIN, 0});
        for (Peer& p : peers)
            pfd.push_back({p.fd, POLLIN, 0});
        if (poll(pfd.data(), pfd.size(), 50) <= 0) continue;
        if (pfd[0].revents & POLLIN) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                nonblocking(fd);
                peers.push_back({fd, 0, {}});
                peer_answer(peers.back());
            }
        }
        for (size_t i = 0; i < peers.size();) {
            Peer& p = peers[i];
            char buf[4096];
            ssize_t n;
            while ((n = recv(p.fd, buf, sizeof buf, 0)) > 0)
                p.in.append(buf, static_cast<size_t>(n));
            bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            size_t eol;
            while (open && (eol = p.in.find('\n')) != std::string::npos) {
                p.in.erase(0, eol + 1);
                open = peer_answer(p);
            }
            if (open) {
                i++;
                continue;
            }
            close(p.fd);
            peers[i] = peers.back();
            peers.pop_back();
        }
    }
    for (Peer& p : peers)
        close(p.fd);
}

// A listening socket on a port the system chooses; its port in *port.
int listen_any(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(fd, 128) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

// ------------------------------------------------------------------ the node

struct Node {
    pid_t pid = -1;
    std::string dir;
    uint16_t port = 0;
};

std::string node_config(uint16_t port, int max_sessions) {
    char head[256];
    snprintf(head, sizeof head,
             "NODECALL Q7QRN\nNODEALIAS QNDEMO\nLOCATOR FN31PR\nNUMCONSOLES 0\nMAXSESSIONS %d\n"
             "TELNETPORT 23 %u\n",
             max_sessions, static_cast<unsigned>(port));
    return std::string(head) +
           "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
           "PORT 1\n\tID Loopback test port\n\tINTERFACENUM 1\nENDPORT\n"
           "CTEXT\nWelcome to the Quarnel demonstration node.\n"
           "Type ? for the list of commands.\n***\n";
}

// True once the node answers on its telnet port with the login prompt.
bool node_answers(uint16_t port) {
    Conn c;
    if (!conn_open(c, port)) return false;
    pollfd p{c.fd, POLLIN, 0};
    bool ok = false;
    for (int i = 0; i < 20 && !ok; i++) {
        poll(&p, 1, 50);
        ok = conn_feed(c, 1) == C_DONE;
    }
    conn_close(c);
    return ok;
}

bool node_start(Node* n, const char* qnwin, int max_sessions) {
    char dir[] = "/tmp/qnbench_sessXXXXXX";
    if (!mkdtemp(dir)) return false;
    n->dir = dir;
    int probe = listen_any(&n->port); // a free port for the node to take
    close(probe);
    if (!write_file(n->dir + "/QUARNEL.CFG", node_config(n->port, max_sessions)) ||
        !write_file(n->dir + "/USERPASS.SYS", "Q8ABC userpass\n"))
        return false;
    n->pid = fork();
    if (n->pid == 0) {
        if (chdir(dir) != 0) _exit(127);
        int null = open("/dev/null", O_RDONLY);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(qnwin, "qnwin", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200; i++) {
        if (waitpid(n->pid, nullptr, WNOHANG) == n->pid) {
            n->pid = -1;
            return false;
        }
        if (node_answers(n->port)) return true;
        usleep(50000);
    }
    return false;
}

void node_stop(Node* n, bool show_output) {
    if (n->pid > 0) {
        kill(n->pid, SIGTERM);
        waitpid(n->pid, nullptr, 0);
    }
    if (show_output) {
        std::string cmd = "tail -n 20 " + n->dir + "/out.txt";
        std::system(cmd.c_str());
    }
    if (!n->dir.empty()) std::system(("rm -rf " + n->dir).c_str());
}

void print_run(const char* name, const RunResult& r) {
    double rate = r.seconds > 0 ? r.done / r.seconds : 0;
    double mean_ms = r.done ? 1000.0 * r.latency_sum / r.done : 0;
    printf("%-44s %9.1f sessions/s  (%d in %.2f s, mean %.2f ms each, %d failed)\n", name, rate,
           r.done, r.seconds, mean_ms, r.failed);
}

// The same dialogues against the bare server, run in a thread of its own.
RunResult bare_run(int clients, double seconds) {
    uint16_t port = 0;
    int listener = listen_any(&port);
    if (listener < 0 || nonblocking(listener) < 0) return RunResult{};
    std::atomic<bool> stop{false};
    std::thread server(bare_server, listener, &stop);
    RunResult r = run_clients(port, clients, seconds);
    stop = true;
    server.join();
    close(listener);
    return r;
}

// The node's CPU share over two seconds.
double cpu_share(pid_t pid) {
    double cpu = cpu_seconds(pid);
    usleep(2000000);
    return (cpu_seconds(pid) - cpu) / 2.0;
}

// Resident memory and idle CPU of the fresh node before and with `idle`
// logged-in sessions, which are closed again. The number of failures.
int memory_run(const Node& node, int idle) {
    usleep(300000);
    long before = rss_kb(node.pid);
    double cpu_none = cpu_share(node.pid);
    int failed = 0;
    std::vector<Conn> open = open_idle(node.port, idle, &failed);
    usleep(300000); // a few passes of the session machine with all of them idle
    long after = rss_kb(node.pid);
    double cpu_all = cpu_share(node.pid);
    int held = 0;
    for (Conn& c : open) {
        held += c.fd >= 0 && c.step >= LOGGED_IN;
        conn_close(c);
    }
    printf("idle sessions logged in and open:             %9d  (%d failed)\n", held, failed);
    printf("node RSS before / with them:                  %9ld kB / %ld kB\n", before, after);
    if (held > 0) {
        double grown = 1024.0 * static_cast<double>(after - before) / held;
        printf("node RSS per open session:                    %9.0f bytes grown, %.0f with its"
               " record\n",
               grown, grown + static_cast<double>(sizeof(Session)));
    }
    printf("node CPU with them all idle / with none:      %9.1f %% / %.1f %% of one CPU\n",
           100.0 * cpu_all, 100.0 * cpu_none);
    printf("  (the pool of MAXSESSIONS + 1 = %d session records of %zu bytes is made at\n"
           "   start-up and resident before the first session; the kernel's socket\n"
           "   buffers are not in the process's RSS)\n",
           idle + 101, sizeof(Session));
    usleep(1000000); // the node ends the closed sessions
    return failed;
}

// Sessions per second of the node, its CPU share, and the ratio to the
// bare server's rate. The number of failures.
int rate_run(const Node& node, int clients, double seconds, const RunResult& bare) {
    double cpu0 = cpu_seconds(node.pid);
    RunResult real = run_clients(node.port, clients, seconds);
    double cpu = cpu_seconds(node.pid) - cpu0;
    print_run("node over telnet:", real);
    if (real.done)
        printf("%-44s %9.1f %% of one CPU, %.0f us CPU per session\n",
               "node CPU during the run:", 100.0 * cpu / real.seconds, 1e6 * cpu / real.done);
    if (bare.done && real.done)
        printf("ratio node / bare loopback:                   %9.4f\n",
               (real.done / real.seconds) / (bare.done / bare.seconds));
    return real.failed;
}

} // namespace

int main(int argc, char** argv) {
    const char* qnwin = argc > 1 ? argv[1] : QNWIN_PATH;
    double seconds = argc > 2 ? atof(argv[2]) : 5.0;
    int clients = argc > 3 ? atoi(argv[3]) : 16;
    int idle = argc > 4 ? atoi(argv[4]) : 500;
    if (seconds <= 0 || clients < 1 || idle < 1) {
        fprintf(stderr, "usage: %s [qnwin] [seconds] [clients] [idle sessions]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Both ends of every idle session are open at once in the two processes.
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
        nofile.rlim_cur = nofile.rlim_max;
        setrlimit(RLIMIT_NOFILE, &nofile);
    }
    printf("sessions: connect, log in, VERSION, BYE; %d concurrent clients, %.1f s per run\n",
           clients, seconds);
    RunResult bare = bare_run(clients, seconds);
    print_run("bare loopback TCP, same dialogue:", bare);

    Node node;
    if (!node_start(&node, qnwin, idle + 100)) {
        fprintf(stderr, "the node did not start (%s)\n", qnwin);
        node_stop(&node, true);
        return 1;
    }
    // Memory first, while the node has never had a session: the figure
    // then holds only what the open sessions cost.
    int failed = memory_run(node, idle);
    failed += rate_run(node, clients, seconds, bare);
    node_stop(&node, failed > 0);
    return failed > 0 ? 1 : 0;
}
