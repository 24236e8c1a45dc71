// Interfaces: one configured attachment (serial line, network link, ...),
// numbered 1..255, pairing a hardware type (which driver moves the bytes)
// with a protocol (how bytes become frames), and the driver's operations.
// Up to 16 ports sit on an interface, one per channel (`chan_port`).
//
// Each hardware type and each protocol has a row in a table (below) that
// says what it allows and how it starts; types without a driver in this
// build come up without operations, and the per-tick polls skip operations
// that are absent. Here: the async serial line (iface_async.cpp), the KISS
// protocol on any byte driver (iface_kiss.cpp) and the terminal transport
// (iface_tty.cpp).
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/list.h"
#include "base/util.h"

struct Interface;
struct Out;
struct Port;
struct Mbuf;
struct AsyncLine;
struct KissLink;

// Operations, in slot order. Start installs them: each driver and each
// protocol has one constant record of the slots it fills and hands it to
// iface_install_ops. iface_stop clears every slot except `status`, which
// reads only the interface record and so may run on a stopped interface.
struct IfaceOps {
    int (*send)(Interface*, const uint8_t* data, int length) = nullptr;
    void (*tx_poll)(Interface*) = nullptr;
    void (*rx_poll)(Interface*) = nullptr;
    void (*aux_poll)(Interface*) = nullptr;
    void (*rx_byte)(Interface*, uint8_t byte) = nullptr;
    // Optional beside rx_byte, for a protocol that takes bytes in runs: the
    // bytes up to the end of the first frame they complete; returns how
    // many it took (at least one when length > 0).
    int (*rx_bytes)(Interface*, const uint8_t* data, int length) = nullptr;
    void (*rx_frame)(Interface*, const uint8_t* data, int length) = nullptr;
    void (*proto_close)(Interface*) = nullptr;
    void (*driver_close)(Interface*) = nullptr;
    void (*status)(Out* os, Interface*) = nullptr; // the driver's lines of IFACE DISPLAY
    int (*attach)(Port*) = nullptr;
};
// Copies the slots the record fills into the interface's operations; the
// others keep what they hold (a protocol's slots beside its driver's).
void iface_install_ops(Interface* iface, const IfaceOps& ops);

// Hardware types (1..23) and protocols (0..19): position in the name tables.
enum IfaceType {
    IF_NONE = 0, IF_ASYNC, IF_LOOPBACK, IF_EXTERNAL, IF_DRSI, IF_BAYCOM, IF_RLC100, IF_AXIP,
    IF_PC100, IF_PA0HZP, IF_AXUDP, IF_YAM, IF_PC120, IF_ITACARD, IF_INTERNAL, IF_ARKTILL,
    IF_AGW, IF_AXTCP, IF_TCP, IF_TUN, IF_UDP, IF_I2C, IF_ARDOP, IF_VARA, IF_TYPE_COUNT
};
enum IfaceProtocol {
    PR_NONE = 0,
    PR_ASCII,
    PR_NETROM,
    PR_KISS,
    PR_SLIP,
    PR_PPP,
    PR_ETHER,
    PR_HDLC,
    PR_AXIP,
    PR_AXUDP,
    PR_MODEM,
    PR_TNC2,
    PR_DEDHOST,
    PR_IP,
    PR_AX25,
    PR_AXTCP,
    PR_TNC,
    PR_ARDOP,
    PR_VARA,
    PR_NRL3,
    PR_PROTOCOL_COUNT,
    // Set at run time on a modem line; they have no name.
    PR_DIAL_SLIP = 20,
    PR_DIAL_PPP = 21,
    PR_DIAL_KISS = 22,
    PR_DIALLING = 23,
};

// Interface counters (`counters`).
enum IfaceCounter {
    IFC_BAD_FRAMES = 0, // bad escape sequences and empty frames
    IFC_CHECKSUM = 1,   // checksum or FEC failures
    IFC_OVERRUNS = 2,   // frames too long for the receive buffer
    IFC_REFUSED = 3,    // bytes the serial driver had no room for
    IFC_COUNTERS = 10,
};

