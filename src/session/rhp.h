// RHP: socket-like access to the node's networking for outside programs,
// as flat JSON requests, replies and notifications. A client is a session
// of service RHPC on the RHP port; its first byte chooses length-prefixed
// JSON or a WebSocket upgrade on "/rhp". Handles are sockets on the node's
// families (named applications, IPv4, AX.25, NET/ROM); a connected stream
// handle is itself the RHP transport of a session, so the node relays bytes
// between it and a link, a circuit, a TCP connection or the node shell.
#pragma once
#include <cstdint>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/sockaddr.h"

struct Mbuf;
struct Session;
struct Out;
struct StreamOps;

// ---- connections ----
constexpr int RHP_MSG_MAX = 8192;           // one length-framed message
constexpr int RHP_WS_FRAME_MAX = 65535 + 8; // the 16-bit length form, header and mask
constexpr int RHP_REPLY_MAX = 255;
constexpr int RHP_OUT_MAX = 65535; // both framings carry 16-bit lengths
constexpr int RHP_AUTH_TRIES = 3;  // failed "auth" requests before the connection ends
constexpr int RHP_WS_IDLE = 180;   // seconds, after a WebSocket "keepalive"

enum RhpParserState : uint8_t {
    RHP_START = 0,
    RHP_LEN_HIGH = 1,
    RHP_LEN_LOW = 2,
    RHP_DISCARD = 3,
    RHP_COLLECT = 5,
    RHP_SKIP = 6,
    RHP_HEADERS = 7,
    RHP_WS_FRAMES = 8,
    RHP_END = 9
};
// Connection flags.
constexpr uint32_t RHPC_WEBSOCKET = 0x01, RHPC_CLOSE_SENT = 0x02, RHPC_REQUEST_LINE = 0x10,
                   RHPC_UPGRADE = 0x20, RHPC_CONNECTION = 0x40, RHPC_FOREIGN = 0x80;

struct RhpHandle;

struct RhpConn {
    RhpConn* prev;
    RhpConn* next;
    Session* session;
    uint8_t rx[RHP_MSG_MAX + 1];
    uint8_t* frame;    // rx, or an allocated buffer for a longer WebSocket frame
    uint32_t expected; // message length, frame size, or bytes still to skip
    int32_t pos;
    uint8_t state;
    uint8_t authorised;
    uint8_t auth_failures;
    uint8_t ending; // the session ends after this poll
    uint16_t request_id;
    uint32_t flags;
    char ws_key[25];
    char host[64];   // the upgrade request's Host header
    char origin[64]; // and its Origin header
    uint32_t client_addr;
    // From an address the sysop trusts (and, over WebSocket, not a page of
    // another site): authorised, such a client is the sysop.
    uint8_t trusted;
    // The callsign "auth" proved (blank when none): a user acts under it.
    uint8_t user_call[AX25_ADDR_LEN];
    RhpHandle* handles;
    int handle_count;
};
extern RhpConn* g_rhp_conns;

// The RHP service (SV_RHPC): its start (KD_RHP, or KD_CLOS without
// memory), poll and close.
struct StreamStatus;
int rhp_conn_start(Session* s, int service, const StreamStatus* st);
int rhp_conn_poll(Session*, void* conn);
void rhp_conn_close(void* conn);
// Feeds received bytes to the parser: 0, or -1 when the session is to end.
int rhp_conn_feed(RhpConn* c, const uint8_t* bytes, int length);
// One JSON text to the client in the connection's framing: 0, or -1 when
// it could not be sent (too long, no memory, or the stream refused it).
int rhp_emit(RhpConn* c, const char* text, int length);
// WebSocket side (rhp_ws.cpp).
void rhp_ws_header_line(RhpConn* c, char* line);
int rhp_ws_frame_header(RhpConn* c);
int rhp_ws_frame(RhpConn* c);

// ---- handles ----
constexpr int RHP_HANDLES_PER_CONN = 64;
constexpr int RHP_HANDLES_MAX = 512; // over all connections
constexpr int RHP_QUEUE_MAX = 4000; // client data queued for the session
constexpr int RHP_BUSY_ABOVE = 2000;
constexpr int RHP_UNBUSY_BELOW = 200;
constexpr int RHP_LOCAL_DIGIS = 1; // a local AX.25 address names one digipeater at most

// Socket modes.
enum RhpMode : uint8_t {
    RHPM_STREAM = 1,
    RHPM_DGRAM = 2,
    RHPM_RAW = 3,
    RHPM_SEQPKT = 4,
    RHPM_CUSTOM = 6,
    RHPM_SEMIRAW = 7,
    RHPM_TRACE = 8
};
// Status flags (to the client) and client flags (from it).
constexpr uint8_t RHPS_CONNECTED = 0x02, RHPS_BUSY = 0x04;
constexpr uint8_t RHPF_CONOK = 0x01, RHPF_HOLD = 0x04;
constexpr uint16_t RHP_ACTIVE = 0x80; // socket flag: connecting socket or accepted child
constexpr uint32_t RHPB_BOUND = 0x01, RHPB_CONNECTED = 0x02; // bind marks

