// The monitor's decoders of well-known UDP payloads: NetBIOS datagrams,
// MikroTik neighbour announcements, SSDP and smart Wi-Fi devices, and the
// choice of decoder by port (DHCP, RIP, NetBIOS names and multicast DNS
// have theirs with their protocols). Every length is checked before a
// byte is read.
#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/dhcp.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "ip/rip.h"
#include "ip/udp.h"
#include "link/mon_tap.h"
#include "net/net.h"

namespace {
constexpr int k_name_max = 64; // characters kept of a NetBIOS name

// A domain-style name (length-prefixed labels) at data[at], at most 512
// bytes read, into out as dotted text: the offset behind it, or -1.
int read_name(const uint8_t* data, int length, int at, char* out_text, size_t size) {
    size_t n = 0;
    int limit = at + 512 < length ? at + 512 : length;
    out_text[0] = 0;
    while (at < limit) {
        int len = data[at++];
        if (len == 0) return at;
        if (len >= 0xC0 || at + len > limit) return -1; // no pointers in a datagram's names
        if (n && n + 1 < size) out_text[n++] = '.';
        for (int i = 0; i < len; i++, at++)
            if (n + 1 < size) out_text[n++] = static_cast<char>(data[at]);
        out_text[n] = 0;
    }
    return -1;
}

const char* nbds_type(int type) {
    switch (type) {
    case 0x10:
        return "Direct unique datagram";
    case 0x11:
        return "Direct group datagram";
    case 0x12:
        return "Broadcast datagram";
    case 0x13:
        return "Datagram error";
    case 0x14:
        return "Direct query request";
    case 0x15:
        return "Datagram positive qyery response";
    case 0x16:
        return "Datagram negative query response";
    default:
        return "";
    }
}

// A NetBIOS name read at data[at] and converted: the offset behind it or -1.
int netbios_name_at(const uint8_t* data, int length, int at, char* name) {
    char raw[600];
    int next = read_name(data, length, at, raw, sizeof raw);
    if (next < 0) return -1;
    udp_netbios_name(raw, name, k_name_max + 1);
    return next;
}
} // namespace

void udp_netbios_name(const char* text, char* out_text, size_t size) {
    if (!out_text || size == 0) return;
    size_t tlen = std::strlen(text);
    bool encoded = tlen >= 32;
    for (size_t i = 0; encoded && i < 32; i++)
        encoded = text[i] >= 'A' && text[i] <= 'P';
    if (!encoded) {
        snprintf(out_text, size, "%s", text);
        return;
    }
    size_t n = 0;
    for (int i = 0; i < 16; i++) {
        int b = (text[2 * i] - 'A') * 16 + (text[2 * i + 1] - 'A');
        char piece[8];
        if (b == ' ') continue;
        if (b < 0x20)
            snprintf(piece, sizeof piece, "<%02x>", b);
        else
            snprintf(piece, sizeof piece, "%c", b);
        for (const char* p = piece; *p && n + 1 < size; p++)
            out_text[n++] = *p;
    }
    for (const char* p = text + 32; *p && n + 1 < size; p++)
        out_text[n++] = *p;
    out_text[n] = 0;
}

void udp_dump_mndp(Out* os, const uint8_t* d, int length) {
    if (length < 4) return;
    out_printf_text(os, "MNDP: Seq=%u", net_get16(d + 2));
    int at = 4;
    while (length - at > 3) {
        int type = net_get16(d + at), len = net_get16(d + at + 2);
        at += 4;
        // A value longer than the record's rest, or than any MNDP value, ends the walk.
        if (len >= 256 || len > length - at) break;
        const char* label = nullptr;
        switch (type) {
        case 5:
            label = "Identity";
            break;
        case 7:
            label = "Version";
            break;
        case 8:
            label = "Platform";
            break;
        case 11:
            label = "Software";
            break;
        case 12:
            label = "Board";
            break;
        case 16:
            label = "Interface";
            break;
        default:
            break;
        }
        if (label)
            out_printf_text(os, " %s=%.*s", label, len, reinterpret_cast<const char*>(d + at));
        else if (type == 10 && len >= 4)
            // The announcing device writes its uptime least significant byte first.
            out_printf_text(os, " Uptime=%lx",
                            static_cast<unsigned long>(d[at]) |
                                static_cast<unsigned long>(d[at + 1]) << 8 |
                                static_cast<unsigned long>(d[at + 2]) << 16 |
                                static_cast<unsigned long>(d[at + 3]) << 24);
        else if (type != 14)
            out_printf_text(os, " (t=%d, l=%d)", type, len);
        at += len;
    }
    out_puts_text(os, "\r");
}

