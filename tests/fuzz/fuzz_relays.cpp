// What passes between a user and what the node connects them to: TELNET and
// TTYLINK downlinks (the node relays both ways, a "/X" line ends the relay),
// the FINGER client reading a host's answer, the ttylink and finger services
// answering a caller, TALK between two users, and the callsign proxies'
// configuration lines. The user's bytes and the far end's come from the
// input in any order; the far end is a scripted transport, so nothing leaves
// the process.
//
// What the relays promise beside the sanitizers: TALK shows the other
// user's text with its control characters made visible.
//
// The user gives the relay's command as a sysop but types as a user: a "/X"
// brings the user back to the shell, and a sysop's shell would run the
// input's lines as operating-system commands ("!", SHELL) and node-wide
// commands whose effects outlive the input, so that one input's outcome
// would hang on what earlier inputs left running (the shell target covers
// the shell's rows, keeping out those that leave the process).
//
// Input: [what, modulo 7: 0 telnet, 1 ttylink, 2 finger client, 3 ttylink
//        service, 4 finger service, 5 talk, 6 proxy lines] records
//        [bit 0: from the far end (talk: the partner)] [length] bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "session/command.h"
#include "session/proxy.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;

Session* user_at_shell(int h, const char* call, int level) {
    Session* s = sess_create(SV_TELN, SK_TCP, h);
    if (!s) {
        std::fprintf(stderr, "fuzz_relays: no session for %s (%d live)\n", call, g_sess_live_count);
        std::abort();
    }
    s->kind = KD_CMD;
    s->level = static_cast<uint8_t>(level);
    s->flags &= ~SF_ANSI; // no colour sequences of the node's own
    std::snprintf(s->uplink.name, sizeof s->uplink.name, "%s", call);
    return s;
}

void run_line(Session* s, const char* text) {
    char line[CMD_LINE_MAX];
    std::snprintf(line, sizeof line, "%s", text);
    cmd_process_line(s, line);
}

void proxy_lines(fuzz::Input& in) {
    while (!in.empty()) {
        in.u8();
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        std::string text(reinterpret_cast<const char*>(bytes), len);
        proxy_config_line(text.c_str());
    }
    proxy_register_all();
    proxy_print_list(fuzz::start_output_sink());
    proxy_free_all();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    if (sess_pool_init() != 0) {
        std::fprintf(stderr, "fuzz_relays: no session pool\n");
        std::abort();
    }
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int what = in.u8() % 7;
    if (what == 6) {
        proxy_lines(in);
        return 0;
    }
    int hu = FakeTransport::add("Q1USR");
    int hf = FakeTransport::add("192.0.2.50:23");
    Session* user = nullptr;
    Session* partner = nullptr;
    switch (what) {
    case 0:
    case 1:
    case 2:
        user = user_at_shell(hu, "Q1USR", LEVEL_SYSOP);
        FakeTransport::open_result = hf;
        run_line(user, what == 0   ? "telnet 192.0.2.50 23"
                       : what == 1 ? "ttylink 192.0.2.50"
                                   : "finger somebody@192.0.2.50");
        FakeTransport::open_result = -1;
        user->level = LEVEL_USER;
        break;
    case 3:
    case 4:
        FakeTransport::conns[hu].remote_ip = 0xC0000202u;
        user = sess_create(what == 3 ? SV_TTYL : SV_FING, SK_TCP, hu);
        break;
    default:
        user = user_at_shell(hu, "Q1USR", LEVEL_SYSOP);
        partner = user_at_shell(hf, "Q1PAL", LEVEL_USER);
        run_line(user, ("talk " + std::to_string(partner->number)).c_str());
        user->level = LEVEL_USER;
        break;
    }
    if (!user) return 0;
    int number = user->number;
    for (int k = 0; k < 3; k++)
        sess_poll_all();
    // The user's own shell may echo what the user typed ("(...) Invalid
    // command"), so a control character the user typed may come back.
    bool user_typed_controls = false;
    while (!in.empty() && sess_find(number) == user) {
        bool far = in.u8() & 1;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        if (!far && len && (std::memchr(bytes, 0x1B, len) || std::memchr(bytes, 0x07, len)))
            user_typed_controls = true;
        FakeTransport::conns[far ? hf : hu].input.emplace_back(reinterpret_cast<const char*>(bytes),
                                                               len);
        sess_poll_all();
        if (partner && far && !user_typed_controls) {
            // Talk: the user sees the partner's text shown, not obeyed.
            for (char c : FakeTransport::conns[hu].sent)
                if (c == 0x1B || c == 0x07) {
                    std::fprintf(stderr,
                                 "fuzz_relays: the partner's control 0x%02X reached the user\n", c);
                    std::abort();
                }
        }
        FakeTransport::conns[hu].sent.clear();
        FakeTransport::conns[hf].sent.clear();
    }
    FakeTransport::conns[hf].link_state = LS_NONE;
    FakeTransport::conns[hu].link_state = LS_NONE;
    for (int k = 0; k < 10; k++)
        sess_poll_all();
    sess_shutdown();
    if (cmd_shell_jobs() != 0) {
        std::fprintf(stderr, "fuzz_relays: an operating-system command outlived the input\n");
        std::abort();
    }
    return 0;
}
