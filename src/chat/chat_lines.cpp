// The lines chat links speak besides RoundTable lines: syntax-B lines for
// the channels from 256 up, host lines for the negative channels of
// host-line links, their duplicate table and sequence numbers, forwarding
// between links, and the summary each server sends every four hours.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/log.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
struct Seen {
    char origin[CHAT_CALL_MAX + 1];
    uint16_t seq;
    uint32_t time;
};
constexpr int SEEN_MAX = 100;
Seen s_seen[SEEN_MAX];
int s_seen_pos;

constexpr const char* HOST_NODE = "htpp";
constexpr const char HOST_HEAD[] = "/\xff\x80";
// Summaries keep their lists short enough for one line.
constexpr int SUMMARY_LIST_MAX = 150, SUMMARY_TEXT_MAX = 160;
constexpr uint32_t REMOTE_EXPIRY = 86540;

bool seen(const char* origin, uint16_t seq, uint32_t time) {
    for (const Seen& s : s_seen)
        if (s.seq == seq && s.time == time && s.origin[0] && strcasecmp(s.origin, origin) == 0)
            return true;
    return false;
}

void remember(const char* origin, uint16_t seq, uint32_t time) {
    Seen& s = s_seen[s_seen_pos];
    s_seen_pos = (s_seen_pos + 1) % SEEN_MAX;
    util_strncpy(s.origin, origin, CHAT_CALL_MAX);
    s.seq = seq;
    s.time = time;
}

long gmt_offset(time_t t) {
    struct tm tm {};
    plat_localtime(t, &tm);
    return tm.tm_gmtoff;
}

void forward(const char* line, const ChatUser* arrival) {
    chat_links_open(CHAT_SEL_B);
    char out[400];
    std::snprintf(out, sizeof out, "%s\r", line);
    for (ChatUser* l = g_chat.users; l; l = list_next(l)) {
        if (!(l->flags & CU_LINK) || (l->flags & CU_HOST)) continue;
        if ((l->flags & CU_RT) && !(l->flags & CU_AMP)) continue;
        if (std::strcmp(l->call, arrival->call) == 0) continue;
        chat_send_line(out, l);
        g_proto_activity[PROTO_CHT] |= 0x02;
    }
}

// A remote record with no channel left has nothing more to show.
void free_if_homeless(ChatUser* u) {
    if (!(u->flags & CU_REMOTE)) return;
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c))
        if (chat_member_find(u, c)) return;
    chat_user_free(u);
}

ChatUser* remote_new(const char* call, const char* node) {
    if (!chat_remote_room(node)) return nullptr;
    ChatUser* u = chat_user_new();
    if (!u) return nullptr;
    chat_copy_field(u->call, sizeof u->call, call);
    chat_copy_field(u->node, sizeof u->node, node);
    u->flags = CU_REMOTE;
    u->status = 1;
    chat_user_file_read(u->call, u);
    u->flags |= CU_REMOTE;
    chat_count_as(u, CHAT_COUNT_USER);
    return u;
}

bool word_listed(const char* list, const char* call) {
    char word[24];
    for (const char* p = util_skip_space(list); *p; p = util_skip_space(util_skip_word(p))) {
        if (!std::isalnum(static_cast<unsigned char>(*p))) continue;
        util_get_word(p, CHAT_CALL_MAX, word);
        if (strcasecmp(word, call) == 0) return true;
    }
    return false;
}

int words_in(const char* list) {
    int n = 0;
    for (const char* p = util_skip_space(list); *p; p = util_skip_space(util_skip_word(p)))
        n += std::isalnum(static_cast<unsigned char>(*p)) != 0;
    return n;
}

// The origin's list of its local users: the users of that origin it does
// not name have gone. A list cut short says nothing about the others.
void users_gone(const char* origin, int count, const char* list) {
    if (words_in(list) != count) return;
    for (ChatUser *u = g_chat.users, *next; u; u = next) {
        next = list_next(u);
        if (!(u->flags & CU_REMOTE) || strcasecmp(u->node, origin) != 0) continue;
        if (word_listed(list, u->call)) continue;
        chat_logout(u, "(gone away)");
        next = g_chat.users;
    }
}

void topic_in(const char* setter, const char* target, const char* text) {
    int number = static_cast<int>(std::strtol(target, nullptr, 16));
    if (number < 256) return;
    ChatChannel* c = chat_channel_find(number);
    if (!c || (c->flags & CC_TOPIC_HERE)) return;
    char word[24];
    const char* rest = util_get_word(text, sizeof word - 1, word);
    uint32_t time = static_cast<uint32_t>(std::strtoul(word, nullptr, 16));
    if (c->topic[0] && c->topic_time < time && strcasecmp(c->setter, setter) != 0) return;
    chat_copy_field(c->topic, sizeof c->topic, util_skip_space(rest));
    util_rtrim(c->topic);
    c->topic_time = time;
    chat_copy_field(c->setter, sizeof c->setter, setter);
    c->flags &= static_cast<uint8_t>(~CC_TOPIC_HERE);
    chat_channels_save();
}

