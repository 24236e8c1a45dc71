// The AX.25 receive dispatch: frames from two ports through ax25_input with
// the layers start-up joins to it (frame trace and MQTT feeds, heard lists,
// digipeater, listeners of every kind, TEST answers, the connected-mode link
// layer), and a second of timers now and then.
//
// Input: records [length low] [length high: bits 0..2, bit 6 timers run,
// bit 7 second port] frame...
#include <cstdint>
#include <cstdlib>

#include "base/timer.h"
#include "link/ax25.h"
#include "link/ax25_tx.h"
#include "link/listener.h"
#include "link/port.h"
#include "support.h"

namespace {
Port* s_port[2];
uint32_t s_now_ms;

// A listener gets the reply address (the sender, digipeaters reversed) and
// at most the frame's bytes.
int check_delivery(const void* reply, const uint8_t* data, int length, const void*, Port*,
                   uintptr_t, int) {
    auto* r = static_cast<const Ax25SockAddr*>(reply);
    if (r->family != AX25_SOCKADDR_FAMILY || r->count > AX25_MAX_DIGIS || length < 0 ||
        length > AX25_RX_FRAME_MAX || (length > 0 && !data))
        std::abort();
    return 0;
}

const char* const k_config =
    FUZZ_NODE "EXCLUDE Q9BAD\n"
              "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "INTERFACE 2\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID port 1\nINTERFACENUM 1\nMHEARD Y\nDIGIFLAG 1\nEXCLUDE Q9EVIL\nENDPORT\n"
              "PORT 2\nID port 2\nINTERFACENUM 2\nPORTCALL Q1NOD-2\nDIGIFLAG 1\n"
              "DIGIPORT 1\nVALIDCALLS Q1ABC,Q1DEF\nENDPORT\n";

void listen(Port* p, const char* call, int kind, int number) {
    uint8_t addr[7];
    if (ax25_addr_from_text(addr, call) != 1 ||
        ax25_listen_add(&p->registry, addr, kind, number, check_delivery, 0, 0) != 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::publish_all_feeds();
    s_port[0] = port_find(1);
    s_port[1] = port_find(2);
    if (!s_port[0] || !s_port[1]) std::abort();
    for (Port* p : s_port) {
        listen(p, "Q1APP-5", LISTEN_RAW, 0);
        listen(p, "Q1APP-6", LISTEN_DATAGRAM, 0);
        listen(p, "Q1APP-7", LISTEN_DATAGRAM_PID, 255);
        listen(p, "Q1APP-7", LISTEN_DATAGRAM_PID, 0xCF);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::reset_ax25();
    while (!in.empty()) {
        uint16_t head = in.u16();
        size_t len;
        const uint8_t* frame = in.take(head & 0x7FF, &len);
        ax25_input(s_port[head >> 15], frame, static_cast<int>(len));
        if (head & 0x4000) {
            s_now_ms += 1000;
            timer_poll_at(s_now_ms);
        }
    }
    return 0;
}
