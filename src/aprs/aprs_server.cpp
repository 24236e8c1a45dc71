// APRS server sessions (see aprs_server.h).
#include "aprs/aprs_server.h"
#include "base/command.h"

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/aprs_decode.h"
#include "aprs/aprs_line.h"
#include "aprs/igate.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/transport.h"
#include "base/util.h"
#include "net/hsock.h"
#include "net/net.h"
#include "session/passwd.h"
#include "session/session.h"

AprsServerClient* g_aprs_clients;

namespace {

AprsServerClient* client_of(Session* s) {
    for (AprsServerClient* c = g_aprs_clients; c; c = list_next(c))
        if (c->session == s) return c;
    return nullptr;
}

bool password_matches(const char* call, const char* pass) {
    if (util_is_number(pass) && std::strlen(pass) <= 5 && std::atoi(pass) == igate_passcode(call))
        return true;
    char base[12], stored[PASSWD_PASS_MAX + 1];
    passwd_base_call(call, base, sizeof base);
    for (bool sysop : {false, true})
        if (passwd_lookup(base, stored, sizeof stored, sysop) && stored[0] &&
            strcasecmp(stored, pass) == 0)
            return true;
    return false;
}

// "user CALL pass PASS ...": the login state it gives.
void login(AprsServerClient* c, char* line) {
    c->login = APRS_LOGIN_NONE;
    util_strupr(line);
    const char* p = util_get_word(line + 5, 10, c->call);
    const char* pass = std::strstr(p, "PASS");
    if (!pass) return;
    char word[81];
    util_get_word(pass + 4, 80, word);
    if (std::strcmp(word, "-1") == 0)
        c->login = APRS_LOGIN_RECEIVE_ONLY;
    else if (word[0] && password_matches(c->call, word))
        c->login = APRS_LOGIN_VERIFIED;
}

// A receive-only login may send only its own packets, and those only as
// packets APRS-IS must not gate to radio: "TCPIP*" in the path becomes
// "TCPXX*". False when the line is refused.
bool receive_only_line(const AprsServerClient* c, char* line) {
    AprsHeader hdr;
    const char* info = aprs_split_header(line, &hdr);
    if (!info || strcasecmp(hdr.source, c->call) != 0) return false;
    char* colon = line + (info - line) - 1;
    char* mark = std::strstr(line, "TCPIP*");
    if (!mark || mark > colon) return false;
    std::memcpy(mark + 3, "XX", 2);
    return true;
}

void client_line(AprsServerClient* c, char* line) {
    Session* s = c->session;
    if (c->flags & APRS_CLIENT_DECODE) {
        if (line[0] == 'T' || line[0] == 't') {
            FILE* f = std::fopen("aprstest.txt", "r");
            if (!f) return;
            char text[301];
            while (std::fgets(text, sizeof text, f)) {
                util_rtrim(text);
                if (text[0]) aprs_server_broadcast(text);
            }
            std::fclose(f);
        }
        return;
    }
    if (strncasecmp(line, "user ", 5) == 0) {
        login(c, line);
        return;
    }
    if (c->login == APRS_LOGIN_NONE) return;
    if (c->login == APRS_LOGIN_RECEIVE_ONLY && !receive_only_line(c, line)) return;
    aprs_server_forward(s, line);
    igate_to_inet(line);
    if (aprs_rx_text(nullptr, line) == 0 && c->login == APRS_LOGIN_VERIFIED)
        igate_to_rf(line, IGATE_FROM_CLIENT);
}

// Reads what the client sent: complete lines (CR or LF ends one) go to
// client_line; -1 when the client asked to leave.
int read_lines(AprsServerClient* c) {
    Session* s = c->session;
    int ch;
    while ((ch = stream_getc(&s->uplink)) >= 0) {
        if (ch == '\r' || ch == '\n') {
            bool skipped = c->line_len < 0;
            int n = c->line_len;
            c->line_len = 0;
            if (skipped || n == 0) continue;
            c->line[n] = 0;
            s->last_activity = static_cast<int32_t>(g_node_time);
            if ((c->flags & APRS_CLIENT_DECODE) && (c->line[0] == 'B' || c->line[0] == 'b'))
                return -1;
            client_line(c, c->line);
            continue;
        }
        if (c->line_len < 0) continue;
        if (c->line_len >= APRS_SERVER_LINE_MAX) {
            c->line_len = -1; // longer than a line may be: the rest goes too
            continue;
        }
        c->line[c->line_len++] = static_cast<char>(ch);
    }
    return 0;
}

// A line record: bytes, then the line end (none, or the CR LF that ends
// APRS-IS lines).
AprsSharedLine* line_record(const char* bytes, size_t n, const char* end) {
    size_t e = std::strlen(end);
    auto* l = static_cast<AprsSharedLine*>(mem_alloc(offsetof(AprsSharedLine, text) + n + e + 1));
    if (!l) return nullptr;
    l->refs = 1;
    l->length = static_cast<int32_t>(n + e);
    std::memcpy(l->text, bytes, n);
    std::memcpy(l->text + n, end, e);
    l->text[n + e] = 0;
    return l;
}

// A raw line gets the CR LF that ends APRS-IS lines (a decoded one ends in
// its own CR).
AprsSharedLine* line_new(const char* text, bool raw) {
    return line_record(text, std::strlen(text), raw ? "\r\n" : "");
}

void line_release(AprsSharedLine* l) {
    if (l && --l->refs == 0) mem_free(l);
}

AprsSharedLine* queue_pop(AprsServerClient* c) {
    AprsSharedLine* l = c->queue[c->first];
    c->queue[c->first] = nullptr;
    c->first = (c->first + 1) % APRS_SERVER_QUEUE_MAX;
    c->queued--;
    return l;
}

// The feed's raw lines for direct clients, each made and stored once, in
// the order made. A client keeps the number of the next line it needs and
// sends from there in as few pieces as the lines' places allow: one, or two
// where the ring starts again. A line that does not fit before the ring's
// end goes to its start, and the end is skipped.
constexpr uint64_t RING_LINES = APRS_SERVER_RING_LINES;
constexpr uint64_t RING_BYTES = APRS_SERVER_RING_BYTES;
static_assert((RING_LINES & (RING_LINES - 1)) == 0 && (RING_BYTES & (RING_BYTES - 1)) == 0);
struct RingLine {
    uint64_t start;        // the ring's bytes written before it, skipped ends counted
    int32_t length;        // with its CR LF
    const Session* except; // the session it came from does not get it
};
struct Ring {
    uint64_t head = 0;    // the number the next line gets
    uint64_t oldest = 0;  // the oldest line still whole
    uint64_t end = 0;     // bytes written, skipped ends counted
    uint64_t guard = 0;   // no direct client needs a line older than this
    uint64_t wrap = 0;    // the latest line that went to the ring's start
    uint64_t excepts = 0; // one past the latest line some session does not get
    RingLine lines[RING_LINES];
    char text[RING_BYTES];
};
Ring s_ring;

const RingLine& ring_line(uint64_t number) {
    return s_ring.lines[number % RING_LINES];
}

const char* ring_bytes(const RingLine& l) {
    return s_ring.text + l.start % RING_BYTES;
}

// The ring's lines a client's socket would not take become its own, as
// many as its bound holds; it loses the rest.
void spill(AprsServerClient* c) {
    for (; c->ring_at < s_ring.head; c->ring_at++) {
        const RingLine& l = ring_line(c->ring_at);
        if (l.except == c->session) continue;
        bool room = c->send_count < APRS_SERVER_SEND_LINES &&
                    (c->send_count == 0 || c->send_bytes + l.length <= APRS_SERVER_SEND_BYTES);
        AprsSharedLine* own =
            room ? line_record(ring_bytes(l), static_cast<size_t>(l.length), "") : nullptr;
        if (!own) {
            c->lost++;
            continue;
        }
        c->sending[c->send_count++] = own;
        c->send_bytes += l.length;
    }
}

// The client's pieces for one call: its own lines, then the ring's from
// ring_at on (those in a row in the ring join one piece). *upto: the ring
// line after the last offered; the bytes offered.
int gather(const AprsServerClient* c, HsockPiece* pieces, int* count, uint64_t* upto) {
    *upto = c->ring_at;
    *count = 0;
    if (c->send_count == 0 && c->ring_at >= s_ring.excepts) {
        // Every line from ring_at on is for it: the bytes up to the ring's
        // end or the latest start again, then the rest.
        if (c->ring_at == s_ring.head) return 0;
        const RingLine& first = ring_line(c->ring_at);
        uint64_t stop = c->ring_at < s_ring.wrap ? s_ring.wrap : s_ring.head;
        const RingLine& last = ring_line(stop - 1);
        auto length = static_cast<int>(last.start + last.length - first.start);
        pieces[(*count)++] = HsockPiece{ring_bytes(first), length};
        if (stop < s_ring.head) {
            const RingLine& again = ring_line(stop);
            pieces[(*count)++] =
                HsockPiece{ring_bytes(again), static_cast<int>(s_ring.end - again.start)};
            length += pieces[1].length;
        }
        *upto = s_ring.head;
        return length;
    }
    int offered = 0, k = 0;
    for (; k < c->send_count && *count < HSOCK_PIECES_MAX; k++) {
        pieces[(*count)++] = HsockPiece{c->sending[k]->text, c->sending[k]->length};
        offered += c->sending[k]->length;
    }
    if (k < c->send_count) return offered;
    int own = *count;
    for (; *upto < s_ring.head; ++*upto) {
        const RingLine& l = ring_line(*upto);
        if (l.except == c->session) continue;
        const char* bytes = ring_bytes(l);
        HsockPiece* last = *count > own ? &pieces[*count - 1] : nullptr;
        if (last && static_cast<const char*>(last->data) + last->length == bytes)
            last->length += l.length;
        else if (*count < HSOCK_PIECES_MAX)
            pieces[(*count)++] = HsockPiece{bytes, l.length};
        else
            break;
        offered += l.length;
    }
    return offered;
}

// n bytes the socket took: the client's own lines and ring lines they
// cover are done. The rest of a line the socket cut goes into the
// connection's own queue (which was empty, or nothing would have been
// sent), so that anything else written to the session meanwhile follows the
// whole line instead of landing inside it.
void sent(AprsServerClient* c, int n, int offered, uint64_t upto) {
    Stream* st = &c->session->uplink;
    if (n == offered && c->send_count == 0) {
        c->ring_at = upto;
        return;
    }
    const char* rest = nullptr;
    int rest_length = 0;
    int done = 0;
    while (done < c->send_count && n > 0) {
        AprsSharedLine* l = c->sending[done++];
        if (n < l->length) {
            stream_write(st, l->text + n, l->length - n);
            rest = l->text;
        }
        n -= n < l->length ? n : l->length;
        c->send_bytes -= l->length;
        line_release(l);
    }
    c->send_count -= done;
    std::memmove(c->sending, c->sending + done,
                 sizeof c->sending[0] * static_cast<size_t>(c->send_count));
    for (; n > 0 && c->ring_at < upto; c->ring_at++) {
        const RingLine& l = ring_line(c->ring_at);
        if (l.except == c->session) continue;
        if (n < l.length) {
            rest = ring_bytes(l) + n;
            rest_length = l.length - n;
        }
        n -= n < l.length ? n : l.length;
    }
    if (rest_length > 0) stream_write(st, rest, rest_length);
    if (rest) stream_flush(st);
    // Its own lines after the last it sent are not for it.
    while (c->ring_at < upto && ring_line(c->ring_at).except == c->session)
        c->ring_at++;
}

// What a direct client has to send, after what the session wrote itself:
// its own lines, then the ring's, in as few calls as the pieces of a call
// allow. Afterwards it needs no line of the ring: what the socket did not
// take became its own (spill). False when the connection took less than all
// of them (or failed).
bool send_direct(AprsServerClient* c) {
    Stream* st = &c->session->uplink;
    if (c->send_count == 0 && c->ring_at == s_ring.head) return true;
    stream_flush(st);
    for (;;) {
        HsockPiece pieces[HSOCK_PIECES_MAX];
        int count;
        uint64_t upto;
        int offered = gather(c, pieces, &count, &upto);
        if (count == 0) {
            c->ring_at = upto; // only its own lines were left
            return true;
        }
        int n = tsock_send_pieces(st->handle, pieces, count);
        if (n > 0) {
            st->bytes_sent += static_cast<uint32_t>(n);
            sent(c, n, offered, upto);
        }
        if (n < offered) break;
        if (c->send_count == 0 && c->ring_at == s_ring.head) return true;
    }
    spill(c);
    return false;
}

// Before ring line `number` is written over, every direct client that
// still needs it sends (what its socket does not take becomes its own).
void ring_make_room(uint64_t number) {
    if (number < s_ring.guard) return;
    uint64_t low = s_ring.head;
    for (AprsServerClient* c = g_aprs_clients; c; c = list_next(c)) {
        if (!c->direct) continue;
        if (c->ring_at <= number) send_direct(c);
        if (c->ring_at < low) low = c->ring_at;
    }
    s_ring.guard = low;
}

// Clients that are not direct (a line is queued for each), and whether
// every direct client has been woken since any of them last ran its poll,
// after which it may sleep again.
int s_queued_clients;
bool s_direct_awake;

// A raw line into the ring with its CR LF; except: the session it came
// from.
void ring_add(const char* text, const Session* except) {
    size_t n = std::strlen(text);
    auto length = static_cast<uint64_t>(n) + 2;
    if (length > RING_BYTES) return;
    uint64_t start = s_ring.end;
    uint64_t at = start % RING_BYTES;
    if (at + length > RING_BYTES) start += RING_BYTES - at;
    uint64_t end = start + length;
    // The oldest lines go while the ring is full of lines or the new line
    // would write over them.
    while (s_ring.oldest < s_ring.head && (s_ring.head - s_ring.oldest >= RING_LINES ||
                                           ring_line(s_ring.oldest).start + RING_BYTES < end)) {
        ring_make_room(s_ring.oldest);
        s_ring.oldest++;
    }
    char* to = s_ring.text + start % RING_BYTES;
    std::memcpy(to, text, n);
    std::memcpy(to + n, "\r\n", 2);
    s_ring.lines[s_ring.head % RING_LINES] = RingLine{start, static_cast<int32_t>(length), except};
    if (start % RING_BYTES == 0) s_ring.wrap = s_ring.head;
    if (except) s_ring.excepts = s_ring.head + 1;
    s_ring.end = end;
    s_ring.head++;
}

// Moves waiting lines into the stream while the transport has room; flush:
// the part-filled buffer goes out too (the session's poll does that once
// per pass rather than once per line). A direct client sends at the flush.
void send_lines(AprsServerClient* c, bool flush) {
    Stream* st = &c->session->uplink;
    if (c->direct) {
        if (flush) send_direct(c);
        return;
    }
    bool sent = false;
    while (c->queued > 0 && (stream_poll(st) & SP_ROOM)) {
        AprsSharedLine* l = queue_pop(c);
        stream_write(st, l->text, l->length);
        line_release(l);
        sent = true;
    }
    if (sent && flush) stream_flush(st);
}

// A line into a client's queue (one more holder of it); a full queue
// drops it.
void queue_line(AprsServerClient* c, AprsSharedLine* l) {
    if (!l) return;
    if (c->queued >= APRS_SERVER_QUEUE_MAX) {
        c->lost++;
        return;
    }
    l->refs++;
    c->queue[(c->first + c->queued) % APRS_SERVER_QUEUE_MAX] = l;
    c->queued++;
    // A client that keeps up takes the line at once, so a burst heard in
    // one pass does not overflow the queue of a client that is not slow.
    send_lines(c, false);
    sess_wake(c->session);
}

// A decoded line for a user's terminal: what the packet carried (its
// comment, a message, a status: anyone's text) with its control characters
// in caret form, so that none works on the terminal; the decoder's own line
// end stays.
const char* visible_line(char* decoded) {
    static char shown[2 * APRS_DECODE_MAX];
    size_t n = std::strlen(decoded);
    bool line_end = n > 0 && decoded[n - 1] == '\r';
    if (line_end) decoded[n - 1] = 0;
    util_visible(decoded, shown, sizeof shown - 1, false);
    if (line_end) std::strcat(shown, "\r");
    return shown;
}

// One line to every client but the one it came from: the raw line, or in
// decode mode its readable text, decoded once for all of them. Whichever
// way the packet came (radio, APRS-IS, another client), a decoding client
// never sees it raw. Each is stored once, whatever the number of clients.
void deliver(const char* line, const Session* except) {
    if (!g_aprs_clients || !line) return;
    // Every client direct and every one awake: a line heard goes into the
    // ring, which each sends from at its poll, and wakes nobody.
    if (!except && s_queued_clients == 0 && s_direct_awake) {
        ring_add(line, nullptr);
        return;
    }
    static char decoded[APRS_DECODE_MAX];
    AprsSharedLine* raw = nullptr;
    AprsSharedLine* readable = nullptr;
    bool done = false, ringed = false;
    for (AprsServerClient* c = g_aprs_clients; c; c = list_next(c)) {
        if (c->session == except) continue;
        if (c->direct) {
            if (!ringed) ring_add(line, except);
            ringed = true;
            sess_wake(c->session);
            continue;
        }
        if (!(c->flags & APRS_CLIENT_DECODE)) {
            if (!raw) raw = line_new(line, true);
            queue_line(c, raw);
            continue;
        }
        if (!done) {
            done = true;
            if (aprs_decode_text(line, decoded, sizeof decoded) == 0) {
                int n = 0;
                decoded[0] = 0;
                util_appendf(decoded, sizeof decoded, &n, "Can't decode %s\r", line);
            }
            if (decoded[0]) readable = line_new(visible_line(decoded), false);
        }
        queue_line(c, readable);
    }
    line_release(raw);
    line_release(readable);
    if (!except && s_queued_clients == 0) s_direct_awake = true;
}

} // namespace

