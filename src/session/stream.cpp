// Streams: one side of a session's byte stream, reaching its transport only
// through the kind's operations. Output collects in a buffer of the
// transport's packet length; input arrives as buffers fetched on demand.
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "ip/tcp.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "net/net.h"
#include "session/rhp.h"
#include "session/session.h"
#include "session/telnet.h"

// The rows filled here are always there; NET/ROM circuits, the host-mode
// TNCs and modem programs (a layer this one does not see), the console and
// the web terminal register theirs at start-up. Filled before any code runs
// (constinit), so a registration made while statics are built holds.
constinit const StreamOps* g_stream_ops[SK_COUNT] = {
    nullptr,           // CON
    &g_tty_stream_ops, // TTY
    &g_l2_stream_ops,  // L2
    nullptr,           // L4
    &g_tsock_ops,      // TCP
    nullptr,           // HST: no host streams in this node
    &g_rhp_stream_ops, // RHP
    nullptr,           // DED
    nullptr,           // TRM
    nullptr,           // TNC
    nullptr,           // ARD
    &g_tcp_own_ops,    // ITCP
};

void stream_register_ops(int kind, const StreamOps* ops) {
    if (kind >= 0 && kind < SK_COUNT) g_stream_ops[kind] = ops;
}

const char* stream_kind_name(int kind) {
    static constexpr const char* NAMES[SK_COUNT] = {"CON", "TTY", "L2",  "L4",  "TCP", "HST",
                                                    "RHP", "DED", "TRM", "TNC", "ARD", "TCP"};
    return kind >= 0 && kind < SK_COUNT ? NAMES[kind] : "?";
}

static void drop_buffers(Stream* s) {
    mbuf_free_chain(&s->input);
    if (s->output) mbuf_free(s->output);
    s->output = nullptr;
    mbuf_free_chain(&s->held);
    s->held_tail = nullptr;
    s->held_bytes = 0;
}

int stream_open(Stream* s, int kind, int handle, const char* name, int mode) {
    if (!s || kind < 0 || kind >= SK_COUNT || !g_stream_ops[kind]) return -1;
    drop_buffers(s);
    memset(s, 0, sizeof *s);
    s->kind = static_cast<uint8_t>(kind);
    s->handle = handle;
    s->ops = g_stream_ops[kind];
    if (mode == 1)
        s->mode = SM_CRLF;
    else if (mode == 2)
        s->mode = SM_CRLF | SM_TELNET;
    else if (mode == 4)
        s->mode = SM_RAW;
    // A raw AX.25 stream passes whole frames with their PID byte.
    if (mode == 4 && kind == SK_L2) l2_link_claim(handle);
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    return 0;
}

void stream_close(Stream* s) {
    if (!s) return;
    drop_buffers(s);
    if (stream_is_tcp(s->kind) && s->ops && s->ops->close) s->ops->close(s->handle);
    memset(s, 0, sizeof *s);
}

void stream_detach(Stream* s) {
    if (!s) return;
    drop_buffers(s);
    s->ops = nullptr;
    s->handle = -1;
}

int stream_disconnect(Stream* s) {
    if (!s || !s->ops || !s->ops->close) return -1;
    if (s->kind == SK_TTY) stream_puts("\r*** Disconnected\r", s);
    stream_flush(s);
    return s->ops->close(s->handle);
}

void stream_hang_up(Stream* s) {
    if (!s || !s->ops) return;
    stream_disconnect(s);
    stream_close(s);
}

Mbuf* stream_recv(Stream* s) {
    if (!s || !s->ops || !s->ops->recv) return nullptr;
    return s->ops->recv(s->handle);
}

// Offers b to the transport: true when it took it all. A transport that
// took only a part leaves the rest in b.
static bool transport_takes(Stream* s, Mbuf* b) {
    int count = b->count;
    bool taken = s->ops->send(b, s->handle) >= 0;
    int went = taken ? count : count - b->count;
    if (went > 0) s->bytes_sent += static_cast<uint32_t>(went);
    return taken;
}

// Gives the transport what the stream keeps, oldest first, while it takes
// it: true when nothing is kept any more.
static bool send_held(Stream* s) {
    while (s->held) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&s->held));
        int count = b->count;
        if (!transport_takes(s, b)) {
            s->held_bytes -= count - b->count;
            list_push_front(&s->held, b);
            return false;
        }
        s->held_bytes -= count;
    }
    s->held_tail = nullptr;
    return true;
}

