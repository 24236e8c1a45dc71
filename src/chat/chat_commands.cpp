// Chat slash commands: the command table, the dispatch of a command line and
// the handlers. Every handler acts on the current chat user and prints to
// its context's target, that user's session.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/command.h"
#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "console/status.h"
#include "net/net.h"
#include "session/command.h"
#include "session/help.h"
#include "session/login_throttle.h"
#include "session/session.h"

namespace {
constexpr uint32_t ANY = 0x1f;
// Command lines this long or longer are refused.
constexpr size_t COMMAND_MAX = 80;

// The user whose line runs the command (null once logged out).
ChatUser* me(CmdCtx& ctx) {
    ChatTurn* turn = chat_turn(ctx);
    return turn ? turn->user : nullptr;
}

// The user's session ends when the command is done.
void end_session(CmdCtx& ctx) {
    if (ChatTurn* turn = chat_turn(ctx)) turn->quit = true;
}

bool in_roundtable(const ChatUser* u) {
    return u->talking && u->talking->number == CHAT_RT_CHANNEL;
}

const char* on_off(Out* os, int on) {
    return txt_on_off(on ? 1 : 0, out_language(os));
}

// The words from first on, joined by blanks.
void join_words(char* out, size_t size, int first, int argc, char** argv) {
    cmd_join_words(out, size, first, argc, argv);
}

const char* short_status(Out* os, int status) {
    return txt_get(3096 + (status >= 0 && status <= 9 ? status : 0), out_language(os));
}

// ---- options ----
struct OptionRow {
    const char* command;
    uint32_t bit;
    int text; // its state text; 70 is the node's ANSI text
};
constexpr OptionRow OPTIONS[] = {
    {"/alert", CU_ALERTS, 3038}, {"/ansi", CU_ANSI, TXT_ANSI},   {"/headerln", CU_HEADER, 3017},
    {"/stamp", CU_STAMP, 3018},  {"/verbose", CU_VERBOSE, 3019},
};

int option_command(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    const OptionRow* row = nullptr;
    for (const OptionRow& r : OPTIONS)
        if (ctx.row && std::strcmp(ctx.row->name, r.command) == 0) row = &r;
    if (!u || !row) return 0;
    if (argc > 1) {
        chat_set_flag_all(u->call, row->bit, util_parse_on_off(argv[1]) == 1 ? 1 : 0);
        if (!u->call[0]) util_set_bits_long(&u->flags, row->bit, util_parse_on_off(argv[1]) == 1);
        if (u->call[0]) chat_user_file_save(u);
    }
    txt_printf(ctx.out, row->text, on_off(ctx.out, u->flags & row->bit));
    return 0;
}

int cmd_nop(CmdCtx&, int, char**) {
    return 0;
}

int cmd_bye(CmdCtx& ctx, int, char**) {
    if (ChatUser* u = me(ctx)) {
        chat_logout(u, "(/quit)");
        chat_turn(ctx)->user = nullptr;
    }
    end_session(ctx);
    return 0;
}

int cmd_echo(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc > 1) {
        util_set_bits_long(&u->flags, CU_ECHO_OFF, strcasecmp(argv[1], "on") != 0);
        if (u->call[0]) chat_user_file_save(u);
    }
    txt_printf(ctx.out, 3043, on_off(ctx.out, !(u->flags & CU_ECHO_OFF)));
    return 0;
}

int cmd_bell(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc > 1) {
        u->flg2 = (u->flg2 & ~3u) | (static_cast<uint32_t>(std::atoi(argv[1])) & 3u);
        if (u->call[0]) chat_user_file_save(u);
    }
    out_printf(ctx.out, "Bell=%d\r", static_cast<int>(u->flg2 & 3));
    return 0;
}

void list_channels(Out* os, ChatUser* u) {
    if (u->talking) {
        txt_printf(os, 3010);
        for (const ChatChannel* c = g_chat.channels; c; c = list_next(c))
            if (chat_member_find(u, c)) out_printf(os, "  %d", c->number);
        txt_printf(os, 3011, u->talking->number);
    } else {
        txt_printf(os, 3007);
    }
    txt_printf(os, 3012);
}

