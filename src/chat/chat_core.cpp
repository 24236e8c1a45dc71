// The chat server: start, stop and housekeeping, its entry in the NET/ROM
// node table, the session start of service 10, the per-session poll with
// its keepalives and time-outs, and the handling of each input line.
#include <cstdarg>
#include "base/command.h"
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/errtext.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "console/console.h"
#include "console/console_settings.h"
#include "console/status.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "session/session.h"

ChatServer g_chat;

namespace {
// Ten seconds of 55 ms ticks.
constexpr uint32_t CHAT_TIMER_TICKS = 182;
// Seconds between the syntax-B keepalives of the ten-second timer.
constexpr int KEEPALIVE_SECONDS = 300;
// Sessions of one callsign a user may hold at once.
constexpr int SESSIONS_PER_CALL = 5;

// Time-outs by kind of record, seconds without traffic (or activity).
constexpr uint32_t TIMEOUT_LINK = 900, TIMEOUT_UNNAMED = 180, TIMEOUT_WEB = 300,
                   TIMEOUT_USER = 1200;

int activity_counter(const char* label) {
    for (int i = 0; i < STAT_COUNTERS; i++)
        if (std::strcmp(g_stat_counters[i].label, label) == 0) return i;
    return -1;
}

void activity(const char* label, int change) {
    int i = activity_counter(label);
    if (i >= 0) stat_activity(i, change);
}

void timer_expired(void*);

void timer_start_if_idle() {
    if (g_chat.timer.state == TIMER_RUNNING) return;
    g_chat.timer.duration = CHAT_TIMER_TICKS;
    g_chat.timer.callback = timer_expired;
    g_chat.timer.arg = nullptr;
    timer_start(&g_chat.timer);
}

void timer_expired(void*) {
    if (!g_chat.users) return;
    timer_start_if_idle();
    g_chat.timer_seconds += 10;
    if (g_chat.timer_seconds > KEEPALIVE_SECONDS) {
        chat_link_keepalive();
        g_chat.timer_seconds = 0;
    }
}

// The node-table entry of the chat callsign, advertised like a node.
void make_node_entry() {
    if (g_cfg.chat_qual == 0 ||
        ax25_addr_compare(g_chatcall_addr, g_nodecall_addr) == AX25_ADDR_SAME)
        return;
    NetromNode* n = node_add_local(g_chatcall_addr, g_chatalias, g_cfg.chat_qual);
    if (n) {
        n->sw_type = 7; // this program on Linux
        n->features[0] = 0x1C;
        n->features[1] = static_cast<uint8_t>(0x04 | (chat_has_peer_links() ? 0x08 : 0));
        n->feature_count = 2;
        util_strncpy(n->locator, g_locator, sizeof n->locator - 1);
        util_strncpy(n->version, PROGRAM_VERSION, sizeof n->version - 1);
        n->tz_offset = util_tz_bias();
        n->flags |= NF_TZ;
        if (g_node_pos_known) node_set_position(n, g_node_pos);
        g_chat.node_entry_made = true;
    }
    nr_register_call(g_chatcall_addr, SV_CHAT, 0);
}

void session_closed(void* data);
int session_poll(Session*, void* data);

// Live sessions of a callsign, the starting one included (a new session is
// not listed yet; one the CHAT command converts is).
int sessions_of(Session* s, const char* call) {
    int n = sess_count_call(call);
    for (Session* o = g_sessions; o; o = list_next(o))
        if (o == s) return n;
    return n + 1;
}

// The welcome of a user who has a callsign and a name.
void welcome(Out* os, ChatUser* u) {
    chat_join_number(os, u, u->default_channel);
    out_putc(os, '\r');
    chat_who_short(os);
    if (!u->qth[0]) txt_printf(os, 3037);
    chat_monitor_redraw();
    chat_privmsg_announce(os, u->call);
}

void keepalive_user(ChatUser* u) {
    if (!u->session || !(u->flags & CU_KEEPALIVE) || (u->flags & (CU_LINK | CU_REMOTE))) return;
    if (u->keepalive <= 0 || chat_now() - u->last_traffic < static_cast<uint32_t>(u->keepalive))
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%s Chat Keepalive\r", util_fmt_hhmm(chat_now()));
    chat_send_line(line, u);
}

// The time-out text of the record when it has run out of time, else null.
const char* timed_out(const ChatUser* u) {
    uint32_t now = chat_now();
    uint32_t quiet = now - u->last_traffic;
    if (u->flags & CU_LINK) return quiet > TIMEOUT_LINK ? "Peer %s sess %d timeout" : nullptr;
    if (!u->name[0] && now - u->last_active > TIMEOUT_UNNAMED)
        return "Unlogged user %s sess %d timeout";
    switch (u->transport) {
    case SK_TRM:
        if (quiet > TIMEOUT_WEB) return "HTTP user %s sess %d timeout";
        // A web user's session ends with the chat, not back at the node.
        if (u->session) u->session->flags &= ~SF_RETURN_TO_NODE;
        return nullptr;
    case SK_L2:
    case SK_CON:
        return nullptr;
    default:
        return quiet > TIMEOUT_USER ? "User %s sess %d tmeout" : nullptr;
    }
}

int poll_user(Session* polled, void* data);

int session_poll(Session* polled, void* data) {
    int rc = poll_user(polled, data);
    // Between lines a user's session waits for its connection, for lines
    // others write to it (which wake it) and for the second that looks at
    // its keepalive and time-out: it sleeps, unless a welcome or a
    // connection on its way is to be looked at in the next pass.
    const ChatUser* u = static_cast<const ChatUser*>(data);
    if (polled && polled->app_data == data) {
        if (u && !(u->flags & (CU_WELCOME | CU_WAIT_CONNECT)))
            polled->flags |= SF_APP_SLEEPS;
        else
            polled->flags &= ~SF_APP_SLEEPS;
    }
    return rc;
}

int poll_user(Session* polled, void* data) {
    ChatUser* u = static_cast<ChatUser*>(data);
    if (!u) {
        log_printf(LOG_CHAT, LVL_ERROR, "Session %d user missing", polled ? polled->number : 0);
        return SESS_POLL_FAIL;
    }
    Session* s = u->session;
    if (u->flags & CU_WAIT_CONNECT) {
        if (s && poll_link_state(stream_poll(&s->uplink)) == LS_CONNECTED) {
            u->flags &= ~CU_WAIT_CONNECT;
            chat_link_up(u);
            if (u->flags & CU_RT) {
                chat_rtl_start(u);
            } else {
                chat_link_established(u);
                chat_link_resend(u);
            }
        }
        return SESS_POLL_KEEP;
    }
    if (u->flags & CU_WELCOME) {
        u->flags &= ~CU_WELCOME;
        welcome(sess_out(s), u);
        return SESS_POLL_KEEP;
    }
    if (s) {
        int n = sess_getline(s);
        if (n >= 0) {
            ChatTurn turn{u, false};
            CmdCtx ctx = cmd_ctx_session(s);
            ctx.app = &turn;
            return chat_input_line(ctx, s->line, n) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
        }
    }
    keepalive_user(u);
    if (u->held) chat_link_settle(u);
    if (u->flags & CU_RT) return SESS_POLL_KEEP;
    if (const char* text = timed_out(u)) {
        log_printf(LOG_CHAT, LVL_DEBUG, text, u->call, s ? s->number : 0);
        return SESS_POLL_DONE;
    }
    return SESS_POLL_KEEP;
}

void session_closed(void* data) {
    ChatUser* u = static_cast<ChatUser*>(data);
    if (u) chat_logout(u, "(link disconnect)");
}

// A line from a link that is waiting for the RoundTable answer.
int waiting_for_ok(ChatUser* u, const char* line, bool* handled) {
    *handled = true;
    int rc = chat_rtl_answer(u, line);
    if (u->flags & CU_RT) return rc;
    // A peer that refused goes on as a plain link.
    if (rc < 0) {
        u->flags &= ~(CU_RT | CU_WAIT_OK);
        *handled = false;
        return 0;
    }
    return rc;
}

// Whether anybody is in the RoundTable, here or elsewhere.
bool rt_has_users() {
    const ChatChannel* rt = chat_channel_find(CHAT_RT_CHANNEL);
    return g_chat.rt_count > 0 || (rt && rt->members);
}

void chat_yield(int times) {
    for (int i = 0; i < times && g_chat_yield; i++)
        g_chat_yield();
}
} // namespace

