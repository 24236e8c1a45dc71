// The four link timers: T1 (acknowledgement), T2 (delayed acknowledgement),
// T3 (link check) and the status report, with retry counting against N2.
#include <cstdio>

#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "link/port.h"

void l2_start_t1(Ax25Link* link) {
    const Port* port = link->port;
    int64_t pending = g_l2_tx_pending ? g_l2_tx_pending(port) : 0;
    int64_t speed = port->speed ? port->speed : 1;
    int64_t ms = (static_cast<int64_t>(port->frack) + pending * 100 / speed) *
                 (link->addr.count + 1);
    int64_t ticks = (ms + 28) / 55;
    link->t1.duration = ticks < 1 ? 1 : static_cast<uint32_t>(ticks);
    link->ackf &= static_cast<uint8_t>(~L2A_UNASKED);
    timer_stop(&link->t3);
    timer_start(&link->t1);
    if (!link->unanswered_since) link->unanswered_since = static_cast<uint32_t>(node_time_now());
}

void l2_stop_t1(Ax25Link* link) {
    link->retries = 0;
    // A busy peer is asked each T1 whether it can take frames again, so a
    // peer that died while busy is dropped after N2 unanswered polls;
    // waiting for T3 instead left it unnoticed for minutes.
    if (l2_peer_busy(link)) {
        l2_start_t1(link);
        return;
    }
    timer_stop(&link->t1);
    link->ackf &= static_cast<uint8_t>(~L2A_UNASKED);
    timer_start(&link->t3);
}

bool l2_peer_busy(const Ax25Link* link) {
    return (link->state & (L2_STATE_MASK | L2C_PEER_BUSY)) == (L2_CONNECTED | L2C_PEER_BUSY);
}

void l2_stop_t2(Ax25Link* link) { timer_stop(&link->t2); }

// Drops every frame kept for resequencing (the array itself stays).
static void reseq_clear(Ax25Link* link) {
    if (!link->reseq) return;
    for (int i = 0; i < L2_RESEQ_SLOTS; i++) {
        mbuf_free(link->reseq[i]);
        link->reseq[i] = nullptr;
    }
}

void l2_reset_vars(Ax25Link* link) {
    timer_stop(&link->t1);
    link->ackf &= static_cast<uint8_t>(~(L2A_UNASKED | L2A_ASKED));
    timer_start(&link->t3);
    link->retries = 0;
    link->outstanding = 0;
    link->poll_after = 0;
    link->sent_span = 0;
    link->to_count_resent = 0;
    link->vs = 0;
    link->vr = 0;
    link->state = static_cast<uint8_t>(link->state & (L2_STATE_MASK | L2C_OWN_BUSY));
    // Frames kept for the old numbering would be taken for new ones of the
    // same number, and a partial segmented frame would be joined to new data.
    reseq_clear(link);
    mbuf_free_chain(&link->asmq);
    link->seg_expected = 0;
}

static void drop_reseq(Ax25Link* link) {
    reseq_clear(link);
    mem_free_ptr(link->reseq);
}

void l2_set_mod8(Ax25Link* link) {
    link->mask = 7;
    link->addr.modulo = 8;
    drop_reseq(link);
}

void l2_fallback_mod8(Ax25Link* link) {
    l2_set_mod8(link);
    link->retries = 0;
    l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_SABM | AX25_CTL_PF8);
    l2_start_t1(link);
}

void l2_enquiry(Ax25Link* link) {
    if (link->version == 1 && link->txq) {
        Mbuf* b = link->txq;
        uint8_t vs = link->vs;
        link->vs = static_cast<uint8_t>((link->vs - link->outstanding) & link->mask);
        l2_send_ctl(link, AX25_CR_COMMAND, 0, b->data, b->count);
        link->vs = vs;
    } else {
        l2_send_ctl(link, AX25_CR_COMMAND | AX25_CRPF_PF, l2_rx_ready_code(link), nullptr, 0);
    }
    if (!(link->state & L2C_POLL)) link->retries = 0;
    link->state = static_cast<uint8_t>((link->state | L2C_POLL) & ~L2C_REJ_SENT);
    link->ackf &= static_cast<uint8_t>(~L2A_ASKED); // recovery: nothing new until answered
}

