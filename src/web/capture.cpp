#include "web/capture.h"

#include <cstring>

#include "base/mbuf.h"
#include "base/output.h"
#include "session/command.h"

namespace {
char s_text[CAPTURE_MAX + 1];
int s_len;
// Runs of the text that are the node's own markup, in order. A run is
// recorded apart from the text, so nothing printed can pass for one.
constexpr int MARKUP_RUNS_MAX = 1024;
struct MarkupRun {
    int start, length;
};
MarkupRun s_runs[MARKUP_RUNS_MAX];
int s_run_count;

int cap_close(int) {
    return 0;
}
Mbuf* cap_recv(int) {
    return nullptr;
}
int cap_send(Mbuf* b, int) {
    int n = b->count;
    if (n > CAPTURE_MAX - s_len) n = CAPTURE_MAX - s_len;
    if (n > 0) {
        std::memcpy(s_text + s_len, b->data, static_cast<size_t>(n));
        s_len += n;
        s_text[s_len] = 0;
    }
    mbuf_free(b);
    return 0;
}
int cap_poll(int) {
    return make_poll_word(LS_CONNECTED, SP_ROOM | SP_IDLE);
}
int cap_status(int, int code, void* data) {
    if (code != STATUS_GET) return 0;
    if (data) {
        StreamStatus* st = static_cast<StreamStatus*>(data);
        *st = StreamStatus{};
        st->kind = SK_TRM;
        st->port = -1;
        st->packet_length = 1024;
        st->flags = SS_ROOM | SS_IDLE;
    }
    return LS_CONNECTED;
}
const StreamOps k_capture_ops = {nullptr, cap_close, cap_recv, cap_send, cap_poll, cap_status};
} // namespace

void capture_begin(OutputCapture* c, Session* s) {
    c->session = s;
    s_len = 0;
    s_text[0] = 0;
    s_run_count = 0;
    stream_flush(&s->uplink);
    c->saved = s->uplink;
    Stream& u = s->uplink;
    u.ops = &k_capture_ops;
    u.handle = 0;
    u.input = nullptr;
    u.output = nullptr;
    u.mode = 0;
}

void capture_end(OutputCapture* c) {
    Stream& u = c->session->uplink;
    stream_flush(&u);
    if (u.output) mbuf_free(u.output);
    mbuf_free_chain(&u.input);
    uint32_t sent = u.bytes_sent - c->saved.bytes_sent;
    u = c->saved;
    (void)sent;
}

const char* capture_text() {
    return s_text;
}

int capture_length() {
    return s_len;
}

bool capture_markup(Session* s, const char* html) {
    if (!s || s->uplink.ops != &k_capture_ops || s_run_count >= MARKUP_RUNS_MAX) return false;
    // What was printed before the markup goes into the text first.
    stream_flush(&s->uplink);
    int n = static_cast<int>(std::strlen(html));
    if (n == 0 || n > CAPTURE_MAX - s_len) return false;
    std::memcpy(s_text + s_len, html, static_cast<size_t>(n));
    s_runs[s_run_count++] = {s_len, n};
    s_len += n;
    s_text[s_len] = 0;
    return true;
}

int capture_markup_next(int from, int* start) {
    for (int i = 0; i < s_run_count; i++)
        if (s_runs[i].start >= from) {
            *start = s_runs[i].start;
            return s_runs[i].length;
        }
    return 0;
}

const char* capture_command(Session* s, const char* line, int* length) {
    OutputCapture c{};
    capture_begin(&c, s);
    char work[CMD_LINE_MAX + 1];
    std::strncpy(work, line, sizeof work - 1);
    work[sizeof work - 1] = 0;
    cmd_process_line(s, work);
    capture_end(&c);
    if (length) *length = s_len;
    return s_text;
}
