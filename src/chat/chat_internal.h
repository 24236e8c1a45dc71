// The chat server's records and the operations its files share: users,
// links and remote users in one list, numbered channels with their members,
// RoundTable topics and nodes, the recent and private messages, and the
// server state. Everything runs in the node's one thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/command.h"
#include "base/list.h"
#include "base/timer.h"
#include "base/util.h"

struct Session;
struct Out;
struct ChatChannel;
struct ChatTopic;
struct JsonNode;
struct Mbuf;

// ---------------------------------------------------------------------------
// Users, remote users and links

// Flags of a ChatUser.
constexpr uint32_t CU_CONTINUE = 0x1, CU_LINK = 0x2, CU_REMOTE = 0x4, CU_ECHO_OFF = 0x8,
                   CU_HIDDEN = 0x10, CU_ANSI = 0x20, CU_HEADER = 0x40, CU_STAMP = 0x80,
                   CU_ALERTS = 0x100, CU_VERBOSE = 0x200, CU_KEEPALIVE = 0x400, CU_HOST = 0x800,
                   CU_RT = 0x1000, CU_OUTGOING = 0x2000, CU_WAIT_CONNECT = 0x4000,
                   CU_WAIT_OK = 0x8000, CU_ESTABLISHED = 0x10000, CU_PARKED = 0x20000,
                   CU_AMP = 0x80000, CU_WELCOME = 0x100000, CU_CROSSED = 0x200000;
// The option bits a user file keeps.
constexpr uint32_t CU_SAVED_OPTIONS = 0x3e8;
// Second flag word: bells.
constexpr uint32_t CU2_BELL_ALERT = 0x1, CU2_BELL_MSG = 0x2;

constexpr int CHAT_CALL_MAX = 9, CHAT_NAME_MAX = 12, CHAT_QTH_MAX = 63, CHAT_PERS_MAX = 32,
              CHAT_TOPIC_MAX = 12;
// A chat line's text as links carry it.
constexpr int CHAT_PIECE_MAX = 160;

// A field one user or a link set (a name, a status line, a topic, a node's
// version), as another user's listing shows it: control bytes, the 8-bit
// ones too, in caret form. The fields keep the bytes they were given (a
// link passes them on as they came); what reaches a terminal is this.
// A temporary lives to the end of the call it is an argument of:
// out_printf(os, "%s", ChatShown(u->name).text).
struct ChatShown {
    // Every control byte may grow to three ("^[[" for 0x9B).
    char text[3 * CHAT_QTH_MAX + 4];
    explicit ChatShown(const char* field) {
        util_visible(field ? field : "", text, sizeof text, false);
    }
};

struct ChatUser {
    ListNode links;
    Session* session; // none for a remote user
    uint8_t transport;
    char call[CHAT_CALL_MAX + 1];
    char node[CHAT_CALL_MAX + 1];
    char name[CHAT_NAME_MAX + 1];
    char qth[CHAT_QTH_MAX + 1];
    char pers[CHAT_PERS_MAX + 1];
    uint32_t pers_time;
    ChatTopic* topic; // held only while in channel 101
    uint32_t last_seen, last_active, last_traffic, last_read;
    uint32_t created;
    ChatChannel* talking;
    uint32_t flags, flg2;
    int32_t default_channel, colour, status;
    uint32_t sent, unsent, received, lost;
    int32_t keepalive;
    // The last syntax-B sequence number this link carried, and whose it
    // was (empty before the first).
    uint16_t last_seq;
    char seq_origin[CHAT_CALL_MAX + 1];
    // The call was typed with /USER rather than given by the transport.
    uint8_t self_named;
    // Which activity counter of the status page counts the record.
    uint8_t counted;
    // Lines the user may still send now (CHAT_RATE_BURST at most, refilled
    // CHAT_RATE_PER_SECOND a second), when they were last refilled, and the
    // second of the last "too fast" notice.
    int32_t rate_tokens;
    uint32_t rate_time, rate_noticed;
    // A link's syntax-B lines the peer has not acknowledged yet (copies,
    // NUL included; CHAT_HELD_LINES_MAX at most): sent again on the next
    // link to the peer when this one ends before they were.
    Mbuf* held;
    int32_t held_count;
};
constexpr uint8_t CHAT_COUNT_NONE = 0, CHAT_COUNT_USER = 1, CHAT_COUNT_LINK = 2;
// One user's input lines: a burst, then so many a second; the rest are dropped.
constexpr int32_t CHAT_RATE_BURST = 20, CHAT_RATE_PER_SECOND = 5;

