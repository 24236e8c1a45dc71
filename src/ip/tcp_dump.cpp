// The monitor's text of a TCP segment: ports, sequence numbers, window,
// MSS, flags and the checksum, then the payload as asked.
#include <cstdio>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/ip.h"
#include "ip/tcp.h"
#include "link/mon_tap.h"

namespace {
// The payload as text: line feeds dropped, one at the end.
void text_dump(Out* os, const uint8_t* data, int length) {
    char line[256];
    int n = 0;
    for (int i = 0; i < length; i++) {
        if (data[i] == '\n') continue;
        line[n++] = static_cast<char>(data[i]);
        if (n == static_cast<int>(sizeof line) - 1) {
            line[n] = 0;
            out_puts_text(os, line);
            n = 0;
        }
    }
    line[n] = 0;
    out_puts_text(os, line);
    out_puts_text(os, "\r");
}
} // namespace

void tcp_dump(Out* os, uint32_t layers, uint32_t source, uint32_t dest, const uint8_t* seg,
              int length, int flags, const uint16_t* source6, const uint16_t* dest6) {
    if (!(layers & MON_L_TCP) || !seg || length <= 0) return;
    mon_header(os);
    out_puts_text(os, "TCP:  ");
    if (flags & 0x02) {
        out_puts_text(os, "\r");
        return;
    }
    TcpHeader h;
    int hlen = tcp_decode_header(&h, seg, length);
    if (hlen < 0) {
        out_puts_text(os, "\r");
        return;
    }
    if (hlen < 20 && (flags & 0x01)) {
        out_puts_text(os, "(bad hdr)\r");
        return;
    }
    out_printf_text(os, "Src=%04X Dst=%04X Seq=%08lX", h.source_port, h.dest_port,
                    static_cast<unsigned long>(h.seq));
    if (hlen < 20) {
        out_puts_text(os, "\r");
        return;
    }
    out_printf_text(os, " Ack=%08lX Wnd=%04X Mss=%04X\r", static_cast<unsigned long>(h.ack),
                    h.window, h.mss);
    static constexpr const char* k_flags[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG"};
    for (int i = 0; i < 6; i++)
        if (h.flags & (1 << i)) out_printf_text(os, " %s", k_flags[i]);
    if (h.flags & TH_URG) out_printf_text(os, " UP=x%x", static_cast<unsigned>(h.urgent));
    if (flags & 0x01) {
        IpPseudoHeader ph{source, dest, IP_PROTO_TCP, static_cast<uint16_t>(length)};
        uint16_t sum = source6 && dest6 ? net_ipv6_pseudo_cksum(source6, dest6, IP_PROTO_TCP, seg,
                                                                static_cast<uint32_t>(length))
                                        : net_pseudo_cksum(&ph, seg, length);
        if (sum != 0) {
            // The sum the sender should have stored (the field taken as 0):
            // the received field is taken back out of the one's complement sum.
            uint16_t rcvd = h.checksum;
            uint32_t partial = static_cast<uint16_t>(~sum) + static_cast<uint32_t>(~rcvd & 0xFFFF);
            while (partial >> 16)
                partial = (partial & 0xFFFF) + (partial >> 16);
            out_printf_text(os, " Bad checksum (rcvd=%u, calc=%u)", rcvd,
                            static_cast<unsigned>(~partial & 0xFFFF));
        } else {
            out_puts_text(os, " sum=ok");
        }
    }
    out_puts_text(os, "\r");
    const uint8_t* data = seg + hlen;
    int dlen = length - hlen;
    if (dlen <= 0) return;
    if (layers & MON_L_HEX)
        out_hex_dump(os, data, dlen);
    else if (layers & MON_L_DATA)
        text_dump(os, data, dlen);
}
