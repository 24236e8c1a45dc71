// Operating-system commands (SHELL and "!"): the command runs under /bin/sh
// in a child process whose output comes back through a pipe. The "shell"
// process polls the children on every pass of the main loop, so the node
// never waits for one; a child that outlives the time limit is killed. When
// a child ends its output is shown to the session that started it, if that
// session still exists.
#include <cstring>
#include "base/command.h"

#include "base/mem.h"
#include "base/output.h"
#include "base/process.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "platform/platform.h"
#include "session/command.h"
#include "session/session.h"

namespace {

struct ShellJob {
    int pid;        // 0 = free slot
    int fd;         // read end of the output pipe, -1 once at its end
    uint16_t session;
    uint32_t slot;
    uint32_t started_ms;
    bool ended;     // the child has been reaped
    bool timed_out;
    char* out;      // SHELL_OUTPUT_MAX bytes, null when memory was short
    int len;
};

ShellJob s_jobs[SHELL_JOBS_MAX];

void close_output(ShellJob& j) {
    if (j.fd < 0) return;
    plat_unwatch_fd(j.fd);
    plat_child_close(j.fd);
    j.fd = -1;
}

void job_release(ShellJob& j) {
    close_output(j);
    mem_free(j.out);
    j = ShellJob{};
    j.fd = -1;
}

// Takes what the pipe holds; output beyond SHELL_OUTPUT_MAX is read and
// dropped so that the child never blocks on a full pipe.
void drain(ShellJob& j) {
    char buf[1024];
    while (j.fd >= 0) {
        int n = plat_child_read(j.fd, buf, sizeof buf);
        if (n < 0) return;
        if (n == 0) {
            close_output(j);
            return;
        }
        int take = n < SHELL_OUTPUT_MAX - j.len ? n : SHELL_OUTPUT_MAX - j.len;
        if (take > 0 && j.out) {
            std::memcpy(j.out + j.len, buf, static_cast<size_t>(take));
            j.len += take;
        }
    }
}

// The output as a text file is shown: CR dropped, LF shown as CR, lines
// beginning with ";" skipped.
void show_output(Out* os, const ShellJob& j) {
    bool line_start = true, skipping = false;
    for (int i = 0; i < j.len; i++) {
        char c = j.out[i];
        if (line_start) skipping = c == ';';
        line_start = c == '\n';
        if (c == '\r' || skipping) continue;
        out_putc(os, c == '\n' ? '\r' : static_cast<unsigned char>(c));
    }
}

void finish(ShellJob& j) {
    Session* s = j.session ? sess_find(j.session) : nullptr;
    if (s && s->slot == j.slot && s->kind != KD_DEAD) {
        Out* os = sess_out(s);
        show_output(os, j);
        if (j.timed_out) txt_printf(os, TXT_ABORTED);
        out_flush(os);
    }
    job_release(j);
}

void poll_jobs(void*) {
    cmd_shell_poll();
    // A process wants a pass of the main loop every few milliseconds: once
    // the last job is done it goes, so that the loop sleeps again until
    // I/O or a timer (the next job registers it anew).
    if (cmd_shell_jobs() == 0) proc_kill("shell");
}

void stop_jobs(void*) {
    cmd_shell_stop_all();
}

} // namespace

void cmd_shell_poll() {
    for (ShellJob& j : s_jobs) {
        if (!j.pid) continue;
        drain(j);
        if (!j.ended) j.ended = plat_child_reap(j.pid, nullptr) == 1;
        if (!j.ended && plat_tick_ms() - j.started_ms > SHELL_TIME_LIMIT_S * 1000u) {
            plat_child_kill(j.pid);
            j.ended = true;
            j.timed_out = true;
            drain(j);
            close_output(j); // a grandchild may still hold the pipe: stop reading
        }
        if (j.ended && j.fd < 0) finish(j);
    }
}

void cmd_shell_stop_all() {
    for (ShellJob& j : s_jobs) {
        if (!j.pid) continue;
        if (!j.ended) plat_child_kill(j.pid);
        job_release(j);
    }
    // Nothing left to poll (when the poller is what stops, it is gone
    // already and this finds nothing).
    proc_kill("shell");
}

int cmd_shell_jobs() {
    int n = 0;
    for (const ShellJob& j : s_jobs) n += j.pid != 0;
    return n;
}

bool cmd_shell_running(const Session* s) {
    for (const ShellJob& j : s_jobs)
        if (j.pid && j.session == s->number && j.slot == s->slot) return true;
    return false;
}

// Starts a child for session s (none for a command file: the output is
// then dropped); 0, or -1 after the reason was shown on os.
int cmd_shell_start(Out* os, Session* s, const char* command) {
    if (!command) return -1;
    ShellJob* j = nullptr;
    for (ShellJob& x : s_jobs)
        if (!x.pid && !j) j = &x;
    if (!j || (!proc_find("shell") && proc_register("shell", poll_jobs, nullptr, stop_jobs) < 0)) {
        txt_printf(os, TXT_BUSY);
        return -1;
    }
    int fd = -1;
    int pid = plat_child_spawn_shell(command, &fd);
    if (pid < 0) {
        txt_printf(os, TXT_ERROR_CODE, -pid);
        return -1;
    }
    *j = ShellJob{};
    j->pid = pid;
    j->fd = fd;
    j->session = s ? s->number : 0;
    j->slot = s ? s->slot : 0;
    j->started_ms = plat_tick_ms();
    j->out = static_cast<char*>(mem_alloc(SHELL_OUTPUT_MAX));
    plat_watch_fd(fd);
    return 0;
}

// SH[ell] <cmd> [args...]
int cmd_shell(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return 0;
    char text[CMD_LINE_MAX + 1];
    if (cmd_join_words(text, sizeof text, 1, argc, argv) < 0) {
        txt_printf(ctx.out, TXT_ARGUMENT_LENGTH);
        return 0;
    }
    cmd_shell_start(ctx.out, ctx.caller, text);
    return 0;
}
