// The connected-mode AX.25 link layer: a pool of link records, the entry
// point for every frame addressed to one of the node's own calls that the
// receive dispatch did not consume, the link states and their U frames, the
// four link timers, and information transfer (windows, acknowledgements,
// retransmission, busy conditions, resequencing, segmentation, delivery by
// PID). Modulo 8 and modulo 128 links are both supported.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"
#include "base/timer.h"
#include "link/ax25_header.h"
#include "link/listener.h"

struct Out;
struct Port;
struct Mbuf;
struct AxRoute;
struct JsonNode;

// ---- link states (bits 0..2 of the state byte) and conditions ----
constexpr uint8_t L2_DEAD = 0, L2_UNCONNECTED = 1, L2_CONNECTING = 2, L2_FRMR_SENT = 3,
                  L2_DISCONNECTING = 4, L2_CONNECTED = 5, L2_REJ_RCVD = 6;
constexpr uint8_t L2_STATE_MASK = 0x07;
constexpr uint8_t L2C_REJ_SENT = 0x08;  // an out-of-sequence I frame was answered with REJ
constexpr uint8_t L2C_POLL = 0x10;      // a command with P waits for its final response
constexpr uint8_t L2C_OWN_BUSY = 0x20;  // more than L2_RX_BACKLOG bytes wait for the user
constexpr uint8_t L2C_PEER_BUSY = 0x40; // the last S frame received was RNR
constexpr uint8_t L2C_SEND_P = 0x80;    // the next I frame sent carries P

// ---- link flags ----
constexpr uint8_t L2F_SEGMENT = 0x01;   // segmentation may be used towards the peer
constexpr uint8_t L2F_INP3 = 0x02;      // the NET/ROM neighbour on it speaks INP3
constexpr uint8_t L2F_AGW = 0x04;       // owned by an AGWPE client
constexpr uint8_t L2F_CLAIMED = 0x08;   // claimed by a stream: I frames queued with their PID
constexpr uint8_t L2F_INCOMING = 0x10;  // accepted by this node
constexpr uint8_t L2F_LISTENING = 0x20; // waiting for a SABM to its local call

// ---- acknowledgement conditions (Ax25Link::ackf) ----
constexpr uint8_t L2A_DUE = 0x01; // a whole window came in: acknowledge at the end of the pass
constexpr uint8_t L2A_POLL_FILL = 0x02;  // the peer kept a full window unacknowledged until asked
constexpr uint8_t L2A_UNASKED = 0x04;    // a full window went out without P: T1 runs short
constexpr uint8_t L2A_PEER_TALKS = 0x08; // the peer's last I or S frame was an I frame
// The poll out only asks (on the frame that filled the window, or an RR
// after it), it is no recovery: frames may follow it as the peer's unasked
// acknowledgements open the window, and its final goes back only for
// frames it should have seen.
constexpr uint8_t L2A_ASKED = 0x10;
// A poll was answered in this pass; one that comes after it in the same
// pass is answered at the end of the pass (L2A_FINAL_DUE), once for all.
constexpr uint8_t L2A_ANSWERED = 0x20;
constexpr uint8_t L2A_FINAL_DUE = 0x40;

// ---- use ----
constexpr uint8_t L2U_NONE = 0, L2U_SESS_ON_TEXT = 1, L2U_SESS_AT_CONNECT = 2,
                  L2U_OUTGOING = 3, L2U_NETROM = 4;

// ---- reasons ----
constexpr uint8_t L2R_CONNECTED8 = 2, L2R_CONNECTED128 = 3, L2R_RESET_SABM = 4,
                  L2R_RESET_SABME = 5, L2R_DM_RCVD = 6, L2R_DISC_RCVD = 8, L2R_DISC_SENT = 9,
                  L2R_FRMR_RCVD = 10, L2R_FRMR_SENT = 11, L2R_RETRIED_OUT = 12;

// ---- FRMR reason bits ----
constexpr uint8_t L2_FRMR_W = 0x01, L2_FRMR_X = 0x02, L2_FRMR_Y = 0x04, L2_FRMR_Z = 0x08;

constexpr int L2_RX_BACKLOG = 2048;  // bytes waiting for the user before RNR
constexpr int L2_TX_BACKLOG = 2048;  // send backlog at which user data is refused
constexpr int L2_MAX_IFIELD = 257;   // longest I field accepted (PID and 256 bytes)
constexpr int L2_RESEQ_SLOTS = 64;
constexpr int L2_SABM_LIMIT = 10;
constexpr uint32_t L2_STATUS_SECS = 300;

