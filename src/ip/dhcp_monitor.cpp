// The monitor's lines for a DHCP/BOOTP message: the fixed part, then the
// options a user of the trace cares about by name, the rest by number.
#include <cstdio>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/dhcp.h"
#include "net/net.h"

namespace {
constexpr int k_fixed = 236; // op .. file, before the magic cookie
constexpr int k_options = 240;

void put_addr(const char* format, const uint8_t* v) {
    char a[16];
    ip_ntoa(a, net_get32(v));
    sess_printf_text(format, a);
}

const char* msgtype_name(int type) {
    static constexpr const char* k_names[] = {"dhcpdiscover", "dhcpoffer", "dhcprequest",
                                              "dhcpdecline",  "dhcpack",   "dhcpnak",
                                              "dhcprelease",  "dhcpinform"};
    return type >= 1 && type <= 8 ? k_names[type - 1] : nullptr;
}

// One option's value; false when its length does not suit its type, so the
// caller shows it by number.
bool option_value(int code, const uint8_t* v, int len) {
    switch (code) {
    case 3:
    case 6:
    case 50:
    case 54:
        if (len < 4) return false;
        put_addr(code == 3    ? " gateway=%s"
                 : code == 6  ? " dns=%s"
                 : code == 50 ? " reqip=%s"
                              : " servid=%s",
                 v);
        return true;
    case 12: {
        // A peer's text on a sysop's screen: printable characters only.
        char name[256];
        int n = 0;
        for (int i = 0; i < len; i++)
            name[n++] = v[i] >= 0x20 && v[i] < 0x7F ? static_cast<char>(v[i]) : '.';
        name[n] = 0;
        sess_printf_text(" hostname=%s", name);
        return true;
    }
    case 51:
    case 58:
    case 59:
        if (len != 4) return false;
        sess_printf_text(code == 51   ? " leasetime=%lu"
                         : code == 58 ? " t1=%lu"
                                      : " t2=%lu",
                         static_cast<unsigned long>(net_get32(v)));
        return true;
    case 53:
        if (len != 1) return false;
        if (const char* name = msgtype_name(v[0]))
            sess_printf_text(" msgtype=%s", name);
        else
            sess_printf_text(" msgtype=%u", v[0]);
        return true;
    default:
        return false;
    }
}
} // namespace

void dhcp_dump(const uint8_t* d, int length) {
    sess_puts_text("DHCP: ");
    if (!d || length < k_fixed) {
        sess_puts_text("(bad len)\r");
        return;
    }
    sess_puts_text("op=");
    if (d[0] == 1)
        sess_puts_text("REQUEST");
    else if (d[0] == 2)
        sess_puts_text("REPLY");
    else
        sess_printf_text("%d", d[0]);
    sess_printf_text(", htype=%d, hlen=%d, hops=%d, xid=0x%lx, secs=%u, flags=%u\r", d[1], d[2],
                     d[3], static_cast<unsigned long>(net_get32(d + 4)), net_get16(d + 8),
                     net_get16(d + 10));
    put_addr("      ciaddr=%s,", d + 12);
    put_addr(" yiaddr=%s,", d + 16);
    put_addr(" siaddr=%s\r", d + 20);
    put_addr("      giaddr=%s,", d + 24);
    sess_puts_text(" chaddr=0x");
    int hlen = d[2] > 16 ? 16 : d[2]; // the field holds 16 bytes whatever hlen claims
    for (int i = 0; i < hlen; i++)
        sess_printf_text("%02X", d[28 + i]);
    if (length < k_options) {
        sess_puts_text("\r");
        return;
    }
    sess_printf_text(", magic=0x%lX\r     ", static_cast<unsigned long>(net_get32(d + k_fixed)));
    int at = k_options;
    while (at < length) {
        int code = d[at++];
        if (code == 0) continue;
        if (code == 255 || at >= length) break;
        int len = d[at++];
        if (len > length - at) {
            sess_printf_text(" [opt=%u, len=%u] (truncated)", code, len);
            break;
        }
        if (!option_value(code, d + at, len)) sess_printf_text(" [opt=%u, len=%u]", code, len);
        at += len;
    }
    sess_puts_text("\r");
}