void (*g_chat_yield)();

uint32_t chat_now() {
    return static_cast<uint32_t>(node_time_now());
}

void chat_copy_field(char* dest, size_t size, const char* text) {
    if (!dest || size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < size; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == 0xFF || (c == ' ' && n == 0)) continue;
        dest[n++] = static_cast<char>(c);
    }
    // A field cut in the middle of a phrase ends without its blank, as it
    // reads back from a file.
    while (n > 0 && dest[n - 1] == ' ')
        n--;
    dest[n] = 0;
}

void chat_log(int level, const char* format, ...) {
    char text[600];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Whatever users typed must not break the log's one line per entry.
    for (char* p = text; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
    log_printf(LOG_CHAT, level, "%s", text);
}

const char* chat_console_call() {
    return g_con_defaults.call[0] ? g_con_defaults.call : "NOCALL";
}

bool chat_is_local(const ChatUser* u) {
    return u && !(u->flags & (CU_LINK | CU_REMOTE));
}

ChatUser* chat_user_new() {
    ChatUser* u = mem_new<ChatUser>();
    if (!u) return nullptr;
    uint32_t now = chat_now();
    u->last_seen = u->last_active = u->last_traffic = u->created = now;
    u->default_channel = CHAT_DEFAULT_CHANNEL;
    list_append(&g_chat.users, u);
    return u;
}

bool chat_remote_room(const char* node) {
    // Other servers name as many users as they like: each line about a new
    // one would otherwise be a record kept and written to users.dat.
    int all = 0, same = 0;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!(u->flags & CU_REMOTE)) continue;
        all++;
        if (strcasecmp(u->node, node) == 0) same++;
    }
    return all < CHAT_REMOTE_TOTAL && same < CHAT_REMOTE_PER_NODE;
}

