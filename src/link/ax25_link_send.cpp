// Frames a link sends: S and U frames, I frames by their control, FRMR and
// the DM for a station that has no link.
#include <cstring>

#include "base/runtime.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/port.h"

L2FrameOutput g_l2_frame_output = ax25_send_frame;
L2TxPending g_l2_tx_pending = port_tx_pending;

int l2_send_ctl(Ax25Link* link, uint8_t crpf, uint16_t control, const uint8_t* info, int len) {
    Ax25Header h = link->addr;
    bool mod128 = link->mask == 127;
    bool pf = (crpf & AX25_CRPF_PF) != 0;
    if (ax25_ctrl_is_u(control)) {
        h.control = static_cast<uint16_t>((control & 0xFF) | (pf ? AX25_CTL_PF8 : 0));
    } else {
        uint16_t c = mod128 ? static_cast<uint16_t>(control | link->vr << 9)
                            : static_cast<uint16_t>(control | (link->vr & 7) << 5);
        if (ax25_ctrl_is_i(control))
            c = static_cast<uint16_t>(c | (mod128 ? link->vs << 1 : (link->vs & 7) << 1));
        if (pf) c = static_cast<uint16_t>(c | (mod128 ? AX25_CTL_PF128 : AX25_CTL_PF8));
        h.control = c;
    }
    h.crpf = crpf;
    h.modulo = mod128 ? 128 : 8;
    ax25_hdr_set_reserved_bits(&h, mod128);
    int rc = g_l2_frame_output(link->port, &h, info, len);
    if (rc < 0) {
        link->cnt.tx_failed++;
        g_l2_stats.frames_failed++;
        return rc;
    }
    if (!ax25_ctrl_is_u(control)) link->vr_told = link->vr;
    link->cnt.frames_sent++;
    link->cnt.bytes_sent += static_cast<uint32_t>(len);
    g_l2_stats.frames_sent++;
    if (ax25_ctrl_is_s(control)) {
        uint16_t code = control & 0x0F;
        if (code == AX25_CTL_REJ) link->cnt.rej_sent++;
        if (code == AX25_CTL_RNR) link->cnt.rnr_sent++;
    }
    return rc;
}

int l2_send_s_or_u(Ax25Link* link, uint8_t crpf, uint16_t control) {
    if (control & AX25_CTL_PF8) crpf |= AX25_CRPF_PF;
    control &= static_cast<uint16_t>(~AX25_CTL_PF8);
    if (control == AX25_CTL_SABM && link->mask == 127) control = AX25_CTL_SABME;
    return l2_send_ctl(link, crpf, control, nullptr, 0);
}

int l2_send_response(Ax25Link* link, uint16_t control) {
    return l2_send_s_or_u(link, AX25_CR_RESPONSE, control);
}

int l2_send_frmr(Ax25Link* link, uint16_t control, uint8_t reasons) {
    bool mod128 = link->mask == 127;
    if (reasons) {
        uint8_t* f = link->frmr_info;
        std::memset(f, 0, sizeof link->frmr_info);
        if (mod128) {
            f[0] = static_cast<uint8_t>(control & 0xFF);
            f[1] = static_cast<uint8_t>(control >> 8);
            f[2] = static_cast<uint8_t>(link->vs << 1);
            f[3] = static_cast<uint8_t>(link->vr << 1);
            f[4] = reasons;
        } else {
            f[0] = static_cast<uint8_t>(control & 0xFF);
            f[1] = static_cast<uint8_t>((link->vs & 7) * 2 + (link->vr & 7) * 32);
            f[2] = reasons;
        }
        l2_set_state(link, L2_FRMR_SENT);
        // The FRMR is repeated each T1 until the peer resets the link, and
        // the link is dropped after N2 instead of waiting out T3.
        l2_start_t1(link);
    }
    int rc = l2_send_ctl(link, AX25_CR_RESPONSE | AX25_CRPF_PF, AX25_CTL_FRMR, link->frmr_info,
                         mod128 ? 5 : 3);
    link->cnt.frmr_sent++;
    g_l2_stats.frmr_sent++;
    if (link->port) link->port->cnt.frmr_sent++;
    link->reason = L2R_FRMR_SENT;
    link->cnt.events++;
    return rc;
}

int l2_send_dm(Port* port, const Ax25Header* hdr) {
    return l2_send_dm_final(port, hdr, true);
}

int l2_send_dm_final(Port* port, const Ax25Header* hdr, bool final) {
    Ax25Header h;
    l2_hdr_reverse(&h, hdr);
    h.control = static_cast<uint16_t>(AX25_CTL_DM | (final ? AX25_CTL_PF8 : 0));
    h.crpf = static_cast<uint8_t>(AX25_CR_RESPONSE | (final ? AX25_CRPF_PF : 0));
    h.modulo = 8;
    ax25_hdr_set_reserved_bits(&h, 0);
    int rc = g_l2_frame_output(port, &h, nullptr, 0);
    if (rc < 0)
        g_l2_stats.frames_failed++;
    else
        g_l2_stats.frames_sent++;
    return rc;
}
