// APRS reception and sending (see aprs_line.h).
#include "aprs/aprs_line.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "aprs/amsg.h"
#include "aprs/aprs_server.h"
#include "aprs/igate.h"
#include "aprs/wx.h"
#include "base/ax25_addr.h"
#include "base/netutil.h"
#include "base/runtime.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/stats.h"
#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/listener.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "platform/platform.h"

char g_aprs_dest[10];
AprsHeardStation g_aprs_heard[APRS_HEARD_SLOTS];

namespace {

void heard_add(int port, const char* call);

// Information-field types this node takes for APRS.
bool accepted_type(uint8_t c) {
    return c == 0x1C || c == 0x1D || c == '\'' || c == '`' ||
           (c && std::strchr("!#$%&)*+,./:;<=>?@T_{}~", c));
}

// Appends as util_appendf(..., "%s", text) does (the part that fits, *n
// counting the whole), without a formatter's cost: a received frame's line
// is made of a few of these.
void append(char* out, int size, int* n, const char* text) {
    if (*n < 0 || *n >= size) return;
    size_t len = std::strlen(text), room = static_cast<size_t>(size - *n) - 1;
    size_t put = len < room ? len : room;
    std::memcpy(out + *n, text, put);
    out[static_cast<size_t>(*n) + put] = 0;
    *n += static_cast<int>(len);
}

// ",DIGI" for every digipeater, '*' behind the last one that repeated, ':'.
void path_text(const Ax25Header* hdr, char* out, int size, int* n) {
    int last = -1;
    for (int i = 0; i < hdr->count && i < AX25_MAX_DIGIS; i++)
        if (hdr->digis[i][6] & AX25_SSID_CH) last = i;
    char call[AX25_CALL_TEXT_MAX];
    for (int i = 0; i < hdr->count && i < AX25_MAX_DIGIS; i++) {
        append(out, size, n, ",");
        append(out, size, n, ax25_addr_to_text(hdr->digis[i], call));
        if (i == last) append(out, size, n, "*");
    }
    append(out, size, n, ":");
}

bool heard_direct(const Ax25Header* hdr) {
    for (int i = 0; i < hdr->count && i < AX25_MAX_DIGIS; i++)
        if (hdr->digis[i][6] & AX25_SSID_CH) return false;
    return true;
}

// Packets whose next digipeater is a NET/ROM node travel there over NET/ROM
// instead, the node marked as the one that repeated them.
void forward_netrom(Port* port, const Ax25Header* hdr, const char* info, int info_len) {
    if (hdr->count <= 0) return;
    const uint8_t* next = hdr->digis[hdr->count - 1];
    if (next[6] & AX25_SSID_CH) return;
    if (ax25_listen_find(port->registry, next)) return;
    NetromNode* node = node_find_call(next);
    if (!node) return;
    char text[APRS_LINE_MAX];
    int n = 0;
    char call[AX25_CALL_TEXT_MAX];
    util_appendf(text, sizeof text, &n, "%s>", ax25_addr_to_text(hdr->source, call));
    append(text, sizeof text, &n, ax25_addr_to_text(hdr->dest, call));
    for (int i = 0; i < hdr->count; i++)
        if (hdr->digis[i][6] & AX25_SSID_CH)
            util_appendf(text, sizeof text, &n, ",%s", ax25_addr_to_text(hdr->digis[i], call));
    util_appendf(text, sizeof text, &n, ",%s*:", g_nodecall);
    if (n + info_len > 235 || n + info_len >= static_cast<int>(sizeof text)) return;
    std::memcpy(text + n, info, static_cast<size_t>(info_len));
    l3_send_protext(g_nodecall_addr, node->call, 0, PROTEXT_APRS,
                    reinterpret_cast<const uint8_t*>(text), n + info_len);
}

int rx_text(Port* port, const char* line, int depth) {
    const char* colon = std::strchr(line, ':');
    if (!colon) return 0;
    const char* info = colon + 1;
    switch (info[0]) {
    case ':':
        if (std::strlen(info) > 10 && info[10] == ':') return aprs_rx_message(port, line);
        return 0;
    case '}':
        // Third-party packets may wrap each other; a few layers are real,
        // more are a loop or an attack.
        if (depth >= APRS_THIRD_PARTY_DEPTH) return 0;
        return rx_text(port, info + 1, depth + 1);
    case '~':
        return aprs_rx_tilde(port, line);
    case '@':
        wx_aprs_rx(line);
        return 0;
    default:
        return 0;
    }
}

// Duplicate entries: newest first, each freed by its own timer.
struct AprsDupe {
    ListNode links;
    char source[10];
    uint16_t crc, sum;
    Timer timer;
};
AprsDupe* s_dupes;
int s_dupe_count;
constexpr int DUPES_MAX = 256;

void dupe_free(AprsDupe* d) {
    timer_stop(&d->timer);
    list_remove(&s_dupes, d);
    s_dupe_count--;
    mem_free(d);
}

void dupe_expired(void* arg) {
    dupe_free(static_cast<AprsDupe*>(arg));
}

// Frames heard on a port that gates to APRS-IS, from anyone but the port.
bool to_igate(const Port* port, const Ax25Header* hdr) {
    return (port->digiflag & 0x40) &&
           ax25_addr_compare(hdr->source, port->portcall) != AX25_ADDR_SAME;
}

// Whether anyone reads a frame's text line: a client of the APRS server,
// the IGate, or a reader of the information types the line is parsed for
// (messages, third-party packets, queries, weather). An address with a
// colon in it moves where the line's information seems to start, so such a
// frame is read from its line whatever its first byte.
bool line_wanted(const Port* port, const Ax25Header* hdr, uint8_t type) {
    if (g_aprs_clients || to_igate(port, hdr)) return true;
    if (type == ':' || type == '}' || type == '~' || type == '@') return true;
    auto colon_in = [](const uint8_t* addr) {
        for (int i = 0; i < 6; i++)
            if ((addr[i] >> 1) == ':') return true;
        return false;
    };
    if (colon_in(hdr->source) || colon_in(hdr->dest)) return true;
    for (int i = 0; i < hdr->count && i < AX25_MAX_DIGIS; i++)
        if (colon_in(hdr->digis[i])) return true;
    return false;
}

// Whether the line surely fits, without making it: every address is at
// most 9 characters and a separator, with one '*' and the ':'.
bool line_fits(const Ax25Header* hdr, int info_len) {
    int count = hdr->count < 0 ? 0 : hdr->count < AX25_MAX_DIGIS ? hdr->count : AX25_MAX_DIGIS;
    int longest = (2 + count) * AX25_CALL_TEXT_MAX + 2;
    return longest + info_len < APRS_LINE_MAX;
}

} // namespace