void chat_count_as(ChatUser* u, uint8_t counter) {
    if (!u || u->counted == counter) return;
    if (u->counted) activity(u->counted == CHAT_COUNT_USER ? "CHAT" : "CHLK", -1);
    if (counter) activity(counter == CHAT_COUNT_USER ? "CHAT" : "CHLK", 1);
    u->counted = counter;
}

void chat_user_free(ChatUser* u) {
    if (!u) return;
    chat_count_as(u, CHAT_COUNT_NONE);
    if (u->held) chat_link_keep_unsent(u);
    list_remove(&g_chat.users, u);
    if (u->session && u->session->app_data == u) u->session->app_data = nullptr;
    mem_free(u);
}

ChatUser* chat_user_find(const char* call, const char* node) {
    if (!call) return nullptr;
    for (ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if ((u->flags & CU_LINK) || strcasecmp(u->call, call) != 0) continue;
        if (node ? strcasecmp(u->node, node) == 0 : (u->flags & CU_RT) != 0) return u;
    }
    return nullptr;
}

int chat_count_users() {
    int n = 0;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u))
        n += !(u->flags & CU_LINK);
    return n;
}

void chat_flush(ChatUser* u) {
    if (u && u->session) stream_flush(&u->session->uplink);
}

void chat_send_line(const char* text, ChatUser* u) {
    if (!u || !u->session || !text) return;
    if (!(stream_poll(&u->session->uplink) & SP_ROOM)) {
        u->unsent++;
        return;
    }
    sess_puts_to(text, u->session);
    chat_flush(u);
    if (u->flags & CU_LINK) chat_link_hold(u, text);
    u->sent++;
    if (std::strncmp(text, "/0", 2) != 0) u->last_traffic = chat_now();
}

uint16_t chat_first_seq() {
    // Neighbours take a line they have seen (server, number, time) as a
    // repeat: a run started again within the second its last one spoke
    // must not number its lines as that one did, so it starts anywhere.
    uint16_t start = 0;
    if (!plat_random_bytes(&start, sizeof start))
        start = static_cast<uint16_t>(chat_now() ^ plat_tick_ms());
    return start;
}

