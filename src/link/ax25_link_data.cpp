// Information transfer on a connected link: acknowledgements, the send
// window, received I and S frames, busy conditions and retransmission.
#include "base/check.h"
#include "base/mbuf.h"
#include "link/ax25_link.h"
#include "link/axroute.h"
#include "link/port.h"

static int nr_of(const Ax25Link* link, uint16_t control) {
    return link->mask == 127 ? (control >> 9) & 0x7F : (control >> 5) & 7;
}

static uint8_t va_of(const Ax25Link* link) {
    return static_cast<uint8_t>((link->vs - link->outstanding) & link->mask);
}

int l2_nr_valid(const Ax25Link* link, int nr) {
    return ((nr - va_of(link)) & link->mask) <= link->sent_span;
}

uint32_t l2_t1_round_trip(const Ax25Link* link) {
    int32_t used = static_cast<int32_t>(link->t1.duration) - link->t1.remaining;
    return static_cast<uint32_t>(used < 0 ? 0 : used) * 55 + 28;
}

void l2_measure_rtt(Ax25Link* link) {
    uint32_t rtt = l2_t1_round_trip(link);
    link->srtt_ms = link->srtt_ms ? (rtt + 7 * link->srtt_ms) / 8 : rtt;
    if (AxRoute* r = link->route) {
        uint32_t old = r->srtt ? r->srtt : rtt;
        r->srtt = (7 * old + rtt) >> 3;
        axr_rate_update(r);
    }
}

// Takes the N(R) of a received frame. An N(R) outside the frames sent
// acknowledges nothing: a late or duplicated RR must not free frames the
// peer has not received, and resetting the link for it would lose or
// repeat data. An N(R) beyond V(S) but within what was sent before a
// go-back acknowledges those frames too (the peer may have kept them) and
// moves V(S) past them.
int l2_ack_upto(Ax25Link* link, uint16_t control) {
    int nr = nr_of(link, control);
    if (!l2_nr_valid(link, nr)) return 0;
    int k = (nr - va_of(link)) & link->mask;
    for (int i = 0; i < k; i++) {
        if (!link->txq) {
            l2_send_frmr(link, control, L2_FRMR_Z);
            return -1;
        }
        l2_txq_drop_first(link);
        link->sent_span--;
        link->retries = 0;
        if (link->outstanding) {
            link->outstanding--;
        } else {
            link->vs = static_cast<uint8_t>((link->vs + 1) & link->mask);
            if (link->to_count_resent) link->to_count_resent--;
        }
    }
    // V(A) has moved up to N(R), and the frames still out lie within what
    // was sent and within the modulus.
    QN_ASSERT(va_of(link) == nr);
    QN_ASSERT(link->outstanding <= link->sent_span && link->sent_span <= link->mask);
    if (link->outstanding || (link->state & L2C_POLL)) {
        if (k) l2_start_t1(link);
        return 0;
    }
    if (link->t1.state == TIMER_RUNNING) {
        // While the peer is busy T1 times the polls, not data: nothing to
        // measure unless this acknowledged frames.
        if (k || !(link->state & L2C_PEER_BUSY)) l2_measure_rtt(link);
        l2_stop_t1(link);
    }
    link->retries = 0;
    return 0;
}

// Counts one I frame that went out.
static void count_iframe_sent(Ax25Link* link, int len) {
    link->cnt.i_sent++;
    link->cnt.i_bytes_sent += static_cast<uint32_t>(len);
    link->cnt.report_bytes_sent += static_cast<uint32_t>(len);
    g_l2_stats.i_sent++;
    if (link->port) link->port->cnt.info_sent++;
    g_l2_stats.i_bytes_sent += static_cast<uint32_t>(len);
    axr_count_sent(link->route, len);
    if (link->to_count_resent) {
        link->to_count_resent--;
        link->cnt.i_resent++;
        g_l2_stats.i_resent++;
        if (link->port) link->port->cnt.info_resent++;
        axr_count_resent(link->route, len);
    }
}

int l2_window(const Ax25Link* link) {
    int w = link->mask == 7 && link->maxframe > 7 ? 7 : link->maxframe;
    return w < 1 ? 1 : w;
}

// How long a full window sent without P waits for an acknowledgement the
// peer sends unasked: two round trips, and at least an eighth of T1 (a
// loaded host or a slow channel may answer later than its round trip
// promised; a peer that holds its acknowledgement costs this wait once).
static uint32_t unasked_ticks(const Ax25Link* link) {
    uint32_t full = link->t1.duration;
    uint32_t t = ms_to_ticks(2 * link->srtt_ms) + 1;
    if (t < full / 8) t = full / 8;
    if (t < 2) t = 2;
    return t < full ? t : full;
}

