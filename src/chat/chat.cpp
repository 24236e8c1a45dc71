#include "chat/chat.h"

// stand-in: chat server start-up until chat is built; it succeeds, so that
// the node starts
int chat_init() {
    return 0;
}
// stand-in: chat clean-up until chat is built
void chat_cleanup() {}
// stand-in: chat monitor clean-up until chat is built
void chat_monitor_free() {}
// stand-in: chat sysop list clean-up until chat is built
void chat_sysop_free() {}
// stand-in: chat shutdown until chat is built
void chat_shutdown() {}
// stand-in: chat user list loading until chat is built
void chat_users_load() {}
// stand-in: chat housekeeping until chat is built
void chat_tick_minute() {}
// stand-in: blog start-up until the blog is built; it succeeds, so that the
// node starts
int blog_init() {
    return 0;
}
// stand-in: blog clean-up until the blog is built
void blog_cleanup() {}
// stand-in: wall start-up until the wall is built; it succeeds, so that the
// node starts
int wall_init() {
    return 0;
}
// stand-in: wall clean-up until the wall is built
void wall_cleanup() {}
// stand-in: SMS message loading until SMS is built
void sms_load() {}
// stand-in: SMS sending until SMS is built
void sms_kick() {}
// stand-in: SMS clean-up until SMS is built
void sms_cleanup() {}
// stand-in: blog switch (off) until the blog is built
bool blog_enabled() {
    return false;
}
// stand-in: wall switch (off) until the wall is built
bool wall_enabled() {
    return false;
}
