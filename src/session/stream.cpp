// Streams: one side of a session's byte stream, reaching its transport only
// through the kind's operations.
#include <cstdio>
#include <cstring>

#include "core/mbuf.h"
#include "session/session.h"

static void drop_buffers(Stream* s) {
    mbuf_free_chain(&s->input);
    if (s->output) mbuf_free(s->output);
    s->output = nullptr;
}

// The operations of each transport kind are registered by the transports;
// until a transport exists its kind has none.
const StreamOps* g_stream_ops[SK_COUNT];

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
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    return 0;
}

void stream_close(Stream* s) {
    if (!s) return;
    drop_buffers(s);
    if (s->kind == SK_TCP && s->ops && s->ops->close) s->ops->close(s->handle);
    memset(s, 0, sizeof *s);
}

int stream_send(Mbuf* b, Stream* s) {
    if (!b || !s || !s->ops || !s->ops->send) return -1;
    int count = b->count;
    int rc = s->ops->send(b, s->handle);
    if (rc >= 0) s->bytes_sent += static_cast<uint32_t>(count);
    return rc;
}

static int packet_length(Stream* s) {
    if (!s->ops->status) return STREAM_DEFAULT_PACLEN;
    StreamStatus st{};
    if (s->ops->status(s->handle, 0, &st) < 0) return -1;
    return st.packet_length > 0 ? st.packet_length : STREAM_DEFAULT_PACLEN;
}

// The byte writer: a full buffer goes out when the next byte arrives.
static int put_byte(int ch, Stream* s) {
    if (s->output && s->output->count >= s->output->size) {
        if (stream_send(s->output, s) < 0) return -1;
        s->output = nullptr;
    }
    if (!s->output) {
        int len = packet_length(s);
        if (len <= 0) return -1;
        s->output = mbuf_alloc(len);
        if (!s->output) return -1;
    }
    s->output->data[s->output->count++] = static_cast<uint8_t>(ch);
    return ch & 0xFF;
}

int stream_putc(int ch, Stream* s) {
    if (!s || !s->ops || (s->mode & SM_RAW)) return -1;
    ch &= 0xFF;
    if ((s->mode & SM_TELNET) && ch == 255 && put_byte(255, s) < 0) return -1;
    if (put_byte(ch, s) < 0) return -1;
    if (ch == '\r' && (s->mode & SM_CRLF) && put_byte('\n', s) < 0) return -1;
    return ch;
}

int stream_puts(const char* text, Stream* s) {
    if (!text) return 0;
    int rc = 0;
    while (*text && rc >= 0)
        rc = stream_putc(static_cast<unsigned char>(*text++), s);
    return rc;
}

int stream_write(Stream* s, const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int rc = 0;
    for (int i = 0; p && i < length && rc >= 0; i++)
        rc = stream_putc(p[i], s);
    return rc;
}

int stream_flush(Stream* s) {
    if (!s || !s->output || s->output->count == 0) return 0;
    int rc = stream_send(s->output, s);
    if (rc >= 0) s->output = nullptr;
    return rc;
}

int stream_getc(Stream* s) {
    if (!s || !s->ops || (s->mode & SM_RAW)) return -1;
    while (!s->input || s->input->count <= 0) {
        if (s->input) {
            mbuf_free(static_cast<Mbuf*>(list_pop(&s->input)));
            continue;
        }
        if (!s->ops->recv) return -1;
        Mbuf* b = s->ops->recv(s->handle);
        if (!b) return -1;
        s->bytes_received += static_cast<uint32_t>(b->count);
        list_append(&s->input, b);
    }
    Mbuf* b = s->input;
    int ch = *b->data++;
    b->count--;
    return ch;
}
