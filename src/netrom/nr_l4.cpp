// Layer 4 circuits: the pool, circuit numbers, the connection state machine
// (open, accept or refuse, disconnect, reset, connect retries) and the input
// that layer 3 calls for every frame addressed to or passing this node.
#include <cstring>

#include "base/ax25_addr.h"
#include "base/event.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/stat_event.h"
#include "base/stats.h"
#include "base/transport.h"
#include "base/util.h"
#include "net/net.h"
#include "netrom/nr_l4.h"

L4Circuit* g_l4_circuits;
L4L3Send g_l4_l3_send = l3_send;

namespace {
L4Circuit* s_free;
uint16_t s_last_id;
int s_slots; // slots per circuit, made with the pool

// The smaller of a proposed window and the limit; a proposal of 0 (which
// no slot arithmetic can use) becomes 1.
uint8_t agreed_window(int proposed) {
    int w = proposed < l4_window_limit() ? proposed : l4_window_limit();
    return static_cast<uint8_t>(w < 1 ? 1 : w);
}

bool same_call(const uint8_t* a, const uint8_t* b) {
    return ax25_addr_compare(a, b) == AX25_ADDR_SAME;
}

void start_timer(Timer* t, uint32_t ticks, TimerCallback cb, void* arg) {
    t->duration = ticks;
    t->callback = cb;
    t->arg = arg;
}

void l4_t1_expired(void* arg);
void l4_status_report(void* arg) {
    // The timer keeps its rhythm whether or not a collector listens.
    l4_status_send(static_cast<L4Circuit*>(arg));
    timer_start(&static_cast<L4Circuit*>(arg)->status_timer);
}

// Timers and slots of a pool record, set up once.
L4Circuit* circuit_new() {
    L4Circuit* c = mem_new<L4Circuit>();
    if (!c) return nullptr;
    c->send_slots = static_cast<L4SendSlot*>(mem_alloc(sizeof(L4SendSlot) * s_slots));
    c->recv_slots = static_cast<L4RecvSlot*>(mem_alloc(sizeof(L4RecvSlot) * s_slots));
    if (!c->send_slots || !c->recv_slots) {
        mem_free(c->send_slots);
        mem_free(c->recv_slots);
        mem_free(c);
        return nullptr;
    }
    c->slot_mask = static_cast<uint8_t>(s_slots - 1);
    return c;
}

// Durations follow the settings in force when the circuit is taken.
void arm_timers(L4Circuit* c) {
    uint32_t t1 = l4_seconds_ticks(g_cfg.l4_timeout);
    start_timer(&c->t1, t1, l4_t1_expired, c);
    start_timer(&c->ack_timer, l4_seconds_ticks(g_cfg.l4_delay), l4_ack_timer, c);
    start_timer(&c->choke_timer, ms_to_ticks(L4_CHOKE_RELEASE_MS), l4_choke_release, c);
    start_timer(&c->t3, l4_seconds_ticks(g_cfg.l4_t3 > 0 ? g_cfg.l4_t3 : 0), l4_t3_expired, c);
    start_timer(&c->keepalive_wait, t1, l4_keepalive_unanswered, c);
    start_timer(&c->status_timer, L4_STATUS_TICKS, l4_status_report, c);
    for (int i = 0; i < s_slots; i++)
        start_timer(&c->send_slots[i].timer, t1, l4_retransmit_timer, c);
}

void free_circuit_record(L4Circuit* c) {
    mem_free(c->send_slots);
    mem_free(c->recv_slots);
    mem_free(c);
}

void count_sent(int len) {
    g_stats.l4_pkts_sent++;
    util_counter_add(&g_stats.l4_octets_sent, static_cast<uint32_t>(len));
    g_proto_activity[PROTO_L4] |= 0x02;
}

// Where a frame came from: a layer 3 packet (kind 0), or a GlobalNet
// datagram (kind 1) with its address pair. Answers to frames that belong to
// no circuit go back the same way.
struct L4From {
    uint8_t kind;
    const L3Header* l3;    // the packet that carried the frame
    uint32_t source, dest; // GlobalNet addresses
};

void send_back(const L4From& from, const L4Header* h) {
    if (from.kind == L4K_GNET)
        l4_frame_send_gnet(from.source, from.dest, h, nullptr, 0);
    else
        l4_frame_send_l3(from.l3->origin, from.l3->dest, h, nullptr, 0);
}

// The sender as a log names it: the origin node, or the GlobalNet address.
constexpr int FROM_TEXT_MAX = 16;
const char* from_text(const L4From& from, char* out) {
    if (from.kind != L4K_GNET) return ax25_addr_to_text(from.l3->origin, out);
    ip_ntoa(out, from.source);
    return out;
}

// The circuit the sender's frame may belong to: ours by number, and the far
// end of that circuit is the sender.
bool circuit_is_from(const L4Circuit* c, const L4From& from) {
    if (c->kind != from.kind) return false;
    return c->kind == L4K_GNET ? c->gnet_remote == from.source
                               : same_call(c->remote.node, from.l3->origin);
}

// A CONN NAK for their circuit number, sent back to the requesting node.
void send_refusal(const L4From& from, uint16_t their) {
    L4Header h{};
    h.op = L4_CONN_ACK | L4F_CHOKE;
    h.cct = their;
    send_back(from, &h);
}

const char* request_name(int op) {
    return op == L4_CONN_REQX ? "CRQX" : "CREQ";
}

// RSET: the peer does not know the circuit our frame named.
int rset_receive(const L4From& from, uint16_t number) {
    L4Circuit* c = from.kind == L4K_GNET ? l4_circuit_find_their_gnet(number, from.source)
                                         : l4_circuit_find_their(number, from.l3->origin);
    if (!c) return 0;
    if (c->kind == L4K_NETROM)
        stat_log_event(0, "L4 RSET %d < %s", number, ax25_addr_text(from.l3->origin));
    c->reason = L4R_RSET;
    l4_set_state(c, L4S_CLOSED);
    return 1;
}

// Answers a frame for a circuit this node does not have.
void rset_send(const L4From& from, const L4Header* bad) {
    int op = l4_opcode(bad);
    if (op == L4_INFO_ACK || op == L4_DISC_ACK) return;
    L4Header h{};
    h.op = L4_RSET;
    l4_set_word23(&h, bad->cct);
    if (from.kind == L4K_NETROM)
        stat_log_event(0, "L4 RSET %x > %s", bad->cct, ax25_addr_text(from.l3->origin));
    send_back(from, &h);
    g_stats.l4_resets_sent++;
}

// A new incoming circuit for the session type, or null after refusing.
L4Circuit* accept_request(const L4From& from, const L4Header* h, int type, uint8_t window) {
    int op = l4_opcode(h);
    L4Circuit* c = type ? l4_circuit_alloc(window) : nullptr;
    if (!c) {
        send_refusal(from, h->cct);
        char text[FROM_TEXT_MAX];
        if (from.kind == L4K_NETROM)
            log_printf(LOG_NRL4, LVL_NOTICE, "Refused %s from %s, theirCct=%d, svc=%d - No %s",
                       request_name(op), from_text(from, text), h->cct, l4_word23(h),
                       op == L4_CONN_REQX ? "such service" : "resources");
        return nullptr;
    }
    c->their_cct = h->cct;
    c->kind = from.kind;
    c->local.family = c->remote.family = NR_SOCKADDR_FAMILY;
    std::memcpy(c->remote.user, h->user, AX25_ADDR_LEN);
    std::memcpy(c->remote.node, h->node, AX25_ADDR_LEN);
    if (from.kind == L4K_GNET) {
        // Addressed to this node's GlobalNet address, which stands for the
        // node itself.
        c->gnet_remote = from.source;
        c->gnet_local = from.dest;
        std::memcpy(c->local.user, g_nodecall_addr, AX25_ADDR_LEN);
        std::memcpy(c->local.node, g_nodecall_addr, AX25_ADDR_LEN);
    } else {
        std::memcpy(c->local.user, from.l3->dest, AX25_ADDR_LEN);
        std::memcpy(c->local.node, from.l3->dest, AX25_ADDR_LEN);
    }
    c->ext = h->ext;
    if (op == L4_CONN_REQX) c->service = c->local.value = l4_word23(h);
    c->frames_rcvd = 1;
    c->incoming = 1;
    if (transport_session_start(type, SK_L4, c->our_cct) < 0) {
        l4_send_control(c, L4_CONN_ACK | L4F_CHOKE);
        log_printf(LOG_NRL4, LVL_NOTICE, "Can't create session - Sent CNAK %d", h->cct);
        l4_set_state(c, L4S_CLOSED);
        return nullptr;
    }
    g_stats.l4_conn_in++;
    l4_set_state(c, L4S_CONNECTED);
    evt_publish(EVT_CIRCUIT, c, 1);
    timer_start(&c->status_timer);
    return c;
}

// ---- requests held while older circuits of their sender are asked ----
//
// A peer that started again has forgotten its circuits, while this node
// still counts them as up until something is sent on them; the peer's new
// request then meets, say, a chat link that refuses a second link from the
// same neighbour. A request for a service that keeps one circuit per peer
// (l4_hold_service), from a user at a node with which this node has a
// connected circuit, therefore waits while that circuit is asked: a
// frame on it gets an answer from a peer that has it, and a reset from one
// that does not. A circuit that answers is kept and the request goes on
// beside it (a user may well have two); one the peer reset is gone; one
// that gives no answer in a few round trips is taken as gone too (its
// number may now be a new circuit's at the peer, which swallows the
// question). The old circuit is dropped without a word to the peer: a
// frame with its number could reach the peer's new circuit of that number.
struct HeldRequest {
    bool used;
    L3Header l3; // the request came in this: its origin and destination
    L4Header h;
    int type;
    // Seconds of uptime: a clock set forward or back while a request is
    // held neither drops a circuit before its time nor holds the request
    // for hours.
    uint32_t deadline;
    uint32_t ask_again; // once, in case the question or its answer was lost; 0 when done
};
constexpr int HELD_MAX = 8;
// The least wait for an answer, and the round trips it may take.
constexpr uint32_t HELD_SECONDS_MIN = 5, HELD_ROUND_TRIPS = 4;
HeldRequest s_held[HELD_MAX];
bool s_settle_due;
// The session types whose requests are held.
constexpr int HELD_SERVICES_MAX = 4;
int s_held_services[HELD_SERVICES_MAX];

bool service_held(int session_type) {
    for (int t : s_held_services)
        if (t != 0 && t == session_type) return true;
    return false;
}

// A connected circuit with the user at the node that a request names.
bool asked_about(const L4Circuit* c, const HeldRequest& r) {
    return c->kind == L4K_NETROM && c->state == L4S_CONNECTED &&
           same_call(c->remote.node, r.h.node) && same_call(c->remote.user, r.h.user);
}

// Sends on the circuit something its far end answers and its reader never
// sees: the oldest frame not yet acknowledged again, else the empty
// question before its window. Neither waits for a peer that choked the
// circuit to take more.
void ask(L4Circuit* c) {
    if (c->outstanding > 0) {
        l4_info_send(c, c->tx_oldest);
        return;
    }
    l4_send_question(c);
}

void probe(L4Circuit* c) {
    if (c->probing) return;
    c->probing = 1;
    ask(c);
}

int connreq_receive(const L4From& sender, const L4Header* h, int type, bool may_hold);

// Whether the request waits for the sender's circuits to answer. A repeat
// of a held request is held with it.
bool hold_request(const L4From& sender, const L4Header* h, int type) {
    HeldRequest r{};
    r.l3 = *sender.l3;
    r.h = *h;
    r.type = type;
    HeldRequest* free_slot = nullptr;
    for (HeldRequest& e : s_held) {
        if (e.used && e.h.cct == h->cct && same_call(e.h.node, h->node) &&
            same_call(e.h.user, h->user))
            return true;
        if (!e.used && !free_slot) free_slot = &e;
    }
    uint32_t wait_ms = HELD_SECONDS_MIN * 1000;
    int asked = 0;
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c)) {
        if (!asked_about(c, r)) continue;
        uint32_t rtt_ms = c->srtt_valid && c->srtt > 0 ? static_cast<uint32_t>(c->srtt) : 0;
        // The peer may hold its answer back for the acknowledgement delay.
        uint32_t need = static_cast<uint32_t>(g_cfg.l4_delay > 0 ? g_cfg.l4_delay : 0) * 1000 +
                        HELD_ROUND_TRIPS * rtt_ms;
        if (need > wait_ms) wait_ms = need;
        asked++;
    }
    // With no room to hold it, the request is answered as it comes.
    if (asked == 0 || !free_slot) return false;
    uint32_t wait = (wait_ms + 999) / 1000;
    uint32_t most = static_cast<uint32_t>(g_cfg.l4_timeout > 0 ? g_cfg.l4_timeout : 1);
    if (wait > most) wait = most;
    // Counted in whole seconds from the next one: the wait is never short.
    uint32_t now = nr_uptime();
    r.deadline = now + wait + 1;
    r.ask_again = now + (wait + 1) / 2;
    r.used = true;
    *free_slot = r;
    char from[AX25_CALL_TEXT_MAX];
    log_printf(LOG_NRL4, LVL_INFO, "Held %s from %s, theirCct=%d - asking its other circuits",
               request_name(l4_opcode(h)), ax25_addr_to_text(h->node, from), h->cct);
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        if (asked_about(c, r)) probe(c);
    return true;
}

