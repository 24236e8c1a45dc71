// QUARNEL.CFG: the reader, the keyword tables and the keyword files.
#pragma once
#include <cstdio>

// Reads the opened main configuration file line by line, applying every
// keyword. Each error goes through main_fatal; returns 0 at the end of the
// file, -1 when main_fatal returned (start-up after a restart).
int cfg_read_main(FILE* f, const char* name);
// Block state after reading (0 when no block is left open) and the names of
// the states ("", "CTEXT", "INFOTEXT", "IDTEXT", "INTERFACE", ...).
int cfg_block_state();
const char* cfg_block_name(int state);
// Frees what the configuration made and returns every setting to its default,
// so the next start-up begins afresh.
void cfg_free();
