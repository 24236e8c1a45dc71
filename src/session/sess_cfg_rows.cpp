// The top-level keywords of sessions: limits, logins, host applications,
// command aliases, callsign proxies and who may connect onwards.
#include <cctype>
#include <cstring>

#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "session/proxy.h"
#include "session/session.h"

namespace {

// COMMAND name expansion: a name and an expansion of at most 80 characters.
int set_command_alias(const char* value) {
    const char* p = value;
    while (*p == ' ')
        p++;
    const char* name_end = p;
    while (*name_end && *name_end != ' ' && *name_end != '\t')
        name_end++;
    const char* exp = name_end;
    while (*exp == ' ' || *exp == '\t')
        exp++;
    size_t exp_len = std::strlen(exp);
    if (name_end == p || exp_len == 0 || exp_len > 80)
        return util_fail("Unrecognised or bad parameter");
    return mbuf_enqueue_copy(&g_command_aliases, p, static_cast<int>(std::strlen(p)) + 1)
               ? 0
               : util_fail("Not enough memory");
}

// PROXY: the entry is made once the interfaces and ports it may name
// exist; a quality out of range stops the reading now.
int set_proxy(const char* value) {
    if (proxy_check_line(value) < 0) return -1;
    return mbuf_enqueue_copy(&g_proxy_lines, value, static_cast<int>(std::strlen(value)) + 1)
               ? 0
               : util_fail("Not enough memory");
}

// ENABLE_LINKED: only its first letter counts (N, A or anything else).
int set_enable_linked(const char* value) {
    g_cfg.enable_linked = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    return 0;
}

} // namespace

const CfgMainRow g_session_cfg_rows[] = {
    cfg_row_block("appl", CFG_T_INT, 1, 8, CFG_APPL),
    cfg_row_int("applqual", 0, 255, &g_cfg.appl_qual),
    cfg_row_handler("command", CFG_T_TEXT, 1, 127, set_command_alias),
    cfg_row_handler("enable_linked", CFG_T_TEXT, 1, 3, set_enable_linked),
    cfg_row_int("LoginFails", 1, 1000, &g_cfg.login_fails),
    cfg_row_int("LoginTime", 0, 3600, &g_cfg.login_time),
    cfg_row_int("maxsessions", 0, 65535, &g_cfg.max_sessions),
    cfg_row_handler("proxy", CFG_T_TEXT, 1, 127, set_proxy),
    cfg_row_int("sesslimit", 0, 65535, &g_cfg.sess_limit),
    {},
};
