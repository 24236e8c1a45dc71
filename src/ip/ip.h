// The node's own IPv4 stack: the decoded header, input and local delivery,
// routing and output, and the entry points the rest of the node calls.
// Addresses are 32-bit numbers in host byte order everywhere; they are
// converted only on the wire.
#pragma once
#include <cstdint>

struct Port;
struct Mbuf;
struct Out;
struct Interface;

// ---- the decoded header ----
constexpr int IP_HDR_MIN = 20;
constexpr int IP_OPTIONS_MAX = 40;
constexpr uint16_t IP_DF = 0x4000, IP_MF = 0x2000, IP_OFFSET_MASK = 0x1FFF;
constexpr uint8_t IP_PROTO_ICMP = 1, IP_PROTO_IGMP = 2, IP_PROTO_ENCAP = 4, IP_PROTO_TCP = 6,
                  IP_PROTO_UDP = 17, IP_PROTO_IPV6 = 41, IP_PROTO_GRE = 47, IP_PROTO_AXIP = 93,
                  IP_PROTO_IPIP = 94;
constexpr uint8_t IP_DEFAULT_TTL = 127;
constexpr uint32_t IP_LOOPBACK_ADDR = 0x7F000001u;
constexpr uint32_t IP_BROADCAST_ADDR = 0xFFFFFFFFu;

struct IpHeader {
    uint8_t version;
    uint8_t tos;
    uint16_t total_length;
    uint16_t id;
    uint16_t frag; // DF, MF and the offset in units of 8 bytes, as on the wire
    uint8_t ttl;
    uint8_t protocol;
    uint16_t checksum; // as received
    uint32_t source, dest;
    uint8_t option_length;
    uint8_t options[44];
};

// The header length in bytes, or -1 when the bytes cannot hold a header (or
// its IHL is below 5). A total length below the header length is left for
// the caller to refuse.
int ip_parse_header(IpHeader* h, const uint8_t* data, int length);
// A new buffer with the encoded header (checksum computed) and the payload;
// total_length is set in the record too. Null for a bad length or no memory.
Mbuf* ip_build_header(IpHeader* h, const uint8_t* payload, int length);
// The encoded header alone into out (at least 60 bytes): its length.
int ip_encode_header(IpHeader* h, int payload_length, uint8_t* out);
// The length ip_encode_header gives the header.
int ip_header_size(const IpHeader* h);
// A TCP or UDP segment whose checksum (at checksum_at) verified for the old
// addresses, moved to new ones: its ports too when both are given, and the
// checksum brought up to date from the words that changed, as a full sum
// would give it. Returns the new checksum.
uint16_t ip_segment_readdress(uint8_t* segment, int checksum_at, uint32_t old_source,
                              uint32_t old_dest, uint32_t source, uint16_t source_port,
                              uint32_t dest, uint16_t dest_port);
// The header and the payload into out (room for 60 bytes and the payload),
// as ip_build_header does: the datagram's length, or -1 for a bad length.
int ip_build_into(IpHeader* h, const uint8_t* payload, int length, uint8_t* out);
bool ip_valid_header(const uint8_t* data, int length);
inline int ip_frag_offset_bytes(const IpHeader& h) {
    return (h.frag & IP_OFFSET_MASK) * 8;
}
inline bool ip_is_fragment(const IpHeader& h) {
    return (h.frag & (IP_MF | IP_OFFSET_MASK)) != 0;
}

// ---- addresses ----
bool ip_is_broadcast(uint32_t a); // last octet 255 (255.255.255.255 too)
bool ip_is_multicast(uint32_t a); // 224.0.0.0/3: multicast and the reserved class
bool ip_is_own_addr(uint32_t a);  // IPADDRESS or an entry of the local-address list
bool ip_is_port_addr(uint32_t a); // the IP address of a port
// ip_is_local (net.h): non-zero, and an own or a port address.
bool ip_is_net44(uint32_t a);
// A host name of the amateur-radio IP network (".ampr.org"), or a dotted
// quad inside 44.0.0.0/8 (the mailbox tells such addresses apart).
bool ip_is_net44_name(const char* text);
// The source the node sends from towards a destination.
uint32_t ip_source_for(uint32_t dest);
// 1 for loopback or a route to the host stack, 0 for another route, -1 none.
int ip_is_host_route(uint32_t dest);

// ---- input ----
// Link kind: 0 the link frame was a broadcast, 1 addressed to the node, 2
// the datagram came out of a tunnel. The caller keeps its buffer.
constexpr int IP_LINK_BCAST = 0, IP_LINK_UNICAST = 1, IP_LINK_TUNNEL = 2;
void ip_input(Port* port, const uint8_t* data, int len, int link_kind);
// Local delivery of a routed datagram (fragments reassembled first).
void ip_deliver(Port* port, IpHeader* h, const uint8_t* payload, int length, bool broadcast);