void summary_in(ChatUser* u, const char* target, const char* text) {
    uint32_t now = chat_now();
    u->last_active = now - static_cast<uint32_t>(std::strtoul(target, nullptr, 16));
    u->last_seen = now;
    // The channels it names, as far as they are shared.
    int listed[32];
    int n = 0;
    const char* p = util_skip_space(text);
    while (*p && std::isxdigit(static_cast<unsigned char>(*p)) && n < 32) {
        listed[n++] = static_cast<int>(std::strtol(p, nullptr, 16));
        p = util_skip_space(util_skip_word(p));
    }
    for (ChatChannel *c = g_chat.channels, *next; c; c = next) {
        next = list_next(c);
        if (!chat_member_find(u, c)) continue;
        bool kept = false;
        for (int i = 0; i < n; i++)
            kept |= listed[i] == c->number;
        if (!kept) chat_leave(u, c, "unknown");
    }
    for (int i = 0; i < n; i++)
        if (listed[i] >= 256) chat_ensure_member(u, listed[i]);
    if (*p == '$') {
        char pers[CHAT_PERS_MAX + 1];
        const char* end = std::strchr(p + 1, '$');
        size_t len = end ? static_cast<size_t>(end - (p + 1)) : std::strlen(p + 1);
        if (len > CHAT_PERS_MAX) len = CHAT_PERS_MAX;
        char raw[CHAT_PERS_MAX + 1];
        std::memcpy(raw, p + 1, len);
        raw[len] = 0;
        chat_copy_field(pers, sizeof pers, raw);
        util_strncpy(u->pers, pers, CHAT_PERS_MAX);
    }
}

// Kinds whose target is a channel.
bool channel_kind(char kind) {
    return kind == '>' || kind == '+' || kind == '-' || kind == '&';
}

void host_line(ChatUser* link, const char* line);
} // namespace

uint32_t chat_b_time_out(uint32_t utc) {
    return utc + static_cast<uint32_t>(gmt_offset(static_cast<time_t>(utc)));
}

uint32_t chat_b_time_in(uint32_t wire) {
    long guess = gmt_offset(static_cast<time_t>(wire));
    long off = gmt_offset(static_cast<time_t>(wire) - guess);
    return wire - static_cast<uint32_t>(off);
}

namespace {
// One syntax-B line to one link, or to every plain link when link is null.
void b_send(ChatUser* link, char kind, const char* call, const char* name, const char* target,
            const char* text) {
    uint16_t seq = g_chat.seq++;
    uint32_t time = chat_b_time_out(chat_now());
    char c[CHAT_CALL_MAX + 1], n[CHAT_NAME_MAX + 1], t[CHAT_PIECE_MAX * 2 + 1];
    chat_copy_field(c, sizeof c, call);
    chat_copy_field(n, sizeof n, name);
    // The text keeps its blanks (a summary's words each follow one); only
    // what would end or frame the line goes.
    size_t len = 0;
    for (const char* p = text ? text : ""; *p && len + 1 < sizeof t; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch != 0x7F && ch != 0xFF) t[len++] = static_cast<char>(ch);
    }
    t[len] = 0;
    char line[400];
    if (t[0])
        std::snprintf(line, sizeof line, "/%c %s %x %lx %s %s %s %s\r", kind, g_chatalias, seq,
                      static_cast<unsigned long>(time), c[0] ? c : "-", n[0] ? n : "-", target, t);
    else
        std::snprintf(line, sizeof line, "/%c %s %x %lx %s %s %s\r", kind, g_chatalias, seq,
                      static_cast<unsigned long>(time), c[0] ? c : "-", n[0] ? n : "-", target);
    remember(g_chatalias, seq, time);
    if (link)
        chat_send_line(line, link);
    else
        chat_link_send(line, CHAT_SEL_B);
}

