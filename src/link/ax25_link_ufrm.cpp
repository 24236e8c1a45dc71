// U frames on an existing link: set-up, reset, disconnection, refusal and
// frame rejects.
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/port.h"

static uint16_t with_f(uint16_t control, const Ax25Header* h) {
    return static_cast<uint16_t>(control | ((h->crpf & AX25_CRPF_PF) ? AX25_CTL_PF8 : 0));
}

// Sets the link up again from the start. The SABM always carries P and T1
// always runs, so a lost SABM or UA is repeated and counted against N2
// instead of leaving the link waiting for ever.
static void reestablish(Ax25Link* link) {
    link->state = L2_CONNECTING;
    link->retries = 0;
    l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_SABM | AX25_CTL_PF8);
    l2_start_t1(link);
}

static void event(Ax25Link* link, uint8_t reason) {
    link->reason = reason;
    link->cnt.events++;
}

static void rx_sabm(Ax25Link* link, const Ax25Header* h, uint16_t type) {
    if (type == AX25_CTL_SABME && link->mask == 7) {
        l2_send_frmr(link, h->control, L2_FRMR_W);
        return;
    }
    uint8_t old = link->state & L2_STATE_MASK;
    l2_reset_vars(link);
    event(link, type == AX25_CTL_SABME ? L2R_RESET_SABME : L2R_RESET_SABM);
    if (type == AX25_CTL_SABM && link->mask == 127) l2_set_mod8(link);
    switch (old) {
    case L2_CONNECTED:
    case L2_CONNECTING:
    case L2_FRMR_SENT:
        l2_send_response(link, with_f(AX25_CTL_UA, h));
        if (old == L2_CONNECTING) g_l2_stats.connects++;
        l2_set_state(link, static_cast<uint8_t>(L2_CONNECTED | (link->state & L2C_OWN_BUSY)));
        l2_send_iframes(link);
        break;
    case L2_DISCONNECTING:
        l2_send_response(link, with_f(AX25_CTL_DM, h));
        l2_set_state(link, L2_UNCONNECTED);
        break;
    default: l2_send_response(link, with_f(AX25_CTL_DM, h)); break;
    }
}

static void rx_disc(Ax25Link* link, const Ax25Header* h) {
    uint8_t old = link->state & L2_STATE_MASK;
    bool p = (h->crpf & AX25_CRPF_PF) != 0;
    bool dm = old == L2_CONNECTING || (old == L2_UNCONNECTED && p);
    l2_send_response(link, with_f(dm ? AX25_CTL_DM : AX25_CTL_UA, h));
    event(link, L2R_DISC_RCVD);
    l2_set_state(link, L2_UNCONNECTED);
}

static void rx_ua(Ax25Link* link) {
    switch (link->state & L2_STATE_MASK) {
    case L2_CONNECTING:
        if (l2_log_on())
            log_printf(LOG_AX25, LVL_INFO, "%d downlinked to %s on port %d", link->id,
                       ax25_addr_text(link->addr.dest), link->port->number);
        // The connect's round trip is the link's first measure of it (it
        // times how long a full window waits for an unasked
        // acknowledgement), unless the SABM was repeated: which one was
        // answered is not known.
        if (!link->retries && !link->srtt_ms && link->t1.state == TIMER_RUNNING)
            link->srtt_ms = l2_t1_round_trip(link);
        l2_reset_vars(link);
        l2_set_state(link, static_cast<uint8_t>(L2_CONNECTED | (link->state & L2C_OWN_BUSY)));
        l2_send_iframes(link);
        g_l2_stats.connects_out++;
        event(link, link->mask == 127 ? L2R_CONNECTED128 : L2R_CONNECTED8);
        if (netmon_configured()) timer_start(&link->status);
        break;
    case L2_FRMR_SENT: l2_send_frmr(link, 0, 0); break;
    case L2_DISCONNECTING: l2_set_state(link, L2_UNCONNECTED); break;
    case L2_CONNECTED:
        if (link->state != L2_CONNECTED) reestablish(link);
        break;
    default: break;
    }
}

// A DM while connected ends the link: the peer has no link any more, and
// whoever uses this one must learn that it is gone.
static void rx_dm(Ax25Link* link) {
    switch (link->state & L2_STATE_MASK) {
    case L2_DISCONNECTING: l2_set_state(link, L2_UNCONNECTED); break;
    case L2_FRMR_SENT:
    case L2_UNCONNECTED: break;
    case L2_CONNECTING:
        if (link->mask == 127) {
            l2_fallback_mod8(link);
        } else {
            g_l2_stats.refused++;
            l2_set_state(link, L2_UNCONNECTED);
        }
        break;
    default: l2_set_state(link, L2_UNCONNECTED); break;
    }
    event(link, L2R_DM_RCVD);
}

// FRMR information: 3 bytes on modulo 8 (rejected control, V(S) and V(R) of
// the peer, reasons), 5 on modulo 128 (two control bytes, V(S), V(R),
// reasons). The peer's V(R) acknowledges frames only when the field is
// complete and the value is one this node can accept.
static void rx_frmr(Ax25Link* link, const uint8_t* info, int len) {
    bool mod128 = link->mask == 127;
    uint8_t st = link->state & L2_STATE_MASK;
    if (st == L2_CONNECTING && mod128) l2_fallback_mod8(link);
    if (st == L2_CONNECTED) {
        int need = mod128 ? 5 : 3;
        if (len >= need) {
            int nr = mod128 ? info[3] >> 1 : info[1] >> 5;
            if (l2_nr_valid(link, nr))
                l2_ack_upto(link, mod128 ? static_cast<uint16_t>(nr << 9) : static_cast<uint16_t>(nr << 5));
        }
        std::memset(link->frmr_rcvd, 0, sizeof link->frmr_rcvd);
        std::memcpy(link->frmr_rcvd, info, static_cast<size_t>(len < 5 ? len : 5));
    }
    if (st == L2_CONNECTED || st == L2_FRMR_SENT) reestablish(link);
    event(link, L2R_FRMR_RCVD);
}

