// Ports: one AX.25 channel of an interface with its parameters and counters.
#pragma once
#include <cstdint>

#include "core/list.h"
#include "link/ax25_addr.h"
#include "link/listener.h"

struct Interface;
struct Mbuf;

constexpr uint32_t PORT_SOFTDCD = 0x0002, PORT_DYNDNS = 0x0010, PORT_MHEARD = 0x0020,
                   PORT_SYSOP = 0x0040, PORT_QUALITY_HIGH = 0x0080, PORT_OWN_CALL = 0x0400,
                   PORT_DHCP = 0x0800, PORT_STARTED = 0x1000, PORT_LEARN = 0x4000;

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
    int (*send)(Port*, const uint8_t* frame, int length);
};

extern Port* g_ports;
extern const struct ConfigKeyword g_port_table[]; // 74 rows

// Configuration block: port_new opens PORT n ("Invalid port number",
// "Duplicate port", "Not enough memory"); port_config_keyword gets each line:
// -1 error (reason in the shared error text), 0 continue, 1 ENDPORT (started).
Port* port_new(int number);
Port* port_alloc(int number);
int port_config_keyword(Port* port, const char* keyword, const char* value);
int port_start(Port* port);
void port_free(Port* port);
Port* port_find(int number);
int port_count();
void port_free_all();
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
// Once a minute: loads in percent from the busy ticks over `elapsed` ticks.
void port_measure_load(uint32_t elapsed);