// A local user's summary line ("="): the shared channels the user is in,
// personal text and idle time; false for a user in no shared channel.
bool summary_of(ChatUser* link, const ChatUser* u, uint32_t now) {
    char text[SUMMARY_TEXT_MAX + 40] = "";
    int n = 0;
    for (const ChatChannel* c = g_chat.channels; c && n < SUMMARY_LIST_MAX; c = list_next(c))
        if (c->number >= 256 && chat_member_find(u, c))
            util_appendf(text, sizeof text, &n, " %x", static_cast<unsigned>(c->number));
    if (n == 0) return false;
    if (static_cast<int>(std::strlen(u->pers)) + n + 3 < SUMMARY_TEXT_MAX)
        util_appendf(text, sizeof text, &n, " $%s$", u->pers);
    char idle[16];
    std::snprintf(idle, sizeof idle, "%lx", static_cast<unsigned long>(now - u->last_active));
    b_send(link, '=', u->call, u->name, idle, text);
    return true;
}
} // namespace

void chat_b_send(char kind, const char* call, const char* name, const char* target,
                 const char* text) {
    b_send(nullptr, kind, call, name, target, text);
}

void chat_announce_users(ChatUser* link) {
    uint32_t now = chat_now();
    for (const ChatUser* u = g_chat.users; u; u = list_next(u))
        if (!(u->flags & (CU_LINK | CU_HIDDEN | CU_RT | CU_REMOTE))) summary_of(link, u, now);
}

void chat_host_send(int argc, const char* const* words) {
    char line[400];
    int n = std::snprintf(line, sizeof line, "%s", HOST_HEAD);
    for (int i = 0; i < argc; i++) {
        char w[CHAT_PIECE_MAX * 2 + 1];
        chat_copy_field(w, sizeof w, words[i] ? words[i] : "");
        util_appendf(line, sizeof line, &n, i ? " %s" : "%s", w);
    }
    util_appendf(line, sizeof line, &n, "\n");
    if (n >= static_cast<int>(sizeof line)) return;
    chat_link_send(line, CHAT_SEL_HOST);
}

void chat_post_remote(int channel, const char* call, const char* name, const char* text) {
    if (channel >= 256) {
        char target[16];
        std::snprintf(target, sizeof target, "%x", static_cast<unsigned>(channel));
        chat_b_send('>', call, name, target, text);
    } else if (channel < 0) {
        char who[32], number[16];
        if (name && name[0])
            std::snprintf(who, sizeof who, "%s:%s", call, name);
        else
            std::snprintf(who, sizeof who, "%s", call);
        std::snprintf(number, sizeof number, "%d", -channel);
        const char* words[] = {"CMSG", who, number, text};
        chat_host_send(4, words);
    }
}

void chat_send_membership(int channel, const char* call, const char* name, bool joined,
                          const char* text) {
    if (channel >= 256) {
        char target[16];
        std::snprintf(target, sizeof target, "%x", static_cast<unsigned>(channel));
        chat_b_send(joined ? '+' : '-', call, name, target, text);
    } else if (channel <= 0) {
        char time[16], ch[16];
        std::snprintf(time, sizeof time, "%lu", static_cast<unsigned long>(chat_now()));
        std::snprintf(ch, sizeof ch, "%d", -channel);
        const char* words[] = {"USER",
                               call,
                               g_chatalias,
                               time,
                               joined ? "-1" : ch,
                               joined ? ch : "-1",
                               joined ? name : text};
        chat_host_send(7, words);
    }
}

