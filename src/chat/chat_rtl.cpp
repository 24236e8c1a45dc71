// The RoundTable: channel 101 shared by every server joined by RoundTable
// links. Its nodes, its topics, the RoundTable lines with their builders and
// parser, their forwarding with loop and duplicate protection, and the
// RoundTable forms of /USER, /PERSONAL and /TOPIC.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "session/session.h"

namespace {
// Recent data lines, to drop one that reaches us twice.
struct DataSeen {
    char call[CHAT_CALL_MAX + 1];
    uint16_t crc;
    uint32_t time;
};
constexpr int SEEN_MAX = 10;
constexpr uint32_t SEEN_WINDOW = 9;
DataSeen s_seen[SEEN_MAX];
int s_seen_pos;

constexpr uint32_t ESTABLISHED_RT = CU_LINK | CU_RT | CU_ESTABLISHED;

bool established_rt(const ChatUser* u) {
    return (u->flags & ESTABLISHED_RT) == ESTABLISHED_RT;
}

const char* base_of(const char* call, char* out) {
    util_strncpy(out, util_call_base(call), 7);
    return out;
}

// The link through which a record's node is reached: null for local users.
const char* via_of(const ChatUser* u) {
    if (chat_is_local(u)) return nullptr;
    return chat_rt_node_via(u->node);
}

void rt_log(const char* format, const char* a, const char* b = "") {
    if (g_cfg.chat_log & 0x100) chat_log(LVL_DEBUG, format, a, b);
}

ChatUser* rt_user_at(const char* call, const char* origin) {
    return chat_user_find(call, origin);
}

// Splits "name rest" into its first word and the rest.
void split_name(const char* text, char* name, size_t size, const char** rest) {
    const char* p = util_skip_space(text);
    size_t n = 0;
    while (p[n] && p[n] != ' ' && n + 1 < size) {
        name[n] = p[n];
        n++;
    }
    name[n] = 0;
    *rest = util_skip_space(util_skip_word(p));
}

// An accepted line goes on to every other established RoundTable link but
// the one towards its origin (none: every other link).
void forward(const char* line, const ChatUser* arrival, const char* origin) {
    const char* origin_via = origin ? chat_rt_node_via(origin) : nullptr;
    char out[400];
    std::snprintf(out, sizeof out, "%s\r", line);
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (!established_rt(l) || l == arrival) continue;
        if (origin_via && strcasecmp(l->call, origin_via) == 0) continue;
        chat_rtl_put(out, l);
    }
}

void free_node(ChatRtNode* n) {
    list_remove(&g_chat.rt_nodes, n);
    mem_free(n);
}

// Every record on a node goes with it.
void logout_node_users(const char* call) {
    for (ChatUser *u = g_chat.users, *next; u; u = next) {
        next = list_next(u);
        if ((u->flags & CU_LINK) || strcasecmp(u->node, call) != 0) continue;
        chat_logout(u, "(node disconnect)");
        next = g_chat.users;
    }
}

bool line_from_self(const char* origin) {
    return strcasecmp(origin, g_chatcall) == 0;
}

int handle_data(ChatUser* link, const char* line, const char* origin, const char* user,
                const char* text) {
    uint16_t crc = net_crc16_ccitt(reinterpret_cast<const uint8_t*>(text),
                                   static_cast<int>(std::strlen(text)));
    uint32_t now = chat_now();
    for (DataSeen& d : s_seen)
        if (d.crc == crc && d.call[0] && strcasecmp(d.call, user) == 0 &&
            now - d.time <= SEEN_WINDOW) {
            d.time = now;
            rt_log("Duplicate message from %s suppressed", user);
            return 0;
        }
    s_seen_pos = (s_seen_pos + 1) % SEEN_MAX;
    DataSeen& slot = s_seen[s_seen_pos];
    util_strncpy(slot.call, user, CHAT_CALL_MAX);
    slot.crc = crc;
    slot.time = now;
    ChatUser* u = rt_user_at(user, origin);
    if (!u) return 0;
    u->last_seen = u->last_active = now;
    ChatChannel* c = chat_channel_find(CHAT_RT_CHANNEL);
    if (!c) return 0;
    chat_deliver(c, chat_member_colour(u, c), u->call, u->node, u->name, now, u->topic, text,
                 nullptr);
    // On to each other link behind which somebody in the sender's topic sits.
    const char* origin_via = chat_rt_node_via(origin);
    char out[400];
    std::snprintf(out, sizeof out, "%s\r", line);
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (!established_rt(l) || l == link) continue;
        if (origin_via && strcasecmp(l->call, origin_via) == 0) continue;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* o = m->user;
            if (o == u || o->topic != u->topic) continue;
            const char* via = via_of(o);
            if (via && strcasecmp(via, l->call) == 0) {
                chat_rtl_put(out, l);
                break;
            }
        }
    }
    return 0;
}