// A transport that refused output keeps its connection: what it refused
// waits for room instead of being lost.
static bool may_hold(Stream* s) {
    if (!s->ops->poll) return false;
    int word = s->ops->poll(s->handle);
    int ls = poll_link_state(word);
    return !(word & SP_GONE) && (ls == LS_CONNECTING || ls == LS_CONNECTED ||
                                 ls == LS_MANY_RETRIES || ls == LS_FAR_CLOSED);
}

// Keeps b behind what is kept already. On a TCP byte stream a buffer joins
// the room left in the last one kept, so that many short flushes (a line
// each) keep no more memory than their bytes.
static int hold(Stream* s, Mbuf* b) {
    if (s->held_bytes + b->count > STREAM_HOLD_MAX) return -1;
    s->held_bytes += b->count;
    Mbuf* last = s->held_tail;
    if (last && stream_is_tcp(s->kind)) {
        int room = last->size - static_cast<int>(last->data - mbuf_inline(last)) - last->count;
        if (room >= b->count) {
            memcpy(last->data + last->count, b->data, static_cast<size_t>(b->count));
            last->count += b->count;
            mbuf_free(b);
            return 0;
        }
    }
    list_append(&s->held, b);
    s->held_tail = b;
    return 0;
}

int stream_send(Mbuf* b, Stream* s) {
    if (!b || !s || !s->ops || !s->ops->send) return -1;
    // Nothing overtakes what is kept.
    if (send_held(s) && transport_takes(s, b)) return 0;
    if (!s->held && !may_hold(s)) return -1;
    return hold(s, b);
}

int stream_poll(Stream* s) {
    if (!s || !s->ops || !s->ops->poll) return 0;
    bool kept = !send_held(s);
    int word = s->ops->poll(s->handle);
    return kept ? word & ~(SP_ROOM | SP_IDLE) : word;
}

uint32_t stream_bytes_written(const Stream* s) {
    if (!s) return 0;
    uint32_t n = s->bytes_sent + static_cast<uint32_t>(s->held_bytes);
    return s->output ? n + static_cast<uint32_t>(s->output->count) : n;
}

int stream_status(Stream* s, int code, void* data) {
    if (!s || !s->ops || !s->ops->status) return 0;
    int rc = s->ops->status(s->handle, code, data);
    // What the stream keeps is output the transport has yet to take.
    if (code == STATUS_GET && data && s->held)
        static_cast<StreamStatus*>(data)->flags &= ~(SS_ROOM | SS_IDLE);
    return rc;
}

int stream_tcp_open(Out* os, const void* far, const void* local, int* kind) {
    *kind = tcp_stack_for(far, local);
    const StreamOps* ops = g_stream_ops[*kind];
    return ops && ops->open ? ops->open(os, 0, far, local, 0) : -1;
}

uint32_t stream_tcp_addr(Stream* s, bool remote, uint16_t* port) {
    StreamIpv4 ip{};
    if (!s || !stream_is_tcp(s->kind) ||
        stream_status(s, remote ? STATUS_REMOTE_IP : STATUS_LOCAL_IP, &ip) < 0)
        ip = StreamIpv4{};
    if (port) *port = ip.port;
    return ip.addr;
}

bool stream_failed(Stream* s) {
    return s && stream_is_tcp(s->kind) && stream_status(s, STATUS_FAILED, nullptr) > 0;
}

int stream_port(Stream* s) {
    if (!s || !s->ops || !s->ops->status) return -1;
    StreamStatus st{};
    st.without_local = true;
    if (s->ops->status(s->handle, STATUS_GET, &st) < 0) return -1;
    return st.port;
}

// A fresh packet-length query for every new buffer: the transport's value
// may change while the stream lives.
static int packet_length(Stream* s) {
    if (!s->ops->status) return STREAM_DEFAULT_PACLEN;
    StreamStatus st{};
    st.without_local = true;
    if (s->ops->status(s->handle, STATUS_GET, &st) < 0) return -1;
    return st.packet_length > 0 ? st.packet_length : STREAM_DEFAULT_PACLEN;
}

// Makes sure the output buffer has room for n bytes: a buffer with less room
// is sent first (a failed send keeps it and refuses), a missing one is made.
static int reserve(Stream* s, int n) {
    if (s->output && s->output->size - s->output->count < n) {
        if (stream_send(s->output, s) < 0) return -1;
        s->output = nullptr;
    }
    if (!s->output) {
        int len = packet_length(s);
        if (len <= 0) return -1;
        s->output = mbuf_alloc(len < n ? n : len);
        if (!s->output) return -1;
    }
    return 0;
}