void chat_link_line(ChatUser* link, const char* line) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(line);
    if (b[0] && b[1] == 0xFF && b[2] == 0x80) {
        host_line(link, line);
        return;
    }
    if (b[0] == 0x01) {
        chat_rtl_line(link, line);
        return;
    }
    if (!b[0] || b[1] < '!' || b[1] > '@') return;
    g_proto_activity[PROTO_CHT] |= 0x01;
    char kind = line[1];
    char origin[CHAT_CALL_MAX + 1] = "", call[21] = "", name[13] = "", target[21] = "";
    char text[CHAT_PIECE_MAX + 1] = "";
    unsigned seq = 0;
    unsigned long wire = 0;
    int fields = std::sscanf(line + 2, "%9s %x %lx %20s %12s %20s %160[^\r]", origin, &seq, &wire,
                             call, name, target, text);
    if (fields < 6) return;
    if (fields < 7) text[0] = 0;
    if (strcasecmp(origin, g_chatalias) == 0) return;
    uint16_t sequence = static_cast<uint16_t>(seq);
    uint32_t wire_time = static_cast<uint32_t>(wire);
    if (seen(origin, sequence, wire_time)) return;
    remember(origin, sequence, wire_time);
    // Lines missing between two of one origin on this link are lost. Each
    // origin numbers its own lines, so a line of another origin, the first
    // of a link, or one behind the last (an origin that started again with
    // a new count) starts the count afresh and loses nothing.
    if (strcasecmp(link->seq_origin, origin) == 0) {
        auto ahead = static_cast<int16_t>(sequence - static_cast<uint16_t>(link->last_seq + 1));
        if (ahead > 0) link->lost += static_cast<uint32_t>(ahead);
    }
    link->last_seq = sequence;
    util_strncpy(link->seq_origin, origin, CHAT_CALL_MAX);
    bool users_line = kind == '-' && strcasecmp(call, "users") == 0;
    bool topic_line = kind == '-' && strcasecmp(call, "topic") == 0;
    int channel = static_cast<int>(std::strtol(target, nullptr, 16));
    // Channels below 256 are each server's own: a line naming one is not
    // another server's business.
    if (channel_kind(kind) && !users_line && !topic_line && channel < 256) return;
    forward(line, link);
    uint32_t time = chat_b_time_in(wire_time);
    char u_call[CHAT_CALL_MAX + 1], u_name[CHAT_NAME_MAX + 1];
    chat_copy_field(u_call, sizeof u_call, call);
    chat_copy_field(u_name, sizeof u_name, std::strcmp(name, "-") == 0 ? "" : name);
    if (kind == '%' || (!users_line && !topic_line && strcasecmp(target, "4d2") == 0))
        if (kind == '%' || kind == '>' || kind == '+' || kind == '-')
            chat_sysop_line(u_call, origin, u_name, time, kind == '%' ? target : text, kind);
    ChatUser* u = chat_user_find(u_call, origin);
    if (u && !(u->flags & CU_REMOTE)) return;
    if (!u) {
        if (users_line) {
            users_gone(origin, std::atoi(target), text);
            chat_users_save_later();
            return;
        }
        if (topic_line) {
            topic_in(name, target, text);
            return;
        }
        if (kind == '-' || !std::strchr("+>&!$=%", kind)) return;
        if (!(u = remote_new(u_call, origin))) return;
    }
    if (kind == '!') chat_privmsg_deliver(target, time, origin, u_call, u_name, text);
    uint32_t now = chat_now();
    u->last_seen = u->last_active = now;
    if (u_name[0] && strcasecmp(u_name, u->name) != 0) {
        chat_set_name_all(u->call, u_name);
        chat_event(CEV_NAME, 0, nullptr, time, u->call, nullptr, u_name, nullptr);
        if (kind != '$' && !(kind == '+' && text[0])) chat_user_file_save(u);
    }
    ChatChannel* c = nullptr;
    if (kind == '>' || kind == '+' || kind == '&') {
        if (!(c = chat_ensure_member(u, channel))) return;
    }
    switch (kind) {
    case '$':
        chat_user_set_pers(u, time, text);
        break;
    case '%':
        chat_set_status(u, std::atoi(target));
        break;
    case '&':
        chat_channel_set_topic(c, time, origin, u->call, u->name, text);
        break;
    case '+': {
        char who[64];
        std::snprintf(who, sizeof who, "%s@%s (%s)", u->call, origin, u->name);
        chat_alert(c, who, 3023, nullptr);
        chat_event(CEV_JOIN, c->number, nullptr, time, u->call, origin, u->name, nullptr);
        if (text[0]) {
            chat_copy_field(u->pers, sizeof u->pers, text);
            chat_user_file_save(u);
        }
        break;
    }
    case '-':
        if (ChatChannel* left = chat_channel_find(channel))
            chat_member_drop(u, left, time, fields >= 7 ? text : nullptr);
        free_if_homeless(u);
        break;
    case '=':
        summary_in(u, target, text);
        break;
    case '>':
        chat_deliver(c, chat_member_colour(u, c), u->call, u->node, u->name, time, nullptr, text,
                     nullptr);
        break;
    default:
        break;
    }
    chat_users_save_later();
}

void chat_summary() {
    uint32_t now = chat_now();
    bool removed = false;
    char list[SUMMARY_LIST_MAX + 40] = "";
    int list_len = 0, count = 0;
    bool console_listed = false;
    const char* console = chat_console_call();
    for (ChatUser *u = g_chat.users, *next; u; u = next) {
        next = list_next(u);
        if (u->flags & (CU_LINK | CU_HIDDEN | CU_RT)) continue;
        if (u->flags & CU_REMOTE) {
            if (now - u->last_seen > REMOTE_EXPIRY) {
                chat_logout(u, "(inactivity)");
                removed = true;
                next = g_chat.users;
            }
            continue;
        }
        if (!summary_of(nullptr, u, now)) continue;
        if (list_len < SUMMARY_LIST_MAX) util_appendf(list, sizeof list, &list_len, " %s", u->call);
        count++;
        if (strcasecmp(u->call, console) == 0) console_listed = true;
    }
    if (!console_listed && chat_sysop_page_exists() && chat_sysop_idle() < 3600) {
        if (list_len < SUMMARY_LIST_MAX) util_appendf(list, sizeof list, &list_len, " %s", console);
        count++;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", count);
    chat_b_send('-', "users", g_chatcall, number, list);
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        if (c->number < 256 || !c->topic[0] || !c->setter[0] || !(c->flags & CC_TOPIC_HERE))
            continue;
        char target[40];
        std::snprintf(target, sizeof target, "%x %lx", static_cast<unsigned>(c->number),
                      static_cast<unsigned long>(c->topic_time));
        chat_b_send('-', "topic", c->setter, target, c->topic);
    }
    if (removed) chat_users_save_later();
}

