// Host networking: the services the node builds on the operating system's
// sockets (bans, intrusion tracking, DNS of host names, TCP service ports,
// host TCP handles and UDP endpoints).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/util.h"

struct Port;

// Bans: one table of banned addresses and networks, one of honeypot port
// ranges. ip_ban_hit: 1 when the address is banned (the ban's hit counted
// and stamped); every place that refuses banned traffic calls it.
// ip_ban_add: a ban of the sysop's, kept until dropped; 0, or -1 when the
// table is full of them. ip_autoban: a ban by a module that met abuse; it
// lapses after IP_AUTOBAN_LAPSE_S without a hit. ip_autoban_for: one that
// ends after the given seconds. Both ask ip_autoban_allowed first: 1 banned
// (or already), 0 the address may not be banned automatically, -1 the table
// is full of the sysop's bans.
int ip_ban_hit(uint32_t addr);
bool ip_is_banned(uint32_t addr);
int ip_autoban(uint32_t addr);
int ip_autoban_for(uint32_t addr, int seconds);
int ip_ban_add(uint32_t addr);
int ip_ban_add_mask(uint32_t addr, uint32_t mask);
// Removes the ban of exactly this address: 0, or -1 when there is none.
int ip_unban(uint32_t addr);
void ip_ban_clear();
constexpr int IP_AUTOBAN_LAPSE_S = 24 * 3600;
constexpr int IP_BAN_MAX = 200;
constexpr int IP_PORTBAN_MAX = 20;
constexpr uint8_t IP_BAN_MANUAL = 1, IP_BAN_AUTO = 2;
struct IpBan {
    uint32_t addr;
    uint32_t mask;
    uint32_t hits;
    int64_t last_hit; // 0 never
    uint8_t kind;     // IP_BAN_MANUAL, IP_BAN_AUTO
    int64_t until;    // a timed automatic ban ends here; 0 for the others
};
int ip_ban_count();
const IpBan* ip_ban_at(int index);
// Honeypot ports: a connection attempt or datagram to one bans its sender.
constexpr uint8_t IP_BAN_TCP = 0x01, IP_BAN_UDP = 0x02;
struct IpPortBan {
    uint16_t first, last;
    uint8_t protocols;
    uint32_t hits;
    int64_t last_hit;
};
int ip_honeypot_hit(uint16_t port, uint8_t protocol);
int ip_portban_add(uint16_t first, uint16_t last, uint8_t protocols);
int ip_portban_drop(uint16_t first, uint16_t last, uint8_t protocols);
int ip_portban_count();
const IpPortBan* ip_portban_at(int index);
// IPBAN.SYS: both tables. Read at IP start-up (a missing file leaves them
// empty); saved through a temporary file: 0, or -1 when it cannot be written.
int ip_read_bans();
int ip_save_bans();
// The one rule for every automatic ban: false for loopback, the node's own
// addresses, the host resolver's name servers, ACCESS.SYS-trusted addresses
// and addresses a registered check claims (link peers, configured name
// servers, route gateways and tunnel peers).
bool ip_autoban_allowed(uint32_t addr);
// Upper layers register what they know must never be banned automatically
// (a function that answers non-zero for such an address).
using IpBanExempt = int (*)(uint32_t addr);
void ip_ban_exempt_register(IpBanExempt check);
uint32_t ip_aton(const char* text);
int ip_ntoa(char* buf, uint32_t addr); // buf of at least 16 bytes
int ip_is_private(uint32_t addr);
int ip_is_loopback(uint32_t addr);
// Kinds of intrusion-detection events, with the priority each is logged at
// (1 the most urgent): a banned or hostile peer refused (2), an attack such
// as an overflow or a directory escape (1), a failed login or a malformed
// probe (3), traffic nobody asked for (4).
enum IdsKind { IDS_REFUSED = 12, IDS_ATTACK = 13, IDS_FAILURE = 14, IDS_UNSOLICITED = 15 };
// The host of "scheme://host:port/..." or "host:port" (a Host, Origin or
// Referer value), lower case, at most size - 1 characters; a bracketed IPv6
// host keeps its brackets.
void net_url_host(const char* url, char* out, size_t size);
// A host the node answers to by itself: an address, localhost or its
// HOSTNAME. Any other name could be a stranger's that resolves here for a
// while (DNS rebinding), so a request under it earns no address trust.
bool net_host_is_own(const char* host);
void ids_event(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A dotted address or a host name: the address, 0 while a host-name lookup
// is still running (ask again later), -1 when it cannot be resolved.
int32_t dns_resolve(const char* name);
// The resolver that dns_resolve hands every name to once the IP layer has
// installed it (cache, zone file, name servers); unset, the host's.
extern int32_t (*g_dns_name_resolver)(const char* name);
// The host-name half of dns_resolve (dns_host.cpp), and dropping its table.
int32_t dns_host_lookup(const char* name);
void dns_host_forget_all();
// True when addr is a name server of the host's resolver configuration.
int dns_host_is_name_server(uint32_t addr);
void tcp_service_config(int service, const char* value);
int tcp_http_fallback();
void udp_close_all();
void udp_host_poll();
int acl_ip_level(uint32_t addr);

// TCP services of the node: application id, the keyword that configures it,
// and its ports on the node's own stack and on the host stack. mode 0: not
// configured (own stack at the default port, no host listener); 1: one port
// for both stacks; 2: separate ports.
struct TcpService {
    int service;
    const char* keyword;
    uint16_t own_port;  // node's own stack
    uint16_t host_port; // operating-system stack
    uint16_t mode;
    int32_t line; // the configuration line that set the ports; 0: the default
};
constexpr int TCP_SERVICE_COUNT = 17;
extern TcpService g_tcp_services[TCP_SERVICE_COUNT];
extern const int g_tcp_service_count;
TcpService* tcp_service_by_id(int service);
// The port SOCKSPORT names on the node's own stack (its first number), 0
// without one: the node has no SOCKS proxy, and that port stays closed.
uint16_t tcp_socks_port();
// Opens a host listener for every configured service: 0, or the failing
// listener's error with "Error %d (%s) opening %s server port %d" in the
// shared error text. tcp_services_reset restores the defaults.
int tcp_services_open();
void tcp_services_reset();
int tcp_host_listen(uint16_t port, int service);
// The top-level keywords of the TCP service ports and host listeners.
struct CfgMainRow;
extern const CfgMainRow g_net_cfg_rows[];

// ---- intrusion-detection events ----
// Kinds: 13 intrusion (priority 1), 12 reconnaissance (2), 14 suspicious
// (3), 15 unusual (4). An event is shown and logged when its priority is
// not above the verbosity (0..4); it is counted always.
extern uint32_t g_ids_event_count;
extern char g_ids_last_event[256];
constexpr uint8_t IDS_VERBOSITY_ALL = 4;
extern uint8_t g_ids_verbosity;
int ids_priority(int kind);
// Where shown events go besides the logs: the monitor's notices and the
// security monitor pages (installed by the console).
extern void (*g_ids_notice)(int kind, const char* text);

// ---- host TCP handles (1000 + slot) ----
constexpr int TSOCK_HOST_BASE = 1000;
// Enough for several hundred telnet users at once.
constexpr int TSOCK_HOST_MAX = 1024;
int tsock_host_adopt(int sock, int state);
int tsock_host_send(int handle, const void* data, int length, int flags);
int tsock_host_recv(int handle, void* buffer, int size, int flags);
// hsock_sendv on a handle's socket, counted as its output.
struct HsockPiece;
int tsock_host_sendv(int handle, const HsockPiece* pieces, int count, int flags);
// hsock_sendfile on a handle's socket, counted as its output.
int tsock_host_sendfile(int handle, int fd, int64_t* offset, int length);
// hsock_splice_in on a handle's socket, counted as its input.
int tsock_host_splice_in(int handle, int pipe_w, int size);
int tsock_host_close(int handle);
int tsock_host_drop(int handle);
void tsock_host_count_conn();
int tsock_host_socket(int handle); // the socket of a handle, -1 when none
// What the sysop's tables show of a host connection: false for a handle
// not in use.
struct HostTcpInfo {
    bool outgoing;        // made by a connect of ours
    time_t created;       // node time
    time_t last_activity; // node time of the last byte either way
    ByteCounter bytes_sent, bytes_rcvd;
};
bool tsock_host_info(int handle, HostTcpInfo* info);
void tsock_host_close_all();

// ---- UDP endpoints on both stacks ----
// One table serves both stacks. An endpoint bound to any address (0) or to
// a loopback or 255.x address is a host socket, read by the host-socket
// poll; one bound to another address lives on the node's own stack (the
// address 1 stands for any of its addresses and is kept as 0) and gets
// datagrams from the IP layer's local delivery. The callback gets the
// sender, the datagram and the local port; datagrams from banned senders
// are counted and dropped before it.
using UdpReceive = void (*)(uint32_t from_addr, uint16_t from_port, const uint8_t* data,
                            int length, uint16_t local_port, void* user);
constexpr int UDP_ENDPOINT_MAX = 64;
constexpr int UDP_HOST_BATCH = 8; // datagrams read per endpoint and pass
constexpr int UDP_RXQ_MAX = 16;   // datagrams queued for an endpoint without callback
// Result codes (layer 94).
constexpr int UDP_ERR_NO_MEMORY = -9402, UDP_ERR_BAD = -9410, UDP_ERR_NO_ENDPOINT = -9411,
              UDP_ERR_IN_USE = -9412;
struct UdpEndpoint {
    bool used;
    bool own;           // on the node's own stack
    uint32_t addr;      // local address (0 any)
    uint16_t port;      // local port
    uint32_t peer_addr; // default peer (udp_connect), 0 unset
    uint16_t peer_port;
    UdpReceive callback;
    void* user;
    int socket;       // host socket, -1 for an own endpoint
    struct Mbuf* rxq; // without a callback: received datagrams
    int rxq_count;
};
// The own stack's services, installed by the IP layer: the datagram out
// (from, to, data), the claim of a local address and its release.
struct UdpOwnStack {
    int (*output)(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port,
                  const void* data, int length);
    int (*claim)(uint32_t addr);
    void (*release)(uint32_t addr);
    bool (*port_in_use)(uint16_t port); // ports the own stack's TCP holds
};
extern UdpOwnStack g_udp_own;
// The stack rule: true when an address means the host stack.
bool udp_addr_is_host(uint32_t addr);
// Opens an endpoint, or shares the one on the same stack, address and port
// when callback and user are the same: endpoint number, UDP_ERR_IN_USE when
// another user holds it, UDP_ERR_NO_MEMORY, or a negative socket error.
int udp_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user);
void udp_close(int endpoint);
const UdpEndpoint* udp_endpoint(int endpoint); // null when free
// The endpoint of a stack whose address is 0 or addr and whose port is
// port (with that callback, unless null), -1 when none.
int udp_find(uint32_t addr, uint16_t port, bool host, UdpReceive callback);
// Sets the default peer of an own endpoint: 0, or UDP_ERR_NO_ENDPOINT.
int udp_connect(int endpoint, uint32_t peer, uint16_t peer_port);
// One datagram: from 127.0.0.1 through the host endpoint bound to src_port
// (UDP_ERR_NO_ENDPOINT when none), from any other address on the own stack.
int udp_send(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port, const void* data,
             int length);
