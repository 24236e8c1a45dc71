// Chat channels: making and finding them, joining and leaving with their
// announcements, logging users out, posting a line and delivering it to the
// members, alerts, and the setters of names, options, personal texts,
// presence and topics.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "console/status.h"
#include "session/session.h"

namespace {
// Member colours count down from 15 to 9 and start again.
constexpr uint8_t COLOUR_FIRST = 15, COLOUR_LAST = 9;

// The CHATLOG bit of joins and leaves of a channel.
bool log_channel(int number) {
    return (g_cfg.chat_log & ((number >= 1 && number <= 255) ? 0x08 : 0x10)) != 0;
}

bool has_room(Session* s) {
    return s && (stream_poll(&s->uplink) & SP_ROOM);
}

void colour_on(Session* s, int colour) {
    char seq[32];
    sess_puts_to(util_ansi_attr_buf(colour, seq, sizeof seq), s);
}

// A delivered line as members see it. Its bytes depend on a few of the
// member's settings only, so each form is made once per line, however
// many members share it, and written whole.
constexpr int LINE_BELL = 1, LINE_ANSI = 2, LINE_STAMP = 4, LINE_OTHER_CHANNEL = 8,
              LINE_HEADER = 16;
struct MemberLine {
    int form = -1;
    int length = 0;
    char text[1400]; // a head of at most a few hundred bytes and a text of 1023
};

struct MemberLines {
    MemberLines(const ChatChannel* channel, int colour_, uint32_t sent, const char* call_,
                const char* node_, const char* name_, const char* text_)
        : c(channel), colour(colour_), time(sent), call(call_), node(node_), name(name_),
          text(text_) {}

    const ChatChannel* c;
    int colour;
    uint32_t time;
    const char *call, *node, *name, *text;
    char now_hhmm[8] = "";
    // Most lines are seen in one or two forms; a rarer one is made again
    // for each member that has it.
    MemberLine made[3];

    static int form_of(const ChatUser* u, const ChatChannel* c) {
        return ((u->flg2 & CU2_BELL_MSG) ? LINE_BELL : 0) | ((u->flags & CU_ANSI) ? LINE_ANSI : 0) |
               ((u->flags & CU_STAMP) ? LINE_STAMP : 0) |
               (u->talking != c ? LINE_OTHER_CHANNEL : 0) |
               ((u->flags & CU_HEADER) ? LINE_HEADER : 0);
    }

    void build(MemberLine* l, int form) const {
        char* t = l->text;
        const int size = sizeof l->text;
        int n = 0;
        if (form & LINE_BELL) util_appendf(t, size, &n, "\a");
        if (form & LINE_ANSI) {
            char seq[32];
            util_appendf(t, size, &n, "%s", util_ansi_attr_buf(colour, seq, sizeof seq));
        }
        if (form & LINE_STAMP) {
            util_appendf(t, size, &n, "[%d] %s ", c->number, now_hhmm);
            const char* sent = util_fmt_hhmm(time);
            if (std::strcmp(sent, now_hhmm) != 0) util_appendf(t, size, &n, "{%s} ", sent);
            util_appendf(t, size, &n, "<%s@%s> (%s):", call, node, name);
        } else {
            util_appendf(t, size, &n, "<");
            if (form & LINE_OTHER_CHANNEL) util_appendf(t, size, &n, "%d:", c->number);
            util_appendf(t, size, &n, "%s", call);
            if (name[0]) util_appendf(t, size, &n, ":%s", name);
            util_appendf(t, size, &n, ">:");
        }
        util_appendf(t, size, &n, "%c%s%s\r", (form & LINE_HEADER) ? '\r' : ' ', text,
                     (form & LINE_ANSI) ? "\033[37;40m" : "");
        l->form = form;
        l->length = n < size ? n : size - 1;
    }