int aprs_rx_frame(Port* port, const Ax25Header* hdr, const uint8_t* data, int len) {
    if (!port || !hdr || !data || len <= 1 || !accepted_type(data[0])) return 0;
    // The information ends at its first line end: a line end inside it
    // would split the line for every client and for APRS-IS.
    int info_len = len;
    if (const void* cr = std::memchr(data, '\r', static_cast<size_t>(len)))
        info_len = static_cast<int>(static_cast<const uint8_t*>(cr) - data);
    if (const void* lf = std::memchr(data, '\n', static_cast<size_t>(info_len)))
        info_len = static_cast<int>(static_cast<const uint8_t*>(lf) - data);
    // The text line is made only for those who read it; a frame only
    // digipeated or counted costs no formatting.
    bool wanted = line_wanted(port, hdr, data[0]);
    char line[APRS_LINE_MAX];
    int n = 0;
    char source[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(hdr->source, source);
    if (wanted || !line_fits(hdr, info_len)) {
        char call[AX25_CALL_TEXT_MAX];
        append(line, sizeof line, &n, source);
        append(line, sizeof line, &n, ">");
        append(line, sizeof line, &n, ax25_addr_to_text(hdr->dest, call));
        path_text(hdr, line, sizeof line, &n);
        if (n + info_len >= static_cast<int>(sizeof line)) return 0; // too long for a line: dropped
        std::memcpy(line + n, data, static_cast<size_t>(info_len));
        line[n + info_len] = 0;
    }
    const char* info = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, static_cast<size_t>(info_len));
    int text_len = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - data) : info_len;
    g_proto_activity[PROTO_APRS] |= 1;
    if (wanted) aprs_server_broadcast(line);
    if (hdr->count <= 2) heard_add(port->number, source);
    bool direct = heard_direct(hdr);
    bool query = info[0] == '?';
    if (query && text_len >= 6 && strncasecmp(info, "?APRS?", 6) == 0) {
        if (!direct) return 0;
        ax25_send_id(port);
        return 1;
    }
    if (query && text_len >= 7 && strncasecmp(info, "?IGATE?", 7) == 0)
        return direct ? igate_status_line(port) : 0;
    if (info_len == 3 && std::memcmp(data, "~\xFD~", 3) == 0 && direct) {
        ax25_send_id(port);
        return 1;
    }
    int result = wanted ? aprs_rx_text(port, line) : 0;
    if (to_igate(port, hdr)) igate_to_inet(line, IGATE_INET_RF);
    forward_netrom(port, hdr, info, text_len);
    return result;
}