bool handle_join(const char* origin, const char* user, const char* text) {
    char name[CHAT_NAME_MAX + 1];
    const char* qth;
    split_name(text, name, sizeof name, &qth);
    if (rt_user_at(user, origin)) {
        rt_log("RTL user %s join whilst already joined", user);
        return false;
    }
    if (!chat_remote_room(origin)) return false;
    ChatUser* u = chat_user_new();
    if (!u) return false;
    chat_copy_field(u->call, sizeof u->call, user);
    chat_copy_field(u->node, sizeof u->node, origin);
    chat_copy_field(u->name, sizeof u->name, name);
    chat_copy_field(u->qth, sizeof u->qth, qth);
    u->flags = CU_REMOTE | CU_RT;
    u->status = 1;
    chat_count_as(u, CHAT_COUNT_USER);
    ChatChannel* c = chat_channel_find(CHAT_RT_CHANNEL);
    if (!c) c = chat_channel_new(CHAT_RT_CHANNEL);
    if (!c || chat_member_add(u, c) < 0) {
        chat_user_free(u);
        return false;
    }
    u->topic = chat_topic_get("General");
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s)", u->call, u->node, u->name);
    chat_alert(c, who, 3050, u->topic ? u->topic->name : "General");
    return true;
}

bool handle_info(const char* origin, const char* user, const char* text) {
    char name[CHAT_NAME_MAX + 1];
    const char* qth;
    split_name(text, name, sizeof name, &qth);
    if (!name[0] || !qth[0]) return false;
    ChatUser* u = rt_user_at(user, origin);
    if (!u) return false;
    char q[CHAT_QTH_MAX + 1];
    chat_copy_field(q, sizeof q, qth);
    if (std::strcmp(u->name, name) == 0 && std::strcmp(u->qth, q) == 0) return false;
    chat_set_name_all(u->call, name);
    if (std::strcmp(u->qth, q) != 0) util_strncpy(u->qth, q, CHAT_QTH_MAX);
    u->last_seen = u->last_active = chat_now();
    chat_user_file_save(u);
    return true;
}

bool handle_node(ChatUser* link, const char* origin, const char* call, const char* text) {
    char alias[CHAT_CALL_MAX + 1];
    const char* rest;
    split_name(text, alias, sizeof alias, &rest);
    if (chat_rt_node_find(call)) {
        if (g_cfg.chat_log & 0x100)
            chat_log(LVL_DEBUG, "Link from %s for %s - already known!", origin, call);
        return false;
    }
    if (line_from_self(call)) return false;
    ChatRtNode* n = chat_rt_node_add(call, alias, link->call);
    if (!n) return false;
    char version[16];
    util_get_word(rest, sizeof version - 1, version);
    if (version[0]) util_strncpy(n->version, version, sizeof n->version - 1);
    return true;
}

void announce_node(const ChatRtNode* n, ChatUser* link);

