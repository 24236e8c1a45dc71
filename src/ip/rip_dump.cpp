// The monitor's reading of a RIP datagram: its header and each entry of
// the compact RIP-98 form or of RIP versions 1 and 2.

#include "base/netutil.h"
#include "base/output.h"
#include "ip/rip.h"
#include "net/net.h"

void rip_dump(Out* os, const uint8_t* d, int length) {
    out_puts_text(os, "RIP: ");
    if (!d || length <= 3) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    out_printf_text(os, "type=%u vers=%u\r", d[0], d[1]);
    char a[16], m[16], v[16];
    if (d[1] == RIP_98) {
        for (int i = 4; i + RIP98_ENTRY <= length; i += RIP98_ENTRY) {
            ip_ntoa(a, net_get32(d + i));
            out_printf_text(os, "     tgt=%-15s  bits=%u  metric=%u\r", a, d[i + 4], d[i + 5]);
        }
        return;
    }
    if (d[1] != 1 && d[1] != 2) return;
    for (int i = 4; i + RIP2_ENTRY <= length; i += RIP2_ENTRY) {
        const uint8_t* e = d + i;
        int family = net_get16(e);
        if (family == 2) {
            ip_ntoa(a, net_get32(e + 4));
            ip_ntoa(m, net_get32(e + 8));
            ip_ntoa(v, net_get32(e + 12));
            out_printf_text(os, "     tgt=%-15s msk=%-15s via=%-15s metric=%lu\r", a, m, v,
                            static_cast<unsigned long>(net_get32(e + 16)));
        } else if (family == 0xFFFF && net_get16(e + 2) == 2) {
            // Sixteen bytes of password, padded with zeros when shorter,
            // shown printable on a sysop's screen.
            char pw[17];
            int n = 0;
            for (; n < 16 && e[4 + n]; n++)
                pw[n] = e[4 + n] >= 0x20 && e[4 + n] < 0x7F ? static_cast<char>(e[4 + n]) : '.';
            pw[n] = 0;
            out_printf_text(os, "     Password='%s'\r", pw);
        } else {
            out_printf_text(os, "    Address-Family=%d\r", family);
        }
    }
}