// The parameter list of an XID response: this link's own values, in the
// order and field widths other stacks use (classes of procedures, HDLC
// functions, I field length in bits, window, acknowledgement time in ms,
// retries). The peer learns what it can send here; nothing is changed on
// this side, so a link set up by SABM(E) keeps running as it was.
int l2_xid_info(const Ax25Link* link, uint8_t* out, int size) {
    constexpr int LEN = 29;
    if (size < LEN) return -1;
    bool mod128 = link->mask == 127;
    int paclen = link->paclen > 0 && link->paclen <= 256 ? link->paclen : 256;
    unsigned bits = static_cast<unsigned>(paclen) * 8;
    int window = link->maxframe < 1 ? 1 : link->maxframe;
    if (window > (mod128 ? 127 : 7)) window = mod128 ? 127 : 7;
    uint32_t ack_ms = link->port ? link->port->frack : 0;
    const uint8_t list[LEN] = {
        0x82, 0x80, 0x00, LEN - 4, 0x02, 0x02, 0x21, 0x00, // balanced mode, half duplex
        // REJ, extended address; modulo; 16-bit FCS; synchronous
        0x03, 0x03, 0x82, static_cast<uint8_t>(mod128 ? 0x88 : 0x84), 0x02, 0x06, 0x02,
        static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0x08, 0x01,
        static_cast<uint8_t>(window), 0x09, 0x04, static_cast<uint8_t>(ack_ms >> 24),
        static_cast<uint8_t>(ack_ms >> 16), static_cast<uint8_t>(ack_ms >> 8),
        static_cast<uint8_t>(ack_ms), 0x0A, 0x01, link->n2};
    std::memcpy(out, list, LEN);
    return LEN;
}

// An XID command is answered with this link's parameters. Stacks that open
// with SABME send one right after the UA and wait for the answer before
// they move data; version-1 peers never send one, and their links keep
// the reject.
static void rx_xid(Ax25Link* link, const Ax25Header* h, int len) {
    bool command = (h->crpf & AX25_CR_MASK) == AX25_CR_COMMAND;
    if (!command || link->version == 1) {
        l2_send_frmr(link, h->control, static_cast<uint8_t>(L2_FRMR_W | (len > 0 ? L2_FRMR_X : 0)));
        return;
    }
    uint8_t info[32];
    int n = l2_xid_info(link, info, sizeof info);
    uint8_t crpf = static_cast<uint8_t>(AX25_CR_RESPONSE | (h->crpf & AX25_CRPF_PF));
    l2_send_ctl(link, crpf, AX25_CTL_XID, info, n);
}

void l2_rx_ufrm(Ax25Link* link, const Ax25Header* h, const uint8_t* info, int len) {
    uint16_t type = h->control & 0xEF;
    switch (type) {
    case AX25_CTL_SABM:
    case AX25_CTL_SABME: rx_sabm(link, h, type); break;
    case AX25_CTL_DISC: rx_disc(link, h); break;
    case AX25_CTL_UA: rx_ua(link); break;
    case AX25_CTL_DM: rx_dm(link); break;
    case AX25_CTL_FRMR: rx_frmr(link, info, len); break;
    case AX25_CTL_UI:
        if ((h->crpf & 7) == (AX25_CR_COMMAND | AX25_CRPF_PF)) {
            if ((link->state & L2_STATE_MASK) == L2_CONNECTED)
                l2_send_ctl(link, AX25_CR_RESPONSE | AX25_CRPF_PF, l2_rx_ready_code(link), nullptr, 0);
            else
                l2_send_response(link, AX25_CTL_DM | AX25_CTL_PF8);
        }
        break;
    case AX25_CTL_XID:
        rx_xid(link, h, len);
        break;
    default: l2_send_frmr(link, h->control, L2_FRMR_W); break;
    }
}

// ---- set-up and clearing asked for by the link service ----

void l2_connect_start(Ax25Link* link) {
    link->use = L2U_OUTGOING;
    link->retries = 0;
    l2_set_state(link, L2_CONNECTING);
    l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_SABM | AX25_CTL_PF8);
    l2_start_t1(link);
    if (l2_log_on())
        log_printf(LOG_AX25, LVL_INFO, "%d initiated connection to %s on port %d", link->id,
                   ax25_addr_text(link->addr.dest), link->port->number);
}

void l2_disconnect(Ax25Link* link) {
    uint8_t st = link->state & L2_STATE_MASK;
    // Nobody to tell: a link never connected, already clearing, or only
    // listening for a caller.
    if (st == L2_UNCONNECTED || st == L2_DISCONNECTING || (link->flags & L2F_LISTENING)) {
        l2_set_state(link, L2_UNCONNECTED);
        l2_link_free(link);
        return;
    }
    l2_txq_clear(link);
    l2_rxq_clear(link);
    link->outstanding = 0;
    link->sent_span = 0;
    link->retries = 0;
    l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_DISC | AX25_CTL_PF8);
    l2_start_t1(link);
    l2_set_state(link, L2_DISCONNECTING);
    if (l2_log_on())
        log_printf(LOG_AX25, LVL_NOTICE, "%d initiated disconnect from %s on port %d", link->id,
                   ax25_addr_text(link->addr.dest), link->port->number);
    event(link, L2R_DISC_SENT);
}
