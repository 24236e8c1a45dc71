// Chat links: the CHATLINKS list, recognising incoming links, opening
// outgoing ones over TCP or NET/ROM, the RoundTable handshake, sending a
// line to a selection of links, upkeep, and servers that are not listed.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat_internal.h"
#include "console/status.h"
#include "net/net.h"
#include "netrom/nr.h"
#include "session/session.h"

namespace {
// The NET/ROM service number that reaches a chat server on another node.
constexpr int NETROM_CHAT_SERVICE = 8;

const char* entry_text(const Mbuf* b) {
    return reinterpret_cast<const char*>(b->data);
}

// The prefixed callsign of an entry (after its host part, when it has one).
const char* prefixed_call(const char* entry) {
    if (!std::strchr(entry, '.')) return util_skip_space(entry);
    return util_skip_space(util_skip_word(util_skip_space(entry)));
}

bool in_selection(const char* entry, int selection) {
    int kind = chat_link_kind(entry);
    switch (selection) {
    case CHAT_SEL_B:
        return kind == 0 || kind == 3;
    case CHAT_SEL_HOST:
        return kind == 1;
    case CHAT_SEL_RT:
        return kind == 2 || kind == 3;
    default:
        return false;
    }
}

// Which links a line of the selection goes to.
bool addressed(const ChatUser* u, int selection) {
    if (!(u->flags & CU_LINK)) return false;
    switch (selection) {
    case CHAT_SEL_B:
        // Syntax-B goes to plain links and to "&" links, never to host-line
        // or pure RoundTable links.
        return !(u->flags & CU_HOST) && (!(u->flags & CU_RT) || (u->flags & CU_AMP));
    case CHAT_SEL_HOST:
        return (u->flags & CU_HOST) != 0;
    default:
        return false;
    }
}

ChatUser* link_record(const char* call) {
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if ((u->flags & CU_LINK) && strcasecmp(u->call, call) == 0) return u;
    return nullptr;
}

// The NET/ROM node a link name reaches: a node is found by its callsign and
// by its alias, so two names may be one node.
const NetromNode* node_of(const char* name) {
    return name && name[0] ? node_find_name(name) : nullptr;
}

// Whether another entry reached over NET/ROM names the same node as this one.
bool same_node_listed(const char* entry) {
    char part[80], name[CHAT_CALL_MAX + 1];
    if (chat_link_host_part(entry, part, sizeof part)) return false;
    chat_link_name(entry, name, sizeof name);
    const NetromNode* n = node_of(name);
    if (!n) return false;
    for (const Mbuf* b = g_chat_links; b; b = list_next(b)) {
        char other[CHAT_CALL_MAX + 1];
        if (chat_link_host_part(entry_text(b), part, sizeof part)) continue;
        chat_link_name(entry_text(b), other, sizeof other);
        if (node_of(other) == n) return true;
    }
    return false;
}

// Whether a link session already reaches the node of that name (under the
// node's other name, when the list names it twice).
bool node_linked(const char* name) {
    const NetromNode* n = node_of(name);
    if (!n) return false;
    for (const ChatUser* u = g_chat.users; u; u = list_next(u))
        if ((u->flags & CU_LINK) && node_of(u->call) == n) return true;
    return false;
}

// Host and port of an entry's host part; false when it has none or it is bad.
bool host_and_port(const char* entry, char* host, size_t size, uint16_t* port) {
    char part[80];
    if (!chat_link_host_part(entry, part, sizeof part)) return false;
    char* colon = std::strrchr(part, ':');
    if (!colon) return false;
    *colon = 0;
    long p = std::strtol(colon + 1, nullptr, 10);
    if (p <= 0 || p > 65535) return false;
    util_strncpy(host, part, size - 1);
    *port = static_cast<uint16_t>(p);
    return true;
}

// A circuit, or -1.
int open_circuit(const char* name, int selection) {
    NetromNode* n = node_find_name(name);
    if (selection == CHAT_SEL_RT && n && !n->alias[0]) return -1;
    if (!n) return -1;
    SockAddr remote{}, local{};
    sock_addr_set_netrom(&remote, n->call, n->call, NETROM_CHAT_SERVICE);
    sock_addr_set_netrom(&local, g_chatcall_addr, g_chatcall_addr, 0);
    const StreamOps* ops = g_stream_ops[SK_L4];
    if (!ops || !ops->open) return -1;
    int h = ops->open(nullptr, NETROM_CHAT_SERVICE, &remote, &local, 0);
    return h < 0 ? -1 : h;
}

// A TCP connection, or -1; its kind in *kind.
int open_tcp(const char* entry, int* kind) {
    char host[64];
    uint16_t port = 0;
    if (!host_and_port(entry, host, sizeof host, &port)) return -1;
    int32_t addr = dns_resolve(host);
    if (addr == 0 || addr == -1) return -1;
    SockAddr target{};
    sock_addr_set_ipv4(&target, static_cast<uint32_t>(addr), port);
    int h = stream_tcp_open(nullptr, &target, nullptr, kind);
    return h < 0 ? -1 : h;
}
} // namespace