struct ChatMember {
    ListNode links;
    ChatUser* user;
    uint8_t colour;
};

// Channel flags.
constexpr uint8_t CC_TOPIC_HERE = 0x1, CC_ROUNDTABLE = 0x2;
constexpr int CHAT_RT_CHANNEL = 101, CHAT_SYSOP_CHANNEL = 1234, CHAT_DEFAULT_CHANNEL = 1000;

struct ChatChannel {
    ListNode links;
    int32_t number;
    char topic[CHAT_TOPIC_MAX + 1];
    char setter[CHAT_CALL_MAX + 1];
    uint32_t topic_time, last_activity;
    uint32_t oldest, newest;
    int32_t messages;
    uint8_t next_colour;
    uint8_t flags;
    ChatMember* members;
};

struct ChatTopic {
    ListNode links;
    char* name;
    int32_t users;
};

struct ChatRtNode {
    ListNode links;
    char call[CHAT_CALL_MAX + 1];
    char alias[CHAT_CALL_MAX + 1];
    char via[CHAT_CALL_MAX + 1];
    char version[16];
};

struct ChatRecent {
    ListNode links;
    int32_t channel;
    uint32_t sent, received;
    char call[CHAT_CALL_MAX + 1];
    char node[CHAT_CALL_MAX + 1];
    char name[CHAT_NAME_MAX + 1];
    char* text;
};

struct ChatPrivMsg {
    ListNode links;
    int32_t reads;
    uint32_t sent, stored;
    char call[CHAT_CALL_MAX + 1];
    char node[CHAT_CALL_MAX + 1];
    char name[CHAT_NAME_MAX + 1];
    char to[CHAT_CALL_MAX + 1];
    char* text;
};

// Private messages kept for users who are away: per recipient and in all.
constexpr int CHAT_PRIV_PER_CALL = 50, CHAT_PRIV_TOTAL = 1000;
// RoundTable links that carry nobody are ended this often (and a link
// younger than that is left to bring its users).
constexpr uint32_t CHAT_RT_SWEEP_SECONDS = 600;
// Unauthorised peers remembered at most.
constexpr int CHAT_UNAUTH_MAX = 64;
// Users of other servers known at most: per server of origin and in all.
constexpr int CHAT_REMOTE_PER_NODE = 2000, CHAT_REMOTE_TOTAL = 8000;
// Recent channel messages are kept a day, and no more than so many: the
// oldest give way.
constexpr uint32_t CHAT_RECENT_AGE = 86400;
constexpr int CHAT_RECENT_MAX = 1000;
// CHAT/CHATMSGS.TXT grows to this many bytes; then it is cut back to its
// newest records, about CHAT_MSGS_KEEP bytes of them.
constexpr long CHAT_MSGS_MAX = 2L * 1024 * 1024, CHAT_MSGS_KEEP = 1L * 1024 * 1024;

struct ChatServer {
    ChatUser* users;
    ChatChannel* channels;
    ChatTopic* topics;
    ChatRtNode* rt_nodes;
    ChatRecent* recent;
    int32_t recent_count;
    ChatPrivMsg* privmsgs;
    Mbuf* unauth; // callsign texts
    int32_t rt_count;
    bool shutting_down;
    bool outgoing;
    bool loading;
    bool running;
    bool node_entry_made;
    uint16_t seq;
    uint32_t minutes;
    Timer timer;
    int32_t timer_seconds;
    // CHAT/users.dat waits to be written (at most once a second).
    bool users_dirty;
    uint32_t users_saved_at;
    // When the missing RoundTable links are opened again (0: not due).
    uint32_t rt_open_at;
};
extern ChatServer g_chat;

// The node's clock, seconds since 1970.
uint32_t chat_now();
// The number a run's first syntax-B line carries.
uint16_t chat_first_seq();