int chat_init() {
    g_chat.node_entry_made = false;
    if (!(g_mode & MODE_CHAT)) return 0;
    if (chat_pages_create() < 0) return util_fail("Not enough memory");
    // A peer keeps one link with this server: its new circuit comes in once
    // its old one has been found gone (it started again) or still there.
    l4_hold_service(SV_CHAT, true);
    plat_mkdir("CHAT");
    g_chat.running = true;
    g_chat.seq = chat_first_seq();
    g_chat.loading = true;
    chat_channels_load();
    chat_recent_load();
    chat_privmsgs_load();
    chat_sysop_load();
    g_chat.loading = false;
    if (g_cfg.chat_log) log_printf(LOG_CHAT, LVL_INFO, "Server started");
    make_node_entry();
    return 0;
}

int chat_service(Session* s) {
    if (!s || !(g_mode & MODE_CHAT) || g_chat.shutting_down || !g_chat.running) return -1;
    char call[CHAT_CALL_MAX + 1];
    std::snprintf(call, sizeof call, "%.9s", s->uplink.name);
    if (s->uplink.kind == SK_L4) {
        if (char* at = std::strchr(call, '@')) *at = 0;
    }
    // A connection known only by its address has no callsign yet.
    if (std::strchr(s->uplink.name, '.')) call[0] = 0;
    chat_copy_field(call, sizeof call, call);
    util_strupr(call);
    const char* entry = call[0] ? chat_link_find(call) : nullptr;
    int kind = entry ? chat_link_kind(entry) : 4;
    ChatUser* u = chat_user_new();
    if (!u) return -1;
    u->session = s;
    u->transport = s->uplink.kind;
    u->keepalive = 300;
    u->status = 1;
    util_strncpy(u->call, call, CHAT_CALL_MAX);
    util_strncpy(u->node, g_chatalias, CHAT_CALL_MAX);
    bool outgoing = g_chat.outgoing;
    if (outgoing) {
        u->flags |= CU_LINK | CU_OUTGOING;
        g_chat.outgoing = false;
    }
    s->app_data = u;
    s->poll_hook = session_poll;
    s->close_hook = session_closed;
    // A caller whose link named it, and a link the node made, are in.
    if (u->call[0] || outgoing) sess_login_done(s);
    if (u->call[0] && !outgoing) {
        chat_user_file_read(u->call, u);
        u->last_active = chat_now();
    }
    timer_start_if_idle();
    if (kind == 3) u->flags |= CU_AMP;
    if (outgoing) return 0;
    if ((g_cfg.chat_log & 0x01) || (entry && (g_cfg.chat_log & 0x04)))
        chat_log(LVL_INFO, "%s login", s->uplink.name);
    if (kind == 2 || kind == 3) {
        // An "&" link carries syntax-B lines from the start, so it crosses
        // our own as a plain link does; a RoundTable link is judged when
        // it asks for the RoundTable.
        if (kind == 3 && !chat_make_link(u, kind)) {
            chat_logout(u, "(link disconnect)");
            return -1;
        }
        u->flags |= CU_LINK;
        sess_printf_to(s, "[RUVAvizAvivar-%s]\r", PROGRAM_VERSION);
        stream_flush(&s->uplink);
        return 0;
    }
    if (kind == 0 || kind == 1) {
        if (!chat_make_link(u, kind)) {
            chat_logout(u, "(link disconnect)");
            return -1;
        }
        chat_link_established(u);
        return 0;
    }
    if (u->call[0] && chat_unauth_find(u->call)) {
        char text[80];
        std::snprintf(text, sizeof text, "%s not in CHATLINKS", u->call);
        stat_log_event(2, text);
        std::snprintf(text, sizeof text,
                      "[0000] %s *** Connect from peer %s - NOT IN CHATLINKS!! ***\r\n",
                      util_fmt_hhmm(chat_now()), u->call);
        chat_monitor_line(12, text);
        bool killed = false;
        for (ChatUser* p = g_chat.users; p; p = list_next(p))
            if (p != u && (p->flags & CU_PARKED) && strcasecmp(p->call, u->call) == 0) {
                killed = chat_close_flagged(u->call, CU_PARKED) != 0;
                break;
            }
        chat_log(LVL_DEBUG, "%s connection for unauthorised peer %s",
                 killed ? "Killed previous" : "Parked", u->call);
        u->flags |= CU_PARKED;
        return 0;
    }
    chat_count_as(u, CHAT_COUNT_USER);
    // A caller known only by address has no callsign to count.
    if (u->call[0] && sessions_of(s, u->call) > SESSIONS_PER_CALL) {
        sess_puts_to("You are logged in too many times!\r", s);
        stream_flush(&s->uplink);
        chat_logout(u, "(link disconnect)");
        return -1;
    }
    sess_putc_to('\r', s);
    if (u->name[0]) txt_sprintf(s, 3001, u->name);
    txt_sprintf(s, 3002, g_nodealias, chat_count_users());
    txt_sprintf(s, 3003);
    if (!u->call[0]) {
        txt_sprintf(s, 3004);
        return 0;
    }
    if (!u->name[0]) {
        u->flags |= CU_ALERTS | CU_STAMP;
        txt_sprintf(s, 3005);
        return 0;
    }
    u->flags |= CU_WELCOME;
    return 0;
}

