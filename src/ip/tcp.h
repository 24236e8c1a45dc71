// The node's own TCP: connection records (TCBs) taken from a pool made at
// start-up, the segment format, input with its scan defence and SYN cache,
// output with retransmission, and the socket operations behind handles
// 1..999. Host-stack connections live behind handles from 1000 (net layer).
#pragma once
#include <cstdint>
#include "base/command.h"
#include <ctime>

#include "base/timer.h"
#include "base/util.h"

struct Mbuf;

// ---- states ----
enum TcpState : int8_t {
    TCP_CLOSED = 0,
    TCP_LISTEN = 1,
    TCP_SYN_SENT = 2,
    TCP_SYN_RCVD = 3,
    TCP_ESTABLISHED = 4,
    TCP_FINWAIT1 = 5,
    TCP_FINWAIT2 = 6,
    TCP_CLOSE_WAIT = 7,
    TCP_CLOSING = 8,
    TCP_LAST_ACK = 9,
    TCP_TIME_WAIT = 10,
};
const char* tcp_state_name(int state);  // "Established"; "Unknown" outside 0..10
const char* tcp_state_upper(int state); // "ESTABLISHED"

// Segment flags.
constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PSH = 0x08, TH_ACK = 0x10,
                  TH_URG = 0x20;

// TCB flags.
constexpr uint8_t TF_ACK_OWED = 0x01, TF_CLONED = 0x02, TF_RETRANSMIT = 0x04, TF_APP_OPEN = 0x08,
                  TF_SYN_ACKED = 0x10, TF_URGENT = 0x20, TF_USER_CLOSED = 0x40,
                  TF_SESSION = 0x80; // handed to a session, which closes it

// Engine constants.
constexpr uint16_t TCP_DEFAULT_MSS = 512;
constexpr uint32_t TCP_INITIAL_RTT_MS = 5000;
constexpr int TCP_SENDQ_HIGH = 2048;
constexpr uint16_t TCP_RCV_WINDOW = 8192;
constexpr int TCP_NO_ROUTE_MTU = 256;
constexpr int TCP_MSS_OPTION_MAX = 4096;
constexpr int TCP_OUTPUT_ROUNDS = 50;
constexpr int TCP_RETRIES = 10;
constexpr uint32_t TCP_RTO_MIN_MS = 1000, TCP_RTO_MAX_MS = 60000;
constexpr uint32_t TCP_TIME_WAIT_TICKS = 545;
constexpr int TCP_SYN_RCVD_IDLE_S = 60;
constexpr int TCP_HANDLE_MAX = 999;
constexpr int TCP_CLOSED_RING = 20;
// The send queue takes nothing more once it holds this much.
constexpr int TCP_SENDQ_CAP = 65000;
// The largest piece a stream's writer hands over at once after it was told
// there is room (a file server's block): the room reported never leaves
// less than this below the cap.
constexpr int TCP_SEND_PIECE_MAX = 32768;

struct TcpConnKey {
    uint32_t local_addr;
    uint16_t local_port;
    uint16_t pad0;
    uint32_t remote_addr;
    uint16_t remote_port;
    uint16_t pad1;
};
TcpConnKey tcp_key(uint32_t local_addr, uint16_t local_port, uint32_t remote_addr,
                   uint16_t remote_port);
bool tcp_key_equal(const TcpConnKey& a, const TcpConnKey& b);

struct TcpHeader {
    uint16_t source_port, dest_port;
    uint32_t seq, ack;
    uint8_t flags;
    uint16_t window;
    uint32_t urgent; // absolute once input has turned it into a sequence number
    uint16_t mss;    // 0: no MSS option
    uint16_t checksum;
    uint8_t header_length; // bytes
    uint8_t option_length;
    uint8_t options[40];
};
// Header length in bytes; -1 when the bytes hold no header. With 8..11
// bytes only the ports and the sequence number are filled and the length
// given is returned (the quotation of an ICMP error).
int tcp_decode_header(TcpHeader* h, const uint8_t* data, int length);
// Header (20 bytes, 24 with an MSS) and data with the checksum over the
// pseudo-header of source and destination: a new buffer or null.
Mbuf* tcp_build_segment(uint32_t source, uint32_t dest, const TcpHeader* h, const uint8_t* data,
                        int length);