int stream_put_byte(int ch, Stream* s) {
    if (!s || !s->ops) return -1;
    if (reserve(s, 1) < 0) return -1;
    s->output->data[s->output->count++] = static_cast<uint8_t>(ch);
    return ch & 0xFF;
}

int stream_put_run(const uint8_t* bytes, int n, Stream* s) {
    if (!s || !s->ops || !bytes || n <= 0) return -1;
    if (reserve(s, n) < 0) return -1;
    memcpy(s->output->data + s->output->count, bytes, static_cast<size_t>(n));
    s->output->count += n;
    return bytes[0];
}

int stream_put_pair(int a, int b, Stream* s) {
    const uint8_t pair[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    return stream_put_run(pair, 2, s);
}

int stream_putc(int ch, Stream* s) {
    if (!s || !s->ops || (s->mode & SM_RAW)) return -1;
    ch &= 0xFF;
    int rc;
    if ((s->mode & SM_TELNET) && ch == 255)
        rc = stream_put_pair(255, 255, s);
    else if (ch == '\r' && (s->mode & SM_CRLF))
        rc = stream_put_pair('\r', '\n', s);
    else
        rc = stream_put_byte(ch, s);
    return rc < 0 ? -1 : ch;
}

int stream_puts(const char* text, Stream* s) {
    if (!text) return 0;
    int rc = 0;
    while (*text && rc >= 0)
        rc = stream_putc(static_cast<unsigned char>(*text++), s);
    return rc;
}

// Bytes that go out as they are, into the room of the output buffer and of
// the ones after it: the same buffers, cut at the same places, as putting
// them one at a time, at the cost of a copy per buffer.
static int put_plain(Stream* s, const uint8_t* p, int n) {
    while (n > 0) {
        if (reserve(s, 1) < 0) return -1;
        int room = s->output->size - s->output->count;
        int k = room < n ? room : n;
        memcpy(s->output->data + s->output->count, p, static_cast<size_t>(k));
        s->output->count += k;
        p += k;
        n -= k;
    }
    return 0;
}

int stream_write(Stream* s, const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || length <= 0) return 0;
    if (!s || !s->ops || (s->mode & SM_RAW)) return -1;
    // Runs between the bytes the stream's mode turns into pairs.
    bool crlf = (s->mode & SM_CRLF) != 0, telnet = (s->mode & SM_TELNET) != 0;
    int i = 0;
    while (i < length) {
        int run = i;
        while (run < length && !((crlf && p[run] == '\r') || (telnet && p[run] == 255)))
            run++;
        if (run > i && put_plain(s, p + i, run - i) < 0) return -1;
        if (run == length) break;
        if (stream_putc(p[run], s) < 0) return -1;
        i = run + 1;
    }
    return p[length - 1];
}

int stream_flush(Stream* s) {
    if (!s) return 0;
    if (!s->output || s->output->count == 0) {
        if (s->held && s->ops && s->ops->send) send_held(s);
        return 0;
    }
    int rc = stream_send(s->output, s);
    if (rc >= 0) s->output = nullptr;
    return rc;
}

// Buffers a TCP client's stream takes in one pass of the session machine.
// Whatever the client sends (an endless run of telnet options, a request
// at full speed), its readers get this much and the pass goes on to the
// others; the rest stays in the socket, which is still ready at the next
// pass. A flooding client slows only itself.
constexpr int STREAM_FETCHES_PER_PASS = 8;

// Fetches one buffer from the transport into the input list.
static bool fetch(Stream* s) {
    if (!s->ops->recv) return false;
    if (stream_is_tcp(s->kind)) {
        if (s->fetch_pass != g_sess_pass) {
            s->fetch_pass = g_sess_pass;
            s->fetches = 0;
        }
        if (s->fetches >= STREAM_FETCHES_PER_PASS) return false;
        s->fetches++;
    }
    Mbuf* b = s->ops->recv(s->handle);
    if (!b) return false;
    s->bytes_received += static_cast<uint32_t>(b->count);
    list_append(&s->input, b);
    return true;
}

// The first input buffer that holds something, read from the transport
// when none does; null when nothing is waiting.
static Mbuf* input_head(Stream* s) {
    for (;;) {
        while (s->input && s->input->count <= 0)
            mbuf_free(static_cast<Mbuf*>(list_pop(&s->input)));
        if (s->input) return s->input;
        if (!fetch(s)) return nullptr;
    }
}