    const MemberLine& get(const ChatUser* u) {
        int form = form_of(u, c);
        for (MemberLine& l : made) {
            if (l.form == form) return l;
            if (l.form < 0) {
                build(&l, form);
                return l;
            }
        }
        build(&made[2], form);
        return made[2];
    }
};

// The sysop's copy of a record whose callsign base is the console's.
ChatUser* console_twin(const char* call) {
    ChatUser* op = chat_sysop_record();
    if (!op || !call) return nullptr;
    char base[12];
    util_strncpy(base, util_call_base(call), sizeof base - 1);
    return strcasecmp(base, util_call_base(chat_console_call())) == 0 ? op : nullptr;
}

bool same_base(const char* a, const char* b) {
    char ba[12];
    util_strncpy(ba, util_call_base(a), sizeof ba - 1);
    return strcasecmp(ba, util_call_base(b)) == 0;
}
} // namespace

bool chat_channel_shared(int number) {
    return (number & 0xFFFF) > 255;
}

ChatChannel* chat_channel_find(int number) {
    for (ChatChannel* c = g_chat.channels; c; c = list_next(c))
        if (c->number == number) return c;
    return nullptr;
}

ChatChannel* chat_channel_new(int number) {
    ChatChannel* c = mem_new<ChatChannel>();
    if (!c) return nullptr;
    c->number = number;
    c->next_colour = COLOUR_FIRST;
    c->last_activity = chat_now();
    if (number == CHAT_RT_CHANNEL) {
        std::snprintf(c->topic, sizeof c->topic, "RoundTable");
        c->topic_time = chat_now();
        c->flags = CC_TOPIC_HERE | CC_ROUNDTABLE;
    }
    ChatChannel* before = nullptr;
    for (ChatChannel* o = g_chat.channels; o; o = list_next(o))
        if (o->number > number) {
            before = o;
            break;
        }
    if (before)
        list_insert_before(&g_chat.channels, c, before);
    else
        list_append(&g_chat.channels, c);
    if (number >= 256 && !g_chat.loading) chat_links_open(CHAT_SEL_B);
    chat_channel_stats(c);
    return c;
}

void chat_channel_free(ChatChannel* c) {
    if (!c) return;
    list_free_all(&c->members);
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (u->talking == c) u->talking = nullptr;
    list_remove(&g_chat.channels, c);
    mem_free(c);
}

ChatMember* chat_member_find(const ChatUser* u, const ChatChannel* c) {
    if (!c) return nullptr;
    for (ChatMember* m = c->members; m; m = list_next(m))
        if (m->user == u) return m;
    return nullptr;
}

int chat_member_colour(const ChatUser* u, const ChatChannel* c) {
    const ChatMember* m = chat_member_find(u, c);
    return m ? m->colour : COLOUR_FIRST;
}

int chat_member_add(ChatUser* u, ChatChannel* c) {
    ChatMember* m = mem_new<ChatMember>();
    if (!m) return -1;
    m->user = u;
    m->colour = c->next_colour;
    c->next_colour = c->next_colour <= COLOUR_LAST ? COLOUR_FIRST : c->next_colour - 1;
    list_append(&c->members, m);
    if (c->number == CHAT_RT_CHANNEL) {
        u->flags |= CU_RT;
        g_chat.rt_count++;
    }
    u->talking = c;
    chat_monitor_redraw();
    return 0;
}

bool chat_need_login(Out* os, const ChatUser* u) {
    if (!u->call[0]) {
        txt_printf(os, 3004);
        return true;
    }
    if (!u->name[0]) {
        txt_printf(os, 3005);
        return true;
    }
    return false;
}