// ---- the list ----

const char* chat_link_find(const char* call) {
    if (!call || !call[0]) return nullptr;
    for (const Mbuf* b = g_chat_links; b; b = list_next(b)) {
        char name[24];
        chat_link_name(entry_text(b), name, sizeof name);
        if (strcasecmp(name, call) == 0) return entry_text(b);
    }
    return nullptr;
}

void chat_link_name(const char* entry, char* out, size_t size) {
    const char* p = prefixed_call(entry);
    if (*p == '*' || *p == '+' || *p == '&') p++;
    char word[24];
    util_get_word(p, sizeof word - 1, word);
    util_strncpy(out, word, size - 1);
}

int chat_link_kind(const char* entry) {
    switch (*prefixed_call(entry)) {
    case '*':
        return 1;
    case '+':
        return 2;
    case '&':
        return 3;
    default:
        return 0;
    }
}

bool chat_link_host_part(const char* entry, char* out, size_t size) {
    if (!std::strchr(entry, '.')) return false;
    util_get_word(entry, static_cast<int>(size) - 1, out);
    return out[0] != 0;
}

bool chat_has_peer_links() {
    for (const Mbuf* b = g_chat_links; b; b = list_next(b)) {
        int kind = chat_link_kind(entry_text(b));
        if (kind == 2 || kind == 3) return true;
    }
    return false;
}

bool chat_link_host_matches(const ChatUser* u, const char* entry) {
    if (!u || !u->session || !stream_is_tcp(u->session->uplink.kind)) return false;
    char host[64];
    uint16_t port = 0;
    if (!host_and_port(entry, host, sizeof host, &port)) return false;
    int32_t addr = dns_resolve(host);
    if (addr == 0 || addr == -1) return false;
    return stream_tcp_addr(&u->session->uplink, true) == static_cast<uint32_t>(addr);
}

// ---- opening ----

int chat_link_open(const char* entry, int selection) {
    if (g_chat.shutting_down) return -1;
    char name[CHAT_CALL_MAX + 1];
    chat_link_name(entry, name, sizeof name);
    char part[80];
    bool tcp = chat_link_host_part(entry, part, sizeof part);
    int kind = SK_L4;
    int h = tcp ? open_tcp(entry, &kind) : open_circuit(name, selection);
    if (h < 0) return -1;
    g_chat.outgoing = true;
    Session* s = sess_create(SV_CHAT, kind, h);
    g_chat.outgoing = false;
    ChatUser* u = s ? static_cast<ChatUser*>(s->app_data) : nullptr;
    if (!u) {
        if (s) sess_close(s);
        const StreamOps* ops = g_stream_ops[kind];
        if (ops && ops->close) ops->close(h);
        return -1;
    }
    u->flags |= CU_LINK | CU_OUTGOING | CU_WAIT_CONNECT;
    if (chat_link_kind(entry) == 3) u->flags |= CU_AMP;
    if (tcp) {
        util_strncpy(u->call, name, CHAT_CALL_MAX);
        if (selection == CHAT_SEL_HOST) {
            u->flags |= CU_HOST;
            s->uplink.mode &= static_cast<uint8_t>(~(SM_CRLF | SM_TELNET));
            sess_printf_to(s, "/\xff\x80HOST %s Quarnel\n", g_chatalias);
        } else {
            sess_printf_to(s, "/U %s %s\r", g_chatcall, g_chatalias);
        }
    } else {
        util_strncpy(u->call, name, CHAT_CALL_MAX);
        if (selection == CHAT_SEL_RT) u->flags |= CU_RT;
    }
    stream_flush(&s->uplink);
    return 0;
}