bool handle_quit(ChatUser* link, const char* origin, const char* call) {
    ChatRtNode* n = chat_rt_node_find(call);
    if (!n) {
        if (g_cfg.chat_log & 0x100)
            chat_log(LVL_DEBUG, "Unlink from %s for unknown RTL node %s!", origin, call);
        return false;
    }
    // Only the link a node was learnt through can take it away. Through
    // another link the line says that the sender lost its own path while
    // this server still has one: the sender is told the node again, or it
    // would refuse the node's lines, and the node would refuse its link
    // (known elsewhere), for as long as both run.
    if (strcasecmp(n->via, link->call) != 0) {
        announce_node(n, link);
        return false;
    }
    char gone[CHAT_CALL_MAX + 1];
    util_strncpy(gone, n->call, CHAT_CALL_MAX);
    logout_node_users(gone);
    if ((n = chat_rt_node_find(gone))) free_node(n);
    return true;
}
} // namespace

// ---- nodes ----

ChatRtNode* chat_rt_node_find(const char* call) {
    if (!call) return nullptr;
    for (ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n))
        if (strcasecmp(n->call, call) == 0) return n;
    return nullptr;
}

const char* chat_rt_node_via(const char* call) {
    const ChatRtNode* n = chat_rt_node_find(call);
    return n ? n->via : nullptr;
}

const char* chat_rt_node_alias(const char* call) {
    const ChatRtNode* n = chat_rt_node_find(call);
    return n ? n->alias : nullptr;
}

ChatRtNode* chat_rt_node_add(const char* call, const char* alias, const char* via) {
    if (ChatRtNode* n = chat_rt_node_find(call)) return n;
    ChatRtNode* n = mem_new<ChatRtNode>();
    if (!n) return nullptr;
    chat_copy_field(n->call, sizeof n->call, call);
    chat_copy_field(n->alias, sizeof n->alias, alias);
    chat_copy_field(n->via, sizeof n->via, via);
    list_append(&g_chat.rt_nodes, n);
    return n;
}

void chat_rt_nodes_drop_via(const char* link) {
    for (ChatRtNode *n = g_chat.rt_nodes, *next; n; n = next) {
        next = list_next(n);
        if (strcasecmp(n->via, link) != 0) continue;
        char call[CHAT_CALL_MAX + 1];
        util_strncpy(call, n->call, CHAT_CALL_MAX);
        // The peer itself goes too: a server that reaches it another way
        // answers with the node, so this one learns it back through there.
        chat_rtl_send_node(n, 'Q', link);
        logout_node_users(call);
        if (ChatRtNode* still = chat_rt_node_find(call)) free_node(still);
        next = g_chat.rt_nodes;
    }
    if (ChatRtNode* own = chat_rt_node_find(link)) free_node(own);
}

void chat_rt_free_all() {
    list_free_all(&g_chat.rt_nodes);
    while (g_chat.topics) {
        ChatTopic* t = g_chat.topics;
        list_remove(&g_chat.topics, t);
        mem_free(t->name);
        mem_free(t);
    }
    std::memset(s_seen, 0, sizeof s_seen);
    s_seen_pos = 0;
}

// ---- sending ----

void chat_rtl_put(const char* text, ChatUser* link) {
    chat_send_line(text, link);
    g_proto_activity[PROTO_RT] |= 0x02;
}

void chat_rtl_send_all(const char* text, const char* except) {
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (!established_rt(l)) continue;
        if (except && strcasecmp(l->call, except) == 0) continue;
        chat_rtl_put(text, l);
    }
}

void chat_rtl_send_data(ChatUser* u, const char* text) {
    char b[8], line[400];
    std::snprintf(line, sizeof line,
                  "\x01"
                  "D%s %s %s\r",
                  g_chatcall, base_of(u->call, b), text);
    ChatChannel* c = chat_channel_find(CHAT_RT_CHANNEL);
    if (!c) return;
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (!established_rt(l)) continue;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* o = m->user;
            if (chat_is_local(o) || o->topic != u->topic) continue;
            const char* via = via_of(o);
            if (via && strcasecmp(via, l->call) == 0) {
                chat_rtl_put(line, l);
                break;
            }
        }
    }
}

