// The IP-link peer table shared by AXIP and AXUDP: fixed peers (PEER port
// lines, UDPHOSTS.SYS, the directory) and peers learned from frames, the one
// ODN port that talks to many peers, the keepalive tick, and the parts of
// sending that both drivers share (destination lookup, routing check).
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"
#include "link/link_errors.h"

struct Out;
struct Port;
struct Interface;

struct AxipPeer {
    AxipPeer* prev;
    AxipPeer* next;
    uint8_t callsign[7]; // shifted AX.25 address
    uint8_t alias[7];    // zero when none
    char host[64];       // host name resolved on every use; empty when `addr` is stored
    uint32_t addr;       // IPv4, host order; 0 = resolve `host`
    uint16_t udp_port;   // 0 for AXIP peers
    Timer expiry;        // running only for learned peers
    uint32_t flags;
};
constexpr uint32_t PEER_ANY_SSID = 0x01; // configured without an SSID
// A learned peer lives this long after the last frame heard from it.
constexpr uint32_t PEER_LEARNED_TICKS = 10909;
// Learned peers come from datagrams anyone can send: the table keeps at
// most this many, dropping the least recently heard.
constexpr int PEER_LEARNED_MAX = 256;

// The driver record of an AXIP or AXUDP interface (`Interface::drv`).
constexpr int IPLINK_ECHO_SLOTS = 8;
struct IpLinkIface {
    int raw;            // raw socket for IP protocol 93, -1 when closed
    uint8_t via_host;   // send through the host stack
    uint32_t dest;      // current destination address
    uint16_t dest_port; // destination UDP port; 0 = send as AXIP
    uint16_t src_port;  // source UDP port (the port's UDPLOCAL)
    // CRCs of the frames sent most recently over the host raw socket: a
    // loopback peer sees its own datagrams, possibly several in one tick.
    uint16_t echo_crc[IPLINK_ECHO_SLOTS];
    uint8_t echo_used[IPLINK_ECHO_SLOTS];
    uint8_t echo_next;
};

// Node-wide counters of one of the two link kinds.
struct IpLinkStats {
    uint32_t heard, too_short, bad_crc, unsolicited, rcvd, sent;
    uint32_t unsent_resolve, unsent_noroute, unsent_loop, unsent_misc;
    uint32_t keepalives; // keepalives received (counted quietly)
    uint32_t non_axudp;  // AXUDP: datagrams that are not AXUDP
};
extern IpLinkStats g_axip_stats, g_axudp_stats;

extern AxipPeer* g_axip_peers;
extern Port* g_odn_port;   // null when none
extern uint8_t g_odn_open; // 1 open mode (255.255.255.255), 0 peer-list mode

// ---- peer table ----
// PEER line "call[:alias] host udpport": 0, -5 not an IP-link port, -11 too
// few words, -12 bad callsign or host, -9 duplicate, -2 no memory.
int axip_peer_config(Port* port, const char* value);
void axip_peer_add_dynamic(const uint8_t* callsign, uint32_t addr, uint16_t udp_port);
// Destination lookup: 0 with address and UDP port, or -9504.
int axip_peer_resolve(const uint8_t* dest, uint32_t* addr, uint16_t* udp_port);
AxipPeer* axip_find_peer(const uint8_t* callsign);
// The stored address, else the host name resolved now; 0 when unknown.
uint32_t axip_peer_addr(const AxipPeer* peer);
int axip_is_peer_ip(uint32_t addr);
// True for an address the configuration names as a link peer: the IPLINK of
// an AXIP, AXUDP or AXTCP port, a fixed (not learned) peer of the table, the
// far end of a TCP or UDP interface. Automatic bans never take these.
int link_addr_is_configured_peer(uint32_t addr);
void axip_peer_free(void* peer); // the expiry callback
void axip_peers_free();
int axip_peer_count(int learned);
int axip_peers_save();
int axip_peers_load();
// The directory's date kept in UDPHOSTS.SYS.
uint32_t axip_dir_date();
void axip_dir_date_set(uint32_t date);
// Fixed peers from a directory server: at most this many fixed peers in all.
constexpr int PEER_DIRECTORY_MAX = 1024;
// The fixed peer of that exact callsign, made when there is none, with the
// alias (text), address and UDP port given: null when out of room.
AxipPeer* axip_peer_fixed(const uint8_t* call, const char* alias, uint32_t addr, uint16_t udp_port);