void chat_links_open(int selection) {
    if (g_chat.shutting_down || g_chat.loading || !g_chat.running) return;
    for (const Mbuf* b = g_chat_links; b; b = list_next(b)) {
        const char* entry = entry_text(b);
        if (!in_selection(entry, selection)) continue;
        char name[CHAT_CALL_MAX + 1];
        chat_link_name(entry, name, sizeof name);
        if (selection == CHAT_SEL_RT && chat_rt_node_find(name)) continue;
        ChatUser* u = link_record(name);
        if (u) {
            if (selection == CHAT_SEL_RT && chat_link_kind(entry) == 3 && !(u->flags & CU_RT)) {
                u->flags |= CU_RT | CU_WAIT_CONNECT;
                // Its session may sleep between lines: it looks at the
                // link's state in the next pass.
                sess_wake(u->session);
            }
            continue;
        }
        if (node_linked(name)) continue;
        chat_link_open(entry, selection);
    }
}

void chat_link_send(const char* line, int selection) {
    int sel = selection & 3;
    if (!(selection & CHAT_SEL_NO_OPEN)) chat_links_open(sel);
    for (ChatUser* u = g_chat.users; u; u = list_next(u)) {
        if (!addressed(u, sel)) continue;
        chat_send_line(line, u);
        if (g_cfg.chat_log & 0x100) chat_log(LVL_DEBUG, ">%s: %s", u->call, line);
        g_proto_activity[PROTO_CHT] |= 0x02;
    }
}

void chat_link_keepalive() {
    chat_link_send("/0\r", CHAT_SEL_B | CHAT_SEL_NO_OPEN);
}

void chat_links_drop_rtl() {
    uint32_t now = chat_now();
    for (ChatUser *u = g_chat.users, *next; u; u = next) {
        next = list_next(u);
        if (!(u->flags & CU_LINK) || !(u->flags & CU_RT) || !u->session) continue;
        // The sweep ends links that stayed empty since the last one; a link
        // made since (the first sweep comes as the server starts) has not
        // yet had the time to bring its users.
        if (now - u->created < CHAT_RT_SWEEP_SECONDS) continue;
        if (u->flags & CU_AMP) {
            chat_rt_nodes_drop_via(u->call);
            u->flags &= ~(CU_RT | CU_WAIT_OK);
            continue;
        }
        sess_close(u->session);
        next = g_chat.users; // the close freed the record: walk again
    }
}

// ---- servers that are not listed ----

bool chat_unauth_find(const char* call) {
    for (const Mbuf* b = g_chat.unauth; b; b = list_next(b))
        if (strcasecmp(entry_text(b), call) == 0) return true;
    return false;
}

void chat_unauth_add(const char* call) {
    if (!call || !call[0] || chat_unauth_find(call)) return;
    if (list_count(g_chat.unauth) >= CHAT_UNAUTH_MAX) return;
    char c[20];
    chat_copy_field(c, sizeof c, call);
    mbuf_enqueue_copy(&g_chat.unauth, c, static_cast<int>(std::strlen(c)) + 1);
}

void chat_park(ChatUser* u, bool list_call) {
    u->flags |= CU_PARKED;
    // A callsign the transport vouched for is remembered, so that its next
    // connection is parked at once; a typed one is not anybody's name.
    if (list_call) chat_unauth_add(u->call);
    char text[80];
    std::snprintf(text, sizeof text, "%s not in CHATLINKS", u->call);
    stat_log_event(2, text);
}

// ---- records ----

