// Data on a connected circuit: INFO frames within the window, numbered
// modulo 256, one retransmission timer per outstanding frame, delivery in
// order through the resequencing slots, delayed or immediate
// acknowledgement, choke and NAK both ways, and the idle keep-alive.
#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stat_event.h"
#include "base/stats.h"
#include "base/transport.h"
#include "netrom/nr_l4.h"

namespace {
L4SendSlot* send_slot(L4Circuit* c, uint8_t n) {
    return &c->send_slots[n & c->slot_mask];
}

L4RecvSlot* recv_slot(L4Circuit* c, uint8_t n) {
    return &c->recv_slots[n & c->slot_mask];
}

uint32_t now() {
    return static_cast<uint32_t>(g_node_time);
}

// The round trip of a frame acknowledged before any resend, folded into
// the circuit's smoothed value (7/8 of the old, 1/8 of the new).
void rtt_sample(L4Circuit* c, const Timer* t) {
    int32_t left = t->remaining > 0 ? t->remaining : 0;
    uint32_t elapsed =
        t->duration > static_cast<uint32_t>(left) ? t->duration - static_cast<uint32_t>(left) : 0;
    uint32_t s = elapsed * TICK_MS + 28;
    uint32_t p = c->srtt_valid ? static_cast<uint32_t>(c->srtt) : s;
    c->srtt_valid = 1;
    c->srtt = static_cast<int32_t>((s + 7 * p) >> 3);
}

// Frees the oldest outstanding frame; one never resent times the round trip.
void free_oldest(L4Circuit* c) {
    L4SendSlot* slot = send_slot(c, c->tx_oldest);
    if (slot->retries == 0) rtt_sample(c, &slot->timer);
    timer_stop(&slot->timer);
    slot->sent = 0;
    if (Mbuf* b = static_cast<Mbuf*>(list_pop(&c->txq))) {
        c->bytes_acked += b->count;
        mbuf_free(b);
    }
    c->outstanding--;
    c->tx_oldest++;
}

void retried_out(L4Circuit* c) {
    char node[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(c->remote.node, node);
    if (c->kind == L4K_NETROM) stat_log_event(1, "L4 %s retried out", node);
    log_printf(LOG_NRL4, LVL_NOTICE, "%s retried out, ourCct=%d", node, c->our_cct);
    g_stats.l4_failures++;
    c->reason = L4R_TIMEOUT;
    l4_set_state(c, L4S_CLOSED);
}
} // namespace

// Traffic on the circuit settles a keep-alive question: the far end was
// heard, or a frame went out whose own timer now waits for its answer.
void l4_restart_t3(L4Circuit* c) {
    timer_stop(&c->keepalive_wait);
    c->keepalive_tries = 0;
    if (g_cfg.l4_t3 > 0) timer_start(&c->t3);
}

void l4_output(L4Circuit* c) {
    if ((c->state != L4S_CONNECTED && c->state != L4S_DRAINING) || c->remote_busy) return;
    int pos = 0;
    const int sent = c->outstanding;
    for (Mbuf* b = c->txq; b && c->outstanding < c->window; b = list_next(b), pos++) {
        if (pos < sent) continue;
        uint8_t n = c->tx_next++;
        L4SendSlot* slot = send_slot(c, n);
        slot->retries = 0;
        c->outstanding++;
        l4_info_send(c, n);
        c->last_activity = now();
    }
}

void l4_info_send(L4Circuit* c, uint8_t n) {
    timer_stop(&c->ack_timer);
    Mbuf* b = c->txq;
    for (uint8_t seq = c->tx_oldest; b && seq != n; seq++)
        b = list_next(b);
    if (!b) return;
    L4Header h{};
    h.op = static_cast<uint8_t>(L4_INFO | (c->local_choke ? L4F_CHOKE : 0));
    h.cct = c->their_cct;
    h.b2 = n;
    h.b3 = c->rx_next;
    if (l4_circuit_send(c, &h, b->data, b->count) >= 0) {
        c->info_sent++;
        g_stats.l4_info_sent++;
    }
    // A frame that could not go out is tried again when its timer expires.
    L4SendSlot* slot = send_slot(c, n);
    slot->sent = 1;
    slot->seq = n;
    timer_start(&slot->timer);
    l4_restart_t3(c);
}

void l4_send_ack(L4Circuit* c) {
    timer_stop(&c->ack_timer);
    l4_send_control(c, static_cast<uint8_t>(L4_INFO_ACK | (c->local_choke ? L4F_CHOKE : 0)));
    c->rx_since_ack = 0;
}

void l4_ack_timer(void* arg) {
    l4_send_ack(static_cast<L4Circuit*>(arg));
}

void l4_receive_connected(L4Circuit* c, const L4Header* h, const uint8_t* data, int len) {
    int op = l4_opcode(h);
    if (op != L4_INFO && op != L4_INFO_ACK) return;
    if (op == L4_INFO) l4_info_receive(c, h->b2, data, len);
    bool choke = (h->op & L4F_CHOKE) != 0;
    if (!choke) {
        l4_unchoke(c);
        if (h->op & L4F_NAK) l4_nak_resend(c, h->b3);
    }
    l4_ack_receive(c, h->b3, choke);
    if (choke) l4_choke_receive(c);
    // Draining ends when the send queue is empty: everything sent was
    // acknowledged and nothing waits (a choke that reset the outstanding
    // count leaves the frames queued, and they still go first).
    if (c->state == L4S_DRAINING && !c->txq) {
        l4_send_control(c, L4_DISC_REQ);
        l4_set_state(c, L4S_DISCONNECTING);
        return;
    }
    if (c->state == L4S_CONNECTED) l4_restart_t3(c);
}

void l4_ack_receive(L4Circuit* c, uint8_t r, int choke) {
    if (c->remote_busy) return;
    bool freed = false;
    while (c->outstanding > 0 &&
           l4_seq_in_window(c->tx_oldest, static_cast<uint8_t>(r - 1), c->tx_next)) {
        free_oldest(c);
        freed = true;
    }
    if (freed) transport_wake(SK_L4, c->our_cct); // room
    if (c->srtt_valid && c->kind == L4K_NETROM)
        if (NetromNode* n = node_find_call(c->remote.node)) node_update_rtt(&n->rtt, c->srtt);
    if (!choke) l4_output(c);
}

void l4_nak_resend(L4Circuit* c, uint8_t n) {
    if (!l4_seq_in_window(c->tx_oldest, n, c->tx_next)) return;
    l4_info_send(c, n);
    g_stats.l4_info_resent++;
}

void l4_choke_receive(L4Circuit* c) {
    if (c->remote_busy) return;
    g_stats.l4_chokes_rcvd++;
    l4_stop_slot_timers(c);
    c->tx_next = c->tx_oldest;
    c->outstanding = 0;
    c->remote_busy = 1;
    timer_start(&c->choke_timer);
}

void l4_unchoke(L4Circuit* c) {
    if (!c->remote_busy) return;
    timer_stop(&c->choke_timer);
    c->remote_busy = 0;
}

void l4_choke_release(void* arg) {
    L4Circuit* c = static_cast<L4Circuit*>(arg);
    c->remote_busy = 0;
    l4_output(c);
}

void l4_info_receive(L4Circuit* c, uint8_t n, const uint8_t* data, int len) {
    const uint8_t e = c->rx_next;
    if (c->rxq_bytes > L4_RX_LIMIT) {
        log_printf(LOG_NRL4, LVL_NOTICE, "Ignored INFO %d, ourCct %d - RX full", n, c->our_cct);
        timer_start(&c->ack_timer);
        return;
    }
    // A frame from before the window was delivered already: the peer
    // missed our acknowledgement (and perhaps our NAK), so it hears again
    // what we expect. Without this answer it would resend until it gave up.
    if (!l4_seq_in_window(e, n, static_cast<uint8_t>(e + c->window))) {
        l4_send_ack(c);
        return;
    }
    if (n != e && !c->nak_sent) {
        l4_send_control(
            c, static_cast<uint8_t>(L4_INFO_ACK | L4F_NAK | (c->local_choke ? L4F_CHOKE : 0)));
        c->nak_sent = 1;
    }
    L4RecvSlot* slot = recv_slot(c, n);
    if (slot->buf) {
        l4_send_ack(c);
        return;
    }
    Mbuf* b = mbuf_from_data(data, len);
    if (!b) {
        log_printf(LOG_NRL4, LVL_WARNING, "Ignored INFO %d, ourCct %d  - no memory", n, c->our_cct);
        return;
    }
    slot->buf = b;
    slot->seq = n;
    int delivered = 0;
    for (L4RecvSlot* s = recv_slot(c, c->rx_next); s->buf && s->seq == c->rx_next;
         s = recv_slot(c, c->rx_next)) {
        c->rxq_bytes += s->buf->count;
        c->bytes_delivered += s->buf->count;
        list_append(&c->rxq, s->buf);
        s->buf = nullptr;
        c->info_delivered++;
        g_stats.l4_info_rcvd++;
        c->rx_next++;
        delivered++;
    }
    if (!delivered) {
        g_stats.l4_info_reseq++;
        return;
    }
    transport_wake(SK_L4, c->our_cct);
    c->last_activity = now();
    c->nak_sent = 0;
    if (c->rxq_bytes > c->rx_high) {
        if (!c->local_choke) g_stats.l4_chokes_sent++;
        c->local_choke = 1;
        l4_send_ack(c);
        return;
    }
    if (++c->rx_since_ack >= c->window / 2) {
        l4_send_ack(c);
        return;
    }
    int32_t half = c->srtt / 2, most = g_cfg.l4_delay * 1000;
    c->ack_timer.duration = ms_to_ticks(static_cast<uint32_t>(half < most ? half : most));
    timer_start(&c->ack_timer);
}

void l4_rx_consumed(L4Circuit* c, int len) {
    c->rxq_bytes -= len;
    if (c->rxq_bytes < 0) c->rxq_bytes = 0;
    if (c->local_choke && c->rxq_bytes < c->rx_low) {
        c->local_choke = 0;
        l4_send_ack(c);
    }
}

void l4_retransmit_timer(void* arg) {
    L4Circuit* c = static_cast<L4Circuit*>(arg);
    if (c->state != L4S_CONNECTED && c->state != L4S_DRAINING) return;
    g_stats.l4_t1_timeouts++;
    for (uint8_t n = c->tx_oldest; l4_seq_in_window(c->tx_oldest, n, c->tx_next); n++) {
        L4SendSlot* slot = send_slot(c, n);
        if (!slot->sent || slot->seq != n || slot->timer.state == TIMER_RUNNING) continue;
        if (slot->retries++ >= g_cfg.l4_retries) {
            retried_out(c);
            return;
        }
        l4_info_send(c, n);
        c->info_resent++;
        g_stats.l4_info_resent++;
    }
}

namespace {
bool reached_through(const L4Circuit* c, const NetromRoute* r) {
    const NetromNode* n = node_find_call(c->remote.node);
    if (!n) return false;
    for (const NodeRouteSlot& s : n->slots)
        if (s.route == r) return true;
    return false;
}
} // namespace

void l4_resend_in_flight(L4Circuit* c) {
    for (uint8_t n = c->tx_oldest; l4_seq_in_window(c->tx_oldest, n, c->tx_next); n++) {
        L4SendSlot* slot = send_slot(c, n);
        if (!slot->sent || slot->seq != n) continue;
        timer_stop(&slot->timer);
        l4_info_send(c, n);
        c->info_resent++;
        g_stats.l4_info_resent++;
    }
}

void l4_route_failed(const NetromRoute* r) {
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c)) {
        if (c->kind != L4K_NETROM || (c->state != L4S_CONNECTED && c->state != L4S_DRAINING) ||
            !reached_through(c, r))
            continue;
        // Frames in flight went down with the neighbour; their timers would
        // hold the circuit for a whole L4 timeout. Not counted as retries:
        // the far end did not fail to answer them.
        l4_resend_in_flight(c);
        // So did a keep-alive question waiting for its answer: it is asked
        // again now, its wait starts afresh, and the try it had is not
        // counted again. A question that finds no route at all is not on
        // its way, and its wait ends as a try unanswered, as a frame that
        // cannot be sent is retried out: a far node that stays out of
        // reach through the retries is gone.
        if (c->keepalive_wait.state == TIMER_RUNNING) {
            l4_send_question(c);
            timer_start(&c->keepalive_wait);
        }
    }
}

