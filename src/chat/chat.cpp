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

// Each service's start sets the session's poll and close hooks itself (a
// chat user may later be handed over to a link), so the rows name none.
constexpr SessServiceEntry CHAT_SERVICES[] = {
    {SV_CHAT, sess_start_as<chat_service, KD_CHAT>, nullptr, nullptr},
    {SV_BLOG, sess_start_as<blog_service, KD_BLOG>, nullptr, nullptr},
    {SV_WALL, sess_start_as<wall_service, KD_WALL>, nullptr, nullptr},
    {SV_SMS, sess_start_as<sms_service_server, KD_SMSS>, nullptr, nullptr},
};
} // namespace

void chat_install() {
    for (const SessServiceEntry& row : CHAT_SERVICES)
        sess_service_register(&row);
    // A chat connection known only by its address logs in with "/U".
    sess_service_awaits_login(SV_CHAT);
    g_web_hooks.blog_web_page = blog_web_page;
    http_api_register("/api/v1/blog/", &BLOG_API);
    g_web_hooks.wall_web_page = wall_web_page;
    http_api_register("/api/v1/wall/", &WALL_API);
    chat_web_install();
}
