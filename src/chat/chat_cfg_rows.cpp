// The top-level keywords of chat, the blog and the wall.
#include "base/config_rows.h"
#include "base/errtext.h"
#include "base/settings.h"
#include "chat/chat.h"

namespace {

// CHATLINKS: the chat nodes to link with, upper-cased.
int set_chat_links(const char* value) {
    return cfg_parse_list(&g_chat_links, value) < 0 ? util_fail("Not enough memory") : 0;
}

} // namespace

const CfgMainRow g_chat_cfg_rows[] = {
    cfg_row_int("blogflags", 0, 255, &g_cfg.blog_flags),
    cfg_row_call("chatcall", g_chatcall, g_chatcall_addr),
    cfg_row_alias("chatalias", g_chatalias, g_chatalias_addr),
    cfg_row_handler("chatlinks", CFG_T_TEXT, 1, 127, set_chat_links),
    cfg_row_int("chatlog", 0, 65535, &g_cfg.chat_log),
    cfg_row_int("chatqual", 0, 255, &g_cfg.chat_qual),
    cfg_row_int("wallflags", 0, 65535, &g_cfg.wall_flags),
    {},
};
