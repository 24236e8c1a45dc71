// What the chat server shows outside programs and web users: events over
// MQTT and the /ws/chat WebSocket, the status blocks of the MQTT status
// publisher, the web chat page's settings, user list and option setters,
// and posting a line from outside (an MQTT put or a WebSocket message).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/json.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/http.h"
#include "web/web.h"
#include "web/ws.h"

namespace {
constexpr const char* EVENT_NAMES[] = {"join", "leave", "name", "pers", "topic", "msg"};
constexpr int WS_MAX = 64;
WsConnection* s_ws[WS_MAX];
int s_ws_count;

const char* short_status(int status, int language) {
    return txt_get(3096 + (status >= 0 && status <= 9 ? status : 0), language);
}

bool listed_user(const ChatUser* u) {
    return !(u->flags & (CU_LINK | CU_HIDDEN));
}

ChatUser* record_of(Session* s) {
    if (!s || s->kind != KD_CHAT || !s->app_data) return nullptr;
    return static_cast<ChatUser*>(s->app_data);
}

// HTML-escaped text into out; the characters written.
int html_escaped(char* out, int size, const char* text) {
    int n = 0;
    for (const char* p = text ? text : ""; *p && n < size - 7; p++) {
        switch (*p) {
        case '<':
            n += std::snprintf(out + n, static_cast<size_t>(size - n), "&lt;");
            break;
        case '>':
            n += std::snprintf(out + n, static_cast<size_t>(size - n), "&gt;");
            break;
        case '&':
            n += std::snprintf(out + n, static_cast<size_t>(size - n), "&amp;");
            break;
        case '"':
            n += std::snprintf(out + n, static_cast<size_t>(size - n), "&quot;");
            break;
        default:
            out[n++] = *p;
            break;
        }
    }
    out[n] = 0;
    return n;
}

int ws_open(WsConnection* c) {
    for (int i = 0; i < s_ws_count; i++)
        if (s_ws[i] == c) return -1;
    if (s_ws_count == WS_MAX) return -2;
    s_ws[s_ws_count++] = c;
    log_printf(LOG_CHAT, LVL_DEBUG, "%d WS session started", c->session ? c->session->number : 0);
    return 0;
}

int ws_close(WsConnection* c) {
    for (int i = 0; i < s_ws_count; i++)
        if (s_ws[i] == c) {
            for (int k = i + 1; k < s_ws_count; k++)
                s_ws[k - 1] = s_ws[k];
            s_ws_count--;
            log_printf(LOG_CHAT, LVL_DEBUG, "%d WS session ended",
                       c->session ? c->session->number : 0);
            return 0;
        }
    return -10;
}

int ws_message(WsConnection* c, JsonNode* tree) {
    Session* from = c->session;
    int number = from ? from->number : 0;
    const char* sender = json_get_value(tree, "sender");
    const char* channel = json_get_value(tree, "channel");
    const char* name = json_get_value(tree, "name");
    const char* text = json_get_value(tree, "text");
    if (!sender || !channel || !name || !text) {
        log_printf(LOG_CHAT, LVL_INFO, "%d Missing JSON Field", number);
        return -12;
    }
    int size = static_cast<int>(std::strlen(text)) + 100;
    char* plain = static_cast<char*>(mem_alloc(static_cast<size_t>(size)));
    if (!plain) {
        log_printf(LOG_CHAT, LVL_NOTICE, "%d No memory", number);
        return -2;
    }
    int n = json_unescape(text, plain, size);
    chat_post_external(sender, std::atoi(channel), name, plain);
    if (from) ws_send_text(from, plain, n);
    mem_free(plain);
    return 0;
}

constexpr WsOps CHAT_WS = {ws_open, ws_close, ws_message};

void set_option(Session* s, const char* option, int value) {
    ChatUser* u = record_of(s);
    if (!u) return;
    if (std::strcmp(option, "echo") == 0) {
        util_set_bits_long(&u->flags, CU_ECHO_OFF, value == 0);
        return;
    }
    static constexpr struct {
        const char* name;
        uint32_t bit;
    } bits[] = {
        {"alerts", CU_ALERTS}, {"hdrlin", CU_HEADER}, {"stamp", CU_STAMP}, {"verbose", CU_VERBOSE}};
    for (const auto& b : bits)
        if (std::strcmp(option, b.name) == 0) util_set_bits_long(&u->flags, b.bit, value > 0);
}

void set_text(Session* s, const char* option, const char* value) {
    ChatUser* u = record_of(s);
    if (!u || !value) return;
    Out* os = sess_out(s);
    if (std::strcmp(option, "name") == 0) {
        char name[CHAT_NAME_MAX + 1];
        util_get_word(value, CHAT_NAME_MAX, name);
        if (name[0] && u->call[0]) chat_user_set_name(u, name);
    } else if (std::strcmp(option, "channel") == 0) {
        if (u->talking) {
            ChatChannel* c = u->talking;
            u->talking = nullptr;
            chat_leave(u, c, "(/leave)");
        }
        chat_join_number(os, u, std::atoi(value));
    } else if (std::strcmp(option, "topic") == 0) {
        ChatChannel* c = u->talking;
        if (!c || std::strcmp(c->topic, value) == 0) return;
        if (c->number == CHAT_RT_CHANNEL) {
            chat_rt_set_topic(os, u, value);
            return;
        }
        if (chat_need_login(os, u)) return;
        char topic[CHAT_TOPIC_MAX + 1];
        chat_copy_field(topic, sizeof topic, value);
        chat_channel_set_topic(c, chat_now(), g_chatalias, u->call, u->name, topic);
        chat_topic_announce(c, u);
        txt_printf(os, 3015, c->number, c->topic[0] ? ChatShown(c->topic).text : "(none)");
    }
}

void touch(Session* s) {
    if (ChatUser* u = record_of(s)) u->last_traffic = chat_now();
}

bool is_peer(const Session* s) {
    return chat_session_is_peer(s);
}
} // namespace