struct Ax25LinkCounters {
    uint32_t frames_rcvd, bytes_rcvd, frames_sent, bytes_sent;
    uint32_t i_outseq, i_rcvd, i_sent, i_resent, i_bytes_rcvd, i_bytes_sent;
    uint32_t bad_pid, reassembled, resequenced, segmented, segments_sent;
    uint32_t rx_discarded, tx_failed, rej_rcvd, rej_sent, rnr_rcvd, rnr_sent;
    uint32_t frmr_rcvd, frmr_sent, t1_expiries, events;
    uint32_t report_bytes_sent, report_bytes_rcvd, report_txq_max, txq_max;
};

struct Ax25Link {
    ListNode links;
    int32_t id;             // 1..32767
    Port* port;
    Ax25Header addr;        // dest = remote, source = local, digis in our order
    AxRoute* route;         // neighbour record
    uint8_t use;            // L2U_*
    uint8_t state;          // state in bits 0..2, L2C_* conditions above
    uint8_t flags;          // L2F_*
    uint8_t vr, vs;
    uint8_t vr_told;        // the N(R) of the last I or S frame sent
    uint8_t ackf;           // L2A_*
    uint8_t mask;           // 7 or 127
    uint8_t outstanding;    // I frames sent and not yet acknowledged
    uint8_t sent_span;      // queue entries sent at least once (>= outstanding)
    uint8_t to_count_resent;
    uint8_t poll_after;     // I frames sent while an asking poll is out (L2A_ASKED)
    uint8_t version;        // 2, or 1 for a peer whose SABM carried neither C bit
    uint8_t retries, n2;    // n2 0 = no limit
    int16_t paclen;
    uint8_t maxframe;
    Timer t1, t2, t3, status;
    uint32_t srtt_ms;
    uint32_t start_time;    // seconds of the clock
    uint32_t last_activity; // uptime seconds
    // Node-clock seconds since which the link has waited for its peer
    // without hearing from it: set when T1 starts with the peer silent
    // since, cleared by every frame the peer sends on the link. A layer
    // above dates the link's failure by it.
    uint32_t unanswered_since;
    Mbuf* txq;              // PID byte and data per I frame
    Mbuf* rxq;              // delivered frames waiting for the user
    int32_t txq_bytes, txq_frames, rxq_bytes; // kept by the l2_txq_/l2_rxq_ calls
    Mbuf* asmq;             // segments of a partial frame
    Mbuf** reseq;           // L2_RESEQ_SLOTS slots, modulo-128 links only
    uint8_t seg_expected, sabm_count, idle_rr, rej_shrink, rej_count;
    uint8_t frmr_info[5];   // built when this node sends FRMR
    uint8_t frmr_rcvd[5];
    uint8_t reason;         // L2R_*
    Ax25LinkCounters cnt;
};

// Node-wide counters of the link layer.
struct L2Stats {
    uint32_t frames_in, frames_no_link, frames_sent, frames_failed;
    uint32_t connects, connects_out, refused, rej_sent, rej_rcvd, rnr_rcvd;
    uint32_t frmr_rcvd, frmr_sent, t1_expiries, outseq, resequenced, reassembled;
    uint32_t segmented, i_rcvd, i_bytes_rcvd, i_sent, i_bytes_sent, i_resent;
    uint32_t links_live, links_peak, links_total;
};

extern Ax25Link* g_links;
extern L2Stats g_l2_stats;
// The next link created uses modulo 128 (CX command); cleared by every
// creation and by l2_deinit.
extern uint8_t g_l2_force_mod128;

// ---- frame output and the services below the link layer ----
// Every frame a link sends leaves through this function (the port's AX.25
// transmit); tests replace it to capture frames. Result < 0: not sent.
using L2FrameOutput = int (*)(Port* port, Ax25Header* hdr, const uint8_t* info, int len);
extern L2FrameOutput g_l2_frame_output;
// Bytes waiting below the link layer on a port (the KISS backlog); tests
// may replace it. Default: the port's pending count.
using L2TxPending = int (*)(const Port* port);
extern L2TxPending g_l2_tx_pending;

// ---- the layers above ----
// Received I frames go up by PID (link/ax25_pid.h). A layer that must know
// when a link's state changes (the AGWPE server tells its clients, NET/ROM
// drops the route over a link that ended) subscribes at start-up; every
// subscriber is told, in the order they subscribed, with the state byte the
// link had before (link->state holds the new one).
using L2StateListener = void (*)(Ax25Link* link, uint8_t old_state);
constexpr int L2_STATE_LISTENERS_MAX = 8;
// 0; -1 when the list is full. A listener already on the list stays once.
int l2_state_subscribe(L2StateListener listener);
void l2_state_unsubscribe(L2StateListener listener);

// ---- lifecycle ----
int l2_init();
void l2_deinit();

