// Idle CPU of a running node: starts qnwin with the example configuration in
// a temporary directory (standard input not a terminal), lets it idle for
// 10 s and reads the child's CPU time with getrusage. Prints the CPU share
// and, for comparison, the share a loop without the early-waking poll would
// cost: a 10 ms sleep per pass is the floor either way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// A pass of the bare loop: 10 ms wait, nothing else.
double bare_loop_cpu(int ms_total) {
    rusage a{}, b{};
    getrusage(RUSAGE_SELF, &a);
    for (int i = 0; i < ms_total / 10; i++)
        plat_wait(10);
    getrusage(RUSAGE_SELF, &b);
    return seconds(b.ru_utime) + seconds(b.ru_stime) - seconds(a.ru_utime) - seconds(a.ru_stime);
}
} // namespace

int main(int argc, char** argv) {
    const char* source = argc > 1 ? argv[1] : QN_SOURCE_DIR;
    int idle_ms = argc > 2 ? std::atoi(argv[2]) : 10000;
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
        execl(QNWIN_PATH, "qnwin", static_cast<char*>(nullptr));
        _exit(127);
    }
    plat_sleep_ms(idle_ms);
    kill(pid, SIGTERM);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double node_cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    double bare_cpu = bare_loop_cpu(idle_ms);
    double wall = idle_ms / 1000.0;
    std::printf("node idle:      %.3f s CPU in %.1f s = %.2f %%\n", node_cpu, wall,
                100.0 * node_cpu / wall);
    std::printf("bare 10ms loop: %.3f s CPU in %.1f s = %.2f %%\n", bare_cpu, wall,
                100.0 * bare_cpu / wall);
    if (bare_cpu > 0) std::printf("ratio node / bare loop: %.1f\n", node_cpu / bare_cpu);
    std::printf("exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
