#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

volatile unsigned char g_sigint_flag;
volatile unsigned char g_sigterm_flag;

namespace {
bool s_interactive;

void on_signal(int sig) {
    // Only flags: the run loop acts on them between ticks.
    if (sig == SIGINT && s_interactive)
        g_sigint_flag = 1;
    else
        g_sigterm_flag = 1;
}
} // namespace

void plat_signals_install(bool interactive) {
    s_interactive = interactive;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: an idle poll() returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A hang-up (the session the node was started from has gone) ends the
    // node in order like SIGTERM, saving what it saves; the default action
    // would end it at once. An interactive console has its own handler,
    // which also restores the terminal.
    if (!interactive) sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool plat_stdin_is_tty() {
    return isatty(STDIN_FILENO) == 1;
}
bool plat_stdout_is_tty() {
    return isatty(STDOUT_FILENO) == 1;
}

int plat_getchar_wait() {
    std::fflush(stdout);
    unsigned char c = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1; // end of input or error
    }
}

int plat_key_poll() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return -1;
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return -1;
    return c;
}

const char* plat_env(const char* name) {
    return name ? std::getenv(name) : nullptr;
}

bool plat_is_executable(const char* path) {
    return path && *path && access(path, X_OK) == 0;
}

int plat_cloexec_all() {
    // Every descriptor above the standard three: sockets, log files, serial
    // lines. /proc/self/fd lists exactly the open ones.
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int dfd = dirfd(d);
    int marked = 0;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd <= 2 || fd == dfd) continue;
        int fl = fcntl(static_cast<int>(fd), F_GETFD);
        if (fl >= 0 && fcntl(static_cast<int>(fd), F_SETFD, fl | FD_CLOEXEC) == 0) marked++;
    }
    closedir(d);
    return marked;
}

int plat_exec_self(const char* program) {
    plat_cloexec_all();
    std::fflush(nullptr);
    char path[512];
    if (std::strchr(program, '/'))
        std::snprintf(path, sizeof path, "%s", program);
    else
        std::snprintf(path, sizeof path, "./%s", program);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execv(path, argv);
    return -errno;
}
