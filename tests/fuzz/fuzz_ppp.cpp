// PPP on a serial line: the byte decoder, then the frames it makes going to
// LCP, PAP, IPCP and IPv4, with time passing between records so that the
// automaton's retries and the idle timer run too.
//
// Input: records [kind] ...
//   kind 0: [length] bytes fed to the byte decoder as they stand
//   kind 1: [length] frame, the FCS appended and stuffed, fed byte by byte;
//           the decoder must hand up exactly that frame
//   kind 2: [ticks] time passes
//   kind 3: [protocol hi] [protocol lo] [length] info: a full frame with
//           address, control and FCS, also shown by the monitor whole and cut
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/netutil.h"
#include "base/output.h"
#include "base/timer.h"
#include "ip/ppp.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "support.h"

namespace {
Interface* s_iface;
Port* s_port;
std::vector<uint8_t> s_last;
uint32_t s_now;

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ppp\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID ppp\nINTERFACENUM 1\nENDPORT\n";

int sink(Interface*, const uint8_t*, int length) {
    return length < 0 ? -1 : 0;
}

void seen(Port*, int kind, const uint8_t* data, int length) {
    if (kind == MON_KIND_PPP) s_last.assign(data, data + length);
}

void feed(const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; k++)
        ppp_rx_byte(s_iface, p[k]);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_iface = iface_find(1);
    s_port = port_find(1);
    if (!s_iface || !s_port) std::abort();
    s_iface->type = IF_ASYNC; // the byte decoder, without opening a line
    g_mon_frame_hook = seen;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    ppp_detach(s_iface);
    s_iface->ops.send = sink;
    if (ppp_attach(s_port, 30) != 0) std::abort();
    PppLink* link = ppp_link(s_iface);
    link->log_level = 0;
    ppp_start(s_port);
    while (!in.empty()) {
        uint8_t kind = in.u8();
        size_t len;
        switch (kind & 3) {
        case 0: {
            const uint8_t* p = in.take(in.u8(), &len);
            feed(p, len);
            break;
        }
        case 1: {
            const uint8_t* p = in.take(in.u8(), &len);
            uint8_t frame[260], out[2 * 260 + 2];
            std::memcpy(frame, p, len);
            uint16_t fcs = net_crc16_fcs(frame, static_cast<int>(len));
            frame[len] = static_cast<uint8_t>(fcs);
            frame[len + 1] = static_cast<uint8_t>(fcs >> 8);
            int n = ppp_stuff(frame, static_cast<int>(len + 2), 0xFFFFFFFFu, out);
            s_last.clear();
            feed(out, static_cast<size_t>(n));
            // Whatever the machines did with it, the decoder gave it up whole.
            if (!ppp_link(s_iface) || len + 2 < 3) break;
            if (s_last.size() != len + 2 || std::memcmp(s_last.data(), frame, len + 2) != 0)
                std::abort();
            break;
        }
        case 2:
            s_now += static_cast<uint32_t>(in.u8()) * 55;
            timer_poll_at(s_now);
            break;
        default: {
            uint16_t proto = static_cast<uint16_t>(in.u8() << 8);
            proto = static_cast<uint16_t>(proto | in.u8());
            const uint8_t* p = in.take(in.u8(), &len);
            uint8_t frame[264];
            frame[0] = 0xFF;
            frame[1] = 0x03;
            frame[2] = static_cast<uint8_t>(proto >> 8);
            frame[3] = static_cast<uint8_t>(proto);
            std::memcpy(frame + 4, p, len);
            uint16_t fcs = net_crc16_fcs(frame, static_cast<int>(len + 4));
            frame[len + 4] = static_cast<uint8_t>(fcs);
            frame[len + 5] = static_cast<uint8_t>(fcs >> 8);
            // The monitor reads the same frame, and a copy cut anywhere.
            // No session: the output calls return before they write.
            Out none{};
            ppp_dump(&none, 0xFFFF, frame, static_cast<int>(len + 6));
            ppp_dump(&none, 0xFFFF, frame, static_cast<int>(len / 2 + 1));
            if (ppp_link(s_iface)) ppp_input(ppp_link(s_iface), frame, static_cast<int>(len + 6));
            break;
        }
        }
        if (!ppp_link(s_iface)) break; // the link stopped itself (idle, LCP finished)
    }
    return 0;
}