// The IP heard table: the last sources heard, most recent first.
constexpr int IP_HEARD_MAX = 100;
struct IpHeardEntry {
    uint32_t address;
    float packets;
    float bytes;
    int64_t last_heard;
};
int ip_heard_count();
const IpHeardEntry* ip_heard_at(int index);

void ip_heard_clear();
// Routing calls active on the stack (input refuses above 5, output above 3).
extern int g_ip_depth;
// True when the node has an Ethernet port.
bool eth_port_present();
// The name servers of the DNS keyword.
int ip_name_server_count();
uint32_t ip_name_server_at(int index);

// ---- routing and output ----
// Delivery kinds of ip_route_datagram.
constexpr int IP_SENT_BY_NODE = 0, IP_RCVD_UNICAST = 1, IP_RCVD_BCAST = 2;
// Result codes (layer 30).
enum IpResult {
    IP_ERR_OWN_SUBNET = -3001,
    IP_ERR_NO_MEMORY = -3002,
    IP_ERR_TOO_BIG = -3003,
    IP_ERR_NO_ROUTE = -3004,
    IP_ERR_DENIED = -3006,
    IP_ERR_NO_GATEWAY = -3016,
    IP_ERR_TTL = -3017,
    IP_ERR_OPTION = -3018,
    IP_ERR_REJECTED = -3019,
    IP_ERR_DISCARDED = -3020,
    IP_ERR_NO_RAW_SOCKET = -3021,
    IP_ERR_LOOP = -3022,
    IP_ERR_RECURSION = -3023,
};
int ip_route_datagram(Port* port, IpHeader* h, const uint8_t* payload, int length, int kind);
int ip_output(IpHeader* h, const uint8_t* payload, int length);
// The one way the node sends a datagram: TTL 0 means the default TTL, id 0
// the next identification. The datagram leaves with exactly the TTL asked.
int ip_send(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl,
            const uint8_t* data, int length, uint16_t id, bool df);
int ip_port_send(Port* port, uint32_t next_hop, char mode, const uint8_t* datagram, int length);
uint16_t ip_next_id();

// Settings of the stack (IP TTL, IP QUIET, IP ROUTE CMD); restored by
// ip_deinit.
constexpr uint8_t IP_QUIET_ECHO = 0x01, IP_QUIET_PROTO = 0x02, IP_QUIET_TCP_RST = 0x04,
                  IP_QUIET_UDP = 0x08, IP_QUIET_ICMP_ERR = 0x10;
struct IpSettings {
    uint8_t default_ttl;
    uint8_t quiet;
    uint8_t route_cmd;
};
extern IpSettings g_ip;

// ---- host-stack helpers of the tunnels ----
// The last datagrams handed to a raw host socket ({inner source, inner id}),
// so that their echoes read back from the socket are not routed again.
void ip_raw_ring_add(uint32_t source, uint16_t id);
void ip_raw_ring_clear();
bool ip_raw_ring_has(uint32_t source, uint16_t id);

// ---- IP-family frame taps (host programs' receive and send taps) ----
// flags: 0x01 every datagram received on the port (0: every port), 0x02
// every datagram sent through it. The callback gets (user, port, 2 received
// or 130 sent, datagram, length).
using IpTap = void (*)(void* user, int port, int direction, const uint8_t* data, int length);
int ip_tap_add(int port, int flags, IpTap callback, void* user);
int ip_tap_remove(int port, IpTap callback, void* user);
void ip_tap_deliver(int port, int flag, const uint8_t* data, int length);
void ip_tap_clear();

// ---- start-up and shut-down ----
// Installs what the layers below ask of IP (the own-address check, the
// addresses automatic bans spare, the own stack's UDP output); at wiring.
void ip_install();
int ip_init();
void ip_deinit();
int ip_load_routes();
int ip_read_iproute();
int ip_read_encap();

// ---- the rest of the stack that the node's start-up and loop call ----
void dns_server_add_text(int argc, char** argv);
bool ip_is_name_server(uint32_t addr);
void tcp_sweep();
// Every tick, beside the host-socket poll: the raw host sockets of ICMP and
// of the IPIP and IP-in-IP tunnels.
void ip_host_poll();
void icmp_host_poll();
void arp_input(Port* port, const uint8_t* data, int len);
// Registers the IP and ARP receivers with the link layer (UI and I frames
// by PID, and the packets of Ethernet and SLIP).
void ip_pid_install();
// Starts the DHCP client on the port; negative on failure.
int dhcp_start(Port* port);
// The top-level keywords of the node's TCP/IP.
struct CfgMainRow;
extern const CfgMainRow g_ip_cfg_rows[];

// Monitor decoders and L2Trace members of IP and ARP (ip_monitor.cpp).
struct JsonNode;
void ip_dump(Out* os, uint32_t layers, const uint8_t* data, int length, int whole);
void arp_dump(Out* os, uint32_t layers, const uint8_t* data, int length);
int ip_to_json(JsonNode* tree, const uint8_t* data, int length);
int arp_to_json(JsonNode* tree, const uint8_t* data, int length);
