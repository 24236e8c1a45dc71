// Monitor text of AX.25 frames: the names of frame parts and the decoder the
// protocol monitor runs for every AX.25 frame, with the viewer's view.
#include "link/ax25_trace.h"

#include <cstdio>

#include "link/mon_tap.h"
#include "base/output.h"
#include "link/ax25_header.h"
#include "link/ax25_pid.h"

namespace {
constexpr int TYPE_I = 0;

struct PidName {
    int pidc;
    const char* name;
};
constexpr PidName k_pid_names[] = {
    {PIDC_SEGMENT, "SEG"},     {PIDC_IP, "IP"},          {PIDC_ARP, "ARP"},
    {PIDC_FLEXNET, "FLEXNET"}, {PIDC_NETROM, "NET/ROM"}, {PIDC_NO_L3, "DATA"},
};

void puts_text(Out* os, const char* text) {
    out_puts_text(os, text);
}

bool filter_pass(const uint8_t* addr, int hlen, const uint8_t* filter) {
    return ax25_mon_filter(addr, hlen, filter) != 0;
}

// Whether the frame's addresses pass the view's TO and FROM filters; in
// both directions unless the view follows one direction only.
bool addresses_pass(const Ax25Header& h, int hlen) {
    const MonView& v = g_mon_view;
    if (v.options & MON_OPT_NOFILTER) return true;
    bool forward = filter_pass(h.dest, hlen, v.to) && filter_pass(h.source, hlen, v.from);
    if (forward || v.direction == 1) return forward;
    return filter_pass(h.dest, hlen, v.from) && filter_pass(h.source, hlen, v.to);
}

// Whether the view's options show this kind of frame: UI only, S and U
// frames, NODES broadcasts.
bool class_shown(const Ax25Header& h, const uint8_t* info, int ilen) {
    int type = ax25_ctrl_type(h.control);
    uint32_t o = g_mon_view.options;
    if ((o & MON_OPT_UI_ONLY) && type != AX25_CTL_UI) return false;
    if (!(o & MON_OPT_SU) && type != AX25_CTL_UI && type != TYPE_I) return false;
    bool nodes = type == AX25_CTL_UI && ilen > 2 && ax25_pid_class(info[0]) == PIDC_NETROM &&
                 info[1] == 0xFF;
    return !(nodes && !(o & MON_OPT_NODES));
}

void address_text(Out* os, const Ax25Header& h) {
    char call[AX25_CALL_TEXT_MAX + 2];
    puts_text(os, ax25_addr_to_text(h.source, call));
    out_putc_text(os, '>');
    puts_text(os, ax25_addr_to_text(h.dest, call));
    for (int i = 0; i < h.count; i++) {
        out_putc_text(os, ',');
        puts_text(os, ax25_addr_to_text(h.digis[i], call));
        if (h.digis[i][6] & AX25_SSID_CH) out_putc_text(os, '*');
    }
}

void hex_if(Out* os, const uint8_t* data, int len) {
    if (!(g_mon_view.layers & MON_L_HEX) || len <= 0) return;
    mon_header(os);
    out_hex_dump(os, data, len);
}

// A frame whose address field did not decode (PASSALL).
void bad_frame_text(Out* os, const uint8_t* frame, int len, int rc) {
    if (!(g_mon_view.layers & MON_L_AX25)) return;
    mon_header(os);
    if (len > 13 && !(frame[13] & AX25_SSID_RES_HIGH)) out_putc_text(os, 'E');
    puts_text(os, "AX25: ");
    puts_text(os, rc == -2 ? "Bad or missing callsign" : "(bad len)");
    out_putc_raw(os, '\r');
    hex_if(os, frame, len);
}

// The PID line and payload of an I or UI frame; info starts at the PID.
void payload_text(Out* os, const uint8_t* info, int ilen) {
    bool ax = (g_mon_view.layers & MON_L_AX25) != 0;
    bool short_form = (g_mon_view.options & MON_OPT_NOFILTER) != 0;
    if (ilen < 1) { // nothing after the control field: no PID
        if (ax) out_putc_raw(os, '\r');
        return;
    }
    int pid = info[0], skip = 1;
    bool segment = pid == PID_SEGMENT;
    if (segment) {
        bool first = ilen >= 2 && (info[1] & 0x80);
        if (ilen < 2 || (first && ilen < 3)) { // a segment without its segment byte or PID
            if (ax) puts_text(os, " [segment: (bad len)]\r");
            hex_if(os, info, ilen);
            return;
        }
        if (ax)
            out_printf_text(os, " [%ssegment: (%d left)]", first ? "first " : "", info[1] & 0x7F);
        skip = 2;
        if (first) pid = info[skip++];
    }
    const uint8_t* data = info + skip;
    int dlen = ilen - skip;
    int pidc = ax25_pid_class(pid);
    if (ax) {
        if (!short_form) out_printf_text(os, " ilen=%d pid=%d", dlen, pid);
        switch (pidc) {
        case PIDC_SEGMENT:
            puts_text(os, " SEG:\r");
            break;
        case PIDC_IP:
            puts_text(os, " IP:\r");
            break;
        case PIDC_ARP:
            puts_text(os, " ARP:\r");
            break;
        case PIDC_NETROM:
            puts_text(os, " NET/ROM\r  ");
            break;
        case PIDC_NO_L3:
            puts_text(os, short_form ? ":\r" : " DATA:\r");
            break;
        default:
            out_putc_raw(os, '\r');
            break;
        }
    }
    const MonProtocolDecoders& d = g_mon_decoders;
    if (pidc == PIDC_IP) {
        if (d.ip) d.ip(os, g_mon_view.layers, data, dlen, segment ? 0 : 1);
    } else if (pidc == PIDC_ARP) {
        if (d.arp) d.arp(os, g_mon_view.layers, data, dlen);
    } else if (pidc == PIDC_NETROM) {
        if (d.netrom) d.netrom(os, g_mon_view.layers, data, dlen);
    } else if (pidc == PIDC_NO_L3 && ax && (g_mon_view.layers & MON_L_DATA) && dlen > 0) {
        out_write_text(os, data, dlen);
        if (data[dlen - 1] != '\r') out_putc_raw(os, '\r');
    }
    hex_if(os, data, dlen);
}
} // namespace