// One segment held out of order.
struct TcpReseq {
    TcpReseq* next;
    TcpHeader h;
    Mbuf* data; // may be null for a bare FIN
    int length;
    uint8_t tos;
};

struct Tcb {
    Tcb* prev;
    Tcb* next;
    int16_t handle;
    TcpConnKey key;
    int32_t incoming;
    int8_t state;
    uint32_t snd_una, snd_nxt, snd_ptr;
    uint16_t snd_wnd;
    uint32_t snd_wl1, snd_wl2;
    uint32_t iss;
    uint16_t cwnd, ssthresh;
    int16_t dup_acks;
    uint32_t snd_count; // queued unacknowledged bytes, + SYN + FIN while outstanding
    uint32_t rcv_nxt;
    uint16_t rcv_wnd;
    uint16_t adv_wnd; // the window our last segment offered
    uint32_t rcv_up;
    uint32_t irs;
    uint16_t mss;
    uint16_t init_wnd;
    uint8_t retries;
    uint8_t flags;
    uint8_t tos;
    uint8_t app_id;
    bool fin_queued; // our FIN is part of snd_count
    int8_t stranger; // may give way to a newcomer: 0 not yet asked, 1 yes, -1 never
    // Opened a moment after a silent connection of its address gave way
    // (TcpPeerMarks::reopens, asked when the record was made).
    bool reopened;
    // Its session was refused: all the node still owes the peer is the
    // refusal's text.
    bool refused;
    // Held at the door: no session reads it yet (STATUS_WATCH 0).
    bool waiting;
    TcpReseq* reseq;
    int reseq_bytes;
    Timer rtx_timer;
    Timer rtt_timer; // a stopwatch: rtt_start is what is read
    uint16_t rtt_start;
    bool rtt_running;
    uint32_t rtt_seq;
    uint32_t srtt, mdev;
    Mbuf* sendq;
    Mbuf* rcvq;
    int32_t created, last_activity;
    ByteCounter bytes_sent, bytes_rcvd;
    uint32_t bytes_resent, bytes_rercvd;
    // The millisecond tick of the last acknowledgement sent to ask about a
    // reset that was not at the sequence number expected.
    uint32_t challenged_ms;
    bool challenged;
};

// ---- records, pool and handles (tcp_tcb.cpp) ----
extern Tcb* g_tcb_list; // live TCBs, in creation order
int tcp_pool_init(int count);
void tcp_pool_free();
int tcp_pool_size();
// Who a new record is for, which says whose place it may take when the
// pool is full: the node's own opens and listeners, a trusted source's SYN
// (only what is left of connections closed already), or a peer whose
// handshake is done (also a stranger's silent connection, as the session
// share orders them).
enum TcbFor : uint8_t { TCB_FOR_NODE, TCB_FOR_SYN, TCB_FOR_PEER };
Tcb* tcp_tcb_new(const TcpConnKey& key, TcbFor purpose = TCB_FOR_NODE);
// What the session layer says of the session that reads a stranger's
// connection that has sent something: kept (a login, a session at work,
// an anonymous one of a service people stay in), a door (not logged in, or
// not yet past its first bytes), a still door (one whose user has sent
// nothing for as long as a person takes over a prompt: as good as silent)
// or an idle one-shot session (echo, finger, the web between requests,
// nothing either way for a minute).
enum TcpShare : uint8_t { TCP_SHARE_KEPT, TCP_SHARE_DOOR, TCP_SHARE_STILL, TCP_SHARE_IDLE };
// What the session layer knows of a peer's address and of a connection's
// session, so that the full table chooses who gives way as the session
// share does (registered at start-up; a member left null knows nothing,
// and a connection that has sent something is then kept): whether the
// address logged in with a password lately (its connections go last),
// whether a silent connection of it gave way a moment ago (one it opens now
// is a reopen, which goes first), that one of its silent connections gives
// way now, and what the session of the connection `handle` is, with the
// node time since when it has been quiet (a door: since its user last sent;
// idle: since anything went either way).
struct TcpPeerMarks {
    bool (*regular)(uint32_t addr);
    bool (*reopens)(uint32_t addr);
    void (*gave_way)(uint32_t addr);
    TcpShare (*share)(int handle, int32_t* since);
    // A stranger's newcomer to the service (one without a login) would be
    // refused at its first bytes: anonymous sessions hold their half.
    bool (*anonymous_full)(int service);
};
extern TcpPeerMarks g_tcp_peer_marks;
void tcp_tcb_free(Tcb* tcb);
void tcp_abort(Tcb* tcb);
void tcp_set_state(Tcb* tcb, int state);
Tcb* tcp_find_conn(const TcpConnKey& key);
Tcb* tcp_find_listener(const TcpConnKey& key);
Tcb* tsock_tcb_of(int handle);
// The index in g_tcp_services of the service at the own stack's port; -1
// when none is.
int service_index_by_port(uint16_t port);
// The session of the connection of handle was refused: once the node has
// closed it, its record goes as one whose data the peer all has, before
// any connection that is open.
void tcp_own_refused(int handle);
bool tcp_recently_closed(const TcpConnKey& key);
// Adds key to the ring of recently closed connections: what its peer
// still sends is answered with a reset and taken for no scan.
void tcp_remember_closed(const TcpConnKey& key);
int tcp_count_established();
int tcp_connection_count();
// The stream state code of a TCB state (0 not connected .. 5 close received).
int tcp_state_code(int state);

