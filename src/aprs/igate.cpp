// APRS-IS gateway (see igate.h).
#include "aprs/igate.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/amsg.h"
#include "aprs/aprs_line.h"
#include "aprs/aprs_server.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/timer.h"
#include "base/transport.h"
#include "base/util.h"
#include "link/port.h"
#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

enum IgateLink { CHOOSE = 0, RESOLVING = 1, CONNECTING = 2, CONNECTED = 3 };

// Log flags (the log keyword of IGATE.CFG).
constexpr int LOGF_START = 0x01, LOGF_LINK = 0x02, LOGF_TO_PACKET = 0x04, LOGF_TO_INET = 0x08,
              LOGF_FROM_INET = 0x10, LOGF_FROM_INET_ALL = 0x20, LOGF_ONE_FILE = 0x40;

constexpr uint16_t DEFAULT_PORT = 14580;
constexpr int RESOLVE_TICKS = 30;

struct IgateServer {
    IgateServer* prev;
    IgateServer* next;
    uint32_t last_attempt; // uptime seconds, 0 never
    int32_t failures;
    uint16_t port;
    char host[64];
};

struct IgateState {
    Stream stream;
    char input[IGATE_LINE_MAX + 1];
    int32_t input_len; // -1 while the rest of an over-long line is skipped
    int link;
    int log;
    int32_t wait, pause, skip, maxtries;
    uint16_t resolve_tick;
    uint32_t addr;
    IgateServer* servers;
    IgateServer* current;
    Mbuf* queue;
    int32_t queued;
    IgateFilter* ifilter;
    IgateFilter* pfilter;
    char* login_filter;
    uint32_t gated_to_rf; // messages put on the air (MSG_CNT)
};

IgateState* s_igate;
int s_radius = 25; // km

const char* PROC_NAME = "IGATE";

void igate_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void igate_log(const char* format, ...) {
    char text[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_named("igate.log", text, !(g_igate & LOGF_ONE_FILE));
}

uint32_t now_s() {
    return g_uptime_seconds;
}

// Rules read from IGATE.CFG: up to three patterns (source, destination,
// text), missing ones empty.
void add_filter(IgateFilter** list, int argc, char** argv) {
    IgateFilter* f = mem_new<IgateFilter>();
    if (!f) return;
    char* fields[3] = {f->source, f->dest, f->text};
    for (int i = 0; i < 3 && i + 1 < argc; i++)
        util_strncpy(fields[i], argv[i + 1], 10);
    list_append(list, f);
}

void add_server(IgateState* g, const char* text) {
    IgateServer* s = mem_new<IgateServer>();
    if (!s) return;
    char host[64];
    util_strncpy(host, text, sizeof host - 1);
    s->port = DEFAULT_PORT;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        long port = std::strtol(colon + 1, nullptr, 10);
        if (port > 0 && port <= 65535) s->port = static_cast<uint16_t>(port);
    }
    util_strncpy(s->host, host, sizeof s->host - 1);
    list_append(&g->servers, s);
}

