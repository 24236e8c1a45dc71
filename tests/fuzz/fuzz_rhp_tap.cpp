// RHP frame taps and sends: a client with a trace tap on an AX.25 port, a
// raw handle and a datagram handle, then frames heard on the port (through
// the node's whole receive path to the tap's notification), raw frames the
// client sends (out through the port and back to its own tap), and
// datagrams with the input's bytes as data to the input's address text.
// NET/ROM handles of the same client get layer 3 packets as layer 3 hands
// them on: dgram, custom and semiraw handles the packet of a local call
// (NDP headers, ports and checksums read from it), a trace tap the packet
// as received. Every reply and notification must be framed exactly and
// read back as a JSON object, whatever bytes the frames held.
//
// Input: records [what, modulo 5: 0 a frame heard on port 1, 1 a raw send,
//        2 a datagram (address text up to the first '\n', then data),
//        3 a NET/ROM packet for the datagram handles ([TTL] then the
//        packet), 4 a NET/ROM packet seen by the trace tap]
//        [length] bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/ax25.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "rhp_fixture.h"
#include "session/sock_tables.h"

namespace {
// The bytes as a JSON text member (every byte its own \u00XX escape: the
// data members are binary).
std::string escaped(const uint8_t* bytes, size_t len) {
    std::string out;
    char e[8];
    for (size_t k = 0; k < len; k++) {
        std::snprintf(e, sizeof e, "\\u%04x", bytes[k]);
        out += e;
    }
    return out;
}

// The handles the records use. Each is made by its first request; the
// second (with %d for the new handle's number, which differs from run to
// run: the node counts handle numbers on) sets it up.
enum Use { TRACE, RAW, DGRAM, NR_DGRAM, NR_CUSTOM, NR_SEMIRAW, NR_TRACE, USES };
struct Step {
    const char* make;
    const char* then;
};
constexpr Step k_setup[USES] = {
    {R"({"type": "open", "pfam": "ax25", "mode": "trace", "port": 1, "flags": 7})", nullptr},
    {R"({"type": "socket", "pfam": "ax25", "mode": "raw"})",
     R"({"type": "bind", "handle": %d, "local": "Q1RHP", "port": 1})"},
    {R"({"type": "socket", "pfam": "ax25", "mode": "dgram"})",
     R"({"type": "bind", "handle": %d, "local": "Q1RHP-5", "port": 1})"},
    {R"({"type": "socket", "pfam": "netrom", "mode": "dgram"})",
     R"({"type": "bind", "handle": %d, "local": "Q1RHP:5000"})"},
    {R"({"type": "socket", "pfam": "netrom", "mode": "custom"})", nullptr},
    {R"({"type": "socket", "pfam": "netrom", "mode": "semiraw"})", nullptr},
    {R"({"type": "open", "pfam": "netrom", "mode": "trace", "port": 0, "flags": 1})", nullptr},
};

void request(RhpConn* c, const std::string& text) {
    std::string f = rhpfuzz::framed(text);
    if (!rhpfuzz::feed(c, reinterpret_cast<const uint8_t*>(f.data()), f.size())) std::abort();
}

// The number of the handle the connection made last.
int last_handle(const RhpConn* c) {
    const RhpHandle* h = c->handles;
    if (!h) std::abort();
    while (h->next)
        h = h->next;
    return h->number;
}

// A NET/ROM packet for a local call, handed to each datagram handle as
// layer 3 hands it to their listeners: the TTL and the protocol extension
// as flags, the extension header left out for the custom handle, nothing
// but raw listeners for layer 4 packets.
void netrom_packet(const int* handles, const uint8_t* bytes, size_t len) {
    if (len < 1) return;
    NrSockAddr from{}, to{};
    if (nr_addr_make(&from, "Q5FAR", "Q5FAR", 1) < 0 || nr_addr_make(&to, "Q1NOD", "Q1NOD", 1) < 0)
        std::abort();
    const uint8_t* p = bytes + 1;
    int n = static_cast<int>(len) - 1;
    bool ext = n > 4 && (p[4] & 0x0F) == 0;
    int flags = bytes[0] | (ext ? NR_LISTEN_PROTEXT | (p[0] << 8 | p[1]) << 8 : 0);
    auto value = [&](Use u) { return static_cast<uintptr_t>(handles[u]); };
    if (ext) {
        rhp_dgram_rx(&from, p, n, &to, nullptr, value(NR_DGRAM), flags);
        rhp_dgram_rx(&from, p + 5, n - 5, &to, nullptr, value(NR_CUSTOM), flags);
    }
    rhp_dgram_rx(&from, p, n, &to, nullptr, value(NR_SEMIRAW), flags);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    rhpfuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InScratchDir here;
    fuzz::Input in{data, size};
    RhpConn* c = rhpfuzz::connect(true);
    Port* port = port_find(1);
    if (!port) std::abort();
    int handles[USES];
    for (int u = 0; u < USES; u++) {
        request(c, k_setup[u].make);
        handles[u] = last_handle(c);
        if (!k_setup[u].then) continue;
        char text[160];
        std::snprintf(text, sizeof text, k_setup[u].then, handles[u]);
        request(c, text);
    }
    while (!in.empty()) {
        int what = in.u8() % 5;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        std::string rq;
        if (what == 0) {
            ax25_input(port, bytes, static_cast<int>(len));
            continue;
        }
        if (what == 3) {
            netrom_packet(handles, bytes, len);
            continue;
        }
        if (what == 4) {
            rhp_tap_rx(reinterpret_cast<void*>(static_cast<uintptr_t>(handles[NR_TRACE])), 1,
                       TAP_DIR_RECEIVED, bytes, static_cast<int>(len));
            continue;
        }
        if (what == 1) {
            rq = R"({"type": "send", "handle": )" + std::to_string(handles[RAW]) +
                 R"(, "data": ")" + escaped(bytes, len) + "\"}";
        } else {
            std::string text(reinterpret_cast<const char*>(bytes), len);
            size_t cut = text.find('\n');
            std::string remote = text.substr(0, cut);
            std::string rest = cut == std::string::npos ? "" : text.substr(cut + 1);
            rq = R"({"type": "sendto", "handle": )" + std::to_string(handles[DGRAM]) +
                 R"(, "remote": ")" +
                 escaped(reinterpret_cast<const uint8_t*>(remote.data()), remote.size()) +
                 R"(", "data": ")" +
                 escaped(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()) + "\"}";
        }
        std::string f = rhpfuzz::framed(rq);
        if (f.size() > 65535 + 2) continue;
        if (!rhpfuzz::feed(c, reinterpret_cast<const uint8_t*>(f.data()), f.size())) break;
    }
    rhpfuzz::check_framing(rhpfuzz::wire(c));
    sess_shutdown();
    return 0;
}
