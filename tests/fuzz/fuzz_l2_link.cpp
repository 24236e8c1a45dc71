// The connected-mode link layer driven as a peer and a local user would
// drive it: frames from two peers with any control, C/R and P/F bits and
// information, the timers running, and the user queueing, reading,
// connecting and disconnecting. After every step each link must hold its
// own rules: a state in range, sequence numbers within the modulo, no more
// frames outstanding than sent, a resequencing array only on modulo 128.
//
// Input: steps, each [kind] and its fields:
//   0 frame  [control lo] [control hi] [crpf, bit 3 modulo 128, bit 4 from
//            Q1DEF, bit 5 to port 2's call, bit 6 reserved bits as sent]
//            [info length] info...
//   1 timers [ticks: odd one by one, even in one pass]
//   2 send   [pid] [length] data...
//   3 read   (every waiting frame of every link)
//   4 connect out to Q1ABC, or [bit 0] disconnect the first link
//   5 claim the first link for a stream, or [bit 0] abort it
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/mbuf.h"
#include "base/timer.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "support.h"

namespace {
Port* s_port;
uint32_t s_now_ms;
uint8_t s_node[AX25_ADDR_LEN], s_port2_call[AX25_ADDR_LEN], s_peer[2][AX25_ADDR_LEN];

const char* const k_config = FUZZ_NODE
    "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
    "PORT 1\nID port 1\nINTERFACENUM 1\nMAXFRAME 7\nFRACK 3000\nRETRIES 4\nPACLEN 128\nENDPORT\n";

void addr(uint8_t* out, const char* text) {
    if (ax25_addr_from_text(out, text) != 1) std::abort();
}

void check_links() {
    int live = 0;
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        live++;
        if ((l->state & L2_STATE_MASK) > L2_REJ_RCVD) std::abort();
        if (l->mask != 7 && l->mask != 127) std::abort();
        if (l->vr > l->mask || l->vs > l->mask || l->outstanding > l->mask) std::abort();
        if (l->sent_span < l->outstanding) std::abort();
        if (l->reseq && l->mask != 127) std::abort();
        if (l->port != s_port) std::abort();
    }
    if (live > 30) std::abort(); // the pool's size
}

void peer_frame(fuzz::Input& in) {
    Ax25Header h{};
    h.control = in.u16();
    uint8_t bits = in.u8();
    h.crpf = bits & 7;
    h.modulo = (bits & 0x08) ? 128 : 8;
    std::memcpy(h.source, s_peer[(bits >> 4) & 1], AX25_ADDR_LEN);
    std::memcpy(h.dest, (bits & 0x20) ? s_port2_call : s_node, AX25_ADDR_LEN);
    if (bits & 0x40) ax25_hdr_set_reserved_bits(&h, h.modulo == 128);
    size_t len;
    const uint8_t* info = in.take(in.u8(), &len);
    uint8_t frame[AX25_HEADER_MAX + 256];
    int n = ax25_frame_encode(&h, info, static_cast<int>(len), frame, sizeof frame);
    if (n < 0) std::abort();
    ax25_input(s_port, frame, n);
}

// Odd counts pass one tick at a time; even ones in one pass of the timer
// service, as after a slow main-loop pass (each timer then fires once).
void run_ticks(int n) {
    if (n % 2 == 0) {
        s_now_ms += static_cast<uint32_t>(n) * TICK_MS;
        timer_poll_at(s_now_ms);
        return;
    }
    for (int i = 0; i < n; i++) {
        s_now_ms += TICK_MS;
        timer_poll_at(s_now_ms);
    }
}

void read_all() {
    for (Ax25Link* l = g_links; l; l = list_next(l))
        while (Mbuf* b = l2_stream_get(l->id))
            mbuf_free(b);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_port = port_find(1);
    if (!s_port) std::abort();
    addr(s_node, "Q1NOD");
    addr(s_port2_call, "Q1NOD-3");
    addr(s_peer[0], "Q1ABC");
    addr(s_peer[1], "Q1DEF-7");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    while (!in.empty()) {
        switch (in.u8() % 6) {
        case 0:
            peer_frame(in);
            break;
        case 1:
            run_ticks(in.u8());
            break;
        case 2: {
            uint8_t pid = in.u8();
            size_t len;
            const uint8_t* bytes = in.take(in.u8(), &len);
            if (g_links) l2_send(g_links, pid, bytes, static_cast<int>(len));
            break;
        }
        case 3:
            read_all();
            break;
        case 4:
            if (in.u8() & 1) {
                if (g_links) l2_disconnect(g_links);
            } else {
                Ax25Path path{};
                std::memcpy(path.dest, s_peer[0], AX25_ADDR_LEN);
                l2_connect(s_port, &path, s_node);
            }
            break;
        default:
            if (!g_links) break;
            if (in.u8() & 1)
                l2_link_abort(g_links);
            else
                l2_link_claim(g_links->id);
            break;
        }
        check_links();
    }
    return 0;
}