void chat_rtl_send_user(ChatUser* u, char letter) {
    char b[8], line[200];
    std::snprintf(line, sizeof line, "\x01%c%s %s %s %s\r", letter, g_chatcall, base_of(u->call, b),
                  u->name, u->qth);
    chat_rtl_send_all(line, nullptr);
}

void chat_rtl_send_topic(ChatUser* u) {
    char b[8], line[200];
    std::snprintf(line, sizeof line, "\x01T%s %s %s\r", g_chatcall, base_of(u->call, b),
                  u->topic ? u->topic->name : "General");
    chat_rtl_send_all(line, nullptr);
}

namespace {
void node_line(char* line, size_t size, const ChatRtNode* n, char letter) {
    if (letter == 'N' && n->version[0])
        std::snprintf(line, size, "\x01%c%s %s %s %s\r", letter, g_chatcall, n->call, n->alias,
                      n->version);
    else
        std::snprintf(line, size, "\x01%c%s %s %s\r", letter, g_chatcall, n->call, n->alias);
}
} // namespace

void chat_rtl_send_node(const ChatRtNode* n, char letter, const char* except) {
    char line[120];
    node_line(line, sizeof line, n, letter);
    chat_rtl_send_all(line, except);
}

namespace {
// The "J" and "T" lines that tell a link about one RoundTable user.
void send_user_state(const ChatUser* u, ChatUser* link) {
    char b[8], line[300];
    const char* node = chat_is_local(u) ? g_chatcall : u->node;
    std::snprintf(line, sizeof line, "\x01J%s %s %s %s\r", node, base_of(u->call, b), u->name,
                  u->qth);
    chat_rtl_put(line, link);
    std::snprintf(line, sizeof line, "\x01T%s %s %s\r", node, b,
                  u->topic ? u->topic->name : "General");
    chat_rtl_put(line, link);
}

bool rt_user(const ChatUser* u) {
    return !(u->flags & CU_LINK) && (u->flags & CU_RT);
}

// One node and its users, to a link that lost its own path to the node.
void announce_node(const ChatRtNode* n, ChatUser* link) {
    char line[120];
    node_line(line, sizeof line, n, 'N');
    chat_rtl_put(line, link);
    for (const ChatUser* u = g_chat.users; u; u = list_next(u))
        if (rt_user(u) && !chat_is_local(u) && strcasecmp(u->node, n->call) == 0)
            send_user_state(u, link);
}
} // namespace

void chat_rtl_send_state(ChatUser* link) {
    char line[300];
    for (const ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n)) {
        if (strcasecmp(n->call, link->call) == 0 || strcasecmp(n->via, link->call) == 0) continue;
        node_line(line, sizeof line, n, 'N');
        chat_rtl_put(line, link);
    }
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!rt_user(u)) continue;
        const char* via = via_of(u);
        if (via && strcasecmp(via, link->call) == 0) continue;
        send_user_state(u, link);
    }
}

void chat_rtl_keepalive(ChatUser* only) {
    char line[120];
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (only ? l != only : !established_rt(l)) continue;
        std::snprintf(line, sizeof line, "\x01K%s %s QNChat v%s\r", g_chatcall, l->call,
                      PROGRAM_VERSION);
        chat_rtl_put(line, l);
    }
}

// ---- receiving ----