void chat_event(int kind, int channel, const char* topic, uint32_t time, const char* user,
                const char* host, const char* name, const char* extra) {
    if (kind < 0 || kind > CEV_MSG) return;
    // Nothing is built that nobody receives. The node's own broker has
    // subscribers of its own whether or not an upstream broker is set.
    bool published = mqtt_heard();
    if (!published && s_ws_count == 0) return;
    char text[2048];
    JsonWriter w;
    jw_init(&w, text, sizeof text);
    jw_open(&w, nullptr, '{');
    jw_string(&w, "event", EVENT_NAMES[kind]);
    if (user) jw_string(&w, "user", user);
    if (host) jw_string(&w, "host", host);
    if (name) jw_string(&w, "name", name);
    if (time) {
        jw_number(&w, "ts", time);
        jw_string(&w, "time", util_fmt_iso8601(static_cast<time_t>(time)));
        jw_number(&w, "ms", static_cast<int64_t>(plat_tick_ms() % 1000));
    }
    if (channel) jw_number(&w, "channel", channel);
    if (kind == CEV_MSG && topic) jw_string(&w, "topic", topic);
    if (kind == CEV_LEAVE && extra) jw_string(&w, "reason", extra);
    if (kind == CEV_PERS && extra) jw_string(&w, "pers", extra);
    if (kind == CEV_TOPIC && extra) jw_string(&w, "topic", extra);
    if (kind == CEV_MSG && extra) jw_string(&w, "text", extra);
    jw_close(&w, '}');
    if (w.overflow) return;
    if (published) {
        char topic_name[128];
        int n = std::snprintf(topic_name, sizeof topic_name, "quarnel/event/%s/chat/%s", g_nodecall,
                              EVENT_NAMES[kind]);
        if (channel && n > 0)
            std::snprintf(topic_name + n, sizeof topic_name - static_cast<size_t>(n), "/%d",
                          channel);
        mqtt_publish(topic_name, text, w.len, 0);
    }
    for (int i = 0; i < s_ws_count; i++)
        if (s_ws[i]->session) ws_send_text(s_ws[i]->session, text, w.len);
}

void chat_ws_free_all() {
    s_ws_count = 0;
}

