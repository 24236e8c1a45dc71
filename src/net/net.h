// Host networking: the services the node builds on the operating system's
// sockets (bans, intrusion tracking, DNS of host names, TCP service ports,
// host TCP handles and UDP endpoints).
#pragma once
#include <cstdint>

struct Port;

// Bans. ip_ban_hit: 1 when the address is banned (the ban's hit counted).
// ip_ban_add: a ban of the sysop's, kept until dropped; 0, or -1 when the
// list is full of them. ip_autoban: a ban by a module that met abuse; it
// lapses after IP_AUTOBAN_LAPSE_S without a hit. ip_autoban_for: one that
// ends after the given seconds. Both ask ip_autoban_allowed first: 1 banned
// (or already), 0 the address may not be banned automatically, -1 the list
// is full of the sysop's bans.
int ip_ban_hit(uint32_t addr);
int ip_autoban(uint32_t addr);
int ip_autoban_for(uint32_t addr, int seconds);
int ip_ban_add(uint32_t addr);
void ip_ban_clear();
constexpr int IP_AUTOBAN_LAPSE_S = 24 * 3600;
// The one rule for every automatic ban: false for loopback, the node's own
// addresses, the host resolver's name servers, ACCESS.SYS-trusted addresses
// and addresses a registered check claims (link peers, configured name
// servers).
bool ip_autoban_allowed(uint32_t addr);
// Upper layers register what they know must never be banned automatically
// (a function that answers non-zero for such an address).
using IpBanExempt = int (*)(uint32_t addr);
void ip_ban_exempt_register(IpBanExempt check);
uint32_t ip_aton(const char* text);
int ip_ntoa(char* buf, uint32_t addr); // buf of at least 16 bytes
int ip_is_private(uint32_t addr);
int ip_is_loopback(uint32_t addr);
void ids_event(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A dotted address or a host name: the address, 0 while a host-name lookup
// is still running (ask again later), -1 when it cannot be resolved.
int32_t dns_resolve(const char* name);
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
};
constexpr int TCP_SERVICE_COUNT = 17;
extern TcpService g_tcp_services[TCP_SERVICE_COUNT];
extern const int g_tcp_service_count;
TcpService* tcp_service_by_id(int service);
// Opens a host listener for every configured service: 0, or the failing
// listener's error with "Error %d (%s) opening %s server port %d" in the
// shared error text. tcp_services_reset restores the defaults.
int tcp_services_open();
void tcp_services_reset();
int tcp_host_listen(uint16_t port, int service);
// The top-level keywords of the TCP service ports and host listeners.
struct CfgMainRow;
extern const CfgMainRow g_net_cfg_rows[];

// ---- bans and intrusion-detection events ----
// A small bounded ban list kept in memory for the life of the process.
constexpr int IP_BAN_MAX = 64;
extern uint32_t g_ids_event_count;
extern char g_ids_last_event[256];

// ---- host TCP handles (1000 + slot) ----
constexpr int TSOCK_HOST_BASE = 1000;
// Enough for several hundred telnet users at once.
constexpr int TSOCK_HOST_MAX = 1024;
int tsock_host_adopt(int sock, int state);
int tsock_host_send(int handle, const void* data, int length, int flags);
int tsock_host_recv(int handle, void* buffer, int size, int flags);
int tsock_host_close(int handle);
int tsock_host_drop(int handle);
void tsock_host_count_conn();
int tsock_host_socket(int handle); // the socket of a handle, -1 when none
void tsock_host_close_all();

// ---- host UDP endpoints (local address 0 or 127.x) ----
// The callback gets the sender, the datagram and the local port. Datagrams
// from banned senders are counted and dropped before it.
using UdpReceive = void (*)(uint32_t from_addr, uint16_t from_port, const uint8_t* data,
                            int length, uint16_t local_port, void* user);
constexpr int UDP_HOST_MAX = 32;
constexpr int UDP_HOST_BATCH = 8; // datagrams read per endpoint and pass
// Endpoint number (0 or more), or a negative socket error.
int udp_host_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user);
void udp_host_close(int endpoint);
int udp_host_socket(int endpoint);
// The endpoint bound to a local port (with that callback, unless null),
// -1 when none.
int udp_host_find(uint16_t port, UdpReceive callback);
// Opens an endpoint, or shares the one the same callback already has on the
// port: endpoint number or a negative socket error.
int udp_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user);
// One datagram from the endpoint bound to src_port: 0, UDP_ERR_NO_ENDPOINT
// when there is none, or the send error.
constexpr int UDP_ERR_NO_ENDPOINT = -9411;
int udp_send(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port, const void* data,
             int length);
// Intrusion score of a sender per local port: adds weight and restarts its
// 120 s decay; 1 when the score passes the threshold, 2 at the tenth distinct
// port of one sender, 0 otherwise.
int ids_track(uint32_t addr, uint16_t port, int weight);
constexpr int IDS_SCORE_THRESHOLD = 50;
extern uint32_t g_udp_banned_drops;

// ---- addresses of TCP connections and of the node ----
// Remote / local IPv4 address (host order) of a TCP handle; 0 when unknown.
uint32_t tsock_remote_addr(int handle);
uint32_t tsock_local_addr(int handle);
// True when addr is one of the node's own addresses (IPADDRESS or an address
// of the host's interfaces).
int ip_is_local(uint32_t addr);

// ---- TCP row of the stream operations (tsock_host.cpp) ----
// tsock_open with a far port of 0 listens (tsock_host_listen) on the local
// address given and waits for the far address to connect.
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
struct StreamOps;
extern const StreamOps g_tsock_ops;
int tsock_open(int handle, const void* addr, const void* local, int flag);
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
// Segment size the TCP row reports as its packet length.
constexpr int TSOCK_HOST_PACLEN = 1024;
// Output bytes a handle queues before it reports no room.
constexpr int TSOCK_HOST_QUEUE_MAX = 8192;
