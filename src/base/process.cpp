#include "base/process.h"
#include "base/command.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/runtime.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"

Process* g_processes;
ProcessStarter* g_proc_starters;

// The successor proc_poll will call next. proc_kill moves it on when it
// frees that very process, so a tick function may kill any process.
static Process* s_poll_next;

static void trace(const char* what, const char* name) {
    if (g_log_flags & LOGF_SERVICES) log_printf(LOG_PROC, LVL_DEBUG, "%s %s", what, name);
}

Process* proc_find(const char* name) {
    if (!name) return nullptr;
    for (Process* p = g_processes; p; p = p->next)
        if (strcasecmp(p->name, name) == 0) return p;
    return nullptr;
}

int proc_register(const char* name, ProcTick tick, void* user, ProcStop stop) {
    if (!name || !*name || strlen(name) > PROC_NAME_MAX) return -1;
    if (proc_find(name)) return -1;
    Process* p = mem_new<Process>();
    if (!p) return -1;
    snprintf(p->name, sizeof p->name, "%s", name);
    p->tick = tick;
    p->stop = stop;
    p->user = user;
    p->start_time = static_cast<int32_t>(g_node_time);
    list_append(&g_processes, p);
    trace("PB", p->name);
    return 0;
}

int proc_register_sleeper(const char* name, ProcTick tick, void* user, ProcStop stop,
                          ProcBusy busy) {
    if (proc_register(name, tick, user, stop) < 0) return -1;
    Process* p = proc_find(name);
    p->sleeps = true;
    p->busy = busy;
    return 0;
}

bool proc_wants_passes() {
    for (Process* p = g_processes; p; p = p->next)
        if (!p->sleeps || (p->busy && p->busy(p->user))) return true;
    return false;
}

static void unlink_process(Process* p) {
    if (p == s_poll_next) s_poll_next = p->next;
    list_remove(&g_processes, p);
    p->prev = p->next = nullptr;
}

// The process is off the list before its stop function runs, so the stop
// function may look for it, kill it again or kill others without harm.
static void end_process(Process* p) {
    unlink_process(p);
    trace("PE", p->name);
    if (p->stop) p->stop(p->user);
    mem_free(p);
}

int proc_kill(const char* name) {
    Process* p = proc_find(name);
    if (!p) return -1;
    end_process(p);
    return 0;
}

void proc_poll() {
    Process* saved = s_poll_next; // a nested poll must not lose the outer place
    Process* p = g_processes;
    while (p) {
        s_poll_next = p->next;
        if (p->tick) p->tick(p->user);
        p = s_poll_next;
    }
    s_poll_next = saved;
}

void proc_stop_all() {
    while (g_processes)
        end_process(g_processes);
    list_free_all(&g_proc_starters);
}

int proc_add_starter(const char* name, ProcStart start, const char* description) {
    ProcessStarter* s = mem_new<ProcessStarter>();
    if (!s) return -1;
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    snprintf(s->description, sizeof s->description, "%s", description ? description : "");
    s->start = start;
    list_append(&g_proc_starters, s);
    return 0;
}

int cmd_start(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return 0;
    const char* word = argv[1];
    if (strcmp(word, "*") == 0) {
        txt_printf(ctx.out, TXT_SUBCOMMANDS);
        out_putc(ctx.out, '\r');
        for (ProcessStarter* s = g_proc_starters; s; s = s->next)
            out_printf(ctx.out, "  %-10s %s\r", s->name, s->description);
        return 0;
    }
    size_t n = strlen(word);
    for (ProcessStarter* s = g_proc_starters; s; s = s->next) {
        if (strncasecmp(s->name, word, n) == 0) {
            if (s->start) s->start(ctx.out, argc - 2, argv + 2);
            return 0;
        }
    }
    out_puts_colour(ctx.out, COL_ERROR, "No such process!\r");
    return 0;
}

int cmd_stop(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) {
        out_puts_colour(ctx.out, COL_PROMPT, "Processes:\r\r");
        out_puts_colour(ctx.out, COL_HEADING, "  Start time   Name\r");
        for (Process* p = g_processes; p; p = p->next)
            out_printf(ctx.out, "  %s  %s\r", util_fmt_ddmm_hhmm(p->start_time), p->name);
        txt_printf(ctx.out, TXT_END_OF_LIST);
        return 0;
    }
    if (proc_kill(argv[1]) == 0)
        out_printf_colour(ctx.out, COL_INFO, "%s stopped\r", argv[1]);
    else
        out_puts_colour(ctx.out, COL_ERROR, "No such process!\r");
    return 0;
}
