// Received I and S frames on a connected link.
#include "base/mbuf.h"
#include "link/ax25_link.h"
#include "link/axroute.h"
#include "link/port.h"

static bool is_poll(uint8_t crpf) { return (crpf & 7) == (AX25_CR_COMMAND | AX25_CRPF_PF); }

static uint8_t f_of(uint8_t crpf) { return (crpf & AX25_CRPF_PF) ? AX25_CRPF_PF : 0; }

static void rx_discard(Ax25Link* link) { link->cnt.rx_discarded++; }

// Refuses a frame this node cannot take now (no memory): RNR, and whatever
// may still go out.
static void rx_refuse(Ax25Link* link, uint8_t crpf) {
    l2_send_ctl(link, AX25_CR_RESPONSE | f_of(crpf), AX25_CTL_RNR, nullptr, 0);
    l2_send_iframes(link);
    rx_discard(link);
}

static void rx_out_of_sequence(Ax25Link* link, int ns, uint8_t crpf, const uint8_t* info, int len) {
    link->cnt.i_outseq++;
    g_l2_stats.outseq++;
    if (link->port) link->port->cnt.rcvd_outseq++;
    if (link->mask == 127)
        l2_resequence_store(link, ns, info, len);
    else
        rx_discard(link);
    bool rej_sent = (link->state & L2C_REJ_SENT) != 0;
    if (rej_sent && link->version != 1 && !is_poll(crpf)) return;
    l2_stop_t2(link);
    if (rej_sent && is_poll(crpf)) {
        l2_answer_poll(link);
    } else {
        l2_send_ctl(link, AX25_CR_RESPONSE | f_of(crpf), rej_sent ? AX25_CTL_RR : AX25_CTL_REJ,
                    nullptr, 0);
        if (is_poll(crpf)) l2_poll_answered(link);
    }
    if (!rej_sent) g_l2_stats.rej_sent++;
    link->state |= L2C_REJ_SENT;
    l2_start_t1(link);
    axr_count_lost(link->route, len);
}

// Delivers the frame of V(R) and every frame kept for the numbers after it.
// 0, or -1 when a delivery ended the link's information transfer (a text
// frame nobody can take disconnects it).
static int rx_in_sequence(Ax25Link* link, uint8_t crpf, Mbuf* b) {
    while (b) {
        if (l2_reassemble(link, &b) < 0) {
            rx_refuse(link, crpf);
            return 0;
        }
        l2_resequence_drop(link);
        link->vr = static_cast<uint8_t>((link->vr + 1) & link->mask);
        if (b) l2_iframe_dispatch(link, b);
        if ((link->state & L2_STATE_MASK) != L2_CONNECTED) return -1;
        b = l2_resequence_take(link);
    }
    return 0;
}

void l2_rx_iframe(Ax25Link* link, uint16_t control, uint8_t crpf, const uint8_t* info, int len) {
    if (len > L2_MAX_IFIELD) {
        l2_send_frmr(link, control, L2_FRMR_Y);
        rx_discard(link);
        return;
    }
    int ns = (control >> 1) & link->mask;
    if (l2_rx_ready_code(link) == AX25_CTL_RNR) {
        l2_send_ctl(link, AX25_CR_RESPONSE | f_of(crpf), AX25_CTL_RNR, nullptr, 0);
        rx_discard(link);
        return;
    }
    if (ns != link->vr) {
        rx_out_of_sequence(link, ns, crpf, info, len);
        return;
    }
    link->state &= static_cast<uint8_t>(~L2C_REJ_SENT);
    axr_count_rcvd(link->route, len);
    Mbuf* b = mbuf_from_data(info, len);
    if (!b) {
        rx_refuse(link, crpf);
        return;
    }
    if (rx_in_sequence(link, crpf, b) < 0) return;
    link->last_activity = g_uptime_seconds;
    if (is_poll(crpf)) {
        l2_answer_poll(link);
    } else {
        // The acknowledgement waits for an I frame of this end to carry it:
        // one sent in this pass (an answer to what came in), or before T2.
        // A peer whose window is full can send nothing more until it is
        // acknowledged, so then it goes at the end of the pass at the
        // latest.
        timer_start(&link->t2);
        if (((link->vr - link->vr_told) & link->mask) >= l2_window(link)) l2_ack_due(link);
    }
    l2_send_iframes(link);
}