int aprs_rx_text(Port* port, const char* line) {
    return line ? rx_text(port, line, 0) : 0;
}

void aprs_send_ui(Port* port, const char* path, const char* info) {
    if (!port || !info || !info[0]) return;
    char text[AX25_PATH_TEXT_MAX + 12];
    if (path && path[0])
        std::snprintf(text, sizeof text, "%s,%s", g_aprs_dest, path);
    else
        std::snprintf(text, sizeof text, "%s", g_aprs_dest);
    Ax25Path p{};
    if (ax25_path_from_text(&p, text) < 0) return;
    ax25_send_ui_path(port, &p, port->portcall, PID_NO_L3, reinterpret_cast<const uint8_t*>(info),
                      static_cast<int>(std::strlen(info)));
    g_proto_activity[PROTO_APRS] |= 2;
}

void aprs_send_line(Port* port, const char* source, const char* dest, const char* path,
                    const char* info) {
    if (!source || !dest || !info) return;
    bool inet = path && strcasecmp(path, "INET") == 0;
    if (port) {
        Ax25SockAddr to{}, from{};
        const char* digis = path && path[0] && !inet ? path : nullptr;
        if (ax25_sockaddr_from_text(&to, dest, digis) == 0 &&
            ax25_sockaddr_from_text(&from, source, nullptr) == 0) {
            ax25_send_ui_text(port, &to, &from, reinterpret_cast<const uint8_t*>(info),
                              static_cast<int>(std::strlen(info)));
            g_proto_activity[PROTO_APRS] |= 2;
        }
    }
    char line[APRS_LINE_MAX];
    int n = 0;
    util_appendf(line, sizeof line, &n, "%s>%s", source, dest);
    if (path && path[0] && !inet) util_appendf(line, sizeof line, &n, ",%s", path);
    util_appendf(line, sizeof line, &n, ":%s", info);
    if (n >= static_cast<int>(sizeof line)) return;
    aprs_server_broadcast(line);
    if (inet || (port && (port->digiflag & 0x40))) igate_to_inet(line);
}

const char* aprs_split_header(const char* line, AprsHeader* hdr) {
    if (!line || !hdr) return nullptr;
    *hdr = AprsHeader{};
    const char* gt = std::strchr(line, '>');
    const char* colon = std::strchr(line, ':');
    if (!gt || !colon || gt > colon) return nullptr;
    size_t n = static_cast<size_t>(gt - line);
    util_strncpy(hdr->source, line, n < 9 ? n : 9);
    const char* d = gt + 1;
    size_t k = 0;
    while (d[k] && d[k] != ',' && d[k] != ':')
        k++;
    util_strncpy(hdr->dest, d, k < 9 ? k : 9);
    if (d[k] == ',') {
        const char* p = d + k + 1;
        size_t m = static_cast<size_t>(colon - p);
        util_strncpy(hdr->path, p, m < 80 ? m : 80);
    }
    return colon + 1;
}

// ---- heard stations ----