const char* ax25_cr_name(int crpf) {
    switch (crpf & AX25_CR_MASK) {
    case AX25_CR_COMMAND:
        return "C";
    case AX25_CR_RESPONSE:
        return "R";
    default:
        return "V1";
    }
}

const char* ax25_pf_name(int crpf) {
    if (!(crpf & AX25_CRPF_PF)) return "";
    return (crpf & AX25_CR_MASK) == AX25_CR_RESPONSE ? "F" : "P";
}

const char* ax25_pid_name(int pid) {
    for (const PidName& p : k_pid_names)
        if (p.pidc == (ax25_pid_class(pid))) return p.name;
    return "?";
}

void ax25_ctrl_text(Out* os, uint16_t control, int crpf, int mask) {
    int type = ax25_ctrl_type(control);
    const char* name = ax25_ctrl_name(type);
    if (name[0] == '?')
        out_printf_text(os, " <ctrl=%d", control);
    else
        out_printf_text(os, " <%s", name);
    out_printf_text(os, " %s", ax25_cr_name(crpf));
    if (crpf & AX25_CRPF_PF) out_printf_text(os, " %s", ax25_pf_name(crpf));
    int nr = (mask == 127 ? control >> 9 : control >> 5) & mask;
    if (ax25_ctrl_is_i(control) || ax25_ctrl_is_s(control)) out_printf_text(os, " R%d", nr);
    if (ax25_ctrl_is_i(control)) out_printf_text(os, " S%d", (control >> 1) & mask);
    out_putc_text(os, '>');
}

void ax25_frmr_text(Out* os, int mask, int crpf, const uint8_t* info, int len) {
    bool m128 = mask == 127;
    puts_text(os, "{");
    if (!info || len < 3 || (m128 && len <= 4)) {
        out_printf_text(os, "corrupt frmr, dlen=%d}", len);
        return;
    }
    uint16_t control = m128 ? static_cast<uint16_t>(info[0] | info[1] << 8) : info[0];
    int vs = (m128 ? info[2] >> 1 : info[1] >> 1) & mask;
    int vr = (m128 ? info[3] >> 1 : info[1] >> 5) & mask;
    int reasons = m128 ? info[4] : info[2];
    ax25_ctrl_text(os, control, crpf, mask);
    out_printf_text(os, " Vs=%d Vr=%d", vs, vr);
    static constexpr struct {
        int bit;
        const char* text;
    } k_reasons[] = {{0x01, " Invalid ctrl"},
                     {0x02, " Unallowed I"},
                     {0x04, " I too long"},
                     {0x08, " Invalid R seq"}};
    for (const auto& r : k_reasons)
        if (reasons & r.bit) puts_text(os, r.text);
    puts_text(os, "}");
}

int ax25_mon_filter(const uint8_t* addr, int hlen, const uint8_t* filter) {
    if (!filter || filter[0] == 0 || hlen < 0) return 1;
    if (filter[0] != 3 || !addr) return 0;
    return ax25_addr_compare(addr, filter + 1) == AX25_ADDR_SAME ? 1 : 0;
}

void ax25_monitor_text(Out* os, const uint8_t* frame, int len) {
    if (!frame || len <= 0) return;
    Ax25Header h;
    // The source's reserved high bit clear marks a modulo-128 frame.
    bool m128 = len > 13 && !(frame[13] & AX25_SSID_RES_HIGH);
    int hlen = ax25_hdr_parse(&h, frame, len, m128 ? 128 : 8);
    if (hlen < 0) {
        if (!(g_mon_view.layers & MON_L_PASSALL)) return;
        bad_frame_text(os, frame, len, hlen);
        return;
    }
    const uint8_t* info = frame + hlen;
    int ilen = len - hlen;
    if (!class_shown(h, info, ilen) || !addresses_pass(h, hlen)) return;
    int type = ax25_ctrl_type(h.control);
    if (g_mon_view.layers & MON_L_AX25) {
        mon_header(os);
        if (m128) out_putc_text(os, 'E');
        puts_text(os, "AX25: ");
        address_text(os, h);
        ax25_ctrl_text(os, h.control, h.crpf, m128 ? 127 : 7);
        if (!(h.source[6] & 0x20)) puts_text(os, " [DAMA]");
        if (type == AX25_CTL_FRMR) ax25_frmr_text(os, m128 ? 127 : 7, h.crpf, info, ilen);
        if (type == AX25_CTL_TEST && ilen > 0) {
            out_write_text(os, info, ilen);
            hex_if(os, info, ilen);
        }
        if (type != TYPE_I && type != AX25_CTL_UI) out_putc_raw(os, '\r');
    }
    if (type == TYPE_I || type == AX25_CTL_UI) payload_text(os, info, ilen);
}