void udp_dump_netbios_dgm(Out* os, const uint8_t* d, int length) {
    if (length < 10) return;
    int type = d[0], flags = d[1];
    out_printf_text(os, "NBDS: %s Id=%x", nbds_type(type), net_get16(d + 2));
    if (flags & 0x02) out_puts_text(os, " [First]");
    if (flags & 0x01) out_puts_text(os, " {more}");
    static constexpr const char* k_nodes[] = {" B-mode", " P-node", " M-node", " NBDD"};
    out_puts_text(os, k_nodes[(flags >> 2) & 3]);
    char addr[16];
    ip_ntoa(addr, net_get32(d + 4));
    out_printf_text(os, "\r      Src=%s:%u", addr, net_get16(d + 8));
    char name[k_name_max + 1];
    if (type >= 0x10 && type <= 0x12 && length >= 14) {
        out_printf_text(os, " Len=%u Offset=%u", net_get16(d + 10), net_get16(d + 12));
        int next = netbios_name_at(d, length, 14, name);
        if (next > 0) {
            out_printf_text(os, "\r      SrcName=%s", name);
            if (netbios_name_at(d, length, next, name) > 0)
                out_printf_text(os, "  DstName=%s", name);
        }
    } else if (type == 0x13 && length >= 11) {
        switch (d[10]) {
        case 0x82:
            out_puts_text(os, " DESTINATION NAME NOT PRESENT");
            break;
        case 0x83:
            out_puts_text(os, " INVALID SOURCE NAME FORMAT");
            break;
        case 0x84:
            out_puts_text(os, " INVALID DESTINATION NAME FORMAT");
            break;
        default:
            break;
        }
    } else if (type >= 0x14 && type <= 0x16) {
        if (netbios_name_at(d, length, 10, name) > 0) out_printf_text(os, "\r      Dest=%s", name);
    }
    out_puts_text(os, "\r");
}

void udp_dump_ssdp(Out* os, const uint8_t* d, int length) {
    out_puts_text(os, "SSDP: ");
    char line[256];
    size_t n = 0;
    auto flush = [&] {
        line[n] = 0;
        out_puts_text(os, line);
        n = 0;
    };
    bool indent = false;
    for (int i = 0; i < length; i++) {
        if (d[i] == '\n') continue;
        if (n + 8 >= sizeof line) flush();
        if (indent) {
            std::memcpy(line + n, "      ", 6);
            n += 6;
            indent = false;
        }
        line[n++] = static_cast<char>(d[i]);
        if (d[i] == '\r') indent = true;
    }
    flush();
    out_puts_text(os, "\r");
}

void udp_dump_payload(Out* os, uint32_t layers, uint16_t dport, const uint8_t* d, int length) {
    switch (dport) {
    case 67:
    case 68:
        dhcp_dump(os, d, length);
        break;
    case 137:
        out_puts_text(os, "NBNS: ");
        dns_dump(os, d, length);
        break;
    case 138:
        udp_dump_netbios_dgm(os, d, length);
        break;
    case 520:
        rip_dump(os, d, length);
        break;
    case 1900:
        if (layers & MON_L_DATA) udp_dump_ssdp(os, d, length);
        break;
    case 5353: // only to its group: the caller leaves other 5353 traffic unnamed
        out_puts_text(os, "MDNS: ");
        dns_dump(os, d, length);
        break;
    case 5678:
        udp_dump_mndp(os, d, length);
        break;
    case 6667:
        if (length >= 4 && net_get16(d + 2) == 0x55AA) out_puts_text(os, "Smart WiFi Device\r");
        break;
    default: // DNS is decoded by the caller
        break;
    }
}
