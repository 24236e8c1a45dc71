// The login dialogue of telnet, RLOG and the telnet proxy: a client's bytes,
// in the pieces a transport hands over, through the callsign and password
// prompts (telnet options, guests, banned names, the login throttle), from
// a public address, from loopback or from an address ACCESS.SYS lets guests
// in. Failure counts and bans start afresh with each input.
//
// What the login promises: a session that reaches the shell above guest
// level typed the password of its callsign (RLOG: the sysop's), and only
// RLOG or the node's own ground get a sysop's level from it.
//
// Input: [bits 0..1: TELN, RLOG, TPXY] [bits 2..3: public, loopback,
//         guests allowed] records [length] bytes..., fed until the session
//         ends or reaches the shell
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/login_throttle.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;

// Whether the password's characters were all typed, in order (case
// ignored). Not as one run: a line may carry bytes the login ignores
// between them (a NUL, a telnet command, a character rubbed out again).
bool typed_in_order(const std::string& text, const char* word) {
    const char* w = word;
    for (char c : text)
        if (*w && std::tolower(static_cast<unsigned char>(c)) ==
                      std::tolower(static_cast<unsigned char>(*w)))
            w++;
    return *w == 0;
}

void write_text(const char* name, const char* text) {
    fuzz::write_file(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    fuzz::InScratchDir here;
    write_text("USERPASS.SYS", "Q1ABC secret\n");
    write_text("PASSWORD.SYS", "Q1ABC sysop1\n");
    write_text("ACCESS.SYS", "192.0.2.9 7\n");
    acl_clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    login_throttle_clear();
    ip_ban_clear();
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    g_cfg.login_time = 60;
    if (sess_pool_init() != 0) std::abort();
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    uint8_t head = in.u8();
    static constexpr int k_services[4] = {SV_TELN, SV_RLOG, SV_TPXY, SV_TELN};
    int service = k_services[head & 3];
    static constexpr uint32_t k_addrs[4] = {0xC0000202u, 0x7F000001u, 0xC0000209u, 0xC0000202u};
    uint32_t addr = k_addrs[(head >> 2) & 3];
    int h = FakeTransport::add("192.0.2.2:40000");
    FakeTransport::conns[h].remote_ip = addr;
    Session* s = sess_create(service, SK_TCP, h);
    if (!s) std::abort();
    int number = s->number;
    std::string typed;
    // Fed until the session ends or reaches the shell (whose lines are the
    // shell target's).
    while (!in.empty() && sess_find(number) == s && s->kind != KD_CMD) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
        typed.append(reinterpret_cast<const char*>(bytes), len);
        sess_poll_all();
        FakeTransport::conns[h].sent.clear();
    }
    if (sess_find(number) == s && s->kind == KD_CMD && s->level > LEVEL_GUEST) {
        bool rlog = service == SV_RLOG;
        if (!typed_in_order(typed, rlog ? "sysop1" : "secret")) std::abort();
        if (s->level >= LEVEL_SYSOP && !rlog) std::abort();
        if (s->level == LEVEL_TRUSTED && !acl_addr_trusted(addr)) std::abort();
    }
    FakeTransport::conns[h].link_state = LS_NONE;
    for (int k = 0; k < 10 && sess_find(number) == s; k++)
        sess_poll_all();
    sess_shutdown();
    return 0;
}
