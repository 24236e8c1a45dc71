// Interfaces: one configured attachment (serial line, network link, ...),
// numbered 1..255, with the driver's operations. The drivers themselves are
// built with the radio ports; this holds the records, the INTERFACE block and
// the per-tick polls, which skip operations a driver has not installed.
#pragma once
#include <cstdint>

#include "core/list.h"

struct Interface;
struct Port;
struct Mbuf;

struct IfaceOps {
    int (*send)(Interface*, const uint8_t* data, int length);
    void (*tx_poll)(Interface*);
    void (*rx_poll)(Interface*);
    void (*aux_poll)(Interface*);
    void (*rx_byte)(Interface*, uint8_t byte);
    void (*rx_frame)(Interface*, const uint8_t* data, int length);
    void (*proto_close)(Interface*);
    void (*driver_close)(Interface*);
    void (*status)(Interface*);
    int (*attach)(Port*);
};

// Hardware types (1..23) and protocols (0..19): position in the name tables.
enum IfaceType {
    IF_NONE = 0, IF_ASYNC, IF_LOOPBACK, IF_EXTERNAL, IF_DRSI, IF_BAYCOM, IF_RLC100, IF_AXIP,
    IF_PC100, IF_PA0HZP, IF_AXUDP, IF_YAM, IF_PC120, IF_ITACARD, IF_INTERNAL, IF_ARKTILL,
    IF_AGW, IF_AXTCP, IF_TCP, IF_TUN, IF_UDP, IF_I2C, IF_ARDOP, IF_VARA, IF_TYPE_COUNT
};
enum IfaceProtocol {
    PR_NONE = 0, PR_ASCII, PR_NETROM, PR_KISS, PR_SLIP, PR_PPP, PR_ETHER, PR_HDLC, PR_AXIP,
    PR_AXUDP, PR_MODEM, PR_TNC2, PR_DEDHOST, PR_IP, PR_AX25, PR_AXTCP, PR_TNC, PR_ARDOP,
    PR_VARA, PR_NRL3, PR_PROTOCOL_COUNT
};

struct Interface {
    Interface* prev;
    Interface* next;
    uint8_t number;        // 1..255, unique
    char descr[21];        // ID
    uint8_t chan_port[16]; // port number per channel, 0 = free
    uint8_t type;          // IfaceType, 0 = not set
    int32_t com;           // COM number or channel; -1 not set, 254 device name given
    uint32_t ioaddr;       // I/O or IPv4 address (host order), or APPLNUM
    uint16_t intnum;       // interrupt, TCP/UDP port, or CHANNELS
    uint32_t speed;
    uint8_t flow;          // bit 0 RTS/CTS, bit 1 XON/XOFF
    uint8_t protocol;      // IfaceProtocol
    uint8_t kissopts;      // 1 POLLED, 2 CHECKSUM, 4 ACKMODE, 8 SLAVE, 16 NOPARMS
    uint32_t flags;
    uint16_t mtu;
    uint16_t rxbuf_size;
    uint8_t ethaddr[6];
    Mbuf* config;          // CONFIG lines
    void* drv;
    void* drv2;
    uint8_t* rxbuf;
    uint16_t rxlen;
    int32_t rxstate;
    Mbuf* rxq;
    uint32_t activity;
    uint32_t up;           // 1 while started
    IfaceOps ops;
    char* device;          // COM device or capture adapter name
    int32_t radio;         // radio 0..4, -1 none
};

extern Interface* g_ifaces;
extern const char* const g_iface_type_names[IF_TYPE_COUNT]; // [0] unused
extern const char* const g_iface_protocol_names[PR_PROTOCOL_COUNT];
extern const struct ConfigKeyword g_iface_table[]; // INTERFACE block keywords (17 rows)

// Configuration block: iface_new opens INTERFACE n ("Duplicate interface
// number", "Not enough memory"); iface_config_line gets each line inside it:
// -1 error (reason in the shared error text), 0 continue, 1 ENDINTERFACE.
Interface* iface_new(int number);
int iface_config_line(Interface* iface, const char* keyword, const char* value);
int iface_type_init(Interface* iface);
int iface_protocol_init(Interface* iface);
void iface_stop(Interface* iface);
void iface_free(Interface* iface);
Interface* iface_find(int number);
int iface_count();
int iface_port_count(const Interface* iface);
const char* iface_type_name(int type);
int iface_type_parse(const char* text);     // 0 when unknown
int iface_protocol_parse(const char* text); // -1 when unknown
int iface_protocol_allowed(int type, int protocol);
uint8_t iface_kissopt_parse(const char* text);
const char* iface_kissopt_text(uint8_t bits);
void iface_rx_poll_all();  // every interface's receive poll then auxiliary poll
void iface_tx_poll_all();  // every interface's transmit poll
void iface_free_all();
void kiss_init_all();      // each interface's KISS initialisation strings
