// The numbered blocks of QUARNEL.CFG as the configuration API sees them:
// the block keyword, the JSON array of its elements and the keyword table
// of the lines inside.
#pragma once
#include "base/config.h"

struct CfgApiBlock {
    const char* keyword; // "INTERFACE"
    const char* array;   // "INTERFACES"
    // The row of a keyword inside the block, or null when the block has
    // no such keyword (a block whose module is not built has none).
    const ConfigKeyword* (*row)(const char* name);
};

const CfgApiBlock* cfg_api_block_of_keyword(const char* name);
const CfgApiBlock* cfg_api_block_of_array(const char* name);
// CTEXT, INFOTEXT, IDTEXT, ROUTES.
bool cfg_api_text_block(const char* name);
// A console keyword given at top level (it sets every console's default).
const ConfigKeyword* cfg_api_console_row(const char* name);
// A keyword's value type at top level: the main table's row, else the
// console table's; -1 when neither knows it.
int cfg_api_top_type(const char* name);
// Values of these types are JSON numbers.
inline bool cfg_api_numeric(int type) {
    return type == CFG_T_INT || type == CFG_T_DECIMAL;
}
