// The session layer's side of the output calls: characters go onto the
// session's uplink stream, colour classes map through the session's colour
// table, and what the watched session shows or reads is echoed on the
// console.
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "session/session.h"

namespace {
// Output to a sleeping session (a message, a monitor line) wakes it, so the
// pass that follows sends it.
// While a long text is still to go, output waits behind it.
int put(Session* s, int ch) {
    sess_wake(s);
    uint8_t c = static_cast<uint8_t>(ch);
    bool refused = false;
    if (sess_feed_divert(s, &c, 1, &refused)) return refused ? -1 : c;
    return stream_putc(ch, &s->uplink);
}
int write(Session* s, const void* data, int length) {
    sess_wake(s);
    bool refused = false;
    if (length > 0 && sess_feed_divert(s, data, length, &refused))
        return refused ? -1 : static_cast<const uint8_t*>(data)[length - 1];
    return stream_write(&s->uplink, data, length);
}
int get(Session* s) { return stream_getc(&s->uplink); }
void flush(Session* s) {
    sess_wake(s);
    stream_flush(&s->uplink);
}
bool ansi(const Session* s) { return (s->flags & SF_ANSI) != 0; }
int language(const Session* s) { return s->language; }
void touch(Session* s) { s->last_activity = static_cast<int32_t>(g_node_time); }
// Only the session the console watches is copied there.
void echo(Session* s, const char* data, int length) {
    if (s != g_watched_session) return;
    for (int i = 0; i < length; i++)
        sess_console_echo(static_cast<unsigned char>(data[i]));
}

int level(const Session* s) { return s->level; }

constexpr OutputSink SINK{put,
                          write,
                          get,
                          flush,
                          ansi,
                          sess_colour,
                          language,
                          touch,
                          echo,
                          level,
                          sess_user_call_of,
                          sess_out,
                          sess_feed_add};
} // namespace

void sess_output_install() { g_output_sink = &SINK; }

void sess_app_data_free(Session* s) {
    if (!s) return;
    mem_free(s->app_data);
    s->app_data = nullptr;
}

Out* sess_out(Session* s) {
    static Out none;
    if (!s) {
        none = Out{};
        return &none;
    }
    // A plain session target until its owner makes it another kind (the
    // web terminal's, or a buffer while a page captures a command).
    if (!s->out.ops) s->out = out_session(s);
    return &s->out;
}

CmdCtx cmd_ctx_session(Session* s) {
    if (!s) return cmd_ctx_file(sess_out(nullptr));
    // A page shows the output: a request's command, or the web terminal.
    bool web = s->kind == KD_HTTP || s->uplink.kind == SK_TRM;
    return CmdCtx{sess_out(s), 1u << (s->level & 0x1F), s->level, s->number, nullptr, web, s,
                  nullptr};
}
