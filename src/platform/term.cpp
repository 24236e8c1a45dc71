#include "platform/term.h"

#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
termios s_saved;
// Written from signal handlers too, so plain flags a handler may read.
volatile sig_atomic_t s_active;
volatile sig_atomic_t s_resized;
bool s_atexit_done;

constexpr const char k_enter[] = "\033[?1049h\033[?7l\033[?25l\033[0m\033[2J";
constexpr const char k_leave[] = "\033[0m\033[?7h\033[?25h\033[?1049l";

// Handlers that ran before ours (the node's own SIGINT/SIGTERM flags are set
// with sigaction elsewhere; these are the fatal ones).
struct sigaction s_old_fatal[4];
constexpr int k_fatal[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
struct sigaction s_old_hup;

void write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) continue; // a terminal that is briefly full
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Only async-signal-safe calls: write and tcsetattr.
void restore() {
    if (!s_active) return;
    s_active = 0;
    write_all(k_leave, sizeof k_leave - 1);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_saved);
}

void on_fatal(int sig) {
    restore();
    for (int i = 0; i < 4; i++)
        if (k_fatal[i] == sig) sigaction(sig, &s_old_fatal[i], nullptr);
    raise(sig);
}

void on_hangup(int) {
    // The terminal has gone: nobody can answer a dialog, so the node ends
    // in order as for SIGTERM.
    restore();
    g_sigterm_flag = 1;
}

void on_winch(int) {
    s_resized = 1;
}

void install_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND;
    for (int i = 0; i < 4; i++)
        sigaction(k_fatal[i], &sa, &s_old_fatal[i]);
    sa.sa_flags = 0;
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, &s_old_hup);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
}

void at_exit() {
    restore();
}
} // namespace

bool plat_term_open() {
    if (s_active) return true;
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return false;
    if (tcgetattr(STDIN_FILENO, &s_saved) < 0) return false;
    termios raw = s_saved;
    // Keys arrive byte by byte without echo; Ctrl-C, Ctrl-S and Ctrl-Z are
    // keys too (the console turns Ctrl-C into its exit dialog). Output
    // keeps its processing so that plain lines printed after the console
    // ends still start at the left edge.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) < 0) return false;
    s_active = 1;
    if (!s_atexit_done) {
        std::atexit(at_exit);
        s_atexit_done = true;
    }
    install_handlers();
    write_all(k_enter, sizeof k_enter - 1);
    return true;
}

void plat_term_close() {
    restore();
}

bool plat_term_active() {
    return s_active != 0;
}

int plat_term_read(uint8_t* buffer, int size) {
    if (!s_active || !buffer || size <= 0) return 0;
    ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        // VMIN 0: no byte waiting reads as 0 as well. A terminal that has
        // gone is told apart by its status.
        termios t;
        return tcgetattr(STDIN_FILENO, &t) < 0 ? -1 : 0;
    }
    if (errno == EINTR || errno == EAGAIN) return 0;
    return -1;
}

void plat_term_write(const char* data, int length) {
    if (!s_active || !data || length <= 0) return;
    write_all(data, static_cast<size_t>(length));
}

bool plat_term_size(int* columns, int* rows) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) < 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    if (columns) *columns = ws.ws_col;
    if (rows) *rows = ws.ws_row;
    return true;
}

bool plat_term_resized() {
    if (!s_resized) return false;
    s_resized = 0;
    return true;
}

int plat_term_input_fd() {
    return s_active ? STDIN_FILENO : -1;
}
