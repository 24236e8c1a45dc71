#include "pms/pms.h"

int pms_init() { return 0; }
void pms_reset() {}
void pms_tick() {}
int smtp_init() { return 0; }
void smtp_cleanup() {}
void smtp_tick() {}
