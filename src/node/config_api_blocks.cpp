// Block and keyword lookups of the configuration API.
#include "node/config_api_blocks.h"

#include <initializer_list>
#include <strings.h>

#include "aprs/radio.h"
#include "base/config_rows.h"
#include "console/console_settings.h"
#include "link/iface.h"
#include "link/port_setting.h"

namespace {
const ConfigKeyword* in_table(const ConfigKeyword* table, const char* name) {
    int i = cfg_find(table, name);
    return i >= 0 ? &table[i] : nullptr;
}

const ConfigKeyword* iface_row(const char* name) {
    return in_table(g_iface_table, name);
}
const ConfigKeyword* port_row(const char* name) {
    const PortSetting* s = port_setting_find(name);
    return s && (s->flags & PS_BLOCK) ? &s->key : nullptr;
}
const ConfigKeyword* appl_row(const char* name) {
    return in_table(g_appl_table, name);
}
const ConfigKeyword* console_row(const char* name) {
    return in_table(g_console_table, name);
}
const ConfigKeyword* radio_row(const char* name) {
    return in_table(g_radio_table, name);
}

constexpr CfgApiBlock k_blocks[] = {
    {"INTERFACE", "INTERFACES", iface_row},
    {"PORT", "PORTS", port_row},
    {"APPL", "APPLS", appl_row},
    {"RADIO", "RADIOS", radio_row},
    {"CONSOLE", "CONSOLES", console_row},
};
} // namespace

const CfgApiBlock* cfg_api_block_of_keyword(const char* name) {
    for (const CfgApiBlock& b : k_blocks)
        if (name && strcasecmp(b.keyword, name) == 0) return &b;
    return nullptr;
}

const CfgApiBlock* cfg_api_block_of_array(const char* name) {
    for (const CfgApiBlock& b : k_blocks)
        if (name && strcasecmp(b.array, name) == 0) return &b;
    return nullptr;
}

bool cfg_api_text_block(const char* name) {
    for (const char* t : {"CTEXT", "INFOTEXT", "IDTEXT", "ROUTES"})
        if (name && strcasecmp(t, name) == 0) return true;
    return false;
}

const ConfigKeyword* cfg_api_console_row(const char* name) {
    return console_row(name);
}

int cfg_api_top_type(const char* name) {
    const CfgMainRow* row = cfg_main_find(name);
    if (row) return row->type;
    const ConfigKeyword* c = in_table(g_console_table, name);
    return c ? c->type : -1;
}
