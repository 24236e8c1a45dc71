// Ports: one AX.25 channel of an interface with its parameters and counters.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/util.h"
#include "base/ax25_addr.h"
#include "link/listener.h"

struct Interface;
struct Mbuf;

constexpr uint32_t PORT_SOFTDCD = 0x0002, PORT_DYNDNS = 0x0010, PORT_MHEARD = 0x0020,
                   PORT_SYSOP = 0x0040, PORT_QUALITY_HIGH = 0x0080, PORT_OWN_CALL = 0x0400,
                   PORT_DHCP = 0x0800, PORT_STARTED = 0x1000, PORT_LEARN = 0x4000;
// Connect flags (`cflags`, CFLAGS): 0x02 lets everyone downlink, 0x04 the
// user sessions that 0x02 leaves out.
constexpr uint8_t PORT_CF_ACCEPT = 0x01;         // connects to the node's calls are taken
constexpr uint8_t PORT_CF_DOWNLINK_ALL = 0x02;
constexpr uint8_t PORT_CF_DOWNLINK_USERS = 0x04;
constexpr uint8_t PORT_CF_SEGMENT = 0x10;        // links may segment long frames
// Connect-text flags (`ctflags`, CTFLAGS): who gets the connect text.
constexpr uint32_t PORT_CTF_ANY_SSID = 0x01; // a link to a call taken with any SSID (the alias)
constexpr uint32_t PORT_CTF_EXACT = 0x02;    // a link to a call with its exact SSID
constexpr uint32_t PORT_CTF_LOGIN = 0x08;    // a session after its login (the global only)

// Frame and byte counters of a port; the node-wide totals (Ax25Stats,
// link/ax25_tx.h) have the same kinds.
struct PortCounters {
    uint32_t frames_rcvd;     // every frame handed to ax25_input
    uint32_t l2_heard;        // frames with a good address field
    uint32_t corrupt;         // bad length or address field
    uint32_t discarded;       // TXOK 0x02, excluded, feature switched off
    uint32_t qst;             // frames addressed to QST
    uint32_t digipeated;
    uint32_t l2_sent;         // frames the send operation took
    uint32_t refused;         // TXOK forbids, or the driver refused (-2)
    uint32_t send_failed;
    uint32_t l3_heard, l3_rcvd, l3_sent, l3_relayed; // NET/ROM layer 3
    uint32_t t1_timeouts, poll_timeouts;
    ByteCounter bytes_rcvd, bytes_sent;
    uint32_t iface_bytes_rcvd; // bytes the interface handed up (protocol ax25)
    // Link-layer counts per port (port statistics); the link layer adds to them.
    uint32_t resequenced, reassembled, info_rcvd, info_sent, info_resent, fragmented;
    uint32_t rcvd_outseq, frmr_sent, frmr_rcvd, rej_rcvd;
    // IP datagrams and ARP packets of the port (the IP layer adds to them).
    uint32_t ip_rcvd;
    ByteCounter ip_bytes_rcvd;
    uint32_t arp_rcvd, arp_bad, arp_replies, arp_sent;
};