void read_config(IgateState* g) {
    FILE* f = std::fopen("IGATE.CFG", "r");
    if (!f) return;
    char line[82];
    while (std::fgets(line, sizeof line, f)) {
        if (!std::strchr(line, '\n') && !std::feof(f)) {
            // A line longer than the 80 characters read: the rest is skipped.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (line[0] == ';' || line[0] == '#') continue;
        ArgWords<8> words;
        int argc = util_parse_args(line, words);
        if (argc < 1) continue;
        const char* key = words[0];
        // A filter keyword alone is a rule of three empty patterns: it lets
        // everything pass; other keywords need their value.
        bool filter = strcasecmp(key, "ifilter") == 0 || strcasecmp(key, "pfilter") == 0;
        if (argc < 2 && !filter) continue;
        long value = argc >= 2 ? std::strtol(words[1], nullptr, 10) : 0;
        if (strcasecmp(key, "ifilter") == 0)
            add_filter(&g->ifilter, argc, words);
        else if (strcasecmp(key, "pfilter") == 0)
            add_filter(&g->pfilter, argc, words);
        else if (strcasecmp(key, "log") == 0) {
            g->log = static_cast<int>(value);
            if (g->log & LOGF_ONE_FILE) g_igate |= LOGF_ONE_FILE;
        } else if (strcasecmp(key, "maxtries") == 0)
            g->maxtries = static_cast<int32_t>(value);
        else if (strcasecmp(key, "pause") == 0)
            g->pause = static_cast<int32_t>(value);
        else if (strcasecmp(key, "skip") == 0)
            g->skip = static_cast<int32_t>(value);
        else if (strcasecmp(key, "wait") == 0)
            g->wait = static_cast<int32_t>(value);
        else if (strcasecmp(key, "radius") == 0)
            s_radius = static_cast<int>(value);
        else if (strcasecmp(key, "server") == 0)
            add_server(g, words[1]);
        else if (strcasecmp(key, "sfilter") == 0) {
            mem_free(g->login_filter);
            g->login_filter = mem_strdup(util_join_args(words + 1, argc - 1));
        }
    }
    std::fclose(f);
}

void stream_drop(IgateState* g) {
    stream_hang_up(&g->stream);
    g->stream = Stream{};
    g->input_len = 0;
}

void server_next(IgateState* g) {
    g->current = g->current ? list_next(g->current) : nullptr;
    g->link = CHOOSE;
}

void server_failed(IgateState* g, const char* reason) {
    if (g->log & LOGF_LINK) igate_log("Link to %s %s", g->current->host, reason);
    stream_drop(g);
    g->current->last_attempt = now_s();
    g->current->failures++;
    server_next(g);
}

// A server tried too recently (its pause), or one that failed too often
// and is skipped for a while: both counted in uptime seconds.
bool resting(const IgateState* g, const IgateServer* s) {
    uint32_t since = now_s() - s->last_attempt;
    return (s->last_attempt && since < static_cast<uint32_t>(g->pause)) ||
           (s->failures > g->maxtries && s->last_attempt && since < static_cast<uint32_t>(g->skip));
}

void send_login(IgateState* g) {
    // The log shows the line without its passcode, the login's password.
    char line[IGATE_LINE_MAX], shown[IGATE_LINE_MAX];
    int n = 0, k = 0;
    util_appendf(line, sizeof line, &n, "user %s pass %u vers %s %s", g_aprscall,
                 static_cast<unsigned>(igate_passcode(g_aprscall)), PROGRAM_NAME, PROGRAM_VERSION);
    util_appendf(shown, sizeof shown, &k, "user %s pass **** vers %s %s", g_aprscall, PROGRAM_NAME,
                 PROGRAM_VERSION);
    if (g->login_filter && std::strlen(g->login_filter) > 2) {
        util_appendf(line, sizeof line, &n, " filter %s", g->login_filter);
        util_appendf(shown, sizeof shown, &k, " filter %s", g->login_filter);
    }
    igate_log("%s", shown);
    stream_puts(line, &g->stream);
    stream_puts("\r\n", &g->stream);
    stream_flush(&g->stream);
}

void inet_line(IgateState* g, char* line) {
    if ((g->log & LOGF_FROM_INET_ALL) || ((g->log & LOGF_FROM_INET) && line[0] != '#'))
        igate_log("From Inet: %s", line);
    if (line[0] != '#') igate_to_rf(line, IGATE_FROM_INET);
}

void read_input(IgateState* g) {
    Mbuf* b;
    while (s_igate == g && (b = stream_recv(&g->stream)) != nullptr) {
        for (int i = 0; i < b->count && s_igate == g; i++) {
            int ch = b->data[i];
            if (ch == '\r' || ch == '\n') {
                int n = g->input_len;
                g->input_len = 0;
                if (n <= 0) continue;
                g->input[n] = 0;
                inet_line(g, g->input);
                continue;
            }
            if (g->input_len < 0) continue;
            if (g->input_len >= IGATE_LINE_MAX) {
                g->input_len = -1; // longer than a line may be: dropped whole
                continue;
            }
            g->input[g->input_len++] = static_cast<char>(ch);
        }
        mbuf_free(b);
    }
}

void igate_poll(void* user) {
    IgateState* g = static_cast<IgateState*>(user);
    int ls = g->stream.ops ? poll_link_state(stream_poll(&g->stream)) : LS_NONE;
    switch (g->link) {
    case CHOOSE: {
        if (!g->current) g->current = g->servers;
        IgateServer* s = g->current;
        if (!s) break;
        if (resting(g, s)) {
            server_next(g);
            break;
        }
        g->resolve_tick = g_ticks;
        log_printf(LOG_IGAT, LVL_DEBUG, "Resolving '%s'", s->host);
        g->link = RESOLVING;
    }
        [[fallthrough]];
    case RESOLVING: {
        IgateServer* s = g->current;
        int32_t addr = dns_resolve(s->host);
        if (addr == 0) {
            if (timer_ticks_since(g->resolve_tick) > RESOLVE_TICKS) {
                log_printf(LOG_IGAT, LVL_WARNING, "Failed to resolve '%s'", s->host);
                server_next(g);
            }
            break;
        }
        if (addr == -1) {
            log_printf(LOG_IGAT, LVL_WARNING, "Failed to resolve '%s'", s->host);
            server_next(g);
            break;
        }
        g->addr = static_cast<uint32_t>(addr);
        char dotted[16];
        ip_ntoa(dotted, g->addr);
        log_printf(LOG_IGAT, LVL_DEBUG, "Connecting to %s:%u", dotted, s->port);
        SockAddr sa{};
        sock_addr_set_ipv4(&sa, g->addr, s->port);
        int kind = SK_TCP;
        int h = stream_tcp_open(nullptr, &sa, nullptr, &kind);
        if (h < 0) {
            server_next(g);
            break;
        }
        if (g->log & LOGF_LINK) igate_log("Connecting %s:%u", s->host, s->port);
        char name[30];
        std::snprintf(name, sizeof name, "%s %u", dotted, s->port);
        stream_open(&g->stream, kind, h, name, 0);
        s->last_attempt = now_s();
        g->link = CONNECTING;
        ls = poll_link_state(stream_poll(&g->stream));
    }
        [[fallthrough]];
    case CONNECTING: {
        IgateServer* s = g->current;
        if (ls == LS_CONNECTED) {
            char dotted[16];
            ip_ntoa(dotted, g->addr);
            log_printf(LOG_IGAT, LVL_INFO, "Connected to %s:%u", dotted, s->port);
            if (g->log & LOGF_LINK) igate_log("Connected to %s:%u", dotted, s->port);
            s->last_attempt = now_s();
            s->failures = 0;
            g->link = CONNECTED;
            send_login(g);
        } else if (ls == LS_CONNECTING) {
            if (now_s() - s->last_attempt >= static_cast<uint32_t>(g->wait))
                server_failed(g, "failed to respond");
        } else {
            server_failed(g, "refused");
        }
        break;
    }
    case CONNECTED:
        if (ls != LS_CONNECTED) server_failed(g, "closed");
        break;
    }
    // Lines for APRS-IS go out only behind the login line; those that come
    // while there is no logged-in connection are lost.
    bool sent = false;
    while (g->queue) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&g->queue));
        g->queued--;
        if (g->link == CONNECTED) {
            stream_write(&g->stream, b->data,
                         static_cast<int>(strnlen(reinterpret_cast<char*>(b->data),
                                                  static_cast<size_t>(b->count))));
            stream_write(&g->stream, "\r\n", 2);
            sent = true;
        }
        mbuf_free(b);
    }
    if (sent) stream_flush(&g->stream);
    if (g->link == CONNECTED) read_input(g);
}

