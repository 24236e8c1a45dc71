// NET/ROM layer 4: reliable byte-stream circuits inside layer 3 packets
// (or GlobalNet datagrams). The frame header, the pool of circuits and
// their state machine (nr_l4.cpp), windows, acknowledgements, choke and
// retransmission (nr_l4_flow.cpp), and the session transport, services and
// IP over NET/ROM (nr_l4_stream.cpp). One thread: layer 3 input, timer
// callbacks and session calls all run in the main loop.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"
#include "base/reader.h"
#include "base/timer.h"
#include "netrom/nr.h"

struct Mbuf;
struct Out;

// ---- the frame ----
enum L4Opcode : uint8_t {
    L4_PROT_EXT = 0,
    L4_CONN_REQ = 1,
    L4_CONN_ACK = 2,
    L4_DISC_REQ = 3,
    L4_DISC_ACK = 4,
    L4_INFO = 5,
    L4_INFO_ACK = 6,
    L4_RSET = 7,
    L4_CONN_REQX = 8,
};
constexpr uint8_t L4F_CHOKE = 0x80, L4F_NAK = 0x40, L4F_MORE = 0x20, L4_OPMASK = 0x0F;
constexpr int L4_HEADER_MIN = 5, L4_CONN_HEADER = 20, L4_HEADER_MAX = 21;
// Payload of one frame: 256 bytes of AX.25 information less the layer 3
// and layer 4 headers; GlobalNet's header is one byte longer, and its frame
// must still pass the router's 241-byte payload limit.
constexpr int L4_NR_PAYLOAD_MAX = 236, L4_GNET_PAYLOAD_MAX = 220;
// Receive limit of a circuit: above it INFO is refused; choke above 3/4,
// release below 1/4.
constexpr int L4_RX_LIMIT = 32768;
// A session may queue output while the send queue holds less than this.
constexpr int L4_TX_LIMIT = 32768;
constexpr int L4_WINDOW_MAX = 127;
constexpr uint32_t L4_CHOKE_RELEASE_MS = 180000;
constexpr uint32_t L4_STATUS_TICKS = 5455;

// Result codes of layer 4 (-4300 minus the reason); -4 is "no route".
constexpr int L4_ERR_UNSPEC = -4301, L4_ERR_SIZE = -4303, L4_ERR_PARAM = -4318, L4_ERR_NOROUTE = -4;
// gnet_send's "not built yet" answer.
constexpr int L4_ERR_GNET = -5;

// A parsed header. Bytes 0-1 are one 16-bit number, byte 0 the low byte.
struct L4Header {
    uint8_t op; // opcode in the low 4 bits, flags above
    uint16_t cct;
    uint8_t b2, b3; // TX and RX sequence, or a second circuit or service number
    uint8_t window;
    uint8_t user[AX25_ADDR_LEN];
    uint8_t node[AX25_ADDR_LEN];
    uint8_t ext; // extension byte of a 21-byte request
};
inline int l4_opcode(const L4Header* h) {
    return h->op & L4_OPMASK;
}
inline uint16_t l4_word23(const L4Header* h) {
    return static_cast<uint16_t>(h->b2 | h->b3 << 8);
}
inline void l4_set_word23(L4Header* h, uint16_t v) {
    h->b2 = static_cast<uint8_t>(v);
    h->b3 = static_cast<uint8_t>(v >> 8);
}
// Reads the header into out and its length into *header_len: READ_OK,
// READ_SHORT for a header cut short (under 5 bytes, a request under 20, a
// CONN ACK under 6), READ_BAD_VALUE for an opcode above 8.
ReadResult l4_header_read(L4Header* out, const uint8_t* frame, int length, int* header_len);
// The header's length, or -1 for any of l4_header_read's failures.
int l4_header_parse(L4Header* out, const uint8_t* frame, int length);
// Encodes into out (L4_HEADER_MAX bytes); the length, -1 for a bad opcode.
int l4_header_build(const L4Header* h, uint8_t* out);
const char* l4_opcode_name(int op);
// n in [low, high) modulo 256.
bool l4_seq_in_window(uint8_t low, uint8_t n, uint8_t high);

