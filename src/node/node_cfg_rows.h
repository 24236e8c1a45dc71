// The node's own top-level keyword rows.
#pragma once

struct CfgMainRow;

extern const CfgMainRow g_node_cfg_rows[];
