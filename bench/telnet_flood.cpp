// Telnet option flood: the CPU a running node spends in a window of a few
// seconds that starts with a client at its login prompt sending 1 MB of
// "IAC DO 24" (the same option request, over and over), against the CPU of
// the same node idle for a window as long, in one run. Also counts the
// option answers the flood drew and checks that the node still answers the
// client afterwards. (The CPU counters of /proc tick in 10 ms; the window
// keeps them meaningful.)
//
// Build and run (release build; the benchmark is not part of CTest):
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON
//   cmake --build build-rel --target bench_telnet_flood qnwin
//   build-rel/bench/bench_telnet_flood [qnwin] [megabytes] [window seconds]
#include <arpa/inet.h>
#include <algorithm>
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "node_proc.h"

namespace {

using namespace nodeproc;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int connect_to(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

// Reads into `got` until it holds `text` or the time is up.
bool read_until(int s, std::string& got, const char* text, double timeout_s) {
    auto start = Clock::now();
    char buf[4096];
    while (got.find(text) == std::string::npos) {
        double left = timeout_s - since(start);
        if (left <= 0) return false;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Option answers (IAC WILL/WONT/DO/DONT x) in what the node sent.
int answers(const std::string& data) {
    int n = 0;
    for (size_t i = 0; i + 2 < data.size(); i++)
        if (static_cast<uint8_t>(data[i]) == 0xFF && static_cast<uint8_t>(data[i + 1]) >= 0xFB &&
            static_cast<uint8_t>(data[i + 1]) <= 0xFE)
            n++;
    return n;
}

struct Node {
    pid_t pid = -1;
    std::string dir;
    uint16_t port = 0;
};

bool node_start(Node* n, const char* qnwin) {
    char dir[] = "/tmp/qnbench_floodXXXXXX";
    if (!mkdtemp(dir)) return false;
    n->dir = dir;
    n->port = testsupport::free_port(INADDR_LOOPBACK);
    char cfg[512];
    snprintf(cfg, sizeof cfg,
             "NODECALL Q7QRN\nNODEALIAS QNDEMO\nLOCATOR FN31PR\nNUMCONSOLES 0\nTELNETPORT 23 %u\n"
             "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
             "PORT 1\n\tID Loopback test port\n\tINTERFACENUM 1\nENDPORT\n",
             static_cast<unsigned>(n->port));
    if (!n->port || !write_file(n->dir + "/QUARNEL.CFG", cfg) ||
        !write_file(n->dir + "/USERPASS.SYS", "Q8ABC userpass\n"))
        return false;
    n->pid = fork();
    if (n->pid == 0) {
        if (chdir(dir) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(qnwin, "qnwin", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200; i++) {
        int s = connect_to(n->port);
        if (s >= 0) {
            close(s);
            return true;
        }
        usleep(50000);
    }
    return false;
}

void node_stop(Node& n) {
    if (n.pid > 0) {
        kill(n.pid, SIGTERM);
        int status = 0;
        waitpid(n.pid, &status, 0);
    }
    std::system((std::string("rm -rf ") + n.dir).c_str());
}

} // namespace

int main(int argc, char** argv) {
    char qnwin[4096];
    if (!realpath(argc > 1 ? argv[1] : QNWIN_PATH, qnwin)) {
        fprintf(stderr, "no qnwin at %s\n", argc > 1 ? argv[1] : QNWIN_PATH);
        return 1;
    }
    long megabytes = argc > 2 ? std::atol(argv[2]) : 1;
    double window = argc > 3 ? std::atof(argv[3]) : 3.0;
    signal(SIGPIPE, SIG_IGN);
    Node node;
    if (!node_start(&node, qnwin)) {
        fprintf(stderr, "the node did not start\n");
        node_stop(node);
        return 1;
    }
    int s = connect_to(node.port);
    std::string got;
    if (s < 0 || !read_until(s, got, "Callsign: ", 5)) {
        fprintf(stderr, "no login prompt\n");
        node_stop(node);
        return 1;
    }
    got.clear();

    // The flood, sent as fast as the node takes it, while what comes back
    // is read.
    std::string chunk;
    for (int i = 0; i < 64 * 1024 / 3; i++) chunk += "\xff\xfd\x18";
    // Whole requests only: a cut one would swallow the next byte typed.
    size_t total = static_cast<size_t>(megabytes) * 1024 * 1024 / 3 * 3, sent = 0;
    double cpu0 = cpu_seconds(node.pid);
    auto start = Clock::now();
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    while (sent < total) {
        // The chunk repeats the request, so a short send continues inside it.
        size_t offset = sent % 3;
        size_t want = std::min(chunk.size() - offset, total - sent);
        pollfd p{s, POLLIN | POLLOUT, 0};
        poll(&p, 1, 100);
        if (p.revents & POLLIN) {
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        if (p.revents & POLLOUT) {
            ssize_t n = send(s, chunk.data() + offset, want, 0);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN) break;
        }
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
    // The node still answers: it takes a callsign and asks the password.
    send(s, "Q8ABC\r\n", 7, 0);
    bool responsive = read_until(s, got, "Password: ", 10);
    double flood_wall = since(start);
    if (flood_wall < window) usleep(static_cast<useconds_t>((window - flood_wall) * 1e6));
    double wall = since(start);
    double flood_cpu = cpu_seconds(node.pid) - cpu0;

    // The same node idle for as long.
    double cpu1 = cpu_seconds(node.pid);
    usleep(static_cast<useconds_t>(wall * 1e6));
    double idle_cpu = cpu_seconds(node.pid) - cpu1;

    close(s);
    node_stop(node);
    printf("flood: %zu bytes of IAC DO 24, taken and answered in %.2f s\n", sent, flood_wall);
    printf("node CPU, %.1f s from the flood's start: %.3f s (%.1f %% of one core)\n", wall,
           flood_cpu, 100.0 * flood_cpu / wall);
    printf("node CPU, %.1f s idle:                 %.3f s (%.1f %% of one core)\n", wall,
           idle_cpu, 100.0 * idle_cpu / wall);
    if (idle_cpu > 0) printf("ratio flood / idle: %.1f\n", flood_cpu / idle_cpu);
    printf("option answers drawn: %d\n", answers(got));
    printf("node answered afterwards: %s\n", responsive ? "yes" : "NO");
    return responsive ? 0 : 1;
}