// ---- circuits ----
enum L4State : uint8_t {
    L4S_CLOSED = 0,
    L4S_CONNECTING = 1,
    L4S_CONNECTED = 2,
    L4S_DISCONNECTING = 3,
    L4S_FAILED = 4,
    L4S_DRAINING = 5, // connected; DISC REQ once everything is acknowledged
};
enum L4Reason : uint8_t {
    L4R_DACK = 0,
    L4R_CNAK = 1,
    L4R_RSET = 2,
    L4R_DREQ = 3,
    L4R_TIMEOUT = 4,
    L4R_NCMP_BASE = 5, // an NCMP unreachable reason plus 5
};
constexpr uint8_t L4K_NETROM = 0, L4K_GNET = 1;

// A send slot holds one outstanding frame, a receive slot one frame that
// arrived ahead of a gap. The slot of sequence n is n modulo the slot
// count, a power of two at least as large as the window, so the slots of
// any window's worth of sequences differ across the 255 -> 0 wrap; each
// slot keeps its sequence so a stale one is never taken for another.
struct L4SendSlot {
    uint8_t sent;
    uint8_t seq;
    int32_t retries;
    Timer timer;
};
struct L4RecvSlot {
    Mbuf* buf;
    uint8_t seq;
};

struct L4Circuit {
    ListNode links;
    Timer t1, ack_timer, choke_timer, t3, status_timer;
    // The idle keep-alive's wait for an answer (the L4 timeout), and the
    // questions it has asked since the far end was last heard.
    Timer keepalive_wait;
    int32_t keepalive_tries;
    L4SendSlot* send_slots;
    L4RecvSlot* recv_slots;
    uint8_t slot_mask; // slot count - 1
    uint8_t kind;
    NrSockAddr local, remote;
    uint32_t gnet_remote, gnet_local;
    uint16_t our_cct, their_cct, service;
    uint8_t window, state, reason;
    int32_t srtt;
    uint8_t srtt_valid;
    uint8_t nak_sent, remote_busy, local_choke;
    uint8_t rx_next, tx_next, tx_oldest, ext, conn_retries;
    uint8_t outstanding, rx_since_ack;
    Mbuf* rxq;
    Mbuf* txq;
    int32_t rxq_bytes, rx_high, rx_low;
    int32_t incoming;
    // A frame went out to ask whether the far end still has the circuit,
    // and nothing has come back on it since (see l4_held_tick).
    uint8_t probing;
    uint32_t created, last_activity;
    int32_t frames_rcvd, frames_sent, send_failures, info_delivered, info_sent, info_resent;
    int32_t bytes_delivered, bytes_acked;
};

extern L4Circuit* g_l4_circuits; // active, in creation order
// Frames leave through this (layer 3's l3_send; tests put a recorder here).
using L4L3Send = int (*)(const uint8_t* origin, const uint8_t* dest, int ttl,
                         const uint8_t* payload, int length);
extern L4L3Send g_l4_l3_send;

int l4_init();
void l4_cleanup();
L4Circuit* l4_circuit_alloc(int window);
uint16_t l4_circuit_new_id();
L4Circuit* l4_circuit_find(uint16_t number);
// The L4LINKS command; one circuit in detail (its number in hexadecimal).
int l4links_command(CmdCtx& ctx, int argc, char** argv);
void l4_circuit_text(Out* os, long number);
// The labelled values of one circuit in detail, in their order, for the
// command and the web page alike.
using L4DetailRow = void (*)(void* ctx, const char* label, const char* text);
void l4_circuit_details(const L4Circuit* c, L4DetailRow row, void* ctx);
// ---- circuits for programs (nr_l4_json.cpp) ----
// Data of a described INFO frame put from MQTT, before the size check.
constexpr int L4_JSON_DATA_MAX = 2025;
struct JsonNode;
// Kind 0 down event, 1 up event, 2 status (REST, MQTT), 3 periodic status.
int l4_circuit_json(JsonNode* object, const L4Circuit* c, int kind);
int l4_circuits_json(JsonNode* array, int kind);
// The event builder of circuits (up 1, down 0).
int l4_circuit_event_json(JsonNode* tree, void* circuit, int direction);
// The periodic status to the NetMon collector, while one is configured.
void l4_status_send(const L4Circuit* c);
// An MQTT put of kind "nr4mon": the router's result or a result code.
int l4_mqtt_put_json(const char* text);
// Protocol-monitor text of a layer 4 frame (behind the layer 3 header).
void l4_monitor_text(Out* os, uint32_t layers, const uint8_t* frame, int length);
// Bytes waiting in the circuit's send queue.
long l4_txq_bytes(const L4Circuit* c);
L4Circuit* l4_circuit_find_remote(uint16_t their, const uint8_t* node, const uint8_t* user);
L4Circuit* l4_circuit_find_their(uint16_t their, const uint8_t* node);
L4Circuit* l4_circuit_find_their_gnet(uint16_t their, uint32_t remote);
void l4_circuit_delete(L4Circuit* c);
void l4_set_state(L4Circuit* c, int state);
int l4_send_control(L4Circuit* c, uint8_t op);
int l4_circuit_send(L4Circuit* c, const L4Header* h, const uint8_t* data, int len);
int l4_frame_send_l3(const uint8_t* dest, const uint8_t* origin, const L4Header* h,
                     const uint8_t* data, int len);