int chat_close_flagged(const char* call, uint32_t bits) {
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if ((u->flags & bits) == bits && strcasecmp(u->call, call) == 0) {
            if (!u->session) return 0;
            sess_close(u->session);
            return 1;
        }
    return 0;
}

int chat_link_close(const char* call) {
    return chat_close_flagged(call, CU_LINK);
}

void chat_link_established(ChatUser* u) {
    if (u->flags & CU_ESTABLISHED) return;
    u->flags |= CU_ESTABLISHED;
    chat_count_as(u, CHAT_COUNT_LINK);
}

int chat_links_edit(Out* os, const char* action, const char* word) {
    char entry[80];
    util_strncpy(entry, word, sizeof entry - 1);
    util_strupr(entry);
    bool add = std::toupper(static_cast<unsigned char>(action[0])) == 'A';
    // An entry is found by its callsign, whatever its prefix.
    char name[CHAT_CALL_MAX + 1];
    chat_link_name(entry, name, sizeof name);
    const char* found = chat_link_find(name);
    if (add) {
        if (found || same_node_listed(entry)) {
            txt_printf(os, 3021);
            return 0;
        }
        if (!mbuf_enqueue_copy(&g_chat_links, entry, static_cast<int>(std::strlen(entry)) + 1)) {
            txt_printf(os, TXT_ERROR);
            return -1;
        }
        chat_links_save();
        txt_printf(os, TXT_OK);
        if (strcasecmp(name, entry) == 0) {
            // Parked sessions of the new peer become its links.
            for (ChatUser *u = g_chat.users, *next; u; u = next) {
                next = list_next(u);
                if (!(u->flags & CU_PARKED) || !u->session || strcasecmp(u->call, entry) != 0)
                    continue;
                if (chat_make_link(u, chat_link_kind(entry)))
                    chat_link_established(u);
                else
                    sess_close(u->session);
                next = g_chat.users;
            }
        }
        return 0;
    }
    if (!found) {
        txt_printf(os, 3022);
        return 0;
    }
    for (Mbuf* b = g_chat_links; b; b = list_next(b))
        if (entry_text(b) == found) {
            list_remove(&g_chat_links, b);
            mbuf_free(b);
            break;
        }
    chat_links_save();
    chat_link_close(name);
    txt_printf(os, TXT_OK);
    return 0;
}

// ---- the RoundTable handshake ----

bool chat_crossing_keeps_own(const uint8_t* own, const uint8_t* peer) {
    for (int i = 0; i < 6; i++) {
        int a = own[i] & 0xFE, b = peer[i] & 0xFE;
        if (a != b) return a < b;
    }
    return (own[6] & AX25_SSID_MASK) < (peer[6] & AX25_SSID_MASK);
}

int chat_rt_retry_second(const uint8_t* call, uint32_t minute) {
    // FNV-1a over the callsign and the minute, then mixed so that the low
    // digits depend on every byte.
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned byte) { h = (h ^ (byte & 0xFF)) * 16777619u; };
    for (int i = 0; i < 6; i++)
        mix(call[i] & 0xFE);
    mix(call[6] & AX25_SSID_MASK);
    for (int i = 0; i < 4; i++)
        mix(minute >> (8 * i));
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<int>(h % 60);
}