struct Interface {
    Interface* prev;
    Interface* next;
    uint8_t number;        // 1..255, unique
    char descr[21];        // ID
    uint8_t chan_port[16]; // port number per channel, 0 = free
    uint8_t type;          // IfaceType, 0 = not set
    int32_t com;           // COM number or channel; -1 not set, 254 device name given;
                           // slot + 1 while an async line is open
    uint32_t ioaddr;       // I/O or IPv4 address (host order), or APPLNUM
    uint16_t intnum;       // interrupt, TCP/UDP port, or CHANNELS
    uint32_t speed;
    uint8_t flow;          // bit 0 RTS/CTS, bit 1 XON/XOFF
    uint8_t protocol;      // IfaceProtocol
    uint8_t kissopts;      // 1 POLLED, 2 CHECKSUM, 4 ACKMODE, 8 SLAVE, 16 NOPARMS
    uint32_t flags;        // IFACE_ECHO
    uint16_t mtu;
    uint16_t rxbuf_size;
    uint8_t ethaddr[6];
    Mbuf* config;          // CONFIG lines (configuration: kept across STOP)
    void* drv;             // driver record (async: AsyncLine)
    void* drv2;            // protocol record (kiss: KissIface, iface_kiss.cpp)
    uint8_t* rxbuf;
    uint16_t rxlen;
    int32_t rxstate;
    Mbuf* rxq;
    uint32_t activity;     // bit 0 received, bit 1 sent (for displays)
    uint32_t up;           // 1 while started
    uint32_t counters[IFC_COUNTERS];
    ByteCounter rxbytes, txbytes;
    IfaceOps ops;
    char* device;          // COM device or capture adapter name (configuration)
    int32_t radio;         // radio 0..4, -1 none
};

extern Interface* g_ifaces;
// KISS framing runs on the interface: a KISS line, or a modem line a call
// switched to KISS.
inline bool iface_runs_kiss(const Interface* i) {
    return i && (i->protocol == PR_KISS || i->protocol == PR_DIAL_KISS);
}

// AX.25 frames with the port's own callsign travel on the interface: a
// KISS or HDLC line, AX.25 over IP, UDP or TCP, or the host's AX.25.
inline bool iface_carries_ax25(const Interface* i) {
    if (!i) return false;
    switch (i->protocol) {
    case PR_KISS:
    case PR_DIAL_KISS:
    case PR_HDLC:
    case PR_AXIP:
    case PR_AXUDP:
    case PR_AX25:
    case PR_AXTCP:
        return true;
    default:
        return false;
    }
}

// Interface flags: a terminal line echoes what the caller types (dial-in).
constexpr uint32_t IFACE_ECHO = 0x01;

