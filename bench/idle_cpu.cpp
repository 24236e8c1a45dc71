// Idle cost of a running node: starts qnwin with the example configuration
// (one port) in a temporary directory, standard input not a terminal, lets
// it settle, then reads its CPU time (/proc schedstat, nanoseconds) and its
// voluntary context switches (how often it woke) over two idle spans: the
// host quiet, and the host busy with another program's ICMP. That program
// sends UDP datagrams to a closed port of loopback (their port unreachables
// reach every raw ICMP socket of the host) and pings loopback (requests and
// replies alike), some 150 ICMP messages a second that are none of the
// node's business. The reference in the same run is a process that does
// nothing but wait in poll() for a descriptor that never becomes ready: the
// floor for a program that sleeps until work comes.
//
//   build-rel/bench/bench_idle_cpu [source dir] [ms per span] [rounds]
//
// QNWIN in the environment names another qnwin to measure; QNWIN_BEFORE a
// second one (the build before a change), measured in the same run, the
// two taking turns at going first. Pinging needs a raw ICMP socket (root);
// so does the node's own host ICMP socket. The figures are medians over the
// rounds; the load average is printed, since the machine may be shared.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "node_proc.h"
#include "platform/platform.h"

namespace {
// Voluntary context switches of a process so far, or -1.
long wakes(pid_t pid) {
    FILE* f = nodeproc::proc_file(pid, "status");
    if (!f) return -1;
    char line[256];
    long n = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    fclose(f);
    return n;
}

struct Idle {
    double cpu_s;
    long wakes;
};

// CPU seconds and wakes of pid over ms of idling.
Idle measure(pid_t pid, int ms) {
    double c0 = nodeproc::cpu_seconds_fine(pid);
    long w0 = wakes(pid);
    plat_sleep_ms(ms);
    return Idle{nodeproc::cpu_seconds_fine(pid) - c0, wakes(pid) - w0};
}

// A child blocked in poll() on the read end of a pipe nobody writes to.
pid_t blocked_loop() {
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[1]);
        pollfd p{fd[0], POLLIN, 0};
        for (;;)
            poll(&p, 1, -1);
    }
    close(fd[0]);
    return pid;
}