int udp_send_from(int endpoint, const void* data, int length, uint32_t dst, uint16_t dst_port);
// Delivers an own-stack datagram to its endpoint: 1 taken, 0 no endpoint,
// -1 refused (it came from another than the endpoint's default peer).
int udp_deliver_own(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port,
                    const uint8_t* data, int length);
bool udp_port_in_use(uint16_t port);
// Compatibility names of the host side used by the link drivers.
int udp_host_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user);
void udp_host_close(int endpoint);
int udp_host_socket(int endpoint);
int udp_host_find(uint16_t port, UdpReceive callback);
// Intrusion tracker of a sender: adds weight and notes the port (0: none);
// 1 when the weight is above IDS_WEIGHT_THRESHOLD, 2 when this report
// noted the tenth distinct port (and on every later new one), 0 otherwise.
// The weight loses 10 for every 120 s without a report.
int ids_track(uint32_t addr, uint16_t port, int weight);
constexpr int IDS_WEIGHT_THRESHOLD = 100;
// The tracker's weight now, -1 without a tracker.
int ids_tracker_weight(uint32_t addr);
void ids_track_clear();
extern uint32_t g_udp_banned_drops;

// ---- addresses of TCP connections and of the node ----
// Remote / local IPv4 address (host order) of a TCP handle; 0 when unknown.
uint32_t tsock_remote_addr(int handle);
uint32_t tsock_local_addr(int handle);
// True when addr is one of the node's own addresses on its own stack:
// IPADDRESS, an address of a port or of the local-address list (the IP
// layer installs the check of the last two).
int ip_is_local(uint32_t addr);
using IpAddrCheck = int (*)(uint32_t addr);
void ip_own_addr_check_set(IpAddrCheck check);
// True when addr is an address of this host: IPADDRESS or an address of the
// host's interfaces (telnet and logins test this).
int ip_is_host_addr(uint32_t addr);

