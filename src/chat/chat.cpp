#include "chat/chat.h"

int chat_init() { return 0; }
void chat_cleanup() {}
void chat_monitor_free() {}
void chat_sysop_free() {}
void chat_shutdown() {}
void chat_users_load() {}
void chat_tick_minute() {}
int blog_init() { return 0; }
void blog_cleanup() {}
int wall_init() { return 0; }
void wall_cleanup() {}
void sms_load() {}
void sms_kick() {}
void sms_cleanup() {}
// The blog and the wall are not part of this build: never switched on.
bool blog_enabled() { return false; }
bool wall_enabled() { return false; }
