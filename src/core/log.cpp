// Temporary: replaced by the full levelled log.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>

LogSystem g_log_systems[LOG_SYSTEM_COUNT];
uint32_t g_log_flags;
uint8_t g_log_disk_ok;

void log_printf(int, int, const char*, ...) {}
void log_msg(const char*, ...) {}