namespace {
// The callsign of the server a link name stands for: the node's callsign
// when the name is one of a node's names, else the name itself.
bool peer_address(const char* name, uint8_t* addr) {
    if (const NetromNode* n = node_of(name)) {
        ax25_addr_copy(n->call, addr);
        return true;
    }
    return ax25_addr_from_text(addr, name) == 1;
}

// Whether this server's link to the peer is the one that stays when the
// two servers' links cross.
bool own_link_stays(const char* peer) {
    uint8_t addr[AX25_ADDR_LEN];
    return peer_address(peer, addr) && chat_crossing_keeps_own(g_chatcall_addr, addr);
}

bool same_peer(const char* a, const char* b) {
    if (strcasecmp(a, b) == 0) return true;
    const NetromNode* n = node_of(a);
    return n && n == node_of(b);
}

// How long after this server opened a plain link the peer's own may still
// be on its way. Over TCP the link is up as soon as the connection is,
// before the peer has read the greeting that tells it of the link.
constexpr uint32_t CROSSING_SECONDS = 60;

// This server's own link to the peer of a link that came in, not yet
// established or opened less than `recent` seconds ago: the two servers
// opened their links at once.
ChatUser* own_link_under_way(const ChatUser* link, uint32_t recent) {
    constexpr uint32_t OWN = CU_LINK | CU_OUTGOING;
    for (ChatUser* u = g_chat.users; u; u = list_next(u))
        if (u != link && (u->flags & OWN) == OWN && u->session && same_peer(u->call, link->call) &&
            (!(u->flags & CU_ESTABLISHED) || chat_now() - u->created < recent))
            return u;
    return nullptr;
}

// Whether a link's connection is up: a link of our own that is not has
// had no answer from the peer yet.
bool link_up(const ChatUser* u) {
    return u->session && poll_link_state(stream_poll(&u->session->uplink)) == LS_CONNECTED;
}

// Whether a link's connection has ended under it (its session is yet to
// notice): the peer reset it, as a peer that started again does with
// circuits it no longer has.
bool link_gone(const ChatUser* u) {
    if (!u->session) return true;
    switch (poll_link_state(stream_poll(&u->session->uplink))) {
    case LS_CONNECTING:
    case LS_CONNECTED:
    case LS_MANY_RETRIES:
        return false;
    default:
        return true;
    }
}

// The peer of a link that finished the handshake: known as a RoundTable
// node reached through itself, announced, and told what this server has.
int become_rt_peer(ChatUser* link) {
    NetromNode* n = node_find_name(link->call);
    if (!n || !n->alias[0]) return -1;
    ChatRtNode* node = chat_rt_node_add(link->call, n->alias, link->call);
    if (!node) return -1;
    chat_link_established(link);
    chat_rtl_send_node(node, 'N', link->call);
    return 0;
}
} // namespace

// ---- lines held for a peer ----

namespace {
// The held lines of links that ended, by peer: sent on the peer's next
// link, or forgotten CHAT_UNSENT_SECONDS after the last of them was kept.
struct UnsentLines {
    char peer[CHAT_CALL_MAX + 1];
    uint32_t kept_at;
    Mbuf* lines;
    int32_t count;
};
UnsentLines s_unsent[CHAT_UNSENT_PEERS];
uint32_t s_unsent_tried_at;

bool is_b_line(const char* line) {
    // The keep-alive ("/0") carries nothing a peer misses.
    return line[0] == '/' && line[1] >= '!' && line[1] <= '@' && line[1] != '0';
}

// Appends a copy of the line, the oldest going beyond the bound.
void hold_line(Mbuf** lines, int32_t* count, const char* line) {
    if (!mbuf_enqueue_copy(lines, line, static_cast<int>(std::strlen(line)) + 1)) return;
    if (++*count <= CHAT_HELD_LINES_MAX) return;
    mbuf_free(static_cast<Mbuf*>(list_pop(lines)));
    --*count;
}

void forget(UnsentLines* u) {
    mbuf_free_chain(&u->lines);
    *u = UnsentLines{};
}

// The peer's slot, a free one, or the one kept longest ago.
UnsentLines* unsent_slot(const char* peer) {
    UnsentLines* pick = nullptr;
    for (UnsentLines& u : s_unsent)
        if (u.lines && same_peer(u.peer, peer)) return &u;
    for (UnsentLines& u : s_unsent)
        if (!pick || (pick->lines && (!u.lines || u.kept_at < pick->kept_at))) pick = &u;
    forget(pick);
    return pick;
}
} // namespace

void chat_link_hold(ChatUser* link, const char* line) {
    if (!addressed(link, CHAT_SEL_B) || !is_b_line(line)) return;
    chat_link_settle(link);
    hold_line(&link->held, &link->held_count, line);
}

void chat_link_settle(ChatUser* link) {
    if (!link->held || !link_up(link) || !(stream_poll(&link->session->uplink) & SP_IDLE)) return;
    mbuf_free_chain(&link->held);
    link->held_count = 0;
}

