// A KISS interface's input as the serial driver hands it over: bytes decoded
// into frames, each frame's channel picking its port, FEC decoding on the
// FEC port, then the AX.25 receive path with the layers start-up joins to it.
//
// Input: [check-byte option in bit 0] stream...
#include <cstdint>
#include <cstdlib>

#include "link/iface.h"
#include "link/kiss.h"
#include "support.h"

namespace {
Interface* s_iface;

const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID port 1\nINTERFACENUM 1\nMHEARD Y\nENDPORT\n"
              "PORT 2\nID port 2\nINTERFACENUM 1\nCHANNEL B\nFEC 1\nENDPORT\n"
              "PORT 3\nID port 3\nINTERFACENUM 1\nCHANNEL C\nDIGIFLAG 1\nENDPORT\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    s_iface = iface_find(1);
    if (!s_iface || !s_iface->ops.rx_byte || !kiss_link(s_iface)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    s_iface->kissopts = (in.u8() & 1) ? KISS_OPT_CHECKSUM : 0;
    kiss_options_update(s_iface);
    if (kiss_link_init(kiss_link(s_iface), s_iface->kissopts, s_iface->rxbuf_size) != 0)
        std::abort();
    for (size_t k = 0; k < in.n; k++)
        s_iface->ops.rx_byte(s_iface, in.p[k]);
    return 0;
}