int cmd_channel(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc < 2) {
        list_channels(ctx.out, u);
        return 0;
    }
    if (strcasecmp(argv[1], "default") == 0) {
        if (argc > 2) {
            u->default_channel = std::atoi(argv[2]);
            if (u->call[0]) chat_user_file_save(u);
        }
        txt_printf(ctx.out, 3046, u->default_channel);
        return 0;
    }
    chat_join_number(ctx.out, u, std::atoi(argv[1]));
    return 0;
}

int cmd_leave(CmdCtx& ctx, int, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    ChatChannel* c = chat_channel_find(std::atoi(argv[1]));
    if (!c || !chat_member_find(u, c)) {
        txt_printf(ctx.out, 3008);
        return 0;
    }
    bool talking = u->talking == c;
    chat_leave(u, c, "(/leave)");
    if (talking) u->talking = nullptr;
    return 0;
}

int cmd_msg(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    // Only a registered user may put a line anywhere: an empty call or name
    // would shift the fields of the lines the links carry.
    if (!u || chat_need_login(ctx.out, u)) return 0;
    char text[CMD_LINE_MAX];
    join_words(text, sizeof text, 2, argc, argv);
    const char* target = argv[1];
    if (util_is_number(target)) {
        ChatChannel* c = chat_channel_find(std::atoi(target));
        if (!c) {
            txt_printf(ctx.out, 3008);
            return 0;
        }
        chat_post(c, chat_now(), u, text, true);
        return 0;
    }
    if (chat_privmsg_deliver(target, chat_now(), g_chatalias, u->call, u->name, text)) return 0;
    chat_b_send('!', u->call, u->name, target, text);
    return 0;
}

void after_registration(Out* os, ChatUser* u, int channel) {
    chat_join_number(os, u, channel);
    chat_user_file_save(u);
    chat_who_short(os);
    if (!u->qth[0]) txt_printf(os, 3037);
    chat_privmsg_announce(os, u->call);
}

int cmd_name(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (!u->call[0]) {
        txt_printf(ctx.out, 3004);
        return 0;
    }
    if (std::strlen(argv[1]) > CHAT_NAME_MAX) {
        txt_printf(ctx.out, TXT_ARGUMENT_LENGTH);
        return 0;
    }
    bool first = !u->name[0];
    chat_user_set_name(u, argv[1]);
    if (first) after_registration(ctx.out, u, argc > 2 ? std::atoi(argv[2]) : u->default_channel);
    return 0;
}

int cmd_new(CmdCtx&, int, char**) {
    return 0;
}

int cmd_personal(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (in_roundtable(u)) {
        chat_rt_list_links(ctx.out);
        return 0;
    }
    if (!u->call[0]) {
        txt_printf(ctx.out, 3004);
        return 0;
    }
    if (argc > 1) {
        char text[CMD_LINE_MAX];
        join_words(text, sizeof text, 1, argc, argv);
        text[CHAT_PERS_MAX] = 0;
        chat_user_set_pers(u, chat_now(), text);
        for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
            if (c->number <= 255 || !chat_member_find(u, c)) continue;
            chat_b_send('$', u->call, u->name, "ffff", u->pers[0] ? u->pers : "@");
            char number[16];
            std::snprintf(number, sizeof number, "%d", c->number);
            const char* words[] = {"UADD", u->call, u->node, u->name, number, u->pers};
            chat_host_send(u->pers[0] ? 6 : 5, words);
            break;
        }
    }
    txt_printf(ctx.out, 3016, u->pers[0] ? u->pers : "(none)");
    if (u->call[0]) chat_user_file_save(u);
    return 0;
}

int cmd_qth(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc > 1 && u->call[0]) {
        char text[CMD_LINE_MAX];
        join_words(text, sizeof text, 1, argc, argv);
        chat_set_qth_all(u->call, text);
        chat_user_file_save(u);
        if (u->flags & CU_RT) chat_rtl_send_user(u, 'I');
    }
    txt_printf(ctx.out, TXT_IS, "QTH", u->qth[0] ? u->qth : "not set");
    return 0;
}