// ---- per-type and per-protocol dispatch ----
// One row per hardware type, indexed by type number ([0] unused). The start
// checks the parameters the row asks for, forces the row's protocol, then
// runs `open`, which installs the driver's operations. A row without `open`
// is a type with no driver in this build: it comes up without operations.
// A type without a row (no name) is unknown: its TYPE word is refused, as a
// word no row has is.
//
// Adding a driver for a type: define its functions and its IfaceOps record
// in the driver's own file. A driver of this layer declares `open` in a
// header that iface_start.cpp includes and points the type's row of
// g_iface_types at it; a driver of a layer above (the host-mode TNCs and
// modem programs) fills the whole row with iface_type_register from its
// layer's install function, which node_wire.cpp calls before the
// configuration is read. A protocol is added the same way in
// g_iface_protocols (iface_protocol_register). The type and protocol
// numbers are this layer's either way: stored settings and listings use them.
enum IfaceNeeds : uint8_t {
    IFN_COM = 1,      // COM (device or number) must be given: "Missing COM"
    IFN_IOADDR = 2,   // "Missing IOADDR"
    IFN_INTNUM = 4,   // "Missing INTNUM"
    IFN_RADIO = 8,    // RADIONUM is allowed
    IFN_CARD = 16,    // a card: needs CHANNEL, runs ax25
};
struct IfaceTypeDef {
    const char* name;                  // TYPE keyword
    uint32_t protocols = 0;            // allowed protocols: bit 1 << protocol
    uint8_t needs = 0;                 // IfaceNeeds bits
    uint8_t protocol = PR_NONE;        // forced before `open` (PR_NONE: as configured)
    int (*open)(Interface*) = nullptr; // 0, or negative with the error text set
    // Every tick after the interfaces' transmit polls (a serial write the
    // driver could not finish at once goes on here). Not an operation slot:
    // the protocol owns `tx_poll`.
    void (*tx_service)(Interface*) = nullptr;
    // Bytes tx_service still has to write: while any wait, the main loop
    // keeps passing at its old pace.
    int (*tx_backlog)(const Interface*) = nullptr;
    // Bytes the driver has read and the protocol has still to take: while
    // any wait, the main loop does not sleep.
    int (*rx_backlog)(const Interface*) = nullptr;
};
// A protocol's start installs its receive operations (the row's, then
// whatever `attach` installs) after its receive buffer is made.
struct IfaceProtoDef {
    const char* name;                  // PROTOCOL keyword
    uint8_t rxbuf = 0;                 // 1: the protocol collects bytes in `rxbuf`
    int (*attach)(Interface*) = nullptr;
    void (*rx_byte)(Interface*, uint8_t byte) = nullptr;
    void (*rx_frame)(Interface*, const uint8_t* data, int length) = nullptr;
};
// Written only by the registrations below, at start-up.
extern IfaceTypeDef g_iface_types[IF_TYPE_COUNT];
extern IfaceProtoDef g_iface_protocols[PR_PROTOCOL_COUNT];
// The row of a type (1..IF_TYPE_COUNT-1) or protocol (1..PR_PROTOCOL_COUNT-1),
// copied; other numbers are ignored.
void iface_type_register(int type, const IfaceTypeDef& row);
void iface_protocol_register(int protocol, const IfaceProtoDef& row);
// The type or protocol has a row: built here or registered.
bool iface_type_known(int type);
bool iface_protocol_known(int protocol);
extern const struct ConfigKeyword g_iface_table[]; // INTERFACE block keywords (17 rows)

// Configuration block: iface_new opens INTERFACE n ("Duplicate interface
// number", "Not enough memory"); iface_config_line gets each line inside it:
// -1 error (reason in the shared error text), 0 continue, 1 ENDINTERFACE.
Interface* iface_new(int number);
int iface_config_line(Interface* iface, const char* keyword, const char* value);
// Type start then protocol start; `up` = 1 on success. A failure leaves
// nothing open or allocated (a device opened by the type start is closed
// again) and returns the negative result with the error text set.
int iface_start(Interface* iface);
int iface_type_init(Interface* iface);
int iface_protocol_init(Interface* iface);
// Releases what start made (driver and protocol records, receive buffer,
// received-line queue, operations); the configuration (device, CONFIG
// lines, parameters) stays for a later start. Safe to repeat.
void iface_stop(Interface* iface);
void iface_free(Interface* iface); // stop, unlink, free with its configuration
Interface* iface_find(int number);
int iface_count();
int iface_port_count(const Interface* iface);
const char* iface_type_name(int type);           // decimal text for an unknown type
const char* iface_protocol_name(int protocol);   // decimal text for an unknown protocol
int iface_type_parse(Out* os, const char* text); // 0 when unknown (the list is printed)
int iface_type_lookup(const char* text);       // 0 when unknown, prints nothing
int iface_protocol_parse(const char* text);    // -1 when unknown
int iface_protocol_allowed(int type, int protocol);
uint8_t iface_kissopt_parse(const char* text);
const char* iface_kissopt_text(uint8_t bits);
uint32_t iface_parse_ioaddr(const char* text); // dotted quad, else hexadecimal
void iface_rx_poll_all();  // every interface's receive poll then auxiliary poll
void iface_tx_poll_all();  // transmit polls and the serial transmit service
// Some interface has work no descriptor reports: a loopback's queued block,
// a serial line's unwritten bytes, or a driver that paces itself in its
// polls. The main loop then passes at its old pace instead of sleeping.
bool iface_work_pending();
// Input already read from a device waits for a pass (rx_backlog).
bool iface_input_waiting();
void iface_poll_tx();      // the same, under its own name
void iface_free_all();
// Closes every interface (drivers and protocols above them) but keeps the
// records: the close hooks reach the ports the interfaces serve, so a
// shutdown closes the interfaces before it frees the ports, then frees both.
void iface_stop_all();
// Prints the type names six to a line (IFACE ADD and TYPE).
void iface_print_types(Out* os);

