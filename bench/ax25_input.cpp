// What the AX.25 receive dispatch costs per frame: a port on a fake
// interface whose send does nothing, fed frames of the kinds a busy channel
// carries (UI beacons to QST through digipeaters, I frames for other
// stations, TEST commands the node answers, malformed frames), against the
// frames per second a 1200 and a 9600 bit/s channel can carry at all.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "link/ax25.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/port.h"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int discard_send(Interface*, const uint8_t*, int) { return 0; }

std::vector<uint8_t> make(const char* from, const char* to, const char* digis, uint16_t control, int info_len) {
    Ax25Header h{};
    ax25_addr_from_text(h.source, from);
    ax25_addr_from_text(h.dest, to);
    if (digis) h.count = static_cast<int8_t>(ax25_digis_from_text(h.digis, digis));
    h.control = control;
    h.crpf = AX25_CR_COMMAND;
    h.modulo = 8;
    ax25_hdr_set_reserved_bits(&h, 0);
    std::vector<uint8_t> info(static_cast<size_t>(info_len), 'x');
    if (info_len > 0) info[0] = 0xF0;
    std::vector<uint8_t> out(static_cast<size_t>(AX25_HEADER_MAX + info_len));
    int n = ax25_frame_encode(&h, info.data(), info_len, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

void measure(Port* port, const char* name, const std::vector<uint8_t>& frame) {
    constexpr int FRAMES = 200000;
    int64_t t0 = now_ns();
    for (int i = 0; i < FRAMES; i++) ax25_input(port, frame.data(), static_cast<int>(frame.size()));
    double ns = static_cast<double>(now_ns() - t0) / FRAMES;
    // 8 bits a byte plus flags and FCS, without bit stuffing or TXDELAY.
    double bits = 8.0 * static_cast<double>(frame.size() + 4);
    std::printf("%-34s %4zu bytes %8.0f ns/frame  %9.0f frames/s   channel: %5.1f/s at 1200, %6.1f/s at 9600\n",
                name, frame.size(), ns, 1e9 / ns, 1200.0 / bits, 9600.0 / bits);
}

} // namespace

int main() {
    Interface iface{};
    iface.number = 1;
    iface.type = IF_LOOPBACK;
    iface.protocol = PR_AX25;
    iface.ops.send = discard_send;
    iface.up = 1;
    Port* port = port_alloc(1);
    port->iface = &iface;
    port_set_send_hook(port);
    ax25_addr_from_text(port->portcall, "Q1QRN");
    ax25_listen_add(&port->registry, port->portcall, LISTEN_CONNECT, 0, nullptr, 0, 6);

    measure(port, "UI beacon to QST via 2 digis", make("Q1ABC-7", "QST", "WIDE1-1,WIDE2-1", AX25_CTL_UI, 60));
    measure(port, "I frame for another station", make("Q1ABC", "Q1XYZ", nullptr, 0x00, 200));
    measure(port, "TEST command answered", make("Q1ABC", "Q1QRN", nullptr, AX25_CTL_TEST | 0x10, 32));
    std::vector<uint8_t> bad = make("Q1ABC", "QST", nullptr, AX25_CTL_UI, 10);
    bad[3] |= 0x01;
    measure(port, "malformed address field", bad);
    port_free(port);
    return 0;
}