void chat_rtl_line(ChatUser* link, const char* line) {
    size_t len = std::strlen(line);
    if (len <= 1) return;
    g_proto_activity[PROTO_RT] |= 0x01;
    char letter = line[1];
    char origin[CHAT_CALL_MAX + 1], user[CHAT_CALL_MAX + 1];
    const char* p = util_get_word(line + 2, CHAT_CALL_MAX, origin);
    p = util_skip_word(p); // a longer word is cut
    p = util_get_word(p, CHAT_CALL_MAX, user);
    p = util_skip_word(p);
    const char* text = util_skip_space(p);
    if (!origin[0] || line_from_self(origin)) return;
    // N and Q lines are about paths to a node, and they spread to every
    // other link: the server towards their origin may hold the node through
    // this one, and one that has already lost the origin (their order
    // crosses when a server stops) may be the one still missing the node,
    // or the one that must answer that it reaches it. Every other line
    // needs a known origin.
    bool path = letter == 'N' || letter == 'Q';
    if (!path && !chat_rt_node_find(origin)) return;
    bool accept = false;
    switch (letter) {
    case 'D':
        handle_data(link, line, origin, user, text);
        return;
    case 'I':
        accept = handle_info(origin, user, text);
        break;
    case 'J':
        accept = handle_join(origin, user, text);
        break;
    case 'K':
        if (ChatRtNode* n = chat_rt_node_find(origin)) {
            char version[16];
            util_get_word(text, sizeof version - 1, version);
            util_strncpy(n->version, version, sizeof n->version - 1);
        }
        return;
    case 'L':
        if (ChatUser* u = rt_user_at(user, origin)) {
            chat_logout(u, "[/leave]");
            accept = true;
        } else {
            rt_log("Leave for unknown user %s@%s", user, origin);
        }
        break;
    case 'N':
        accept = handle_node(link, origin, user, text);
        break;
    case 'Q':
        accept = handle_quit(link, origin, user);
        break;
    case 'T':
        if (ChatUser* u = chat_user_find(user, nullptr)) accept = chat_topic_switch(u, text) == 1;
        break;
    default:
        return;
    }
    if (accept) forward(line, link, path ? nullptr : origin);
}

// ---- topics ----

ChatTopic* chat_topic_get(const char* name) {
    for (ChatTopic* t = g_chat.topics; t; t = list_next(t))
        if (strcasecmp(t->name, name) == 0) {
            t->users++;
            return t;
        }
    ChatTopic* t = mem_new<ChatTopic>();
    if (!t) return nullptr;
    char clean[64];
    chat_copy_field(clean, sizeof clean, name);
    t->name = mem_strdup(clean);
    if (!t->name) {
        mem_free(t);
        return nullptr;
    }
    t->users = 1;
    list_append(&g_chat.topics, t);
    return t;
}

void chat_topic_release(ChatUser* u) {
    ChatTopic* t = u->topic;
    u->topic = nullptr;
    if (!t) return;
    if (--t->users > 0) return;
    list_remove(&g_chat.topics, t);
    mem_free(t->name);
    mem_free(t);
}

int chat_topic_switch(ChatUser* u, const char* name) {
    if (u->topic && strcasecmp(u->topic->name, name) == 0) return 0;
    ChatChannel* c = u->talking ? u->talking : chat_channel_find(CHAT_RT_CHANNEL);
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s)", u->call, u->node, u->name);
    if (u->topic) {
        chat_alert(c, who, 3052, u->topic->name);
        chat_topic_release(u);
    }
    u->topic = chat_topic_get(name);
    if (!u->topic) return -1;
    chat_alert(c, who, 3051, u->topic->name);
    return 1;
}

// ---- joining and leaving channel 101 ----

void chat_rt_joined(Out* os, ChatUser* u) {
    if (!u->qth[0]) util_strncpy(u->qth, "?_qth", CHAT_QTH_MAX);
    txt_printf(os, 3044);
    u->topic = chat_topic_get("General");
    ChatChannel* c = chat_channel_find(CHAT_RT_CHANNEL);
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s)", u->call, u->node, u->name);
    chat_alert(c, who, 3050, u->topic ? u->topic->name : "General");
    chat_rtl_send_user(u, 'J');
    chat_rtl_send_topic(u);
    chat_rt_list_users(os);
    chat_links_open(CHAT_SEL_RT);
}

void chat_rt_left(ChatUser* u) {
    chat_topic_release(u);
    if (!(u->flags & CU_RT)) return;
    u->flags &= ~CU_RT;
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s)", u->call, u->node, u->name);
    chat_alert(chat_channel_find(CHAT_RT_CHANNEL), who, 3049, nullptr);
    if (chat_is_local(u)) chat_rtl_send_user(u, 'L');
    if (g_chat.rt_count > 0) g_chat.rt_count--;
}

