// The MTP server: the line protocol a program (or a user) speaks after the
// node command MTP or on service 49. MSG proposals are checked, their body
// taken and checked, then accepted: answered at once when meant for this
// node (echo, acknowledgement, a live client), otherwise spooled for the
// next hop. Users list, read, delete and post messages and follow topics.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/command.h"
#include "base/json.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "mqtt/mqtt.h"
#include "mtp/mtp.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/web.h"

namespace {

enum LineState : uint8_t { ST_LINE, ST_HEADER, ST_BODY, ST_POST };
static_assert(sizeof(MtpClient{}.line) >= STREAM_LINE_MAX + 4);
constexpr int POST_MAX = MTP_BODY_MAX; // bytes of posted text at most
constexpr int TOPICS_MAX = 64;

} // namespace

namespace {

uint32_t now() {
    return static_cast<uint32_t>(g_node_time);
}

__attribute__((format(printf, 2, 3))) void reply(MtpClient* c, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof text)) n = static_cast<int>(sizeof text) - 1;
    mtp_client_send(c, text, n);
}

void refuse(MtpClient* c, const char* mid, const char* reason, uint32_t* counter) {
    // An identifier that is no clean word is not echoed.
    if (!mid || !*mid || !mtp_word_ok(mid)) mid = "-";
    reply(c, "NO %s %s\r", mid, reason);
    (*counter)++;
    log_printf(LOG_MTPS, LVL_INFO, "%d Refused %s: %s", c->session->number, mid, reason);
}

// The value of key= in the first word that begins with it, or null.
const char* item(int argc, char** argv, const char* key) {
    size_t n = std::strlen(key);
    for (int i = 1; i < argc; i++)
        if (!strncasecmp(argv[i], key, n) && argv[i][n] == '=') return argv[i] + n + 1;
    return nullptr;
}

uint32_t item_number(int argc, char** argv, const char* key, int base) {
    const char* v = item(argc, argv, key);
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, base)) : 0;
}

// The user part of an address is the owner's callsign exactly: Q1AB does
// not own what is for Q1ABC.
bool owner_is(const char* address, const char* call) {
    size_t n = std::strlen(call);
    return n && !strncasecmp(address, call, n) && std::strchr("@-.", address[n]) != nullptr;
}

void fmt_time(uint32_t t, char* date, int dsize, char* clock, int csize, bool year) {
    struct tm tm {};
    plat_localtime(static_cast<time_t>(t), &tm);
    if (year) {
        // Bounded by the buffer: a text that does not fit is left empty.
        if (dsize > 0 && std::strftime(date, static_cast<size_t>(dsize), "%d/%m/%Y", &tm) == 0)
            date[0] = 0;
    } else
        std::snprintf(date, static_cast<size_t>(dsize), "%02d/%02d", tm.tm_mday, tm.tm_mon + 1);
    if (year)
        std::snprintf(clock, static_cast<size_t>(csize), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
    else
        std::snprintf(clock, static_cast<size_t>(csize), "%02d:%02d", tm.tm_hour, tm.tm_min);
}

void msg_show(MtpClient* c, const MtpMessage* m) {
    char d[16], t[16];
    reply(c, "\rNumber: %u   Size: %u   MID: %s\r", m->number, m->size, m->id);
    reply(c, "From: %s\rTo: %s\r", m->from, m->to);
    fmt_time(m->ts, d, sizeof d, t, sizeof t, true);
    reply(c, "Sent: %s at %s\r", d, t);
    if (m->rcvd) {
        fmt_time(m->rcvd, d, sizeof d, t, sizeof t, true);
        reply(c, "Rcvd: %s at %s\r", d, t);
    }
    if (m->qos) reply(c, "QOS: %u\r", m->qos);
    if (m->seq) reply(c, "Seq: %u\r", m->seq);
    if (m->ack) reply(c, "Ack: %u\r", m->ack);
    if (m->fails) reply(c, "Failures: %u\r", m->fails);
    if (m->size) {
        reply(c, "\r");
        if (c->ws)
            mtp_client_send(c, reinterpret_cast<const char*>(m->body), static_cast<int>(m->size));
        else
            stream_write(&c->session->uplink, m->body, static_cast<int>(m->size));
        g_mtp.cnt.bytes_sent += m->size;
        reply(c, "\r");
    }
}

// A message to a live client: as text, or as JSON once it spoke JSON.
void show_live(MtpClient* c, const MtpMessage* m) {
    if (!c->json && !c->ws) return msg_show(c, m);
    JsonNode* o = json_new_object();
    if (o && mtp_msg_json_full(o, m) == 0) mtp_client_send_json(c, o);
    json_free(o);
}

} // namespace