// ---- async serial line driver (hardware type "async") ----
// Opens `device` as a COM line (a path such as /dev/ttyUSB0 or a pty, or
// COMn), configures speed and flow, installs rx_poll, driver_close, status
// and send. -1/-2 with the error text set; nothing stays open on failure.
int asy_init(Interface* iface);
// A whole block or nothing: -1 (the bytes counted as refused) when the
// transmit buffer cannot take all of it.
int asy_send(Interface* iface, const uint8_t* data, int length);
int asy_putc(Interface* iface, uint8_t byte);
void asy_rx_poll(Interface* iface);
void asy_tx_poll(Interface* iface);
int asy_tx_backlog(const Interface* iface); // bytes the line has still to write
int asy_rx_backlog(const Interface* iface); // bytes read that the line has still to take
void asy_close(Interface* iface);
void asy_status(Out* os, Interface* iface);
AsyncLine* asy_line(const Interface* iface); // null unless an async line is open
// Output paced by the line: true when the serial line has sent everything
// and no input waits to be read; always true without a serial line.
bool asy_output_ready(const Interface* iface);
// PORT INITSTR: hangs the modem up (DTR off 200 ms, then on) and sends the
// text and CR LF. Only on an async interface that is up: else -1 with
// "Not an ASYNC interface!" or "Interface is not up" as the error text.
int asy_send_initstr(Interface* iface, const char* text);

// ---- a modem line during a call ----
// What a call makes of a modem line: SLIP (slip or dial-up SLIP) and
// dial-up KISS get their receive operations here and the line's port its
// send; dial-up PPP and a running dialling script are set up by their
// owners. Modem makes it a terminal line again, undoing what the call
// installed. The receive state starts afresh each time. -1 when KISS
// cannot start (the line stays a modem line).
int iface_dial_mode(Interface* iface, int protocol);

// ---- terminal transport (protocols ascii, modem, tnc) ----
// Received characters collect into lines (a CR or a full buffer ends one);
// the first complete line on a free line starts a session (service 9 on a
// modem line, else 1) of transport kind TTY with the interface number as
// handle. The TTY stream operations are registered when such an interface
// starts.
void tty_rx_byte(Interface* iface, uint8_t byte);
// The terminal transport's stream operations (the session layer binds them
// to the TTY kind).
struct StreamOps;
extern const StreamOps g_tty_stream_ops;

// A frame tap's callback: port number, direction 3 received or 131 sent.
using IfaceTap = void (*)(void* user, int port, int direction, const uint8_t* frame, int length);