// ---- core (chat_core.cpp) ----
ChatUser* chat_user_new();
// Whether one more user of another server, of that server of origin, may
// be made.
bool chat_remote_room(const char* node);
// Moves the record to an activity counter of the status page (or none).
void chat_count_as(ChatUser* u, uint8_t counter);
void chat_user_free(ChatUser* u);
// The first record that is not a link with that call (and node, when given;
// without node, one in channel 101).
ChatUser* chat_user_find(const char* call, const char* node);
int chat_count_users();
// Whether one more input line of the user is taken now (see
// CHAT_RATE_BURST); a dropped line is answered to the user alone.
bool chat_rate_allows(ChatUser* u, uint32_t now);
// The chat server's own record in the context of its commands (ctx.app):
// the user whose line runs, and what comes back from the commands, whether
// that user's session ends. A command that logs the user out clears user
// (the record is gone) and sets quit.
struct ChatTurn {
    ChatUser* user;
    bool quit;
};
// The turn a context carries (null for a context not made by the chat
// server).
inline ChatTurn* chat_turn(CmdCtx& ctx) {
    return static_cast<ChatTurn*>(ctx.app);
}
// One input line of the turn's user in ctx; length as the reader gave it.
// What it prints and the commands it runs go to the user's session in ctx.
// -1 when the user's session ends.
int chat_input_line(CmdCtx& ctx, char* line, int length);
void chat_send_line(const char* text, ChatUser* u);
void chat_flush(ChatUser* u);
bool chat_is_local(const ChatUser* u);
void chat_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies text into a fixed field, leaving out control bytes so that no
// stored field can carry a line end into a file or another user's screen,
// and blanks at either end.
void chat_copy_field(char* dest, size_t size, const char* text);
// The console operator's callsign ("NOCALL" when none is set).
const char* chat_console_call();

// ---- channels, membership and delivery (chat_channels.cpp) ----
ChatChannel* chat_channel_new(int number);
ChatChannel* chat_channel_find(int number);
void chat_channel_free(ChatChannel* c);
bool chat_channel_shared(int number);
ChatMember* chat_member_find(const ChatUser* u, const ChatChannel* c);
int chat_member_add(ChatUser* u, ChatChannel* c);
int chat_join(Out* os, ChatUser* u, ChatChannel* c);
int chat_join_number(Out* os, ChatUser* u, int number);
ChatChannel* chat_ensure_member(ChatUser* u, int number);
int chat_leave(ChatUser* u, ChatChannel* c, const char* reason);
void chat_member_drop(ChatUser* u, ChatChannel* c, uint32_t time, const char* reason);
void chat_logout(ChatUser* u, const char* reason);
bool chat_need_login(Out* os, const ChatUser* u);
// A line u typed on their own terminal, for their channel.
void chat_text_line(Out* os, ChatUser* u, const char* line);
// A line of u for channel c. typed: u typed it on their own terminal, which
// shows it back only with echo on; else (a page, a request) u is sent it
// as every member is.
void chat_post(ChatChannel* c, uint32_t time, ChatUser* u, const char* text, bool typed);
void chat_deliver_from(ChatChannel* c, uint32_t time, ChatUser* u, const char* text, bool typed);
// A line to the channel's local members; typist (when not null) is the
// member who typed it, who is spared it with echo off.
void chat_deliver(ChatChannel* c, int colour, const char* call, const char* node, const char* name,
                  uint32_t time, const ChatTopic* topic, const char* text, const ChatUser* typist);
void chat_alert(ChatChannel* c, const char* who, int text_id, const char* arg);
void chat_alert_who(ChatChannel* c, uint32_t time, const char* call, const char* node,
                    const char* name, int text_id, const char* arg);
void chat_alert_user_channels(ChatUser* u, uint32_t time, int text_id, const char* arg);
void chat_announce_member(ChatChannel* c, uint32_t time, const char* node, const char* call,
                          const char* name, const char* reason);
void chat_user_set_name(ChatUser* u, const char* name);
void chat_set_name_all(const char* call, const char* name);
void chat_set_flag_all(const char* call, uint32_t bits, int value);
void chat_user_set_pers(ChatUser* u, uint32_t time, const char* text);
void chat_set_pers_all(const char* call, const char* text);
void chat_set_qth_all(const char* call, const char* qth);
void chat_set_status(ChatUser* u, int value);
void chat_channel_set_topic(ChatChannel* c, uint32_t time, const char* node, const char* call,
                            const char* name, const char* text);
int chat_member_colour(const ChatUser* u, const ChatChannel* c);

// ---- slash commands (chat_commands.cpp) ----
int chat_command_line(CmdCtx& ctx, char* line);
void chat_who_short(Out* os);
const struct CommandEntry* chat_command_table();
// The &-line or TOPI line of a topic set on a shared channel.
void chat_topic_announce(const ChatChannel* c, const ChatUser* u);
// A host line from a session that is not a link yet.
void chat_host_greeting(Out* os, ChatUser* u, const char* line);
bool chat_looks_like_link_line(const char* line, int argc, char** argv);

