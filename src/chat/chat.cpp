// What the chat server, the blog, the wall and SMS hand the layers below at
// start-up: their session services, web pages, REST resources and the
// WebSocket endpoint.
#include "chat/chat.h"

#include "base/service.h"
#include "chat/blog.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"

namespace {
constexpr ApiOps BLOG_API = {blog_api_get, blog_api_post, nullptr, nullptr};
} // namespace

void chat_install() {
    sess_app_start_set(SV_CHAT, chat_service);
    sess_app_start_set(SV_BLOG, blog_service);
    g_web_hooks.blog_web_page = blog_web_page;
    http_api_register("/api/v1/blog/", &BLOG_API);
    chat_web_install();
}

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
// stand-in: wall switch (off) until the wall is built
bool wall_enabled() {
    return false;
}
