// The top-level keywords of the mailbox: its calls, hierarchical address,
// quality and type.
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/settings.h"
#include "pms/pms.h"

namespace {

// PMSHADDR: the hierarchical address that follows the call, from its dot.
int set_pms_haddr(const char* value) {
    if (value[0] != '.') return util_fail("Haddr must start with a '.'");
    cfg_first_word(g_pmshaddr, 26, value);
    return 0;
}

} // namespace

const CfgMainRow g_pms_cfg_rows[] = {
    cfg_row_int("kilonfwd", 0, 1, &g_cfg.kill_on_fwd),
    cfg_row_alias("pmsalias", g_pmsalias, g_pmsalias_addr),
    cfg_row_call("pmscall", g_pmscall, g_pmscall_addr),
    cfg_row_handler("pmshaddr", CFG_T_TEXT, 3, 26, set_pms_haddr),
    cfg_row_int("pmsqual", 0, 255, &g_cfg.pms_qual),
    cfg_row_int("PmsType", 0, 8, &g_cfg.pms_type),
    {},
};