// One more input line of a user, as far as its rate allows: a burst of
// CHAT_RATE_BURST lines, then CHAT_RATE_PER_SECOND a second. A line beyond
// that is dropped; the user (and only the user) hears of it once a second.
bool chat_rate_allows(ChatUser* u, uint32_t now) {
    if (now != u->rate_time) {
        int64_t filled = static_cast<int64_t>(u->rate_tokens) +
                         static_cast<int64_t>(now - u->rate_time) * CHAT_RATE_PER_SECOND;
        u->rate_tokens = filled > CHAT_RATE_BURST ? CHAT_RATE_BURST : static_cast<int32_t>(filled);
        u->rate_time = now;
    }
    if (u->rate_tokens > 0) {
        u->rate_tokens--;
        return true;
    }
    if (u->rate_noticed != now && u->session) {
        u->rate_noticed = now;
        sess_printf_to(u->session, "*** Too many lines: more than %d a second are dropped\r",
                       static_cast<int>(CHAT_RATE_PER_SECOND));
        stream_flush(&u->session->uplink);
    }
    return false;
}

int chat_input_line(CmdCtx& ctx, char* line, int length) {
    ChatTurn* turn = chat_turn(ctx);
    ChatUser* u = turn ? turn->user : nullptr;
    if (!u || !line) return 0;
    uint32_t now = chat_now();
    bool keepalive = std::strncmp(line, "/0", 2) == 0;
    if (!keepalive) u->last_traffic = u->last_active = now;
    if (u->flags & CU_PARKED) return 0;
    // Links carry the lines of many users; a user's own lines are metered.
    if (!(u->flags & CU_LINK) && !keepalive && !chat_rate_allows(u, now)) return 0;
    if (u->flags & CU_WAIT_OK) {
        bool handled;
        int rc = waiting_for_ok(u, line, &handled);
        if (handled) return rc;
    }
    // A line that filled the reader's buffer goes on in the next line, which
    // is text too, even when it begins with "/".
    if (length >= STREAM_LINE_MAX) {
        u->flags |= CU_CONTINUE;
        chat_text_line(ctx.out, u, line);
        return 0;
    }
    u->received++;
    if (u->flags & CU_CONTINUE) {
        u->flags &= ~CU_CONTINUE;
        chat_text_line(ctx.out, u, line);
        return 0;
    }
    if (g_cfg.chat_log & 0x100) {
        const char* shown = static_cast<unsigned char>(line[0]) < 0x20 ? line + 1 : line;
        chat_log(LVL_DEBUG, "<%-9.9s %s", u->call, shown);
    }
    if ((line[0] == 0x01 && (u->flags & CU_LINK)) || line[0] == '/')
        return chat_command_line(ctx, line);
    if ((u->flags & CU_LINK) && strcasecmp(line, "*RTL") == 0) {
        if (!(u->flags & CU_AMP)) u->flags |= CU_RT;
        return chat_rtl_accept(u);
    }
    chat_text_line(ctx.out, u, line);
    return 0;
}

void chat_tick_minute() {
    if (!(g_mode & MODE_CHAT) || !g_chat.running) return;
    uint32_t minute = g_chat.minutes++;
    if (minute % 240 == 3) chat_summary();
    // Missing RoundTable links are opened again once a minute, at this
    // server's second of the minute (chat_second). A time set back by more
    // than a minute does not hold the opening off.
    uint32_t now = chat_now();
    if (rt_has_users() && (!g_chat.rt_open_at || g_chat.rt_open_at > now + 60)) {
        int second = chat_rt_retry_second(g_chatcall_addr, now / 60);
        g_chat.rt_open_at = now + static_cast<uint32_t>(second);
    }
    chat_monitor_redraw();
    chat_recent_expire(CHAT_RECENT_AGE);
    // The message file is cut back to the last day once a day.
    if (g_chat.minutes % 1440 == 2) chat_msgs_trim();
    if (g_chat.minutes % 10 == 1) {
        if (g_chat.rt_count <= 0) chat_links_drop_rtl();
        chat_rtl_keepalive(nullptr);
    }
}