int chat_join(Out* os, ChatUser* u, ChatChannel* c) {
    bool rt = c->number == CHAT_RT_CHANNEL;
    if (rt && chat_is_local(u)) {
        // One RoundTable presence per callsign, whichever server it is on.
        for (const ChatUser* o = g_chat.users; o; o = list_next(o))
            if (o != u && !(o->flags & CU_LINK) && (o->flags & CU_RT) &&
                strcasecmp(o->call, u->call) == 0) {
                txt_printf(os, 3034);
                return -1;
            }
    }
    if (chat_member_add(u, c) < 0) {
        txt_printf(os, TXT_BUSY);
        return -1;
    }
    if (c->number == CHAT_SYSOP_CHANNEL) chat_sysop_presence(u->call, u->node, u->status);
    if (log_channel(c->number)) chat_log(LVL_INFO, "%s joined ch %d", u->call, c->number);
    if (rt) {
        chat_rt_joined(os, u);
        return 0;
    }
    chat_announce_member(c, chat_now(), u->node, u->call, u->name, nullptr);
    chat_send_membership(c->number, u->call, u->name, true, u->pers);
    return 0;
}

int chat_join_number(Out* os, ChatUser* u, int number) {
    if (chat_need_login(os, u)) return -1;
    ChatChannel* c = chat_channel_find(number);
    if (!c && !(c = chat_channel_new(number))) {
        txt_printf(os, TXT_BUSY);
        return -1;
    }
    if (!chat_member_find(u, c) && chat_join(os, u, c) < 0) return -1;
    u->talking = c;
    txt_printf(os, 3009, number);
    return 0;
}

ChatChannel* chat_ensure_member(ChatUser* u, int number) {
    ChatChannel* c = chat_channel_find(number);
    if (!c && !(c = chat_channel_new(number))) return nullptr;
    if (u && !chat_member_find(u, c) && chat_member_add(u, c) < 0) return nullptr;
    return c;
}

namespace {
void remove_member(ChatUser* u, ChatChannel* c) {
    ChatMember* m = chat_member_find(u, c);
    if (m) {
        list_remove(&c->members, m);
        mem_free(m);
    }
    if (!c->members && !c->topic[0]) chat_channel_free(c);
    chat_monitor_redraw();
}
} // namespace

int chat_leave(ChatUser* u, ChatChannel* c, const char* reason) {
    if (!c || !chat_member_find(u, c)) return -1;
    if (c->number == CHAT_SYSOP_CHANNEL) chat_sysop_presence(u->call, u->node, 0);
    if (c->number != CHAT_RT_CHANNEL) {
        chat_announce_member(c, chat_now(), u->node, u->call, u->name, reason);
        if (std::strcmp(u->node, g_chatalias) == 0)
            chat_send_membership(c->number, u->call, u->name, false, reason);
    } else {
        chat_rt_left(u);
    }
    if (log_channel(c->number))
        chat_log(LVL_INFO, "%s@%s left ch %d %s", u->call, u->node, c->number,
                 reason ? reason : "");
    int number = c->number;
    remove_member(u, c);
    (void)number;
    return 0;
}

void chat_member_drop(ChatUser* u, ChatChannel* c, uint32_t time, const char* reason) {
    if (!c || !chat_member_find(u, c)) return;
    if (reason) chat_announce_member(c, time, u->node, u->call, u->name, reason);
    if (c->number == CHAT_RT_CHANNEL) chat_rt_left(u);
    remove_member(u, c);
}

void chat_logout(ChatUser* u, const char* reason) {
    if (!u) return;
    if ((u->flags & (CU_LINK | CU_RT | CU_ESTABLISHED)) == (CU_LINK | CU_RT | CU_ESTABLISHED))
        chat_rt_nodes_drop_via(u->call);
    for (ChatChannel *c = g_chat.channels, *next; c; c = next) {
        next = list_next(c);
        if (!chat_member_find(u, c)) continue;
        // Leaving may free the channel; the next one is taken before.
        chat_leave(u, c, reason);
    }
    uint32_t bits = (u->flags & CU_LINK) ? (0x01 | 0x04) : (u->flags & CU_REMOTE) ? 0x02 : 0x01;
    if (g_cfg.chat_log & bits)
        chat_log(LVL_INFO, "%s %s logout %s", (u->flags & CU_LINK) ? "Peer" : "User", u->call,
                 reason ? reason : "");
    if (!(u->flags & CU_LINK) && u->call[0]) chat_user_file_save(u);
    if (u->flags & CU_REMOTE) chat_users_save_later();
    chat_user_free(u);
}