void l2_send_iframes(Ax25Link* link) {
    // While a poll that only asked is out, the peer's unasked
    // acknowledgements reopen the window at once: waiting for its final
    // would leave the window empty for the time the peer takes to work
    // through it. A recovery poll (T1, REJ) holds everything until answered.
    bool asked_out = (link->state & L2C_POLL) && (link->ackf & L2A_ASKED);
    if (!link->txq || (link->state & L2C_PEER_BUSY) || ((link->state & L2C_POLL) && !asked_out))
        return;
    if ((link->state & L2_STATE_MASK) != L2_CONNECTED) return;
    int limit = l2_window(link);
    Mbuf* b = link->txq;
    for (int i = 0; b && i < link->outstanding; i++) b = b->next;
    int sent = 0;
    bool unasked = false;
    for (; b && link->outstanding < limit; b = b->next) {
        // The frame that fills the window asks for an answer at once: a
        // peer's delayed acknowledgement would otherwise hold the link for
        // its T2 on every window. The poll only asks: frames follow it as
        // the peer's own acknowledgements reopen the window, and its final
        // reopens it too (or T1 recovery).
        // While the peer is sending data of its own, its next I frame is
        // likely to carry the acknowledgement: then the frame goes without
        // P (a poll would make the peer answer RR first: four frames per
        // exchange instead of two) and T1 runs short; should it expire, the
        // peer is asked, and from then on the frame that fills the window
        // polls. Version-1 peers take every S frame as a poll's answer: no
        // poll there.
        bool fills = link->version != 1 && link->outstanding + 1 >= limit;
        bool unasked_ok = (link->ackf & (L2A_PEER_TALKS | L2A_POLL_FILL)) == L2A_PEER_TALKS;
        // One poll out at a time: its final would not tell which of two
        // it answers.
        bool p = !asked_out && ((link->state & L2C_SEND_P) != 0 || (fills && !unasked_ok));
        if (l2_send_ctl(link, AX25_CR_COMMAND | (p ? AX25_CRPF_PF : 0), 0, b->data, b->count) < 0) break;
        link->vs = static_cast<uint8_t>((link->vs + 1) & link->mask);
        if (link->outstanding++ == 0) axr_rate_start(link->route);
        if (link->outstanding > link->sent_span) link->sent_span = link->outstanding;
        // The frames out are never a modulus or more: N(S) would repeat.
        QN_ASSERT(link->outstanding <= link->mask);
        count_iframe_sent(link, b->count);
        sent++;
        unasked = fills && !p && !asked_out;
        if (asked_out && link->poll_after < 255) link->poll_after++;
        if (p) {
            // The frame that filled the window only asks; P after a REJ is
            // recovery.
            if (!(link->state & L2C_SEND_P)) {
                link->ackf |= L2A_ASKED;
                link->poll_after = 0;
            } else {
                link->ackf &= static_cast<uint8_t>(~L2A_ASKED);
            }
            link->state = static_cast<uint8_t>((link->state & ~L2C_SEND_P) | L2C_POLL);
            break;
        }
    }
    if (!sent) return;
    link->last_activity = g_uptime_seconds;
    l2_start_t1(link);
    if (unasked) {
        link->ackf |= L2A_UNASKED;
        link->t1.duration = unasked_ticks(link);
        timer_start(&link->t1);
    }
    l2_stop_t2(link);
}

uint16_t l2_rx_ready_code(Ax25Link* link) {
    if (link->rxq_bytes > L2_RX_BACKLOG) link->state |= L2C_OWN_BUSY;
    return (link->state & L2C_OWN_BUSY) ? AX25_CTL_RNR : AX25_CTL_RR;
}

namespace {
bool s_acks_due; // some link has L2A_DUE, L2A_ANSWERED or L2A_FINAL_DUE
}

void l2_ack_due(Ax25Link* link) {
    link->ackf |= L2A_DUE;
    s_acks_due = true;
}

void l2_poll_answered(Ax25Link* link) {
    link->ackf |= L2A_ANSWERED;
    s_acks_due = true;
}

void l2_answer_poll(Ax25Link* link) {
    l2_stop_t2(link);
    if (link->ackf & L2A_ANSWERED) {
        link->ackf |= L2A_FINAL_DUE;
        return;
    }
    l2_poll_answered(link);
    l2_send_ctl(link, AX25_CR_RESPONSE | AX25_CRPF_PF, l2_rx_ready_code(link), nullptr, 0);
}

void l2_ack_flush() {
    if (!s_acks_due) return;
    s_acks_due = false;
    constexpr uint8_t pass_flags = L2A_DUE | L2A_ANSWERED | L2A_FINAL_DUE;
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        uint8_t due = l->ackf & pass_flags;
        if (!due) continue;
        l->ackf &= static_cast<uint8_t>(~pass_flags);
        if ((l->state & L2_STATE_MASK) != L2_CONNECTED) continue;
        bool final = (due & L2A_FINAL_DUE) != 0;
        if (!final && (!(due & L2A_DUE) || l->vr_told == l->vr)) continue;
        l2_stop_t2(l);
        l2_send_ctl(l, AX25_CR_RESPONSE | (final ? AX25_CRPF_PF : 0), l2_rx_ready_code(l), nullptr,
                    0);
    }
}

void l2_rx_unblock(Ax25Link* link) {
    if (!(link->state & L2C_OWN_BUSY) || link->rxq_bytes >= L2_RX_BACKLOG) return;
    link->state &= static_cast<uint8_t>(~L2C_OWN_BUSY);
    l2_send_ctl(link, AX25_CR_RESPONSE, AX25_CTL_RR, nullptr, 0);
}
