// APRS messaging protocol (see amsg.h).
#include "aprs/amsg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/aprs_dx.h"
#include "aprs/aprs_line.h"
#include "base/ax25_addr.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/digipeat.h"
#include "link/heard.h"
#include "link/listener.h"
#include "link/port.h"
#include "session/session.h"

AmsgUser* g_amsg_users;
AprsMessage* g_amsg_pending;
AprsMessage* g_amsg_kept;
AprsBulletin* g_amsg_bulletins;

namespace {

AprsBulletin* s_free_bulletins;
uint8_t s_reply_sequence;

// Message retry schedule: the first wait, doubled after each send while it
// stays at most this long.
constexpr uint32_t RETRY_TICKS_MAX = 100000;

Port* port_of(int number) {
    return number > 0 ? port_find(number) : nullptr;
}

int number_of(const Port* port) {
    return port ? port->number : 0;
}

const char* port_path(const Port* port) {
    return port && port->aprspath ? port->aprspath : "";
}

// Replies to a station on the air go via the port's path; without a port
// the station is on APRS-IS, which is where the reply must go.
const char* reply_path(const Port* port, const char* path) {
    if (!port) return "INET";
    return path;
}

void copy_word(char* out, const char* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] && text[n] != ' ' && text[n] != ':')
        n++;
    util_strncpy(out, text, n);
}

// "ack" and one to five letters or digits: an acknowledgement; any other
// text beginning with those letters ("Acknowledged ...") is a message.
bool is_ack(const char* msg) {
    size_t n = std::strlen(msg);
    if (n < 4 || n > 8 || strncasecmp(msg, "ack", 3) != 0) return false;
    for (size_t i = 3; i < n; i++)
        if (!std::isalnum(static_cast<unsigned char>(msg[i]))) return false;
    return true;
}

void own_position_reply(Port* port, const char* addressee) {
    if (!g_node_pos_known) return;
    char pos[20];
    aprs_pos_format(&g_node_pos, pos);
    pos[8] = '/';
    char text[APRS_LINE_MAX];
    int n = 0;
    util_appendf(text, sizeof text, &n, "!%sn", pos);
    if (g_cfg.qth[0]) util_appendf(text, sizeof text, &n, " %s", g_cfg.qth);
    aprs_send_line(port, addressee, g_aprs_dest, port_path(port), text);
}

void status_reply(Port* port, const char* addressee) {
    char text[APRS_LINE_MAX];
    int n = 0;
    util_appendf(text, sizeof text, &n, ">Quarnel %s", PROGRAM_VERSION);
    if ((port->digiflag & DIGI_OWN_UI) && (port->digiflag & 0x1C)) {
        util_appendf(text, sizeof text, &n, ", enabled:");
        if (port->digiflag & DIGI_RELAY) util_appendf(text, sizeof text, &n, " RELAY");
        if (port->digiflag & DIGI_WIDE) util_appendf(text, sizeof text, &n, " WIDE");
        if (port->digiflag & DIGI_TRACE) util_appendf(text, sizeof text, &n, " TRACE");
    }
    aprs_send_line(port, addressee, g_aprs_dest, port_path(port), text);
}

// A query to one of the node's port callsigns: 1 when it was one.
int query(Port* port, const char* sender, const char* addressee, const char* msg,
          const char* line) {
    if (!port || msg[0] != '?') return 0;
    char call[AX25_CALL_TEXT_MAX];
    if (strcasecmp(addressee, ax25_addr_to_text(port->portcall, call)) != 0) return 0;
    if (strncasecmp(msg + 1, "APRS", 4) == 0) {
        switch (std::toupper(static_cast<unsigned char>(msg[5]))) {
        case '?':
        case 'P':
            own_position_reply(port, addressee);
            break;
        case 'D': {
            char text[APRS_LINE_MAX] = "Directs=";
            if (aprs_directs_text(port, text + 8, sizeof text - 8))
                amsg_send_message(port, addressee, sender, port_path(port), text);
            break;
        }
        case 'M':
            amsg_resend_to(port, sender);
            break;
        case 'S':
            status_reply(port, addressee);
            break;
        case 'T':
            amsg_reply_route(port, sender, addressee, port_path(port), line);
            break;
        default:
            break;
        }
    }
    if (strncasecmp(msg + 1, "PING", 4) == 0)
        amsg_reply_route(port, sender, addressee, port_path(port), line);
    return 1;
}

