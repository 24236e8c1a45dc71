// Serial framings of the interface layer: SLIP (bytes to the IP layer), HDLC
// frames with their FCS, and NET/ROM serial framing (STX/ETX, DLE escapes,
// a sum), each on its own interface in front of a port; and the SLIP
// decoder step the modem line shares, on a buffer of any size.
//
// Input: [framing: 0 SLIP, 1 HDLC, 2 NET/ROM, 3 modem SLIP step; bit 2 the
//        HDLC records get a good FCS appended; bits 3..7 the modem buffer size]
//        bytes... (HDLC: records [length] frame...)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/netutil.h"
#include "link/framing.h"
#include "link/iface.h"
#include "support.h"

namespace {
Interface* s_iface[3];

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL slip\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 2\nTYPE loopback\nPROTOCOL hdlc\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 3\nTYPE loopback\nPROTOCOL netrom\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID slip\nINTERFACENUM 1\nENDPORT\n"
              "PORT 2\nID hdlc\nINTERFACENUM 2\nENDPORT\n"
              "PORT 3\nID netrom\nINTERFACENUM 3\nENDPORT\n";

void hdlc_records(fuzz::Input& in, bool good_fcs) {
    Interface* i = s_iface[1];
    while (!in.empty()) {
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        uint8_t frame[258];
        std::memcpy(frame, bytes, len);
        if (good_fcs) {
            uint16_t fcs = net_crc16_fcs(frame, static_cast<int>(len));
            frame[len++] = static_cast<uint8_t>(fcs & 0xFF);
            frame[len++] = static_cast<uint8_t>(fcs >> 8);
        }
        i->ops.rx_frame(i, frame, static_cast<int>(len));
    }
}

void modem_step(fuzz::Input& in, int size) {
    uint8_t buffer[32];
    int position = 0, state = 0;
    for (size_t k = 0; k < in.n; k++) {
        int n = slip_decode_byte(buffer, &position, size, &state, in.p[k]);
        if (n < 0 || n > size || position < 0 || position > size) std::abort(); // a full buffer is legal
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    for (int k = 0; k < 3; k++) {
        s_iface[k] = iface_find(k + 1);
        if (!s_iface[k] || !s_iface[k]->ops.rx_frame) std::abort();
    }
    if (!s_iface[0]->ops.rx_byte || !s_iface[2]->ops.rx_byte) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    for (Interface* i : s_iface) {
        i->rxlen = 0;
        i->rxstate = 0;
    }
    uint8_t head = in.u8();
    switch (head & 3) {
    case 0:
    case 2: {
        Interface* i = s_iface[head & 3];
        for (size_t k = 0; k < in.n; k++)
            i->ops.rx_byte(i, in.p[k]);
        break;
    }
    case 1:
        hdlc_records(in, head & 4);
        break;
    default:
        modem_step(in, (head >> 3) + 1);
        break;
    }
    return 0;
}