void chat_second() {
    if (!g_chat.running) return;
    chat_users_save_due();
    chat_links_unsent_second();
    if (g_chat.rt_open_at && chat_now() >= g_chat.rt_open_at) {
        g_chat.rt_open_at = 0;
        if (rt_has_users()) chat_links_open(CHAT_SEL_RT);
    }
}

void chat_shutdown() {
    if (!g_chat.running) return;
    if (g_cfg.chat_log) log_printf(LOG_CHAT, LVL_INFO, "Shutting down");
    g_chat.shutting_down = true;
    bool any = false;
    for (ChatUser *u = g_chat.users, *next; u; u = next) {
        next = list_next(u);
        if ((u->flags & CU_LINK) || !u->session) continue;
        Session* s = u->session;
        sess_close(s);
        any = true;
        next = g_chat.users; // the close logged records out: walk again
    }
    if (any) chat_yield(10);
    any = false;
    for (ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!(u->flags & CU_LINK) || !u->session) continue;
        stream_flush(&u->session->uplink);
        stream_disconnect(&u->session->uplink);
        any = true;
    }
    if (any) chat_yield(10);
    chat_users_save_due();
}

void chat_cleanup() {
    l4_hold_service(SV_CHAT, false);
    timer_stop(&g_chat.timer);
    if (g_chat.users_dirty) chat_users_save();
    chat_recent_free_all();
    chat_privmsgs_free_all();
    mbuf_free_chain(&g_chat.unauth);
    chat_rt_free_all();
    while (g_chat.users) {
        ChatUser* u = g_chat.users;
        if (u->session) {
            u->session->app_data = nullptr;
            u->session->poll_hook = nullptr;
            u->session->close_hook = nullptr;
        }
        list_remove(&g_chat.users, u);
        mbuf_free_chain(&u->held);
        mem_free(u);
    }
    chat_links_unsent_free();
    while (g_chat.channels) {
        ChatChannel* c = g_chat.channels;
        list_free_all(&c->members);
        list_remove(&g_chat.channels, c);
        mem_free(c);
    }
    chat_ws_free_all();
    g_chat = ChatServer{};
    mbuf_free_chain(&g_chat_links);
    g_chatalias[0] = g_chatcall[0] = 0;
    std::memset(g_chatcall_addr, 0, sizeof g_chatcall_addr);
    std::memset(g_chatalias_addr, 0, sizeof g_chatalias_addr);
    g_cfg.chat_qual = 0;
    g_cfg.chat_log = 0;
}

bool chat_session_is_peer(const Session* s) {
    if (!s || s->kind != KD_CHAT || !s->app_data) return false;
    return (static_cast<const ChatUser*>(s->app_data)->flags & CU_LINK) != 0;
}

bool chat_node_entry_made() {
    return g_chat.node_entry_made;
}

int chat_cmd_chat(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (ctx.level == LEVEL_GUEST) {
        txt_printf(ctx.out, TXT_DENIED);
        return 0;
    }
    if (argc > 1) {
        if (sess_connect_node(s, argv[1], 8) == 0) {
            s->flags |= SF_RETURN_TO_NODE;
            s->kind = KD_DLO;
        }
        return 0;
    }
    if (!(g_mode & MODE_CHAT)) {
        txt_printf(ctx.out, TXT_FACILITY_DISABLED);
        return 0;
    }
    txt_printf(ctx.out, 3000);
    if (chat_service(s) < 0) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    s->kind = KD_CHAT;
    s->flags |= SF_RETURN_TO_NODE;
    stream_status(&s->uplink, STATUS_NOTE_TEXT, g_chatcall);
    char text[64];
    std::snprintf(text, sizeof text, "%s connected to chat", s->uplink.name);
    stat_log_connect(text);
    return 0;
}
