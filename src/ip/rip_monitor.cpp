// The monitor's lines for a RIP datagram: the compact RIP-98 entries the
// node exchanges, and RIPv1/v2 entries with their authentication.
#include <cstdio>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/rip.h"
#include "net/net.h"

namespace {
constexpr int k_head = 4;

void rip98_entries(const uint8_t* d, int length) {
    for (int at = k_head; length - at >= RIP98_ENTRY; at += RIP98_ENTRY) {
        char a[16];
        ip_ntoa(a, net_get32(d + at));
        sess_printf_text("     tgt=%-15s  bits=%u  metric=%u\r", a, d[at + 4], d[at + 5]);
    }
}

void rip_v2_entries(const uint8_t* d, int length) {
    for (int at = k_head; length - at >= RIP2_ENTRY; at += RIP2_ENTRY) {
        const uint8_t* e = d + at;
        int family = net_get16(e);
        if (family == 2) {
            char t[16], m[16], v[16];
            ip_ntoa(t, net_get32(e + 4));
            ip_ntoa(m, net_get32(e + 8));
            ip_ntoa(v, net_get32(e + 12));
            sess_printf_text("     tgt=%-15s msk=%-15s via=%-15s metric=%lu\r", t, m, v,
                             static_cast<unsigned long>(net_get32(e + 16)));
        } else if (family == 0xFFFF && net_get16(e + 2) == 2) {
            // A simple password: up to 16 bytes, NUL-padded, shown printable.
            char pw[17];
            int n = 0;
            for (int i = 0; i < 16 && e[4 + i]; i++)
                pw[n++] = e[4 + i] >= 0x20 && e[4 + i] < 0x7F ? static_cast<char>(e[4 + i]) : '.';
            pw[n] = 0;
            sess_printf_text("     Password='%s'\r", pw);
        } else {
            sess_printf_text("    Address-Family=%d\r", family);
        }
    }
}
} // namespace

void rip_dump(const uint8_t* d, int length) {
    sess_puts_text("RIP: ");
    if (!d || length <= 3) {
        sess_puts_text("(bad len)\r");
        return;
    }
    sess_printf_text("type=%u vers=%u\r", d[0], d[1]);
    if (d[1] == RIP_98)
        rip98_entries(d, length);
    else if (d[1] == 1 || d[1] == 2)
        rip_v2_entries(d, length);
}