// The gate needs passes of its own while it picks a server that may be
// tried now (one a pass), resolves, connects (the socket's writability is
// not watched), has lines to send or output its stream keeps. Connected
// and caught up, what it waits for wakes the loop (the server's lines or
// close, room for kept output); and with every server resting it waits
// for whole uptime seconds. Lines gated to APRS-IS after its tick make it
// busy until the next pass sends them.
bool igate_busy(void* user) {
    const IgateState* g = static_cast<const IgateState*>(user);
    if (g->queue || g->stream.held || g->link == RESOLVING || g->link == CONNECTING) return true;
    if (g->link != CHOOSE) return false;
    for (const IgateServer* s = g->servers; s; s = list_next(s))
        if (!resting(g, s)) return true;
    return false;
}

void igate_stop(void* user) {
    IgateState* g = static_cast<IgateState*>(user);
    stream_drop(g);
    list_free_all(&g->ifilter);
    list_free_all(&g->pfilter);
    list_free_all(&g->servers);
    mbuf_free_chain(&g->queue);
    mem_free(g->login_filter);
    int log = g->log;
    if (s_igate == g) s_igate = nullptr;
    mem_free(g);
    if (log & LOGF_START) igate_log("** Igate stopped **");
}

int field_score(const char* pattern, const char* text) {
    if (!pattern[0]) return 1;
    if (pattern[0] == '^') return util_wild_match(pattern + 1, text) == 0 ? -100 : 0;
    return util_wild_match(pattern, text) == 0 ? 1 : 0;
}

