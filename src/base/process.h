// Cooperative processes: named jobs called on every pass of the main loop
// until they stop themselves or are stopped, and the START catalogue.
// A process holds the loop to short passes (it polls) unless it was
// registered with a test that says when it needs no pass of its own.
#pragma once
#include <cstdint>
#include "base/command.h"

using ProcTick = void (*)(void* user);
using ProcStop = void (*)(void* user);
// True while the process needs passes of its own: something it waits for
// wakes neither the loop's wait (input or room on a watched descriptor, the
// node's own stack) nor comes with a timer or the uptime second.
using ProcBusy = bool (*)(void* user);
// A START entry: the words after its name; what it says goes to os.
using ProcStart = int (*)(Out* os, int argc, char** argv);

constexpr int PROC_NAME_MAX = 23;

struct Process {
    Process* prev;
    Process* next;
    char name[PROC_NAME_MAX + 1];
    ProcTick tick;
    ProcStop stop;
    void* user;
    int32_t start_time; // node time, seconds
    bool sleeps;        // may let the loop sleep: see busy
    ProcBusy busy;      // with sleeps: asked before each wait; null, never busy
};

struct ProcessStarter {
    ProcessStarter* prev;
    ProcessStarter* next;
    char name[9];
    char description[40];
    ProcStart start;
};

extern Process* g_processes;
extern ProcessStarter* g_proc_starters;

// 0, or -1 when the name is taken (case ignored), too long or memory is short.
int proc_register(const char* name, ProcTick tick, void* user, ProcStop stop);
// The same for a process that needs no pass of its own while busy(user)
// says false (busy null: never). It is still ticked on every pass the loop
// makes for another reason, and the loop makes one at least every uptime
// second; so what it waits for must wake the wait or be timed in seconds
// or by a timer.
int proc_register_sleeper(const char* name, ProcTick tick, void* user, ProcStop stop,
                          ProcBusy busy);
// Whether some process needs passes of its own now (the main loop's wait
// is then held short).
bool proc_wants_passes();
Process* proc_find(const char* name);
int proc_kill(const char* name);
void proc_poll();
void proc_stop_all();
int proc_add_starter(const char* name, ProcStart start, const char* description);

// Node commands START and STOP.
int cmd_start(CmdCtx& ctx, int argc, char** argv);
int cmd_stop(CmdCtx& ctx, int argc, char** argv);