inline bool tcp_seq_lt(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
inline bool tcp_seq_le(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) <= 0;
}
inline bool tcp_seq_gt(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}
inline bool tcp_seq_ge(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}
inline bool tcp_seq_between(uint32_t x, uint32_t low, uint32_t high) {
    return x - low <= high - low;
}

// ---- output (tcp_output.cpp) ----
int tcp_output(Tcb* tcb);
void tcp_process_ack(Tcb* tcb, const TcpHeader* h, int data_length);
void tcp_timeout(void* tcb);
uint32_t tcp_backoff(int n);
uint16_t tcp_mss_for(uint32_t remote, uint16_t offered);
// The MSS option of our SYN: route MTU - 40, at most 4096.
uint16_t tcp_mss_option(uint32_t remote);
// A fresh initial sequence number for a four-tuple: a clock plus a keyed
// hash of the tuple, so that nobody can guess it from another connection.
uint32_t tcp_new_isn(const TcpConnKey& key);
uint32_t tcp_new_isn_at(const TcpConnKey& key, uint32_t now_ms);
void tcp_isn_rekey(); // a new random key (start-up)
void tcp_init_send_seq(Tcb* tcb);
int tcp_ip_send(uint32_t source, uint32_t dest, uint8_t tos, const uint8_t* segment, int length);
int tcp_send_segment(uint32_t source, uint32_t dest, uint8_t tos, const TcpHeader* h,
                     const uint8_t* data, int length);
void tcp_send_reset(uint32_t remote, uint32_t local, uint8_t tos, int data_length,
                    const TcpHeader* h);
// Retransmission timer (ticks) for the current RTO.
uint32_t tcp_rto_ms(const Tcb* tcb);

// ---- input (tcp_input.cpp) ----
void tcp_input(uint32_t source, uint32_t dest, const uint8_t* segment, int length, bool broadcast,
               uint8_t tos);
void tcp_icmp_error(uint32_t source, uint32_t dest, int type, int code, const uint8_t* quoted,
                    int length);
int tcp_accept(Tcb* tcb);
void tcp_process(Tcb* tcb, const TcpHeader* h, const uint8_t* data, int length, uint8_t tos);

// ---- SYN cache (tcp_syncache.cpp) ----
constexpr int TCP_SYNCACHE_DEFAULT = 1000, TCP_SYNCACHE_LIFE_DEFAULT = 10;
struct TcpSynCacheStats {
    uint32_t qualifying, bad_mss, rst, full, duplicate, cached, completed, timeout_mss,
        timeout_nomss;
    int active, peak;
};
extern TcpSynCacheStats g_syncache_stats;
int tcp_syncache_init(int size);
void tcp_syncache_free();
int tcp_syncache_size();
int tcp_syncache_life();
void tcp_syncache_set_life(int seconds);
int tcp_syncache_resize(int n);
bool tcp_syncache_has_slots();
void tcp_syncache_add(const TcpConnKey& key, const TcpHeader* h, uint8_t tos, uint8_t app_id);
// *refused: the handshake was the cache's but no record could be made
// for it (the table full and nobody to give way); its slot is freed.
Tcb* tcp_syncache_complete(const TcpConnKey& key, const TcpHeader* h, bool* refused);
// A reset of a handshake the cache answered: true when it ended one.
bool tcp_syncache_reset(const TcpConnKey& key, uint32_t seq);
void tcp_syncache_age();
void tcp_cache_status(Out* os);