// One frame for the link layer from the receive dispatch: hdr as the
// dispatch parsed it (modulo 0), frame and frame_len the whole received
// frame (address field first, no FCS). The link is looked up by address;
// its own modulo then decides how the control is read, so the frame is
// parsed again here. callentry is the registry entry of the destination or
// null.
void l2_input(Port* port, const Ax25Header* hdr, const uint8_t* frame, int frame_len,
              ListenerCall* callentry);

// ---- records ----
Ax25Link* l2_link_alloc(Port* port);
Ax25Link* l2_link_new(Port* port, const Ax25Header* hdr, int as_is);
void l2_link_free(Ax25Link* link);
void l2_set_state(Ax25Link* link, uint8_t state);
// The link layer's own log lines (connects, refusals, disconnects) are
// written with LOG flag AX25 or DEBUG.
bool l2_log_on();
void l2_hdr_reverse(Ax25Header* out, const Ax25Header* hdr);
Ax25Link* l2_find_link_hdr(int port_number, const Ax25Header* block);
Ax25Link* l2_link_by_id(int id);
const char* l2_state_name(uint8_t state);
// The JSON of a link: kind 0 "LinkDownEvent", 1 "LinkUpEvent", 2 the REST
// detail, 3 "LinkStatus" (which restarts the report period's counters).
int l2_link_json(JsonNode* tree, Ax25Link* link, int kind);

// ---- the queues ----
// Frames join and leave a link's queues only through these, which keep the
// queues' lengths (the streams read them on every pass) and wake the
// stream's reader when input arrives or room is made.
void l2_txq_add(Ax25Link* link, Mbuf* b);
void l2_txq_drop_first(Ax25Link* link); // acknowledged
void l2_txq_clear(Ax25Link* link);
void l2_rxq_add(Ax25Link* link, Mbuf* b);
Mbuf* l2_rxq_take(Ax25Link* link); // the first frame, or null
void l2_rxq_clear(Ax25Link* link);

// ---- frames ----
int l2_send_ctl(Ax25Link* link, uint8_t crpf, uint16_t control, const uint8_t* info, int len);
int l2_send_s_or_u(Ax25Link* link, uint8_t crpf, uint16_t control);
int l2_send_response(Ax25Link* link, uint16_t control);
int l2_send_frmr(Ax25Link* link, uint16_t control, uint8_t reasons);
int l2_send_dm(Port* port, const Ax25Header* hdr); // F set
int l2_send_dm_final(Port* port, const Ax25Header* hdr, bool final);

// ---- timers ----
void l2_t1_expiry(void* arg);
void l2_t2_expiry(void* arg);
void l2_t3_expiry(void* arg);
void l2_status_timer(void* arg);
void l2_start_t1(Ax25Link* link);
// T1 stopped and T3 started, retries 0; on a connected link whose peer is
// busy T1 is started afresh instead (the peer is polled each T1).
void l2_stop_t1(Ax25Link* link);
// Connected, and the last S frame from the peer was RNR.
bool l2_peer_busy(const Ax25Link* link);
void l2_stop_t2(Ax25Link* link);
void l2_enquiry(Ax25Link* link);
// Polls with RR (RNR) to have frames acknowledged that are on their way, not
// lost: I frames may follow while it is out.
void l2_ask(Ax25Link* link);
void l2_reset_vars(Ax25Link* link);
void l2_fallback_mod8(Ax25Link* link);
// Modulo 8 without a frame: mask 7, resequencing array dropped.
void l2_set_mod8(Ax25Link* link);
// 1 when N(R) acknowledges frames that were sent: from V(A) up to the
// last frame sent before any go-back.
int l2_nr_valid(const Ax25Link* link, int nr);

