// RHP over WebSocket: the upgrade request's header lines, then the client's
// frames (masks, the 7- and 16-bit length forms, the refused 64-bit form,
// unmasked and oversize control frames, close, ping and pong), the payload
// of text and binary frames going to the request dispatcher. What the node
// writes after the 101 answer must be whole server frames: unmasked, the
// length in one byte up to 125 or the 16-bit form, control frames of at
// most 125 bytes, and text frames holding one JSON object.
//
// Input: [bit 0 authorised; bit 1 the upgrade request is the input's own,
//        else a good request is sent first; bit 3 an authorised client is
//        an ordinary user rather than the sysop]
//        records [length low][length high] bytes...   (the bytes sent)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rhp_fixture.h"

namespace {
constexpr const char* UPGRADE = "GET /rhp HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

void check_frames(const std::string& sent) {
    // A client that did not begin with "G" speaks the length framing.
    if (sent.compare(0, 9, "HTTP/1.1 ") != 0) return;
    size_t at = sent.find("\r\n\r\n");
    if (at == std::string::npos) std::abort();
    if (sent.compare(0, 12, "HTTP/1.1 400") == 0) {
        if (at + 4 != sent.size()) std::abort(); // a refused request gets nothing more
        return;
    }
    at += 4;
    while (at < sent.size()) {
        if (at + 2 > sent.size()) std::abort();
        auto first = static_cast<uint8_t>(sent[at]);
        auto code = static_cast<uint8_t>(sent[at + 1]);
        size_t head = 2, n = code;
        if (code & 0x80 || code == 127) std::abort(); // masked, or the 64-bit form
        if (code == 126) {
            if (at + 4 > sent.size()) std::abort();
            n = static_cast<uint8_t>(sent[at + 2]) << 8 | static_cast<uint8_t>(sent[at + 3]);
            head = 4;
        }
        if (at + head + n > sent.size()) std::abort();
        if (first == 0x81)
            rhpfuzz::check_json(sent.data() + at + head, n);
        else if ((first != 0x88 && first != 0x8A) || n > 125)
            std::abort();
        at += head + n;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    rhpfuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InScratchDir here;
    fuzz::Input in{data, size};
    uint8_t head = in.u8();
    RhpConn* c = rhpfuzz::connect(head & 1, head & 8);
    bool open = true;
    if (!(head & 2))
        open = rhpfuzz::feed(c, reinterpret_cast<const uint8_t*>(UPGRADE), std::strlen(UPGRADE));
    while (open && !in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u16(), &len);
        open = rhpfuzz::feed(c, bytes, len);
    }
    check_frames(rhpfuzz::wire(c));
    sess_shutdown();
    return 0;
}