int cmd_recent(CmdCtx& ctx, int argc, char** argv) {
    chat_recent_show(ctx.out, argc > 1 ? std::atoi(argv[1]) : 0, argc > 1);
    return 0;
}

int cmd_rn(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (u) chat_rn_show(ctx.out, u, argc > 1 ? std::atoi(argv[1]) : 20);
    return 0;
}

int cmd_rm(CmdCtx& ctx, int, char**) {
    ChatUser* u = me(ctx);
    if (u) chat_privmsg_list(ctx.out, u->call);
    return 0;
}

int cmd_km(CmdCtx& ctx, int, char**) {
    ChatUser* u = me(ctx);
    if (u) txt_printf(ctx.out, 3041, chat_privmsg_kill(u->call));
    return 0;
}

int status_code(const char* code) {
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
    char b = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0] ? code[1] : 0)));
    switch (a) {
    case 'A':
        return b == 'W' ? 4 : 1;
    case 'B':
        return b == 'R' ? 3 : 2;
    case 'D':
        return 7;
    case 'I':
        return 9;
    case 'L':
        return 5;
    case 'P':
        return 6;
    case 'S':
        return 8;
    default:
        return -1;
    }
}

int cmd_status(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc > 1) {
        int status = status_code(argv[1]);
        if (status < 0) {
            out_puts(ctx.out, "Valid status / presence codes are as follows:\r");
            out_puts(ctx.out, "\tA[vail], AW[ay], B[usy], BR[b], D[nd],\r");
            out_puts(ctx.out, "\tI[n&out], L[unch], P[hone], S[leep]\r");
        } else {
            chat_set_status(u, status);
        }
        if (u->name[0]) {
            char number[8];
            std::snprintf(number, sizeof number, "%d", u->status);
            chat_b_send('%', u->call, u->name, number, nullptr);
            ChatChannel* sysop = chat_channel_find(CHAT_SYSOP_CHANNEL);
            if (sysop && chat_member_find(u, sysop))
                chat_sysop_presence(u->call, u->node, u->status);
        }
    }
    out_printf(ctx.out, "Status is %s\r", short_status(ctx.out, u->status));
    if (argc < 2) out_puts(ctx.out, "Use '/STAT ?' for available codes\r");
    return 0;
}

int cmd_topic(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (in_roundtable(u)) {
        if (argc < 2) {
            chat_rt_show_topics(ctx.out);
            return 0;
        }
        char text[CMD_LINE_MAX];
        join_words(text, sizeof text, 1, argc, argv);
        int rc = chat_rt_set_topic(ctx.out, u, text);
        (void)rc;
        return 0;
    }
    ChatChannel* c = nullptr;
    if (argc < 2) {
        c = u->talking;
        if (!c) {
            txt_printf(ctx.out, 3007);
            return 0;
        }
    } else {
        c = chat_channel_find(std::atoi(argv[1]));
        if (!c) {
            txt_printf(ctx.out, 3008);
            return 0;
        }
        if (argc > 2) {
            char text[CMD_LINE_MAX];
            join_words(text, sizeof text, 2, argc, argv);
            if (chat_need_login(ctx.out, u)) return 0;
            if (std::strlen(text) > CHAT_TOPIC_MAX) {
                txt_printf(ctx.out, TXT_ARGUMENT_LENGTH);
            } else {
                chat_channel_set_topic(c, chat_now(), g_chatalias, u->call, u->name, text);
                chat_topic_announce(c, u);
            }
        }
    }
    txt_printf(ctx.out, 3015, c->number, c->topic[0] ? ChatShown(c->topic).text : "(none)");
    return 0;
}

