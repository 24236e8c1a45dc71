#include "pms/pms_settings.h"

#include <cstdio>

#include "base/config.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "base/util.h"
#include "pms/pms_file.h"

PmsSettings g_pms_cfg;

namespace {
char s_call_base[7] = "";

// The table of PMS.CFG, in the order the file lists them when it is saved.
const ConfigVar k_vars[] = {
    {"AllowKillByPop3", CFG_V_INT, 0, &g_pms_cfg.allow_kill_by_pop3},
    {"AutoRenumber", CFG_V_INT, 0, &g_pms_cfg.auto_renumber},
    {"ErrorReport", CFG_V_INT, 0, &g_pms_cfg.error_report},
    {"ForwardInterval", CFG_V_INT, 0, &g_pms_cfg.forward_interval},
    {"EnableHATEAOS", CFG_V_INT, 0, &g_pms_cfg.enable_hateoas},
    {"FbbUnprotos", CFG_V_INT, 0, &g_pms_cfg.fbb_unprotos},
    {"FwdKickOnRcv", CFG_V_INT, 0, &g_pms_cfg.fwd_kick_on_rcv},
    {"HousekeepInterval", CFG_V_INT, 0, &g_pms_cfg.housekeep_interval},
    {"MaxAgePR", CFG_V_INT, 0, &g_pms_cfg.max_age_pr},
    {"MaxAgePF", CFG_V_INT, 0, &g_pms_cfg.max_age_pf},
    {"MaxAgePU", CFG_V_INT, 0, &g_pms_cfg.max_age_pu},
    {"MaxAgeB", CFG_V_INT, 0, &g_pms_cfg.max_age_b},
    {"MaxAgeMid", CFG_V_INT, 0, &g_pms_cfg.max_age_mid},
    {"MaxFwdFails", CFG_V_INT, 0, &g_pms_cfg.max_fwd_fails},
    {"MaxFwds", CFG_V_INT, 0, &g_pms_cfg.max_fwds},
    {"MaxUnprotos", CFG_V_INT, 0, &g_pms_cfg.max_unprotos},
    {"ReplaceHash", CFG_V_INT, 0, &g_pms_cfg.replace_hash},
    {"SysopCallsign", CFG_V_TEXT, 6, g_pms_cfg.sysop_callsign},
    {"WpFilter", CFG_V_INT, 0, &g_pms_cfg.wp_filter},
    {"WpUpdateTo", CFG_V_LIST, 255, &g_pms_cfg.wp_update_to},
    {nullptr, 0, 0, nullptr},
};
} // namespace

void pms_settings_reset() {
    mbuf_free_chain(&g_pms_cfg.wp_update_to);
    g_pms_cfg = PmsSettings{};
    g_pms_cfg.error_report = 1;
    g_pms_cfg.forward_interval = 900;
    g_pms_cfg.enable_hateoas = 1;
    g_pms_cfg.fwd_kick_on_rcv = 1;
    g_pms_cfg.housekeep_interval = 24;
    g_pms_cfg.max_age_pr = 180;
    g_pms_cfg.max_age_pf = 30;
    g_pms_cfg.max_age_b = 30;
    g_pms_cfg.max_age_mid = 30;
    g_pms_cfg.max_fwd_fails = 3;
    g_pms_cfg.max_fwds = 3;
    g_pms_cfg.max_unprotos = 100;
    s_call_base[0] = 0;
}

void pms_settings_load() {
    char path[PMS_PATH_MAX];
    cfg_read_file(LOG_PMS, pms_sysfile_path(path, sizeof path, "PMS.CFG"), k_vars);
    g_pms_cfg.relay_reverse = g_cfg.pms_type > 2;
    g_pms_cfg.fbb_features = g_cfg.pms_type > 3;
    if (!g_pms_cfg.sysop_callsign[0])
        std::snprintf(g_pms_cfg.sysop_callsign, sizeof g_pms_cfg.sysop_callsign, "%s", s_call_base);
}

const char* pms_call_base() {
    return s_call_base;
}

void pms_call_base_set(const char* call) {
    std::snprintf(s_call_base, sizeof s_call_base, "%s", util_call_base(call));
    util_strupr(s_call_base);
}

bool pms_is_bbs() {
    return g_cfg.pms_type >= 4;
}