// ---- RoundTable commands ----

void chat_rt_list_users(Out* os) {
    txt_printf(os, 3035, g_chat.rt_count);
    uint32_t now = chat_now();
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if ((u->flags & CU_LINK) || !(u->flags & CU_RT)) continue;
        const char* alias = chat_is_local(u) ? g_chatalias : chat_rt_node_alias(u->node);
        char b[8];
        out_printf(os, "%-6.6s at %-9.9s %s, %s [%s] Idle for %d seconds\r",
                   ChatShown(base_of(u->call, b)).text, alias ? ChatShown(alias).text : "(!alias)",
                   ChatShown(u->name).text, ChatShown(u->qth).text,
                   u->topic ? ChatShown(u->topic->name).text : "(!topic)",
                   static_cast<int>(now - u->last_active));
    }
}

void chat_rt_list_links(Out* os) {
    out_printf(os, "%d Node(s)\r", list_count(g_chat.rt_nodes));
    out_printf(os, "Here %-6.6s <- ", g_chatalias);
    int col = 0;
    for (const ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n)) {
        if (col == 9) {
            out_puts(os, "\r               ");
            col = 0;
        }
        out_printf(os, "%-7s", ChatShown(n->alias).text);
        col++;
    }
    out_putc(os, '\r');
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!(u->flags & CU_RT)) continue;
        char b[8];
        if (u->flags & CU_LINK) {
            const char* alias = chat_rt_node_alias(u->call);
            out_printf(os, "Nodes via %-6.6s - ", alias ? ChatShown(alias).text : "?alias");
            col = 0;
            for (const ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n)) {
                if (strcasecmp(n->via, u->call) != 0) continue;
                if (col == 8) {
                    out_puts(os, "\r                   ");
                    col = 0;
                }
                out_printf(os, "%-7s", ChatShown(n->alias).text);
                col++;
            }
            out_putc(os, '\r');
        } else if (chat_is_local(u)) {
            out_printf(os, "User %-6.6s\r", ChatShown(base_of(u->call, b)).text);
        }
    }
    out_putc(os, '\r');
    txt_printf(os, 3045);
    for (const Mbuf* e = g_chat_links; e; e = list_next(e)) {
        const char* entry = reinterpret_cast<const char*>(e->data);
        if (chat_link_kind(entry) != 2) continue;
        char name[CHAT_CALL_MAX + 1];
        chat_link_name(entry, name, sizeof name);
        const char* state = "Idle";
        for (const ChatUser* l = g_chat.users; l; l = list_next(l))
            if ((l->flags & CU_LINK) && strcasecmp(l->call, name) == 0) {
                state = (l->flags & CU_ESTABLISHED) ? "Open"
                        : (l->flags & CU_OUTGOING)  ? "Setup"
                                                    : "Connecting";
                break;
            }
        out_printf(os, "  %-10.10s %s\r", name, state);
    }
}

namespace {
void topic_users(Out* os, const ChatTopic* t) {
    int col = 0;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (u->topic != t) continue;
        if (col % 9 == 0) out_puts(os, "\r   ");
        out_printf(os, "%8s", ChatShown(u->call).text);
        col++;
    }
    out_putc(os, '\r');
}
} // namespace

void chat_rt_show_topics(Out* os) {
    txt_printf(os, 3030);
    for (const ChatTopic* t = g_chat.topics; t; t = list_next(t)) {
        out_puts_visible(os, t->name);
        topic_users(os, t);
    }
}

int chat_rt_set_topic(Out* os, ChatUser* u, const char* name) {
    int rc = chat_topic_switch(u, name);
    if (rc < 0) {
        txt_printf(os, TXT_BUSY);
        return rc;
    }
    if (rc == 0) {
        txt_printf(os, 3032, ChatShown(name).text);
        return rc;
    }
    txt_printf(os, 3031, ChatShown(u->topic->name).text);
    txt_printf(os, 3033);
    topic_users(os, u->topic);
    chat_rtl_send_topic(u);
    return rc;
}
