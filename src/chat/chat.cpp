#include "chat/chat.h"

// stand-in: no chat server until chat is built; it succeeds, so that the node
// starts
int chat_init() {
    return 0;
}
// stand-in: nothing to clean up until chat is built
void chat_cleanup() {}
// stand-in: nothing to free until chat is built
void chat_monitor_free() {}
// stand-in: nothing to free until chat is built
void chat_sysop_free() {}
// stand-in: nothing to shut down until chat is built
void chat_shutdown() {}
// stand-in: no chat users to load until chat is built
void chat_users_load() {}
// stand-in: nothing to do each minute until chat is built
void chat_tick_minute() {}
// stand-in: no blog until the blog is built; it succeeds, so that the node
// starts
int blog_init() {
    return 0;
}
// stand-in: nothing to clean up until the blog is built
void blog_cleanup() {}
// stand-in: no wall until the wall is built; it succeeds, so that the node
// starts
int wall_init() {
    return 0;
}
// stand-in: nothing to clean up until the wall is built
void wall_cleanup() {}
// stand-in: no SMS messages to load until SMS is built
void sms_load() {}
// stand-in: no SMS messages to send until SMS is built
void sms_kick() {}
// stand-in: nothing to clean up until SMS is built
void sms_cleanup() {}
// stand-in: the blog is never switched on until the blog is built
bool blog_enabled() {
    return false;
}
// stand-in: the wall is never switched on until the wall is built
bool wall_enabled() {
    return false;
}
