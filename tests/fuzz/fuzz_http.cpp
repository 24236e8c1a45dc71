// The web server's request machine: a client's bytes, in the pieces the
// transport hands over, through the request line, the headers, the body,
// the access decision, the REST dispatch, the pages and the file server,
// from a public address (protected resources answer 401) or from a NET/ROM
// caller (authorised as a user). A second mode upgrades to the dashboard's
// WebSocket first and then feeds the frame reader. Every session ends and
// is freed within the input.
//
// Inputs that name the command page, the web terminal or chat, a proxy
// target ("://", CONNECT) or another node's pages ("/node") are skipped:
// they run node commands or open outgoing connections.
//
// Input: [bits 0..1: 0 public TCP, 1 NET/ROM caller, 2 WebSocket from
//         loopback] records [length] bytes..., each one piece of the stream
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/runtime.h"
#include "base/settings.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"
#include "web/web.h"
#include "web/ws.h"

namespace {
FakeTransport* s_tcp;
FakeTransport* s_l4;

bool contains_nocase(const uint8_t* data, size_t size, const char* word) {
    size_t n = std::strlen(word);
    for (size_t k = 0; k + n <= size; k++)
        if (strncasecmp(reinterpret_cast<const char*>(data + k), word, n) == 0) return true;
    return false;
}

bool leaves_the_node(const uint8_t* data, size_t size) {
    for (const char* word : {"exec", "trm", "term", "chtio", "chat", "://", "connect", "/node"})
        if (contains_nocase(data, size, word)) return true;
    return false;
}

const char k_upgrade[] =
    "GET /ws/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    s_l4 = new FakeTransport(SK_L4);
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    if (sess_pool_init() != 0) std::abort();
    fuzz::InScratchDir here;
    web_init();
    g_configured = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (leaves_the_node(data, size)) return 0;
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int mode = in.u8() % 3;
    int kind = mode == 1 ? SK_L4 : SK_TCP;
    int h = FakeTransport::add(mode == 0   ? "192.0.2.2:40000"
                               : mode == 1 ? "Q3XYZ-2"
                                           : "127.0.0.1:40000");
    if (mode != 1) FakeTransport::conns[h].remote_ip = mode == 0 ? 0xC0000202u : 0x7F000001u;
    if (mode == 2) FakeTransport::conns[h].input.emplace_back(k_upgrade, sizeof k_upgrade - 1);
    Session* s = sess_create(SV_HTTP, kind, h);
    if (!s) std::abort();
    int number = s->number;
    if (mode == 2) {
        for (int k = 0; k < 3; k++)
            sess_poll_all();
        if (std::strncmp(FakeTransport::conns[h].sent.c_str(), "HTTP/1.1 101 ", 13) != 0)
            std::abort();
    }
    while (!in.empty() && sess_find(number) == s) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
        sess_poll_all();
        FakeTransport::conns[h].sent.clear();
    }
    // The client goes away: whatever the session waits for, it ends.
    FakeTransport::conns[h].link_state = LS_NONE;
    for (int k = 0; k < 20 && sess_find(number) == s; k++)
        sess_poll_all();
    if (sess_find(number) == s) sess_close(s);
    for (int k = 0; k < 3; k++)
        sess_poll_all();
    return 0;
}
