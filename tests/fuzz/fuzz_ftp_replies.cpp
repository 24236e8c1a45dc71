// The FTP client's reply reader on any bytes a server sends, in the buffers
// a transport hands over: numbered lines, multi-line replies and lines
// longer than the client keeps. Checked: every code is a three-digit number
// (or 0 for a text line), a final line closes any open multi-line reply
// and is never 0, and a multi-line reply stays open only on its own code.
//
// Input: records [length] bytes... of the control connection.
#include <cstdint>
#include <cstdlib>

#include "files/ftp_client.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    s_tcp = new FakeTransport(SK_TCP);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int h = FakeTransport::add("1.2.3.4:21");
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
    }
    static FtpClientSession c;
    c = FtpClientSession{};
    if (stream_open(&c.ctrl, SK_TCP, h, "ctrl", 2) != 0) std::abort();
    bool final = false;
    for (int code; (code = ftp_read_reply(&c, &final)) >= 0;) {
        if (code > 999 || (code != 0 && code < 100)) std::abort();
        if (final && (code == 0 || c.multi_code != 0)) std::abort();
        if (c.multi_code && (c.multi_code < 100 || c.multi_code > 999)) std::abort();
    }
    stream_close(&c.ctrl);
    return 0;
}
