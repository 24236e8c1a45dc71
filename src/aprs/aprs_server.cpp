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

// The raw lines as they are made, one after the other, in a block that
// starts again when full: lines a client takes in a row were mostly made
// in a row (a burst heard in one pass), and leave for it in one piece of
// the block instead of one piece each, as a bare fan-out writes them. A
// block's lines stay as they are until it starts again under a new
// number; a line of an earlier block goes from its own copy.
constexpr int BLOCK_BYTES = 65536;
struct Block {
    uint32_t number = 1;
    int32_t used = 0;
    char text[BLOCK_BYTES];
};
Block s_block;

void block_add(AprsSharedLine* l) {
    if (l->length > BLOCK_BYTES) return;
    if (s_block.used + l->length > BLOCK_BYTES) {
        if (++s_block.number == 0) s_block.number = 1;
        s_block.used = 0;
    }
    l->block = s_block.number;
    l->block_at = s_block.used;
    std::memcpy(s_block.text + s_block.used, l->text, static_cast<size_t>(l->length));
    s_block.used += l->length;
}

// Where a line's bytes are sent from: the block while it is the one the
// line went into, else the line's own copy.
const char* line_bytes(const AprsSharedLine* l) {
    return l->block && l->block == s_block.number ? s_block.text + l->block_at : l->text;
}

// A line record; a raw line gets the CR LF that ends APRS-IS lines (a
// decoded one ends in its own CR).
AprsSharedLine* line_new(const char* text, bool raw) {
    size_t n = std::strlen(text);
    size_t end = raw ? 2 : 0;
    auto* l = static_cast<AprsSharedLine*>(mem_alloc(offsetof(AprsSharedLine, text) + n + end + 1));
    if (!l) return nullptr;
    l->refs = 1;
    l->length = static_cast<int32_t>(n + end);
    std::memcpy(l->text, text, n);
    std::memcpy(l->text + n, "\r\n", end);
    l->text[n + end] = 0;
    if (raw) block_add(l);
    return l;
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

// Waiting lines to the connection by reference, as many as it may hold.
void take_lines(AprsServerClient* c) {
    while (c->queued > 0 && c->send_count < APRS_SERVER_SEND_LINES) {
        const AprsSharedLine* l = c->queue[c->first];
        if (c->send_count > 0 && c->send_bytes + l->length > APRS_SERVER_SEND_BYTES) return;
        c->sending[c->send_count++] = queue_pop(c);
        c->send_bytes += l->length;
    }
}

// The lines handed over, after what the session wrote itself, in as few
// calls as the pieces of a call allow: false when the connection took less
// than all of them (or failed).
bool send_direct(AprsServerClient* c) {
    Stream* st = &c->session->uplink;
    if (c->send_count == 0) return true;
    stream_flush(st);
    while (c->send_count > 0) {
        // Lines that sit one after the other in the block join one piece.
        HsockPiece pieces[HSOCK_PIECES_MAX];
        int count = 0, offered = 0;
        for (int k = 0; k < c->send_count; k++) {
            const char* bytes = line_bytes(c->sending[k]);
            int length = c->sending[k]->length;
            if (count > 0 &&
                static_cast<const char*>(pieces[count - 1].data) + pieces[count - 1].length ==
                    bytes)
                pieces[count - 1].length += length;
            else if (count < HSOCK_PIECES_MAX)
                pieces[count++] = HsockPiece{bytes, length};
            else
                break;
            offered += length;
        }
        int n = tsock_send_pieces(st->handle, pieces, count);
        if (n <= 0) return false;
        st->bytes_sent += static_cast<uint32_t>(n);
        c->send_bytes -= n;
        bool took_all = n == offered;
        int done = 0;
        while (done < c->send_count && n >= c->sending[done]->length) {
            n -= c->sending[done]->length;
            line_release(c->sending[done]);
            done++;
        }
        c->send_count -= done;
        std::memmove(c->sending, c->sending + done,
                     sizeof c->sending[0] * static_cast<size_t>(c->send_count));
        if (n > 0) {
            // The socket cut a line: its rest goes into the connection's own
            // queue (which was empty, or nothing would have been sent), so
            // that anything else written to the session meanwhile follows
            // the whole line instead of landing inside it.
            AprsSharedLine* cut = c->sending[0];
            int rest = cut->length - n;
            stream_write(st, cut->text + n, rest);
            stream_flush(st);
            c->send_bytes -= rest;
            line_release(cut);
            c->send_count--;
            std::memmove(c->sending, c->sending + 1,
                         sizeof c->sending[0] * static_cast<size_t>(c->send_count));
        }
        if (!took_all) break;
    }
    return c->send_count == 0;
}

// Moves waiting lines into the stream while the transport has room; flush:
// the part-filled buffer goes out too (the session's poll does that once
// per pass rather than once per line). A direct client's lines are sent
// when they fill what the connection may hold, and at the flush.
void send_lines(AprsServerClient* c, bool flush) {
    Stream* st = &c->session->uplink;
    if (c->direct) {
        take_lines(c);
        // Lines left waiting: the connection holds all it may.
        while ((flush || c->queued > 0) && c->send_count > 0 && send_direct(c)) {
            take_lines(c);
            if (c->queued == 0 && !flush) break;
        }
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
    // A direct client with nothing waiting and room among the lines handed
    // over takes it there at once, as the queue would pass it on.
    if (c->direct && c->queued == 0 && c->send_count < APRS_SERVER_SEND_LINES &&
        (c->send_count == 0 || c->send_bytes + l->length <= APRS_SERVER_SEND_BYTES)) {
        l->refs++;
        c->sending[c->send_count++] = l;
        c->send_bytes += l->length;
        sess_wake(c->session);
        return;
    }
    if (c->queued >= APRS_SERVER_QUEUE_MAX) return;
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
    static char decoded[APRS_DECODE_MAX];
    AprsSharedLine* raw = nullptr;
    AprsSharedLine* readable = nullptr;
    bool done = false;
    for (AprsServerClient* c = g_aprs_clients; c; c = list_next(c)) {
        if (c->session == except) continue;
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
    list_remove(&g_aprs_clients, c);
}

void aprs_server_queue(AprsServerClient* c, const char* text) {
    if (!c || !text || c->queued >= APRS_SERVER_QUEUE_MAX) return;
    AprsSharedLine* l = line_new(text, !(c->flags & APRS_CLIENT_DECODE));
    queue_line(c, l);
    line_release(l);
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
