// File transfer and file shell: the top-level keywords of QUARNEL.CFG.
#pragma once

struct CfgMainRow;
extern const CfgMainRow g_files_cfg_rows[];
