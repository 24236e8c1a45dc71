// The top-level keywords of NET/ROM: excluded neighbours, the routing and
// circuit parameters, table sizes, obsolescence, quality adjustments, the
// node-map server and the listing order.
#include <cstdio>
#include <cstdlib>

#include "base/config_rows.h"
#include "base/settings.h"
#include "netrom/netrom.h"

namespace {

int set_l3_exclude(const char* value) {
    return cfg_parse_calls(&g_l3_exclude, value);
}

int set_qualadjust(const char* value) {
    return nr_qualadjust_parse(value);
}

// SERVER: the directory server of the node map; only the first line counts.
int set_server(const char* value) {
    if (!g_cfg.server_set) {
        std::snprintf(g_cfg.server, sizeof g_cfg.server, "%s", value);
        g_cfg.server_set = 1;
    }
    return 0;
}

// SORTBYCALL: any number but 0 sorts by callsign (256 too).
int set_sort_by_call(const char* value) {
    g_cfg.sort_by_call = std::atoi(value) != 0;
    return 0;
}

} // namespace

const CfgMainRow g_netrom_cfg_rows[] = {
    cfg_row_int("blevel", 0, 255, &g_cfg.blevel),
    cfg_row_int("hidenodes", 0, 1, &g_cfg.hide_nodes),
    cfg_row_int("inpbcinterval", 120, 14400, &g_cfg.inp_bc_interval),
    cfg_row_handler("l3exclude", CFG_T_TEXT, 1, 127, set_l3_exclude),
    cfg_row_int("L3rttInterval", 0, 65535, &g_cfg.l3rtt_interval),
    cfg_row_int("l3ttl", 0, 255, &g_cfg.l3_ttl),
    cfg_row_int("l4delay", 0, 65535, &g_cfg.l4_delay),
    cfg_row_int("l4retries", 0, 65535, &g_cfg.l4_retries),
    cfg_row_int("L4T3", 0, 65535, &g_cfg.l4_t3),
    cfg_row_int("l4timeout", 0, 65535, &g_cfg.l4_timeout),
    cfg_row_int("l4window", 1, 127, &g_cfg.l4_window),
    cfg_row_int("maxcircuits", 0, 1000, &g_cfg.max_circuits),
    cfg_row_int("maxhops", 0, 30, &g_cfg.max_hops),
    cfg_row_int("maxnodes", 0, 65535, &g_cfg.max_nodes),
    cfg_row_int("maxroutes", 0, 65535, &g_cfg.max_routes),
    cfg_row_int("maxtt", 0, 60000, &g_cfg.max_tt),
    cfg_row_int("minqual", 0, 255, &g_cfg.min_qual),
    cfg_row_int("nodesinterval", 0, 65535, &g_cfg.nodes_interval),
    cfg_row_int("obsinit", 0, 255, &g_cfg.obs_init),
    cfg_row_int("obsmin", 0, 255, &g_cfg.obs_min),
    cfg_row_handler("qualadjust", CFG_T_TEXT, 1, 127, set_qualadjust),
    cfg_row_handler("server", CFG_T_TEXT, 1, 127, set_server),
    cfg_row_handler("sortbycall", CFG_T_INT, 0, 65535, set_sort_by_call),
    {},
};
