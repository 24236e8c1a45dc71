// What the two RHP targets share: a node with one AX.25 port, the session
// pool, RHP connections on a scripted TCP uplink, and the check that every
// JSON text the node writes to a client reads back with the node's own
// parser (escaping of the client's texts and of data bytes).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/json.h"
#include "base/ax25_addr.h"
#include "base/mem.h"
#include "session/rhp.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace rhpfuzz {

inline FakeTransport* s_tcp;

inline const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n";

inline void start(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_tcp = new FakeTransport(SK_TCP);
    fuzz::InScratchDir here;
    fuzz::write_file("USERPASS.SYS", reinterpret_cast<const uint8_t*>("Q1USR secret\n"), 13);
}

// A fresh session pool and AX.25 layer, and one RHP connection on it: an
// authorised client is the sysop (as from a trusted address), or with user
// set an ordinary user, Q1USR, held to the user's rules.
inline RhpConn* connect(bool authorised, bool user = false) {
    sess_shutdown();
    fuzz::reset_ax25();
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    g_cfg.max_sessions = 8;
    if (sess_pool_init() < 0) std::abort();
    Session* s = sess_create(SV_RHPC, SK_TCP, FakeTransport::add("127.0.0.1:4000"));
    if (!s || !s->app_data) std::abort();
    auto* c = static_cast<RhpConn*>(s->app_data);
    c->authorised = authorised;
    c->trusted = authorised && !user;
    if (authorised && user && ax25_addr_from_text(c->user_call, "Q1USR") != 1) std::abort();
    return c;
}

// Feeds the bytes with the connection's session current, as its poll does:
// false once the connection has asked to end.
inline bool feed(RhpConn* c, const uint8_t* bytes, size_t length) {
    int rc = rhp_conn_feed(c, bytes, static_cast<int>(length));
    return rc == 0;
}

inline std::string& wire(RhpConn* c) {
    return FakeTransport::conns[c->session->uplink.handle].sent;
}

// A text the node sent must be one JSON object.
inline void check_json(const char* text, size_t length) {
    auto* copy = static_cast<char*>(mem_alloc(length + 1));
    if (!copy) return;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    JsonNode* tree = json_parse(copy);
    if (!tree || tree->type != JSON_OBJECT) {
        std::fprintf(stderr, "fuzz: RHP sent a text that is no JSON object: %.*s\n",
                     static_cast<int>(length), text);
        std::abort();
    }
    json_free(tree);
    mem_free(copy);
}

// The node's output on one client: 16-bit big-endian lengths and texts
// (a client that began with "G" chose the WebSocket upgrade instead).
inline void check_framing(const std::string& sent) {
    if (sent.compare(0, 9, "HTTP/1.1 ") == 0) return;
    size_t at = 0;
    while (at < sent.size()) {
        if (at + 2 > sent.size()) std::abort();
        size_t n = static_cast<uint8_t>(sent[at]) << 8 | static_cast<uint8_t>(sent[at + 1]);
        if (n == 0 || at + 2 + n > sent.size()) std::abort();
        check_json(sent.data() + at + 2, n);
        at += 2 + n;
    }
}

// A request framed as the client sends it.
inline std::string framed(const std::string& text) {
    std::string out(1, static_cast<char>(text.size() >> 8));
    out += static_cast<char>(text.size() & 0xFF);
    return out + text;
}

} // namespace rhpfuzz