int mtp_deliver_client(const MtpMessage* m, const MtpClient* sender) {
    char user[256];
    util_strncpy(user, m->to, sizeof user - 1);
    if (char* at = std::strchr(user, '@')) *at = 0;
    if (ax25_callsign_valid(user)) {
        for (MtpClient* c = g_mtp.clients; c; c = list_next(c))
            if (c->recv && c != sender && !strcasecmp(c->call, user)) {
                show_live(c, m);
                return 1;
            }
        return 0;
    }
    for (MtpClient* c = g_mtp.clients; c; c = list_next(c)) {
        if (!c->recv) continue;
        for (const Mbuf* t = c->topics; t; t = t->next)
            if (!strcasecmp(reinterpret_cast<const char*>(t->data), user)) {
                show_live(c, m);
                break;
            }
    }
    return 0;
}

namespace {

// A message for the node's MQTT subscribers: {"type": "publish", "topic",
// "payload"}.
void to_mqtt(const MtpMessage* m) {
    log_printf(LOG_MTPS, LVL_INFO, "Rcvd mqtt from %s", m->from);
    auto* text = static_cast<char*>(mem_alloc(m->size + 1));
    if (!text) return;
    std::memcpy(text, m->body, m->size);
    text[m->size] = 0;
    JsonNode* tree = json_parse(text);
    if (!tree) {
        char shown[80];
        util_strncpy(shown, reinterpret_cast<const char*>(m->body), sizeof shown - 1);
        mtp_log_clean(shown);
        log_printf(LOG_MTPS, LVL_NOTICE, "Error parsing JSON from MTP: '%s'", shown);
    } else {
        const char* type = json_get_value(tree, "type");
        if (type && !std::strcmp(type, "publish")) mqtt_inject(tree);
        json_free(tree);
    }
    mem_free(text);
}

// A new message this node writes (echo reply, acknowledgement): from the
// received message's destination back to its sender.
MtpMessage* answer_to(const MtpMessage* m, uint32_t size) {
    MtpMessage* a = mtp_msg_alloc(size, m->from, m->to);
    if (!a) return nullptr;
    mtp_mid_new(a);
    a->rcvd = now();
    if (mtp_is_local(a->to)) a->flags |= MTP_F_LOCAL;
    return a;
}

bool host_is_node(const MtpMessage* m) {
    return m->host && mtp_is_local(m->to);
}

// Takes an accepted message: spooled or handed over first, then RCVD, so
// that the sender never hears RCVD for a message this node lost.
void accept(MtpClient* c, MtpMessage* m) {
    g_mtp.cnt.accepted++;
    bool kept = true;
    if (host_is_node(m)) {
        if (m->seq && m->qos > 1) {
            if (MtpMessage* ack = answer_to(m, 0)) {
                ack->dlv = m->seq;
                ack->qos = 1;
                mtp_spool_write(ack);
                log_printf(LOG_MTPS, LVL_INFO, "%d Qued ack for seq %u", c->session->number,
                           m->seq);
            }
        }
        if (m->dlv || m->ndv) {
            kept = false; // a delivery report ends here
        } else if (!strncasecmp(m->to, "echo@", 5)) {
            log_printf(LOG_MTPS, LVL_INFO, "%d Rcvd echo request from %s", c->session->number,
                       m->from);
            if (MtpMessage* e = answer_to(m, m->size)) {
                e->ack = m->seq;
                std::memcpy(e->body, m->body, m->size);
                mtp_spool_write(e);
                log_printf(LOG_MTPS, LVL_INFO, "%d Queued echo reply for %s", c->session->number,
                           m->from);
            }
            kept = false;
        } else if (!strncasecmp(m->to, "mqtt@", 5)) {
            to_mqtt(m);
            kept = false;
        } else if (mtp_deliver_client(m, c) == 1) {
            kept = false;
        }
    }
    char id[MTP_ID_MAX + 1];
    std::memcpy(id, m->id, sizeof id);
    if (kept) {
        // Spooling runs the scheduler, which may find the message expired
        // and delete it: m is not used after this.
        mtp_spool_write(m); // remembers the identifier
    } else {
        mtp_mid_remember(m->id);
        mtp_msg_free(m);
    }
    reply(c, "RCVD %s\r", id);
}

// ---- MSG ----
void msg_proposal(MtpClient* c, int argc, char** argv, bool has_crc) {
    const char* id = item(argc, argv, "id");
    const char* to = item(argc, argv, "to");
    const char* from = item(argc, argv, "from");
    g_mtp.cnt.proposals++;
    if (!id || !to || !from || !*id || !*to || !*from || !mtp_word_ok(id) || !mtp_word_ok(to) ||
        !mtp_word_ok(from)) {
        refuse(c, id, "ARGS", &g_mtp.cnt.refused_args);
        return;
    }
    char mid[MTP_ID_MAX + 1];
    util_strncpy(mid, id, MTP_ID_MAX);
    uint32_t ts;
    if (const char* t = item(argc, argv, "ts")) {
        ts = static_cast<uint32_t>(std::strtoul(t, nullptr, 16));
    } else {
        char head[9];
        util_strncpy(head, id, 8);
        ts = static_cast<uint32_t>(std::strtoul(head, nullptr, 16));
    }
    uint32_t ttl = item_number(argc, argv, "ttl", 10);
    int64_t t = ts, n = now();
    if (t < n - MTP_TS_PAST || t > n + MTP_TS_FUTURE || (ttl && t + ttl < n)) {
        refuse(c, mid, "TIME", &g_mtp.cnt.refused_time);
        return;
    }
    if (mtp_mid_known(mid)) {
        refuse(c, mid, "MID", &g_mtp.cnt.refused_mid);
        return;
    }
    if (!mtp_is_local(to) && !mtp_is_routable(to)) {
        refuse(c, mid, "ROUTE", &g_mtp.cnt.refused_route);
        return;
    }
    const char* size_text = item(argc, argv, "size");
    long size = size_text ? std::strtol(size_text, nullptr, 10) : 0;
    if (size < 0 || size > MTP_BODY_MAX) {
        refuse(c, mid, "SIZE", &g_mtp.cnt.refused_size);
        return;
    }
    MtpMessage* m = list_count(g_mtp.queue) < MTP_QUEUE_MAX
                        ? mtp_msg_alloc(static_cast<uint32_t>(size), to, from)
                        : nullptr;
    if (!m) {
        refuse(c, mid, "MEMORY", &g_mtp.cnt.refused_memory);
        return;
    }
    m->ts = ts;
    m->ttl = ttl;
    m->rcvd = now();
    m->number = mtp_next_number();
    if (mtp_is_local(m->to)) m->flags |= MTP_F_LOCAL;
    std::memcpy(m->id, mid, sizeof m->id);
    m->cmp = item_number(argc, argv, "cmp", 10);
    m->qos = item_number(argc, argv, "qos", 10);
    m->seq = item_number(argc, argv, "seq", 10);
    m->ack = item_number(argc, argv, "ack", 10);
    m->dlv = item_number(argc, argv, "dlv", 10);
    m->ndv = item_number(argc, argv, "ndv", 10);
    m->rsn = item_number(argc, argv, "rsn", 10);
    if (has_crc) m->flags |= MTP_F_CRC;
    if (m->size == 0) {
        accept(c, m);
        return;
    }
    c->rx = m;
    c->rx_count = 0;
    c->state = ST_HEADER;
    reply(c, "OK %s\r", m->id);
}

void body_done(MtpClient* c) {
    MtpMessage* m = c->rx;
    c->rx = nullptr;
    c->state = ST_LINE;
    if (m->flags & MTP_F_CRC) {
        // The body's check, least significant byte first, behind the body.
        uint16_t fcs = net_crc16_fcs(m->body, static_cast<int>(m->size));
        if (m->body[m->size] != (fcs & 0xFF) || m->body[m->size + 1] != (fcs >> 8)) {
            reply(c, "FAIL %s FCS\r", m->id);
            g_mtp.cnt.fcs_failures++;
            mtp_msg_free(m);
            return;
        }
    }
    m->body[m->size] = 0;
    accept(c, m);
}

// ---- posting ----
void post_end(MtpClient* c) {
    MtpMessage* head = c->rx;
    c->rx = nullptr;
    c->state = ST_LINE;
    MtpMessage* m = mtp_msg_alloc(static_cast<uint32_t>(c->post_bytes), head->to, head->from);
    if (!m) {
        reply(c, "Cant create message - no memory!\r");
    } else {
        m->qos = head->qos;
        m->seq = head->seq;
        m->ttl = head->ttl;
        m->flags = head->flags;
        uint32_t at = 0;
        for (const Mbuf* l = c->post_lines; l; l = l->next) {
            std::memcpy(m->body + at, l->data, static_cast<size_t>(l->count));
            at += static_cast<uint32_t>(l->count);
        }
        m->body[m->size] = 0;
        mtp_mid_new(m);
        m->rcvd = now();
        uint32_t number = m->number;
        accept(c, m);
        reply(c, "\r*** Message %u saved\r", number);
    }
    mtp_msg_free(head);
    mbuf_free_chain(&c->post_lines);
    c->post_bytes = 0;
}

void post_line(MtpClient* c, char* line, int n) {
    if (!strcasecmp(line, "/QQ")) {
        mtp_msg_free(c->rx);
        c->rx = nullptr;
        mbuf_free_chain(&c->post_lines);
        c->post_bytes = 0;
        c->state = ST_LINE;
        reply(c, "Operation aborted\r");
        return;
    }
    if (!strcasecmp(line, "/EX")) {
        post_end(c);
        return;
    }
    // Ctrl-Z at the end of a line ends the text after that line.
    bool last = n > 0 && line[n - 1] == 26;
    if (last) line[--n] = 0;
    // Posted text is bounded like a received body: the rest is dropped.
    if ((n || !last) && c->post_bytes + n + 1 <= POST_MAX) {
        line[n] = '\r';
        if (mbuf_enqueue_copy(&c->post_lines, line, n + 1)) c->post_bytes += n + 1;
        line[n] = 0;
    }
    if (last) post_end(c);
}

// ---- commands ----
using Handler = void (*)(MtpClient* c, int argc, char** argv);

void cmd_bye(MtpClient* c, int, char**) {
    reply(c, "Goodbye\r");
    c->bye = true;
}

MtpMessage* visible(MtpClient* c, const char* number_text) {
    if (c->session->level == LEVEL_GUEST) {
        reply(c, "Permission denied\r");
        return nullptr;
    }
    MtpMessage* m = mtp_msg_find(static_cast<uint32_t>(std::strtoul(number_text, nullptr, 10)));
    if (!m) {
        reply(c, "\"%s\" not found\r", number_text);
        return nullptr;
    }
    if (!mtp_may_see(c, m)) {
        reply(c, "Permission denied\r");
        return nullptr;
    }
    return m;
}

void cmd_delete(MtpClient* c, int, char** argv) {
    if (MtpMessage* m = visible(c, argv[1])) {
        uint32_t number = m->number;
        mtp_msg_delete(m);
        reply(c, "Msg %u deleted\r", number);
    }
}

void cmd_get(MtpClient* c, int, char** argv) {
    if (const MtpMessage* m = visible(c, argv[1])) msg_show(c, m);
}

void cmd_list(MtpClient* c, int, char**) {
    if (c->session->level == LEVEL_GUEST) {
        reply(c, "Permission denied\r");
        return;
    }
    g_mtp.cnt.polls++;
    reply(c, "  Msg#   Size  Date  Time   From                  To\r");
    for (const MtpMessage* m = g_mtp.queue; m; m = list_next(m)) {
        if (!mtp_may_see(c, m)) continue;
        char d[16], t[16];
        fmt_time(m->rcvd, d, sizeof d, t, sizeof t, false);
        reply(c, " %5u  %5u  %s %s  %-20s  %s\r", m->number, m->size, d, t, m->from, m->to);
    }
    reply(c, "(End of list)\r");
}

void cmd_msg(MtpClient* c, int argc, char** argv) {
    msg_proposal(c, argc, argv, item(argc, argv, "crc") != nullptr);
}

void cmd_post(MtpClient* c, int argc, char** argv) {
    if (c->session->level == LEVEL_GUEST) {
        reply(c, "Permission denied\r");
        return;
    }
    const char* to = item(argc, argv, "to");
    if (!to) to = argv[1];
    if (!mtp_word_ok(to)) {
        reply(c, "Unrecognised or bad argument '%s'\r", to);
        return;
    }
    if (!mtp_is_local(to) && !mtp_is_routable(to)) {
        reply(c, "No route to %s\r", to);
        g_mtp.cnt.refused_route++;
        return;
    }
    char from[40];
    std::snprintf(from, sizeof from, "%s@%s", c->call, g_nodecall);
    MtpMessage* head = mtp_msg_alloc(0, to, from);
    if (!head) {
        reply(c, "Insufficient memory\r");
        g_mtp.cnt.refused_memory++;
        return;
    }
    if (mtp_is_local(to)) head->flags |= MTP_F_LOCAL;
    head->qos = item_number(argc, argv, "qos", 10);
    head->seq = item_number(argc, argv, "seq", 10);
    head->ttl = item_number(argc, argv, "ttl", 10);
    g_mtp.cnt.proposals++;
    c->rx = head;
    c->state = ST_POST;
    reply(c, "\rEnter message, ending ctrl-Z or /EX (/QQ to abort)\r");
}

void cmd_recv(MtpClient* c, int, char** argv) {
    if (!strcasecmp(argv[1], "on"))
        c->recv = true;
    else if (!strcasecmp(argv[1], "off"))
        c->recv = false;
    reply(c, "recv is %s\r", c->recv ? "ON" : "OFF");
}

void cmd_topics(MtpClient* c, int argc, char** argv) {
    char what =
        argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : 0;
    if (what == 'L') {
        reply(c, "Subscribed Topics: ");
        reply(c, c->topics ? "\r" : "(none)\r");
        for (const Mbuf* t = c->topics; t; t = t->next)
            reply(c, "  %s\r", reinterpret_cast<const char*>(t->data));
    } else if (what == 'A' && argc > 2) {
        int rc = mtp_topic_add(c, argv[2]);
        if (rc == -9)
            reply(c, "Already subscribed to topic '%s'\r", argv[2]);
        else
            reply(c, rc == 0 ? "Ok\r" : "Error!\r");
    } else if (what == 'D' && argc > 2) {
        if (mtp_topic_del(c, argv[2]) == 0)
            reply(c, "Ok\r");
        else
            reply(c, "\"%s\" not found\r", argv[2]);
    } else {
        reply(c, "Syntax: T[opics] < A[dd] | D[elete] | L[ist] >\r");
    }
}

struct Command {
    const char* name;
    int min_words;
    Handler run;
    const char* syntax;
};
constexpr Command k_commands[] = {
    {"bye", 1, cmd_bye, "B[ye]"},
    {"delete", 2, cmd_delete, "D[elete] <number>"},
    {"get", 2, cmd_get, "G[et] <number>"},
    {"list", 1, cmd_list, "L[ist]"},
    {"MSG", 4, cmd_msg, "MSG <to=> <from=> <id=> ..."},
    {"post", 2, cmd_post, "P[ost] <to=>"},
    {"recv", 2, cmd_recv, "R[ecv] <on | off>"},
    {"topics", 1, cmd_topics, "T[opics] < A[dd] | D[elete] | L[ist] >"},
};

void run_command(MtpClient* c, char* line) {
    ArgWords<20> argv = {}; // the entries past the last word stay null
    int argc = 0;
    for (char* w = std::strtok(line, " \t"); w && argc < 20; w = std::strtok(nullptr, " \t"))
        argv[argc++] = w;
    if (!argc) return;
    size_t n = std::strlen(argv[0]);
    for (const Command& cmd : k_commands) {
        bool exact = !std::strcmp(cmd.name, "MSG");
        if (exact ? std::strcmp(argv[0], "MSG") != 0
                  : (n > std::strlen(cmd.name) || strncasecmp(argv[0], cmd.name, n)))
            continue;
        if (argc < cmd.min_words) {
            reply(c, "Syntax: %s\r", cmd.syntax);
            return;
        }
        cmd.run(c, argc, argv);
        return;
    }
    reply(c, "Syntax: B[ye] | D[el] | G[et] | L[ist] | M[sg] | P[ost] | R[ecv] | T[opics]\r");
}

// The line check of a proposal: the CRC of everything before " crc=".
bool line_crc_ok(const char* line) {
    const char* at = strcasestr(line, "crc=");
    if (!at) return true;
    int n = static_cast<int>(at - line);
    if (n > 0 && line[n - 1] == ' ') n--;
    uint32_t given = static_cast<uint32_t>(std::strtoul(at + 4, nullptr, 16));
    return (given & 0xFFFF) == net_crc16_fcs(reinterpret_cast<const uint8_t*>(line), n);
}

void server_line(MtpClient* c, char* line, int n) {
    g_mtp.cnt.bytes_rcvd += static_cast<uint32_t>(n + 1);
    g_mtp.cnt.commands++;
    if (n >= STREAM_LINE_MAX) {
        refuse(c, nullptr, "CMDLEN", &g_mtp.cnt.refused_cmdlen);
        g_mtp.cnt.rejected++;
        return;
    }
    if (!n) {
        g_mtp.cnt.ignored++;
        return;
    }
    log_printf(LOG_MTPS, LVL_DEBUG, "%d Rcvd: %s", c->session->number, line);
    if (n >= 4 && !std::strncmp(line, "MSG", 3) && !line_crc_ok(line)) {
        g_mtp.cnt.proposals++;
        refuse(c, nullptr, "CRC", &g_mtp.cnt.refused_crc);
        return;
    }
    if (line[0] == '{' && line[n - 1] == '}' && std::strchr(line, ':')) {
        mtp_json_command(c, line);
        return;
    }
    run_command(c, line);
}

void header_line(MtpClient* c, const char* line) {
    if (!std::strcmp(line, "DATA")) {
        c->state = ST_BODY;
    } else if (!std::strncmp(line, "trace", 5) && c->rx->trace_count < MTP_TRACE_MAX &&
               mbuf_enqueue_copy(&c->rx->trace, line, static_cast<int>(std::strlen(line)) + 1)) {
        c->rx->trace_count++;
    }
}

} // namespace

