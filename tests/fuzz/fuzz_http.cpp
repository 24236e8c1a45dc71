// The web server's request machine on one connection from its first byte to
// its close: request lines, headers and bodies, the access decision, REST
// dispatch, pages and files, and a WebSocket upgrade with the frames behind
// it, over the scripted transport of the session tests. Checked beside the
// sanitizers: once the client's connection has gone, the session ends
// within a few passes.
//
// Input: [b0] bytes...: bit 7 of b0 picks the client's address (loopback
// or a public one), bits 0..6 plus one are the size of the pieces the
// bytes arrive in (1..128); the rest is what the client sends.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/runtime.h"
#include "base/settings.h"
#include "net/net.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"
#include "web/html.h"
#include "web/web.h"

namespace {
FakeTransport* s_tcp;

const char* const k_config = FUZZ_NODE "HTTPPORT 0\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    fuzz::InScratchDir here;
    fuzz::configure(k_config);
    s_tcp = new FakeTransport(SK_TCP); // kept for the life of the process
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    if (sess_pool_init() != 0) std::abort();
    web_init();
    g_configured = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::InScratchDir here;
    ip_ban_clear();
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    const bool outside = data[0] & 0x80;
    const size_t piece = (data[0] & 0x7F) + 1u;
    int h = FakeTransport::add(outside ? "192.0.2.7:5000" : "127.0.0.1:40000");
    for (size_t at = 1; at < size; at += piece)
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(data + at),
                                                   size - at < piece ? size - at : piece);
    Session* s = sess_create(SV_HTTP, SK_TCP, h);
    if (!s) std::abort(); // the pool is empty between inputs
    const int number = s->number;
    for (int pass = 0; pass < 100 && sess_find(number) == s && s->kind != KD_DEAD; pass++)
        sess_poll_all();
    // The client hangs up; whatever the session still holds is let go.
    FakeTransport::conns[h].link_state = LS_NONE;
    if (sess_find(number) == s) sess_close(s);
    for (int pass = 0; pass < 4; pass++)
        sess_poll_all();
    if (sess_find(number) == s && s->kind != KD_DEAD) std::abort(); // it outlived its connection
    form_vars_clear();
    g_cur_session = nullptr;
    return 0;
}
