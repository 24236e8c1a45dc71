// Telnet option decoding on a TCP stream, fed in the buffers a transport
// hands over, read by characters or by lines. The data read, written back
// with IAC doubling and decoded again, must come out the same (but for the
// LF or NUL behind a CR, which the decoder drops).
//
// Input: [bit 0: read lines] records [length] bytes...
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/session.h"
#include "session/telnet.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;

std::string read_chars(Stream* s) {
    std::string out;
    for (int c; (c = stream_getc(s)) >= 0;)
        out += static_cast<char>(c);
    return out;
}

void read_lines(Stream* s) {
    char line[STREAM_LINE_MAX + 1];
    int32_t pos = 0;
    // -1: the input is used up, a partial line kept at pos.
    for (int n; (n = stream_gets(s, line, &pos)) >= 0;)
        if (n > STREAM_LINE_MAX || pos != 0) std::abort();
    if (pos < 0 || pos >= STREAM_LINE_MAX) std::abort();
}

// What a second decoder must make of the data written back.
std::string without_line_end_fill(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i++)
        if (!(i > 0 && data[i - 1] == '\r' && (data[i] == '\n' || data[i] == 0))) out += data[i];
    return out;
}

void round_trip(const std::string& data) {
    Stream out{}, in{};
    int ho = FakeTransport::add(), hi = FakeTransport::add();
    if (stream_open(&out, SK_TCP, ho, "out", 2) != 0 || stream_open(&in, SK_TCP, hi, "in", 2) != 0)
        std::abort();
    for (unsigned char c : data)
        if (telnet_putc(c, &out) < 0) {
            stream_flush(&out);
            if (telnet_putc(c, &out) < 0) std::abort();
        }
    stream_flush(&out);
    FakeTransport::conns[hi].input.push_back(FakeTransport::conns[ho].sent);
    if (read_chars(&in) != without_line_end_fill(data)) std::abort();
    stream_close(&out);
    stream_close(&in);
}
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
    bool lines = in.u8() & 1;
    int h = FakeTransport::add("1.2.3.4:1000");
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        FakeTransport::conns[h].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
    }
    Stream s{};
    if (stream_open(&s, SK_TCP, h, "t", 2) != 0) std::abort();
    if (lines)
        read_lines(&s);
    else
        round_trip(read_chars(&s));
    stream_close(&s);
    return 0;
}