// ---- ODN port ----
int axip_is_odn_open_port(const Port* port);
int axip_port_is_odn_open(const Port* port);
int axip_odn_open_active();
// Claims the ODN port when IPLINK is 255.255.255.255 (or 0.0.0.0 and
// `peer_list` is allowed): 0, or -1 with "Duplicate ODN Port".
int axip_odn_claim(Port* port, uint32_t iplink_addr, bool peer_list_allowed);
// A frame longer than 14 bytes for NODES, QST or ID (SSID ignored).
int axip_to_broadcast(const uint8_t* frame, int len);

// ---- shared send steps ----
int axip_peer_address(Port* port, const uint8_t* frame, int len, uint32_t* addr,
                      uint16_t* udp_port);
int axip_route_check(Port* port, uint32_t addr, IpLinkStats* st);
int axip_ether_port_exists();
// The port send of both kinds: broadcasts on the ODN port to every peer (or
// refused in open mode), anything else to the destination's address.
using IpLinkSendTo = int (*)(Port* port, const uint8_t* frame, int len, uint32_t addr,
                             uint16_t udp_port);
int iplink_port_send(Port* port, const uint8_t* frame, int len, IpLinkStats* st,
                     IpLinkSendTo send_to);
int iplink_send_peers(Port* port, const uint8_t* frame, int len, IpLinkStats* st,
                      IpLinkSendTo send_to);
// The frame and its CRC to the destination set in the interface record,
// counted as sent or unsent.
int iplink_send_frame(Port* port, const uint8_t* frame, int len, IpLinkStats* st);
// Port attach steps shared by both kinds: IPLINK present and unique, its
// dotted address cached, PEER lines entered. 0 or -1 with the error text.
int iplink_attach_common(Port* port, bool peer_list_allowed);
IpLinkIface* iplink_record(Interface* iface);
int iplink_iface_alloc(Interface* iface);
void iplink_iface_free(Interface* iface);
// Echo suppression of frames the node sent over a loopback raw socket.
void iplink_echo_remember(IpLinkIface* r, uint16_t crc);
int iplink_echo_match(IpLinkIface* r, uint16_t crc);
// Adds received bytes to the counters of the port's interface.
void iplink_count_rx(Port* port, int len);
// Adds len sent bytes to the interface's counters when the send result rc
// is not an error; returns rc.
int iplink_count_tx(Interface* iface, int rc, int len);
// The port's IPLINK address now: the host name resolved, else the address
// cached at attach time; 0 when unknown.
uint32_t iplink_port_addr(const Port* port);

// ---- keepalives (once a second) ----
void axip_keepalive_tick();

// ---- AXIP driver (iface_axip.cpp) ----
int axip_iface_init(Interface* iface);
int axip_port_attach(Port* port);
int axip_port_send(Port* port, const uint8_t* frame, int len);
int axip_send(Interface* iface, const uint8_t* data, int len);
int axip_send_to(Port* port, const uint8_t* frame, int len, uint32_t addr);
int axip_send_peers(Port* port, const uint8_t* frame, int len);
void axip_rx_poll(Interface* iface);
void axip_ip_input(uint32_t source, const uint8_t* payload, int len);
void axip_keepalive_send(Port* port);

// ---- AXUDP driver (iface_axudp.cpp) ----
int axudp_iface_init(Interface* iface);
int axudp_port_attach(Port* port);
int axudp_port_send(Port* port, const uint8_t* frame, int len);
int axudp_send(Interface* iface, const uint8_t* data, int len);
int axudp_send_to(Port* port, const uint8_t* frame, int len, uint32_t addr, uint16_t udp_port);
int axudp_send_peers(Port* port, const uint8_t* frame, int len);
void axudp_input(uint32_t from_addr, uint16_t from_port, const uint8_t* data, int len,
                 uint16_t local_port, void* user);
int axudp_frame_valid(const uint8_t* data, int len);
void axudp_keepalive_send(Port* port);

// ---- node command and statistics ----
int axip_cmd_odn(CmdCtx& ctx, int argc, char** argv);
void axip_stats_text(Out* os);
void axudp_stats_text(Out* os);
// "<title> stats:" and one "%8lu name" line per counter.
void iplink_stats_print(Out* os, const char* title, const char* const* names,
                        const uint32_t* values, int count);
// The same for AXIP and AXUDP: the kind's five receive counters, named by
// the kind, then the send counters both kinds keep.
constexpr int IPLINK_RX_COUNTERS = 5;
void iplink_kind_stats_print(Out* os, const char* title, const char* const* rx_names,
                             const uint32_t* rx_values, const IpLinkStats& stats);
