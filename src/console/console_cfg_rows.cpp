// The top-level keywords of the consoles: screen size, bell hours, the
// default language, and the colour keywords that belong in CONSOLE blocks.
#include <cstdlib>

#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/settings.h"
#include "console/console.h"
#include "console/console_settings.h"

namespace {

// BELL: hours 0..31 as numbers and ranges; anything outside is refused.
int set_bell(const char* value) {
    int64_t mask = con_hours_mask(value);
    if (mask < 0) return cfg_error_text(CFG_RANGE);
    if (mask == 0) return cfg_error_text(CFG_INVALID);
    g_bell_mask = static_cast<uint32_t>(mask);
    return 0;
}

int set_cols(const char* value) {
    g_cols = std::atoi(value);
    con_config_fit_cols(&g_con_defaults, g_cols);
    con_config_copy_defaults();
    return 0;
}

// ROWS: the console screen takes the height at once, and the windows of
// the consoles are fitted to it.
int set_rows(const char* value) {
    g_rows = std::atoi(value);
    con_screen_setup(g_rows);
    con_config_fit_rows(&g_con_defaults, g_rows);
    con_config_copy_defaults();
    return 0;
}

// DEFAULTLANG: the language of new sessions and of every console.
int set_default_language(const char* value) {
    int lang = std::atoi(value);
    g_cfg.default_lang = lang;
    g_con_defaults.language = lang;
    for (ConsoleConfig& c : g_con_config)
        c.language = lang;
    return 0;
}

} // namespace

const CfgMainRow g_console_cfg_rows[] = {
    cfg_row("actioncolor", CFG_T_COLOUR, 0, 15, CfgEffect::REFUSE),
    cfg_row_handler("bell", CFG_T_TEXT, 1, 127, set_bell),
    cfg_row_int("bootwin", 1, 12, &g_bootwin),
    cfg_row_handler("cols", CFG_T_INT, 80, 160, set_cols),
    cfg_row_block("console", CFG_T_INT, 1, 5, CFG_CONSOLE),
    cfg_row_handler("defaultlang", CFG_T_INT, 0, CFG_LANGUAGE_COUNT - 1, set_default_language),
    cfg_row_int("numconsoles", 0, 5, &g_numconsoles),
    cfg_row("promptcolor", CFG_T_COLOUR, 0, 15, CfgEffect::REFUSE),
    cfg_row_handler("rows", CFG_T_INT, 25, 160, set_rows),
    cfg_row("saver", CFG_T_INT, 0, 65535, CfgEffect::IGNORE),
    cfg_row("textcolor", CFG_T_COLOUR, 0, 15, CfgEffect::REFUSE),
    cfg_row("warncolor", CFG_T_COLOUR, 0, 15, CfgEffect::REFUSE),
    {},
};
