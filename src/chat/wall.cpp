// The wall: short public posts, newest first, one file each under WALL/,
// written from a node session, the web page "/wall", the REST resource
// /api/v1/wall/ or MQTT, and deleted by their author or the sysop.
#include "chat/wall.h"
#include "base/command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/dir.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/apps.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "chat/web_rights.h"
#include "platform/platform.h"
#include "session/help.h"
#include "session/session.h"
#include "session/talk.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web.h"

WallStore g_wall;

namespace {
constexpr const char* DIR_NAME = "WALL";
constexpr int WALL_ON = 0x1, WALL_NOTIFY = 0x2, WALL_EVENTS = 0x4;
// The NET/ROM service number of another node's wall.
constexpr int NETROM_WALL_SERVICE = 28;
constexpr int PAGE = 5;
constexpr int FIRST_COLUMN = 21, LAST_COLUMN = 78;

FILE* open_file(const char* path, const char* mode) {
    char p[300];
    plat_path(p, sizeof p, path);
    return std::fopen(p, mode);
}

void post_path(char* out, size_t size, uint32_t number) {
    std::snprintf(out, size, "%s/%06u", DIR_NAME, number);
}

const char* sysop_call() {
    return util_call_base(g_nodecall);
}

WallPost* post_new(uint32_t number, uint32_t created, const char* author, const char* text) {
    size_t len = std::strlen(text);
    WallPost* p = static_cast<WallPost*>(mem_alloc(sizeof(WallPost) + len + 1));
    if (!p) return nullptr;
    p->number = number;
    p->created = created;
    chat_copy_field(p->author, sizeof p->author, author);
    p->text = reinterpret_cast<char*>(p + 1);
    // One line: a line break from a web form is a blank here.
    for (size_t i = 0; i <= len; i++)
        p->text[i] = (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    return p;
}

void event_publish(const WallPost* p, const char* event) {
    if (!g_mqtt_client_enabled || !(g_cfg.wall_flags & WALL_EVENTS)) return;
    JsonNode* o = json_new_object();
    if (!o) return;
    if (wall_json(o, p, event) < 0) {
        json_free(o);
        return;
    }
    char topic[80];
    std::snprintf(topic, sizeof topic, "quarnel/event/%s/wall", g_nodecall);
    mqtt_publish_json(topic, o, 0);
}

void load_file(const char* path) {
    FILE* f = open_file(path, "r");
    if (!f) return;
    char head[260], text[260];
    bool ok = std::fgets(head, sizeof head, f) && std::fgets(text, sizeof text, f);
    std::fclose(f);
    if (!ok) return;
    util_rtrim(head);
    util_rtrim(text);
    ArgWords<3> w;
    if (util_parse_args(head, w) < 3 || !text[0]) return;
    uint32_t number = static_cast<uint32_t>(std::strtoul(w[0], nullptr, 10));
    char word[8], author[8];
    util_get_word(w[2], 6, word);
    chat_copy_field(author, sizeof author, word);
    if (!number || !author[0] || std::strcmp(author, "-") == 0 || wall_find(number)) return;
    WallPost* p =
        post_new(number, static_cast<uint32_t>(std::strtoul(w[1], nullptr, 10)), author, text);
    if (!p) return;
    list_push_front(&g_wall.posts, p);
    g_wall.count++;
    if (number > g_wall.max_number) g_wall.max_number = number;
}

// ---- the command session ----

enum WallState { WS_NEW, WS_COMMAND, WS_TEXT, WS_DELETE };

struct WallSession {
    char call[8];
    int state;
    uint32_t last_post; // by number: it may be deleted by others meanwhile
    int32_t list_start;
    Session* session;
};

void menu(Out* os) {
    txt_printf(os, 254);
}

void page(WallSession* w) {
    Out* os = sess_out(w->session);
    int shown = 0, first = 0, last = 0, position = 1;
    for (const WallPost* p = g_wall.posts; p && shown < PAGE; p = list_next(p), position++) {
        if (position < w->list_start) continue;
        time_t when = static_cast<time_t>(p->created);
        char date[12];
        util_strncpy(date, util_fmt_ddmmyy(when), sizeof date - 1);
        out_printf_colour(os, 10, "%s %s ", date, util_fmt_hhmm(when));
        out_printf_colour(os, 14, "%6s: ", p->author);
        out_set_colour(os, 15);
        int col = FIRST_COLUMN;
        const char* q = util_skip_space(p->text);
        while (*q) {
            const char* end = q;
            while (*end && *end != ' ')
                end++;
            while (*end == ' ')
                end++;
            int len = static_cast<int>(end - q);
            if (col + len > LAST_COLUMN && col > 0) {
                out_putc(os, '\r');
                col = 0;
            }
            out_write_visible(os, q, len);
            col += len;
            q = end;
        }
        out_set_colour(os, COL_NORMAL);
        out_puts(os, "\r\r");
        if (!first) first = position;
        last = position;
        shown++;
    }
    out_printf(os, "\rDisplayed: messages %d - %d (of %d)\r", first, last, g_wall.count);
    menu(os);
}

int command(WallSession* w, const char* line) {
    Out* os = sess_out(w->session);
    switch (std::toupper(static_cast<unsigned char>(line[0]))) {
    case 'B':
    case 'Q':
        out_puts_colour(os, COL_INFO, "  - Leaving wall\r");
        return -1;
    case 'D':
        if (w->last_post && wall_find(w->last_post)) {
            txt_printf(os, 256);
            w->state = WS_DELETE;
        } else {
            txt_printf(os, 257);
            menu(os);
        }
        break;
    case 'H':
        help_show_hlp(os, "WALL");
        menu(os);
        break;
    case 'L':
        page(w);
        break;
    case 'N':
        w->list_start = w->list_start - PAGE < 1 ? 1 : w->list_start - PAGE;
        page(w);
        break;
    case 'O': {
        // Never past the last full page, so O does not wrap to newer posts.
        int last_page = g_wall.count - PAGE + 1 < 1 ? 1 : g_wall.count - PAGE + 1;
        int next = w->list_start + PAGE;
        w->list_start = next < last_page ? next : last_page;
        page(w);
        break;
    }
    case 'W':
        txt_printf(os, 255);
        w->state = WS_TEXT;
        break;
    default:
        menu(os);
        break;
    }
    return 0;
}

int poll(Session*, void* data) {
    WallSession* w = static_cast<WallSession*>(data);
    if (!w || !w->session) return SESS_POLL_FAIL;
    Out* os = sess_out(w->session);
    if (w->state == WS_NEW) {
        w->state = WS_COMMAND;
        page(w);
        return SESS_POLL_KEEP;
    }
    if (sess_getline(w->session) < 0) return SESS_POLL_KEEP;
    const char* line = w->session->line;
    switch (w->state) {
    case WS_COMMAND:
        return command(w, line) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
    case WS_TEXT: {
        w->state = WS_COMMAND;
        char text[300];
        chat_copy_field(text, sizeof text, line);
        if (!text[0]) {
            // Nothing to keep: an empty post would not load again.
            txt_printf(os, TXT_ABORTED);
            menu(os);
            return SESS_POLL_KEEP;
        }
        WallPost* p = wall_post(w->call, text, w->session->number);
        if (!p) {
            txt_printf(os, TXT_NO_MEMORY);
            menu(os);
            return SESS_POLL_KEEP;
        }
        w->last_post = p->number;
        page(w);
        return SESS_POLL_KEEP;
    }
    case WS_DELETE: {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        if (c == 'Y') {
            WallPost* p = w->last_post ? wall_find(w->last_post) : nullptr;
            if (p) {
                wall_delete(p);
                txt_printf(os, 258);
                w->last_post = 0;
            } else {
                txt_printf(os, TXT_ERROR);
            }
        } else if (c != 'N') {
            txt_printf(os, 256);
            return SESS_POLL_KEEP;
        }
        w->state = WS_COMMAND;
        page(w);
        return SESS_POLL_KEEP;
    }
    default:
        return SESS_POLL_KEEP;
    }
}

void nothing(void*) {}

int start(Session* s) {
    WallSession* w = mem_new<WallSession>();
    if (!w) return -2;
    w->session = s;
    char call[12];
    util_strncpy(call, util_call_base(s->uplink.name), sizeof call - 1);
    util_strupr(call);
    chat_copy_field(w->call, sizeof w->call, call);
    w->list_start = 1;
    s->app_data = w;
    s->poll_hook = poll;
    s->close_hook = nothing;
    txt_sprintf(s, 253, sysop_call());
    sess_putc_to('\r', s);
    return 0;
}

// ---- web ----

void web_show(Out* os, Session* caller, const char* user) {
    html_tag_line(os, "style");
    http_puts_line(os, "<!--");
    http_puts_line(os, "form  {display:inline}");
    http_puts_line(os, "-->");
    html_end_tag_line(os, "style");
    http_puts_line(os, "<div style=\"background:white; color:black; width:85%; text-align:left; "
                       "border-radius:5px\">");
    http_puts_line(os, "<div style=\"background:#EEEEEE; color:#000000; padding:15px; "
                       "border-radius:5px\">");
    html_form_open(os, "post", "wall", nullptr, nullptr);
    http_puts(os, "<textarea name=\"text\" rows=\"2\" placeholder=\"What's on your mind?\" "
                  "style=\"width:85%; resize:none\">");
    http_puts_line(os, "</textarea>");
    http_puts_line(os, "<input type=\"submit\" name=\"send\" value=\"Share\">");
    html_form_end(os);
    html_end_tag_line(os, "div");
    http_puts_line(os, "<div style=\"padding:10px\"><br>");
    for (const WallPost* p = g_wall.posts; p; p = list_next(p)) {
        http_puts(os, "<font color='#0000ff'>");
        html_escape(os, p->author);
        http_puts(os, "</font> ");
        html_escape(os, p->text);
        http_puts_line(os, "");
        html_br(os);
        http_puts(os, "<font size='-1'>");
        time_t when = static_cast<time_t>(p->created);
        http_puts(os, util_fmt_rfc822_date(&when));
        if (web_is_author_or_sysop(caller, user, p->author))
            http_printf(os, " <a href=\"/wall?delete=%u\">Delete</a>", p->number);
        http_puts_line(os, "</font>");
        html_brs(os, 2);
    }
    html_end_tag_line(os, "div");
    html_end_tag_line(os, "div");
}

} // namespace

WallPost* wall_find(uint32_t number) {
    for (WallPost* p = g_wall.posts; p; p = list_next(p))
        if (p->number == number) return p;
    return nullptr;
}

WallPost* wall_post(const char* author, const char* text, int session) {
    char who[8];
    util_get_word(author ? author : "", 6, who);
    char clean[8];
    chat_copy_field(clean, sizeof clean, who);
    // Nobody's post, or an empty one, would not load again.
    if (!clean[0] || !text || !util_skip_space(text)[0]) return nullptr;
    WallPost* p = post_new(++g_wall.max_number, chat_now(), clean, text);
    if (!p) return nullptr;
    list_push_front(&g_wall.posts, p);
    g_wall.count++;
    plat_mkdir(DIR_NAME);
    char path[32];
    post_path(path, sizeof path, p->number);
    if (FILE* f = open_file(path, "w")) {
        std::fprintf(f, "%u %lu %s\n%s\n", p->number, static_cast<unsigned long>(p->created),
                     p->author, p->text);
        std::fclose(f);
    }
    if ((g_cfg.wall_flags & WALL_NOTIFY) && strcasecmp(p->author, sysop_call()) != 0) {
        char subject[64];
        std::snprintf(subject, sizeof subject, "New wall post from %s", p->author);
        if (!g_sysop_pager.post_message ||
            g_sysop_pager.post_message("WALL", "SYSOP", subject, p->text, session) != 0)
            // A mailbox that is off or cannot store it: the notice is not lost.
            log_printf(LOG_WALL, LVL_NOTICE, "Notice for SYSOP: %s", subject);
    }
    event_publish(p, "posted");
    return p;
}

void wall_delete(WallPost* p) {
    if (!p) return;
    list_remove(&g_wall.posts, p);
    if (g_wall.count > 0) g_wall.count--;
    event_publish(p, "deleted");
    char path[32], host[300];
    post_path(path, sizeof path, p->number);
    plat_path(host, sizeof host, path);
    std::remove(host);
    mem_free(p);
}

int wall_json(JsonNode* o, const WallPost* p, const char* event) {
    if (!json_add_int(o, "id", static_cast<int32_t>(p->number)) ||
        !json_add_string(o, "rcvd", util_fmt_iso8601(static_cast<time_t>(p->created))) ||
        !json_add_string(o, "from", p->author) ||
        !json_add_int(o, "size", static_cast<int32_t>(std::strlen(p->text))) ||
        !json_add_string(o, "text", p->text) || (event && !json_add_string(o, "event", event)))
        return -1;
    return 0;
}

int wall_init() {
    if (!(g_cfg.wall_flags & WALL_ON)) return 0;
    plat_mkdir(DIR_NAME);
    // Every file, however many, so that no number is given twice.
    app_load_dir(DIR_NAME, load_file);
    return 0;
}

void wall_cleanup() {
    while (WallPost* p = g_wall.posts) {
        list_remove(&g_wall.posts, p);
        mem_free(p);
    }
    g_wall = WallStore{};
}

bool wall_enabled() {
    return (g_cfg.wall_flags & WALL_ON) != 0;
}

int wall_service(Session* s) {
    return s ? start(s) : -1;
}

int wall_cmd_wall(CmdCtx& ctx, int argc, char** argv) {
    app_command(
        ctx,
        AppCommand{"WALL", NETROM_WALL_SERVICE, (g_cfg.wall_flags & WALL_ON) != 0, start, KD_WALL},
        argc, argv);
    return 0;
}

void wall_web_page(Out* os, Session* caller, const char* user) {
    if (!user) user = "";
    const char* text = form_var_value("text");
    if (form_var_find("send") && text) {
        char line[300];
        chat_copy_field(line, sizeof line, text);
        util_rtrim(line);
        // Posts are made in the name of who logged in: nobody writes anonymously.
        if (line[0]) {
            if (web_may_write(user))
                wall_post(user, line, caller ? caller->number : 0);
            else
                web_alert(os, "Not Authorised");
        }
    } else if (form_var_find("delete")) {
        WallPost* p = wall_find(static_cast<uint32_t>(form_var_long("delete", 0)));
        if (p && web_is_author_or_sysop(caller, user, p->author)) wall_delete(p);
    }
    web_show(os, caller, user);
}

int wall_api_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    if (argc < 3) return -11;
    if (std::strcmp(argv[2], "posts") != 0) return -12;
    if (argc == 3)
        return app_rest_list(out, g_wall.posts, [](JsonNode* o, const WallPost* p) {
            return wall_json(o, p, nullptr);
        });
    const WallPost* p = wall_find(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (!p) return -10;
    JsonNode* o = json_new_object();
    if (!o || wall_json(o, p, nullptr) < 0) {
        json_free(o);
        return -2;
    }
    *out = o;
    return 0;
}

WallPost* wall_post_json(int count, const JsonPair* pairs, const char* author, int session) {
    if (!(g_cfg.wall_flags & WALL_ON) || count < 2) return nullptr;
    const char* sender = json_pair_lookup("sender", count, pairs);
    const char* text = json_pair_lookup("text", count, pairs);
    if (!sender || !text) {
        log_printf(LOG_MQTT, LVL_DEBUG, "missing wall parameter");
        return nullptr;
    }
    char who[8];
    util_get_word(author ? author : sender, 6, who);
    util_strupr(who);
    char plain[300];
    json_unescape(text, plain, sizeof plain);
    return wall_post(who, plain, session);
}

int wall_api_post(Session* caller, const char* user, int argc, char** argv, const char* body) {
    return app_rest_post(caller, user, argc, argv, body,
                         [](Session* from, const char* author, int count, const JsonPair* pairs) {
                             WallPost* p =
                                 wall_post_json(count, pairs, author, from ? from->number : 0);
                             return p ? static_cast<long>(p->number) : -2L;
                         });
}

int wall_mqtt_cmd(Session* caller, int count, const JsonPair* pairs) {
    return wall_post_json(count, pairs, nullptr, caller ? caller->number : 0) ? 0 : -1;
}

int wall_mqtt_status(Session*, JsonNode* o, int argc, char** argv) {
    if (argc <= 2 || std::strcmp(argv[1], "msg") != 0) return -1;
    const WallPost* p = wall_find(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    return p && wall_json(o, p, nullptr) == 0 ? 0 : -1;
}
