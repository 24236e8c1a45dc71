// The node's own top-level keywords of QUARNEL.CFG: its calls, position and
// mode, the text blocks, node events, and the keywords kept only so that old
// files still read.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "node/node_cfg_rows.h"

namespace {

int set_nodecall(const char* value) {
    return cfg_set_call(g_nodecall_addr, g_nodecall, value);
}
int set_nodealias(const char* value) {
    return cfg_set_alias(g_nodealias_addr, g_nodealias, value);
}
// MYCALL and MYALIAS are the older names; a node that gives them does not
// run NET/ROM.
int set_mycall(const char* value) {
    g_mode &= ~MODE_NETROM;
    return set_nodecall(value);
}
int set_myalias(const char* value) {
    g_mode &= ~MODE_NETROM;
    return set_nodealias(value);
}

int set_mode(const char* value) {
    g_mode = static_cast<uint32_t>(std::atol(value));
    if (g_mode == 0) {
        std::strcpy(g_nodecall, "NOCALL");
        std::strcpy(g_nodealias, "NOCALL");
    }
    return 0;
}

int set_log(const char* value) {
    g_log_flags = static_cast<uint32_t>(std::atol(value));
    return 0;
}

int set_idletime(const char* value) {
    g_cfg.link_idle_time = g_cfg.sess_idle_time = std::atoi(value);
    return 0;
}

int set_latitude(const char* value) {
    g_latitude = std::atof(value);
    return 0;
}
int set_longitude(const char* value) {
    g_longitude = std::atof(value);
    return 0;
}

int set_locator(const char* value) {
    char loc[9];
    cfg_first_word(loc, 8, value);
    for (char* c = loc; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (std::strlen(loc) == 4) std::strcat(loc, "IL");
    if (!cfg_locator_text_valid(loc)) return util_fail("Invalid Locator");
    std::strcpy(g_locator, loc);
    return 0;
}

// CB: the callsign-area checks of the position are skipped.
int set_cb(const char* value) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
    g_cb = (c == 'y' || c == 't' ||
            (std::isdigit(static_cast<unsigned char>(c)) && std::atoi(value) > 0));
    return 0;
}

// NETMON: "0" switches node events off; "host:port" or a bare host.
int set_netmon(const char* value) {
    if (std::strcmp(value, "0") == 0) {
        g_netmon_port = 0;
        return 0;
    }
    if (std::strlen(value) < 7) return cfg_error_text(CFG_LENGTH);
    const char* colon = std::strrchr(value, ':');
    if (!colon) {
        cfg_first_word(g_netmon_addr, sizeof g_netmon_addr - 1, value);
        return 0;
    }
    char* end = nullptr;
    long port = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end || port < 1 || port > 65535) return cfg_error_text(CFG_INVALID);
    size_t n = static_cast<size_t>(colon - value);
    if (n == 0) return cfg_error_text(CFG_INVALID);
    if (n > sizeof g_netmon_addr - 1) n = sizeof g_netmon_addr - 1;
    std::memcpy(g_netmon_addr, value, n);
    g_netmon_addr[n] = 0;
    g_netmon_port = static_cast<uint16_t>(port);
    return 0;
}

} // namespace

const CfgMainRow g_node_cfg_rows[] = {
    cfg_row_int("altitude", -100, 8000, &g_cfg.altitude),
    cfg_row_text("contact", 5, 127, g_cfg.contact),
    cfg_row_block("ctext", CFG_T_NONE, 0, 0, CFG_CTEXT),
    cfg_row("ctrladdr", CFG_T_HEX, 0, 65535, CfgEffect::IGNORE),
    cfg_row_int("haat", -100, 5000, &g_cfg.haat),
    cfg_row("hostinterrupt", CFG_T_INT, 0, 0, CfgEffect::REFUSE),
    cfg_row_handler("idletime", CFG_T_INT, 0, 9999, set_idletime),
    cfg_row_block("idtext", CFG_T_NONE, 0, 0, CFG_IDTEXT),
    cfg_row_block("infotext", CFG_T_NONE, 0, 0, CFG_INFOTEXT),
    cfg_row_handler("latitude", CFG_T_DECIMAL, -90, 90, set_latitude),
    cfg_row_handler("Locator", CFG_T_TEXT, 4, 8, set_locator),
    cfg_row_handler("log", CFG_T_INT, 0, 65535, set_log),
    cfg_row_handler("longitude", CFG_T_DECIMAL, -180, 180, set_longitude),
    cfg_row("lowmem", CFG_T_INT, 0, 2147483647, CfgEffect::IGNORE),
    cfg_row_handler("mode", CFG_T_INT, 0, 65535, set_mode),
    cfg_row_handler("myalias", CFG_T_TEXT, 2, 6, set_myalias),
    cfg_row_handler("mycall", CFG_T_CALL, 2, 9, set_mycall),
    cfg_row_alias("nodealias", g_nodealias, g_nodealias_addr),
    cfg_row_call("nodecall", g_nodecall, g_nodecall_addr),
    cfg_row_text("qth", 1, 32, g_cfg.qth),
    cfg_row_block("routes", CFG_T_NONE, 0, 0, CFG_ROUTES),
    cfg_row("watchaddr", CFG_T_HEX, 0, 65535, CfgEffect::IGNORE),
    cfg_row("watchdog", CFG_T_INT, 0, 65535, CfgEffect::IGNORE),
    cfg_row_handler("cb", CFG_T_YESNO, 0, 255, set_cb),
    cfg_row("ExitOnError", CFG_T_YESNO, 0, 255, CfgEffect::IGNORE),
    cfg_row_int("Preference", 0, 4, &g_cfg.preference),
    cfg_row_handler("NetMon", CFG_T_TEXT, 1, 127, set_netmon),
    {},
};