void l4_send_question(L4Circuit* c) {
    L4Header h{};
    h.op = static_cast<uint8_t>(L4_INFO | (c->local_choke ? L4F_CHOKE : 0));
    h.cct = c->their_cct;
    h.b2 = static_cast<uint8_t>(c->tx_oldest - 1);
    h.b3 = c->rx_next;
    l4_circuit_send(c, &h, nullptr, 0);
}

// The idle keep-alive asks the far end whether it still has the circuit.
// It does not send an empty frame in the window: the far end would hand it
// to its reader as an empty read, which many programs take for the end of
// the connection. Frames in flight have their own timers, which find a far
// end gone silent; a far end that choked the circuit is left alone until
// it takes more, as the frames waiting for it are.
void l4_t3_expired(void* arg) {
    L4Circuit* c = static_cast<L4Circuit*>(arg);
    if (c->state != L4S_CONNECTED) return;
    if (c->outstanding > 0 || c->remote_busy) {
        l4_restart_t3(c);
        return;
    }
    c->keepalive_tries = 1;
    l4_send_question(c);
    timer_start(&c->keepalive_wait);
}

// No answer within the L4 timeout: asked again as a frame is resent, and
// the circuit ends when the retries are spent.
void l4_keepalive_unanswered(void* arg) {
    L4Circuit* c = static_cast<L4Circuit*>(arg);
    if (c->state != L4S_CONNECTED) return;
    g_stats.l4_t1_timeouts++;
    if (c->keepalive_tries > g_cfg.l4_retries) {
        retried_out(c);
        return;
    }
    c->keepalive_tries++;
    l4_send_question(c);
    timer_start(&c->keepalive_wait);
}

void l4_stop_slot_timers(L4Circuit* c) {
    for (int i = 0; i <= c->slot_mask; i++)
        timer_stop(&c->send_slots[i].timer);
}

void l4_stop_all_timers(L4Circuit* c) {
    timer_stop(&c->choke_timer);
    timer_stop(&c->ack_timer);
    timer_stop(&c->t1);
    timer_stop(&c->t3);
    timer_stop(&c->keepalive_wait);
    l4_stop_slot_timers(c);
}