// ---- TCP row of the stream operations (tsock_host.cpp) ----
// The host stack's TCP, kind SK_TCP. tsock_open with a far port of 0 listens
// (tsock_host_listen) on the local address given and waits for the far
// address to connect.
// tsock_host_open: a non-blocking connection to addr:port; handle or error.
int tsock_host_open(uint32_t addr, uint16_t port);
int tsock_host_state(int handle); // 1 connecting, 2 connected, 3 listening, -1 unknown
// A handle listening on local_addr (0: any) at a port the system picks for
// one connection from peer_addr (0: anyone): handle or error. Its poll
// takes that connection (tsock_host_accept_peer: 1 taken now, 0 not yet,
// -1 not a listening handle); connections from other addresses are closed.
int tsock_host_listen(uint32_t local_addr, uint32_t peer_addr);
int tsock_host_accept_peer(int handle);
void tsock_host_set_state(int handle, int state);
// Drops the stream-side state (output queue, flags) of a handle being closed.
void tsock_host_forget(int handle);
// The far end of an accepted connection, as the accept gave it: nobody has
// to ask the socket for it again.
void tsock_host_note_peer(int handle, uint32_t addr, uint16_t port);
struct Out;
struct StreamOps;
extern const StreamOps g_tsock_ops;
int tsock_open(Out* os, int handle, const void* addr, const void* local, int flag);
int tsock_close(int handle);
struct Mbuf;
Mbuf* tsock_recv(int handle);
int tsock_send(Mbuf* b, int handle);
int tsock_poll(int handle);
int tsock_status(int handle, int code, void* data);
int tsock_listen(const void* addr, int value);
int tsock_unlisten(const void* addr, int value);
uint32_t tsock_remote_addr(int handle);
uint32_t tsock_local_addr(int handle);
// The local port of a handle (a listening one's too); 0 when unknown.
uint16_t tsock_local_port(int handle);
// True when the connection ended by an error (a reset, a failed send)
// rather than by the far end closing in order.
bool tsock_failed(int handle);
// The TCP row's packet length: the size of the output buffers a session
// fills before one is handed to the socket. The kernel cuts segments; a
// page or a file's chunk leaves in one call rather than in kilobytes.
constexpr int TSOCK_HOST_PACLEN = 4096;
// The most one read of a handle takes into one input buffer.
constexpr int TSOCK_HOST_READ_MAX = 16384;
// Output bytes a handle queues before it reports no room.
constexpr int TSOCK_HOST_QUEUE_MAX = 8192;

