// Settings of the five operator consoles: one set of defaults and a copy per
// console, filled from the CONSOLE blocks and the top-level console keywords.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "base/util.h"
#include "console/win.h"

struct ConsoleConfig {
    WindowLayout caption;  // caption line
    WindowLayout main;     // scrolling main window
    WindowLayout command;  // one-line command window
    WindowLayout keyline;  // key line
    int32_t tx_colour, rx_colour, echo_colour, prompt_colour, action_colour, warn_colour,
        caption_colour;
    char call[10];
    uint16_t monitor_mask;
    uint32_t monitor_ports;
    int32_t language;
};

constexpr int CONSOLE_MAX = 5;
extern ConsoleConfig g_con_defaults;
extern ConsoleConfig g_con_config[CONSOLE_MAX];
// BELL: bit h set = the bell may sound in hour h. The hours the bell check
// reads (util_bell_hour), so the BELL keyword and command reach it.
inline uint32_t& g_bell_mask = g_bell_hours;
extern const ConfigKeyword g_console_table[]; // 21 rows
// The top-level keywords of the consoles (console_cfg_rows.cpp).
struct CfgMainRow;
extern const CfgMainRow g_console_cfg_rows[];

// Factory defaults into g_con_defaults and all five copies; bell hours 8..22.
void con_config_reset();
// Copies the defaults to all five consoles.
void con_config_copy_defaults();
// One CONSOLE keyword: 0, 1 (ENDCONSOLE) or -1 with the error text set.
int con_keyword(ConsoleConfig* config, const char* keyword, const char* value);
// "ALL" -1, "NONE" 0, "#hex" the mask, else a list of port numbers.
uint32_t con_parse_mports(const char* text);
// Fits the window rows to a screen of the given height, and the right edges
// to the given width.
void con_config_fit_rows(ConsoleConfig* config, int rows);
void con_config_fit_cols(ConsoleConfig* config, int cols);
// List of hours 0..23 and ranges ("8-22", "1,3", "*") to a mask; -1 when a
// number lies outside 0..23 or a word is not a number.
int64_t con_hours_mask(const char* list);