int chat_post_external(const char* sender, int channel, const char* name, const char* text) {
    if (channel == CHAT_RT_CHANNEL || channel < 0 || !sender || !text) return 0;
    char call[CHAT_CALL_MAX + 1];
    util_get_word(sender, CHAT_CALL_MAX, call);
    chat_copy_field(call, sizeof call, call);
    util_strupr(call);
    if (!call[0]) return 0;
    ChatUser* u = nullptr;
    for (ChatUser* o = g_chat.users; o; o = list_next(o)) {
        if ((o->flags & CU_LINK) || strcasecmp(o->call, call) != 0 ||
            strcasecmp(o->node, g_chatalias) != 0)
            continue;
        // A user who is connected speaks for himself.
        if (o->session) return 0;
        u = o;
        break;
    }
    if (!u) {
        if (!(u = chat_user_new())) return 0;
        util_strncpy(u->call, call, CHAT_CALL_MAX);
        util_strncpy(u->node, g_chatalias, CHAT_CALL_MAX);
        u->flags = CU_REMOTE;
        u->status = 1;
        chat_user_file_read(u->call, u);
        u->flags |= CU_REMOTE;
        chat_count_as(u, CHAT_COUNT_USER);
    }
    // A sender posting from the web or MQTT is metered like a connected user.
    if (!chat_rate_allows(u, chat_now())) return 0;
    char n[CHAT_NAME_MAX + 1];
    util_get_word(name ? name : "", CHAT_NAME_MAX, n);
    chat_copy_field(u->name, sizeof u->name, n);
    u->last_seen = u->last_active = chat_now();
    if (channel >= 0x8000) channel = 0x7fff;
    ChatChannel* c = chat_ensure_member(u, channel);
    if (!c) return 0;
    u->talking = c;
    // The text goes out as one line of this server: no line end, no
    // RoundTable or host-line framing byte survives in it.
    size_t len = std::strlen(text);
    char* clean = static_cast<char*>(mem_alloc(len + 1));
    if (!clean) return 0;
    chat_copy_field(clean, len + 1, text);
    chat_post(c, chat_now(), u, clean, false);
    mem_free(clean);
    return 1;
}

int chat_mqtt_cmd(int count, const JsonPair* pairs) {
    if (count < 4) return -1;
    const char* sender = json_pair_lookup("sender", count, pairs);
    const char* channel = json_pair_lookup("channel", count, pairs);
    const char* name = json_pair_lookup("name", count, pairs);
    const char* text = json_pair_lookup("text", count, pairs);
    if (!sender || !channel || !name || !text) {
        log_printf(LOG_MQTT, LVL_DEBUG, "missing chat parameter");
        return -1;
    }
    return chat_post_external(sender, std::atoi(channel), name, text);
}

int chat_json_channels(Session* caller, JsonNode* array, int, char**) {
    int language = sess_language(caller);
    uint32_t now = chat_now();
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        JsonNode* o = json_add_item(array);
        if (!o) return -1;
        char number[16];
        bool ok = json_add_int(o, "number", c->number) && json_add_string(o, "topic", c->topic) &&
                  json_add_int(o, "msgs", c->messages);
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(c->oldest));
        ok = ok && json_add_raw(o, "oldest", number);
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(c->newest));
        ok = ok && json_add_raw(o, "newest", number);
        JsonNode* users = ok ? json_add_array(o, "users") : nullptr;
        if (!users) return -1;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* u = m->user;
            if (!listed_user(u)) continue;
            JsonNode* j = json_add_item(users);
            if (!j || !json_add_string(j, "user", u->call) ||
                !json_add_string(j, "host", u->node) || !json_add_string(j, "name", u->name) ||
                !json_add_string(j, "idle",
                                 util_fmt_age(static_cast<long>(now - u->last_active))) ||
                !json_add_string(j, "stat", short_status(u->status, language)) ||
                !json_add_string(j, "pers", u->pers) || !json_add_string(j, "qth", u->qth))
                return -1;
        }
    }
    return 0;
}