void chat_link_keep_unsent(ChatUser* link) {
    // A server on its way down has no next link.
    if (g_chat.shutting_down) {
        mbuf_free_chain(&link->held);
        link->held_count = 0;
        return;
    }
    UnsentLines* u = unsent_slot(link->call);
    if (!u->lines) util_strncpy(u->peer, link->call, CHAT_CALL_MAX);
    while (Mbuf* b = static_cast<Mbuf*>(list_pop(&link->held))) {
        hold_line(&u->lines, &u->count, entry_text(b));
        mbuf_free(b);
    }
    link->held_count = 0;
    u->kept_at = chat_now();
}

void chat_link_resend(ChatUser* link) {
    if (!addressed(link, CHAT_SEL_B) || !link->session) return;
    for (UnsentLines& u : s_unsent) {
        if (!u.lines || !same_peer(u.peer, link->call)) continue;
        Mbuf* lines = u.lines;
        u.lines = nullptr;
        forget(&u);
        while (Mbuf* b = static_cast<Mbuf*>(list_pop(&lines))) {
            chat_send_line(entry_text(b), link);
            mbuf_free(b);
        }
    }
}

void chat_links_unsent_second() {
    uint32_t now = chat_now();
    bool waiting = false;
    for (UnsentLines& u : s_unsent) {
        if (!u.lines) continue;
        if (now - u.kept_at >= CHAT_UNSENT_SECONDS)
            forget(&u);
        else if (!link_record(u.peer) && !node_linked(u.peer))
            waiting = true;
    }
    // Lines wait for a link that nobody's line opens: it is opened for them.
    if (!waiting || now - s_unsent_tried_at < CHAT_UNSENT_RETRY) return;
    s_unsent_tried_at = now;
    chat_links_open(CHAT_SEL_B);
}

void chat_links_unsent_free() {
    for (UnsentLines& u : s_unsent)
        forget(&u);
    s_unsent_tried_at = 0;
}

void chat_link_up(ChatUser* own) {
    if (!(own->flags & CU_OUTGOING)) return;
    for (ChatUser* o = g_chat.users; o; o = list_next(o))
        if (o != own && (o->flags & CU_CROSSED) && o->session && same_peer(o->call, own->call)) {
            chat_log(LVL_NOTICE, "Dropped incoming link %s - crossed our own link", o->call);
            sess_close(o->session);
            return;
        }
}

bool chat_make_link(ChatUser* u, int kind) {
    u->flags |= CU_LINK;
    u->flags &= ~CU_PARKED;
    // Both servers opened a link to the other at once. Each end letting
    // the arriving link replace its own closes both; the link the lower
    // callsign opened stays at both ends. What this server said of its
    // users on its own link, which the peer refuses unread, is said again
    // on the one that stays. (Host-line links keep the older rule: their
    // users are told in lines of their own.)
    //
    // Our own link may still wait for its answer, which is how it is
    // while the two cross over NET/ROM, but also when our request went
    // unanswered (the peer was away) while the peer's link is working.
    // The peer's is then kept beside it, and told of our users, which it
    // may never hear on ours; once ours comes up the peer's gives way
    // (chat_link_up), as the peer lets its own give way to ours when ours
    // arrives there, and while ours never does the peer's serves.
    ChatUser* own = kind == 1 ? nullptr : own_link_under_way(u, CROSSING_SECONDS);
    bool gave_way = false;
    if (own && own_link_stays(u->call)) {
        if (link_up(own)) {
            chat_log(LVL_NOTICE, "Refused incoming link %s - crossed our own link", u->call);
            return false;
        }
        u->flags |= CU_CROSSED;
        gave_way = true;
    } else if (own) {
        chat_log(LVL_NOTICE, "Dropped outgoing link %s - crossed the peer's", own->call);
        sess_close(own->session);
        own = nullptr;
        gave_way = true;
    }
    // Another link session of the same peer (an older one, from before the
    // peer started again) gives way to this one.
    for (ChatUser* o = g_chat.users; o; o = list_next(o))
        if (o != u && o != own && (o->flags & CU_LINK) && o->session &&
            strcasecmp(o->call, u->call) == 0) {
            // One whose connection the peer has already reset is from
            // before the peer started again: the peer knows none of our
            // users.
            if (link_gone(o)) gave_way = true;
            sess_close(o->session);
            break;
        }
    chat_count_as(u, CHAT_COUNT_NONE);
    if (kind == 0 || kind == 3) {
        if (gave_way) chat_announce_users(u);
        chat_link_resend(u);
    }
    return true;
}