int aprs_service_server(Session* s) {
    AprsServerClient* c = mem_new<AprsServerClient>();
    if (!c) return -2;
    c->session = s;
    if (s->service == SV_APRS_DECODE) {
        s->service = SV_APRS;
        c->flags |= APRS_CLIENT_DECODE;
    }
    // A client of the raw feed on a host connection gets the shared lines
    // themselves: no copy of each line per client, one call per pass.
    const Stream* up = &s->uplink;
    c->direct = !(c->flags & APRS_CLIENT_DECODE) && up->ops == &g_tsock_ops &&
                !(up->mode & (SM_CRLF | SM_TELNET | SM_RAW)) &&
                tsock_send_pieces(up->handle, nullptr, 0) != TSOCK_DIRECT_NO;
    c->ring_at = s_ring.head;
    if (!c->direct) s_queued_clients++;
    s_direct_awake = false;
    list_append(&g_aprs_clients, c);
    s->app_data = c;
    s->poll_hook = aprs_server_poll;
    s->close_hook = aprs_server_close;
    sess_printf_to(s, "# Quarnel APRS Server v%s #\r\r", PROGRAM_VERSION);
    if (c->flags & APRS_CLIENT_DECODE) sess_printf_to(s, " # Use B[ye] to exit\r\r");
    return 0;
}

