// Child processes for operating-system commands: /bin/sh runs the command in
// a process group of its own with standard input from /dev/null and both
// output streams into one pipe. The caller polls; nothing here blocks except
// the reap after a kill, which cannot wait long.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_child_spawn_shell(const char* command, int* out_fd) {
    if (!command || !out_fd) return -EINVAL;
    int fds[2];
    if (pipe(fds) < 0) return -errno;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return -e;
    }
    if (pid == 0) {
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        plat_cloexec_all();
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid); // also here, so a kill right after the fork finds the group
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    *out_fd = fds[0];
    return pid;
}

int plat_child_read(int fd, void* buffer, int size) {
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(size));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}

void plat_child_close(int fd) {
    if (fd >= 0) close(fd);
}

int plat_child_reap(int pid, int* exit_code) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return 0;
    if (r != pid) { // already reaped or not ours: nothing left to wait for
        if (exit_code) *exit_code = -1;
        return 1;
    }
    if (exit_code) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return 1;
}

void plat_child_kill(int pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