// ---- links (chat_links.cpp) ----
constexpr int CHAT_SEL_B = 0, CHAT_SEL_HOST = 1, CHAT_SEL_RT = 2, CHAT_SEL_NO_OPEN = 4;
const char* chat_link_find(const char* call);
void chat_link_name(const char* entry, char* out, size_t size);
int chat_link_kind(const char* entry);
bool chat_link_host_part(const char* entry, char* out, size_t size);
bool chat_has_peer_links();
int chat_link_open(const char* entry, int selection);
void chat_links_open(int selection);
void chat_link_send(const char* line, int selection);
void chat_link_keepalive();
void chat_links_drop_rtl();
bool chat_unauth_find(const char* call);
void chat_unauth_add(const char* call);
int chat_close_flagged(const char* call, uint32_t bits);
int chat_link_close(const char* call);
// Makes a link of a session that came in from a listed peer, whose entry
// is of that kind (chat_link_kind); false when the peer's link crossed
// this server's own and gives way to it (the caller ends the session).
// A host-line link (kind 1) is never refused.
bool chat_make_link(ChatUser* u, int kind);
// Our own link has come up: a link of the peer's kept while ours waited for
// its answer gives way to it.
void chat_link_up(ChatUser* own);
void chat_link_established(ChatUser* u);
// Lines a link carried that may not have reached the peer. A link to a
// neighbour that stopped for a while, or started again, ends with lines
// its circuit took but the peer never acknowledged; a link that gives way
// to a crossing one ends with the lines queued on it. Such lines are held
// (CHAT_HELD_LINES_MAX a link, CHAT_UNSENT_PEERS peers, CHAT_UNSENT_SECONDS
// at most) and go on the next link to the same peer; the peer's table of
// lines seen drops any it had after all.
constexpr int CHAT_HELD_LINES_MAX = 32, CHAT_UNSENT_PEERS = 8;
constexpr uint32_t CHAT_UNSENT_SECONDS = 600;
// A line sent on a link: held when it is a syntax-B line of a link that
// carries them.
void chat_link_hold(ChatUser* link, const char* line);
// Lets go of the held lines once the link's connection has every byte
// acknowledged.
void chat_link_settle(ChatUser* link);
// The held lines of a link that ends, kept for the peer's next link.
void chat_link_keep_unsent(ChatUser* link);
// A link to the peer that carries syntax-B lines is up (our own has its
// answer, the peer's was taken): the lines kept for the peer go on it.
void chat_link_resend(ChatUser* link);
// Once a second: kept lines past their time go; a peer with lines kept and
// no link is linked again (at most every CHAT_UNSENT_RETRY seconds).
constexpr uint32_t CHAT_UNSENT_RETRY = 10;
void chat_links_unsent_second();
void chat_links_unsent_free();
void chat_rtl_start(ChatUser* link);
int chat_rtl_answer(ChatUser* link, const char* line);
int chat_rtl_accept(ChatUser* link);
// Two servers that open RoundTable links to each other at once keep the
// one the lower callsign opened: true when that is this server's own
// (own below peer). Each end compares the same two callsigns, so both keep
// the same link.
bool chat_crossing_keeps_own(const uint8_t* own, const uint8_t* peer);
// The second of the minute (0..59) at which the server of that callsign
// opens its missing RoundTable links again in that minute (minutes since
// 1970). Servers whose clocks agree would otherwise all open at the minute
// and cross each other every time; the second differs between servers and
// from one minute to the next, so two servers rarely meet, and never for
// long.
int chat_rt_retry_second(const uint8_t* call, uint32_t minute);
void chat_park(ChatUser* u, bool list_call);
int chat_links_edit(Out* os, const char* action, const char* entry);
// Writes the CHATLINKS list into the main configuration file in place of its
// CHATLINKS lines, so that /LINKS edits outlast a restart; -1 when the file
// cannot be read or rewritten.
int chat_links_save();
// A TCP session's /USER naming a listed link: whether it comes from that
// link's own host.
bool chat_link_host_matches(const ChatUser* u, const char* entry);

