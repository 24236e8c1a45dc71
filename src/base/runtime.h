// Process-wide state of the running node that every layer may read: the
// program's identity, the quit request, the start-up phase, the configuration
// line being read, the MODE word and the node's clock in seconds. The node
// layer (start-up, main loop, housekeeping) writes it.
#pragma once
#include <cstdint>
#include <ctime>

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

extern time_t g_node_time; // the node's current time, seconds

// The node's time as the loop last read it (once a second), or the clock
// before the loop runs: for the stamps that frames and lines get, where a
// clock read for each would cost more than the stamp's precision is worth.
time_t node_time_now();