void settle_once();

// Goes on with each held request whose circuits have all answered or gone,
// dropping those that did not answer in time.
void held_settle() {
    // Going on with a request may end other circuits, and so settle more.
    while (s_settle_due) {
        s_settle_due = false;
        settle_once();
    }
}

void settle_once() {
    uint32_t now = nr_uptime();
    for (HeldRequest& e : s_held) {
        if (!e.used) continue;
        bool waiting = false, again = e.ask_again && static_cast<int32_t>(now - e.ask_again) >= 0;
        if (again) e.ask_again = 0;
        for (L4Circuit *c = g_l4_circuits, *next; c; c = next) {
            next = list_next(c);
            if (!asked_about(c, e) || !c->probing) continue;
            if (static_cast<int32_t>(now - e.deadline) < 0) {
                if (again) ask(c);
                waiting = true;
                continue;
            }
            char node[AX25_CALL_TEXT_MAX];
            // A peer that choked the circuit may say nothing until its
            // reader has caught up: it is still there, and busy.
            if (c->remote_busy) {
                log_printf(LOG_NRL4, LVL_INFO, "%s busy, ourCct=%d - kept",
                           ax25_addr_to_text(c->remote.node, node), c->our_cct);
                c->probing = 0;
                continue;
            }
            log_printf(LOG_NRL4, LVL_NOTICE, "%s did not answer, ourCct=%d - gone",
                       ax25_addr_to_text(c->remote.node, node), c->our_cct);
            c->reason = L4R_TIMEOUT;
            l4_set_state(c, L4S_CLOSED);
        }
        if (waiting) continue;
        HeldRequest r = e;
        e.used = false;
        connreq_receive(L4From{L4K_NETROM, &r.l3, 0, 0}, &r.h, r.type, false);
    }
}

