// Chat, blog, wall and SMS: the entry points the rest of the node calls.
#pragma once

int chat_init();
void chat_cleanup();
void chat_monitor_free();
void chat_sysop_free();
void chat_shutdown();
void chat_users_load();
void chat_tick_minute();
int blog_init();
void blog_cleanup();
int wall_init();
void wall_cleanup();
void sms_load();
void sms_kick();
void sms_cleanup();
// Whether the blog and the wall are switched on (the "?" listing names them).
bool blog_enabled();
bool wall_enabled();
// The top-level keywords of chat, the blog and the wall.
struct CfgMainRow;
extern const CfgMainRow g_chat_cfg_rows[];
