#include "pms/pms.h"

int pms_init() { return 0; }
void pms_reset() {}
void pms_tick() {}
int smtp_init() { return 0; }
void smtp_cleanup() {}
void smtp_tick() {}

int pms_count_unread(const char*) { return 0; }
int pms_fbb_resync(Port*, const uint8_t*, const uint8_t*, int) { return 1; }
const char* pms_unproto_call() { return ""; }