void chat_text_line(Out* os, ChatUser* u, const char* line) {
    if (u->flags & CU_LINK) return;
    if (chat_need_login(os, u)) return;
    if (!u->talking) {
        txt_printf(os, 3006);
        return;
    }
    chat_post(u->talking, chat_now(), u, line, true);
}

void chat_post(ChatChannel* c, uint32_t time, ChatUser* u, const char* text_in, bool typed) {
    if (!c || !u) return;
    // What one user typed goes to other servers' users too: printable only.
    char text[1024];
    util_visible(text_in, text, sizeof text, false);
    int number = c->number;
    chat_deliver_from(c, time, u, text, typed);
    if (number == CHAT_SYSOP_CHANNEL)
        chat_sysop_line(u->call, g_chatalias, u->name, time, text, '>');
    if (!chat_channel_shared(number) && !(c->flags & CC_ROUNDTABLE)) return;
    // Lines of users of other servers are not sent back out from here.
    if (std::strcmp(u->node, g_chatalias) != 0) return;
    if (number == CHAT_RT_CHANNEL) {
        chat_rtl_send_data(u, text);
        return;
    }
    size_t n = std::strlen(text);
    size_t at = 0;
    char piece[CHAT_PIECE_MAX + 1];
    do {
        size_t take = n - at > static_cast<size_t>(CHAT_PIECE_MAX) ? CHAT_PIECE_MAX : n - at;
        std::memcpy(piece, text + at, take);
        piece[take] = 0;
        chat_post_remote(number, u->call, u->name, piece);
        at += take;
    } while (at < n);
}

void chat_deliver_from(ChatChannel* c, uint32_t time, ChatUser* u, const char* text, bool typed) {
    if (g_chat.shutting_down) return;
    chat_deliver(c, chat_member_colour(u, c), u->call, u->node, u->name, time, u->topic, text,
                 typed ? u : nullptr);
}

void chat_deliver(ChatChannel* c, int colour, const char* call_in, const char* node_in,
                  const char* name_in, uint32_t time, const ChatTopic* topic, const char* text_in,
                  const ChatUser* typist) {
    if (!c) return;
    // Lines come from local users and from links alike: whatever control
    // bytes they carry reach nobody's terminal, the monitor or the files.
    char call[40], node[40], name[40], text[1024];
    util_visible(call_in, call, sizeof call, false);
    util_visible(node_in, node, sizeof node, false);
    util_visible(name_in, name, sizeof name, false);
    util_visible(text_in, text, sizeof text, false);
    uint32_t now = chat_now();
    chat_event(CEV_MSG, c->number, topic ? topic->name : nullptr, time, call, node, name, text);
    char head[64], line[1300];
    std::snprintf(head, sizeof head, "[%d] %s ", c->number, util_fmt_hhmm(now));
    if (time != now) {
        size_t n = std::strlen(head);
        std::snprintf(head + n, sizeof head - n, "{%s} ", util_fmt_hhmm(time));
    }
    std::snprintf(line, sizeof line, "%s<%s@%s> (%s): %s\r\n", head, call, node, name, text);
    chat_monitor_line(14, line);
    if (g_cfg.chat_log & 0x40) chat_log(LVL_INFO, "[%d] <%s@%s>: %s", c->number, call, node, text);
    int counter = -1;
    for (int i = 0; i < STAT_COUNTERS; i++)
        if (std::strcmp(g_stat_counters[i].label, "CHAT") == 0) counter = i;
    if (counter >= 0) stat_activity(counter, 0);
    if (text[0]) chat_recent_add(c->number, time, call, node, name, text);
    c->last_activity = now;
    MemberLines lines(c, colour, time, call, node, name, text);
    util_strncpy(lines.now_hhmm, util_fmt_hhmm(now), sizeof lines.now_hhmm - 1);
    for (ChatMember* m = c->members; m; m = list_next(m)) {
        ChatUser* u = m->user;
        Session* s = u->session;
        if (!s || (u->flags & (CU_REMOTE | CU_LINK))) continue;
        if (c->number == CHAT_RT_CHANNEL && topic && u->topic && u->topic != topic) continue;
        if (!has_room(s)) {
            u->unsent++;
            continue;
        }
        if (u == typist && (u->flags & CU_ECHO_OFF)) continue;
        // Into the member's output, which its session sends at the end of
        // its run: the lines a pass brings go out together.
        const MemberLine& l = lines.get(u);
        out_put_run(sess_out(s), l.text, l.length);
        u->sent++;
        u->last_traffic = now;
    }
}

