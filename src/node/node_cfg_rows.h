// Top-level keyword rows that the node keeps: its own, and those of the
// link and NET/ROM layers, which do not hand in rows of their own yet.
#pragma once

struct CfgMainRow;

extern const CfgMainRow g_node_cfg_rows[];
extern const CfgMainRow g_link_cfg_rows[];
extern const CfgMainRow g_netrom_cfg_rows[];