void send_raw(Port* port, const char* from, const char* to, const char* path, const char* info) {
    aprs_send_line(port, from, to, path, info);
}

void message_free(AprsMessage* m) {
    timer_stop(&m->timer);
    mem_free(m->via);
    mem_free(m);
}

int bulletin_compare(const AprsBulletin* a, const AprsBulletin* b) {
    int c = strcasecmp(a->group, b->group);
    if (c == 0) c = strcasecmp(a->sender, b->sender);
    if (c == 0)
        c = std::toupper(static_cast<unsigned char>(a->id)) -
            std::toupper(static_cast<unsigned char>(b->id));
    return c;
}

void bulletin_release(AprsBulletin* b) {
    list_remove(&g_amsg_bulletins, b);
    *b = AprsBulletin{};
    list_append(&s_free_bulletins, b);
}

} // namespace

void amsg_send_message(Port* port, const char* sender, const char* addressee, const char* path,
                       const char* text) {
    char info[APRS_LINE_MAX];
    int n = 0;
    util_appendf(info, sizeof info, &n, ":%-9s:%s", addressee, text);
    aprs_send_line(port, sender, g_aprs_dest, path, info);
}

void amsg_send_tilde(Port* port, const char* sender, const char* addressee, const char* path,
                     const char* text) {
    char info[APRS_LINE_MAX];
    int n = 0;
    util_appendf(info, sizeof info, &n, "~%s", text);
    aprs_send_line(port, sender, addressee, path, info);
}

void amsg_send_ack(Port* port, const char* sender, const char* addressee, const char* path,
                   const char* text) {
    const char* brace = std::strrchr(text, '{');
    if (!brace) return;
    size_t n = std::strlen(brace);
    if (n < 2 || n > 6) return;
    char ack[12];
    std::snprintf(ack, sizeof ack, "ack%s", brace + 1);
    amsg_send_message(port, sender, addressee, reply_path(port, path), ack);
}

int aprs_rx_message(Port* port, const char* line) {
    const char* colon = std::strchr(line, ':');
    if (!colon || colon[1] != ':') return 0;
    char text[APRS_LINE_MAX];
    util_strncpy(text, colon + 2, sizeof text - 1);
    util_rtrim(text);
    if (std::strlen(text) <= 9) return 0;
    char sender[10], addressee[10];
    const char* gt = std::strchr(line, '>');
    if (!gt) return 0;
    size_t sn = static_cast<size_t>(gt - line);
    util_strncpy(sender, line, sn < 9 ? sn : 9);
    copy_word(addressee, text, 9);
    const char* msg = std::strlen(text) > 10 ? text + 10 : "";
    int result = query(port, sender, addressee, msg, line);
    int kind = AMSG_IN_MESSAGE;
    if (is_ack(msg)) {
        kind = AMSG_IN_ACK;
        if (amsg_ack_received(addressee, static_cast<unsigned>(std::strtoul(msg + 3, nullptr, 10))))
            result = 1;
    }
    if (strncasecmp(addressee, "BLN", 3) == 0)
        amsg_bulletin_store(sender, text, static_cast<int>(std::strlen(text)));
    AmsgUser* user = amsg_deliver(port, kind, sender, addressee, text);
    if (user) {
        if (kind != AMSG_IN_ACK) amsg_send_ack(port, addressee, sender, user->via, text);
        result = 1;
    }
    return result;
}