void chat_alert(ChatChannel* c, const char* who, int text_id, const char* arg) {
    if (!c) return;
    uint32_t now = chat_now();
    c->last_activity = now;
    // The one naming and the argument may come from a link's line.
    char who_v[128], arg_v[160];
    who = util_visible(who, who_v, sizeof who_v, false);
    arg = util_visible(arg, arg_v, sizeof arg_v, false);
    char text[200];
    std::snprintf(text, sizeof text, txt_get(text_id, g_con_page_language), arg);
    util_rtrim(text);
    if (g_cfg.chat_log & 0x20) chat_log(LVL_INFO, "[%d] %s %s", c->number, who, text);
    char line[400];
    std::snprintf(line, sizeof line, "[%d] %s *** %s %s\r\n", c->number, util_fmt_hhmm(now), who,
                  text);
    chat_monitor_line(15, line);
    for (ChatMember* m = c->members; m; m = list_next(m)) {
        ChatUser* u = m->user;
        Session* s = u->session;
        if (!s || (u->flags & (CU_REMOTE | CU_LINK)) || !(u->flags & CU_ALERTS)) continue;
        if (!has_room(s)) {
            u->unsent++;
            continue;
        }
        if (u->flg2 & CU2_BELL_ALERT) sess_putc_to(7, s);
        if (u->flags & CU_ANSI) colour_on(s, 15);
        char own[200];
        std::snprintf(own, sizeof own, txt_get(text_id, sess_language(s)), arg);
        sess_printf_to(s, "[%d] %s *** %s %s", c->number, util_fmt_hhmm(now), who, own);
        if (u->flags & CU_ANSI) sess_puts_to("\033[37;40m", s);
        // Sent at the end of the member's run, with the pass's other lines.
        sess_putc_to('\r', s);
        u->sent++;
        u->last_traffic = now;
    }
}

void chat_alert_who(ChatChannel* c, uint32_t, const char* call, const char* node, const char* name,
                    int text_id, const char* arg) {
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s)", call, node, name ? name : "");
    chat_alert(c, who, text_id, arg);
}

void chat_alert_user_channels(ChatUser* u, uint32_t, int text_id, const char* arg) {
    char who[64];
    std::snprintf(who, sizeof who, "%s@%s (%s) ", u->call, u->node, u->name);
    for (ChatChannel *c = g_chat.channels, *next; c; c = next) {
        next = list_next(c);
        if (chat_member_find(u, c)) chat_alert(c, who, text_id, arg);
    }
}

void chat_announce_member(ChatChannel* c, uint32_t time, const char* node, const char* call,
                          const char* name, const char* reason) {
    int number = c->number;
    if (!reason)
        chat_alert_who(c, time, call, node, name, 3023, nullptr);
    else
        chat_alert_who(c, time, call, node, name, 3024, reason);
    chat_event(reason ? CEV_LEAVE : CEV_JOIN, number, nullptr, time, call, node, name, reason);
}