int cmd_user(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (in_roundtable(u)) {
        chat_rt_list_users(ctx.out);
        return 0;
    }
    if (argc < 2) {
        txt_printf(ctx.out, TXT_SYNTAX, "/U[ser] <callsign> [yourname [channel]]");
        return 0;
    }
    if (!stream_is_tcp(u->transport)) {
        txt_printf(ctx.out, TXT_BAD_COMMAND);
        return 0;
    }
    if (std::strlen(argv[1]) > CHAT_CALL_MAX) {
        txt_printf(ctx.out, TXT_ARGUMENT_LENGTH);
        return 0;
    }
    // A callsign with an SSID is as good as its base.
    if (!ax25_callsign_valid(util_call_base(argv[1]))) {
        end_session(ctx);
        return 0;
    }
    char call[CHAT_CALL_MAX + 1];
    chat_copy_field(call, sizeof call, argv[1]);
    util_strupr(call);
    // Only the listed peer's own host may speak for it.
    const char* entry = chat_link_find(call);
    bool link = entry && chat_link_host_matches(u, entry);
    // A callsign proves nothing: the user is anonymous, and told the node
    // is busy while anonymous sessions hold their half of it. A listed
    // peer's link is the chat network's own.
    if (!link && !login_share_anonymous(u->session)) {
        out_puts(ctx.out, "*** The node is busy: try again later\r");
        end_session(ctx);
        return 0;
    }
    util_strncpy(u->call, call, CHAT_CALL_MAX);
    u->self_named = 1;
    sess_login_done(u->session);
    if (link) {
        int kind = chat_link_kind(entry);
        if (!chat_make_link(u, kind)) {
            end_session(ctx);
            return 0;
        }
        if (kind == 3) u->flags |= CU_AMP;
        if (kind == 0 || kind == 1) chat_link_established(u);
        return 0;
    }
    if (chat_user_file_read(call, u)) {
        if (u->name[0]) {
            if (argc > 2) {
                u->name[0] = 0;
                char* args[3] = {argv[0], argv[2], argc > 3 ? argv[3] : nullptr};
                cmd_name(ctx, argc > 3 ? 3 : 2, args);
                return 0;
            }
            txt_printf(ctx.out, 3001, u->name);
            after_registration(ctx.out, u, u->default_channel);
            return 0;
        }
    }
    if (argc > 2) {
        char* args[3] = {argv[0], argv[2], argc > 3 ? argv[3] : nullptr};
        cmd_name(ctx, argc > 3 ? 3 : 2, args);
        return 0;
    }
    u->flags |= CU_STAMP;
    txt_printf(ctx.out, 3005);
    return 0;
}

int cmd_version(CmdCtx& ctx, int, char**) {
    out_printf(ctx.out, "%s v%s %d-bit %s\r", PROGRAM_NAME, PROGRAM_VERSION, 32, PROGRAM_DATE);
    out_puts(ctx.out, "Quarnel chat server, free software for amateur radio\r");
    return 0;
}