// ---- information transfer ----
int l2_ack_upto(Ax25Link* link, uint16_t control);
// Milliseconds T1 has run since it was started.
uint32_t l2_t1_round_trip(const Ax25Link* link);
// Takes the round trip of T1's running time into the link's and the
// neighbour's smoothed values and closes the throughput measurement.
void l2_measure_rtt(Ax25Link* link);
// The information field of this link's XID response: its length, or -1
// when size is too small.
int l2_xid_info(const Ax25Link* link, uint8_t* out, int size);
void l2_send_iframes(Ax25Link* link);
void l2_rx_iframe(Ax25Link* link, uint16_t control, uint8_t crpf, const uint8_t* info, int len);
void l2_rx_sframe(Ax25Link* link, uint16_t type, uint8_t crpf);
uint16_t l2_rx_ready_code(Ax25Link* link);
// I frames the peer may send before it must wait for an acknowledgement,
// as far as this end knows: the link's own window (both ends of a link
// are normally configured alike).
int l2_window(const Ax25Link* link);
// Marks the link's acknowledgement due at the end of this pass.
void l2_ack_due(Ax25Link* link);
// Answers a received poll with RR or RNR and F: at once for the first poll
// of a pass, and once at the end of the pass for all that follow it. A
// peer that sets P on every I frame it sends (again) gets two answers for
// a burst, not one a frame: each answer makes such a peer send its whole
// window again, every frame polling, and the answers would multiply until
// it gives up.
void l2_answer_poll(Ax25Link* link);
// Notes an answer to a poll sent otherwise in this pass (a REJ with F).
void l2_poll_answered(Ax25Link* link);
// Sends the acknowledgements that became due in this pass and were not
// carried by an I frame meanwhile, and the answer to the polls the pass
// left unanswered. The main loop calls it once a pass, after everything
// that may answer received data has run.
void l2_ack_flush();
void l2_rx_unblock(Ax25Link* link);
void l2_resequence_store(Ax25Link* link, int ns, const uint8_t* info, int len);
void l2_resequence_drop(Ax25Link* link);
Mbuf* l2_resequence_take(Ax25Link* link);
int l2_reassemble(Ax25Link* link, Mbuf** buffer);
void l2_iframe_dispatch(Ax25Link* link, Mbuf* buffer);
// 0, -2 no memory, -3 longer than 256 bytes on a link without segmentation.
int l2_queue_data(Ax25Link* link, uint8_t pid, const uint8_t* data, int len);

// ---- small service calls the link service builds on ----
// Starts connecting: use 3, state 2, SABM(E) with P, T1.
void l2_connect_start(Ax25Link* link);
// DISC with P and state 4, or an immediate free in states 1 and 4.
void l2_disconnect(Ax25Link* link);
// Listening link for a local call: link id, or -1.
int l2_listen(Port* port, const uint8_t* call);
int l2_rx_queue_bytes(const Ax25Link* link);

// ---- link service (ax25_service.cpp): what upper layers call ----
struct Ax25SockAddr;
// l2_send: -13 no link or nothing to send, -2 backlog of L2_TX_BACKLOG bytes
// or more, else the result of l2_queue_data.
int l2_send(Ax25Link* link, uint8_t pid, const uint8_t* data, int len);
int l2_tx_backlog(const Ax25Link* link);
// The backlog at which user data is refused: L2_TX_BACKLOG, or a whole
// window and one frame more where that is larger (modulo 128).
int l2_tx_limit(const Ax25Link* link);
int l2_can_queue(const Ax25Link* link);
Ax25Link* l2_connect(Port* port, const Ax25Path* path, const uint8_t* source);
Ax25Link* l2_connect_hdr(const Ax25Header* block, Port* port);
int l2_connect_send(Port* port, const Ax25Path* path, const uint8_t* source, uint8_t pid,
                    const uint8_t* data, int len);
void l2_link_abort(Ax25Link* link);
Ax25Link* l2_find_link(int port_number, const Ax25Path* path);
Ax25Link* l2_find_link_sockaddr(int port_number, const Ax25SockAddr* dest,
                                const Ax25SockAddr* source);
// -1 when dest has more than 8 digipeaters or a family other than AX.25.
int l2_hdr_from_sockaddr(Ax25Header* block, const Ax25SockAddr* dest, const Ax25SockAddr* source);
int l2_paclen_for(const Ax25Path* path, int port_number);
Ax25Link* l2_link_claim(int id);
// Coarse status: 0 none, 1 connecting, 2 connected, 3 disconnecting,
// 7 connected while the peer keeps resetting.
int l2_link_status(const Ax25Link* link);
int l2_port_txq_len(const Port* port);
int l2_port_txq_count(const Port* port);
void l2_port_idle_disconnect(const Port* port, uint32_t seconds);
void l2_port_drop_links(const Port* port);
int l2_link_count(int* network);
int l2_link_state_mib(uint8_t state);
// Connect text of a newly accepted link (the port's CTEXT or the node's,
// then the message of the day).
void l2_send_port_ctext(Ax25Link* link);
void l2_send_ctext(Ax25Link* link, const Mbuf* lines);
int l2_cmd_links(CmdCtx& ctx, int argc, char** argv);
void l2_cmd_link_info(Out* os, int id);

// ---- the L2 stream (ax25_stream.cpp): transport kind L2, handle = link id ----
int l2_stream_connect(Out* os, int port_number, const void* dest, const void* source, int flag);
int l2_stream_release(int id);
Mbuf* l2_stream_get(int id);
// 0 queued; -1 unknown id or queueing failed: the bytes not queued stay in b,
// which remains the caller's.
int l2_stream_put(Mbuf* b, int id);
int l2_stream_poll(int id);
int l2_stream_status(int id, int code, void* data);
struct StreamOps;
extern const StreamOps g_l2_stream_ops;
