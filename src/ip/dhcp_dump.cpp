// The monitor's reading of a DHCP or BOOTP message: the fixed part, the
// client's hardware address and the options the client acts on.
#include <cstdio>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/dhcp.h"
#include "net/net.h"

namespace {
// Offsets in the message after the UDP header.
constexpr int k_fixed = 236, k_options = 240, k_chaddr = 28;

const char* addr_text(char* out, const uint8_t* d) {
    ip_ntoa(out, net_get32(d));
    return out;
}

const char* type_name(int type) {
    static const char* const names[] = {"dhcpdiscover", "dhcpoffer", "dhcprequest", "dhcpdecline",
                                        "dhcpack",      "dhcpnak",   "dhcprelease", "dhcpinform"};
    return type >= 1 && type <= 8 ? names[type - 1] : nullptr;
}

void option(Out* os, int code, const uint8_t* v, int len) {
    char a[16];
    switch (code) {
    case 3:
    case 6:
    case 50:
    case 54:
        if (len >= 4) {
            const char* label = code == 3    ? "gateway"
                                : code == 6  ? "dns"
                                : code == 50 ? "reqip"
                                             : "servid";
            out_printf_text(os, " %s=%s", label, addr_text(a, v));
            return;
        }
        break;
    case 12: {
        // A peer's text on a sysop's screen: printable characters only.
        char name[256];
        for (int i = 0; i < len; i++)
            name[i] = v[i] >= 0x20 && v[i] < 0x7F ? static_cast<char>(v[i]) : '.';
        name[len] = 0;
        out_printf_text(os, " hostname=%s", name);
        return;
    }
    case 51:
    case 58:
    case 59:
        if (len >= 4) {
            const char* label = code == 51 ? "leasetime" : code == 58 ? "t1" : "t2";
            out_printf_text(os, " %s=%lu", label, static_cast<unsigned long>(net_get32(v)));
            return;
        }
        break;
    case 53:
        if (len >= 1 && type_name(v[0])) {
            out_printf_text(os, " msgtype=%s", type_name(v[0]));
            return;
        }
        break;
    default:
        break;
    }
    out_printf_text(os, " [opt=%u, len=%u]", static_cast<unsigned>(code),
                    static_cast<unsigned>(len));
}
} // namespace

void dhcp_dump(Out* os, const uint8_t* d, int length) {
    out_puts_text(os, "DHCP: ");
    if (!d || length < k_fixed) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    char a[16], b[16], c[16];
    if (d[0] == 1 || d[0] == 2)
        out_printf_text(os, "op=%s", d[0] == 1 ? "REQUEST" : "REPLY");
    else
        out_printf_text(os, "op=%d", d[0]);
    out_printf_text(os, ", htype=%d, hlen=%d, hops=%d, xid=0x%lx, secs=%u, flags=%u\r", d[1], d[2],
                    d[3], static_cast<unsigned long>(net_get32(d + 4)), net_get16(d + 8),
                    net_get16(d + 10));
    out_printf_text(os, "      ciaddr=%s, yiaddr=%s, siaddr=%s\r", addr_text(a, d + 12),
                    addr_text(b, d + 16), addr_text(c, d + 20));
    out_printf_text(os, "      giaddr=%s, chaddr=0x", addr_text(a, d + 24));
    // The hardware address field holds 16 bytes, whatever the length says.
    for (int i = 0; i < d[2] && i < 16; i++)
        out_printf_text(os, "%02X", d[k_chaddr + i]);
    if (length < k_options) {
        out_puts_text(os, "\r");
        return;
    }
    out_printf_text(os, ", magic=0x%lX\r     ", static_cast<unsigned long>(net_get32(d + k_fixed)));
    for (int at = k_options; at < length;) {
        int code = d[at++];
        if (code == 0) continue;
        if (code == 255 || at >= length) break;
        int len = d[at++];
        // An option longer than what is left ends the walk.
        if (len > length - at) break;
        option(os, code, d + at, len);
        at += len;
    }
    out_puts_text(os, "\r");
}