namespace {

// A call's lookup key (see AprsHeardStation): false for an empty call or
// one longer than a slot holds, which no slot can match.
bool heard_key(const char* call, char key[10]) {
    std::memset(key, 0, 10);
    if (!call || !call[0]) return false;
    for (int i = 0; call[i]; i++) {
        if (i >= 9) return false;
        char c = call[i];
        key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return true;
}

// How many slots hold a key of each hash: a station in none of its
// hash's slots (on a busy channel, most of those heard) is known to be new
// without comparing it with every slot.
uint8_t s_heard_hashes[256];

uint8_t key_hash(const char key[10]) {
    uint64_t head;
    uint16_t tail;
    std::memcpy(&head, key, sizeof head);
    std::memcpy(&tail, key + sizeof head, sizeof tail);
    return static_cast<uint8_t>(((head ^ tail) * 0x9E3779B97F4A7C15ull) >> 56);
}

AprsHeardStation* heard_find_key(const char key[10]) {
    if (!s_heard_hashes[key_hash(key)]) return nullptr;
    for (AprsHeardStation& s : g_aprs_heard)
        if (std::memcmp(s.key, key, 10) == 0) return &s;
    return nullptr;
}

void heard_add(int port, const char* call) {
    char key[10];
    AprsHeardStation* old = heard_key(call, key) ? heard_find_key(key) : nullptr;
    if (!old) {
        // The last slot's station (if any) makes room for a new one.
        const AprsHeardStation& last = g_aprs_heard[APRS_HEARD_SLOTS - 1];
        if (last.key[0]) s_heard_hashes[key_hash(last.key)]--;
        if (key[0]) s_heard_hashes[key_hash(key)]++;
    }
    // The slots before the station's own (or all but the last) move down one.
    int moved = old ? static_cast<int>(old - g_aprs_heard) : APRS_HEARD_SLOTS - 1;
    std::memmove(&g_aprs_heard[1], &g_aprs_heard[0],
                 static_cast<size_t>(moved) * sizeof(AprsHeardStation));
    g_aprs_heard[0] = AprsHeardStation{};
    std::memcpy(g_aprs_heard[0].call, call, std::min(std::strlen(call), sizeof key - 1));
    std::memcpy(g_aprs_heard[0].key, key, sizeof key);
    g_aprs_heard[0].heard = static_cast<uint32_t>(node_time_now());
    g_aprs_heard[0].port = port;
}

} // namespace

AprsHeardStation* aprs_heard_find(const char* call) {
    char key[10];
    return heard_key(call, key) ? heard_find_key(key) : nullptr;
}

void aprs_heard_add(int port, const uint8_t* addr) {
    char call[AX25_CALL_TEXT_MAX];
    heard_add(port, ax25_addr_to_text(addr, call));
}

void aprs_heard_clear() {
    for (AprsHeardStation& s : g_aprs_heard)
        s = AprsHeardStation{};
    std::memset(s_heard_hashes, 0, sizeof s_heard_hashes);
}

int aprs_heard_count_since(uint32_t seconds) {
    uint32_t now = static_cast<uint32_t>(node_time_now());
    int n = 0;
    for (const AprsHeardStation& s : g_aprs_heard)
        if (s.call[0] && now - s.heard <= seconds) n++;
    return n;
}

bool aprs_heard_within(const char* call, uint32_t seconds) {
    const AprsHeardStation* s = aprs_heard_find(call);
    return s && static_cast<uint32_t>(node_time_now()) - s->heard <= seconds;
}

// ---- duplicates ----

int aprs_dupe_check(const char* source, const uint8_t* data, int len, int lifetime_ms) {
    if (!source || len < 0) return 0;
    uint16_t crc = net_crc16_fcs(data, len);
    uint16_t sum = 0;
    for (int i = 0; i < len; i++)
        sum = static_cast<uint16_t>(sum + data[i]);
    for (AprsDupe* d = s_dupes; d; d = list_next(d))
        if (d->crc == crc && d->sum == sum && strcasecmp(d->source, source) == 0) return 1;
    // The table has a bound: the oldest entry makes room.
    if (s_dupe_count >= DUPES_MAX) {
        AprsDupe* last = s_dupes;
        while (last && list_next(last))
            last = list_next(last);
        if (last) dupe_free(last);
    }
    AprsDupe* d = mem_new<AprsDupe>();
    if (!d) return 0;
    util_strncpy(d->source, source, 9);
    d->crc = crc;
    d->sum = sum;
    d->timer.duration = ms_to_ticks(static_cast<uint32_t>(lifetime_ms));
    d->timer.callback = dupe_expired;
    d->timer.arg = d;
    list_push_front(&s_dupes, d);
    s_dupe_count++;
    timer_start(&d->timer);
    return 0;
}

void aprs_dupe_clear() {
    while (s_dupes)
        dupe_free(s_dupes);
}
