// The JSON frame senders: an AX.25 frame described by a flat JSON object
// (the REST frame POST and the MQTT put command), a KISS frame described
// the same way, and the REST GET paths of the AX.25 API. Every AX.25 frame
// a description makes must decode as one, and every KISS frame must leave
// as exactly one whole stuffed frame.
//
// Input: [sender: 0 AX.25 frame, 1 KISS frame, 2 REST path line and body]
//        the text...
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/mem.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/kiss.h"
#include "support.h"

namespace {
Interface* s_kiss;
KissDecoder s_wire;

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID one\nINTERFACENUM 1\nMHEARD Y\nENDPORT\n"
              "PORT 2\nID two\nINTERFACENUM 1\nCHANNEL B\nENDPORT\n";

void check_sent_frame(Port*, int kind, const uint8_t* frame, int len) {
    Ax25Header h;
    if (kind == 0x83 && ax25_hdr_parse(&h, frame, len, 0) < 0) std::abort();
}

// The interface's bytes: exactly one FEND-framed, well-escaped frame.
int check_wire(Interface*, const uint8_t* bytes, int length) {
    kiss_decoder_init(&s_wire, KISS_RXBUF_MAX);
    s_wire.bad_frames = s_wire.overruns = 0;
    int frames = 0;
    for (int k = 0; k < length; k++)
        if (kiss_decode_byte(&s_wire, bytes[k], false) > 0) frames++;
    if (!kiss_frame_complete(bytes, length) || frames != 1 || s_wire.bad_frames || s_wire.overruns)
        std::abort();
    return 0;
}

void rest(char* text) {
    char* body = std::strchr(text, '\n');
    if (body) *body++ = 0;
    char* segments[6];
    int n = 0;
    for (char* p = text; p && n < 6;) {
        segments[n++] = p;
        p = std::strchr(p, '/');
        if (p) *p++ = 0;
    }
    JsonNode* out = nullptr;
    if (n >= 2) {
        ax25_api_get(&out, n, segments, 0);
        json_free(out);
        ax25_api_post(nullptr, n, segments, body);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::publish_all_feeds();
    g_ax25_hooks.tap = check_sent_frame;
    s_kiss = iface_find(1);
    if (!s_kiss) std::abort();
    s_kiss->ops.send = check_wire;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    uint8_t sender = in.u8();
    auto* text = static_cast<char*>(mem_alloc(in.n + 1)); // zero-filled: terminated
    if (!text) return 0;
    std::memcpy(text, in.p, in.n);
    switch (sender % 3) {
    case 0:
        ax25_json_send_frame(text);
        break;
    case 1:
        kiss_json_send(s_kiss, text);
        break;
    default:
        rest(text);
        break;
    }
    mem_free(text);
    return 0;
}