// Pieces of output that other holders share (a line going to many
// clients), sent on a host handle without a copy into its queue: after what
// the handle still has queued, as many of their bytes as the socket takes
// now in one call. The bytes taken (0 when the socket or the earlier output
// leaves no room: the main loop's wait then wakes when the socket has
// room), -1 when the connection failed, or TSOCK_DIRECT_NO. The caller
// keeps the rest and offers it again.
struct HsockPiece;
int tsock_send_pieces(int handle, const HsockPiece* pieces, int count);

// Bulk transfers on host connections without a buffer per block: a file
// goes from the file system to the socket, input comes straight into the
// reader's buffer. The node's own TCP has neither: TSOCK_DIRECT_NO, and
// the caller uses the stream operations.
constexpr int TSOCK_DIRECT_NO = -2, TSOCK_NO_ROOM = -3, TSOCK_FILE_FAILED = -4;
// Up to length bytes of the open file fd from *offset (moved on), after
// what the handle still has queued: the bytes sent (fewer than asked when
// the socket filled up or the file ended), 0 at the file's end,
// TSOCK_NO_ROOM when the socket takes nothing now (in both of these cases
// the main loop's wait wakes when it has room), TSOCK_FILE_FAILED when the
// file could not be read, -1 when the connection failed, or
// TSOCK_DIRECT_NO.
int tsock_send_file(int handle, int fd, int64_t* offset, int length);
// Up to size bytes of waiting input into buffer: the bytes read, 0 when
// none wait now or the connection has ended (the poll word tells which),
// or TSOCK_DIRECT_NO.
int tsock_recv_into(int handle, void* buffer, int size);
// An upload on a host connection kept in the kernel: up to size bytes of
// waiting input move into a pipe of the handle's, where the caller counts
// them before tsock_held_to_file writes them on. The bytes held, 0 when none
// wait now or the connection has ended (the poll word tells which), or
// TSOCK_DIRECT_NO (read with tsock_recv_into). Bytes an earlier call held
// and nobody wrote are dropped.
int tsock_recv_hold(int handle, int size);
// The bytes the last tsock_recv_hold held, written to the open file fd at its
// position: true when all were written. Nothing is held afterwards.
bool tsock_held_to_file(int handle, int fd);
