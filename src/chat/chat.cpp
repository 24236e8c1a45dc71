// What the chat server, the blog, the wall and SMS hand the layers below at
// start-up: their session services, web pages, REST resources and the
// WebSocket endpoint.
#include "chat/chat.h"

#include "base/service.h"
#include "chat/blog.h"
#include "chat/sms.h"
#include "chat/wall.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"

namespace {
constexpr ApiOps BLOG_API = {blog_api_get, blog_api_post, nullptr, nullptr};
constexpr ApiOps WALL_API = {wall_api_get, wall_api_post, nullptr, nullptr};
} // namespace

void chat_install() {
    sess_app_start_set(SV_CHAT, chat_service);
    sess_app_start_set(SV_BLOG, blog_service);
    g_web_hooks.blog_web_page = blog_web_page;
    http_api_register("/api/v1/blog/", &BLOG_API);
    sess_app_start_set(SV_WALL, wall_service);
    g_web_hooks.wall_web_page = wall_web_page;
    http_api_register("/api/v1/wall/", &WALL_API);
    sess_app_start_set(SV_SMS, sms_service_server);
    chat_web_install();
}