MtpClient* mtp_client_new(Session* s) {
    auto* c = mem_new<MtpClient>();
    if (!c) return nullptr;
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->session = s;
    int n = 0;
    for (const char* p = s->uplink.name; *p && n < 6 && !std::strchr("-.@ ", *p); p++)
        c->call[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    c->call[n] = 0;
    list_append(&g_mtp.clients, c);
    log_printf(LOG_MTPS, LVL_INFO, "%d Server started", s->number);
    return c;
}

void mtp_client_free(MtpClient* c) {
    if (!c) return;
    mtp_msg_free(c->rx);
    mbuf_free_chain(&c->post_lines);
    mbuf_free_chain(&c->topics);
    list_remove(&g_mtp.clients, c);
    log_printf(LOG_MTPS, LVL_INFO, "%d Server stopped", c->session->number);
    mem_free(c);
}

bool mtp_visible(const MtpMessage* m, int level, const char* call) {
    return level >= LEVEL_SYSOP || owner_is(m->to, call) || owner_is(m->from, call);
}

bool mtp_may_see(const MtpClient* c, const MtpMessage* m) {
    return mtp_visible(m, c->session->level, c->call);
}

void mtp_client_send(MtpClient* c, const char* text, int length) {
    if (c->ws)
        ws_send_text(c->session, text, length);
    else
        stream_write(&c->session->uplink, text, length);
    g_mtp.cnt.bytes_sent += static_cast<uint32_t>(length);
}

int mtp_topic_add(MtpClient* c, const char* topic) {
    for (const Mbuf* t = c->topics; t; t = t->next)
        if (!strcasecmp(reinterpret_cast<const char*>(t->data), topic)) return -9;
    if (c->topic_count >= TOPICS_MAX ||
        !mbuf_enqueue_copy(&c->topics, topic, static_cast<int>(std::strlen(topic)) + 1))
        return -2;
    c->topic_count++;
    return 0;
}

int mtp_topic_del(MtpClient* c, const char* topic) {
    for (Mbuf* t = c->topics; t; t = t->next)
        if (!strcasecmp(reinterpret_cast<const char*>(t->data), topic)) {
            list_remove(&c->topics, t);
            mbuf_free(t);
            c->topic_count--;
            return 0;
        }
    return -10;
}

namespace {

void system_notify(const char* topic, const char* text) {
    MtpMessage* m = mtp_msg_alloc(static_cast<uint32_t>(std::strlen(text)), topic, "system");
    if (!m) return;
    std::memcpy(m->body, text, m->size);
    m->ts = now();
    mtp_deliver_client(m, nullptr);
    mtp_msg_free(m);
}

} // namespace

void mtp_sys_publish() {
    char text[64];
    time_t t = static_cast<time_t>(now());
    system_notify("$SYS/mtp/time", util_fmt_rfc822_date(&t));
    std::snprintf(text, sizeof text, "%u", g_uptime_seconds);
    system_notify("$SYS/mtp/uptime", text);
    std::snprintf(text, sizeof text, "%d", list_count(g_mtp.clients));
    system_notify("$SYS/mtp/clients/connected", text);
    std::snprintf(text, sizeof text, "%d", list_count(g_mtp.queue));
    system_notify("$SYS/mtp/messages/stored", text);
    int failed = 0;
    for (const MtpMessage* m = g_mtp.queue; m; m = list_next(m))
        if (m->fails) failed++;
    if (failed) {
        std::snprintf(text, sizeof text, "%d", failed);
        system_notify("$SYS/mtp/messages/failed", text);
    }
}

int mtp_server_start(Session* s) {
    MtpClient* c = mtp_client_new(s);
    if (!c) return -2;
    s->app_data = c;
    return 0;
}

int mtp_server_poll(Session*, void* data) {
    MtpClient* c = static_cast<MtpClient*>(data);
    Stream* st = &c->session->uplink;
    for (int rounds = 0; !c->bye && rounds < 64; rounds++) {
        if (c->state == ST_BODY) {
            MtpMessage* m = c->rx;
            uint32_t need = m->size + ((m->flags & MTP_F_CRC) ? 2 : 0);
            while (c->rx_count < need) {
                bool after_cr = st->after_cr;
                int ch = stream_getc(st);
                if (ch < 0) break;
                // The line end "DATA" came with on a TCP stream.
                if (c->rx_count == 0 && ch == '\n' && after_cr && stream_is_tcp(st->kind)) continue;
                m->body[c->rx_count++] = static_cast<uint8_t>(ch);
                g_mtp.cnt.bytes_rcvd++;
            }
            if (c->rx_count < need) break;
            body_done(c);
            continue;
        }
        int n = stream_gets(st, c->line, &c->pos);
        if (n < 0) break;
        if (c->state == ST_HEADER)
            header_line(c, c->line);
        else if (c->state == ST_POST)
            post_line(c, c->line, n < STREAM_LINE_MAX ? n : STREAM_LINE_MAX - 1);
        else
            server_line(c, c->line, n);
    }
    return c->bye ? SESS_POLL_DONE : SESS_POLL_KEEP;
}

void mtp_server_close(void* data) {
    MtpClient* c = static_cast<MtpClient*>(data);
    if (!c) return;
    c->session->app_data = nullptr;
    mtp_client_free(c);
}

int mtp_service_start(Session* s, int, const StreamStatus*) {
    return mtp_server_start(s) < 0 ? KD_CLOS : KD_MTPS;
}

namespace {

void route_list(Out* os) {
    out_printf(os, "MTP Routes:\r\r");
    for (const MtpRoute* r = g_mtp.routes; r; r = list_next(r))
        out_printf(os, "  %s is via %s\r", r->dest, r->via);
    out_printf(os, "(End of list)\r");
}

const char* route_result(int rc) {
    switch (rc) {
    case 0:
        return "Ok";
    case -9:
        return "already exists";
    case -10:
        return "not found";
    case -6:
        return "Can't write ROUTES.SYS";
    default:
        return "Insufficient memory";
    }
}

int routes_cmd(Out* os, Session* s, int argc, char** argv) {
    if (argc < 3) {
        route_list(os);
        return 0;
    }
    char what[8];
    util_strncpy(what, argv[2], sizeof what - 1);
    for (char* p = what; *p; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    bool changes =
        what[0] == 'A' || what[0] == 'D' || (what[0] == 'L' && what[1] == 'O') || what[0] == 'S';
    // Routes decide where other stations' messages go: only a sysop edits them.
    if (changes && (!s || s->level < LEVEL_SYSOP)) {
        out_printf(os, "Permission denied\r");
        return 0;
    }
    if (what[0] == 'A' || what[0] == 'D') {
        if (argc < 5) {
            out_printf(os, "Syntax error\r");
            return 0;
        }
        int rc =
            what[0] == 'A' ? mtp_route_add(argv[3], argv[4]) : mtp_route_delete(argv[3], argv[4]);
        out_printf(os, "%s\r", route_result(rc));
    } else if (what[0] == 'F' && argc > 3) {
        const MtpRoute* hit = nullptr;
        const MtpRoute* fallback = nullptr;
        for (const MtpRoute* r = g_mtp.routes; r && !hit; r = list_next(r)) {
            if (!strcasecmp(r->dest, "default"))
                fallback = r;
            else if (strcasestr(argv[3], r->dest))
                hit = r;
        }
        if (!hit) hit = fallback;
        if (hit)
            out_printf(os, "Routing to %s is via %s\r", argv[3], hit->via);
        else
            out_printf(os, "\"%s\" not found\r", argv[3]);
    } else if (what[0] == 'L' && what[1] == 'O') {
        out_printf(os, "%s\r", route_result(mtp_routes_load()));
    } else if (what[0] == 'L') {
        route_list(os);
    } else if (what[0] == 'S') {
        out_printf(os, "%s\r", route_result(mtp_routes_save()));
    } else {
        out_printf(os, "Syntax error\r");
    }
    return 0;
}

} // namespace

int mtp_cmd(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!(g_mode & MODE_NETROM)) {
        out_printf(ctx.out, "Error!\r");
        return 0;
    }
    if (argc >= 2 && std::toupper(static_cast<unsigned char>(argv[1][0])) == 'R')
        return routes_cmd(ctx.out, s, argc, argv);
    if (argc >= 2 || !s) {
        out_printf(ctx.out, "Syntax error\r");
        return 0;
    }
    if (mtp_server_start(s) < 0) {
        out_printf(ctx.out, "\rMTP BUSY\r");
        return 0;
    }
    s->poll_hook = mtp_server_poll;
    s->close_hook = mtp_server_close;
    sess_set_kind(s, KD_MTPS);
    out_printf(ctx.out, "\rMTPv2 READY\r");
    return 0;
}

void mtp_install() {
    static constexpr SessServiceEntry k_service = {SV_MTPS, mtp_service_start, mtp_server_poll,
                                                   mtp_server_close};
    sess_service_register(&k_service);
    mtp_api_install();
}