struct Port {
    Port* prev;
    Port* next;
    int number;
    uint8_t portcall[7], portalias[7], portalias2[7];
    int channel;          // 0..15
    uint8_t maxframe;
    uint16_t paclen, txdelay, txtail, slottime, frack, resptime;
    uint8_t persist, retries;
    uint32_t flags;       // PORT_* above
    uint8_t fec;
    uint16_t digiflag;
    uint8_t digiport, fulldup, quality, qualadjust, minqual, mintxqual;
    uint16_t maxtt;
    uint8_t maxhops, maxtxhops, txok, txport, interlock, users, sesslimit;
    Ax25Path unproto;
    uint8_t mhsize, mhflags, pipe_port;
    uint16_t pipeflag;
    uint16_t speed;       // hundreds of bit/s
    uint32_t frequency;   // Hz
    uint32_t ipaddress;   // 0xFFFFFFFF = not set
    uint32_t netmask;
    char* iplink;
    uint32_t iplink_addr; // the IPLINK address last resolved
    bool iplink_fixed;    // IPLINK is an address, not a name: iplink_addr is it
    uint16_t udplocal, udpremote;
    uint8_t applmask;
    CallListEntry* validcalls;
    CallListEntry* exclude;
    CallListEntry* bcast;
    CallListEntry* bcfrom;
    CallListEntry* pipe_filter;
    ListenerCall* registry; // own callsigns and their listeners
    int iface_number;
    Interface* iface;
    char* id;
    char cwid[9];
    Mbuf* idtext;         // own IDTEXT line; null = the node's IDTEXT
    char* idpath;
    char* aprspath;
    Mbuf* ctext;
    uint32_t ctflags;
    uint16_t nodesinterval; // 0xFFFF = the global at start
    char l3peer[10];
    char* beacon;
    uint8_t cflags;
    uint32_t keepalive, keepalive_left;
    uint32_t has_radio;
    uint32_t t3_ms;
    Mbuf* peers;          // PEER lines for the IP-link peer table
    // load measurement (once a minute, in ticks)
    uint32_t tx_busy_ticks, rx_busy_ticks;
    uint64_t tx_busy_total, rx_busy_total;
    uint8_t tx_load, rx_load, tx_load_peak, rx_load_peak;
    PortCounters cnt;
    struct MhPortEntry* mh_slots; // heard list, newest first (link/heard.h)
    int mh_count;                 // slots allocated
    // The port send operation, chosen at port start (port_set_send_hook):
    // 0 sent, -2 refused by the driver, other negative values failed.
    int (*send)(Port*, const uint8_t* frame, int length);
};

extern Port* g_ports;

// Configuration block: port_new opens PORT n ("Invalid port number",
// "Duplicate port", "Not enough memory"); port_config_keyword gets each line
// (the rows of link/port_setting.h): -1 error (reason in the shared error
// text), 0 continue, 1 ENDPORT (started).
Port* port_new(int number);
Port* port_alloc(int number);
int port_config_keyword(Port* port, const char* keyword, const char* value);
int port_start(Port* port);
void port_free(Port* port);
Port* port_find(int number);
// port_find that prints "Invalid port" to os when missing.
Port* port_get(Out* os, int number);
// Chooses the port's send operation from its interface's protocol.
void port_set_send_hook(Port* port);
int port_count();
void port_free_all();
// Frees every port and interface: the interfaces close first (their close
// hooks write to the ports they serve), then the ports go, then the
// interface records the ports pointed to.
void port_iface_free_all();
int port_is_virtual(const Port* port);
int port_speed_factor(const Port* port);
int port_mru(const Port* port);
int port_set_cwid(Port* port, const char* text);
int port_set_pipe(Port* port, int target, int argc, char** argv);
int port_ctext_load(int number, Mbuf** list);
// Registers a callsign text for a service (0, or -1 with the error text set);
// port_config_calls registers each call of a list for service 27.
int port_listen_call(Port* port, const char* text, int service, int flags);
int port_config_calls(Port* port, const char* text);
// Service of the port's own calls: node connections (with a language
// choice when languages are on).
int port_own_service();
// Bytes waiting below the link layer (the KISS backlog), else 0.
int port_tx_pending(const Port* port);
// Display text of the port's address (port call, MAC, IP address or "").
const char* port_addr_text(const Port* port);
// Port of protocol `protocol` whose IPLINK is addr: the port, none (a name
// is still being resolved) or PORT_PEER_NONE.
Port* port_find_by_peer(uint32_t addr, int protocol);
#define PORT_PEER_NONE (reinterpret_cast<Port*>(-1))
struct PortTypeCounts {
    int async, loop_internal, external, agw, ip_links, others;
};
int port_count_by_type(PortTypeCounts* out);
// -1 when another port of the same protocol has the same IPLINK text.
int port_iplink_dup(const Port* port, const char* text);
// CTEXT%d.SYS lines with CR written as LF; -1 when the file cannot be written.
int port_ctext_save(int number, const Mbuf* list);
// Once a minute: loads in percent from the busy ticks over `elapsed` ticks.
void port_measure_load(uint32_t elapsed);
