// RHP frame taps and sends: a client with a trace tap on an AX.25 port, a
// raw handle and a datagram handle, then frames heard on the port (through
// the node's whole receive path to the tap's notification), raw frames the
// client sends (out through the port and back to its own tap), and
// datagrams with the input's bytes as data to the input's address text.
// Every reply and notification must be framed exactly and read back as a
// JSON object, whatever bytes the frames held.
//
// Input: records [what, modulo 3: 0 a frame heard on port 1, 1 a raw send,
//        2 a datagram (address text up to the first '\n', then data)]
//        [length] bytes...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/ax25.h"
#include "link/port.h"
#include "rhp_fixture.h"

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

const char* const k_setup[] = {
    R"({"type": "open", "pfam": "ax25", "mode": "trace", "port": 1, "flags": 7})",
    R"({"type": "socket", "pfam": "ax25", "mode": "raw"})",
    R"({"type": "bind", "handle": 2, "local": "Q1RHP", "port": 1})",
    R"({"type": "socket", "pfam": "ax25", "mode": "dgram"})",
    R"({"type": "bind", "handle": 3, "local": "Q1RHP-5", "port": 1})",
};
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
    for (const char* request : k_setup) {
        std::string f = rhpfuzz::framed(request);
        if (!rhpfuzz::feed(c, reinterpret_cast<const uint8_t*>(f.data()), f.size())) std::abort();
    }
    while (!in.empty()) {
        int what = in.u8() % 3;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        std::string request;
        if (what == 0) {
            ax25_input(port, bytes, static_cast<int>(len));
            continue;
        }
        if (what == 1) {
            request = R"({"type": "send", "handle": 2, "data": ")" + escaped(bytes, len) + "\"}";
        } else {
            std::string text(reinterpret_cast<const char*>(bytes), len);
            size_t cut = text.find('\n');
            std::string remote = text.substr(0, cut);
            std::string rest = cut == std::string::npos ? "" : text.substr(cut + 1);
            request = R"({"type": "sendto", "handle": 3, "remote": ")" +
                      escaped(reinterpret_cast<const uint8_t*>(remote.data()), remote.size()) +
                      R"(", "data": ")" +
                      escaped(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()) + "\"}";
        }
        std::string f = rhpfuzz::framed(request);
        if (f.size() > 65535 + 2) continue;
        if (!rhpfuzz::feed(c, reinterpret_cast<const uint8_t*>(f.data()), f.size())) break;
    }
    rhpfuzz::check_framing(rhpfuzz::wire(c));
    sess_shutdown();
    return 0;
}
