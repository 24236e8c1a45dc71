// WA8DED host mode: the bytes a program sends on its line (terminal-mode
// lines with their editing keys and ESC commands, host-mode frames with
// their commands and data), mixed with users of the interface's APPL
// connecting to channels, session data for the program, sessions taking
// the program's data and closing, state-report passes and monitored AX.25
// frames. Every reply the node writes in host mode must be one whole frame
// ([channel][0]; [channel][1..5][text][NUL]; [channel][6 or 7][length - 1]
// and that many bytes plus one), or the program loses its framing.
//
// Input: [bit 0 start in host mode] records [kind][length] bytes...
//   kind % 7: 0 bytes from the program; 1 a user connects (bytes: its name);
//   2 session data for the channel of slot byte 0 (the rest of the bytes);
//   3 the session of that slot takes one buffer; 4 that session closes;
//   5 a state-report and output pass; 6 an AX.25 frame is monitored
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/transport.h"
#include "base/mbuf.h"
#include "tnc/dedhost.h"
#include "link/iface.h"
#include "support.h"

namespace {
Interface s_line;
bool s_checking;

int appl_call(int number, char* buffer) {
    std::strcpy(buffer, number == 0 ? "Q1APP" : "");
    return number == 0;
}

int s_sessions;
int session_start(int, int, int) {
    return ++s_sessions % 2 ? 0 : -1;
}

// One write to the line in host mode is exactly one reply frame.
int check_reply(Interface*, const uint8_t* out, int length) {
    if (!s_checking) return 0;
    if (length < 2) std::abort();
    int code = out[1];
    if (code == 0) {
        if (length != 2) std::abort();
    } else if (code <= 5) {
        if (std::memchr(out + 2, 0, static_cast<size_t>(length - 2)) != out + length - 1)
            std::abort();
    } else if (code <= 7) {
        if (length < 4 || length != 3 + out[2] + 1) std::abort();
    } else {
        std::abort();
    }
    return 0;
}

void start_line() {
    s_line = Interface{};
    s_line.number = 9;
    s_line.type = IF_TCP;
    s_line.protocol = PR_DEDHOST;
    s_line.ioaddr = 1;
    s_line.intnum = 4;
    if (iface_protocol_init(&s_line) < 0) std::abort();
    iface_install_ops(&s_line, {.send = check_reply});
    list_append(&g_ifaces, &s_line); // the monitor tap walks the interface list
}

void stop_line() {
    list_remove(&g_ifaces, &s_line);
    iface_stop(&s_line);
}

int slot_of(const uint8_t* bytes, size_t len) {
    DedHost* h = ded_host(&s_line);
    return h->channels[(len ? bytes[0] : 0) % h->count].slot;
}

void record(int kind, const uint8_t* bytes, size_t len) {
    DedHost* h = ded_host(&s_line);
    s_checking = h->host_mode != 0;
    switch (kind) {
    case 0:
        for (size_t k = 0; k < len; k++) {
            s_checking = ded_host(&s_line)->host_mode != 0;
            ded_rx_byte(&s_line, bytes[k]);
        }
        break;
    case 1: {
        char name[24];
        size_t n = len < sizeof name - 1 ? len : sizeof name - 1;
        std::memcpy(name, bytes, n);
        name[n] = 0;
        ded_stream_open(nullptr, 0, name, nullptr, 0);
        break;
    }
    case 2:
        if (len > 0) {
            Mbuf* b = mbuf_from_data(bytes + 1, static_cast<int>(len - 1));
            if (b && ded_stream_send(b, slot_of(bytes, len)) < 0) mbuf_free(b);
        }
        break;
    case 3:
        mbuf_free(ded_stream_recv(slot_of(bytes, len)));
        break;
    case 4:
        ded_stream_close(slot_of(bytes, len));
        break;
    case 5:
        ded_link_event(&s_line);
        break;
    default:
        ded_monitor_tap(nullptr, 1, len & 1 ? 3 : 131, bytes, static_cast<int>(len));
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv,
                     FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nENDINTERFACE\n"
                               "PORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n");
    fuzz::start_output_sink();
    g_iface_services.appl_call_text = appl_call;
    transport_session_start_set(session_start);
    g_iface_services.tap_add = nullptr;
    g_iface_services.tap_remove = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    s_sessions = 0;
    start_line();
    ded_link_event(&s_line); // the first pass takes the APPL's callsign
    if (in.u8() & 1) ded_host(&s_line)->host_mode = 1;
    while (!in.empty()) {
        int kind = in.u8() % 7;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        record(kind, bytes, len);
    }
    s_checking = false;
    stop_line();
    return 0;
}
