// A session whose uplink hands everything written to it to a string, for
// tests of the output calls and of commands that print.
#pragma once
#include <string>

#include "base/mbuf.h"
#include "session/session.h"

namespace rt {

inline std::string g_sent;
inline int g_paclen = 256;

inline int capture_send(Mbuf* b, int) {
    g_sent.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
    mbuf_free(b);
    return 0;
}

inline int capture_status(int, int code, void* data) {
    if (code == 0 && data) static_cast<StreamStatus*>(data)->packet_length = g_paclen;
    return 0;
}

inline constexpr StreamOps CAPTURE_OPS = {nullptr,      nullptr, nullptr,
                                          capture_send, nullptr, capture_status};

// A session that collects what is written to it; text() flushes
// the uplink and returns everything sent so far.
struct CaptureSession {
    Session s{};
    explicit CaptureSession(int level = LEVEL_CONSOLE) {
        g_sent.clear();
        s.level = static_cast<uint8_t>(level);
        s.uplink.ops = &CAPTURE_OPS;
        s.colours[0] = 0x07; // normal
        s.colours[1] = 0x0C; // error
        s.colours[2] = 0x0E; // prompt
        s.colours[3] = 0x0B; // information
        s.colours[4] = 0x0F; // heading
    }
    ~CaptureSession() {
        if (s.uplink.output) mbuf_free(s.uplink.output);
        mbuf_free_chain(&s.uplink.input);
    }
    std::string text() {
        stream_flush(&s.uplink);
        return g_sent;
    }
    // The session as an output target, and the context of a command it runs.
    Out* out() { return sess_out(&s); }
    CmdCtx& ctx() {
        context = cmd_ctx_session(&s);
        return context;
    }
    CmdCtx context{};
};

} // namespace rt
