// Cooperative processes: named jobs called on every pass of the main loop
// until they stop themselves or are stopped, and the START catalogue.
#pragma once
#include <cstdint>
#include "base/command.h"

using ProcTick = void (*)(void* user);
using ProcStop = void (*)(void* user);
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
Process* proc_find(const char* name);
int proc_kill(const char* name);
void proc_poll();
void proc_stop_all();
int proc_add_starter(const char* name, ProcStart start, const char* description);

// Node commands START and STOP.
int cmd_start(CmdCtx& ctx, int argc, char** argv);
int cmd_stop(CmdCtx& ctx, int argc, char** argv);