void chat_user_set_name(ChatUser* u, const char* name) {
    char n[CHAT_NAME_MAX + 1];
    chat_copy_field(n, sizeof n, name);
    util_strlwr(n);
    n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
    if (u->name[0]) {
        if (std::strcmp(u->name, n) == 0) return;
        chat_alert_user_channels(u, chat_now(), 3025, n);
        chat_event(CEV_NAME, 0, nullptr, chat_now(), u->call, nullptr, n, nullptr);
    }
    util_strncpy(u->name, n, CHAT_NAME_MAX);
    chat_set_name_all(u->call, n);
    chat_user_file_save(u);
    if (u->flags & CU_RT) chat_rtl_send_user(u, 'I');
}

void chat_set_name_all(const char* call, const char* name) {
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (same_base(u->call, call)) chat_copy_field(u->name, sizeof u->name, name);
    if (ChatUser* op = console_twin(call)) chat_copy_field(op->name, sizeof op->name, name);
}

void chat_set_flag_all(const char* call, uint32_t bits, int value) {
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (same_base(u->call, call)) util_set_bits_long(&u->flags, bits, value > 0);
    if (ChatUser* op = console_twin(call)) util_set_bits_long(&op->flags, bits, value > 0);
}

void chat_set_pers_all(const char* call, const char* text) {
    uint32_t now = chat_now();
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (same_base(u->call, call)) {
            chat_copy_field(u->pers, sizeof u->pers, text);
            u->pers_time = now;
        }
    if (ChatUser* op = console_twin(call)) {
        chat_copy_field(op->pers, sizeof op->pers, text);
        op->pers_time = now;
    }
}

void chat_set_qth_all(const char* call, const char* qth) {
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (same_base(u->call, call)) chat_copy_field(u->qth, sizeof u->qth, qth);
    if (ChatUser* op = console_twin(call)) chat_copy_field(op->qth, sizeof op->qth, qth);
}

void chat_user_set_pers(ChatUser* u, uint32_t time, const char* text) {
    char t[CHAT_PERS_MAX + 1];
    chat_copy_field(t, sizeof t, std::strcmp(text ? text : "", "@") == 0 ? "" : text);
    chat_set_pers_all(u->call, t);
    chat_user_file_save(u);
    if (t[0])
        chat_alert_user_channels(u, time, 3026, t);
    else
        chat_alert_user_channels(u, time, 3027, nullptr);
    chat_event(CEV_PERS, 0, nullptr, time, u->call, nullptr, u->name, t);
}

void chat_set_status(ChatUser* u, int value) {
    u->status = value < 0 || value > 9 ? 4 : value;
}

void chat_channel_set_topic(ChatChannel* c, uint32_t time, const char* node, const char* call,
                            const char* name, const char* text) {
    if (!c) return;
    char t[CHAT_TOPIC_MAX + 1];
    chat_copy_field(t, sizeof t, std::strcmp(text ? text : "", "@") == 0 ? "" : text);
    util_rtrim(t);
    util_strncpy(c->topic, t, CHAT_TOPIC_MAX);
    c->topic_time = time;
    if (t[0]) {
        chat_copy_field(c->setter, sizeof c->setter, call);
        if (node && strcasecmp(node, g_chatalias) == 0) c->flags |= CC_TOPIC_HERE;
    } else {
        c->setter[0] = 0;
        c->flags &= static_cast<uint8_t>(~CC_TOPIC_HERE);
    }
    int number = c->number;
    if (t[0])
        chat_alert_who(c, time, call, node, name, 3028, t);
    else
        chat_alert_who(c, time, call, node, name, 3029, nullptr);
    chat_event(CEV_TOPIC, number, nullptr, time, call, node, name, t);
    chat_channels_save();
}