enum RhpError {
    RHPE_OK = 0,
    RHPE_UNSPECIFIED = 1,
    RHPE_TYPE = 2,
    RHPE_HANDLE = 3,
    RHPE_MEMORY = 4,
    RHPE_MODE = 5,
    RHPE_LOCAL = 6,
    RHPE_REMOTE = 7,
    RHPE_FAMILY = 8,
    RHPE_DUPLICATE = 9,
    RHPE_PORT = 10,
    RHPE_PROTOCOL = 11,
    RHPE_PARAMETER = 12,
    RHPE_BUFFERS = 13,
    RHPE_UNAUTHORISED = 14,
    RHPE_ROUTE = 15,
    RHPE_UNSUPPORTED = 16,
    RHPE_NOT_CONNECTED = 17
};
const char* rhp_error_text(int code);

struct RhpHandle {
    RhpHandle* prev;
    RhpHandle* next;
    int16_t number;
    uint8_t state; // 0 not connected, 1 connecting, 2 connected
    uint8_t status_flags;
    uint8_t client_flags;
    Mbuf* rxq; // client data not yet taken by the session
    int32_t rxq_bytes;
    RhpConn* conn;
    uint8_t mode;
    uint32_t bind;
    int32_t port; // 0 = none
    uint8_t family;
    uint8_t local_family;
    int16_t protocol;
    uint16_t sock_flags; // NET/ROM quality in bits 8..15
    uint16_t seqno;
    uint8_t tapped;    // a frame tap is registered
    uint8_t listening; // a listener is registered
    int16_t endpoint;  // the UDP endpoint of an inet dgram handle while listening
    SockAddr local;
    SockAddr remote;
};

// A new handle of the connection; none when the connection or the node
// holds as many as it may.
RhpHandle* rhp_handle_new(RhpConn* c);
int rhp_handle_total();
// The handle of that number in any connection (the transport side), or in
// the given one only (requests: a client sees its own handles).
RhpHandle* rhp_handle_find(int number);
RhpHandle* rhp_handle_own(const RhpConn* c, int number);
void rhp_handle_release(RhpHandle* h);
// 0 with the address, -1 when the text (a JSON string's, its escapes not
// yet read) does not parse for the family.
constexpr int RHP_ADDR_TEXT_MAX = 255;
int rhp_addr_parse(int family, const char* text, SockAddr* out, bool local);
// The address as notifications show it (NET/ROM: user@node).
char* rhp_addr_text(const void* addr, char* buffer, int size);
int rhp_family_code(const char* text); // -1 unknown or switched off
// The value a listener of the handle's kind registers with: the stream kind
// a named application opens, the session service of incoming streams and
// packet streams, or the protocol of datagram listeners.
int rhp_listen_value(int family, int mode, int protocol);
int rhp_mode_code(const char* text); // -1 unknown
// Whether the handle takes connections to an AX.25 callsign (a passive
// stream or seqpkt handle). All of these have the same service under
// their call in a port's registry, and an entry for every SSID of a call
// holds it for each SSID: such handles share one registration, and the
// one that takes a connection is chosen when it comes.
bool rhp_ax25_call_listener(const RhpHandle* h);

// ---- messages (rhp_msg.cpp) ----
constexpr int RHP_PAIRS_MAX = 20;
struct RhpRequest {
    RhpConn* conn;
    const char* type; // canonical name, or the client's text for an unknown type
    JsonPair pairs[RHP_PAIRS_MAX];
    int count;
    const char* get(const char* name) const { return json_pair_lookup(name, count, pairs); }
    // A member read as a decimal number, or the fallback when it is absent.
    long number(const char* name, long fallback) const;
};
void rhp_dispatch(RhpConn* c, char* text);
// A reply: code < 0 leaves errCode and errText out; handle <= 0 leaves the
// handle out; extra is further members (or null).
void rhp_reply(const RhpRequest& rq, int handle, int code, const char* text, const char* extra);
void rhp_reply_code(const RhpRequest& rq, int handle, int code);
// A notification on a handle: numbered ones carry the handle's seqno. 0, or
// negative when it could not be sent.
int rhp_notify(RhpHandle* h, bool numbered, const char* kind, const char* members,
               const uint8_t* data, int length);
int rhp_notify_status(RhpHandle* h);
// The members text of a notification, built up to a fixed size: a member
// that does not fit marks the whole text as cut, and a cut text is not sent.
struct RhpMembers {
    static constexpr int MAX = 1024;
    char text[MAX];
    int n = 0;
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...);
    // ", "name": "text"" with the text quoted and escaped (no comma first
    // when the text is empty so far).
    void add_quoted(const char* name, const char* text);
    bool fits() const { return n < MAX; }
};
// The request handlers (rhp_socket.cpp, rhp_send.cpp).
void rhp_req_socket(const RhpRequest& rq);
void rhp_req_bind(const RhpRequest& rq);
void rhp_req_listen(const RhpRequest& rq);
void rhp_req_connect(const RhpRequest& rq);
void rhp_req_open(const RhpRequest& rq);
void rhp_req_send(const RhpRequest& rq);
// The handle a request names: null after the reply for a missing or unknown one.
RhpHandle* rhp_request_handle(const RhpRequest& rq);