uint16_t checksum(const uint8_t* p, int n) {
    uint32_t sum = 0;
    for (int i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Another program of the host: every 20 ms a datagram to a closed UDP port
// of loopback and a ping of loopback (when a raw ICMP socket can be had).
pid_t other_program(bool* pings) {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof closed;
    // A port nothing listens on: the one just taken and given back.
    bind(probe, reinterpret_cast<sockaddr*>(&closed), sizeof closed);
    getsockname(probe, reinterpret_cast<sockaddr*>(&closed), &len);
    close(probe);
    int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    *pings = raw >= 0;
    pid_t pid = fork();
    if (pid != 0) {
        if (raw >= 0) close(raw);
        return pid;
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint16_t seq = 0;; seq++) {
        sendto(udp, "Q1ABC", 5, 0, reinterpret_cast<sockaddr*>(&closed), sizeof closed);
        if (raw >= 0) {
            uint8_t echo[16] = {ICMP_ECHO,
                                0,
                                0,
                                0,
                                0x51,
                                0x31,
                                static_cast<uint8_t>(seq >> 8),
                                static_cast<uint8_t>(seq)};
            uint16_t sum = checksum(echo, sizeof echo);
            echo[2] = static_cast<uint8_t>(sum >> 8);
            echo[3] = static_cast<uint8_t>(sum);
            sendto(raw, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&lo), sizeof lo);
            uint8_t in[256];
            while (recv(raw, in, sizeof in, MSG_DONTWAIT) > 0) {
            }
        }
        usleep(20000);
    }
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Round {
    Idle quiet, busy;
};

// One node of the given build: its quiet span, then its span beside the
// other program.
bool node_round(const char* qnwin, const char* source, int ms, Round* out) {
    char dir[] = "/tmp/qnbenchXXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string cmd = std::string("cp -r ") + source + "/examples/node/. " + dir +
                      " && sed -i 's/^TELNETPORT.*/TELNETPORT 23 0/; s/^HTTPPORT.*/HTTPPORT 80 0/'"
                      " " +
                      dir + "/QUARNEL.CFG";
    if (std::system(cmd.c_str()) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(qnwin, "qnwin", static_cast<char*>(nullptr));
        _exit(127);
    }
    plat_sleep_ms(2000); // start-up is not idling
    out->quiet = measure(pid, ms);
    bool pings = false;
    pid_t other = other_program(&pings);
    plat_sleep_ms(200);
    out->busy = measure(pid, ms);
    stop(other);
    stop(pid);
    std::system((std::string("rm -rf ") + dir).c_str());
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* name, const Idle& i, double wall) {
    std::printf("%-26s %.4f s CPU in %.1f s = %6.3f %%  %7.1f wakes/s\n", name, i.cpu_s, wall,
                100.0 * i.cpu_s / wall, static_cast<double>(i.wakes) / wall);
}

struct Build {
    const char* name;
    const char* path;
    std::vector<Round> rounds;
};

void summary(const char* name, const std::vector<Round>& rounds, double wall) {
    for (int busy = 0; busy < 2; busy++) {
        std::vector<double> cpu, w;
        for (const Round& r : rounds) {
            const Idle& i = busy ? r.busy : r.quiet;
            cpu.push_back(i.cpu_s);
            w.push_back(static_cast<double>(i.wakes));
        }
        std::printf("%-8s host %-5s median %6.3f %% of a core, %7.1f wakes/s\n", name,
                    busy ? "busy" : "quiet", 100.0 * median(cpu) / wall, median(w) / wall);
    }
}
} // namespace

int main(int argc, char** argv) {
    const char* source = argc > 1 ? argv[1] : QN_SOURCE_DIR;
    int idle_ms = argc > 2 ? std::atoi(argv[2]) : 10000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    std::vector<Build> builds;
    builds.push_back({"node", std::getenv("QNWIN") ? std::getenv("QNWIN") : QNWIN_PATH, {}});
    if (std::getenv("QNWIN_BEFORE")) builds.push_back({"before", std::getenv("QNWIN_BEFORE"), {}});
    double wall = idle_ms / 1000.0;
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("spans of %.1f s, %d rounds; load average %.1f %.1f %.1f\n", wall, rounds, load[0],
                load[1], load[2]);
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < builds.size(); k++) {
            Build& b = builds[(k + static_cast<size_t>(r)) % builds.size()];
            Round one{};
            if (!node_round(b.path, source, idle_ms, &one)) return 1;
            b.rounds.push_back(one);
            char label[64];
            std::snprintf(label, sizeof label, "%s %d, host quiet", b.name, r + 1);
            print(label, one.quiet, wall);
            std::snprintf(label, sizeof label, "%s %d, host busy", b.name, r + 1);
            print(label, one.busy, wall);
        }
    }
    pid_t ref = blocked_loop();
    plat_sleep_ms(200);
    Idle blocked = measure(ref, idle_ms);
    bool pings = false;
    pid_t other = other_program(&pings);
    plat_sleep_ms(200);
    Idle blocked_busy = measure(ref, idle_ms);
    stop(other);
    stop(ref);
    print("loop blocked in poll()", blocked, wall);
    print("the same, host busy", blocked_busy, wall);
    if (!pings) std::printf("(no raw ICMP socket: the other program sent no pings)\n");
    for (const Build& b : builds)
        summary(b.name, b.rounds, wall);
    getloadavg(load, 3);
    std::printf("load average at the end %.1f %.1f %.1f (clock tick %ld Hz)\n", load[0], load[1],
                load[2], sysconf(_SC_CLK_TCK));
    return 0;
}