int cmd_who(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, 3014);
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c))
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* u = m->user;
            if (u->flags & (CU_LINK | CU_HIDDEN)) continue;
            char idle[16];
            util_strncpy(idle, util_fmt_age(static_cast<long>(chat_now() - u->last_active)),
                         sizeof idle - 1);
            out_printf(ctx.out, "%6d  %-9s@%-9s %4s %-12s [%s] %s\r", c->number,
                       ChatShown(u->call).text, ChatShown(u->node).text, idle,
                       ChatShown(u->name).text, short_status(ctx.out, u->status),
                       ChatShown(u->pers).text);
        }
    out_putc(ctx.out, '\r');
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int cmd_known(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, 3048);
    out_putc(ctx.out, '\r');
    for (const ChatRtNode* n = g_chat.rt_nodes; n; n = list_next(n)) {
        out_printf(ctx.out, "%6s:%-9s %s\r", ChatShown(n->alias).text, ChatShown(n->call).text,
                   ChatShown(n->version).text);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int cmd_keepalive(CmdCtx& ctx, int argc, char** argv) {
    ChatUser* u = me(ctx);
    if (!u) return 0;
    if (argc > 1) {
        const char* w = argv[1];
        if (std::isdigit(static_cast<unsigned char>(w[0]))) {
            u->keepalive = std::atoi(w);
            util_set_bits_long(&u->flags, CU_KEEPALIVE, u->keepalive != 0);
        } else {
            util_set_bits_long(&u->flags, CU_KEEPALIVE, util_parse_on_off(w) == 1);
        }
        if (u->call[0]) chat_user_file_save(u);
    }
    bool on = (u->flags & CU_KEEPALIVE) != 0;
    txt_printf(ctx.out, 3036, on_off(ctx.out, on));
    if (on) txt_printf(ctx.out, 3047, u->keepalive);
    return 0;
}

void link_table(Out* os, bool links_only) {
    txt_printf(os, 3020);
    for (const ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (u->flags & CU_REMOTE) continue;
        if (links_only && !(u->flags & CU_LINK)) continue;
        char made[16];
        util_strncpy(made, util_fmt_ddmm_hhmm(u->created), sizeof made - 1);
        out_printf(os, "%-10s %-3s  %s  ", ChatShown(u->call).text, stream_kind_name(u->transport),
                   made);
        int word = u->session ? stream_poll(&u->session->uplink) : 0;
        out_printf(os, "%s  %6lu %6lu %6lu %6lu %1d %s\r", util_fmt_ddmm_hhmm(u->last_active),
                   static_cast<unsigned long>(u->sent), static_cast<unsigned long>(u->unsent),
                   static_cast<unsigned long>(u->received), static_cast<unsigned long>(u->lost),
                   poll_link_state(word), (word & SP_IDLE) ? "TXE" : "");
    }
    txt_printf(os, TXT_END_OF_LIST);
}

int cmd_links(CmdCtx& ctx, int argc, char** argv) {
    int level = ctx.level;
    if (argc < 2) {
        link_table(ctx.out, level < LEVEL_SYSOP);
        return 0;
    }
    if (level < LEVEL_SYSOP) {
        txt_printf(ctx.out, TXT_SYSOP_ONLY);
        return 0;
    }
    if (std::strcmp(argv[1], "*") == 0) {
        if (g_chat_links) {
            txt_printf(ctx.out, 3045);
            for (const Mbuf* b = g_chat_links; b; b = list_next(b)) {
                char name[CHAT_CALL_MAX + 2];
                chat_link_name(reinterpret_cast<const char*>(b->data), name, sizeof name);
                out_printf(ctx.out, "%s\r", name);
            }
            txt_printf(ctx.out, TXT_END_OF_LIST);
            out_putc(ctx.out, '\r');
        }
        link_table(ctx.out, false);
        return 0;
    }
    char action = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    if (action != 'A' && action != 'D') return 0;
    if (argc < 3) {
        txt_printf(ctx.out, TXT_SYNTAX_ERROR);
        return 0;
    }
    chat_links_edit(ctx.out, argv[1], argv[2]);
    return 0;
}

int cmd_help_chat(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) {
        txt_printf(ctx.out, TXT_HELP_USAGE, "/?", "/H");
        txt_printf(ctx.out, TXT_TOPICS_HINT, "/H *");
        return 0;
    }
    char topic[64];
    const char* t = argv[1][0] == '/' ? argv[1] + 1 : argv[1];
    util_strncpy(topic, t, sizeof topic - 1);
    util_strupr(topic);
    if (help_show_topic(ctx.out, "HELP/CHAT/", "HLP", topic))
        txt_printf(ctx.out, TXT_TOPIC_HINT, "/H");
    return 0;
}

int cmd_syntax(CmdCtx& ctx, int argc, char** argv);