bool path_has(const char* path, const char* word) {
    return util_stristr(path, word) != nullptr;
}

void queue_line(IgateState* g, const char* line) {
    if (g->queued >= IGATE_QUEUE_MAX) return;
    if (mbuf_enqueue_copy(&g->queue, line, static_cast<int>(std::strlen(line)) + 1)) g->queued++;
}

// The station addressed by an APRS message line, or an empty text.
void message_addressee(const char* info, char* out) {
    out[0] = 0;
    if (info[0] == ':' && std::strlen(info) > 10 && info[10] == ':') {
        size_t n = 0;
        while (n < 9 && info[1 + n] && info[1 + n] != ' ' && info[1 + n] != ':')
            n++;
        util_strncpy(out, info + 1, n);
    }
}

} // namespace

int igate_start() {
    if (s_igate) return -1;
    IgateState* g = mem_new<IgateState>();
    if (!g) return -1;
    if (proc_register_sleeper(PROC_NAME, igate_poll, g, igate_stop, igate_busy) < 0) {
        mem_free(g);
        return -1;
    }
    g->wait = 60;
    g->pause = 60;
    g->skip = 3600;
    g->maxtries = 10;
    s_radius = 25;
    read_config(g);
    if (!g->login_filter) {
        char text[64];
        std::snprintf(text, sizeof text, "r/%.2f/%.2f/%d", g_node_pos.lat / 6000.0,
                      g_node_pos.lon / 6000.0, s_radius);
        g->login_filter = mem_strdup(text);
    }
    s_igate = g;
    if (g->log & LOGF_START) igate_log("** Igate started **");
    return 0;
}

int igate_start_entry(Out* os, int, char**) {
    if (igate_start() < 0)
        out_puts_colour(os, COL_ERROR, "IGATE already running!\r");
    else
        out_puts_colour(os, COL_INFO, "IGATE started\r");
    return 0;
}

bool igate_enabled() {
    return s_igate != nullptr;
}

int igate_status_line(Port* port) {
    if (!s_igate || !port) return 0;
    char text[80];
    std::snprintf(text, sizeof text, "<IGATE,MSG_CNT=%lu,LOC_CNT=%d\r",
                  static_cast<unsigned long>(s_igate->gated_to_rf), aprs_heard_count_since(3599));
    aprs_send_ui(port, port->aprspath, text);
    return 1;
}

int igate_filter_match(const IgateFilter* rules, const char* source, const char* dest,
                       const char* text) {
    for (const IgateFilter* f = rules; f; f = list_next(f)) {
        int sum = field_score(f->source, source) + field_score(f->dest, dest) +
                  field_score(f->text, text);
        if (sum == 3) return 1;
        if (sum < 0) return 0;
    }
    return 0;
}

void igate_to_inet(const char* line, int source) {
    IgateState* g = s_igate;
    if (!g || !line || line[0] == '}') return;
    AprsHeader hdr;
    const char* info = aprs_split_header(line, &hdr);
    if (!info) return;
    char gated[APRS_LINE_MAX + 32];
    if (source == IGATE_INET_RF) {
        // What was heard on the air may be a loop back from APRS-IS or a
        // query meant for local stations only; a third-party packet is
        // gated as the packet it carries.
        if (path_has(hdr.path, "TCPIP") || path_has(hdr.path, "TCPXX")) return;
        if (info[0] == '?') return;
        if (info[0] == '}') {
            line = info + 1;
            info = aprs_split_header(line, &hdr);
            if (!info || info[0] == '}' || path_has(hdr.path, "TCPIP") ||
                path_has(hdr.path, "TCPXX"))
                return;
        }
    }
    if (path_has(hdr.path, "NOGATE") || path_has(hdr.path, "RFONLY")) return;
    if (!igate_filter_match(g->pfilter, hdr.source, hdr.dest, info)) return;
    if (source == IGATE_INET_RF) {
        int n = 0;
        util_appendf(gated, sizeof gated, &n, "%s>%s", hdr.source, hdr.dest);
        if (hdr.path[0]) util_appendf(gated, sizeof gated, &n, ",%s", hdr.path);
        util_appendf(gated, sizeof gated, &n, ",qAR,%s:%s", g_aprscall, info);
        if (n >= IGATE_LINE_MAX) return;
        line = gated;
    }
    if (g->log & LOGF_TO_INET) igate_log("To Inet: %s", line);
    queue_line(g, line);
}