int stream_get_byte(Stream* s) {
    if (!s || !s->ops) return -1;
    Mbuf* b = input_head(s);
    if (!b) return -1;
    int ch = *b->data++;
    b->count--;
    return ch;
}

int stream_getc(Stream* s) {
    if (!s || !s->ops || (s->mode & SM_RAW)) return -1;
    int ch = (s->mode & SM_TELNET) ? telnet_getc(s) : stream_get_byte(s);
    // Whoever took a CR off a TCP stream (the line reader, the "/X"
    // detector, the relay), the LF behind it ends no second line. A NUL
    // (CR NUL) is ignored by every reader and leaves the mark.
    if (ch > 0) s->after_cr = stream_is_tcp(s->kind) && ch == '\r';
    return ch;
}

bool stream_input_pending(Stream* s) {
    if (!s || !s->ops) return false;
    for (Mbuf* b = s->input; b; b = list_next(b))
        if (b->count > 0) return true;
    return fetch(s);
}

bool stream_pump(Stream* src, Stream* dst) {
    if (!src || !dst || !src->ops || !dst->ops) return false;
    bool moved = false;
    while (stream_poll(dst) & SP_ROOM) {
        Mbuf* b = static_cast<Mbuf*>(list_pop(&src->input));
        if (!b) {
            b = stream_recv(src);
            if (!b) break;
            src->bytes_received += static_cast<uint32_t>(b->count);
        }
        if (stream_send(b, dst) < 0) {
            list_push_front(&src->input, b); // offered again next time
            break;
        }
        moved = true;
    }
    return moved;
}

int stream_quiet_room(const Stream* s) {
    if (!s || !s->ops || !s->output) return 0;
    int room = s->output->size - s->output->count;
    return (s->mode & (SM_CRLF | SM_TELNET)) ? room / 2 : room;
}

int stream_take_run(Stream* s, const uint8_t** data, int maximum) {
    if (!s || !s->ops || !data || maximum <= 0 || (s->mode & (SM_RAW | SM_TELNET))) return 0;
    Mbuf* b = input_head(s);
    if (!b) return 0;
    int n = b->count < maximum ? b->count : maximum;
    *data = b->data;
    b->data += n;
    b->count -= n;
    // As stream_getc leaves it after the run's last byte.
    uint8_t last = (*data)[n - 1];
    if (last > 0) s->after_cr = stream_is_tcp(s->kind) && last == '\r';
    return n;
}

int stream_take_text_run(Stream* s, const uint8_t** data, int maximum) {
    if (!s || !s->ops || !data || maximum <= 0 || (s->mode & SM_RAW)) return 0;
    bool telnet = (s->mode & SM_TELNET) != 0;
    if (telnet && (s->tn_flooded || s->telnet_state != TNS_DATA)) return 0;
    Mbuf* b = input_head(s);
    if (!b) return 0;
    int limit = b->count < maximum ? b->count : maximum;
    int n = 0;
    // Bytes no telnet command, line end or NUL begins with: each would be
    // read as itself, and read as itself it leaves no mark behind.
    while (n < limit) {
        uint8_t c = b->data[n];
        if (c == 0xFF || c == '\r' || c == '\n' || c == 0) break;
        n++;
    }
    if (n == 0) return 0;
    *data = b->data;
    b->data += n;
    b->count -= n;
    // As stream_getc leaves it after the run's last byte.
    if (telnet) {
        s->last_in = (*data)[n - 1];
        s->tn_neg_bytes = 0;
    }
    s->after_cr = 0;
    return n;
}

int stream_gets(Stream* s, char* buffer, int32_t* position) {
    if (!s || !buffer || !position) return -1;
    int32_t pos = *position;
    if (pos < 0 || pos >= STREAM_LINE_MAX) pos = 0;
    bool tcp = stream_is_tcp(s->kind);
    for (;;) {
        bool after_cr = s->after_cr;
        int ch = stream_getc(s);
        if (ch < 0) {
            *position = pos;
            return -1;
        }
        if (ch == 0) continue;
        // LF ends a line only on TCP, and there a CR LF pair is one end.
        if (ch == '\n' && (!tcp || after_cr)) continue;
        if (ch == 8) {
            if (pos > 0) pos--;
            continue;
        }
        if (ch == '\r' || ch == '\n') {
            buffer[pos] = 0;
            *position = 0;
            return pos;
        }
        buffer[pos++] = static_cast<char>(ch);
        if (pos == STREAM_LINE_MAX) {
            buffer[pos] = 0;
            *position = 0;
            return STREAM_LINE_MAX;
        }
    }
}