void l2_ask(Ax25Link* link) {
    l2_send_ctl(link, AX25_CR_COMMAND | AX25_CRPF_PF, l2_rx_ready_code(link), nullptr, 0);
    link->state |= L2C_POLL;
    link->ackf |= L2A_ASKED;
    link->poll_after = 0;
    l2_start_t1(link);
}

// Repeats what the link waits for in its state; the caller restarts T1.
static void repeat_for_state(Ax25Link* link) {
    switch (link->state & L2_STATE_MASK) {
    case L2_CONNECTING: l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_SABM | AX25_CTL_PF8); break;
    case L2_FRMR_SENT: l2_send_frmr(link, 0, 0); break;
    case L2_DISCONNECTING: l2_send_s_or_u(link, AX25_CR_COMMAND, AX25_CTL_DISC | AX25_CTL_PF8); break;
    default: break;
    }
}

void l2_t1_expiry(void* arg) {
    Ax25Link* link = static_cast<Ax25Link*>(arg);
    if (link->ackf & L2A_UNASKED) {
        // A full window sent without P was not acknowledged in a few round
        // trips: the peer waits to be asked. Not a retry: ask now, and
        // poll with the frame that fills the window from now on.
        link->ackf = static_cast<uint8_t>((link->ackf & ~L2A_UNASKED) | L2A_POLL_FILL);
        l2_enquiry(link);
        l2_start_t1(link);
        return;
    }
    link->cnt.t1_expiries++;
    link->port->cnt.t1_timeouts++;
    g_l2_stats.t1_expiries++;
    uint8_t st = link->state & L2_STATE_MASK;
    if (link->n2 && ++link->retries >= link->n2) {
        link->reason = L2R_RETRIED_OUT;
        link->cnt.events++;
        if (st != L2_CONNECTING && st != L2_DISCONNECTING)
            l2_send_response(link, AX25_CTL_DM | AX25_CTL_PF8);
        l2_set_state(link, L2_UNCONNECTED);
        l2_link_free(link);
        return;
    }
    if (st == L2_CONNECTING || st == L2_FRMR_SENT || st == L2_DISCONNECTING)
        repeat_for_state(link);
    else
        l2_enquiry(link);
    l2_start_t1(link);
}

void l2_t2_expiry(void* arg) {
    Ax25Link* link = static_cast<Ax25Link*>(arg);
    l2_send_ctl(link, AX25_CR_RESPONSE, l2_rx_ready_code(link), nullptr, 0);
}

void l2_t3_expiry(void* arg) {
    Ax25Link* link = static_cast<Ax25Link*>(arg);
    if (link->version == 1) return;
    link->retries = 0;
    uint8_t st = link->state & L2_STATE_MASK;
    if (st == L2_UNCONNECTED) return;
    if (st == L2_CONNECTING || st == L2_FRMR_SENT || st == L2_DISCONNECTING)
        repeat_for_state(link);
    else if (!(link->state & L2C_POLL))
        l2_enquiry(link);
    l2_start_t1(link);
}

// The link's status to the NetMon collector (and on MQTT) while one is
// reachable; the period's counters restart with every report or without.
void l2_status_timer(void* arg) {
    Ax25Link* link = static_cast<Ax25Link*>(arg);
    JsonNode* tree = l2_trace_enabled() ? json_new_object() : nullptr;
    if (tree && l2_link_json(tree, link, 3) == 0) {
        log_printf(LOG_AX25, LVL_DEBUG, "%d Sending PNMP status", link->id);
        char topic[64];
        std::snprintf(topic, sizeof topic, "quarnel/LinkStatus/%s", g_nodecall);
        l2_trace_send_json(tree, topic); // frees the tree
    } else {
        json_free(tree);
        link->cnt.report_bytes_sent = 0;
        link->cnt.report_bytes_rcvd = 0;
        link->cnt.report_txq_max = 0;
    }
    timer_start(&link->status);
}