void igate_to_rf(const char* line, int source) {
    AprsHeader hdr;
    const char* info = aprs_split_header(line, &hdr);
    if (!info) return;
    char to[10];
    message_addressee(info, to);
    bool local = to[0] && (aprs_heard_within(to, 3599) || amsg_user_online(to) ||
                           aprs_server_user_online(to));
    IgateState* g = s_igate;
    if (source == IGATE_FROM_INET) {
        if (!std::isalnum(static_cast<unsigned char>(line[0])) || strncasecmp(line, "APRS", 4) == 0)
            return;
        if (!local && !(g && igate_filter_match(g->ifilter, hdr.source, hdr.dest, info))) return;
        if (g && (g->log & LOGF_TO_PACKET)) igate_log("To Packet: %s", line);
        aprs_server_broadcast(line);
    }
    if (aprs_rx_text(nullptr, line)) return;
    if (source == IGATE_FROM_NETROM) igate_to_inet(line, IGATE_INET_RF);
    if (info[0] == '}' || path_has(hdr.path, "TCPXX") || std::strstr(hdr.path, "qAX")) return;
    if (source == IGATE_FROM_INET && to[0] && !aprs_heard_within(to, 3599)) return;
    if (g_node_pos_known && s_radius > 0) {
        GeoPos pos{};
        if (aprs_get_position(hdr.dest, reinterpret_cast<const uint8_t*>(info),
                              static_cast<int>(std::strlen(info)), &pos) == 0 &&
            aprs_pos_distance_bearing(&g_node_pos, &pos, nullptr) > s_radius)
            return;
    }
    if (util_stristr(line, g_aprscall)) return;
    char packet[APRS_LINE_MAX];
    int n = 0;
    util_appendf(packet, sizeof packet, &n, "}%s>%s", hdr.source, hdr.dest);
    if (const char* star = std::strchr(hdr.path, '*'))
        util_appendf(packet, sizeof packet, &n, ",%.*s", static_cast<int>(star - hdr.path),
                     hdr.path);
    const char* word = source == IGATE_FROM_NETROM ? "NETROM" : "TCPIP";
    size_t wl = std::strlen(word);
    if (!(n >= static_cast<int>(wl) && std::strncmp(packet + n - wl, word, wl) == 0))
        util_appendf(packet, sizeof packet, &n, ",%s", word);
    util_appendf(packet, sizeof packet, &n, ",%s*:%s", g_aprscall, info);
    // A packet that does not fit a frame's information is not sent cut.
    if (n >= static_cast<int>(sizeof packet) || n > 256) return;
    uint16_t bits = source == IGATE_FROM_NETROM ? 0x1C : 0x80;
    bool sent = false;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!(p->digiflag & bits)) continue;
        char call[AX25_CALL_TEXT_MAX];
        if (strcasecmp(ax25_addr_to_text(p->portcall, call), hdr.source) == 0) continue;
        aprs_send_ui(p, p->aprspath, packet);
        sent = true;
    }
    if (sent && g && to[0]) g->gated_to_rf++;
}

int igate_passcode(const char* call) {
    char base[16];
    size_t n = 0;
    while (call && call[n] && call[n] != '-' && n < sizeof base - 1) {
        base[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(call[n])));
        n++;
    }
    base[n] = 0;
    unsigned hash = 0x73E2;
    for (size_t i = 0; i < n; i += 2) {
        hash ^= static_cast<unsigned>(static_cast<unsigned char>(base[i])) << 8;
        if (i + 1 < n) hash ^= static_cast<unsigned char>(base[i + 1]);
    }
    return static_cast<int>(hash & 0x7FFF);
}
