// What the KISS receive side costs: the decoder per frame (stuffed frames of
// typical sizes fed byte by byte), and frames per second from a
// pseudo-terminal through the COM layer and the KISS link as the node's
// receive poll reads them (at most 256 bytes a pass), against the frames per
// second a serial line of the standard speeds can carry at all.
#include <fcntl.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mem.h"
#include "link/com.h"
#include "link/kiss.h"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int s_delivered;
void count(void*, int, const uint8_t*, int) { ++s_delivered; }

std::vector<uint8_t> stream_of(int frames, int size) {
    std::vector<uint8_t> frame(static_cast<size_t>(size) + 1);
    for (int i = 0; i <= size; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37); // some need escaping
    frame[0] = 0x00;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(kiss_stuffed_max(size + 1)));
    for (int f = 0; f < frames; ++f) {
        int n = kiss_stuff(frame.data(), size + 1, buf.data(), static_cast<int>(buf.size()));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

KissLink* new_link() {
    auto* k = mem_new<KissLink>();
    k->deliver = count;
    k->chan_mask = 1;
    kiss_link_init(k, 0, KISS_RXBUF_MAX);
    return k;
}

void decoder_cost(int size) {
    constexpr int FRAMES = 20000;
    std::vector<uint8_t> in = stream_of(FRAMES, size);
    KissLink* k = new_link();
    s_delivered = 0;
    int64_t t0 = now_ns();
    for (uint8_t b : in) kiss_rx_byte(k, b);
    double ns = static_cast<double>(now_ns() - t0) / FRAMES;
    std::printf("decode %4d-byte frames: %8.0f ns/frame  %6.1f ns/byte  (%d of %d delivered)\n", size, ns,
                ns / static_cast<double>(in.size() / FRAMES), s_delivered, FRAMES);
    kiss_close(k);
    mem_free(k);
}

// Frames the writer pushes through a pty while the reader polls as the node
// does; the pty is faster than any serial line, so this is the node's limit.
void pty_rate(int size) {
    int master = -1, slave = -1;
    char path[128];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return;
    close(slave);
    int slot = com_open(path) - 1;
    if (slot < 0 || com_configure(slot, 115200, 8, 'N', 1) < 0) return;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    constexpr int FRAMES = 5000;
    std::vector<uint8_t> in = stream_of(FRAMES, size);
    KissLink* k = new_link();
    s_delivered = 0;
    size_t off = 0;
    int64_t t0 = now_ns();
    while (s_delivered < FRAMES) {
        if (off < in.size()) {
            ssize_t w = write(master, in.data() + off, in.size() - off);
            if (w > 0) off += static_cast<size_t>(w);
        }
        for (int n = 0; n < ASY_RX_PER_POLL; ++n) { // one receive poll
            int b = com_getc(slot);
            if (b < 0) break;
            kiss_rx_byte(k, static_cast<uint8_t>(b));
        }
        if (now_ns() - t0 > 20000000000LL) break;
    }
    double secs = static_cast<double>(now_ns() - t0) / 1e9;
    double per_frame_bits = static_cast<double>(in.size()) / FRAMES * 10; // start and stop bits
    // The node takes at most 256 bytes a pass, passes at least 10 ms apart.
    double pass_cap = ASY_RX_PER_POLL * 100.0 / (static_cast<double>(in.size()) / FRAMES);
    std::printf("pty    %4d-byte frames: %8.0f frames/s polled flat out, %6.1f at 256 bytes per 10 ms pass;"
                " a 115200 bit/s line carries %5.1f, 9600 bit/s %4.1f\n",
                size, s_delivered / secs, pass_cap, 115200 / per_frame_bits, 9600 / per_frame_bits);
    kiss_close(k);
    mem_free(k);
    com_close(slot);
    close(master);
}

} // namespace

int main() {
    for (int size : {20, 256, 1500}) decoder_cost(size);
    for (int size : {20, 256}) pty_rate(size);
    return 0;
}