// Whether the client may put frames on the air or on the node's networks
// (raw frames, datagrams) or watch them (raw and trace taps): the rule of
// every transmitting path, by what the connection has proved.
bool rhp_may_transmit(const RhpConn* c);

// ---- who may use what (rhp_rules.cpp) ----
// Host programs are the sysop's tool: an authorised client from a trusted
// address may name any address, callsign or port. A client that proved a
// user's password acts as that user: under the user's callsign (any SSID),
// from the node's own addresses, towards what the node routes, watching
// radio ports only.
bool rhp_is_sysop(const RhpConn* c);
// The client may act under this callsign.
bool rhp_call_ok(const RhpConn* c, const uint8_t* call);
// Whether the client may use the local address on a handle of that mode:
// RHPE_OK or the error (RHPE_UNAUTHORISED).
int rhp_local_error(const RhpConn* c, const SockAddr& local, int mode);
// A handle more for the client: false when its address or its user holds
// as many handles as are still free (the sysop is not counted).
bool rhp_share_ok(const RhpConn* c);
// Whether a tap of the client may see the frames of this port (0: all):
// every port for the sysop, radio ports for a user.
bool rhp_tap_port_ok(const RhpConn* c, int port);

// ---- data (rhp_stream.cpp, rhp_tap.cpp, rhp_dgram.cpp, rhp_inet.cpp) ----
extern const StreamOps g_rhp_stream_ops;
int rhp_stream_open(Out* os, int number, const void* local, const void* remote, int flag);
int rhp_stream_close(int handle);
Mbuf* rhp_stream_recv(int handle);
int rhp_stream_send(Mbuf* b, int handle);
int rhp_stream_poll(int handle);
int rhp_stream_status(int handle, int request, void* argument);
// Receive callback of datagram listeners (the callsign registry's form;
// NET/ROM passes the TTL and protocol extension as flags, nr.h).
int rhp_dgram_rx(const void* reply, const uint8_t* data, int length, const void* dest,
                 struct Port* port, uintptr_t value, int flags);
// A datagram to the client: the "recv" notification of a dgram, custom or
// semiraw handle with the members of its family (extra, may be empty)
// between the port and the addresses. 0, or negative when not sent.
int rhp_dgram_notify(RhpHandle* h, int port, const void* remote, const void* local,
                     const char* extra, int src_port, int dst_port, const uint8_t* data,
                     int length);
// Handles of the inet family on the node's IP stack: the listener of a
// datagram handle (a UDP endpoint) or of a custom or semiraw one (a raw IP
// listener of its protocol): an RhpError.
bool rhp_inet_listener(const RhpHandle* h);
int rhp_inet_listen(RhpHandle* h);
void rhp_inet_unlisten(RhpHandle* h);
// "connect" of an inet handle: a datagram handle's UDP endpoint on the
// node's stack takes datagrams from that peer only. An RhpError.
int rhp_inet_connect(RhpHandle* h);
// What a client may send from on the node's stack: one of the node's own
// addresses (0: the one towards the destination). A host that sends from
// another address claims to be that host.
bool rhp_inet_source_ok(uint32_t source);
// Whether a datagram the client gives to IP input "as received" may carry
// this source: never the node's own or its host's (loopback), nor an
// address ACCESS.SYS trusts unless the client has that trust itself.
bool rhp_inet_inject_ok(const RhpConn* c, uint32_t source);
// Whether an inet handle of the client may listen on its local address:
// a user's streams on the node's own addresses only, and a user's raw
// listener never of a protocol the node serves itself. An RhpError.
int rhp_inet_listener_error(const RhpHandle* h);
// Whether the client may send to or connect to this address: RHPE_OK,
// RHPE_UNAUTHORISED for the node itself or its host (loopback, their own
// addresses) or RHPE_ROUTE for an address the node has no route for (such
// a connection would leave through the host's sockets). The sysop may.
int rhp_inet_dest_error(const RhpConn* c, uint32_t dest);
// A custom or semiraw datagram of the handle's protocol: an RhpError.
int rhp_inet_send_ip(const RhpHandle* h, const SockAddr& src, const SockAddr& dst, int tos, int ttl,
                     int flags, const uint8_t* data, int length);
// Frame tap of raw and trace handles: direction 3 received, 131 sent.
void rhp_tap_rx(void* user, int port, int direction, const uint8_t* frame, int length);
// Members of a traced AX.25 frame (", \"srce\": ..."), the offset of the
// data left to send; -1 when the frame is not reported.
int rhp_ax25_trace_json(const RhpHandle* h, const uint8_t* frame, int length, char* out, int size,
                        int* data_at);
