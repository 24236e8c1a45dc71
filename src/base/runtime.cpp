// The process-wide state of the running node.
#include "base/runtime.h"

#include "platform/platform.h"

uint8_t g_quit_code;
uint8_t g_configured;
uint8_t g_startup_flag;
uint8_t g_cfg_reading;
int g_cfg_line_number;
char g_cfg_line[256];
char g_fatal_text[256];
uint32_t g_mode = 0xFFFF;
uint8_t g_load_nodes = 1, g_save_nodes = 1;
uint16_t g_tick_passes;
const char* g_program_path = PROGRAM_NAME;
time_t g_node_time;

time_t node_time_now() {
    return g_node_time ? g_node_time : plat_time_now();
}
