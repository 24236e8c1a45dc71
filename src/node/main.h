// Program entry, start-up, the main loop and shutdown. The process-wide state
// every module may read is in base/runtime.h.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/runtime.h"

int qn_main(int argc, char** argv);
int main_init();
int main_run();
void main_fatal(const char* text);
void main_tick();
void main_yield();
void main_shutdown();
int main_stop(int code);
void main_cleanup();
void main_parse_args(int argc, char** argv);
// Start-up steps after the file is read (each returns 0 or a negative code
// after main_fatal) and the name of the configuration file being read.
int main_init_settings();
int main_init_modules();
// Registers the services of the upper layers that NET/ROM calls.
void nr_hooks_install();
int main_init_pages();
const char* main_cfg_name();
// Files of passwords the working directory holds, readable by the node's own
// user only: a copy that others may read (an example copied, a file the
// sysop wrote) is narrowed at start, and the log says so.
void main_narrow_secrets();
bool main_loop_running();
// The wait between two passes of the loop: until a watched descriptor is
// ready or the next timer (or uptime second) is due; no longer than 10 ms
// while something has work that neither reports (main_work_pending), and
// none at all then when the passes since the last wait received bytes.
void main_wait();
int64_t main_wait_us(uint32_t now_ms);
bool main_work_pending();

// Node commands owned here (rows of the node command table).
int cmd_exit(CmdCtx& ctx, int argc, char** argv);
int cmd_restart(CmdCtx& ctx, int argc, char** argv);
int cmd_reboot(CmdCtx& ctx, int argc, char** argv);
