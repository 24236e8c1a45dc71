// The TNC2 emulator: what a terminal types (command lines with their
// abbreviations and arguments, converse-mode lines, Ctrl-C, lines that fill
// the buffer), its link's progress and the output pump, monitored frames of
// its port, and the TNC<n>.SYS record it starts from. A record the reader
// takes must come back byte for byte when written and read again.
//
// Input: [76 bytes: the settings record] records [kind][length] bytes...
//   kind % 3: 0 typed bytes; 1 a link poll and an output pump;
//   2 an AX.25 frame monitored on port 1 (bit 0 of the length: sent)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/iface.h"
#include "tnc/tnc2.h"
#include "support.h"

namespace {
Interface s_line;

int drop(Interface*, const uint8_t*, int) {
    return 0;
}

// A sound record reads back the same after it is written again.
void check_record(const uint8_t* record, size_t length) {
    Tnc2State a{}, b{};
    if (tnc_record_decode(&a, record, static_cast<int>(length)) < 0) return;
    uint8_t once[TNC_FILE_SIZE], twice[TNC_FILE_SIZE];
    tnc_record_encode(&a, once);
    if (tnc_record_decode(&b, once, TNC_FILE_SIZE) < 0) std::abort();
    tnc_record_encode(&b, twice);
    if (std::memcmp(once, twice, TNC_FILE_SIZE) != 0) std::abort();
    if (a.unproto.count > TNC_UNPROTO_DIGIS) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv,
                     FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
                               "PORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n");
    g_iface_services.tap_add = nullptr;
    g_iface_services.tap_remove = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InScratchDir here;
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    size_t got;
    const uint8_t* record = in.take(TNC_FILE_SIZE, &got);
    check_record(record, got);
    fuzz::write_file("TNC9.SYS", record, got);
    s_line = Interface{};
    s_line.number = 9;
    s_line.type = IF_TCP;
    s_line.protocol = PR_TNC2;
    list_append(&g_ifaces, &s_line); // the monitor tap walks the interface list
    if (iface_protocol_init(&s_line) < 0) std::abort();
    iface_install_ops(&s_line, {.send = drop});
    while (!in.empty()) {
        int kind = in.u8() % 3;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        if (kind == 0) {
            for (size_t k = 0; k < len; k++)
                tnc_rx_byte(&s_line, bytes[k]);
        } else if (kind == 1) {
            tnc_link_poll(&s_line);
            tnc_tx_poll(&s_line);
        } else {
            tnc_monitor_tap(nullptr, 1, len & 1 ? 131 : 3, bytes, static_cast<int>(len));
        }
    }
    iface_stop(&s_line);
    list_remove(&g_ifaces, &s_line);
    return 0;
}
