// The KISS byte decoder and link state on their own: a byte stream from a
// TNC, with the link's options and receive limit taken from the first two
// bytes. Every delivered frame must be non-empty, fit the receive limit and
// come out unchanged after a trip through the encoder and a fresh decoder;
// the monitor's split of every received frame must stay inside the frame.
//
// The run decoder (kiss_decode_run) on the same stream, cut into reads
// whose lengths the stream's own bytes give, must give the very frames,
// counters and end state the byte decoder gives.
//
// Input: [options] [receive limit / 8] [frames queued before] stream...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/mem.h"
#include "link/kiss.h"
#include "support.h"

namespace {

KissLink s_link; // the link under test
KissLink s_echo; // decodes what the encoder makes of each delivered frame
uint8_t s_echo_frame[KISS_RXBUF_MAX];
int s_echo_len = -1;

int drop(void*, const uint8_t*, int) {
    return 0;
}

int echo_in(void*, const uint8_t* bytes, int length) {
    for (int i = 0; i < length; i++)
        kiss_rx_byte(&s_echo, bytes[i]);
    return 0;
}

void echo_deliver(void*, int, const uint8_t* ax25, int length) {
    if (length > KISS_RXBUF_MAX) std::abort();
    std::memcpy(s_echo_frame, ax25, static_cast<size_t>(length));
    s_echo_len = length;
}

void deliver(void*, int channel, const uint8_t* ax25, int length) {
    if (length <= 0 || length > s_link.dec.size || channel < 0 || channel >= KISS_CHANNELS)
        std::abort();
    // Out through the encoder (no ACK header) and back in through a decoder
    // with the same check-byte rule: the very same bytes.
    s_echo_len = -1;
    if (kiss_port_send(&s_echo, channel, ax25, length) != 0) std::abort();
    if (s_echo_len != length || std::memcmp(s_echo_frame, ax25, static_cast<size_t>(length)) != 0)
        std::abort();
}

void monitor(void*, int kind, const uint8_t* frame, int length) {
    if (kind != KISS_MON_RCVD) return;
    bool checksum = s_link.opts & KISS_OPT_CHECKSUM;
    KissFrameInfo info;
    if (kiss_frame_info(frame, length, checksum, &info) == 0) {
        // An empty payload may point past a frame cut short.
        if (info.payload_len < 0 ||
            (info.payload_len > 0 && info.payload_off + info.payload_len > length))
            std::abort();
    }
    char line[512];
    for (uint32_t mask : {KISS_MON_MASK_KISS, KISS_MON_MASK_KISS | KISS_MON_MASK_PASSALL,
                          KISS_MON_MASK_KISS | KISS_MON_MASK_HEX})
        if (kiss_monitor_line(frame, length, checksum, mask, line, sizeof line) >=
            static_cast<int>(sizeof line))
            std::abort();
}

KissDecoder s_bytes; // byte at a time
KissDecoder s_runs;  // in runs

void compare_runs(const uint8_t* p, size_t n, int rxsize, bool polled) {
    kiss_decoder_init(&s_bytes, rxsize);
    kiss_decoder_init(&s_runs, rxsize);
    s_bytes.bad_frames = s_bytes.overruns = s_runs.bad_frames = s_runs.overruns = 0;
    size_t next = 0; // bytes the byte decoder has taken
    size_t start = 0;
    while (start < n) {
        size_t read = (p[start] & 31) + 1u;
        if (read > n - start) read = n - start;
        size_t k = 0;
        while (k < read) {
            int used = 0;
            int got =
                kiss_decode_run(&s_runs, p + start + k, static_cast<int>(read - k), polled, &used);
            if (used <= 0 || static_cast<size_t>(used) > read - k) std::abort();
            k += static_cast<size_t>(used);
            // The byte decoder up to the same place: a frame only at its end.
            int want = 0;
            while (next < start + k) {
                int f = kiss_decode_byte(&s_bytes, p[next++], polled);
                if (f > 0 && next < start + k) std::abort();
                if (f > 0) want = f;
            }
            if (got != want ||
                (got > 0 && std::memcmp(s_bytes.buf, s_runs.buf, static_cast<size_t>(got)) != 0))
                std::abort();
        }
        start += read;
    }
    if (s_bytes.len != s_runs.len || s_bytes.escaped != s_runs.escaped ||
        s_bytes.discard != s_runs.discard || s_bytes.bad_frames != s_runs.bad_frames ||
        s_bytes.overruns != s_runs.overruns ||
        std::memcmp(s_bytes.buf, s_runs.buf, static_cast<size_t>(s_bytes.len)) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    s_echo.owner = nullptr;
    s_echo.send = echo_in;
    s_echo.deliver = echo_deliver;
    s_echo.chan_mask = 0xFFFF;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    uint8_t opts =
        in.u8() & (KISS_OPT_POLLED | KISS_OPT_CHECKSUM | KISS_OPT_ACKMODE | KISS_OPT_SLAVE);
    int rxsize = in.u8() * 8 + 1;
    int queued = in.u8() & 7;

    s_link.owner = nullptr;
    s_link.send = drop;
    s_link.deliver = deliver;
    s_link.monitor = monitor;
    s_link.chan_mask = 0x7FFF; // channel 15 has no port
    if (kiss_link_init(&s_link, opts, rxsize) != 0) std::abort();
    if (kiss_link_init(&s_echo, opts & KISS_OPT_CHECKSUM, KISS_RXBUF_MAX) != 0) std::abort();
    // Frames waiting for their ACK (ACKMODE) or for the TNC's poll (SLAVE).
    const uint8_t frame[] = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0xA2,
                             0x62, 0x82, 0x84, 0x86, 0x40, 0x61, 0x03, 0xF0};
    for (int i = 0; i < queued; i++)
        kiss_port_send(&s_link, i & 1, frame, sizeof frame);
    kiss_iface_start(&s_link);

    for (size_t i = 0; i < in.n; i++) {
        kiss_rx_byte(&s_link, in.p[i]);
        // A POLLED link sends its next poll whenever it may.
        if ((opts & KISS_OPT_POLLED) && (in.p[i] & 0x3F) == 0x3F) {
            kiss_tick(&s_link);
            kiss_tx_poll(&s_link);
        }
    }

    compare_runs(in.p, in.n, rxsize, opts & KISS_OPT_POLLED);

    // The CONFIG-string unescaper on the same bytes as text.
    char* text = static_cast<char*>(mem_alloc(in.n + 1));
    if (text) {
        if (in.n) std::memcpy(text, in.p, in.n); // the input may be used up: no pointer
        uint8_t out[64];
        int n = kiss_config_unescape(text, out, rxsize % 64);
        if (n < 0 || n > rxsize % 64) std::abort();
        mem_free(text);
    }
    kiss_close(&s_link);
    return 0;
}
