// Idle cost of a running node: starts qnwin with the example configuration
// (one port) in a temporary directory, standard input not a terminal, lets
// it settle, then reads its CPU time and its voluntary context switches (how
// often it woke) from /proc over the idle span. The reference in the same
// run is a process that does nothing but wait in poll() for a descriptor
// that never becomes ready: the floor for a program that sleeps until work
// comes. QNWIN in the environment names another qnwin to measure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    double c0 = nodeproc::cpu_seconds(pid);
    long w0 = wakes(pid);
    plat_sleep_ms(ms);
    return Idle{nodeproc::cpu_seconds(pid) - c0, wakes(pid) - w0};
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

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void print(const char* name, const Idle& i, double wall) {
    std::printf("%-22s %.3f s CPU in %.1f s = %6.3f %%  %7.1f wakes/s\n", name, i.cpu_s, wall,
                100.0 * i.cpu_s / wall, static_cast<double>(i.wakes) / wall);
}
} // namespace

int main(int argc, char** argv) {
    const char* source = argc > 1 ? argv[1] : QN_SOURCE_DIR;
    int idle_ms = argc > 2 ? std::atoi(argv[2]) : 10000;
    const char* qnwin = std::getenv("QNWIN") ? std::getenv("QNWIN") : QNWIN_PATH;
    char dir[] = "/tmp/qnbenchXXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cmd = std::string("cp -r ") + source + "/examples/node/. " + dir +
                      " && sed -i 's/^TELNETPORT.*/TELNETPORT 23 0/; s/^HTTPPORT.*/HTTPPORT 80 0/'"
                      " " +
                      dir + "/QUARNEL.CFG";
    if (std::system(cmd.c_str()) != 0) return 1;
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
    Idle node = measure(pid, idle_ms);
    stop(pid);
    pid_t ref = blocked_loop();
    plat_sleep_ms(200);
    Idle blocked = measure(ref, idle_ms);
    stop(ref);
    double wall = idle_ms / 1000.0;
    print("node idle", node, wall);
    print("loop blocked in poll()", blocked, wall);
    std::printf("difference: %.3f %% of a core, %.1f wakes/s (clock tick %ld Hz)\n",
                100.0 * (node.cpu_s - blocked.cpu_s) / wall,
                static_cast<double>(node.wakes - blocked.wakes) / wall, sysconf(_SC_CLK_TCK));
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