int aprs_server_poll(Session*, void* data) {
    AprsServerClient* c = static_cast<AprsServerClient*>(data);
    if (c->direct) s_direct_awake = false;
    if (read_lines(c) < 0) return SESS_POLL_DONE;
    send_lines(c, true);
    return SESS_POLL_KEEP;
}

void aprs_server_close(void* data) {
    AprsServerClient* c = static_cast<AprsServerClient*>(data);
    while (c->queued > 0)
        line_release(queue_pop(c));
    for (int k = 0; k < c->send_count; k++)
        line_release(c->sending[k]);
    c->send_count = 0;
    if (!c->direct) s_queued_clients--;
    list_remove(&g_aprs_clients, c);
}

void aprs_server_broadcast(const char* line) {
    deliver(line, nullptr);
}

void aprs_server_forward(Session* from, const char* line) {
    deliver(line, from);
}

const char* aprs_server_user(Session* s) {
    const AprsServerClient* c = client_of(s);
    return c && c->call[0] ? c->call : "unlogged";
}

int aprs_server_user_online(const char* call) {
    for (const AprsServerClient* c = g_aprs_clients; c; c = list_next(c))
        if (c->login != APRS_LOGIN_NONE && strcasecmp(c->call, call) == 0) return 1;
    return 0;
}

int aprs_cmd_aprs(CmdCtx& ctx, int argc, char**) {
    Session* s = ctx.caller;
    if (argc != 1 || !s) return 0;
    // The session stays what it was; only for the start does it ask for
    // the decoding service.
    uint8_t saved = s->service;
    s->service = SV_APRS_DECODE;
    int rc = s->app_data ? -1 : aprs_service_server(s);
    s->service = saved;
    if (rc < 0) {
        txt_printf(ctx.out, 16);
        return 0;
    }
    sess_set_kind(s, KD_ASRV);
    s->flags |= SF_RETURN_TO_NODE;
    return 0;
}
