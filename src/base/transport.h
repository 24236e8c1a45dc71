// The transport interface of session streams: the kinds of transport, the
// operations each kind provides, its poll word and status record. The
// transports (AX.25 links, TCP handles, serial terminals, circuits...) live
// in several layers and implement these rows; the session layer binds them.
#pragma once
#include <cstdint>

struct Mbuf;
struct Out;

// Transport kinds of a stream.
enum StreamKind {
    SK_CON,
    SK_TTY,
    SK_L2,
    SK_L4,
    SK_TCP,
    SK_HST,
    SK_RHP,
    SK_DED,
    SK_TRM,
    SK_TNC,
    SK_ARD,
    SK_ITCP, // TCP on the node's own IP stack (SK_TCP: on the host's)
    SK_COUNT
};
// A TCP connection on either stack: what users see, and the rules for line
// ends and addresses, are the same on both.
constexpr bool stream_is_tcp(int kind) {
    return kind == SK_TCP || kind == SK_ITCP;
}

// Stream mode bits.
constexpr uint8_t SM_CRLF = 0x01, SM_TELNET = 0x02, SM_RAW = 0x04;

// Poll word bits and link states (high byte).
constexpr int SP_ROOM = 0x01, SP_IDLE = 0x02, SP_TCP_NOTHING_RECEIVED = 0x10;
// Input waits to be read (set by the transports whose ops say they wake).
constexpr int SP_INPUT = 0x04;
// The far end takes nothing more: the connection was reset or a send to it
// failed. Whatever input is left, nobody reads an answer to it.
constexpr int SP_GONE = 0x08;
enum LinkState {
    LS_NONE = 0,
    LS_CONNECTING = 1,
    LS_CONNECTED = 2,
    LS_DISCONNECTING = 3,
    LS_CLOSING = 4,
    LS_FAR_CLOSED = 5,    // input may remain
    LS_BACK_TO_NODE = 6,  // ended, the user returns to the node
    LS_MANY_RETRIES = 7,  // connected with many retries (AX.25)
    LS_FAILED_REASON = 8  // failed with a reason (NET/ROM)
};
inline int poll_link_state(int poll_word) {
    return (poll_word >> 8) & 0xFF;
}
inline int make_poll_word(int link_state, int low_bits) {
    return ((link_state & 0xFF) << 8) | (low_bits & 0xFF);
}

// StreamStatus flag bits.
constexpr uint32_t SS_ROOM = 0x01, SS_IDLE = 0x02, SS_QUIET = 0x04, SS_TRUSTED = 0x08,
                   SS_ANSI = 0x20;

// What the status operation (code 0) reports about a connection.
struct StreamStatus {
    uint8_t kind;
    char remote_name[30];
    uint8_t local_addr[20]; // SockAddr
    uint8_t local_len;
    uint8_t remote_addr[65]; // SockAddr
    uint8_t remote_len;
    int32_t port;
    int32_t packet_length;
    uint32_t flags;
    // Set by the caller before it asks: it has no use for the local address,
    // and a transport may leave it out (local_len 0) where finding it costs
    // a system call. Transports that know it cheaply fill it anyway.
    bool without_local;
};

// Status operation codes. STATUS_NOTE_STATE: data points to an int (the
// connected state value); STATUS_NOTE_TEXT: data is a NUL-terminated text.
// The TCP rows answer three questions more: STATUS_FAILED 1 when the
// connection failed or is gone, 0 while it lives; STATUS_REMOTE_IP and
// STATUS_LOCAL_IP fill the StreamIpv4 data points to (0 when known, -1
// otherwise). STATUS_NEVER_MADE: 1 when a connect failed before the far end
// accepted it (refused, unreachable), 0 otherwise. STATUS_WATCH: data points
// to an int, 0 while nobody reads the connection (the wait is not to wake
// for its input or its close), 1 again; for transports whose connections
// wake the wait by themselves; the node's own stack lets such a connection
// go first when its table needs room (it is held at the door, and would
// otherwise have been refused). Rows that do not know a code answer 0 and
// leave data alone.
constexpr int STATUS_GET = 0, STATUS_NOTE_STATE = 1, STATUS_NOTE_TEXT = 2, STATUS_FAILED = 3,
              STATUS_REMOTE_IP = 4, STATUS_LOCAL_IP = 5, STATUS_NEVER_MADE = 6, STATUS_WATCH = 7;
struct StreamIpv4 {
    uint32_t addr; // host order
    uint16_t port;
};

// One transport kind's operations. Absent operations are null.
struct StreamOps {
    // New handle, negative on failure; why a refusal happened may be
    // printed to os (the user who asked; null for none).
    int (*open)(Out* os, int handle, const void* addr, const void* addr2, int flag);
    int (*close)(int handle);
    Mbuf* (*recv)(int handle);
    int (*send)(Mbuf* b, int handle); // -1 on failure; on success the transport owns b
    int (*poll)(int handle);
    int (*status)(int handle, int code, void* data);
    // The transport calls transport_wake whenever one of its streams gets
    // input, room or another state, and its poll word says SP_INPUT while
    // input waits: a session with nothing else to do may sleep on it.
    bool wakes = false;
};

// A stream of the kind and handle may have work (input, room, a new state).
// The session layer installs the waker; until it does, nobody is told.
using TransportWake = void (*)(int kind, int handle);
// Returns the waker it replaces.
TransportWake transport_wake_set(TransportWake wake);
void transport_wake(int kind, int handle);

// A connection a transport accepted becomes a session of the service
// (base/service.h) on it: transport kind and the transport's handle. 0, or
// negative when no session could be made (the caller then closes the
// connection). The session layer installs the starter at start-up; until it
// does, every connection is refused.
using TransportSessionStart = int (*)(int service, int kind, int handle);
// Returns the starter it replaces.
TransportSessionStart transport_session_start_set(TransportSessionStart start);
int transport_session_start(int service, int kind, int handle);

// A TCP connection to far (a SockAddr) for a layer below the one that
// knows both stacks: the handle (negative on failure), its row in *ops.
// The IP layer installs the opener, which picks the stack that reaches far;
// until it does, nothing is opened.
using TransportTcpOpen = int (*)(const void* far, const StreamOps** ops);
TransportTcpOpen transport_tcp_open_set(TransportTcpOpen open);
int transport_tcp_open(const void* far, const StreamOps** ops);