// Services of the layers above that interfaces and ports use, installed at
// start-up. A missing one counts as absent: no radios, no DHCP client, no
// routing broadcasts, no terminal sessions.
struct IfaceServices {
    int (*radio_exists)(int index);
    // A node link came up on the port: send the routing broadcast now.
    void (*neighbour_up)(Port* port);
    int (*dhcp_start)(Port* port); // negative on failure
    // The serial receive poll reports the carrier of a dial-up PPP line
    // after each poll (PPP's physical layer follows it).
    void (*dial_carrier)(Interface* iface, int up);
    // Keys (1) or releases (0) a radio's transmitter.
    void (*radio_set_ptt)(int radio, int on);
    // Frame taps of an address family (3 AX.25): every frame on the port (0
    // every port) whose direction the flags take (1 received, 2 sent) goes
    // to the callback. 0, or negative when refused.
    int (*tap_add)(int family, int port, IfaceTap callback, void* user, int direction);
    int (*tap_remove)(int family, int port, IfaceTap callback, void* user);
    // The callsign text of APPL number (0..7) into buffer (10 bytes): 1 when
    // the APPL has one, else 0 with an empty text.
    int (*appl_call_text)(int number, char* buffer);
};
extern IfaceServices g_iface_services;
int tty_stream_open(Out* os, int number, const void*, const void*, int);
int tty_stream_close(int number);
Mbuf* tty_stream_get(int number);
int tty_stream_put(Mbuf* b, int number);
int tty_stream_status(int number);
int tty_stream_state(int number, int query, void* out);

// ---- KISS protocol ----
// Protocol start for kiss: the KISS record, rx_byte/rx_bytes/rx_frame/proto_close,
// tx_poll for POLLED, the parameter timer. -2 "Not enough memory".
int kiss_attach(Interface* iface);
// After start-up and after IFACE START: (re)starts the parameter timer,
// sends the CONFIG strings and lets the first poll go.
void kiss_iface_start(Interface* iface);
void kiss_init_all(); // kiss_iface_start for every KISS interface that is up
// The send operation of ports on kiss interfaces: one AX.25 frame out on
// the port's channel. KISS_ERR_NOPORT without a port or a running KISS interface.
int kiss_port_send(Port* port, const uint8_t* frame, int length);
int kiss_port_backlog(Port* port); // bytes waiting for the port's channel
void kiss_rx_byte(Interface* iface, uint8_t byte);
int kiss_rx_bytes(Interface* iface, const uint8_t* data, int length);
void kiss_rx_frame(Interface* iface, const uint8_t* frame, int length);
void kiss_tx_poll(Interface* iface);
void kiss_close(Interface* iface);
// After a KISSOPTIONS change on a running interface: options, ACK state
// and the poll operation follow `kissopts`.
void kiss_options_update(Interface* iface);
KissLink* kiss_link(const Interface* iface); // null unless KISS is running
// An already built KISS frame (command byte first) out on the interface:
// traced, copied to MQTT and stuffed. -1 for an empty frame or when the
// interface does not run KISS.
int kiss_send_raw(Interface* iface, const uint8_t* frame, int length);
// A frame from a flat JSON description ("channel", "frameType", "value",
// "frameId", "data"): -12 for a refused description, -2 without memory.
int kiss_json_send(Interface* iface, const char* text);
// The members of one KISS frame as the MQTT monitor shows it; null when the
// frame is empty. kiss_mqtt_monitor publishes such an object;
// kiss_mqtt_copy publishes the raw frame and the object as subscribed.
struct JsonNode* kiss_frame_json(struct JsonNode* obj, const Interface* iface, const uint8_t* frame, int length);
void kiss_mqtt_monitor(const char* direction, const Interface* iface, const uint8_t* frame, int length);
void kiss_mqtt_copy(bool sent, const Interface* iface, const uint8_t* frame, int length);
// Runs the parameter timer's work now (every KISS port gets its five TNC
// parameter frames) and restarts the timer at its long period.
void kiss_send_params_all();

// ---- IFACE command ----
int cmd_iface(CmdCtx& ctx, int argc, char** argv);