// ---- what is kept of TIME-WAIT records that gave way (tcp_gone.cpp) ----
// The record, in TIME-WAIT, gives way to a newcomer: its tuple's last
// sequence numbers are kept until its TIME-WAIT would have ended.
void tcp_gone_remember(const Tcb* t);
// True when a SYN of seq on key does not go beyond such a connection: it
// is answered as TIME-WAIT would, an acknowledgement of snd_nxt and
// rcv_nxt, and takes nothing. A SYN beyond it ends what was kept.
bool tcp_gone_answers_syn(const TcpConnKey& key, uint32_t seq, uint32_t* snd_nxt,
                          uint32_t* rcv_nxt);
void tcp_gone_clear();

// ---- monitor text of a segment (tcp_dump.cpp) ----
// flags: 0x01 the whole datagram is here (the checksum is checked), 0x02 a
// piece without the transport header. An IPv6 datagram gives its addresses
// (eight 16-bit words each) for the checksum instead of source and dest.
void tcp_dump(Out* os, uint32_t layers, uint32_t source, uint32_t dest, const uint8_t* segment,
              int length, int flags, const uint16_t* source6 = nullptr,
              const uint16_t* dest6 = nullptr);

// The "tcp" object of the statistics JSON: 0, or -2 without memory.
struct JsonNode;
int tcp_stats_json(JsonNode* parent);

// ---- TSYNC (tsync.cpp) ----
int tsync_cmd(CmdCtx& ctx, int argc, char** argv);
// The clock setter: the time a server gave, in Unix seconds.
void timer_set_clock(int64_t unix_time);
extern int64_t g_tsync_last; // the last time a server gave, 0 none

// ---- the TCP command (tcp_cmd.cpp) ----
int tcp_cmd(CmdCtx& ctx, int argc, char** argv);
int tcp_kill(Out* os, int handle); // 0, or -1 for an unknown handle
// TCP STATS: the statistics report lives with the statistics (set at start-up).
void tcp_stats_report_set(void (*report)(Out* os));
void tcp_details(Out* os, int handle);
// The details of a connection of either stack as caption and value, in the
// order the TCP command shows them: false for an unknown handle.
using TcpDetailRow = void (*)(const char* caption, const char* value, void* ctx);
bool tcp_detail_rows(int handle, bool with_number, TcpDetailRow row, void* ctx);
// One connection of either stack as the links table shows it.
struct TcpLinkView {
    int handle;
    uint32_t remote_addr, local_addr;
    char remote[24], local[24]; // "address port"
    bool incoming;
    time_t created;
    const char* state;
    long idle; // seconds since the last byte either way
};
// Every connection (not the listeners), own stack first.
void tcp_visit_links(void (*visit)(const TcpLinkView* link, void* ctx), void* ctx);

// ---- sockets (tcp_sock.cpp) ----
// The own stack's row of the stream operations (kind SK_ITCP). Its open
// takes the far SockAddr (a port of 0 listens for that address) and the
// near one (null: the address the route gives, an ephemeral port).
struct StreamOps;
extern const StreamOps g_tcp_own_ops;
// Installs the own stack's TCP as the one the stack choice below may pick,
// and the opener the layers below the sessions use (transport_tcp_open).
void tcp_install();
int tcp_init();
void tcp_deinit();
void tcp_sweep();
// The stack of a connection to far (SockAddr) from local (null: any):
// SK_ITCP when the own stack reaches it (or, for a listening open with a
// far port of 0, when local is one of its own addresses), SK_TCP for the
// host's; always SK_TCP before tcp_install.
int tcp_stack_for(const void* far, const void* local);
// Opens such a connection on that stack: handle or negative, *ops its row.
int tcp_open_either(const void* far, const void* local, const StreamOps** ops);
// A service listener on addr (SockAddr): on the own stack for one of its
// own addresses (handle, -9 when a node service or another listener holds
// the port, -1 otherwise), on the host's for any other.
int tcp_listen(const void* addr, int service);
int tcp_unlisten(const void* addr);
// A port the own stack's TCP holds or keeps for a service.
bool tcp_port_in_use(uint16_t port);
// The next ephemeral port (1000..65535).
uint16_t tcp_ephemeral_port();
void tcp_ephemeral_reset();
