// RHP requests over the length-prefixed framing: the byte parser (lengths,
// empty and oversize messages), the flat JSON pairs of each request and
// every request handler, with handles that bind, listen, tap and send on an
// AX.25 port, and a second client that must not reach the first one's
// handles. Every reply and notification the node writes must be framed
// exactly and read back as a JSON object.
//
// Input: [bit 0 the first client is authorised, bit 1 so is the second,
//         bit 2 the first is an ordinary user rather than the sysop]
//        records [bit 7: to the second client; bits 0..6 ignored]
//                [length] bytes...   (the bytes of the framed stream)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rhp_fixture.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    rhpfuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InScratchDir here;
    fuzz::Input in{data, size};
    uint8_t head = in.u8();
    RhpConn* first = rhpfuzz::connect(head & 1, head & 4);
    Session* s = sess_create(SV_RHPC, SK_TCP, FakeTransport::add("127.0.0.1:4001"));
    RhpConn* second = s ? static_cast<RhpConn*>(s->app_data) : nullptr;
    if (second) second->authorised = (head & 2) != 0;
    bool open[2] = {true, second != nullptr};
    while (!in.empty()) {
        int who = in.u8() >> 7;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        RhpConn* c = who ? second : first;
        if (!open[who]) continue;
        open[who] = rhpfuzz::feed(c, bytes, len);
    }
    rhpfuzz::check_framing(rhpfuzz::wire(first));
    if (second) rhpfuzz::check_framing(rhpfuzz::wire(second));
    sess_shutdown();
    return 0;
}