// ---- RoundTable (chat_rtl.cpp) ----
void chat_rtl_line(ChatUser* link, const char* line);
void chat_rtl_put(const char* text, ChatUser* link);
void chat_rtl_send_all(const char* text, const char* except);
void chat_rtl_send_data(ChatUser* u, const char* text);
void chat_rtl_send_user(ChatUser* u, char letter);
void chat_rtl_send_topic(ChatUser* u);
void chat_rtl_send_node(const ChatRtNode* n, char letter, const char* except);
void chat_rtl_send_state(ChatUser* link);
void chat_rtl_keepalive(ChatUser* only);
ChatRtNode* chat_rt_node_find(const char* call);
const char* chat_rt_node_via(const char* call);
const char* chat_rt_node_alias(const char* call);
ChatRtNode* chat_rt_node_add(const char* call, const char* alias, const char* via);
void chat_rt_nodes_drop_via(const char* link);
ChatTopic* chat_topic_get(const char* name);
void chat_topic_release(ChatUser* u);
int chat_topic_switch(ChatUser* u, const char* name);
void chat_rt_list_users(Out* os);
void chat_rt_list_links(Out* os);
int chat_rt_set_topic(Out* os, ChatUser* u, const char* name);
void chat_rt_show_topics(Out* os);
void chat_rt_joined(Out* os, ChatUser* u);
void chat_rt_left(ChatUser* u);
void chat_rt_free_all();

// ---- syntax-B and host lines (chat_lines.cpp) ----
void chat_link_line(ChatUser* link, const char* line);
void chat_b_send(char kind, const char* call, const char* name, const char* target,
                 const char* text);
void chat_host_send(int argc, const char* const* words);
void chat_post_remote(int channel, const char* call, const char* name, const char* text);
void chat_send_membership(int channel, const char* call, const char* name, bool joined,
                          const char* text);
void chat_summary();
// The summary lines of this server's users to a link just made: what it
// has said of them on another link that gave way may not have arrived.
void chat_announce_users(ChatUser* link);
// The wire time of syntax-B lines: local clock seconds of this server.
uint32_t chat_b_time_out(uint32_t utc);
uint32_t chat_b_time_in(uint32_t wire);

// ---- files, recent and private messages (chat_files.cpp) ----
void chat_channels_load();
void chat_channels_save();
void chat_users_save();
void chat_users_save_later();
void chat_users_save_due();
int chat_user_file_read(const char* call, ChatUser* u);
void chat_user_file_save(const ChatUser* u);
void chat_user_file_path(const char* call, char* out, size_t size);
bool chat_user_file_name(const char* call, char* out, size_t size);
void chat_recent_add(int channel, uint32_t sent, const char* call, const char* node,
                     const char* name, const char* text);
void chat_recent_load();
void chat_recent_expire(uint32_t age);
// Cuts CHAT/CHATMSGS.TXT back to its newest records of about keep bytes
// (whole lines) when it is longer than limit bytes.
void chat_msgs_rotate(long limit, long keep);
void chat_msgs_trim();
void chat_channel_stats(ChatChannel* c);
int chat_privmsg_deliver(const char* to, uint32_t time, const char* node, const char* call,
                         const char* name, const char* text);
void chat_privmsgs_save();
void chat_privmsgs_load();
int chat_privmsg_list(Out* os, const char* call);
int chat_privmsg_count(const char* call);
// Text 3039 with the number of private messages waiting for the callsign,
// when there are any: every way into the chat ends with it.
void chat_privmsg_announce(Out* os, const char* call);
int chat_privmsg_kill(const char* call);
void chat_recent_show(Out* os, int channel, bool only_channel);
void chat_rn_show(Out* os, ChatUser* u, int count);
// The recent entries /RECENT shows, oldest first, into out (at most max).
int chat_recent_select(int channel, bool only_channel, const ChatRecent** out, int max);
void chat_recent_free_all();
void chat_privmsgs_free_all();

// ---- faces to the web, WebSocket and MQTT (chat_faces.cpp) ----
enum ChatEventKind { CEV_JOIN, CEV_LEAVE, CEV_NAME, CEV_PERS, CEV_TOPIC, CEV_MSG };
void chat_event(int kind, int channel, const char* topic, uint32_t time, const char* user,
                const char* host, const char* name, const char* extra);
void chat_ws_free_all();
int chat_post_external(const char* sender, int channel, const char* name, const char* text);

// ---- console pages (chat_pages.cpp) ----
void chat_monitor_redraw();
void chat_monitor_line(int colour, const char* text);
void chat_sysop_presence(const char* call, const char* node, int status);
void chat_sysop_line(const char* call, const char* node, const char* name, uint32_t time,
                     const char* text, int kind);
uint32_t chat_sysop_idle();
bool chat_sysop_page_exists();
ChatUser* chat_sysop_record();
void chat_sysop_load();
int chat_pages_create();
