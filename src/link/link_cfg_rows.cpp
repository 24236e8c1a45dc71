// The top-level keywords of the link layer: connect-text flags, excluded
// stations, the ID beacon interval, the INTERFACE and PORT blocks, link
// limits and the UI flood and trace aliases.
#include <cstdlib>

#include "base/config_rows.h"
#include "base/settings.h"
#include "link/ax25.h"

namespace {

int set_exclude(const char* value) {
    return cfg_parse_calls(&g_ax25_exclude, value);
}

int set_t3(const char* value) {
    g_cfg.t3_ms = std::atoi(value) * 1000;
    return 0;
}

} // namespace

const CfgMainRow g_link_cfg_rows[] = {
    cfg_row_int("ctflags", 0, 255, &g_cfg.ct_flags),
    cfg_row_handler("exclude", CFG_T_TEXT, 1, 127, set_exclude),
    cfg_row_int("idinterval", 0, 240, &g_idinterval),
    cfg_row_block("interface", CFG_T_INT, 1, 255, CFG_INTERFACE),
    cfg_row_int("maxlinks", 0, 65535, &g_cfg.max_links),
    cfg_row_int("paclen", 1, 256, &g_cfg.paclen),
    cfg_row_block("port", CFG_T_INT, 1, 255, CFG_PORT),
    cfg_row_handler("T3", CFG_T_INT, 0, 65535, set_t3),
    cfg_row_word("UIflood", 2, 6, g_cfg.uiflood),
    cfg_row_word("UItrace", 2, 6, g_cfg.uitrace),
    {},
};