// A repeated request for a circuit that its session has closed since: the
// peer never had our CONN ACK, so it has had nothing we sent since either,
// and would take the circuit for open while this end, which reads nothing
// more, takes its data and ends the circuit one L4 timeout later. Behind
// the CONN ACK it hears at once what the close still has to say: the
// frames not yet acknowledged (DISC REQ follows their acknowledgement), or
// the DISC REQ.
void repeat_while_closing(L4Circuit* c) {
    if (c->state == L4S_DRAINING) {
        l4_resend_in_flight(c);
        l4_output(c);
        return;
    }
    // The DISC REQ's own timer and retries go on: a peer that keeps
    // asking does not keep the circuit.
    if (c->state == L4S_DISCONNECTING) l4_send_control(c, L4_DISC_REQ);
}

int connreq_receive(const L4From& sender, const L4Header* h, int type, bool may_hold) {
    int op = l4_opcode(h);
    char from[FROM_TEXT_MAX];
    from_text(sender, from);
    log_printf(LOG_NRL4, LVL_DEBUG, "Rcvd %s from %s, theirCct=%d, sesstype=%d, svc=%d",
               request_name(op), from, h->cct, type, l4_word23(h));
    uint8_t window = agreed_window(h->window);
    // A GlobalNet request is told apart by the address it came from: the
    // callsigns in it are the far user's, not where the datagram came from.
    L4Circuit* c = sender.kind == L4K_GNET ? l4_circuit_find_their_gnet(h->cct, sender.source)
                                           : l4_circuit_find_remote(h->cct, h->node, h->user);
    // A repeated request (our CONN ACK was lost) is answered again; the
    // connect text already went out with the first answer. Only a circuit
    // the peer opened and has sent no data on can be asked for again: a
    // peer that sends data had our answer and never asks for its circuit
    // again, so a request with the number of a circuit we opened, or of one
    // the peer has sent data on, comes from a peer that started again and
    // numbers its circuits afresh. That old circuit is gone at the peer.
    if (c && sender.kind == L4K_NETROM && !(c->incoming && c->info_delivered == 0)) {
        log_printf(LOG_NRL4, LVL_INFO, "%s started again, old ourCct=%d", from, c->our_cct);
        c->reason = L4R_RSET;
        l4_set_state(c, L4S_CLOSED);
        c = nullptr;
    }
    bool shell = false;
    if (!c) {
        if (type == 0) return 0;
        int session_type = type;
        if (op == L4_CONN_REQX && type != SV_RHPS) session_type = l4_service_lookup(l4_word23(h));
        if (may_hold && sender.kind == L4K_NETROM && service_held(session_type) &&
            hold_request(sender, h, type))
            return 1;
        c = accept_request(sender, h, session_type, window);
        if (!c) return 1;
        shell = session_type == SV_NTRM;
    }
    l4_send_control(c, L4_CONN_ACK);
    log_printf(LOG_NRL4, LVL_INFO, "New conn from %s, theirCct=%d, ourCct=%d, svc=%d", from,
               c->their_cct, c->our_cct, c->service);
    if (c->state != L4S_CONNECTED) {
        repeat_while_closing(c);
        return 1;
    }
    // The connect text greets a user at the node's shell; a service
    // reached by number (echo, a web page...) gets its own bytes only.
    if (shell && (g_cfg.ct_flags & 0x04)) l4_send_ctext(c);
    l4_output(c);
    l4_restart_t3(c);
    return 1;
}