// On ports whose paclen is 0 the window and frame size follow the link:
// quiet acknowledgements widen them, retransmissions narrow them.
static void auto_widen(Ax25Link* link) {
    if (++link->idle_rr < 2) return;
    link->idle_rr = 0;
    int limit = link->mask == 7 ? 7 : 63;
    if (link->maxframe < limit) {
        link->maxframe++;
        if (link->paclen <= 110) link->paclen = static_cast<int16_t>(link->paclen + 10);
    } else if (link->paclen <= 240) {
        link->paclen = static_cast<int16_t>(link->paclen + 10);
    }
}

static void auto_narrow(Ax25Link* link) {
    if (++link->rej_shrink < 3) return;
    link->rej_shrink = 0;
    if (link->maxframe > 1)
        link->maxframe--;
    else if (link->paclen > 49)
        link->paclen = static_cast<int16_t>(link->paclen - 10);
}

// REJ bookkeeping: false when the peer has rejected too often in a row and
// the link was ended.
static bool take_rej(Ax25Link* link) {
    uint8_t before = link->rej_count;
    if (link->rej_count < 255) link->rej_count++;
    if (before > link->n2) {
        l2_send_response(link, AX25_CTL_DM | AX25_CTL_PF8);
        link->reason = L2R_RETRIED_OUT;
        link->cnt.events++;
        l2_set_state(link, L2_UNCONNECTED);
        return false;
    }
    link->cnt.rej_rcvd++;
    g_l2_stats.rej_rcvd++;
    if (link->port) link->port->cnt.rej_rcvd++;
    link->state |= L2C_SEND_P;
    link->idle_rr = 0;
    return true;
}

void l2_rx_sframe(Ax25Link* link, uint16_t type, uint8_t crpf) {
    bool request = false;
    bool was_busy = l2_peer_busy(link);
    if (type == AX25_CTL_RNR) {
        link->state |= L2C_PEER_BUSY;
        link->cnt.rnr_rcvd++;
        g_l2_stats.rnr_rcvd++;
    } else {
        link->state &= static_cast<uint8_t>(~L2C_PEER_BUSY);
    }
    if (type == AX25_CTL_REJ) {
        if (!take_rej(link)) return;
        request = true;
    } else {
        link->rej_count = 0;
    }
    if (type == AX25_CTL_RR && !is_poll(crpf) && !(link->state & L2C_POLL) && !link->outstanding &&
        link->port->paclen == 0)
        auto_widen(link);
    bool final = (crpf & AX25_CR_MASK) == AX25_CR_RESPONSE && (crpf & AX25_CRPF_PF);
    // Frames still out after the answer to an asking poll, all sent after
    // it: asked about once no more go out now.
    bool ask_again = false;
    if (final || link->version == 1) {
        // The answer to a window-full poll that acknowledges everything is
        // a round trip like any other acknowledgement's.
        if ((link->state & L2C_POLL) && !link->outstanding && link->t1.state == TIMER_RUNNING)
            l2_measure_rtt(link);
        bool polled = (link->state & L2C_POLL) != 0;
        // The frames still out were all sent after an asking poll: its
        // answer could not have seen them, they are on their way.
        bool on_way = polled && (link->ackf & L2A_ASKED) && link->outstanding <= link->poll_after;
        if (polled && !on_way) request = true;
        ask_again = on_way && link->outstanding > 0;
        link->state &= static_cast<uint8_t>(~L2C_POLL);
        link->ackf &= static_cast<uint8_t>(~L2A_ASKED);
        // A final that no poll waited for (a late second answer to a poll
        // asked again) only acknowledges: T1 goes on timing the frames
        // still out, or a lost one would wait for T3.
        if ((polled && !on_way) || !link->outstanding || link->version == 1) l2_stop_t1(link);
    }
    if (is_poll(crpf)) l2_answer_poll(link);
    if (request) {
        if (link->port->paclen == 0) auto_narrow(link);
        // Go back N. Every frame sent before, not only those outstanding
        // now, counts as resent when it goes out again.
        link->vs = static_cast<uint8_t>((link->vs - link->outstanding) & link->mask);
        link->to_count_resent = link->sent_span;
        link->outstanding = 0;
        link->poll_after = 0;
    } else {
        link->rej_shrink = 0;
    }
    if (l2_peer_busy(link)) {
        // Polled each T1 from now on, also after an RNR that came unasked.
        if (link->t1.state != TIMER_RUNNING) l2_start_t1(link);
    } else if (was_busy && !link->outstanding && !(link->state & L2C_POLL)) {
        // The peer is ready again: its polls end, and T3 watches the link.
        l2_stop_t1(link);
    }
    l2_send_iframes(link);
    // Those frames are not left to the peer's acknowledgement delay when no
    // poll went out with more of them.
    if (ask_again && link->outstanding && !(link->state & L2C_POLL) && !l2_peer_busy(link))
        l2_ask(link);
}
