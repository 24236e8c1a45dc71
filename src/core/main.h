// Program entry, start-up, the main loop and shutdown: the process-wide state
// every module may read.
#pragma once
#include <cstdint>

constexpr const char* PROGRAM_NAME = "QnWin";
constexpr const char* PROGRAM_VERSION = "504p";
constexpr const char* PROGRAM_DATE = "13/12/25";
constexpr const char* CONFIG_FILE_NAME = "QUARNEL.CFG";

extern uint8_t g_quit_code;      // 0 run, 1 exit, 2 restart, other values exit like 1
extern uint8_t g_configured;     // start-up succeeded
extern uint8_t g_startup_flag;   // fatal-error phase of start-up
extern uint8_t g_cfg_reading;    // QUARNEL.CFG is being read
extern int g_cfg_line_number;    // line being read, 1-based
extern char g_cfg_line[256];     // the configuration line being processed
extern char g_fatal_text[256];   // last fatal start-up error ("errmsg")
extern uint32_t g_mode;          // MODE word
extern uint8_t g_load_nodes, g_save_nodes;
extern uint16_t g_tick_passes;
extern const char* g_program_path; // argv[0]

constexpr uint32_t MODE_NETROM = 0x01, MODE_PMS = 0x02, MODE_IPROUTER = 0x04,
                   MODE_CHAT = 0x08, MODE_LANGUAGES = 0x10;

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
int main_init_pages();
const char* main_cfg_name();
bool main_loop_running();
// Exit confirmation (console): sets the quit code to 1 on "Y".
void main_exit_dialog();

// Node commands owned here (rows of the node command table).
int cmd_exit(int argc, char** argv);
int cmd_restart(int argc, char** argv);
int cmd_reboot(int argc, char** argv);
