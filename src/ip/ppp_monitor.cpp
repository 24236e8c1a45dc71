// The monitor's lines for PPP frames: the frame itself, then LCP, IPCP and
// PAP packets, or the IPv4 datagram it carries.
#include <cstdio>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/ip.h"
#include "ip/ppp.h"
#include "link/mon_tap.h"
#include "net/net.h"

namespace {
// The control header; the length of the data it announces that is there,
// or -1 when the header itself is not.
int ctl_head(Out* os, const char* label, const uint8_t* p, int n) {
    out_printf_text(os, "%s", label);
    if (n < 4) {
        out_puts_text(os, "(bad len)\r");
        return -1;
    }
    int len = p[2] << 8 | p[3];
    if (const char* name = ppp_code_name(p[0]))
        out_printf_text(os, "%s", name);
    else
        out_printf_text(os, "Code=%u", p[0]);
    out_printf_text(os, " id=%u len=%u ", p[1], len);
    int data = len - 4;
    return data < 0 ? 0 : data > n - 4 ? n - 4 : data;
}

uint32_t get(const uint8_t* v, int n) {
    uint32_t x = 0;
    for (int i = 0; i < n; i++)
        x = x << 8 | v[i];
    return x;
}

void lcp_dump(Out* os, const uint8_t* p, int n) {
    int data = ctl_head(os, "LCP:  ", p, n);
    if (data < 0) return;
    const uint8_t* d = p + 4;
    static const char* const k_names[] = {nullptr,   "Mru",      "Accm",     "AuthProt",
                                          "Encrypt", "MagicNum", "QualProt", "PFC"};
    if (p[0] >= PPPC_CONF_REQ && p[0] <= PPPC_CONF_REJ) {
        for (int i = 0; i + 2 <= data;) {
            int type = d[i], len = d[i + 1];
            if (len < 2 || i + len > data) break;
            const uint8_t* v = d + i + 2;
            if (type >= 1 && type <= 7)
                out_printf_text(os, "%s", k_names[type]);
            else
                out_printf_text(os, "opt=%u optlen=%u", type, len);
            if (type == LCP_MRU && len >= 4)
                out_printf_text(os, "=%u ", get(v, 2));
            else if ((type == LCP_ACCM || type == LCP_MAGIC) && len >= 6)
                out_printf_text(os, "=0x%lx ", static_cast<unsigned long>(get(v, 4)));
            else if ((type == LCP_AUTH || type == LCP_ENCRYPT || type == LCP_QUALITY) && len >= 4)
                out_printf_text(os, "=0x%x", get(v, 2));
            else
                out_puts_text(os, " ");
            i += len;
        }
    } else if (p[0] == PPPC_PROT_REJ && data >= 2) {
        out_printf_text(os, "protocol=0x%x", get(d, 2));
    } else if (p[0] >= PPPC_ECHO_REQ && p[0] <= PPPC_DISC_REQ && data >= 4) {
        out_printf_text(os, "magic=%lu", static_cast<unsigned long>(get(d, 4)));
    }
    out_puts_text(os, "\r");
}

void ipcp_dump(Out* os, const uint8_t* p, int n) {
    int data = ctl_head(os, "IPCP: ", p, n);
    if (data < 0) return;
    const uint8_t* d = p + 4;
    if (p[0] >= PPPC_CONF_REQ && p[0] <= PPPC_CONF_REJ) {
        char a[16], b[16];
        for (int i = 0; i + 2 <= data;) {
            int type = d[i], len = d[i + 1];
            if (len < 2 || i + len > data) break;
            const uint8_t* v = d + i + 2;
            if (type == 1 && len >= 10) {
                ip_ntoa(a, get(v + 4, 4));
                ip_ntoa(b, get(v, 4));
                out_printf_text(os, "remaddr=%s locaddr=%s ", a, b);
            } else if (type == 3 && len >= 6) {
                ip_ntoa(a, get(v, 4));
                out_printf_text(os, "locaddr=%s ", a);
            } else if (type == 2 && len >= 4) {
                out_printf_text(os, "cmpr_ptcl=0x%x ", get(v, 2));
                if (get(v, 2) == PPP_VJ_COMP && len >= 6)
                    out_printf_text(os, "slots=%u cmpr=%u ", v[2], v[3]);
            } else if ((type == 129 || type == 131) && len >= 6) {
                ip_ntoa(a, get(v, 4));
                out_printf_text(os, "%s=%s ", type == 129 ? "primdns" : "secdns", a);
            } else {
                out_printf_text(os, "opt=%u optlen=%u ", type, len);
            }
            i += len;
        }
    }
    out_puts_text(os, "\r");
}
} // namespace

void ppp_dump(Out* os, uint32_t layers, const uint8_t* f, int length) {
    if (!(layers & MON_L_SLIP) || !f || length < 1) return;
    mon_header(os);
    out_printf_text(os, "PPP:  len=%u ", static_cast<unsigned>(length));
    if (length < 3) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    uint16_t rcvd = static_cast<uint16_t>(f[length - 2] | f[length - 1] << 8);
    uint16_t calc = net_crc16_fcs(f, length - 2);
    if (rcvd != calc) {
        out_printf_text(os, "bad fcs (rcvd=0x%X, calc=0x%X)\r", rcvd, calc);
        return;
    }
    int n = length - 2, k = 0;
    if (f[0] != 0xFF) {
        out_puts_text(os, "(compressed ALL/UI)\t");
    } else if (n < 2 || f[1] != 0x03) {
        out_puts_text(os, "(missing UI!)\t");
        k = 1;
    } else {
        k = 2;
    }
    out_puts_text(os, "protocol: ");
    if (k >= n) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    uint16_t protocol;
    if (f[k] & 1) {
        protocol = f[k++];
    } else if (k + 2 <= n) {
        protocol = static_cast<uint16_t>(f[k] << 8 | f[k + 1]);
        k += 2;
    } else {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    const uint8_t* info = f + k;
    int ilen = n - k;
    switch (protocol) {
    case PPP_IP:
        out_puts_text(os, "IP\r");
        ip_dump(os, layers, info, ilen, 1);
        return;
    case PPP_VJ_COMP:
        out_puts_text(os, "VJ Compressed TCP/IP\r");
        return;
    case PPP_VJ_UNCOMP:
        out_puts_text(os, "VJ Uncompressed TCP/IP\r");
        if (ilen > 9) out_printf_text(os, "\tconnection 0x%02x\r", info[9]);
        return;
    case PPP_IPCP:
        out_puts_text(os, "IPCP\r");
        ipcp_dump(os, info, ilen);
        return;
    case PPP_LCP:
        out_puts_text(os, "LCP\r");
        lcp_dump(os, info, ilen);
        return;
    case PPP_PAP:
        out_puts_text(os, "PAP\r");
        return;
    default:
        out_printf_text(os, "unknown 0x%04X\r", protocol);
        return;
    }
}