int aprs_rx_tilde(Port* port, const char* line) {
    AprsHeader hdr;
    const char* info = aprs_split_header(line, &hdr);
    if (!info || info[0] != '~') return 0;
    char rest[APRS_LINE_MAX];
    util_strncpy(rest, info + 1, sizeof rest - 1);
    util_rtrim(rest);
    if (std::strlen(rest) <= 1) return 0;
    const char* path = port ? port_path(port) : "INET";
    bool own = false;
    if (port) {
        uint8_t addr[AX25_ADDR_LEN];
        own = ax25_addr_from_text(addr, hdr.dest) == 1 && ax25_own_call_find(addr, port);
    } else {
        own = strcasecmp(hdr.dest, g_aprscall) == 0;
    }
    if (rest[1] == '~' && own) {
        uint8_t code = static_cast<uint8_t>(rest[0]);
        const char* echo = rest + 1;
        char reply[APRS_LINE_MAX];
        switch (code) {
        case 0xFE:
            send_raw(port, hdr.dest, hdr.source, path, echo);
            return 1;
        case 0xFD: {
            int n = 0;
            util_appendf(reply, sizeof reply, &n, "%s~No information available~%02d", echo,
                         s_reply_sequence++ % 100);
            send_raw(port, hdr.dest, hdr.source, path, reply);
            return 1;
        }
        case 0xFC: {
            char dx[APRS_LINE_MAX];
            aprs_dx_line(port, dx, sizeof dx);
            if (dx[0]) {
                int n = 0;
                util_appendf(reply, sizeof reply, &n, "%s~%s~%02d", echo, dx,
                             s_reply_sequence++ % 100);
                send_raw(port, hdr.dest, hdr.source, path, reply);
            }
            return 1;
        }
        default:
            return 1;
        }
    }
    const char* tilde = std::strchr(rest, '~');
    int kind = tilde ? AMSG_IN_TILDE : AMSG_IN_TILDE_ACK;
    int result = 0;
    if (kind == AMSG_IN_TILDE_ACK)
        result =
            amsg_ack_received(hdr.dest, static_cast<unsigned>(std::strtoul(rest, nullptr, 10)));
    AmsgUser* user = amsg_deliver(port, kind, hdr.source, hdr.dest, rest);
    if (user && kind == AMSG_IN_TILDE && strcasecmp(user->call, hdr.dest) == 0)
        send_raw(port, hdr.dest, hdr.source, reply_path(port, user->via), tilde);
    return user ? 1 : result;
}

AmsgUser* amsg_deliver(Port* port, int kind, const char* sender, const char* addressee,
                       const char* text) {
    AmsgUser* addressed = nullptr;
    size_t n = std::strlen(text);
    for (AmsgUser* u = g_amsg_users; u; u = list_next(u)) {
        bool mine = strcasecmp(u->call, addressee) == 0;
        if (mine) addressed = u;
        if (!mine && !(u->flags & AMSG_MONITOR)) continue;
        // A user who does not read loses the oldest surplus, not memory.
        if (u->inbound_count >= AMSG_INBOUND_MAX) continue;
        AmsgInbound* in = static_cast<AmsgInbound*>(mem_alloc(sizeof(AmsgInbound) + n));
        if (!in) return nullptr;
        in->kind = static_cast<uint8_t>(kind);
        in->port = number_of(port);
        util_strncpy(in->sender, sender, 9);
        util_strncpy(in->addressee, addressee, 9);
        std::memcpy(in->text, text, n + 1);
        list_append(&u->inbound, in);
        u->inbound_count++;
        if (u->session) sess_wake(u->session);
    }
    return addressed;
}

int amsg_user_online(const char* call) {
    for (const AmsgUser* u = g_amsg_users; u; u = list_next(u))
        if (strcasecmp(u->call, call) == 0) return 1;
    return 0;
}

