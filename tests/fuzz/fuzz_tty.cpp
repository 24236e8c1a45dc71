// Serial terminal lines: what a terminal types on a line of protocol ascii
// (or modem) collected into lines (CR ends one, a full buffer cuts one, the
// queue of lines waiting for the session bounded), the first whole line
// starting a session that reads the lines through the TTY transport and
// writes back. A terminal session is the operator's own, so here it echoes
// what it reads instead of running it; the interface sends nowhere.
//
// What the line collector promises beside the sanitizers: the line being
// collected stays inside its buffer and at most 32 lines wait.
//
// Input: [bit 0: protocol modem] records [length] bytes...; the sessions
//        run after each record
#include <cstdint>
#include <cstdlib>

#include "base/list.h"
#include "base/settings.h"
#include "link/iface.h"
#include "session/session.h"
#include "support.h"

namespace {
constexpr int k_number = 9;

int drop(Interface*, const uint8_t*, int) {
    return 0;
}

Session* tty_session() {
    for (Session* s = g_sessions; s; s = list_next(s))
        if (s->uplink.kind == SK_TTY && s->uplink.handle == k_number) return s;
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    g_cfg.max_sessions = 4;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    if (sess_pool_init() != 0) std::abort();
    Interface* i = iface_new(k_number);
    if (!i) std::abort();
    i->type = IF_LOOPBACK;
    i->protocol = static_cast<uint8_t>(in.u8() & 1 ? PR_MODEM : PR_ASCII);
    i->mtu = 256;
    if (iface_protocol_init(i) < 0) std::abort();
    i->ops.send = drop;
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        for (size_t k = 0; k < len; k++) {
            i->ops.rx_byte(i, bytes[k]);
            if (i->rxlen >= i->rxbuf_size || list_count(i->rxq) > 32) std::abort();
        }
        if (Session* s = tty_session()) s->kind = KD_ECHO;
        sess_poll_all();
    }
    for (int k = 0; k < 3; k++)
        sess_poll_all();
    sess_shutdown();
    iface_free(i);
    return 0;
}