int chat_json_recent(Session*, JsonNode* array, int argc, char** argv) {
    const ChatRecent* chosen[16];
    bool one = argc > 1;
    int n = chat_recent_select(one ? std::atoi(argv[1]) : 0, one, chosen, 10);
    for (int i = 0; i < n; i++) {
        const ChatRecent* r = chosen[i];
        JsonNode* o = json_add_item(array);
        char sent[16], rcvd[16];
        std::snprintf(sent, sizeof sent, "%lu", static_cast<unsigned long>(r->sent));
        std::snprintf(rcvd, sizeof rcvd, "%lu", static_cast<unsigned long>(r->received));
        if (!o || !json_add_int(o, "channel", r->channel) || !json_add_raw(o, "sent", sent) ||
            !json_add_raw(o, "rcvd", rcvd) || !json_add_string(o, "sender", r->call) ||
            !json_add_string(o, "host", r->node) || !json_add_string(o, "name", r->name) ||
            !json_add_string(o, "text", r->text))
            return -1;
    }
    return 0;
}

int chat_html_users(char* out, int size) {
    if (!out || size < 64) return 0;
    int n = std::snprintf(out, static_cast<size_t>(size), "<h2>Chat Users</h2>");
    uint32_t now = chat_now();
    for (const ChatChannel* c = g_chat.channels; c && n < size - 49; c = list_next(c)) {
        char topic[80];
        html_escaped(topic, sizeof topic, c->topic);
        char line[160];
        int len =
            std::snprintf(line, sizeof line, "<h3>Channel: %d, Topic: %s</h3>", c->number, topic);
        if (len < 0 || n + len >= size) break;
        std::memcpy(out + n, line, static_cast<size_t>(len) + 1);
        n += len;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* u = m->user;
            if (!listed_user(u)) continue;
            char call[64], name[80];
            html_escaped(call, sizeof call, u->call);
            html_escaped(name, sizeof name, u->name);
            len = std::snprintf(line, sizeof line, "<font color=\"#%s\">%-9s %-12s %4s</font><br>",
                                util_html_colour(m->colour), call, name,
                                util_fmt_age(static_cast<long>(now - u->last_active)));
            if (len < 0 || n + len >= size) return n;
            std::memcpy(out + n, line, static_cast<size_t>(len) + 1);
            n += len;
        }
    }
    return n;
}

int chat_json_settings(Session* s, char* out, int size) {
    const ChatUser* u = record_of(s);
    if (!u || !out || size < 32) return -1;
    auto add = [&](int n, const char* piece) {
        if (n < 0) return -1;
        int len = static_cast<int>(std::strlen(piece));
        if (n + len >= size) return -1;
        std::memcpy(out + n, piece, static_cast<size_t>(len) + 1);
        return n + len;
    };
    char member[200];
    int n = add(0, "\"settings\":{\n");
    const struct {
        const char* name;
        bool on;
    } flags[] = {{"alerts", (u->flags & CU_ALERTS) != 0}, {"hdrlin", (u->flags & CU_HEADER) != 0},
                 {"stamp", (u->flags & CU_STAMP) != 0},   {"verbose", (u->flags & CU_VERBOSE) != 0},
                 {"colour", (u->flags & CU_ANSI) != 0},   {"echo", !(u->flags & CU_ECHO_OFF)}};
    for (const auto& f : flags) {
        json_fmt_bool(member, sizeof member, f.name, f.on);
        n = add(n, member);
        n = add(n, ",\n");
    }
    json_fmt_string(member, sizeof member, "name", u->name);
    n = add(n, member);
    n = add(n, ",\n");
    char number[16] = "";
    if (u->talking) std::snprintf(number, sizeof number, "%d", u->talking->number);
    json_fmt_string(member, sizeof member, "channel", number);
    n = add(n, member);
    n = add(n, ",\n");
    json_fmt_string(member, sizeof member, "topic", u->talking ? u->talking->topic : "");
    n = add(n, member);
    n = add(n, "\n}\n");
    return n;
}

void chat_web_install() {
    g_web_hooks.chat_html_users = chat_html_users;
    g_web_hooks.chat_json_settings = chat_json_settings;
    g_web_hooks.chat_touch = touch;
    g_web_hooks.chat_set_option = set_option;
    g_web_hooks.chat_set_text = set_text;
    g_web_hooks.chat_session_is_peer = is_peer;
    http_ws_register("/ws/chat", &CHAT_WS);
}