void chat_rtl_start(ChatUser* link) {
    chat_rtl_put("*RTL\r", link);
    link->flags |= CU_WAIT_OK;
}

int chat_rtl_answer(ChatUser* link, const char* line) {
    size_t n = std::strlen(line);
    if (n >= 2 && line[0] == '[' && line[n - 1] == ']') return 0;
    if (strcasecmp(line, "*RTL") == 0) {
        // The peer began the handshake on this same link at the same time
        // (an "&" link both ends turn to the RoundTable). The handshake of
        // the lower callsign goes on: the peer answers ours, or we answer
        // theirs.
        if (own_link_stays(link->call)) return 0;
        link->flags &= ~CU_WAIT_OK;
        return chat_rtl_accept(link);
    }
    if (strcasecmp(line, "OK") != 0) return 0;
    link->flags &= ~CU_WAIT_OK;
    if (chat_rt_node_find(link->call)) {
        chat_log(LVL_DEBUG, "Dropped outgoing link %s to prevent a loop", link->call);
        return -1;
    }
    if (become_rt_peer(link) < 0) return -1;
    chat_rtl_keepalive(link);
    chat_rtl_send_state(link);
    return 0;
}

int chat_rtl_accept(ChatUser* link) {
    if (chat_rt_node_find(link->call)) {
        chat_log(LVL_NOTICE, "Refused incoming RTL peer %s - connected elsewhere", link->call);
        return -1;
    }
    // Both servers opened a link to the other at once. Either would make
    // the other's a loop, and refusing the peer's while dropping our own,
    // as the peer does the same, leaves none: one of them stays.
    // An own link still waiting for its answer yields: the peer's has come
    // up and asked, so ours went unanswered rather than crossed it.
    if (ChatUser* own = own_link_under_way(link, 0)) {
        if (own_link_stays(link->call) && link_up(own)) {
            chat_log(LVL_NOTICE, "Refused incoming RTL peer %s - crossed our own link", link->call);
            return -1;
        }
        chat_log(LVL_NOTICE, "Dropped outgoing link %s - crossed the peer's", own->call);
        sess_close(own->session);
    }
    if (become_rt_peer(link) < 0) return -1;
    link->flags |= CU_RT;
    chat_rtl_put("OK\r", link);
    chat_rtl_send_state(link);
    return 0;
}

// ---- host-line greetings from sessions that are not links yet ----

void chat_host_greeting(Out* os, ChatUser* u, const char* line) {
    char copy[300];
    util_strncpy(copy, line + 3, sizeof copy - 1);
    ArgWords<3> w;
    int n = util_parse_args(copy, w);
    if (n < 2 || strcasecmp(w[0], "HOST") != 0) {
        txt_printf(os, TXT_INVALID_COMMAND, "/HOST", "/?");
        return;
    }
    char call[CHAT_CALL_MAX + 1];
    chat_copy_field(call, sizeof call, w[1]);
    const char* entry = chat_link_find(call);
    if (!entry || chat_link_kind(entry) != 1 || !chat_link_host_matches(u, entry)) {
        txt_printf(os, TXT_INVALID_COMMAND, "/HOST", "/?");
        return;
    }
    util_strncpy(u->call, call, CHAT_CALL_MAX);
    sess_login_done(u->session);
    u->session->uplink.mode &= static_cast<uint8_t>(~(SM_CRLF | SM_TELNET));
    chat_make_link(u, 1); // a host-line link is never refused
    u->flags |= CU_HOST;
    chat_link_established(u);
}