int aprs_directs_text(Port* port, char* buffer, size_t size) {
    if (size) buffer[0] = 0;
    int count = 0;
    const MhPortEntry* slots = mh_port_slots(port, &count);
    int n = 0, written = 0, limit = static_cast<int>(size);
    for (int i = 0; slots && i < count && slots[i].frames; i++) {
        if (slots[i].via[0]) continue;
        char call[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(slots[i].call, call);
        // Only whole callsigns: the list stops before one that would not fit.
        if (n + 1 + static_cast<int>(std::strlen(call)) >= limit) break;
        util_appendf(buffer, limit, &n, " %s", call);
        written++;
    }
    return written > 0;
}

void amsg_reply_route(Port* port, const char* sender, const char* addressee, const char* path,
                      const char* line) {
    const char* colon = std::strchr(line, ':');
    if (!colon) return;
    char text[APRS_LINE_MAX];
    size_t n = static_cast<size_t>(colon - line) + 1;
    util_strncpy(text, line, n < sizeof text - 1 ? n : sizeof text - 1);
    amsg_send_message(port, addressee, sender, path, text);
}

void amsg_retry(void* arg) {
    AprsMessage* m = static_cast<AprsMessage*>(arg);
    Port* port = port_of(m->port);
    if (m->tilde)
        amsg_send_tilde(port, m->sender, m->target, m->via, m->text);
    else
        amsg_send_message(port, m->sender, m->target, m->via, m->text);
    bool again;
    if (m->kind == AMSG_MESSAGE) {
        m->timer.duration *= 2;
        again = m->timer.duration <= RETRY_TICKS_MAX;
    } else {
        m->left--;
        again = m->left > 0;
    }
    if (again) {
        timer_stop(&m->timer);
        timer_start(&m->timer);
        return;
    }
    timer_stop(&m->timer);
    list_remove(&g_amsg_pending, m);
    if (m->kind == AMSG_MESSAGE)
        list_append(&g_amsg_kept, m);
    else
        message_free(m);
}

void amsg_send(AprsMessage* m) {
    m->timer.callback = amsg_retry;
    m->timer.arg = m;
    list_append(&g_amsg_pending, m);
    amsg_retry(m);
}

int amsg_ack_received(const char* sender, unsigned number) {
    for (AprsMessage* m = g_amsg_pending; m; m = list_next(m))
        if (m->number == static_cast<uint16_t>(number) && strcasecmp(m->sender, sender) == 0) {
            list_remove(&g_amsg_pending, m);
            message_free(m);
            return 1;
        }
    return 0;
}

void amsg_resend_to(Port* port, const char* call) {
    for (AprsMessage *m = g_amsg_kept, *next; m; m = next) {
        next = list_next(m);
        if (strcasecmp(m->target, call) != 0) continue;
        list_remove(&g_amsg_kept, m);
        list_append(&g_amsg_pending, m);
    }
    for (AprsMessage *m = g_amsg_pending, *next; m; m = next) {
        next = list_next(m);
        if (strcasecmp(m->target, call) != 0) continue;
        m->port = number_of(port);
        m->timer.duration = ms_to_ticks(10000);
        m->created = g_uptime_seconds;
        m->timer.callback = amsg_retry;
        m->timer.arg = m;
        amsg_retry(m);
    }
}

void amsg_bulletin_store(const char* sender, const char* text, int length) {
    if (length < 10) return;
    AprsBulletin key{};
    util_strncpy(key.sender, sender, 9);
    key.id = text[3];
    util_strncpy(key.group, text + 4, 5);
    int end = length < 67 ? length : 67;
    int start = 10;
    int stop = start;
    while (stop < end && text[stop] != '{')
        stop++;
    size_t tn = stop > start ? static_cast<size_t>(stop - start) : 0;
    if (tn > sizeof key.text - 1) tn = sizeof key.text - 1;
    for (AprsBulletin* b = g_amsg_bulletins; b; b = list_next(b))
        if (bulletin_compare(b, &key) == 0) {
            util_strncpy(b->text, text + start, tn);
            b->stored = g_uptime_seconds;
            return;
        }
    AprsBulletin* b = static_cast<AprsBulletin*>(list_pop(&s_free_bulletins));
    if (!b) return;
    *b = key;
    util_strncpy(b->text, text + start, tn);
    b->stored = g_uptime_seconds;
    AprsBulletin* before = g_amsg_bulletins;
    while (before && bulletin_compare(before, b) <= 0)
        before = list_next(before);
    if (before)
        list_insert_before(&g_amsg_bulletins, b, before);
    else
        list_append(&g_amsg_bulletins, b);
}

void amsg_expire() {
    uint32_t now = g_uptime_seconds;
    for (AprsBulletin *b = g_amsg_bulletins, *next; b; b = next) {
        next = list_next(b);
        uint32_t age = now - b->stored;
        if ((std::isdigit(static_cast<unsigned char>(b->id)) && age > 14400) || age > 345600)
            bulletin_release(b);
    }
    for (AprsMessage *m = g_amsg_kept, *next; m; m = next) {
        next = list_next(m);
        if (now - m->created > 86400) {
            list_remove(&g_amsg_kept, m);
            message_free(m);
        }
    }
}

int amsg_pool_init() {
    for (int i = 0; i < AMSG_BULLETINS; i++) {
        AprsBulletin* b = mem_new<AprsBulletin>();
        if (!b) return -2;
        list_append(&s_free_bulletins, b);
    }
    return 0;
}

void amsg_reset() {
    while (AprsMessage* m = static_cast<AprsMessage*>(list_pop(&g_amsg_pending)))
        message_free(m);
    while (AprsMessage* m = static_cast<AprsMessage*>(list_pop(&g_amsg_kept)))
        message_free(m);
    list_free_all(&g_amsg_bulletins);
    list_free_all(&s_free_bulletins);
    s_reply_sequence = 0;
}