// CONN ACK or CONN NAK for our request.
void connack_receive(L4Circuit* c, const L4Header* h) {
    if (l4_opcode(h) != L4_CONN_ACK) return;
    timer_stop(&c->t1);
    char node[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(c->remote.node, node);
    if (h->op & L4F_CHOKE) {
        c->reason = L4R_CNAK;
        log_printf(LOG_NRL4, LVL_NOTICE, "%s refused conn, ourCct=%d", node, c->our_cct);
        l4_set_state(c, L4S_CLOSED);
        return;
    }
    c->their_cct = l4_word23(h);
    log_printf(LOG_NRL4, LVL_INFO, "%s accepted conn, theirCct=%d, ourCct=%d", node, c->their_cct,
               c->our_cct);
    c->window = agreed_window(h->window < c->window ? h->window : c->window);
    if (c->conn_retries == 1) {
        // One resend: the answer is to it, and its time is the round trip.
        int32_t left = c->t1.remaining > 0 ? c->t1.remaining : 0;
        c->srtt =
            static_cast<int32_t>((c->t1.duration - static_cast<uint32_t>(left)) * TICK_MS + 28);
    }
    evt_publish(EVT_CIRCUIT, c, 1);
    l4_set_state(c, L4S_CONNECTED);
    l4_output(c);
    // The keep-alive runs from the start, as on a circuit the peer opened:
    // one that never carries anything still finds out when its far node
    // is gone.
    l4_restart_t3(c);
    g_stats.l4_conn_out_made++;
    timer_start(&c->status_timer);
}

void receive_disconnecting(L4Circuit* c, const L4Header* h, const uint8_t* data, int len) {
    switch (l4_opcode(h)) {
    case L4_DISC_ACK:
        c->reason = L4R_DACK;
        l4_set_state(c, L4S_CLOSED);
        break;
    case L4_DISC_REQ:
        // Both ends closed at once: each answers the other and is done.
        l4_send_control(c, L4_DISC_ACK);
        c->reason = L4R_DREQ;
        l4_set_state(c, L4S_CLOSED);
        break;
    case L4_INFO:
        l4_info_receive(c, h->b2, data, len);
        break;
    default:
        break;
    }
}

// DISC REQ from the peer of a connected circuit. What it sent before and
// the session has not read yet stays readable: the record is kept (failed,
// every timer stopped) until the session closes it.
void disc_request(L4Circuit* c) {
    char node[AX25_CALL_TEXT_MAX];
    log_printf(LOG_NRL4, LVL_DEBUG, "%s requests disconnect, theirCct=%d, ourCct=%d - closing",
               ax25_addr_to_text(c->remote.node, node), c->their_cct, c->our_cct);
    l4_send_control(c, L4_DISC_ACK);
    c->reason = L4R_DREQ;
    l4_set_state(c, c->rxq ? L4S_FAILED : L4S_CLOSED);
}

void l4_t1_expired(void* arg) {
    L4Circuit* c = static_cast<L4Circuit*>(arg);
    int old = c->conn_retries++;
    if (old < g_cfg.l4_retries) {
        timer_start(&c->t1);
        l4_send_control(c, c->state == L4S_CONNECTING ? L4_CONN_REQ : L4_DISC_REQ);
        return;
    }
    if (c->kind == L4K_NETROM) {
        char node[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(c->remote.node, node);
        stat_log_event(1, "L4 %s Connect Timeout", node);
        log_printf(LOG_NRL4, LVL_NOTICE, "Retry count exceeded %s, ourCct=%d", node, c->our_cct);
    }
    c->reason = L4R_TIMEOUT;
    l4_set_state(c, L4S_CLOSED);
}
} // namespace

// The setting, within what the slots made with the pool can hold.
int l4_window_limit() {
    int w = g_cfg.l4_window < 1 ? 1 : g_cfg.l4_window;
    if (w > L4_WINDOW_MAX) w = L4_WINDOW_MAX;
    return w < s_slots ? w : s_slots;
}

uint32_t l4_seconds_ticks(int seconds) {
    if (seconds < 0) seconds = 0;
    return (static_cast<uint32_t>(seconds) * 1000 + 28) / TICK_MS;
}

int l4_init() {
    s_last_id = 0;
    evt_builder_set(EVT_CIRCUIT, l4_circuit_event_json);
    int w = g_cfg.l4_window < 1               ? 1
            : g_cfg.l4_window > L4_WINDOW_MAX ? L4_WINDOW_MAX
                                              : g_cfg.l4_window;
    for (s_slots = 1; s_slots < w;)
        s_slots <<= 1;
    for (int i = 0; i < g_cfg.max_circuits; i++) {
        L4Circuit* c = circuit_new();
        if (!c) return -2;
        list_append(&s_free, c);
    }
    return 0;
}

void l4_cleanup() {
    while (g_l4_circuits)
        l4_circuit_delete(g_l4_circuits);
    while (L4Circuit* c = static_cast<L4Circuit*>(list_pop(&s_free)))
        free_circuit_record(c);
    s_last_id = 0;
    for (HeldRequest& e : s_held)
        e = HeldRequest{};
    s_settle_due = false;
    g_cfg.l4_timeout = g_cfg_defaults.l4_timeout;
    g_cfg.l4_window = g_cfg_defaults.l4_window;
    g_cfg.l4_retries = g_cfg_defaults.l4_retries;
    g_cfg.l4_delay = g_cfg_defaults.l4_delay;
    g_cfg.l4_t3 = g_cfg_defaults.l4_t3;
    g_cfg.max_circuits = g_cfg_defaults.max_circuits;
}

uint16_t l4_circuit_new_id() {
    for (;;) {
        if (++s_last_id > 32767) s_last_id = 1;
        if (!l4_circuit_find(s_last_id)) return s_last_id;
    }
}

L4Circuit* l4_circuit_alloc(int window) {
    if (window < 0 || window > l4_window_limit()) return nullptr;
    L4Circuit* c = static_cast<L4Circuit*>(list_pop(&s_free));
    if (!c) {
        stat_log_event(3, "MAXCIRCUITS limit reached");
        return nullptr;
    }
    c->window = static_cast<uint8_t>(window < 1 ? 1 : window);
    c->created = c->last_activity = static_cast<uint32_t>(g_node_time);
    c->rx_high = L4_RX_LIMIT * 3 / 4;
    c->rx_low = L4_RX_LIMIT / 4;
    c->our_cct = l4_circuit_new_id();
    arm_timers(c);
    list_append(&g_l4_circuits, c);
    g_stats.l4_now++;
    g_stats.l4_total++;
    if (g_stats.l4_now > g_stats.l4_peak) g_stats.l4_peak = g_stats.l4_now;
    return c;
}

L4Circuit* l4_circuit_find(uint16_t number) {
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        if (c->our_cct == number) return c;
    return nullptr;
}

L4Circuit* l4_circuit_find_remote(uint16_t their, const uint8_t* node, const uint8_t* user) {
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        if (c->kind == L4K_NETROM && c->their_cct == their && same_call(c->remote.node, node) &&
            same_call(c->remote.user, user))
            return c;
    return nullptr;
}

L4Circuit* l4_circuit_find_their(uint16_t their, const uint8_t* node) {
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        if (c->kind == L4K_NETROM && c->their_cct == their && same_call(c->remote.node, node))
            return c;
    return nullptr;
}

L4Circuit* l4_circuit_find_their_gnet(uint16_t their, uint32_t remote) {
    for (L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        if (c->kind == L4K_GNET && c->their_cct == their && c->gnet_remote == remote) return c;
    return nullptr;
}

int l4_circuit_count() {
    return list_count(g_l4_circuits);
}

uint32_t l4_closing_progress() {
    uint32_t sig = 0;
    for (const L4Circuit* c = g_l4_circuits; c; c = list_next(c)) {
        if (c->state != L4S_DRAINING && c->state != L4S_DISCONNECTING) continue;
        uint32_t here = (static_cast<uint32_t>(c->our_cct) << 16) | (c->tx_oldest << 8) |
                        (c->tx_next << 1) | (c->state == L4S_DISCONNECTING ? 1 : 0);
        sig = sig * 31 + here + 1;
    }
    return sig;
}

void l4_circuit_delete(L4Circuit* c) {
    if (!c) return;
    evt_publish(EVT_CIRCUIT, c, 0);
    if (c->kind == L4K_NETROM) {
        char node[AX25_CALL_TEXT_MAX];
        log_printf(LOG_NRL4, LVL_INFO, "Deleting %s, theircct=%d, ourcct=%d",
                   ax25_addr_to_text(c->remote.node, node), c->their_cct, c->our_cct);
    }
    mbuf_free_chain(&c->rxq);
    mbuf_free_chain(&c->txq);
    l4_stop_all_timers(c);
    timer_stop(&c->status_timer);
    int slots = c->slot_mask + 1;
    for (int i = 0; i < slots; i++)
        if (c->recv_slots[i].buf) mbuf_free(c->recv_slots[i].buf);
    list_remove(&g_l4_circuits, c);
    // A request may be waiting for this one's answer.
    if (c->probing) s_settle_due = true;
    const int number = c->our_cct;
    // Everything but the pool's own parts goes back to zero.
    L4SendSlot* send = c->send_slots;
    L4RecvSlot* recv = c->recv_slots;
    uint8_t mask = c->slot_mask;
    std::memset(send, 0, sizeof(L4SendSlot) * slots);
    std::memset(recv, 0, sizeof(L4RecvSlot) * slots);
    std::memset(c, 0, sizeof *c);
    c->send_slots = send;
    c->recv_slots = recv;
    c->slot_mask = mask;
    list_append(&s_free, c);
    if (g_stats.l4_now > 0) g_stats.l4_now--;
    transport_wake(SK_L4, number); // its reader finds it gone
}

void l4_set_state(L4Circuit* c, int state) {
    c->state = static_cast<uint8_t>(state);
    // A closed circuit wakes its reader as it is deleted.
    if (state != L4S_CLOSED) transport_wake(SK_L4, c->our_cct);
    switch (state) {
    case L4S_DISCONNECTING:
        timer_stop(&c->choke_timer);
        l4_stop_slot_timers(c);
        mbuf_free_chain(&c->txq);
        c->tx_next = c->tx_oldest;
        c->outstanding = 0;
        timer_start(&c->t1);
        break;
    case L4S_FAILED:
        l4_stop_all_timers(c);
        mbuf_free_chain(&c->txq);
        c->tx_next = c->tx_oldest;
        c->outstanding = 0;
        break;
    case L4S_CLOSED:
        l4_circuit_delete(c);
        break;
    default:
        break;
    }
}

int l4_send_control(L4Circuit* c, uint8_t op) {
    L4Header h{};
    h.op = op;
    switch (op & L4_OPMASK) {
    case L4_CONN_REQ:
    case L4_CONN_REQX:
        if (c->service) {
            h.op = static_cast<uint8_t>((op & ~L4_OPMASK) | L4_CONN_REQX);
            l4_set_word23(&h, c->service);
        }
        h.cct = c->our_cct;
        h.window = c->window;
        std::memcpy(h.user, c->local.user, AX25_ADDR_LEN);
        std::memcpy(h.node, c->local.node, AX25_ADDR_LEN);
        h.ext = c->ext;
        break;
    case L4_CONN_ACK:
        h.cct = c->their_cct;
        if (!(op & L4F_CHOKE)) {
            l4_set_word23(&h, c->our_cct);
            h.window = c->window;
        }
        break;
    case L4_INFO_ACK:
        h.cct = c->their_cct;
        h.b3 = c->rx_next;
        break;
    default:
        h.cct = c->their_cct;
        break;
    }
    return l4_circuit_send(c, &h, nullptr, 0);
}

int l4_circuit_send(L4Circuit* c, const L4Header* h, const uint8_t* data, int len) {
    int rc = c->kind == L4K_GNET ? l4_frame_send_gnet(c->gnet_remote, c->gnet_local, h, data, len)
                                 : l4_frame_send_l3(c->remote.node, c->local.node, h, data, len);
    if (rc < 0) {
        c->send_failures++;
        g_stats.l4_out_discarded++;
        return rc;
    }
    c->frames_sent++;
    return rc;
}

int l4_frame_send_l3(const uint8_t* dest, const uint8_t* origin, const L4Header* h,
                     const uint8_t* data, int len) {
    if (len < 0 || len > L4_NR_PAYLOAD_MAX) return L4_ERR_SIZE;
    uint8_t frame[L4_HEADER_MAX + L4_NR_PAYLOAD_MAX];
    int hl = l4_header_build(h, frame);
    if (hl < 0) return L4_ERR_PARAM;
    // A request with its extension byte is 21 bytes: 236 more do not fit
    // in a frame, and no request carries data.
    if (hl + len > L3_PAYLOAD_MAX) return L4_ERR_SIZE;
    if (len > 0) std::memcpy(frame + hl, data, static_cast<size_t>(len));
    int rc = g_l4_l3_send(origin, dest, 0, frame, hl + len);
    if (rc >= 0) count_sent(hl + len);
    return rc;
}

int l4_frame_send_gnet(uint32_t dest, uint32_t source, const L4Header* h, const uint8_t* data,
                       int len) {
    if (len < 0 || len > L4_GNET_PAYLOAD_MAX) return L4_ERR_SIZE;
    uint8_t frame[L4_HEADER_MAX + L4_GNET_PAYLOAD_MAX];
    int hl = l4_header_build(h, frame);
    if (hl < 0) return L4_ERR_PARAM;
    if (len > 0) std::memcpy(frame + hl, data, static_cast<size_t>(len));
    int rc = gnet_send(dest, source, 0, 2, frame, hl + len);
    if (rc >= 0) count_sent(hl + len);
    return rc;
}

namespace {
int input(const L4From& from, const uint8_t* payload, int length, int service) {
    L4Header h;
    if (l4_header_parse(&h, payload, length) < 0) return service ? 1 : 0;
    int op = l4_opcode(&h);
    if (op == L4_PROT_EXT) return service ? 1 : 0;
    // A frame in transit belongs to circuits of other nodes, whatever
    // numbers it carries: layer 3 relays it.
    if (from.kind == L4K_NETROM && !nr_local_call_find(from.l3->dest)) return 0;
    g_stats.l4_pkts_in++;
    util_counter_add(&g_stats.l4_octets_in, static_cast<uint32_t>(length));
    l4_mqtt_monitor(0, from.l3, payload, length);
    g_proto_activity[PROTO_L4] |= 0x01;
    if (op == L4_RSET) {
        g_stats.l4_resets_rcvd++;
        return rset_receive(from, l4_word23(&h)) || service ? 1 : 0;
    }
    if (op == L4_CONN_REQ || op == L4_CONN_REQX) return connreq_receive(from, &h, service, true);
    // Our number, and the far end of that circuit: a frame from anyone
    // else is not for it.
    L4Circuit* c = l4_circuit_find(h.cct);
    if (c && !circuit_is_from(c, from)) c = nullptr;
    if (!c) {
        if (!service) return 0;
        rset_send(from, &h);
        return 1;
    }
    c->frames_rcvd++;
    // Whatever the far end sends answers a question asked on the circuit.
    if (c->probing) {
        c->probing = 0;
        s_settle_due = true;
    }
    int hl = l4_header_parse(&h, payload, length);
    const uint8_t* data = payload + hl;
    int dlen = length - hl;
    switch (c->state) {
    case L4S_CONNECTING:
        connack_receive(c, &h);
        break;
    case L4S_CONNECTED:
    case L4S_DRAINING:
        if (op == L4_DISC_REQ)
            disc_request(c);
        else
            l4_receive_connected(c, &h, data, dlen);
        break;
    case L4S_DISCONNECTING:
        receive_disconnecting(c, &h, data, dlen);
        break;
    default:
        break;
    }
    return 1;
}
} // namespace

int l4_input(const L3Header* l3, const uint8_t* payload, int length, int service) {
    int rc = input(L4From{L4K_NETROM, l3, 0, 0}, payload, length, service);
    // Held requests go on once the frame has been dealt with in full: what
    // accepting one starts may close other circuits.
    if (s_settle_due) held_settle();
    return rc;
}

int l4_input_gnet(const L3Header* l3, uint32_t source, uint32_t dest, const uint8_t* payload,
                  int length, int service) {
    return input(L4From{L4K_GNET, l3, source, dest}, payload, length, service);
}

void l4_hold_service(int session_type, bool on) {
    for (int& t : s_held_services)
        if (t == session_type) t = 0;
    if (!on || session_type == 0) return;
    for (int& t : s_held_services)
        if (t == 0) {
            t = session_type;
            return;
        }
}

void l4_held_tick() {
    for (const HeldRequest& e : s_held)
        if (e.used) {
            s_settle_due = true;
            held_settle();
            return;
        }
}