int l4_frame_send_gnet(uint32_t dest, uint32_t source, const L4Header* h, const uint8_t* data,
                       int len);
int l4_circuit_count();
// Connect requests that wait while the circuits their sender already has
// with this node are asked whether they are still there (l4_hold_service):
// each second the ones whose circuits have not answered in time are taken
// as gone.
void l4_held_tick();
void l4_hold_service(int session_type, bool on);
// The largest window a circuit may have now.
int l4_window_limit();
// Slot timer durations in ticks.
uint32_t l4_seconds_ticks(int seconds);

// ---- flow control (nr_l4_flow.cpp) ----
void l4_output(L4Circuit* c);
void l4_info_send(L4Circuit* c, uint8_t n);
void l4_send_ack(L4Circuit* c);
void l4_receive_connected(L4Circuit* c, const L4Header* h, const uint8_t* data, int len);
void l4_info_receive(L4Circuit* c, uint8_t n, const uint8_t* data, int len);
void l4_ack_receive(L4Circuit* c, uint8_t r, int choke);
void l4_nak_resend(L4Circuit* c, uint8_t n);
void l4_choke_receive(L4Circuit* c);
void l4_unchoke(L4Circuit* c);
void l4_retransmit_timer(void* arg);
// Circuits whose far node was reached through the failed neighbour route r
// send their unacknowledged frames and their keep-alive question again at
// once, along the next route.
void l4_route_failed(const NetromRoute* r);
// The frames sent and not yet acknowledged, sent again now; no retry is
// counted (the far end did not fail to answer them).
void l4_resend_in_flight(L4Circuit* c);
void l4_choke_release(void* arg);
void l4_t3_expired(void* arg);
void l4_keepalive_unanswered(void* arg);
// An empty INFO that asks the far end whether it still has the circuit:
// numbered as the last frame it acknowledged, before its window, so it is
// dropped there and answered, and never reaches its reader.
void l4_send_question(L4Circuit* c);
void l4_ack_timer(void* arg);
void l4_stop_slot_timers(L4Circuit* c);
void l4_stop_all_timers(L4Circuit* c);
void l4_restart_t3(L4Circuit* c);
// The session read a buffer of len bytes: the queue count drops, a choke
// may be released.
void l4_rx_consumed(L4Circuit* c, int len);

// ---- transport and services (nr_l4_stream.cpp) ----
int l4_connect(Out* os, int service, const void* remote, const void* local, int ext);
int l4_disconnect(int number);
Mbuf* l4_recv(int number);
int l4_send(Mbuf* b, int number);
int l4_poll(int number);
int l4_status(int number, int code, void* data);
int l4_state_code(const L4Circuit* c);
int l4_packet_length(const L4Circuit* c);
int l4_fail_reason(int number, char* reason, int reason_size, char* node, int node_size);
int l4_service_lookup(int service);
int l4_services_text(char* buf, int size);
void l4_send_ctext(L4Circuit* c);
int l4_send_ip(const uint8_t* node, const uint8_t* datagram, int len);
void l4_unreachable(const uint8_t* reporter, int reason, const L3Header* returned,
                    const uint8_t* frame, int len);