namespace {
void host_line(ChatUser* link, const char* line) {
    g_proto_activity[PROTO_CHT] |= 0x01;
    char copy[400];
    util_strncpy(copy, line + 3, sizeof copy - 1);
    ArgWords<10> w;
    int argc = util_parse_args(copy, w);
    if (argc < 1) return;
    const char* key = w[0];
    if (strcasecmp(key, "PING") == 0) {
        if (link->session) {
            sess_puts_to("/\xff\x80PONG -1", link->session);
            stream_flush(&link->session->uplink);
        }
        return;
    }
    if (strcasecmp(key, "HOST") == 0) {
        if (argc > 1) {
            chat_copy_field(link->call, sizeof link->call, w[1]);
            link->flags |= CU_LINK;
        }
        return;
    }
    bool cmsg = strcasecmp(key, "CMSG") == 0, topi = strcasecmp(key, "TOPI") == 0,
         uadd = strcasecmp(key, "UADD") == 0, user = strcasecmp(key, "USER") == 0;
    if (!(cmsg || topi || uadd || user) || argc < 4) return;
    char who[40];
    util_strncpy(who, w[1], sizeof who - 1);
    const char* name = nullptr;
    if (char* colon = std::strchr(who, ':')) {
        *colon = 0;
        name = colon + 1;
    }
    char call[CHAT_CALL_MAX + 1];
    chat_copy_field(call, sizeof call, who);
    if (!call[0]) return;
    int at = cmsg ? 2 : topi || uadd ? 4 : 5;
    if (argc <= at) return;
    ChatUser* u = chat_user_find(call, HOST_NODE);
    if (u && !(u->flags & CU_REMOTE)) return;
    if (!u && !(u = remote_new(call, HOST_NODE))) return;
    if (name) chat_copy_field(u->name, sizeof u->name, name);
    uint32_t now = chat_now();
    u->last_traffic = u->last_active = u->last_seen = now;
    // Host channel n is channel -n; -1 names none, other negatives are bad.
    long value = std::strtol(w[at], nullptr, 10);
    ChatChannel* c = nullptr;
    bool named = value >= 0;
    if (named && !(c = chat_ensure_member(u, static_cast<int>(-value)))) return;
    if ((cmsg || topi) && !c) return;
    char rest[400];
    if (cmsg) {
        cmd_join_words(rest, sizeof rest, 3, argc, w);
        chat_deliver(c, chat_member_colour(u, c), u->call, u->node, u->name, now, nullptr, rest,
                     nullptr);
    } else if (topi) {
        if (argc >= 6)
            cmd_join_words(rest, sizeof rest, 5, argc, w);
        else
            std::snprintf(rest, sizeof rest, "@");
        chat_channel_set_topic(c, static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10)), HOST_NODE,
                               u->call, u->name, rest);
    } else if (uadd) {
        chat_copy_field(u->name, sizeof u->name, w[3]);
        if (argc >= 6) {
            cmd_join_words(rest, sizeof rest, 5, argc, w);
            chat_user_set_pers(u, now, rest);
        }
    } else {
        uint32_t time = static_cast<uint32_t>(std::strtoul(w[3], nullptr, 10));
        if (argc >= 7)
            cmd_join_words(rest, sizeof rest, 6, argc, w);
        else
            rest[0] = 0;
        if (c) {
            char whom[80];
            std::snprintf(whom, sizeof whom, "%s@%s (%.40s)", u->call, HOST_NODE, rest);
            chat_alert(c, whom, 3023, nullptr);
            chat_event(CEV_JOIN, c->number, nullptr, time, u->call, HOST_NODE, u->name, nullptr);
        }
        long left = std::strtol(w[4], nullptr, 10);
        if (left >= 0)
            if (ChatChannel* l = chat_channel_find(static_cast<int>(-left)))
                chat_member_drop(u, l, time, rest);
        free_if_homeless(u);
    }
}
} // namespace