// clang-format off
const CommandEntry CHAT_COMMANDS[] = {
    {"*/0", 1, ANY, cmd_nop, nullptr, nullptr},
    {"/?", 1, ANY, cmd_syntax, "/? [command]", "Show syntax for a chat command"},
    {"/alert", 1, ANY, option_command, "/A[lert] [on | off]", "Enable/disable channel join/leave alerts (default OFF)"},
    {"/ansi", 1, ANY, option_command, "/AN[si] [on | off]", "Enable/disable use of ANSI colour (default OFF)"},
    {"/bye", 1, ANY, cmd_bye, "/B[ye]", "Exit the chat server (like /Exit and /Quit)"},
    {"/bell", 1, ANY, cmd_bell, "/BE[ll] [0-3]", "Enable/disable audible notifications (default OFF)"},
    {"/channel", 1, ANY, cmd_channel, "/C[hannel] [newchannel]", "Display/change the channel(s) you are logged onto"},
    {"/exit", 1, ANY, cmd_bye, "/E[xit]", "Exit the chat server (like /Bye and /Quit)"},
    {"/echo", 1, ANY, cmd_echo, "/EC[ho]", "Enable/disable echo from server (default ON)"},
    {"/help", 1, ANY, cmd_help_chat, "/H[elp] [topic]", "Obtain detailed help for any chat command"},
    {"/headerln", 1, ANY, option_command, "/HEA[derln] [on | off]", "Enable/disable header & text on separate lines"},
    {"/join", 2, ANY, cmd_channel, "/J[oin] <channel>", "Join a(nother) channel"},
    {"/known", 1, ANY, cmd_known, "/K[nown]", "Display known 'RoundTable' nodes (same as /NOdes)"},
    {"/keepalive", 1, ANY, cmd_keepalive, "/KE[epalive] [on | off | secs]", "Enable/disable 'link keepalive' messages"},
    {"/km", 1, ANY, cmd_km, "/KM (kill mail)", "Kill (delete) persnal Messages after reading"},
    {"/leave", 2, ANY, cmd_leave, "/LE[ave] <channel>", "Leave a channel"},
    {"/links", 1, ANY, cmd_links, "/LI[nks]", "Display/edit links with clients & other servers"},
    {"/msg", 3, ANY, cmd_msg, "/M[sg] <user | channel> <text>", "Sends a short message to a channel or a single user"},
    {"/name", 2, ANY, cmd_name, "/N[ame] <yourname> [channel]", "Display/edit your chosen name, diplayed to others"},
    {"/new", 1, ANY, cmd_new, "/NE[w] [channel]", "Display count of new messages"},
    {"/nodes", 1, ANY, cmd_known, "/NO[des]", "Display known 'RoundTable' nodes (same as /KNown)"},
    {"/personal", 1, ANY, cmd_personal, "/P[ersonal] [text | @]", "Display/edit your status/description text"},
    {"/recent", 1, ANY, cmd_recent, "/R[ecent] [channel]", "Display recent activity"},
    {"/rn", 1, ANY, cmd_rn, "/RN [max_msgs]", "Read New messages, since you were last active"},
    {"/rm", 1, ANY, cmd_rm, "/RM (read mail)", "Read personal messages left while you were offline"},
    {"/qth", 1, ANY, cmd_qth, "/Q[th] [text]", "Display/edit your QTH"},
    {"/quit", 1, ANY, cmd_bye, "/QU[it]", "Exit the chat server (like /Bye and /Exit)"},
    {"/stamp", 1, ANY, option_command, "/S[tamp] [on | off]", "Enable/disable time-stamping of received messages"},
    {"/status", 1, ANY, cmd_status, "/STAT[us] [A[vail] | B[usy] | [L]unch | [P]hone | [AW]ay", "Display/change your availability status (presence)"},
    {"/topic", 1, ANY, cmd_topic, "/T[opic] [channel] [@|text]", "Display/change a channel's topic"},
    {"/user", 1, ANY, cmd_user, "/U[ser] <callsign> [yourname [channel]]", "Sets callsign & name (TCP connects only)"},
    {"/version", 1, ANY, cmd_version, "/VERS[ion]", "Displays software version etc."},
    {"/verbose", 1, ANY, option_command, "/VERB[ose] [on | off]", "Enable/disable verbose alerts"},
    {"/who", 1, ANY, cmd_who, "/W[ho]", "Lists who is in the conference"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

int cmd_syntax(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '*') {
        char word[16];
        std::snprintf(word, sizeof word, "%s%.14s", argv[1][0] == '/' ? "" : "/", argv[1]);
        cmd_help(ctx, CHAT_COMMANDS, word);
        return 0;
    }
    bool long_form = argc > 1 && argv[1][1] == '*';
    txt_printf(ctx.out, TXT_FULL_COMMANDS);
    cmd_list(ctx, CHAT_COMMANDS, long_form ? 1 : 0);
    txt_printf(ctx.out, 54, "/?");
    if (!long_form) txt_printf(ctx.out, TXT_DETAIL_HINT, "/? **");
    return 0;
}
} // namespace

const CommandEntry* chat_command_table() {
    return CHAT_COMMANDS;
}

bool chat_looks_like_link_line(const char* line, int argc, char** argv) {
    if (argc <= 5 || std::strlen(line) < 2) return false;
    unsigned char c = static_cast<unsigned char>(line[1]);
    if (std::isalpha(c) || c == '?' || c == '0') return false;
    return util_is_hex(argv[2]) && util_is_hex(argv[3]);
}

void chat_topic_announce(const ChatChannel* c, const ChatUser* u) {
    int number = c->number;
    if ((number & 0xFFFF) <= 255) return;
    if (number >= 256) {
        char target[16];
        std::snprintf(target, sizeof target, "%x", static_cast<unsigned>(number));
        chat_b_send('&', u->call, u->name, target, c->topic[0] ? c->topic : "@");
    } else if (number < 0) {
        char time[16], channel[16];
        std::snprintf(time, sizeof time, "%lu", static_cast<unsigned long>(chat_now()));
        std::snprintf(channel, sizeof channel, "%d", -number);
        const char* words[] = {"TOPI", u->call, g_chatalias, time, channel, c->topic};
        chat_host_send(c->topic[0] && c->topic[0] != '@' ? 6 : 5, words);
    }
}

void chat_who_short(Out* os) {
    txt_printf(os, 3013);
    for (const ChatChannel* c = g_chat.channels; c; c = list_next(c)) {
        out_printf(os, "\r%6d  %-12s  ", c->number, ChatShown(c->topic).text);
        int left = 58;
        for (const ChatMember* m = c->members; m; m = list_next(m)) {
            const ChatUser* u = m->user;
            if (u->flags & (CU_LINK | CU_HIDDEN)) continue;
            if (left < 10) {
                out_printf(os, "\r%22s", " ");
                left = 58;
            }
            out_printf(os, "%-10s", ChatShown(u->call).text);
            left -= 10;
        }
    }
    out_putc(os, '\r');
    txt_printf(os, TXT_END_OF_LIST);
}

int chat_command_line(CmdCtx& ctx, char* line) {
    ChatTurn* turn = chat_turn(ctx);
    ChatUser* u = turn ? turn->user : nullptr;
    if (!u) return 0;
    turn->quit = false;
    if (u->flags & CU_LINK) {
        chat_link_line(u, line);
        return turn->quit ? -1 : 0;
    }
    // A host-line greeting from a listed peer's own host makes a link.
    if (static_cast<unsigned char>(line[1]) == 0xFF &&
        static_cast<unsigned char>(line[2]) == 0x80) {
        chat_host_greeting(ctx.out, u, line);
        return turn->quit ? -1 : 0;
    }
    if (std::strlen(line) >= COMMAND_MAX) {
        chat_log(LVL_NOTICE, "User %s@%s entered excessively long command!", u->call, u->node);
        txt_printf(ctx.out, TXT_ARGUMENT_LENGTH);
        return 0;
    }
    char copy[COMMAND_MAX + 1];
    util_strncpy(copy, line, COMMAND_MAX);
    ArgWords<CMD_MAX_WORDS> argv;
    int argc = util_parse_args(copy, argv);
    if (argc < 1) return 0;
    if (chat_looks_like_link_line(line, argc, argv)) {
        chat_park(u, !u->self_named);
        return 0;
    }
    if (cmd_execute(ctx, CHAT_COMMANDS, argc, argv) < 0)
        txt_printf(ctx.out, TXT_INVALID_COMMAND, argv[0], "/?");
    return turn->quit ? -1 : 0;
}
